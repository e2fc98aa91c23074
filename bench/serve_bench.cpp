// The workbench's speed: new pictures per second for each gauge, in process
// (refresh, render, PNG encode, as the server does for each change) and
// through the JSON API on 127.0.0.1 (one client: set a variable, fetch the
// new picture), with where the time goes. Prints Markdown; it reports
// figures and never fails on a time.
//
//   serve_bench [--modules DIR] [--gauges DIR] [--rounds N] [--round-seconds S]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <iostream>
#include <string>

#include "http_client.h"
#include "report.h"
#include "serve/server.h"
#include "serve/state.h"
#include "serve/panel_bench.h"
#include "serve/workbench.h"

namespace {

using Clock = std::chrono::steady_clock;

// The variable a benchmark moves, and the value for step i: 100 values
// spread over its range, so each refresh changes what is drawn where the
// gauge shows the change at all.
struct Mover {
  uint32_t id = 0;
  double min = 0, max = 0;
  double value(uint64_t i) const { return min + (max - min) * static_cast<double>(i % 100) / 99; }
};

Mover mover_of(const serve::Json& state) {
  const serve::Json& vars = state["controls"];
  const serve::Json* pick = &vars[0];
  for (const serve::Json& v : vars)
    if (state["sweep"] == v["id"]) pick = &v;
  return {(*pick)["id"], (*pick)["min"], (*pick)["max"]};
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The panel page played at 60 frames a second: each frame the page seeks
// the flight and fetches the new picture, which the server answers with
// PanelBench::seek (every gauge refreshed, the state published) and
// PanelBench::picture (the panel drawn and PNG-encoded). Run here in
// process, frame after frame, on one thread: its CPU time over the
// flight's duration is the share of one core the page keeps busy.
void print_panel_route(const bench::Options& s) {
  constexpr int kFps = 60;
  serve::Json panel_file;
  std::ifstream(SOURCE_DIR "/panels/demo/panel.json") >> panel_file;
  for (serve::Json& g : panel_file["gauges"])
    g["module"] = std::filesystem::absolute(bench::module_path(
                      s.modules, std::filesystem::path(g["module"].get<std::string>()).stem()))
                      .string();
  const std::string scratch = std::filesystem::temp_directory_path() /
                              ("serve_bench_panel_" + std::to_string(::getpid()) + ".json");
  std::ofstream(scratch) << panel_file.dump();
  serve::WorkbenchOptions options;
  options.source_dir = SOURCE_DIR;
  auto opened = serve::PanelBench::open({scratch, SOURCE_DIR "/panels/demo/flight.csv"}, options);
  std::filesystem::remove(scratch);
  auto bench = bench::must(std::move(opened), "the demo panel");
  const serve::Json state = bench->state().body;
  const double start = state["flight"]["start"], end = state["flight"]["end"];
  const int64_t frames = static_cast<int64_t>((end - start) * kFps) + 1;
  double best_cpu = 1e99, best_wall = 1e99;
  size_t png_bytes = 0;
  for (int round = 0; round < std::max(1, s.rounds / 2); ++round) {
    const auto wall_start = Clock::now();
    const double cpu_start = thread_seconds();
    for (int64_t i = 0; i < frames; ++i) {
      if (bench->seek(start + static_cast<double>(i) / kFps).status != 200)
        throw bench::Failure("the demo panel: seek");
      const serve::Reply picture = bench->picture(1);
      if (picture.status != 200) throw bench::Failure("the demo panel: picture");
      png_bytes += picture.bytes.size();
    }
    best_cpu = std::min(best_cpu, thread_seconds() - cpu_start);
    best_wall = std::min(best_wall,
                         std::chrono::duration<double>(Clock::now() - wall_start).count());
  }
  const double duration = static_cast<double>(frames) / kFps;
  std::cout << "### The demo panel through the page's picture route\n\n"
            << "`panels/demo/` (" << state["size"][0].get<int>() << " x "
            << state["size"][1].get<int>() << "), its flight of " << bench::fixed(duration, 1)
            << " s at " << kFps << " frames a second (" << frames
            << " frames): each frame a seek (every gauge refreshed, the state published) and "
               "the picture at zoom 1 (drawn, PNG-encoded), as the server answers the page, in "
               "process on one thread; best of "
            << std::max(1, s.rounds / 2) << " passes. Target: under 20 % of one core.\n\n";
  bench::Table table({"frames", "CPU s", "wall s", "ms a frame (CPU)", "one core at 60 frames/s",
                      "PNG bytes a frame"},
                     "rrrrrr");
  table.row({std::to_string(frames), bench::fixed(best_cpu, 2), bench::fixed(best_wall, 2),
             bench::fixed(1e3 * best_cpu / frames, 2),
             bench::fixed(100.0 * best_cpu / duration, 1) + " %",
             bench::grouped(png_bytes / (frames * std::max(1, s.rounds / 2)))});
  table.print(std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options s;
  s.modules = GAU_DIR;
  s.rounds = 5;
  s.round_seconds = 0.2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--modules")) s.modules = argv[i + 1];
    else if (!std::strcmp(argv[i], "--gauges")) s.gauges = argv[i + 1];
    else if (!std::strcmp(argv[i], "--rounds")) s.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--round-seconds")) s.round_seconds = std::atof(argv[i + 1]);
  }
  try {
    const std::vector<std::string> names = bench::module_names(s);
    std::vector<std::string> files;
    for (const std::string& m : names) files.push_back(bench::module_path(s.modules, m));
    serve::WorkbenchOptions options;
    options.source_dir = SOURCE_DIR;
    auto workbench = bench::must(serve::Workbench::open(files, options), "opening the workbench");
    serve::Server server(*workbench, {"127.0.0.1", 0});
    const int port = bench::must(server.bind(), "binding 127.0.0.1");
    server.start();

    std::cout << "## The workbench (`gaugehost serve`)\n\n"
              << "New pictures per second for each gauge, one core: each step sets the gauge's "
                 "sweep variable (or its first) to the next of 100 values over its range. In "
                 "process: `serve::refresh` (variables, update, generate, draw, every callback), "
                 "then the picture drawn at the page's zoom and PNG-encoded, as the server does "
                 "for each change. Through the API: one keep-alive client on 127.0.0.1 posts "
                 "the value and fetches the PNG (two requests). Best of "
              << s.rounds << " rounds of about " << bench::fixed(s.round_seconds, 2)
              << " s; µs per new picture.\n\n";
    bench::Table table({"gauge", "zoom", "picture", "load ms", "refresh µs", "render µs",
                        "PNG µs", "in process µs", "in process pictures/s", "API µs",
                        "API pictures/s", "HTTP share"},
                       "   rrrrrrrrr");
    for (size_t g = 0; g < files.size(); ++g) {
      const serve::Json state = workbench->state(g).body;
      const Mover mover = mover_of(state);
      const int zoom = state["zoom"];
      const std::string what = names[g];

      const auto load_start = Clock::now();
      auto module = bench::must(gaugehost::Module::load(files[g]), what);
      const double load_ms =
          std::chrono::duration<double, std::milli>(Clock::now() - load_start).count();
      // Every function asks for the next value, so each refresh is a new one.
      uint64_t step = 0;
      auto refresh_next = [&] {
        auto r = serve::refresh(*module, {{mover.id, mover.value(++step)}});
        if (!r.status) throw bench::Failure(what + ": " + r.status.error().message);
      };
      refresh_next();
      const render::Image image = bench::must(serve::picture(*module, zoom), what);

      http_client::Connection client(port);
      const std::string base = "/api/gauges/" + std::to_string(g);
      const std::string picture = base + "/picture.png?zoom=" + std::to_string(zoom);
      auto through_api = [&] {
        const serve::Json body = {{"values", {{std::to_string(mover.id), mover.value(++step)}}}};
        auto set = client.request("POST", base + "/variables", body.dump(), "application/json", {}, port);
        auto png = client.request("GET", picture, "", "", {}, port);
        if (set.status != 200 || png.status != 200)
          throw bench::Failure(what + ": the API did not answer");
      };
      // Timed in alternation, round after round, so that all see the same load.
      const std::vector<double> ns = bench::best_ns_per_call(
          {refresh_next, [&] { (void)serve::picture(*module, zoom); },
           [&] { (void)render::encode_png(image); },
           [&] {
             refresh_next();
             (void)bench::must(serve::picture_png(*module, zoom), what);
           },
           through_api},
          s);
      const double refresh_ns = ns[0], render_ns = ns[1], png_ns = ns[2], whole_ns = ns[3],
                   api_ns = ns[4];
      table.row({state["gauge"], std::to_string(zoom),
                 std::to_string(image.width) + " x " + std::to_string(image.height),
                 bench::fixed(load_ms, 1), bench::fixed(refresh_ns / 1e3, 1),
                 bench::fixed(render_ns / 1e3, 1), bench::fixed(png_ns / 1e3, 1),
                 bench::fixed(whole_ns / 1e3, 1), bench::fixed(1e9 / whole_ns, 0),
                 bench::fixed(api_ns / 1e3, 1), bench::fixed(1e9 / api_ns, 0),
                 bench::fixed(100.0 * (api_ns - whole_ns) / api_ns, 0) + " %"});
    }
    table.print(std::cout);
    server.stop();
    print_panel_route(s);
  } catch (const bench::Failure& f) {
    std::cerr << "serve_bench: " << f.what() << '\n';
    return 1;
  }
  return 0;
}
