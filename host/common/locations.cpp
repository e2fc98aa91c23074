#include "common/locations.h"

#include <fstream>
#include <system_error>

namespace common {

namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A cache entry's value ("KEY:TYPE=VALUE"); empty when the cache or the key
// is not there. Only the first lines of a cache this size are read.
std::string cache_value(const fs::path& cache, const std::string& key) {
  std::ifstream in(cache);
  const std::string prefix = key + ":";
  std::string line;
  for (int n = 0; n < 100000 && std::getline(in, line); ++n) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t eq = line.find('=');
    return eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return "";
}

}  // namespace

Locations locate(const fs::path& executable) {
  Locations found;
  const fs::path bin = executable.parent_path();
  const fs::path top = bin.parent_path();
  if (bin.filename() != "bin" || top.empty()) return found;

  // A build tree: its cache names the source tree and the cmake that made it.
  const fs::path cache = top / "CMakeCache.txt";
  const std::string source = cache_value(cache, "CMAKE_HOME_DIRECTORY");
  if (!source.empty()) {
    if (is_folder(fs::path(source) / "gauges")) found.source_dir = source;
    if (const std::string cmake = cache_value(cache, "CMAKE_COMMAND"); !cmake.empty())
      found.cmake = cmake;
    if (std::error_code ec; fs::is_regular_file(top / "module-build" / "CMakeCache.txt", ec))
      found.modules_build_dir = top / "module-build";
    return found;
  }
  // Installed: the share folder beside bin/.
  if (is_folder(top / "share" / "gaugehost")) found.share_dir = top / "share" / "gaugehost";
  return found;
}

const Locations& locations() {
  static const Locations found = [] {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? Locations{} : locate(self);
  }();
  return found;
}

}  // namespace common
