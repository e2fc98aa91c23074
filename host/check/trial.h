// Callback trial: every value callback of the listed gauges, run in the
// stand-in host (text buffers fenced by guard bytes and a read-only page) on
// a table of hand-picked doubles and on random doubles from a fixed seed,
// each result compared with a native reference of the gauge's documented
// rule.
//
// A text callback must write at most max_chars characters and the NUL, and
// exactly the text its rule gives; where the rule writes nothing the buffer
// is prefilled and must come back unchanged. A variable callback must return
// the rule's number for every input, and an icon's state must lie in
// 0 .. state_count - 1.
//
// The callbacks are the element tree's (each kind's walk over its
// callbacks); a gauge's gauge.json names them, and a named callback's rule is
// the one its gauge registers (rule.h). A callback without a rule (a new
// gauge's) is still tried: no overrun, no fault, no icon state out of range;
// such a callback is reported as having no rule.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gaugedata/gauge_data.h"
#include "gaugehost/module.h"
#include "rule.h"

namespace check {

struct Callback {
  std::string module;       // file in the module folder
  std::string name;         // as gauge.json names it; else "element<i>_<role>"
  size_t element = 0;       // the element's index in the tree
  gaugehost::CallbackRole role = gaugehost::CallbackRole::kText;
  std::vector<uint32_t> variables;  // host variables the input goes to, in order
  std::function<Expected(const Input&)> reference;  // empty: no rule known
  std::vector<double> bounds;       // the rule's own edges, for the value table
  double span = 1e6;                // random values of interest lie in [-span, span]

  bool has_rule() const { return static_cast<bool>(reference); }
};

// What to try for a gauge list: every callback of each listed gauge's
// element tree (found by loading gau_dir/<module>.gau), named and ruled as
// its gauge.json and its registered rules say. An error when a module of the
// list does not load, or its gauge.json names a callback its tree lacks.
// The modules load with options.
common::Result<std::vector<Callback>> plan(const std::vector<gaugedata::GaugeData>& gauges,
                                         const std::string& gau_dir,
                                         const gaugehost::LoadOptions& options = {});

// The callbacks of one installed module, named and ruled as its gauge.json
// says when there is one (data), else "element<i>_<role>" without a rule.
// file is the module's file name, which the runners open.
common::Result<std::vector<Callback>> plan_module(const gaugehost::Module& installed,
                                                const std::string& file,
                                                const gaugedata::GaugeData* data);

// "<module> <callback>" for each registered rule that no callback of the
// gauge list's gauge.json files names.
std::vector<std::string> rules_without_gauge(const std::vector<gaugedata::GaugeData>& gauges);

// The x87 control words the host may leave for a callback, each tried as a
// pass of its own: the callback must give the same texts and result bits
// under every one, and return with the control word it found.
struct ControlWord {
  uint16_t word;
  const char* name;
};
inline constexpr ControlWord kControlWords[] = {
    {guest::kDefaultFpuControl, "windows"},  // 53-bit, to nearest: Windows' default
    {0x007F, "single"},          // 24-bit, as many 3D drivers leave it
    {0x0C7F, "single_chop"},     // 24-bit, toward zero
    {0x037F, "extended"},        // 64-bit
    {0x0F7F, "extended_chop"},   // 64-bit, toward zero
    {0x0260, "unmasked"},        // 53-bit, every exception unmasked
};

// Hand-picked inputs for one callback: NaNs with several payloads and signs,
// infinities, zeros of both signs, subnormals, the extremes, values past the
// 32-bit integer range, and a few neighbours of every bound of the rule.
std::vector<Input> value_table(const Callback& callback);

// The n-th random input of a callback's stream: raw 64-bit patterns, values
// spread over the span, bounds moved by a few ulps, and whole and half
// numbers, in turns. Depends only on (seed, n), the same on every machine.
Input random_input(const Callback& callback, uint64_t seed, uint64_t n);

struct Mismatch {
  Input input{};
  std::string what;   // "text \"07\", expected \"08\"", a fault's line, ...
  std::optional<common::GuestFault> fault;  // where the call faulted, when it did
};

// What one call gave, to hold against the same call under another control
// word: the text the element shows and the result's bits.
struct CallResult {
  std::string text;
  uint64_t bits = 0;
  bool operator==(const CallResult&) const = default;
};

struct Tally {
  uint64_t values = 0;
  uint64_t overruns = 0;       // text past max_chars and the NUL
  uint64_t faults = 0;         // any other guest fault or host error
  uint64_t wrong_text = 0;     // text not the rule's (or written where nothing should be)
  uint64_t wrong_number = 0;   // result or state not the rule's
  uint64_t bad_state = 0;      // icon state outside 0 .. state_count - 1
  uint64_t differs = 0;        // text or result bits not those of the first control word
  std::map<common::FaultKind, uint64_t> fault_kinds;  // the guest faults among the above, by kind
  std::vector<Mismatch> first; // the first few problems, for the report

  uint64_t problems() const {
    return overruns + faults + wrong_text + wrong_number + bad_state + differs;
  }
};

// Runs callbacks through one loaded module.
class Runner {
 public:
  // Loads gau_dir/<callback.module> with options (a coverage recording among
  // them, where the program keeps one) and installs the gauge; every call
  // runs under the x87 control word fpu_control.
  static common::Result<Runner> open(const std::string& gau_dir, const Callback& callback,
                                   uint16_t fpu_control = guest::kDefaultFpuControl,
                                   gaugehost::LoadOptions options = {});

  // One call: sets the input variables, prefills the text buffer, runs the
  // element as the host's update would and checks the outcome; what the
  // call gave, unless it failed.
  std::optional<CallResult> run(const Input& input, Tally& tally);

  uint16_t fpu_control() const;
  // Guest instructions the runner's module has run, its install included.
  uint64_t instructions() const;

 private:
  Runner(const Callback& callback, std::unique_ptr<gaugehost::Module> module, size_t element);
  const Callback* callback_;
  std::unique_ptr<gaugehost::Module> module_;
  size_t element_ = 0;
  std::string prefill_;
  std::vector<uint8_t> prefill_bytes_;
  std::vector<uint8_t> readback_;  // the text buffer read back, reused between calls
};

// One input through one runner per control word, the first the reference:
// each runner's tally gets its own checks, and a later runner whose text or
// result bits differ from the first's counts it in differs. runners and
// tallies pair up by index; a runner whose flag in stopped is set is left
// out (and with the first left out, nothing is compared).
void run_under_every_word(std::span<Runner> runners, std::span<Tally> tallies,
                          const Input& input, std::span<const bool> stopped = {});

// "0x7ff8000000000000 (nan)" for reports.
std::string describe(double value);
std::string describe(const Callback& callback, const Input& input);

}  // namespace check
