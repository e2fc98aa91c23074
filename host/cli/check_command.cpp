// gaugehost check FILE...: every check of what a sound gauge is (host/check),
// as a table per module, and what share of its code the checks ran.
#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "check/check.h"
#include "coverage/recording.h"
#include "gaugedata/gauge_data.h"
#include "command.h"
#include "format.h"
#include "progress.h"
#include "json/module_json.h"

namespace cli {

namespace {

using json::Json;

// The most random values per callback and control word: a billion would
// take days.
constexpr int64_t kMaxValues = 100'000'000;

// Takes a share from 0 to 1: 0.5 gives "50.0%". Rounding to one decimal turns 0.9996 into
// "100.0%", so only the instruction counts show that everything ran.
std::string percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
  return text;
}

Json report_json(const check::Report& r) {
  Json checks = Json::array();
  // Every key is written for every check, with null where a problem has no fault, so a reader of
  // the JSON need not test for missing keys.
  for (const check::Outcome& o : r.checks) {
    Json problems = Json::array();
    for (const check::Problem& p : o.problems)
      problems.push_back({{"where", p.where},
                          {"what", p.what},
                          {"fault", p.fault ? json::fault(*p.fault) : Json(nullptr)}});
    checks.push_back({{"name", o.name},
                      {"group", o.group},
                      {"result", !o.run ? "not run" : o.passed() ? "passed" : "failed"},
                      {"note", o.note},
                      {"problems", problems}});
  }
  Json functions = Json::array();
  for (const check::FunctionCoverage& f : r.coverage.functions)
    functions.push_back({{"function", f.function},
                         {"file", f.file},
                         {"instructions", f.instructions},
                         {"executed", f.executed},
                         {"lines_not_run", f.lines_not_run}});
  return {{"file", r.file},
          {"passed", r.passed()},
          {"checks", checks},
          {"coverage",
           {{"instructions", r.coverage.instructions},
            {"executed", r.coverage.executed},
            {"debug_copy", r.coverage.debug_copy ? Json(*r.coverage.debug_copy) : Json(nullptr)},
            {"functions", functions}}}};
}

void print_report(std::ostream& out, const check::Report& r) {
  // What the checks say quotes the module's file and its strings: printed
  // printable, so that no name reaches the terminal raw.
  out << common::printable(r.file) << ": " << (r.passed() ? "passed" : std::to_string(r.failures()) + " of " +
                                                        std::to_string(r.checks.size()) +
                                                        " checks failed")
      << '\n';
  // The name column is as wide as the longest check name and at least 8, so the results line up.
  size_t width = 8;
  for (const check::Outcome& o : r.checks) width = std::max(width, o.name.size());
  for (const check::Outcome& o : r.checks) {
    // "FAILED" is the longest of the three words at six characters, which is the width given to
    // this column below.
    const char* result = !o.run ? "--" : o.passed() ? "ok" : "FAILED";
    out << "  " << std::left << std::setw(static_cast<int>(width)) << o.name << "  "
        << std::setw(6) << result << (o.note.empty() ? "" : "  " + common::printable(o.note)) << '\n';
    for (const check::Problem& p : o.problems)
      out << "      " << common::printable((p.where.empty() ? "" : p.where + ": ") + p.what) << '\n';
  }
  const check::Coverage& c = r.coverage;
  // With no instructions counted there is no share to give, so the report ends after the checks.
  if (c.instructions == 0) return;
  out << "  code run by the checks: " << percent(c.share()) << " (" << c.executed << " of "
      << c.instructions << " instructions"
      << (c.debug_copy ? ", by the line table of " + common::printable(*c.debug_copy)
                       : std::string(" of the code sections; no debug copy names the functions"))
      << ")\n";
  for (const check::FunctionCoverage& f : c.functions) {
    // std::left and std::right stay set on the stream while setw holds for one item only, so each
    // row sets its alignment again. A function with no instructions prints 0.0% rather than
    // dividing by zero.
    out << "    " << std::left << std::setw(28) << f.function << std::right << std::setw(7)
        << percent(f.instructions ? double(f.executed) / f.instructions : 0.0);
    if (!f.lines_not_run.empty()) {
      out << "  lines not run:";
      for (const std::string& l : f.lines_not_run) out << ' ' << l;
    }
    out << '\n';
  }
}

// Holds the parsed options of one invocation. run handles the files one after another and returns
// the exit code: 0 only if every module passed.
struct Check {
  Common c;
  std::vector<std::string> files;
  int64_t values = 2000;

  int run() const {
    // Refused before any module is checked, so a misuse prints no partial report.
    if (!c.debug_copy.empty() && files.size() > 1)
      return usage_error("--debug", "names the debug copy of one module; give one FILE with it");
    Progress progress("check", !c.json);
    Json documents = Json::array();
    int worst = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      // An installed module's data file (<module>.json beside it) names its
      // callbacks and variables, as it does for vars and serve.
      auto data = gaugedata::find_module_data(files[i], "");
      // Two outcomes must be kept apart: an error, which fails this file and moves on to the next,
      // and success with nothing found, which leaves options.gauge unset so that the module is
      // checked without gauge data.
      if (!data) {
        fail(files[i], data.error().message);
        worst = 1;
        continue;
      }
      check::Options options;
      options.recording = coverage::from_environment();
      options.source_places = source_places();
      // This points into data, which lives until the end of this turn of the loop and so outlasts
      // the check_module call.
      if (*data) options.gauge = &(*data)->data;
      options.values = static_cast<uint64_t>(values);
      options.budget = c.budget;
      if (!c.debug_copy.empty()) options.debug_copy = c.debug_copy;
      if (progress.shown())
        options.progress = [&, file = files[i]](const std::string& callback) {
          progress.show(common::printable(file) + ": " + common::printable(callback));
        };
      const check::Report report = check::check_module(files[i], options);
      // The progress display is cleared before the report is printed, so the two do not mix on a
      // terminal.
      progress.clear();
      if (!report.passed()) worst = 1;
      if (c.json) {
        // Documents are collected and printed once after the loop, so the output is a single JSON
        // array. A file whose data could not be read adds no document; it shows in the exit code.
        documents.push_back(report_json(report));
      } else {
        if (i > 0) std::cout << '\n';
        print_report(std::cout, report);
      }
    }
    if (c.json) std::cout << common::json_text(documents, 2) << '\n';
    return worst;
  }
};

RunCommand add(CLI::App& sub) {
  // The options below are bound to fields of this object and filled in when the command line is
  // parsed, after add has returned. The returned function shares ownership, which keeps those
  // fields alive until run.
  auto s = std::make_shared<Check>();
  sub.add_option("FILE", s->files, "the gauge modules (.gau)")->required();
  // The range check keeps the signed count from 0 to kMaxValues, so run can convert it to unsigned
  // without a negative turning huge. Zero is allowed and asks for no random values.
  sub.add_option("--values", s->values,
                 "random values per callback under each x87 control word, beside the edge "
                 "values (a million is the thorough form)")
      ->capture_default_str()
      ->type_name("N")
      ->check(whole_number(0, kMaxValues));
  // At least one instruction must be allowed.
  sub.add_option("--budget", s->c.budget, "guest instructions allowed per call")
      ->capture_default_str()
      ->check(whole_number(1, std::numeric_limits<int64_t>::max()));
  sub.add_option("--debug", s->c.debug_copy,
                 "the module's debug copy (the same link, unstripped), which names functions "
                 "and source lines (default: debug/NAME beside the module)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
  add_json(&sub, s->c, "each module's checks, problems, faults and coverage (an array, one document a module)");
  return [s]() { return s->run(); };
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern gives it a
// name other files can link to.
extern const Command check_command{
    "check",
    "check each module against what a sound gauge is: the file, the records, every callback "
    "over edge and random values under six x87 control words; exit 1 on any failure",
    "build/gau/*.gau", add};

}  // namespace cli
