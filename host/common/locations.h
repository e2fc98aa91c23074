// Where gaugehost finds the project's files, worked out when it runs from
// where its own executable lies. No path of the machine that built it is
// compiled in, so the same program works from its build tree, installed, or
// unpacked anywhere.
#pragma once

#include <filesystem>
#include <string>

namespace common {

struct Locations {
  // Run from a build tree (BUILD/bin/gaugehost, with BUILD/CMakeCache.txt):
  // the source tree that cache names, when it still holds gauges/. Else empty.
  std::filesystem::path source_dir;
  // The modules' build tree of that build (BUILD/module-build, when it has
  // been configured); else empty.
  std::filesystem::path modules_build_dir;
  // The cmake that configured that build tree; else "cmake", found on PATH.
  std::string cmake = "cmake";
  // Installed (PREFIX/bin/gaugehost beside PREFIX/share/gaugehost/):
  // PREFIX/share/gaugehost. Else empty.
  std::filesystem::path share_dir;
};

// The locations for a program at `executable` (a path to the file itself,
// links resolved).
Locations locate(const std::filesystem::path& executable);

// The locations of this process's own executable (/proc/self/exe), worked
// out once.
const Locations& locations();

}  // namespace common
