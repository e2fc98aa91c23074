// Coverage recording at the edge of a process: the command line and the
// tests ask for it when GAUGEHOST_COVERAGE_DIR names a folder, and pass the
// recorder to every module they load (gaugehost::LoadOptions::coverage).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coverage/record.h"

namespace coverage {

inline constexpr const char* kDirectoryVariable = "GAUGEHOST_COVERAGE_DIR";

// Keeps the records of every module it is told of, merged, in one file of
// its own in a folder (process id and a random part in the name), rewritten
// after each module, so that processes running side by side never write the
// same file and a process that ends any way leaves what it ran; reading the
// folder (coverage::read_folder) merges them.
class FolderRecorder : public coverage::Observer {
 public:
  explicit FolderRecorder(std::string dir);
  void executed(coverage::ModuleRecord record) override;

 private:
  std::mutex mutex_;
  std::string path_;
  std::vector<coverage::ModuleRecord> records_;
};

// The process's recorder when GAUGEHOST_COVERAGE_DIR names a folder (read
// once), else null.
std::shared_ptr<coverage::Observer> from_environment();

}  // namespace coverage
