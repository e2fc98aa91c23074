/*
 * Keeps one table of rules for the whole process, keyed by module and callback. The first rule
 * registered for a pair stays; a later one is dropped and its pair kept for refused_rules. Both
 * stores are built on first use, so rules can be registered during static initialisation. The
 * table takes no lock. Two small helpers format an integer and compare doubles by bits.
 */
#include "rule.h"

#include <bit>
#include <cstdio>
#include <map>

namespace check {

namespace {

std::map<std::pair<std::string, std::string>, Rule>& rules() {
  static std::map<std::pair<std::string, std::string>, Rule> all;
  return all;
}

std::vector<std::pair<std::string, std::string>>& duplicates() {
  static std::vector<std::pair<std::string, std::string>> refused;
  return refused;
}

}  // namespace

bool register_rule(const std::string& module, const std::string& callback, Rule rule) {
  const bool first = rules().emplace(std::pair{module, callback}, std::move(rule)).second;
  if (!first) duplicates().push_back({module, callback});
  return first;
}

std::vector<std::pair<std::string, std::string>> refused_rules() { return duplicates(); }

// Null when the pair has no rule. The pointer stays good while rules are added, as a map does not
// move its entries and nothing here removes one.
const Rule* find_rule(const std::string& module, const std::string& callback) {
  const auto it = rules().find({module, callback});
  return it == rules().end() ? nullptr : &it->second;
}

std::vector<std::pair<std::string, std::string>> registered_rules() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, rule] : rules()) out.push_back(key);
  return out;
}

// Text beyond 31 characters is cut off. The format must take exactly one int.
std::string format_int(const char* format, int32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace check
