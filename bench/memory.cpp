// Section 4: memory. A child process (this program again, with
// --memory-child) loads every listed module, refreshes each and renders each
// once (with PNG), keeping everything alive, and reports its own peak
// resident memory: VmHWM of /proc/self/status, which a fresh exec starts
// from zero, and getrusage's ru_maxrss beside it.
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "render/render.h"
#include "report.h"

namespace bench {

namespace {

// A "VmXXX:  1234 kB" line of /proc/self/status, in kB.
uint64_t status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches at the start of the line only. For "VmHWM:     5120 kB" the substring begins after
    // the colon; stoull skips the blanks and stops before "kB", giving 5120. A key that is not
    // found gives 0.
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  // Inside single quotes the shell takes all characters as they are except the quote itself, which
  // has to close the string, stand escaped and open it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int memory_child(const Options& options) {
  // Read before any module is loaded, as the baseline. Standard output carries only name and
  // number pairs, which print_memory parses, so messages must go to stderr.
  std::cout << "start_hwm_kb " << status_kb("VmHWM") << '\n';
  // Both vectors live until the function returns, so nothing is freed before the final figures are
  // read.
  std::vector<std::unique_ptr<gaugehost::Module>> loaded;
  std::vector<std::vector<uint8_t>> pngs;
  try {
    for (const std::string& name : module_names(options)) {
      loaded.push_back(load_installed(options, name));
      const render::Image image = must(render::render_scene(loaded.back()->scene()), name);
      pngs.push_back(must(render::encode_png(image), name));
    }
  } catch (const Failure& f) {
    std::cerr << "gaugebench: " << f.what() << '\n';
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "peak_hwm_kb " << status_kb("VmHWM") << '\n'
            << "rss_kb " << status_kb("VmRSS") << '\n'
            << "maxrss_kb " << usage.ru_maxrss << '\n';
  return 0;
}

void print_memory(std::ostream& out, const Options& options, const std::string& self) {
  // popen hands the line to a shell, so each path is quoted to survive blanks and quotes.
  const std::string command = quoted(self) + " --memory-child " + quoted(options.modules) +
                              " --gauges " + quoted(options.gauges);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw Failure("cannot start the memory child");
  // The output is read to its end before pclose, so the child can't block on a full pipe.
  std::string text;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  const int status = pclose(pipe);
  // This is a wait status, not the exit code: a child that returns 1 shows as 256.
  if (status != 0) throw Failure("the memory child failed (status " + std::to_string(status) + ")");
  std::map<std::string, uint64_t> figures;
  std::istringstream in(text);
  std::string key;
  uint64_t value;
  while (in >> key >> value) figures[key] = value;

  // 1 MiB is 1024 kB, so 5120 kB is shown as 5.0 MiB.
  auto mib = [](uint64_t kb) { return fixed(kb / 1024.0, 1) + " MiB"; };
  out << "## 4. Memory\n\n"
      << "Peak resident memory of a child process (`gaugebench --memory-child`) that loads "
         "every listed module, refreshes each and renders each once with PNG, all kept alive to "
         "the end.\n\n";
  Table table({"figure", "kB", "MiB"}, " rr");
  table.row({"VmHWM at the child's start (program and libraries)",
             grouped(figures["start_hwm_kb"]), mib(figures["start_hwm_kb"])});
  table.row({"VmHWM after the work (peak)", grouped(figures["peak_hwm_kb"]),
             mib(figures["peak_hwm_kb"])});
  table.row({"VmRSS after the work", grouped(figures["rss_kb"]), mib(figures["rss_kb"])});
  table.row({"getrusage ru_maxrss", grouped(figures["maxrss_kb"]), mib(figures["maxrss_kb"])});
  table.print(out);
}

}  // namespace bench
