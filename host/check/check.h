// What a sound gauge module is, checked in one place: `gaugehost check` and
// the shared tests both run these checks, on any module the host loads.
//
// The checks come in three groups. The file: it loads (imports only from what
// the host provides, the two records it finds), it exports exactly the two
// records, it carries the version resource, and it runs the same at another
// base. The records: Linkage and the gauge header, the element tree as
// loaded (every element inside the background, host fields zero), every
// picture a record or an icon or sprite state needs, the routines and the
// mouse list. The callbacks: each one on edge values and seeded random
// doubles, text buffers fenced by guard bytes, under each of the x87 control
// words the host may leave, with texts and result bits the same under all of
// them. The guest machine itself faults a call that leaves the x87 state
// other than it found it or runs an instruction the Pentium lacks, so those
// show as faults of the callbacks or routines.
//
// Then what share of the module's code all that executed, by function and
// source line where the module has a debug copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "coverage/record.h"
#include "gaugehost/symbols.h"
#include "guest/machine.h"
#include "gaugedata/gauge_data.h"

namespace check {

// One thing found wrong.
struct Problem {
  std::string where;  // "element 2", "picture 8195", "FlapSettingCallback var 328 = ...", ""
  std::string what;   // "icon state 1 needs picture 8195, which the module lacks"
  std::optional<common::GuestFault> fault;  // when guest code faulted
};

// One check of a module: its name ("version", "callback FuelTotalCallback"),
// its group ("file", "records", "callbacks"), and what it found; run is false
// when an earlier failure left nothing to check (the module did not load).
struct Outcome {
  std::string name;
  std::string group;
  bool run = true;
  std::vector<Problem> problems;
  std::string note;  // what was checked, for the table: "2 callbacks x 6 words x 2049 values"

  bool passed() const { return run && problems.empty(); }
};

// What a function of the module's code executed.
struct FunctionCoverage {
  std::string function;  // from the debug copy
  std::string file;      // its source file
  uint32_t instructions = 0;
  uint32_t executed = 0;
  std::vector<std::string> lines_not_run;  // "zunep.cpp:93": lines none of whose instructions ran
};

// What share of the module's code the checks executed: instructions of its
// executable sections (with a debug copy, those its line table covers), and
// per function where a debug copy names them.
struct Coverage {
  uint32_t instructions = 0;
  uint32_t executed = 0;
  std::optional<std::string> debug_copy;  // the copy that named the functions
  std::vector<FunctionCoverage> functions;

  double share() const { return instructions ? double(executed) / instructions : 0.0; }
};

struct Report {
  std::string file;
  std::vector<Outcome> checks;
  Coverage coverage;
  uint64_t instructions = 0;  // guest instructions every module the checks loaded ran, in all

  bool passed() const;
  size_t failures() const;
};

struct Options {
  // Random values per callback under each control word, beside the table of
  // edge values.
  uint64_t values = 2000;
  uint64_t seed = 0x6A75676531393938ull;
  uint64_t budget = guest::kDefaultBudget;  // guest instructions per call
  // The module's debug copy: unset, debug/NAME beside it; empty, none.
  std::optional<std::string> debug_copy;
  // The gauge's gauge.json, when it has one: names its callbacks and their
  // variables, and, with the rules registered under its name, what each
  // callback must give.
  const gaugedata::GaugeData* gauge = nullptr;
  // Values of interest every callback's table adds, each with its
  // neighbours a few ulps away (a gauge.json adds its variables' ranges and
  // its callbacks' representative values too).
  // By default the whole-number full scales the host's variables use.
  std::vector<double> edges = {16383.0, 16384.0, 32767.0, 32768.0, 65535.0, 65536.0};
  // The checks to run, by name ("tree", "pictures", ...; "callbacks" for
  // every callback); empty: all of them, and the coverage of the whole run.
  std::vector<std::string> only;
  // The program's coverage recording, if it keeps one: told what each module
  // the checks load ran (the check keeps its own count for its report).
  std::shared_ptr<coverage::Observer> recording;
  // Where faults' source lines are looked up in the debug copy; none: faults
  // name their address and instruction only.
  std::shared_ptr<gaugehost::SourcePlaces> source_places;
  // Told of each callback as the trial starts it, for a progress line.
  std::function<void(const std::string& callback)> progress;
};

// Every check on the module at path. Never fails as a call: a module that
// does not load is a report with the load check failed.
Report check_module(const std::string& path, const Options& options = {});

// The x87 control words the callbacks are run under, by name ("windows",
// "single", ...), in order.
std::vector<std::string> control_word_names();

}  // namespace check
