// The checks check_module runs, by group, and what they share: the check
// under way, the module's context, the collector of what the modules ran.
// Internal to the check library: check.h is its face.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/check.h"
#include "coverage/record.h"
#include "gaugehost/module.h"
#include "pe/pe_image.h"

namespace check {

// A check under way: the outcome it will add to the report.
struct Checking {
  Outcome outcome;
  Checking(std::string name, std::string group) {
    outcome.name = std::move(name);
    outcome.group = std::move(group);
  }
  void fail(std::string where, std::string what, std::optional<common::GuestFault> fault = {}) {
    outcome.problems.push_back({std::move(where), std::move(what), std::move(fault)});
  }
  void fail(std::string where, const common::Error& error) {
    fail(std::move(where), error.message, error.fault);
  }
  // Adds a problem unless holds; returns holds.
  bool expect(bool holds, std::string where, std::string what) {
    if (!holds) fail(std::move(where), std::move(what));
    return holds;
  }
};

struct Context {
  std::string path;
  std::string file;  // the file's name, "zunep.gau"
  const Options* options;
  gaugehost::LoadOptions load;

  common::Result<std::unique_ptr<gaugehost::Module>> open(gaugehost::LoadOptions changed) const {
    return gaugehost::Module::load(path, changed);
  }
  common::Result<std::unique_ptr<gaugehost::Module>> open() const { return open(load); }
};

// Whether address lies in one of the module's executable sections.
bool in_code(const gaugehost::Module& m, uint32_t address);

// Keeps what every module the check loads executed, and hands each record on
// to the program's own recording when it passed one (Options::recording).
class Collector : public coverage::Observer {
 public:
  explicit Collector(std::shared_ptr<coverage::Observer> recording) : recording_(std::move(recording)) {}
  void executed(coverage::ModuleRecord record) override {
    if (recording_) recording_->executed(record);
    std::lock_guard lock(mutex_);
    coverage::merge(records_, std::move(record));
  }
  std::vector<guest::ByteRun> runs() {
    std::lock_guard lock(mutex_);
    std::vector<guest::ByteRun> all;
    for (const auto& r : records_) all.insert(all.end(), r.runs.begin(), r.runs.end());
    return all;
  }

 private:
  std::shared_ptr<coverage::Observer> recording_;
  std::mutex mutex_;
  std::vector<coverage::ModuleRecord> records_;
};

// The file (file_checks.cpp): exports, version resource, relocation.
Outcome exports(const Context& ctx, gaugehost::Module& m);
Outcome version(const Context& ctx, gaugehost::Module& m);
Outcome relocation(const Context& ctx, gaugehost::Module& m);

// The records (record_checks.cpp): Linkage and gauge header, element tree,
// pictures, routines, mouse list.
Outcome header(gaugehost::Module& m);
Outcome tree(gaugehost::Module& m);
Outcome pictures(gaugehost::Module& m);
Outcome routines(const Context& ctx, gaugehost::Module& m);
Outcome mouse(gaugehost::Module& m);

// The callbacks (callback_checks.cpp): every callback of the tree as an
// installed copy of the module reads it.
std::vector<Outcome> callbacks(const Context& ctx, const std::string& debug_copy);

// What share of the module's code the runs executed (code_coverage.cpp).
Coverage coverage_of(const pe::PeImage& image, std::span<const uint8_t> file,
                     const std::vector<guest::ByteRun>& runs, const std::string& debug_copy);

}  // namespace check
