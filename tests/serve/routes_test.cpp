// The route table against what depends on it: the page's client code asks
// only for routes the table has, the guide lists every row, and the one
// reader of each part of a request and the Host/Origin policy answer each
// case as every route does. No server runs here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "serve/policy.h"
#include "serve/request.h"
#include "serve/routes.h"

namespace {

using serve::Json;

// Reads the page scripts and the guide as plain text and holds them against the route table: paths
// found in the scripts by regular expression are looked up with match_path, and each row's pattern
// is searched for in the guide. The remaining tests call the request readers and the policy
// directly, with tables of inputs and expected answers. A file that cannot be opened reads as
// empty text, so the script test also demands a least number of requests; otherwise it would pass
// with nothing to check.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The requests a page's script makes: the method and the path (a template
// string's ${...} as a gauge index, the query left off).
std::vector<std::pair<std::string, std::string>> page_requests(const std::string& script) {
  std::smatch m;
  std::string prefix;
  // A script may have a helper that puts a fixed start before its path argument. That start is
  // captured here and put before each api(...) path below; without such a helper it stays empty.
  if (std::regex_search(script, m, std::regex(R"(fetch\('(/api[^']*)' \+ path)"))) prefix = m[1];
  std::vector<std::pair<std::string, std::string>> found;
  auto add = [&](const std::string& method, std::string path) {
    // Substitution comes before the cut at '?', because a ${...} may itself hold a question mark.
    // `/api/gauges/${i}/picture.png?zoom=${z}` becomes /api/gauges/0/picture.png.
    path = std::regex_replace(path, std::regex(R"(\$\{[^}]*\})"), "0");
    found.emplace_back(method, path.substr(0, path.find('?')));
  };
  // The \2 makes the path end at the same kind of quote that opened it.
  const std::regex api(R"(api\('(GET|POST)',\s*(['`])(.*?)\2)");
  for (std::sregex_iterator i(script.begin(), script.end(), api), end; i != end; ++i)
    add((*i)[1], prefix + (*i)[3].str());
  // Paths written out in full, for a fetch, an image source or an event stream, all counted as
  // GET. The lookahead leaves out the helper's own fetch, whose path is only a prefix.
  const std::regex direct(R"((?:fetch\(|src = |EventSource\()(['`])(/api/.*?)\1(?!\s*\+\s*path))");
  for (std::sregex_iterator i(script.begin(), script.end(), direct), end; i != end; ++i)
    add("GET", (*i)[2]);
  return found;
}

TEST(Routes, ThePagesAskOnlyForRoutesInTheTable) {
  struct Row {
    const char* script;
    size_t at_least;  // requests the script is known to make
  };
  static const Row rows[] = {{"page.js", 7}, {"panel.js", 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    const auto requests = page_requests(read_file(std::string(SOURCE_DIR) + "/host/serve/page/" + row.script));
    EXPECT_GE(requests.size(), row.at_least) << "the script's requests were not found";
    for (const auto& [method, path] : requests) {
      SCOPED_TRACE(method + " " + path);
      // match_path gives the rows for a path whatever their method, so the method is compared
      // here; a POST to a path with only a GET row counts as not served.
      bool served = false;
      for (const serve::Match& m : serve::match_path(path))
        served |= serve::method_name(m.route->method) == method;
      EXPECT_TRUE(served) << "no row of the route table serves it";
    }
  }
}

TEST(Routes, TheGuideListsEveryRowAndEveryRowIsWhole) {
  const std::string guide = read_file(std::string(SOURCE_DIR) + "/docs/workbench.md");
  std::set<std::string> seen;
  for (const serve::Route& r : serve::api_routes()) {
    std::string pattern(r.pattern);
    const std::string name = std::string(serve::method_name(r.method)) + " " + pattern;
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second) << "two rows for one route";
    // The guide writes REF where the table has {gauge}, which is 7 characters long.
    if (const size_t at = pattern.find("{gauge}"); at != std::string::npos) pattern.replace(at, 7, "REF");
    // The search has the opening backquote but no closing one, so the guide may go on with a query
    // after the path.
    EXPECT_NE(guide.find("`" + std::string(serve::method_name(r.method)) + " " + pattern), std::string::npos)
        << "docs/workbench.md does not list it";
    // Together these two require exactly the function that the row's kind of run calls for: a
    // stream row has only a stream, any other row only a handler.
    EXPECT_EQ(r.runs == serve::Runs::kStream, r.stream != nullptr);
    EXPECT_EQ(r.runs != serve::Runs::kStream, r.handler != nullptr);
    EXPECT_EQ(r.body, r.method == serve::Method::kPost) << "a POST takes a JSON body, a GET none";
    EXPECT_EQ(pattern.find("{gauge}") == std::string::npos && name.find("REF") != std::string::npos,
              false);
    // Each row is found by its own pattern, with the gauge it names.
    std::string path(r.pattern);
    if (const size_t at = path.find("{gauge}"); at != std::string::npos) path.replace(at, 7, "bexomar");
    // The match is compared by address, so it must be this very row of the table and not an equal
    // one. match_path therefore has to point into the same table that api_routes gives.
    bool found = false;
    for (const serve::Match& m : serve::match_path(path))
      found |= m.route == &r && (r.target != serve::Target::kGauge || m.gauge == "bexomar");
    EXPECT_TRUE(found);
  }
  EXPECT_TRUE(serve::match_path("/api/gauges//variables").empty()) << "an empty gauge segment";
  EXPECT_TRUE(serve::match_path("/api/gauges/0/variables/x").empty());
}

// A gauge's click and the panel's read their point with one reader: the
// same body gets the same answer from both.
TEST(Routes, OneReaderForEachPartOfARequest) {
  struct Row {
    const char* name;
    const char* body;
    bool ok;
    int32_t x, y;
  };
  // What counts is the value, not the spelling: 3.0 is whole and accepted, 3.5 is not. 2147483648
  // is one past the largest int32_t and is refused, not wrapped. A missing or extra field refuses
  // the whole body.
  static const Row points[] = {
      {"whole numbers", R"({"x": 3, "y": -4})", true, 3, -4},
      {"a whole number written with a point", R"({"x": 3.0, "y": 0})", true, 3, 0},
      {"the 32-bit ends", R"({"x": -2147483648, "y": 2147483647})", true, INT32_MIN, INT32_MAX},
      {"between pixels", R"({"x": 3.5, "y": 1})", false, 0, 0},
      {"past 32 bits", R"({"x": 2147483648, "y": 1})", false, 0, 0},
      {"a word", R"({"x": "nan", "y": 1})", false, 0, 0},
      {"no y", R"({"x": 1})", false, 0, 0},
      {"a field beside them", R"({"x": 1, "y": 1, "z": 1})", false, 0, 0},
  };
  for (const Row& row : points) {
    SCOPED_TRACE(row.name);
    for (const char* unit : {"gauge", "panel"}) {
      const auto p = serve::parse_point(Json::parse(row.body), unit);
      // Must be an ASSERT, since the next line reads the point out of the result.
      ASSERT_EQ(p.ok(), row.ok) << unit;
      if (row.ok) EXPECT_EQ(*p, std::make_pair(row.x, row.y));
    }
  }
  struct Zoom {
    std::optional<std::string> text;
    int zoom;  // -1: refused
  };
  // No zoom at all gives 0, which cannot be confused with a request because "0" itself is refused.
  // Present but empty is an error, not a default. 32 passes here although the test panel stops at
  // 20: the panel's own limit is checked apart from this reader.
  static const Zoom zooms[] = {{std::nullopt, 0}, {"1", 1}, {"32", 32}, {"0", -1},
                               {"-1", -1},        {"2x", -1}, {"", -1}, {"1.0", -1}};
  for (const Zoom& z : zooms) {
    SCOPED_TRACE(z.text.value_or("(none)"));
    const auto zoom = serve::parse_zoom(z.text);
    EXPECT_EQ(zoom.ok() ? *zoom : -1, z.zoom);
  }
  EXPECT_EQ(serve::query_field("r=3&zoom=4", "zoom"), "4");
  EXPECT_EQ(serve::query_field("zoom=%34", "zoom"), "4");
  // The field is reported as present with a character that is no digit, so a broken escape is not
  // taken for a missing zoom.
  EXPECT_EQ(serve::query_field("zoom=%4", "zoom"), "?") << "a broken escape";
  // The whole field name has to match, not just its start.
  EXPECT_EQ(serve::query_field("zoomed=4", "zoom"), std::nullopt);

  // JSON has no literal for infinity, so it travels as a string.
  const auto values = serve::parse_values(Json::parse(R"({"values": {"328": 8192, "14": "-inf"}})"));
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(values->at(328), 8192.0);
  EXPECT_EQ(values->at(14), -INFINITY);
  // In turn: an id that is no number, an id of 2^32, one more than a uint32_t holds, a value that
  // is a boolean, values that are no object, and a field beside "values".
  for (const char* bad : {R"({"values": {"x": 1}})", R"({"values": {"4294967296": 1}})",
                          R"({"values": {"1": true}})", R"({"values": 3})", R"({"values": {}, "x": 1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(serve::parse_values(Json::parse(bad)).ok());
  }
  EXPECT_EQ(*serve::parse_time(Json::parse(R"({"time": 49.5})")), 49.5);
  EXPECT_FALSE(serve::parse_time(Json::parse(R"({"time": "soon"})")).ok());

  // An empty body is a success holding null, which is distinct from a body that fails to parse.
  EXPECT_TRUE(serve::parse_body("").ok() && serve::parse_body("")->is_null());
  EXPECT_NE(serve::parse_body("{").error().message.find("not JSON"), std::string::npos);
  // 1e400 is well-formed JSON but larger than any double (about 1.8e308), so it gets an error of
  // its own instead of becoming infinity.
  EXPECT_NE(serve::parse_body("[1e400]").error().message.find("beyond the range"), std::string::npos);
}

TEST(Routes, ThePolicyAdmitsThisServersPageAndTheUserOnly) {
  const serve::Policy policy({"127.0.0.1", 8380}, 8380);
  struct Row {
    const char* name;
    serve::RequestOrigin request;
    int status;  // 0: admitted
  };
  using O = std::optional<std::string>;
  const std::string host = "127.0.0.1:8380";
  // Origin and fetch-site headers that are absent are admitted, as a command-line client sends
  // neither; when present they must fit. "same-site" is refused because a site ignores the port,
  // so it can be another server on this machine. The body type matters only in rows whose first
  // field is true, and is compared without regard to case, outer spaces or parameters, but as a
  // whole word: application/jsonp does not pass.
  const Row rows[] = {
      {"a script or curl", {false, host, {}, {}, ""}, 0},
      {"localhost", {false, "localhost:8380", {}, {}, ""}, 0},
      {"the page's own request", {true, host, O("http://" + host), O("same-origin"), "application/json"}, 0},
      {"an address the user typed", {false, host, {}, O("none"), ""}, 0},
      {"a body type with parameters", {true, host, {}, {}, " Application/JSON ; charset=utf-8"}, 0},
      {"another name for this machine", {false, "evil.example:8380", {}, {}, ""}, 403},
      {"another port", {false, "127.0.0.1:8381", {}, {}, ""}, 403},
      {"another site's page", {true, host, O("http://evil.example"), {}, "application/json"}, 403},
      {"another site's picture", {false, host, {}, O("cross-site"), ""}, 403},
      {"a page on another port", {false, host, {}, O("same-site"), ""}, 403},
      {"a word no browser sends", {false, host, {}, O("elsewhere"), ""}, 403},
      {"JSONP", {true, host, {}, {}, "application/jsonp"}, 415},
      {"text", {true, host, {}, {}, "text/plain"}, 415},
      {"no type", {true, host, {}, {}, ""}, 415},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty result means admitted, written as status 0 in the rows.
    const auto refused = policy.check(row.request);
    EXPECT_EQ(refused ? refused->status : 0, row.status) << (refused ? refused->message : "");
  }
}

}  // namespace
