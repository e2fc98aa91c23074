// Where the program finds its files, from where its executable lies: a build
// tree (its cache naming the source), an installed prefix, or neither, each
// laid out in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/locations.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

struct Row {
  const char* name;
  std::vector<const char*> folders;  // made under the scratch folder
  const char* cache;                 // build/CMakeCache.txt's text (@ = the scratch folder); null: none
  const char* executable;            // relative to the scratch folder
  const char* source_dir;            // expected, relative; "" for none
  const char* modules_build_dir;
  const char* cmake;
  const char* share_dir;
};

const Row kRows[] = {
    {"build tree with its source and modules' build",
     {"src/gauges", "build/bin"},
     "# a comment\nCMAKE_COMMAND:INTERNAL=/opt/cmake/bin/cmake\nCMAKE_HOME_DIRECTORY:INTERNAL=@/src\n",
     "build/bin/gaugehost", "src", "build/module-build", "/opt/cmake/bin/cmake", ""},
    {"build tree whose source is gone",
     {"build/bin"},
     "CMAKE_HOME_DIRECTORY:INTERNAL=@/gone\n",
     "build/bin/gaugehost", "", "", "cmake", ""},
    {"installed under a prefix",
     {"usr/bin", "usr/share/gaugehost/gauges"},
     nullptr, "usr/bin/gaugehost", "", "", "cmake", "usr/share/gaugehost"},
    {"a prefix without the share folder", {"usr/bin"}, nullptr, "usr/bin/gaugehost", "", "", "cmake", ""},
    {"not in a bin folder",
     {"loose", "share/gaugehost"},
     nullptr, "loose/gaugehost", "", "", "cmake", ""},
};

TEST(Locations, FoundFromWhereTheExecutableLies) {
  const fs::path scratch = fs::path(testing::TempDir()) / "locations_test";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(scratch);
    for (const char* folder : row.folders) fs::create_directories(scratch / folder);
    if (row.cache) {
      std::string cache = row.cache;
      for (size_t at; (at = cache.find('@')) != std::string::npos;)
        cache.replace(at, 1, scratch.string());
      write(scratch / "build/CMakeCache.txt", cache);
      if (std::string(row.modules_build_dir).size())
        write(scratch / row.modules_build_dir / "CMakeCache.txt", "");
    }
    const auto at = [&](const char* relative) {
      return std::string(relative).empty() ? fs::path() : scratch / relative;
    };
    const common::Locations found = common::locate(scratch / row.executable);
    EXPECT_EQ(found.source_dir, at(row.source_dir));
    EXPECT_EQ(found.modules_build_dir, at(row.modules_build_dir));
    EXPECT_EQ(found.cmake, row.cmake);
    EXPECT_EQ(found.share_dir, at(row.share_dir));
  }
  fs::remove_all(scratch);
}

}  // namespace
