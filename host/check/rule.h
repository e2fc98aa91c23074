// A callback's rule for the trial: a native reference of what the callback
// documents, the rule's own edges and the span of random values of interest.
// Each gauge writes the rules of its callbacks in gauges/<name>/test/
// callback_rules.cpp and registers each under the callback's name in its
// gauge.json; the build compiles that file with GAUGE_MODULE set to the
// folder's name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace check {

// One input: up to three host variable values (a text callback reads up to
// three sources; every other callback reads one).
using Input = std::array<double, 3>;

// What the rule says a call gives.
struct Expected {
  std::optional<std::string> text;  // the text written; nullopt: writes nothing
  double number = 0.0;              // the callback's result (NaN: any NaN)
};

struct Rule {
  std::function<Expected(const Input&)> reference;
  std::vector<double> bounds;  // the rule's own edges, for the value table
  double span = 0.0;           // random values of interest lie in [-span, span]
};

// Registers the rule of module's callback (at start-up, through CALLBACK_RULE);
// returns whether it was the callback's first. A second rule for the same
// callback is refused (the first stays) and listed by refused_rules(),
// which a test holds empty.
bool register_rule(const std::string& module, const std::string& callback, Rule rule);
// Every (module, callback) a second rule was registered for, in order.
std::vector<std::pair<std::string, std::string>> refused_rules();
// The rule of module's callback, or null.
const Rule* find_rule(const std::string& module, const std::string& callback);
// Every registered (module, callback), in order.
std::vector<std::pair<std::string, std::string>> registered_rules();

// Helpers the rules share.
std::string format_int(const char* format, int32_t n);  // snprintf of one int
bool same_bits(double a, double b);

}  // namespace check

// CALLBACK_RULE(FlapSettingCallback, reference, {bounds...}, span) in a gauge's
// callback_rules.cpp registers the rule for its module's callback of that name.
#define CALLBACK_RULE(callback, ...)                    \
  [[maybe_unused]] static const bool callback_rule_##callback = \
      ::check::register_rule(GAUGE_MODULE, #callback, ::check::Rule{__VA_ARGS__})
