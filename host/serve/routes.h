// The server's routes, one row each: the method, the path pattern, what the
// request must bring, where the handler runs and the handler. The
// connections' code (connection.cpp) reads the request, passes the policy,
// finds the row, reads the body and the zoom with the one reader each
// (request.h), and runs the handler at once or on the worker of the gauge
// or panel the path names.
//
// A new API route is one row here and one handler; the page's client code
// is checked against this table (tests/serve/routes_test.cpp), so that a
// route the page asks for cannot go missing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_stream.h"
#include "panel_bench.h"
#include "workbench.h"

namespace serve {

enum class Method { kGet, kPost };
const char* method_name(Method method);

// Where a route's handler runs.
enum class Runs {
  kAtOnce,    // on the connections' thread: it reads published states only
  kOnWorker,  // on the worker of the gauge (or the panel) the path names
  kStream,    // keeps the connection open and writes events to it
};

// What a path names, and so whose worker runs the handler. A panel route
// exists only when the server has a panel.
enum class Target { kServer, kGauge, kPanel };

// A request as its handler sees it, read and checked.
struct Call {
  Workbench& workbench;
  PanelBench* panel = nullptr;  // set for a Target::kPanel route
  size_t gauge = 0;             // Target::kGauge: the gauge {gauge} names
  Json body;                    // the JSON body; null when there is none
  int zoom = 0;                 // ?zoom=N; 0 when not given
};

struct Route {
  Method method;
  std::string_view pattern;  // a path; "{gauge}" stands for one segment, a gauge's index or name
  Target target;
  Runs runs;
  bool body;                 // takes a JSON body (a POST)
  bool zoom;                 // reads ?zoom=N
  // Runs::kAtOnce and Runs::kOnWorker: the answer.
  Reply (*handler)(const Call& call) = nullptr;
  // Runs::kStream: called once on the connections' thread with the stream,
  // which the handler keeps (with a publisher that writes to it) or drops.
  void (*stream)(const Call& call, std::shared_ptr<EventStream> stream) = nullptr;
};

// Every API route; the page's files are served beside them (GET / and GET
// /NAME for each, page_assets.h).
const std::vector<Route>& api_routes();

// The row a path matches, with the text that stood for {gauge}.
struct Match {
  const Route* route = nullptr;
  std::string gauge;
};
// Every row whose pattern the path fits, whatever its method.
std::vector<Match> match_path(std::string_view path);

}  // namespace serve
