/*
 * Holds the table of API routes, the small handlers its rows point to, and the matcher that finds
 * the rows for a path. A handler takes a Call that is already filled in, reads the body with a
 * parser from request.h if it needs one, and passes the values to the workbench or the panel,
 * whose Reply it returns. A body the parser refuses is answered with status 400 before the
 * workbench or panel is touched. The handlers keep no state of their own.
 */
#include "routes.h"

#include "request.h"

namespace serve {

namespace {

// Keeps the parser's message as it is, so the same mistake reads the same on every route that uses
// that parser.
Reply refused(const common::Error& e) { return Reply::error(400, e.message); }

// ---------------------------------------------------------------------------
// The workbench's gauges
// ---------------------------------------------------------------------------

Reply list_gauges(const Call& c) { return c.workbench.list(); }
Reply changes(const Call& c) { return c.workbench.changes(); }
Reply gauge_state(const Call& c) { return c.workbench.state(c.gauge); }

Reply set_gauge_variables(const Call& c) {
  auto values = parse_values(c.body);
  if (!values) return refused(values.error());
  return c.workbench.set_variables(c.gauge, *values);
}

// The zoom is passed on unchecked, 0 included when the query gave none; an upper limit is left to
// the workbench.
Reply gauge_picture(const Call& c) { return c.workbench.picture(c.gauge, c.zoom); }

Reply click_gauge(const Call& c) {
  auto point = parse_point(c.body, "gauge");
  if (!point) return refused(point.error());
  return c.workbench.click(c.gauge, point->first, point->second);
}

Reply reload_gauge(const Call& c) { return c.workbench.reload(c.gauge); }
Reply reset_gauge(const Call& c) { return c.workbench.reset(c.gauge); }

// ---------------------------------------------------------------------------
// The panel (serve --panel)
// ---------------------------------------------------------------------------

Reply panel_state(const Call& c) { return c.panel->state(); }
// Like the other panel handlers it uses c.panel without a null test, so these may be called only
// for Target::kPanel rows, where the Call has it set. The stream is moved on, so this handler
// keeps no reference to it.
void follow_panel(const Call& c, std::shared_ptr<EventStream> stream) {
  c.panel->follow(std::move(stream));
}

Reply set_panel_variables(const Call& c) {
  auto values = parse_values(c.body);
  if (!values) return refused(values.error());
  return c.panel->set_variables(*values);
}

Reply seek_panel(const Call& c) {
  auto time = parse_time(c.body);
  if (!time) return refused(time.error());
  return c.panel->seek(*time);
}

Reply panel_picture(const Call& c) { return c.panel->picture(c.zoom); }

Reply click_panel(const Call& c) {
  auto point = parse_point(c.body, "panel");
  if (!point) return refused(point.error());
  return c.panel->click(point->first, point->second);
}

constexpr auto G = Method::kGet;
constexpr auto P = Method::kPost;
constexpr auto kServer = Target::kServer;
constexpr auto kGauge = Target::kGauge;
constexpr auto kPanel = Target::kPanel;
constexpr auto kAtOnce = Runs::kAtOnce;
constexpr auto kWorker = Runs::kOnWorker;
constexpr auto kStream = Runs::kStream;

}  // namespace

// Whatever is not kGet is named POST, so a further Method value needs its own case here.
const char* method_name(Method method) { return method == Method::kGet ? "GET" : "POST"; }

// The rows of docs/workbench.md's tables, in their order. States are read
// at once (the one last published); anything that runs guest code or draws
// goes to the worker.
const std::vector<Route>& api_routes() {
  //                                   method pattern                          target   runs     body   zoom   handler
  static const std::vector<Route> routes = {
      {G, "/api/gauges", kServer, kAtOnce, false, false, list_gauges},
      {G, "/api/gauges/{gauge}", kGauge, kAtOnce, false, false, gauge_state},
      {P, "/api/gauges/{gauge}/variables", kGauge, kWorker, true, false, set_gauge_variables},
      {G, "/api/gauges/{gauge}/picture.png", kGauge, kWorker, false, true, gauge_picture},
      {P, "/api/gauges/{gauge}/click", kGauge, kWorker, true, false, click_gauge},
      {P, "/api/gauges/{gauge}/reload", kGauge, kWorker, true, false, reload_gauge},
      {P, "/api/gauges/{gauge}/reset", kGauge, kWorker, true, false, reset_gauge},
      {G, "/api/changes", kServer, kAtOnce, false, false, changes},
      {G, "/api/panel", kPanel, kAtOnce, false, false, panel_state},
      {G, "/api/panel/events", kPanel, kStream, false, false, nullptr, follow_panel},
      {P, "/api/panel/variables", kPanel, kWorker, true, false, set_panel_variables},
      {P, "/api/panel/time", kPanel, kWorker, true, false, seek_panel},
      {G, "/api/panel/picture.png", kPanel, kWorker, false, true, panel_picture},
      {P, "/api/panel/click", kPanel, kWorker, true, false, click_panel},
  };
  // The table is built on the first call and then stays as it is, so the Route pointers that
  // match_path hands out remain valid until the program ends. The flags and functions fill Route's
  // members by position, which is why the stream row gives nullptr for its handler first.
  return routes;
}

// Walks pattern and path side by side for each row. For "/api/gauges/3/click", the first 12
// characters agree, "{gauge}" takes "3", and the "/click" left on both sides is compared whole.
// The method is not looked at, so an empty result means that no route has this path at all.
std::vector<Match> match_path(std::string_view path) {
  std::vector<Match> found;
  for (const Route& route : api_routes()) {
    std::string_view pattern = route.pattern, rest = path;
    Match m{&route, ""};
    bool fits = true;
    while (fits && !pattern.empty()) {
      const size_t brace = pattern.find("{gauge}");
      if (brace == std::string_view::npos) {
        fits = rest == pattern;
        pattern = rest = {};
        break;
      }
      if (rest.substr(0, brace) != pattern.substr(0, brace)) {
        fits = false;
        break;
      }
      // The prefixes were just found equal, so rest has at least brace characters to remove.
      rest.remove_prefix(brace);
      // 7 is the length of "{gauge}".
      pattern.remove_prefix(brace + 7);
      const size_t end = rest.find('/');
      m.gauge = std::string(rest.substr(0, end));
      // An empty segment does not count as a gauge: "/api/gauges//click" fits no row.
      fits = !m.gauge.empty();
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // A pattern that ends in {gauge} can leave path text over: "/api/gauges/3/click" against
    // "/api/gauges/{gauge}" leaves "/click", and the row is dropped.
    if (fits && rest.empty()) found.push_back(std::move(m));
  }
  return found;
}

}  // namespace serve
