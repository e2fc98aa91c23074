// The benchmark report: one run prints every figure as Markdown, section by
// section. Each section is a function over the built modules; nothing here
// passes or fails on a time. A module that cannot be measured (missing file,
// guest fault) stops the run with a Failure naming the module.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/result.h"
#include "gaugehost/module.h"

namespace bench {

struct Options {
  std::string modules;       // directory of the built *.gau
  std::string gauges = SOURCE_DIR "/gauges";  // the gauge folders: the list of modules
  std::string conventional;  // the same modules linked with the C runtime; empty: not shown
  int rounds = 7;            // timed rounds per figure; the best round is reported
  double round_seconds = 0.05;
};

// The modules of the gauge list, by name, in the order the report lists them.
std::vector<std::string> module_names(const Options& options);

std::string module_path(const std::string& directory, const std::string& module);

// What stops the run: the message names the module and what was being done.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
T must(common::Result<T> result, const std::string& what) {
  if (!result) throw Failure(what + ": " + result.error().message);
  return std::move(result).value();
}

// A Markdown table, columns padded so that the plain text reads too.
class Table {
 public:
  explicit Table(std::vector<std::string> header, std::string right_aligned = "");
  void row(std::vector<std::string> cells);
  void print(std::ostream& out) const;

 private:
  std::vector<std::string> header_;
  std::string right_;  // 'r' per right-aligned column, by position
  std::vector<std::vector<std::string>> rows_;
};

// Number formatting for the tables.
std::string fixed(double value, int decimals);
std::string grouped(uint64_t value);  // 12 345 678
std::string rate(double per_second);  // 1.23 M/s, 456 k/s, 78.9 /s
std::string value_text(double value); // shortest form that reads back exactly

// Times each function in turn, round after round (interleaved, so that every
// function sees the same load), and returns the best nanoseconds per call of
// each. A round repeats a function for about options.round_seconds.
std::vector<double> best_ns_per_call(const std::vector<std::function<void()>>& functions,
                                     const Options& options);

// --- the callbacks the report measures --------------------------------------

// One per callback with a "bench" in its gauge's gauge.json: its element and
// role from there, its variables from the element's record (or gauge.json's
// "variables" where the callback looks its variable up itself).
struct CallbackCase {
  std::string module;
  std::string name;                   // as the gauge's source names it
  size_t element = 0;                 // index into Module::elements()
  gaugehost::CallbackRole role = gaugehost::CallbackRole::kText;
  std::vector<uint32_t> variables;    // host variables set to the input value
  std::string input;                  // what the input value is, for the report
  std::vector<double> representative; // values a panel shows in flight
  double search_low = 0.0, search_high = 0.0;  // range swept for the worst value
  double speed_value = 0.0;           // the value the speed figures use
};

// The cases of the gauge list, in its order (each module loaded once to read
// its element tree).
std::vector<CallbackCase> callback_cases(const Options& options);

// Where a case's callback lies in a loaded and installed module.
struct CallbackSite {
  uint32_t address = 0;
  uint32_t variable_record = 0;  // the record a variable callback is handed
  uint32_t text_buffer = 0;      // a text callback's buffer
};
CallbackSite find_site(const gaugehost::Module& module, const CallbackCase& c);

// Does the host's part before a call of the callback with value (sets the
// case's variables and runs the element once, which stores them in its
// records) and returns the argument words the host passes.
std::vector<uint32_t> prepare_call(gaugehost::Module& module, const CallbackCase& c,
                                   const CallbackSite& site, double value);

// Loads a module and refreshes it once, so that it is installed.
std::unique_ptr<gaugehost::Module> load_installed(const Options& options,
                                                  const std::string& module);

// --- sections ----------------------------------------------------------------

void print_system(std::ostream& out, const Options& options);
void print_sizes(std::ostream& out, const Options& options);
void print_guest_work(std::ostream& out, const Options& options);
void print_host_speed(std::ostream& out, const Options& options);
void print_memory(std::ostream& out, const Options& options, const std::string& self);

// What gaugebench --loop runs: calls of one callback ("module:Callback" or
// "Callback") by one path (bare, counting, machine, element).
struct LoopOptions {
  std::string callback;
  std::string path = "machine";
  uint64_t calls = 100000;
};
int run_loop(const Options& options, const LoopOptions& loop);

// The child side of print_memory: loads and renders every module, then
// prints the peak resident memory.
int memory_child(const Options& options);

}  // namespace bench
