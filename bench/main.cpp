// gaugebench: the benchmark report of the modules and the stand-in host.
//
//   gaugebench [--modules DIR] [--gauges DIR] [--conventional DIR] [--rounds N]
//              [--round-seconds S]
//
// Prints every figure as Markdown on stdout: the machine, module sizes,
// guest instructions per routine and callback, host speed against a bare
// emulator call, and peak memory. Reports only: the exit status is non-zero
// when something could not be measured, never because of a figure.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <iostream>

#include "report.h"

namespace {

// Which part of the report is being measured, on one line of a terminal;
// nothing when stderr is not one.
void progress(const char* part) {
  static const bool shown = isatty(STDERR_FILENO) == 1;
  if (!shown) return;
  if (*part)
    std::cerr << "\rgaugebench: measuring " << part << "\033[K" << std::flush;
  else
    std::cerr << "\r\033[K" << std::flush;
}

std::string self_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options;
  options.modules = GAU_DIR;
  std::string memory_child;
  CLI::App app{"gaugebench: module sizes, guest work, host speed and memory, in one report"};
  app.add_option("--modules", options.modules, "directory of the built modules")
      ->capture_default_str();
  app.add_option("--gauges", options.gauges, "folder of the gauge folders (the list of modules)")
      ->capture_default_str();
  app.add_option("--conventional", options.conventional,
                 "directory of the same modules linked with the C runtime");
  app.add_option("--rounds", options.rounds, "timed rounds per figure (the best is reported)")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--round-seconds", options.round_seconds, "length of one timed round")
      ->check(CLI::Range(0.001, 10.0))
      ->capture_default_str();
  bench::LoopOptions loop;
  app.add_option("--loop", loop.callback,
                 "for a profiler: only call this callback (module:Callback), untimed");
  app.add_option("--loop-path", loop.path, "bare, counting, machine or element")
      ->capture_default_str();
  app.add_option("--loop-calls", loop.calls, "calls the loop makes")->capture_default_str();
  app.add_option("--memory-child", memory_child, "(internal) the memory figure's child process")
      ->group("");
  CLI11_PARSE(app, argc, argv);
  if (!memory_child.empty()) {
    options.modules = memory_child;
    return bench::memory_child(options);
  }

  try {
    if (!loop.callback.empty()) return bench::run_loop(options, loop);
    std::cout << "# Benchmark report\n\n";
    progress("module sizes");
    bench::print_system(std::cout, options);
    bench::print_sizes(std::cout, options);
    std::cout.flush();
    progress("guest work");
    bench::print_guest_work(std::cout, options);
    std::cout.flush();
    progress("host speed (about a minute)");
    bench::print_host_speed(std::cout, options);
    progress("memory");
    bench::print_memory(std::cout, options, self_path());
    progress("");
  } catch (const bench::Failure& f) {
    progress("");
    std::cout.flush();
    std::cerr << "gaugebench: " << f.what() << '\n';
    return 1;
  }
  return 0;
}
