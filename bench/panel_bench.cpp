// The demo panel through its flight: panel frames per second refreshed
// (every gauge's update, generate and draw routines, as the host does) and
// drawn, without encoding, on one thread; then the whole replay with the
// lossless WebP encoding against the flight's own duration, and the file's
// size; then a long replay (the flight played over and over) into a WebP
// whose bytes are counted and dropped, block by block: the time a frame
// costs and the memory in use must stay the same as the frames accumulate.
// Prints Markdown; it reports figures and never fails on a time.
//
//   panel_bench [--modules DIR] [--fps N] [--rounds N] [--long FRAMES]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "panel/animation.h"
#include "panel/flight.h"
#include "panel/panel.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts only the time this thread spends on a processor, so waiting and the work of other threads
// are left out.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Wall and CPU seconds of one pass of work().
template <class Work>
std::pair<double, double> timed(Work work) {
  const auto start = Clock::now();
  const double cpu = thread_seconds();
  work();
  // A braced list is evaluated from left to right, so the wall clock is read before the CPU clock
  // at both ends.
  return {std::chrono::duration<double>(Clock::now() - start).count(), thread_seconds() - cpu};
}

// The resident memory now, MiB (VmRSS).
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kb;
      break;
    }
  }
  return kb / 1024.0;
}

// Counts the bytes and keeps none, as a file on disk would.
class CountingSink : public panel::ByteSink {
 public:
  common::Status append(std::span<const uint8_t> bytes) override {
    size += bytes.size();
    return common::Ok{};
  }
  common::Status overwrite(uint64_t, std::span<const uint8_t>) override { return common::Ok{}; }
  uint64_t size = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string modules = GAU_DIR;
  int fps = 18, rounds = 3;
  int64_t long_frames = 20'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--modules")) modules = argv[i + 1];
    else if (!std::strcmp(argv[i], "--fps")) fps = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--long")) long_frames = std::max(10, std::atoi(argv[i + 1]));
  }
  try {
    auto file = bench::must(panel::read_panel_file(SOURCE_DIR "/panels/demo/panel.json"), "panel");
    for (panel::GaugePlace& g : file.gauges)
      g.module = modules + "/" + std::filesystem::path(g.module).filename().string();
    const auto flight = bench::must(panel::read_flight_file(SOURCE_DIR "/panels/demo/flight.csv"), "flight");
    auto p = bench::must(panel::Panel::load(file), "panel");
    const int64_t frames = static_cast<int64_t>((flight.end() - flight.start()) * fps) + 1;
    auto time_of = [&](int64_t i) { return flight.start() + static_cast<double>(i) / fps; };
    auto step = [&](int64_t i) {
      for (auto [id, value] : flight.values_at(time_of(i))) p->set(id, value);
      if (auto done = p->refresh(); !done) throw bench::Failure("refresh: " + done.error().message);
    };

    // Best of the rounds, each a pass over the whole flight.
    double refresh_cpu = 1e99, refresh_wall = 1e99, draw_cpu = 1e99, draw_wall = 1e99;
    for (int r = 0; r < rounds; ++r) {
      auto [w1, c1] = timed([&] {
        for (int64_t i = 0; i < frames; ++i) step(i);
      });
      refresh_wall = std::min(refresh_wall, w1), refresh_cpu = std::min(refresh_cpu, c1);
      auto [w2, c2] = timed([&] {
        for (int64_t i = 0; i < frames; ++i) {
          step(i);
          if (!p->draw()) throw bench::Failure("draw");
        }
      });
      draw_wall = std::min(draw_wall, w2), draw_cpu = std::min(draw_cpu, c2);
    }

    size_t webp_bytes = 0;
    auto [enc_wall, enc_cpu] = timed([&] {
      panel::MemorySink sink;
      auto animation = bench::must(panel::WebpAnimation::start(file.width, file.height, sink), "webp");
      for (int64_t i = 0; i < frames; ++i) {
        step(i);
        auto image = bench::must(p->draw(), "draw");
        if (!animation->add(image, i * 1000 / fps)) throw bench::Failure("webp frame");
      }
      if (!animation->finish(frames * 1000 / fps)) throw bench::Failure("webp");
      webp_bytes = sink.bytes.size();
    });

    const double duration = static_cast<double>(frames) / fps;
    std::cout << "## The demo panel through its flight\n\n"
              << "`panels/demo/`: six gauges on a " << file.width << " x " << file.height
              << " panel, " << bench::fixed(duration, 1) << " s of flight at " << fps
              << " frames a second (" << frames
              << " frames). Each frame sets the flight's values, refreshes every gauge once "
                 "and (where it says) draws the panel; one thread. CPU is the thread's own "
                 "time, wall the elapsed time; the frame passes are the best of "
              << rounds << ".\n\n";
    bench::Table t({"pass", "CPU s", "wall s", "frames/s (CPU)", "frames/s (wall)"}, "lrrrr");
    auto row = [&](const char* name, double cpu, double wall) {
      t.row({name, bench::fixed(cpu, 2), bench::fixed(wall, 2), bench::fixed(frames / cpu, 0),
             bench::fixed(frames / wall, 0)});
    };
    row("refresh only", refresh_cpu, refresh_wall);
    row("refresh and draw (target: 1,000/s)", draw_cpu, draw_wall);
    row("refresh, draw and WebP encoding", enc_cpu, enc_wall);
    t.print(std::cout);
    std::cout << "\nThe whole replay with encoding runs " << bench::fixed(duration / enc_cpu, 1)
              << " times faster than the flight (CPU; " << bench::fixed(duration / enc_wall, 1)
              << " by the wall clock; target: 4). The lossless WebP is "
              << bench::grouped(webp_bytes) << " bytes (" << bench::fixed(webp_bytes / 1048576.0, 2)
              << " MiB, " << bench::grouped(webp_bytes / frames) << " bytes a frame).\n";

    // The long replay: frame i plays the flight at i modulo its length.
    CountingSink counted;
    auto animation = bench::must(panel::WebpAnimation::start(file.width, file.height, counted), "webp");
    const int64_t block = long_frames / 10;
    bench::Table lt({"frames", "CPU ms a frame (draw and encode)", "WebP bytes so far", "resident MiB"}, "rrrr");
    double block_cpu = thread_seconds();
    for (int64_t i = 0; i < long_frames; ++i) {
      step(i % frames);
      auto image = bench::must(p->draw(), "draw");
      if (!animation->add(image, i * 1000 / fps)) throw bench::Failure("webp frame");
      if ((i + 1) % block == 0) {
        const double now = thread_seconds();
        lt.row({std::to_string(i + 1 - block) + " to " + std::to_string(i + 1),
                bench::fixed((now - block_cpu) * 1000 / block, 2), bench::grouped(counted.size),
                bench::fixed(resident_mib(), 1)});
        block_cpu = thread_seconds();
      }
    }
    if (!animation->finish(long_frames * 1000 / fps)) throw bench::Failure("webp");
    std::cout << "\nA long replay into a WebP: the flight played " << bench::fixed(double(long_frames) / frames, 1)
              << " times over (" << long_frames << " frames), the file's bytes counted and dropped; "
                 "each row is a tenth of the frames.\n\n";
    lt.print(std::cout);
  } catch (const bench::Failure& f) {
    std::cerr << "panel_bench: " << f.what() << '\n';
    return 1;
  }
  return 0;
}
