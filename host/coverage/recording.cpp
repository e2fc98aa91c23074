/*
 * Picks one file path per recorder, then rewrites that file from the merged list whenever a module
 * reports.
 */
#include "coverage/recording.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace coverage {

FolderRecorder::FolderRecorder(std::string dir) {
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "coverage-%d-%08x.txt", static_cast<int>(::getpid()),
                random());
  path_ = (std::filesystem::path(dir) / name).string();
}

void FolderRecorder::executed(coverage::ModuleRecord record) {
  // Held through the write as well, so two modules ending together cannot interleave in the file.
  std::lock_guard lock(mutex_);
  coverage::merge(records_, std::move(record));
  std::ofstream(path_, std::ios::trunc) << coverage::format(records_);
}

std::shared_ptr<coverage::Observer> from_environment() {
  // Initialised on the first call only; later changes to the variable have no effect.
  static const std::shared_ptr<coverage::Observer> recorder =
      []() -> std::shared_ptr<coverage::Observer> {
    const char* dir = std::getenv(kDirectoryVariable);
    if (dir == nullptr || *dir == '\0') return nullptr;
    return std::make_shared<FolderRecorder>(dir);
  }();
  return recorder;
}

}  // namespace coverage
