// The workbench's live loop: each watched gauge's source folder
// (gauges/<module>/), rebuilt with the module-only build of that one gauge
// when a file in it changes. The folders and the build command are fixed
// when the watch starts, from the project the server was started on; nothing
// a client sends reaches them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace serve {

struct WatchOptions {
  // The project: gauges/<module>/ of each served module is watched.
  std::string source_dir;
  // The modules' build tree (build/modules in the top-level build, or a
  // modules-only configure of the project): a changed gauge is built there
  // with `cmake --build DIR --target module_<module>`.
  std::string build_dir;
  std::string cmake = "cmake";
};

// When this program runs from a build tree: the project that tree was
// configured from, its modules' build tree and the cmake that configured it,
// found at run time (common/locations.h). Installed: all empty but "cmake".
WatchOptions built_watch_options();

// One build of one gauge.
struct BuildResult {
  bool ok = false;
  std::string log;        // the build's output, standard output and error together
  double seconds = 0;     // from the first change seen to the build's end
  std::string changed;    // the file that started it: the first seen changed, or the
                          // last when the first is gone (a temporary file renamed)
};

// The build's output is cut to its last this many bytes.
inline constexpr size_t kMaxBuildLog = 64 * 1024;

// The folder a module is built from, gauges/<module stem>/ under the source
// directory; empty when it holds no gauge.json.
std::string gauge_folder(const std::string& source_dir, const std::string& module_path);

// The folder the modules' build tree writes its modules to (GAU_OUTPUT_DIR
// in its CMakeCache.txt); empty when the tree does not say.
std::string build_output_dir(const std::string& build_dir);

// The command that builds one gauge's module, as arguments (no shell).
std::vector<std::string> build_command(const WatchOptions& options, const std::string& module);

// Runs argv (argv[0] looked up on PATH), its standard output and error
// captured together and cut to kMaxBuildLog; stop_fd readable stops it early
// (the child is killed). ok when it exits 0.
BuildResult run_build(const std::vector<std::string>& argv, int stop_fd = -1);

class Watcher {
 public:
  struct Folder {
    size_t gauge = 0;             // the workbench's index of the gauge
    std::string path;             // gauges/<module>/
    std::vector<std::string> command;  // its build
  };
  // Called on the watcher's thread: a build starts (the file that changed),
  // then it ends. One build runs at a time; changes during a build start
  // another once it ends.
  using Started = std::function<void(size_t gauge, const std::string& changed)>;
  using Built = std::function<void(size_t gauge, const BuildResult& result)>;

  // Starts watching; an error names a folder that cannot be watched.
  static common::Result<std::unique_ptr<Watcher>> start(std::vector<Folder> folders, Started started,
                                                      Built built);
  ~Watcher();  // stops: a build in progress is killed
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  struct Impl;

 private:
  explicit Watcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace serve
