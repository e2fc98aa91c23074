// The machine the figures come from.
#include <sys/utsname.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "report.h"

namespace bench {

namespace {

// The value of the first "key : value" line of a /proc or /etc file.
std::string field(const std::string& path, const std::string& key, char separator) {
  // A file that cannot be opened makes the first getline fail, so the result is "unknown" and the
  // report goes on.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    std::string value = line.substr(at + 1);
    // Drops the padding and opening quote, as the loop below drops the closing one:
    // PRETTY_NAME="Linux 1" gives Linux 1. An all-blank value becomes empty.
    value.erase(0, value.find_first_not_of(" \t\""));
    while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return "unknown";
}

std::string first_line_of(const std::string& command) {
  // The shell's error output is discarded, so a command that is not installed yields no line and
  // ends as "unknown".
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return "unknown";
  // Room for 255 characters and the NUL; a longer first line is cut there.
  char buffer[256] = {};
  const bool got = fgets(buffer, sizeof buffer, pipe) != nullptr;
  pclose(pipe);
  std::string line = got ? buffer : "unknown";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

void print_system(std::ostream& out, const Options& options) {
  utsname u{};
  uname(&u);
  unsigned major = 0, minor = 0;
  // Asks the library in use at run time; the UC_VERSION macros printed beside it come from the
  // header this program was built with.
  uc_version(&major, &minor);
  // Zeroed, so the row prints 0.00 for a load the system does not supply.
  double load[3] = {};
  getloadavg(load, 3);

  out << "## Machine\n\n";
  Table table({"", ""});
  table.row({"CPU", field("/proc/cpuinfo", "model name", ':')});
  table.row({"cores", std::to_string(std::thread::hardware_concurrency()) + " online (" +
                          field("/proc/cpuinfo", "cpu cores", ':') + " per package)"});
  table.row({"OS", field("/etc/os-release", "PRETTY_NAME", '=') + ", " + u.sysname + " " +
                       u.release + " " + u.machine});
  // Clang is tested first because it defines __GNUC__ as well.
  table.row({"host compiler", std::string(
#if defined(__clang__)
                                  "clang "
#elif defined(__GNUC__)
                                  "g++ "
#endif
                                  ) + __VERSION__});
  table.row({"module compiler", first_line_of("i686-w64-mingw32-g++ --version")});
  table.row({"Unicorn", std::to_string(UC_VERSION_MAJOR) + "." + std::to_string(UC_VERSION_MINOR) +
                            "." + std::to_string(UC_VERSION_PATCH) + " (library API " +
                            std::to_string(major) + "." + std::to_string(minor) + ")"});
  table.row({"load average at start", fixed(load[0], 2) + ", " + fixed(load[1], 2) + ", " +
                                          fixed(load[2], 2)});
  table.row({"modules", options.modules});
  table.print(out);
}

}  // namespace bench
