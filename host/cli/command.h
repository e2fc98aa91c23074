// What every subcommand file is made of: its row in the command table (name,
// summary, an example, the function that adds its options), and the pieces
// the subcommands share: the options every module command takes, the checks
// on option values, and the step that opens and refreshes a module.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/text.h"
#include "format.h"
#include "gaugehost/module.h"

namespace cli {

inline constexpr int kUsageError = 2;

// Runs a subcommand once its options are parsed; returns the exit code: 0
// success, 1 a module, guest or output error, 2 a usage error.
using RunCommand = std::function<int()>;

// One row of the command table (commands.cpp).
struct Command {
  const char* name;
  const char* summary;  // one line of --help
  const char* example;  // arguments after "gaugehost NAME" for the usage's examples
  // Adds the subcommand's options to sub and returns what runs it.
  RunCommand (*add)(CLI::App& sub);
};

// What every subcommand that loads a module takes.
struct Common {
  std::string file;
  bool json = false;
  std::vector<std::string> sets;
  uint64_t budget = guest::kDefaultBudget;
  std::string fpu_control = control_word_text(guest::kDefaultFpuControl);
  std::string debug_copy;  // empty: debug/NAME beside the module, when there is one
};

// One line on stderr: "gaugehost: " and what, made printable (every byte
// that is not printable UTF-8 escaped, a newline too), so that no message,
// whatever file or text it quotes, breaks its line or reaches a terminal raw.
void say(const std::string& what);
// One line on stderr, "gaugehost: "FILE": what is wrong"; returns 1.
int fail(const std::string& file, const std::string& message);
// "gaugehost: --option: what is wrong" on stderr; returns kUsageError.
int usage_error(const std::string& option, const std::string& message);

// Option checks run while CLI11 parses, so a bad value stops the command
// before any module is loaded. CLI11 reports the returned text as
// "OPTION: text", which the parse prints as one line.
CLI::Validator whole_number(int64_t min, int64_t max);
CLI::Validator finite_number();
CLI::Validator variable_id();
CLI::Validator assignment();

// The options: one module file, --json, and --set, --budget and --fpcw.
void add_file(CLI::App* sub, Common& c);
void add_json(CLI::App* sub, Common& c, const char* what);
void add_sets(CLI::App* sub, Common& c);

// The load options c asks for (with the process's coverage recording).
// The program's one lookup of fault source lines, shared by every module it
// loads.
std::shared_ptr<gaugehost::SourcePlaces> source_places();
gaugehost::LoadOptions load_options(const Common& c);

// Loads c.file and sets c's variables; on error prints it and returns null
// (exit code 1).
std::unique_ptr<gaugehost::Module> open(const Common& c);

// open(), then one refresh; a failed refresh is printed (after the service
// calls, to trace, when given) and gives null. A --set variable the gauge
// did not read is a warning.
std::unique_ptr<gaugehost::Module> open_refreshed(const Common& c,
                                                  std::ostream* trace = nullptr);

// Opens each of files in turn and hands it to each(index, file, module,
// documents), which returns an exit code; a file that does not open is
// reported and skipped. The worst exit code of all; with --json, the
// documents each pushed into `documents` are printed as one array at the end.
using EachModule = std::function<int(size_t index, const std::string& file,
                                     gaugehost::Module& module, nlohmann::json& documents)>;
int for_each_module(const std::vector<std::string>& files, const Common& c, const EachModule& each);

// Warns for each --set variable the gauge did not read in its last refresh.
void warn_unread(const gaugehost::Module& module, const Common& c);

}  // namespace cli
