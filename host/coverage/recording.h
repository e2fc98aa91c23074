// Coverage recording at the edge of a process: the command line and the
// tests ask for it when GAUGEHOST_COVERAGE_DIR names a folder, and pass the
// recorder to every module they load (LoadOptions::coverage).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gaugehost/coverage.h"
#include "gaugehost/module.h"

namespace recording {

inline constexpr const char* kDirectoryVariable = "GAUGEHOST_COVERAGE_DIR";

// Keeps the records of every module it is told of, merged, in one file of
// its own in a folder (process id and a random part in the name), rewritten
// after each module, so that processes running side by side never write the
// same file and a process that ends any way leaves what it ran; reading the
// folder (coverage::read_folder) merges them.
class FolderRecorder : public gaugehost::coverage::Observer {
 public:
  explicit FolderRecorder(std::string dir);
  void executed(gaugehost::coverage::ModuleRecord record) override;

 private:
  std::mutex mutex_;
  std::string path_;
  std::vector<gaugehost::coverage::ModuleRecord> records_;
};

// The process's recorder when GAUGEHOST_COVERAGE_DIR names a folder (read
// once), else null.
std::shared_ptr<gaugehost::coverage::Observer> from_environment();

// options with the process's recorder, if any.
gaugehost::LoadOptions recorded(gaugehost::LoadOptions options = {});

}  // namespace recording
