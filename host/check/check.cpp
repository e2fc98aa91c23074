/*
 * Runs a gauge module's checks in a fixed order and gathers their outcomes, the guest instruction
 * count and the code coverage into one report. The load comes first, because the other checks work
 * on the module it yields. One context carries the path, options, instruction counter and coverage
 * collector to the checks that take it, so modules opened through it are counted together.
 * Coverage is worked out last, once the main module has been released, and only when no subset of
 * checks was asked for.
 */
#include "check/check.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "check/checks.h"
#include "check/trial.h"
#include "common/file.h"
#include "gaugehost/symbols.h"

namespace check {

using gaugehost::Module;

bool Report::passed() const { return failures() == 0; }

size_t Report::failures() const {
  size_t n = 0;
  // A check that did not run counts as a failure too: a module that does not load gives 10, the
  // load itself and the nine after it.
  for (const Outcome& o : checks) n += !o.passed();
  return n;
}

std::vector<std::string> control_word_names() {
  std::vector<std::string> names;
  for (const check::ControlWord& c : check::kControlWords) names.push_back(c.name);
  return names;
}

Report check_module(const std::string& path, const Options& options) {
  Report report;
  report.file = path;
  auto collector = std::make_shared<Collector>(options.recording);
  Context ctx;
  ctx.path = path;
  ctx.file = std::filesystem::path(path).filename().string();
  // Borrowed, not copied: the caller's options must outlive this call.
  ctx.options = &options;
  ctx.load.budget = options.budget;
  ctx.load.coverage = collector;
  auto instructions = std::make_shared<std::atomic<uint64_t>>(0);
  ctx.load.instruction_count = instructions;
  ctx.load.debug_copy = options.debug_copy;
  ctx.load.source_places = options.source_places;
  const std::string debug_copy = options.debug_copy ? *options.debug_copy
                                                    : gaugehost::debug_copy_beside(path).value_or("");

  // The checks after the load, by group, for a module that does not load.
  const std::pair<const char*, const char*> later[] = {
      {"exports", "file"},     {"version", "file"},    {"relocation", "file"},
      {"header", "records"},   {"tree", "records"},    {"pictures", "records"},
      {"routines", "records"}, {"mouse", "records"},   {"callbacks", "callbacks"}};
  std::vector<uint8_t> bytes;
  {
    auto loaded = ctx.open();
    Checking load("load", "file");
    if (!loaded) {
      // Reported even when options.only leaves out "load", and so are all the later checks; the
      // filter applies only once the module has loaded.
      load.fail("", loaded.error());
      report.checks.push_back(load.outcome);
      for (const auto& [name, group] : later)
        report.checks.push_back({name, group, false, {}, "not run: the module did not load"});
      return report;
    }
    Module& m = *loaded.value();
    auto wanted = [&](const char* name) {
      return options.only.empty() ||
             std::find(options.only.begin(), options.only.end(), name) != options.only.end();
    };
    if (wanted("load")) report.checks.push_back(load.outcome);
    if (wanted("exports")) report.checks.push_back(exports(ctx, m));
    if (wanted("version")) report.checks.push_back(version(ctx, m));
    if (wanted("relocation")) report.checks.push_back(relocation(ctx, m));
    if (wanted("header")) report.checks.push_back(header(m));
    if (wanted("tree")) report.checks.push_back(tree(m));
    if (wanted("pictures")) report.checks.push_back(pictures(m));
    if (wanted("routines")) report.checks.push_back(routines(ctx, m));
    if (wanted("mouse")) report.checks.push_back(mouse(m));
    if (wanted("callbacks"))
      for (Outcome& o : callbacks(ctx, debug_copy)) report.checks.push_back(std::move(o));
    // Every other module is gone; dropping m hands its record to the
    // collector, which then holds the whole run.
    const pe::PeImage image = m.image();
    // m refers into loaded and dangles from here on, which is why image was copied out first.
    loaded = common::make_error("");
    report.instructions = *instructions;
    if (!options.only.empty()) return report;
    // If the file cannot be read again, bytes stays empty and coverage is still computed from the
    // image and the recorded runs.
    if (auto file = common::read_regular_file(path, gaugehost::kMaxModuleFile)) bytes = std::move(file).value();
    report.coverage = coverage_of(image, bytes, collector->runs(), debug_copy);
  }
  return report;
}

}  // namespace check
