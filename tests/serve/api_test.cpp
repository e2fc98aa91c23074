// The workbench's JSON API against a real server on 127.0.0.1: what a page
// or a script sees, compared with the same refresh done in process, and the
// requests it must refuse without changing anything.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "serve_fixture.h"

namespace {

using serve::Json;
using serve_test::Answer;
using serve_test::Served;

// The tests reach the server through served_ and read a gauge's present values from its answers,
// so they need not know what values it held before them.
class Api : public serve_test::SharedServer {};

TEST_F(Api, ListsEveryGaugeWithTheVariablesItReads) {
  const Json list = served_->get("/api/gauges");
  // The size is asserted first because the loop walks the list by position and pairs each entry
  // with its index. On failure the whole list is printed.
  ASSERT_EQ(list["gauges"].size(), serve_test::served_files().size()) << list.dump();
  // What the shipped gauges read, by gauge name; the list gives the order.
  static const std::map<std::string, std::vector<uint32_t>> reads = {
      {"bexomar", {328}},          {"pilwen", {3, 318, 325, 336, 337}}, {"tarnok", {65}},
      {"mivoru", {303, 304, 305}}, {"zunep", {14}},                     {"lorvid", {78, 80}},
      {"hostile", {1}},
  };
  // Gathers the names for the check after the loop. A served gauge that the table lacks is
  // accepted, but a table name that the list lacks fails.
  std::set<std::string> listed;
  for (size_t i = 0; i < list["gauges"].size(); ++i) {
    const Json& g = list["gauges"][i];
    const std::string name = g["gauge"];
    SCOPED_TRACE(name);
    listed.insert(name);
    // An entry's index is its position in the list, and asking for the same gauge by name below
    // must give that index too.
    EXPECT_EQ(g["index"], i);
    EXPECT_TRUE(g["fault"].is_null()) << g["fault"];
    // Collects the ids in the order the controls stand, and the comparison with the table is
    // order-sensitive: pilwen must give 3, 318, 325, 336, 337 in that sequence.
    std::vector<uint32_t> read;
    for (const Json& v : g["controls"])
      if (v["read"]) read.push_back(v["id"]);
    // The count test keeps reads.at from throwing for a gauge that has no row in the table.
    if (reads.count(name)) {
      EXPECT_EQ(read, reads.at(name));
    }
    EXPECT_EQ(g["size"].size(), 2u);
    EXPECT_GT(g["instructions"].get<uint64_t>(), 0u);
    EXPECT_EQ(served_->get("/api/gauges/" + name)["index"], i);
    // tarnok finds its variable through the services table.
    if (name == "tarnok") {
      // Becomes true if at least one service call in the trace is LookupVariable, wherever in the
      // trace it stands.
      bool lookup = false;
      for (const Json& c : g["trace"]) lookup |= c["name"] == "LookupVariable";
      EXPECT_TRUE(lookup);
      EXPECT_EQ(g["controls"][0]["where"], Json({"variable lookup"}));
    }
  }
  for (const auto& [name, ids] : reads) EXPECT_TRUE(listed.count(name)) << name << " is not served";
}

// Each row sets values through the API and compares the gauge's texts and
// its picture with the same module refreshed in process at the values the
// server reports.
TEST_F(Api, SettingVariablesRedrawsAsTheHostLibraryDoes) {
  // The gauge goes into the path as written and the values text is wrapped as it stands, so the
  // first row posts {"values": {"328": 1638.3}} to /api/gauges/bexomar/variables.
  struct Row {
    const char* name;
    const char* gauge;  // index or gauge name
    const char* values;
    std::vector<std::string> texts;  // empty: not checked beyond the comparison
  };
  static const Row rows[] = {
      {"first detent", "bexomar", R"({"328": 1638.3})", {"03"}},
      {"not a number", "0", R"({"328": "nan"})", {}},
      {"a negative NaN, as the JSON writes it", "0", R"({"328": "-nan"})", {}},
      {"pointer and boxes", "pilwen", R"({"318": 8000, "3": 12, "336": 0.25})", {}},
      {"lookup", "tarnok", R"({"65": 1000})", {}},
      {"lookup at minus infinity", "tarnok", R"({"65": "-inf"})", {}},
      {"sum of three", "mivoru", R"({"304": 1234.5, "303": 2000, "305": 345})", {"03579"}},
      {"lamp", "zunep", R"({"14": 16383})", {}},
      {"sprite by gauge name", "lorvid", R"({"78": 10, "80": "inf"})", {}},
  };
  const std::vector<std::string> files = serve_test::served_files();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer a = served_->ask("POST", std::string("/api/gauges/") + row.gauge + "/variables",
                                  std::string(R"({"values": )") + row.values + "}");
    // An ASSERT here ends the whole test, not just the row, so the rows after a failed one do not
    // run.
    ASSERT_EQ(a.status, 200) << a.body;
    const Json state = a.json();
    ASSERT_TRUE(state["fault"].is_null()) << state["fault"];
    if (!row.texts.empty()) {
      EXPECT_EQ(serve_test::texts_of(state), row.texts);
    }
    // The row's text is parsed again to look values up by id in decimal form. A value such as
    // "-nan" stays a string on both sides, so it can be compared, where a NaN held as a double
    // would not equal itself.
    const Json set = Json::parse(row.values);
    for (const Json& v : state["controls"]) {
      const std::string id = std::to_string(v["id"].get<uint32_t>());
      if (set.contains(id)) {
        EXPECT_EQ(v["value"], set[id]) << id;
      }
    }

    // Every variable record an element holds reports the value the gauge
    // was refreshed with: text sources, an icon's variable, the groups of
    // sliders and sprites.
    const std::map<uint32_t, double> now = serve_test::values_of(state);
    // A record with id 0 is passed over without a lookup. The double goes through json::number so
    // that it is compared in the form the document uses, which for a value that is not finite is a
    // word such as "-inf".
    auto same_value = [&](const Json& variable) {
      if (variable["id"] == 0) return;
      SCOPED_TRACE("variable " + variable["id"].dump());
      const auto held = now.find(variable["id"].get<uint32_t>());
      // Guards the use of held below. Inside the lambda a failed ASSERT returns from the lambda
      // only, so the remaining records are still checked.
      ASSERT_NE(held, now.end());
      EXPECT_EQ(variable["value"], json::number(held->second));
    };
    for (const Json& e : state["elements"]) {
      // An element without sources yields an empty array here and the loop does nothing. The loop
      // keeps that temporary array alive while it runs.
      for (const Json& source : e.value("sources", Json::array())) same_value(source);
      if (e.contains("variable")) same_value(e["variable"]);
      // The contains test must come before the subscript, because e is const and reading a missing
      // key of a const object is not allowed. A group that is present but not an object has no
      // variable to compare.
      for (const char* group : {"x", "y", "turn"})
        if (e.contains(group) && e[group].is_object()) same_value(e[group]["variable"]);
    }

    // The in-process refresh takes the values from the state, not from the row, because a row sets
    // only some of a gauge's variables and the others may hold what an earlier row left. The
    // state's index picks the module, so served_files must keep the order in which the server
    // lists the gauges.
    const serve_test::InProcess expected =
        serve_test::in_process(files[state["index"]], serve_test::values_of(state));
    EXPECT_EQ(serve_test::texts_of(state), expected.texts);
    const Answer picture = served_->ask(
        "GET", "/api/gauges/" + std::to_string(state["index"].get<int>()) + "/picture.png?zoom=1");
    ASSERT_EQ(picture.status, 200) << picture.body;
    EXPECT_EQ(picture.type, "image/png");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both PNG files as text when they
    // differ.
    EXPECT_TRUE(picture.body == expected.png) << "the served picture differs from the host's";
  }
}

TEST_F(Api, ClickAnswersWithTheZoneAndItsEvent) {
  const Json state = served_->get("/api/gauges/zunep");
  // The rows below are worked out from this one zone, so exactly one is required before it is
  // read.
  ASSERT_EQ(state["zones"].size(), 1u);
  const Json zone = state["zones"][0];
  struct Row {
    const char* name;
    int x, y;
    bool inside;
  };
  // A zone covers x to x + width - 1. With x 10 and width 20 the last pixel inside is 29, and 30
  // is the first one past it. The same holds for y and height.
  const Row rows[] = {
      {"top-left corner", zone["x"], zone["y"], true},
      {"bottom-right pixel", zone["x"].get<int>() + zone["width"].get<int>() - 1,
       zone["y"].get<int>() + zone["height"].get<int>() - 1, true},
      {"just past the zone", zone["x"].get<int>() + zone["width"].get<int>(), zone["y"], false},
      {"far outside", -100000, 100000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer a = served_->post("/api/gauges/zunep/click", {{"x", row.x}, {"y", row.y}});
    // A click that hits no zone, even at negative coordinates, is still a good request: it gets a
    // 200 with a null event and zone, not an error.
    ASSERT_EQ(a.status, 200) << a.body;
    const Json click = a.json();
    EXPECT_EQ(click["point"], Json({row.x, row.y}));
    EXPECT_EQ(click["size"], state["size"]);
    // Only the type of the answer's own inside field is checked. The row's inside speaks of the
    // zone and decides whether an event or null is expected.
    EXPECT_TRUE(click["inside"].is_boolean()) << click;
    if (row.inside) {
      EXPECT_EQ(click["event"], zone["event"]);
      EXPECT_EQ(click["zone"], zone) << "a click's zone is the state's zone";
      EXPECT_EQ(click["help"], zone["help"]);
    } else {
      EXPECT_TRUE(click["event"].is_null()) << click;
      EXPECT_TRUE(click["zone"].is_null()) << click;
    }
  }
}

// `gaugehost run --json` prints what the encoder makes of the module.
Json run_json(const std::string& file, const std::vector<std::string>& words) {
  // Each word is put in single quotes so that the shell passes it on unsplit, which means that no
  // word may hold a single quote itself. The words {"--set", "328=-nan"} end the command with
  // '--set' '328=-nan'.
  std::string command = "'" + std::string(GAUGEHOST) + "' run '" + file + "' --json";
  for (const std::string& w : words) command += " '" + w + "'";
  std::string out;
  // If the pipe cannot be opened, out stays empty and the parse below yields a discarded value.
  // The command's error output is dropped and never reaches the test's own.
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    // The buffer has no terminating zero, so the count from fread says how much to append. A count
    // of 0 ends the loop.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  // The false turns exceptions off: text that is not JSON comes back as a discarded value, which
  // the caller has to test with is_discarded.
  return Json::parse(out, nullptr, false);
}

// The API's state of a gauge is the command's `run --json` document plus the
// workbench's own fields: the same gauge at the same values gives the same
// shared fields, down to each double's bits and each service call. Each gauge
// freshly loaded (reload: install and one refresh, as `run` does), then
// bexomar set to a negative NaN through the API and through --set, in the
// form the encoder writes it.
TEST_F(Api, StateIsTheCommandsJsonPlusTheWorkbenchsFields) {
  const std::vector<std::string> files = serve_test::served_files();
  const char* const shared[] = {"file", "gauge", "fpu_control", "elements", "variables", "zones"};
  // Compares the shared fields one by one, so that a failure names its key. The last loop goes one
  // way only: each key of the command's document must be in the API's, while the API may have
  // more, such as index and controls.
  auto same = [&](const Json& api, const Json& run, bool trace) {
    ASSERT_FALSE(run.is_discarded());
    for (const char* key : shared) EXPECT_EQ(api[key], run[key]) << key;
    if (trace) EXPECT_EQ(api["trace"], run["trace"]);
    for (const auto& [key, value] : run.items()) EXPECT_TRUE(api.contains(key)) << key;
  };
  // The reload comes before the comparison because the command starts from a fresh load, while the
  // served gauge may still hold values that were set earlier.
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const Answer fresh = served_->ask("POST", "/api/gauges/" + std::to_string(i) + "/reload", "{}");
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    same(fresh.json(), run_json(files[i], {"--trace"}), true);
  }
  const Answer set = served_->post("/api/gauges/bexomar/variables", {{"values", {{"328", "-nan"}}}});
  ASSERT_EQ(set.status, 200) << set.body;
  const Json state = set.json();
  // The value is compared as a word, which keeps the sign of the NaN. As numbers, two NaNs would
  // never be equal.
  EXPECT_EQ(state["controls"][0]["value"], "-nan") << "read back as a NaN with its sign";
  // The trace is left out, since this command line has no --trace. files[0] has to be bexomar's
  // module, the gauge set just above.
  same(state, run_json(files[0], {"--set", "328=-nan"}), false);
}

// Every row is refused with a 4xx and a JSON error, and no gauge changes.
TEST_F(Api, BadRequestsAreRefusedAndChangeNothing) {
  // One byte more than the limit. Its row expects 413 where malformed JSON gets 400, so the size
  // has to be judged before the content.
  const std::string big(serve::kMaxBody + 1, ' ');
  struct Row {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    const char* type;
    serve_test::Headers headers;
    int status;
  };
  const std::string vars = "/api/gauges/bexomar/variables";
  // The right address with a port one higher than the server's, for the row in which the port
  // alone makes the Host wrong.
  const std::string other_port = "127.0.0.1:" + std::to_string(served_->port() + 1);
  // Several rows would pass under a laxer reading. The id 4294967624 is 2^32 + 328, so cut to 32
  // bits it would become 328, which bexomar has. In the row with 328 and 999 the good value must
  // not be stored before the unknown one is refused. "NaN" fails because of its capitals, as "nan"
  // is accepted elsewhere.
  const Row rows[] = {
      {"unknown route", "GET", "/api/nothing", "", "", {}, 404},
      {"unknown gauge", "GET", "/api/gauges/nosuch", "", "", {}, 404},
      {"index past the end", "GET", "/api/gauges/" + std::to_string(serve_test::served_files().size()), "", "", {}, 404},
      {"index with a sign", "GET", "/api/gauges/+0", "", "", {}, 404},
      {"a path for a gauge", "GET", "/api/gauges/..%2Fbexomar.gau", "", "", {}, 404},
      {"a file name for a gauge", "GET", "/api/gauges/bexomar.gau", "", "", {}, 404},
      {"POST to a GET route", "POST", "/api/gauges/0", "{}", "application/json", {}, 405},
      {"malformed JSON", "POST", vars, R"({"values": {"328": 1)", "application/json", {}, 400},
      {"body over the limit", "POST", vars, big, "application/json", {}, 413},
      {"not JSON", "POST", vars, R"({"values": {"328": 5}})", "text/plain", {}, 415},
      {"no values", "POST", vars, R"({"328": 5})", "application/json", {}, 400},
      {"a field beside values", "POST", vars, R"({"values": {}, "x": 1})", "application/json", {}, 400},
      {"unknown variable", "POST", vars, R"({"values": {"999": 5}})", "application/json", {}, 400},
      {"a good and an unknown variable", "POST", vars, R"({"values": {"328": 5, "999": 5}})",
       "application/json", {}, 400},
      {"id not a number", "POST", vars, R"({"values": {"x328": 5}})", "application/json", {}, 400},
      {"id past 32 bits", "POST", vars, R"({"values": {"4294967624": 5}})", "application/json", {}, 400},
      {"value a word", "POST", vars, R"({"values": {"328": "NaN"}})", "application/json", {}, 400},
      {"value true", "POST", vars, R"({"values": {"328": true}})", "application/json", {}, 400},
      {"value past a double", "POST", vars, R"({"values": {"328": 1e999}})", "application/json", {}, 400},
      {"click between pixels", "POST", "/api/gauges/zunep/click", R"({"x": 3.5, "y": 1})",
       "application/json", {}, 400},
      {"click past 32 bits", "POST", "/api/gauges/zunep/click", R"({"x": 1e12, "y": 1})",
       "application/json", {}, 400},
      {"click at nan", "POST", "/api/gauges/zunep/click", R"({"x": "nan", "y": 1})",
       "application/json", {}, 400},
      {"click without y", "POST", "/api/gauges/zunep/click", R"({"x": 1})", "application/json", {}, 400},
      {"zoom 0", "GET", "/api/gauges/0/picture.png?zoom=0", "", "", {}, 400},
      {"zoom a word", "GET", "/api/gauges/0/picture.png?zoom=big", "", "", {}, 400},
      {"zoom too large", "GET", "/api/gauges/0/picture.png?zoom=1000", "", "", {}, 400},
      {"another site's name", "GET", "/api/gauges", "", "", {{"Host", "evil.example"}}, 403},
      {"another site's name at our port", "POST", vars, R"({"values": {"328": 5}})",
       "application/json", {{"Host", "evil.example:" + std::to_string(served_->port())}}, 403},
      {"another port", "GET", "/api/gauges", "", "", {{"Host", other_port}}, 403},
      {"another site's page", "POST", vars, R"({"values": {"328": 5}})", "application/json",
       {{"Origin", "http://evil.example"}}, 403},
      {"the page itself elsewhere", "GET", "/", "", "", {{"Host", "evil.example"}}, 403},
      {"a picture another site's page loads", "GET", "/api/gauges/0/picture.png?zoom=32", "", "",
       {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a page on another port of this machine", "GET", "/api/gauges", "", "",
       {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"a form posted from elsewhere", "POST", vars, R"({"values": {"328": 5}})", "application/json",
       {{"Sec-Fetch-Site", "Cross-Site"}}, 403},
      {"JSONP for JSON", "POST", vars, R"({"values": {"328": 5}})", "application/jsonp", {}, 415},
      {"JSON with a suffix", "POST", vars, R"({"values": {"328": 5}})", "application/json-seq", {}, 415},
  };
  // The list carries the controls of all the gauges and is compared only after the loop, so a row
  // that changed a value shows up at the end without its name.
  const Json before = served_->get("/api/gauges");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer a = served_->ask(row.method, row.path, row.body, row.type, row.headers);
    EXPECT_EQ(a.status, row.status) << a.body;
    // Refusals are JSON on the picture and page routes too, not only where the good answer would
    // be JSON.
    EXPECT_EQ(a.type, "application/json");
    const Json error = a.json();
    // Asserted, not just expected, because the next line reads the error field and needs it to be
    // there.
    ASSERT_TRUE(error.is_object() && error.contains("error")) << a.body;
    EXPECT_FALSE(error["error"].get<std::string>().empty());
  }
  EXPECT_EQ(served_->get("/api/gauges"), before);
}

TEST_F(Api, TheSameOriginAndLocalhostAreServed) {
  const std::string port = std::to_string(served_->port());
  // The name localhost with the right port is accepted as Host beside the numeric address, while a
  // foreign name with that same port gets a 403.
  const Answer page = served_->ask("GET", "/", "", "", {{"Host", "localhost:" + port}});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.type.find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("/page.js"), std::string::npos);
  for (const char* file : {"/page.js", "/page.css"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(served_->ask("GET", file).status, 200);
  }
  // An Origin is not refused for being there: this one matches the server's own address and
  // passes, where a foreign one gets a 403.
  const Answer same = served_->ask("POST", "/api/gauges/zunep/click", R"({"x": 1, "y": 1})",
                                   "application/json", {{"Origin", "http://" + served_->host()}});
  EXPECT_EQ(same.status, 200) << same.body;
  // The page's own requests, an address typed by the user, and a body type
  // with its parameters.
  for (const char* site : {"same-origin", "none"}) {
    SCOPED_TRACE(site);
    // These two Sec-Fetch-Site values pass, while same-site is refused along with cross-site,
    // because another port on this machine counts as the same site.
    EXPECT_EQ(served_->ask("GET", "/api/gauges/0/picture.png", "", "", {{"Sec-Fetch-Site", site}}).status,
              200);
  }
  // The type is matched without regard to case and without its parameters. It is still matched
  // whole, since application/jsonp and application/json-seq get a 415.
  EXPECT_EQ(served_->ask("POST", "/api/gauges/zunep/click", R"({"x": 1, "y": 1})",
                         "Application/JSON; charset=utf-8").status,
            200);
}

// The hostile gauge faults at its trigger value; its fault is one line in
// its own state, the other gauges go on, and a reload starts it over.
TEST(ApiFault, AGuestFaultStaysInItsGaugeUntilReloaded) {
  // Uses a server of its own, so that the fault cannot reach the tests that share one and expect
  // every gauge to be free of faults.
  Served served;
  const std::string hostile = "/api/gauges/" + std::to_string(serve_test::kHostile);
  const Answer faulted = served.post(hostile + "/variables", {{"values", {{"1", serve_test::kTrigger}}}});
  // The request itself succeeds when the guest faults: the answer is a 200 and the fault is part
  // of the state. Only the picture is refused, with a 409, until the reload.
  ASSERT_EQ(faulted.status, 200) << faulted.body;
  const Json state = faulted.json();
  ASSERT_TRUE(state["fault"]["message"].is_string()) << state;
  const std::string message = state["fault"]["message"];
  EXPECT_NE(message.find("guest fault (read)"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  // The same fault field by field: where it stopped, with the instruction.
  const Json& detail = state["fault"]["guest"];
  ASSERT_TRUE(detail.is_object()) << state;
  EXPECT_EQ(detail["kind"], "read") << detail;
  EXPECT_NE(message.find(detail["text"].get<std::string>()), std::string::npos) << message;
  EXPECT_TRUE(detail["instruction"].is_string()) << detail;
  EXPECT_NE(message.find(detail["instruction"].get<std::string>()), std::string::npos);
  EXPECT_EQ(served.ask("GET", hostile + "/picture.png").status, 409);

  const Answer other = served.post("/api/gauges/bexomar/variables", {{"values", {{"328", 1638.3}}}});
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(serve_test::texts_of(other.json()), std::vector<std::string>{"03"});

  const Answer reloaded = served.ask("POST", hostile + "/reload");
  ASSERT_EQ(reloaded.status, 200) << reloaded.body;
  const Json fresh = reloaded.json();
  EXPECT_TRUE(fresh["fault"].is_null()) << fresh["fault"];
  EXPECT_EQ(serve_test::texts_of(fresh), std::vector<std::string>{"ok"});
  // The reload also drops the trigger value. Had it been kept, the refresh that belongs to the
  // reload would fault again.
  EXPECT_EQ(fresh["controls"][0]["value"], 0.0);
  EXPECT_EQ(served.ask("GET", hostile + "/picture.png").status, 200);
}

// A text written past max_chars is put at the write that made it, with its
// source line from the debug copy beside the module, in the gauge's state as
// in the command's line (hostile_test.cpp has the lines themselves).
TEST(ApiFault, AnOverrunNamesItsWriteAndLine) {
  struct Row {
    const char* module;
    const char* instruction;  // how its text starts
  };
  static const Row rows[] = {{"text_overrun", "mov byte ptr ["}, {"wsprintf_overrun", "call dword ptr ["}};
  std::vector<std::string> files;
  // The modules are opened in the order of the rows, so a row's position is also its gauge's index
  // in the path below.
  for (const Row& row : rows) files.push_back(std::string(HOSTILE_DIR) + "/" + row.module + ".gau");
  Served served(files);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].module);
    const Answer faulted = served.post("/api/gauges/" + std::to_string(i) + "/variables",
                                       {{"values", {{"1", serve_test::kTrigger}}}});
    ASSERT_EQ(faulted.status, 200) << faulted.body;
    const Json state = faulted.json();
    const Json& detail = state["fault"]["guest"];
    ASSERT_TRUE(detail.is_object()) << faulted.body;
    EXPECT_EQ(detail["kind"], "overrun");
    // Calling rfind with position 0 looks for a match at the very start only, so this tests how
    // the instruction's text begins.
    EXPECT_EQ(detail["instruction"].get<std::string>().rfind(rows[i].instruction, 0), 0u) << detail;
    // The file name and its colon are fixed here, for example "text_overrun.cpp:", but the line
    // number after it is left open.
    EXPECT_NE(detail["source"].get<std::string>().find(std::string(rows[i].module) + ".cpp:"),
              std::string::npos)
        << detail;
  }
}

TEST(ApiListen, ParsesAddressesAndRefusesNames) {
  struct Row {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  static const Row rows[] = {
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"127.0.0.1", true, "127.0.0.1", serve::kDefaultPort},
      {":9000", true, "127.0.0.1", 9000},
      {"localhost:8080", true, "localhost", 8080},
      {"[::1]:8080", true, "::1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"example.com:80", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:x", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"[::1", false, "", 0},
      {"", false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = serve::parse_listen(row.text);
    ASSERT_EQ(parsed.ok(), row.ok);
    // A refused text has no host or port to read, so the row's last two fields are only fillers
    // there.
    if (!row.ok) continue;
    EXPECT_EQ(parsed->host, row.host);
    EXPECT_EQ(parsed->port, row.port);
  }
  EXPECT_TRUE(serve::is_loopback("127.3.2.1"));
  EXPECT_TRUE(serve::is_loopback("::1"));
  EXPECT_FALSE(serve::is_loopback("0.0.0.0"));
  EXPECT_FALSE(serve::is_loopback("192.168.1.2"));
}

// A data file beside the module gives the sliders their ranges and the
// gauge its starting values.
TEST(ApiGaugeData, ADataFileBesideTheModuleIsRead) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "serve_data";
  std::filesystem::create_directories(dir);
  // The module is copied so that the data file can lie beside it without touching the shipped
  // directory. Overwriting lets the test run again over the files of an earlier run.
  std::filesystem::copy_file(std::string(GAU_DIR) + "/bexomar.gau", dir / "bexomar.gau",
                             std::filesystem::copy_options::overwrite_existing);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the server below opens it.
  std::ofstream(dir / "bexomar.json") << R"({"module": "bexomar", "gauge": "bexomar",
    "shows": "flaps", "variables": [{"id": 328, "description": "flap position", "min": 0,
    "max": 16383}], "preview": {"values": {"328": 1638.3}}, "sweep": {"variable": 328}})";
  Served served({(dir / "bexomar.gau").string()});
  const Json state = served.get("/api/gauges/0");
  EXPECT_EQ(state["shows"], "flaps");
  EXPECT_EQ(state["sweep"], 328);
  ASSERT_EQ(state["controls"].size(), 1u);
  // The whole control is compared, so a missing or an extra field fails as well. The value 1638.3
  // comes from the file's preview, as nothing has been posted yet.
  EXPECT_EQ(state["controls"][0],
            Json({{"id", 328}, {"description", "flap position"}, {"min", 0.0}, {"max", 16383.0},
                  {"read", true}, {"where", {"element 1 text source 0"}}, {"value", 1638.3}}));
  EXPECT_EQ(serve_test::texts_of(state), std::vector<std::string>{"03"});
}

// Two modules with one gauge name: the name is refused with both named, the
// indexes reach each.
TEST(ApiNames, ANameTwoModulesShareIsRefused) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "serve_names";
  std::filesystem::create_directories(dir);
  // Only the file name changes. The gauge's name is inside the module, so both copies still answer
  // to bexomar.
  std::filesystem::copy_file(std::string(GAU_DIR) + "/bexomar.gau", dir / "flaps_copy.gau",
                             std::filesystem::copy_options::overwrite_existing);
  Served served({std::string(GAU_DIR) + "/bexomar.gau", (dir / "flaps_copy.gau").string()});
  const Answer named = served.ask("GET", "/api/gauges/bexomar");
  // A shared name is answered as if it were not found, instead of being given to the first module
  // that has it.
  EXPECT_EQ(named.status, 404);
  EXPECT_NE(named.body.find("shared by gauges 0 (bexomar.gau), 1 (flaps_copy.gau)"), std::string::npos)
      << named.body;
  EXPECT_EQ(served.get("/api/gauges/1")["file"], "flaps_copy.gau");
}

// A data file beside the module that does not read stops the workbench,
// with the file named as it is.
TEST(ApiGaugeData, ABadDataFileBesideTheModuleIsAnError) {
  struct Row {
    const char* name;
    const char* text;
    const char* message;
  };
  static const Row rows[] = {
      {"not JSON", "{", "not JSON"},
      {"another module's file", R"({"module": "zunep", "gauge": "zunep", "variables": [
         {"id": 14, "description": "light", "min": 0, "max": 16383}]})", "\"zunep\""},
      {"a range upside down", R"({"module": "bexomar", "gauge": "bexomar", "variables": [
         {"id": 328, "description": "flaps", "min": 5, "max": 1}]})", "min"},
  };
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "serve_bad_data";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(GAU_DIR) + "/bexomar.gau", dir / "bexomar.gau",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string data_file = (dir / "bexomar.json").string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Opening the file for writing empties it, so each row's text replaces the one before, and the
    // temporary stream closes it before the workbench reads it.
    std::ofstream(data_file) << row.text;
    // Opens the workbench directly with no server, because the error has to come from open, before
    // a gauge could be served.
    auto opened = serve::Workbench::open({(dir / "bexomar.gau").string()});
    ASSERT_FALSE(opened.ok());
    const std::string& message = opened.error().message;
    // The message must begin with the full path of the data file and a colon. The row's own piece
    // may stand anywhere in it.
    EXPECT_EQ(message.rfind(data_file + ":", 0), 0u) << message;
    EXPECT_NE(message.find(row.message), std::string::npos) << message;
  }
}

}  // namespace
