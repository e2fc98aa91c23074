/*
 * Takes a subcommand from option text to a loaded and refreshed gauge. The validators run while
 * CLI11 parses and use the same parsers as the later code, which is why load_options, open and
 * warn_unread take value() of a parse without testing it. open loads the module and sets the --set
 * variables, open_refreshed adds one refresh and the warnings, and for_each_module repeats open
 * over a list of files. Messages go to stderr through say, which leaves stdout to the results.
 */
#include "command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "common/json_text.h"
#include "common/text.h"
#include "coverage/recording.h"
#include "format.h"

namespace cli {

void say(const std::string& what) { std::cerr << "gaugehost: " << common::printable(what) << '\n'; }

int fail(const std::string& file, const std::string& message) {
  say(common::quote(file, '"') + ": " + message);
  return 1;
}

int usage_error(const std::string& option, const std::string& message) {
  say(option + ": " + message);
  return kUsageError;
}

CLI::Validator whole_number(int64_t min, int64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        // from_chars stops at the first character it cannot use, so its end pointer must reach the
        // end of the text: "12x", " 5" and "+5" are all refused. Both limits are themselves
        // accepted.
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < min ||
            v > max)
          return "'" + text + "' is not a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max);
        return {};
      },
      "", "whole number");
}

CLI::Validator finite_number() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto v = parse_number(text);
        if (!v) return v.error().message;
        // parse_number accepts nan and inf, which an assignment may use, so they need a refusal of
        // their own here.
        if (!std::isfinite(v.value())) return "'" + text + "' is not a finite number";
        return {};
      },
      "", "finite number");
}

namespace {

// A check that a value parses with one of the command's own parsers.
template <class Parse>
CLI::Validator parses_with(Parse parse, const char* description) {
  // CLI11 takes an empty string as acceptance and any other text as the error. The parsed value is
  // dropped here and parsed again where it is needed.
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        auto v = parse(text);
        return v ? std::string() : v.error().message;
      },
      "", description);
}

}  // namespace

CLI::Validator variable_id() { return parses_with(parse_variable_id, "variable id"); }

CLI::Validator assignment() { return parses_with(parse_assignment, "ID=VALUE"); }

void add_file(CLI::App* sub, Common& c) {
  sub->add_option("FILE", c.file, "the gauge module (.gau)")->required();
}

void add_json(CLI::App* sub, Common& c, const char* what) {
  sub->add_flag("--json", c.json, std::string("print ") + what +
                                      " as one JSON document (its shape: workbench.md, in the source tree's docs/ "
                                      "or /usr/share/doc/gaugehost/)");
}

void add_sets(CLI::App* sub, Common& c) {
  sub->add_option("--set", c.sets, "set a host variable before the refresh (ID=VALUE)")
      ->type_name("ID=VALUE")
      ->check(assignment());
  sub->add_option("--budget", c.budget, "guest instructions allowed per call")
      ->capture_default_str()
      ->check(whole_number(1, std::numeric_limits<int64_t>::max()));
  sub->add_option("--fpcw", c.fpu_control,
                  "the x87 control word the host leaves for every call, in hexadecimal (the "
                  "default is Windows' own); 0x007F is 24-bit precision, as many 3D drivers leave it")
      ->type_name("WORD")
      ->capture_default_str()
      ->check(parses_with(parse_control_word, "x87 control word"));
  sub->add_option("--debug", c.debug_copy,
                  "the module's debug copy (the same link, unstripped), which names the function "
                  "and source line of a fault (default: debug/NAME beside the module)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
}

std::shared_ptr<gaugehost::SourcePlaces> source_places() {
  // Built on the first call and kept until the program ends; later calls hand out the same object.
  static const auto places = std::make_shared<gaugehost::SourcePlaces>();
  return places;
}

gaugehost::LoadOptions load_options(const Common& c) {
  gaugehost::LoadOptions options;
  options.coverage = coverage::from_environment();
  options.source_places = source_places();
  options.budget = c.budget;
  options.fpu_control = parse_control_word(c.fpu_control).value();  // checked while parsing
  if (!c.debug_copy.empty()) options.debug_copy = c.debug_copy;
  return options;
}

std::unique_ptr<gaugehost::Module> open(const Common& c) {
  auto module = gaugehost::Module::load(c.file, load_options(c));
  if (!module) {
    fail(c.file, module.error().message);
    return nullptr;
  }
  // The validator has already accepted every assignment.
  for (const std::string& s : c.sets) {
    // Set before the caller gets the module, so that its refresh already works with these values;
    // they are applied in command line order.
    auto [id, value] = parse_assignment(s).value();
    module.value()->set_variable(id, value);
  }
  return std::move(module).value();
}

std::unique_ptr<gaugehost::Module> open_refreshed(const Common& c, std::ostream* trace) {
  auto module = open(c);
  if (!module) return nullptr;
  if (auto done = module->refresh(); !done) {
    // The trace is read from the module, which is destroyed on return, so it has to be printed
    // here.
    if (trace) print_trace(*trace, *module, &done.error());
    fail(c.file, done.error().message);
    return nullptr;
  }
  warn_unread(*module, c);
  return module;
}

void warn_unread(const gaugehost::Module& module, const Common& c) {
  // The uses come from the module's refresh, so this must run after one. An unread variable given
  // twice in --set is warned about twice.
  const auto uses = module.variable_uses();
  for (const std::string& s : c.sets) {
    const uint32_t id = parse_assignment(s).value().first;
    bool read = false;
    for (const gaugehost::VariableUse& u : uses) read |= u.id == id;
    if (!read)
      say(common::quote(c.file, '"') + ": warning: the gauge does not read variable " +
          std::to_string(id) + " (--set " + s + " changes nothing)");
  }
}

// Each module is destroyed before the next file is opened. A file that does not open counts as 1
// and the loop goes on, so results of 0, 1 and 0 return 1. With --json the array is printed even
// when it is empty.
int for_each_module(const std::vector<std::string>& files, const Common& c, const EachModule& each) {
  nlohmann::json documents = nlohmann::json::array();
  int worst = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Common one = c;
    one.file = files[i];
    auto module = open(one);
    worst = std::max(worst, module ? each(i, one.file, *module, documents) : 1);
  }
  if (c.json) std::cout << common::json_text(documents, 2) << '\n';
  return worst;
}

}  // namespace cli
