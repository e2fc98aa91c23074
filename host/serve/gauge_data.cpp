/*
 * Turns a gauge's JSON data file into a GaugeData, looking first beside the module and then in the
 * source tree. The lookup hands the first file it finds to the parser, which checks ids and
 * numbers through two helpers that throw. The parser catches what they or the JSON library throw
 * and returns one Error led by the file's name, so a bad entry rejects the whole file.
 */
#include "gauge_data.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace serve {

namespace {

using nlohmann::json;

uint32_t variable_id(const json& value, const std::string& what) {
  uint64_t id = 0;
  if (value.is_number_unsigned()) {
    id = value.get<uint64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    // Text that does not start with a digit gets 2^40, a value the range check below refuses;
    // stoull alone would skip spaces and accept a sign, turning "-1" into a huge number.
    id = text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))
             ? uint64_t{1} << 40
             : std::stoull(text, &used);
    // "12a" stops after two of its three characters and is refused the same way.
    if (used != text.size()) id = uint64_t{1} << 40;
  } else {
    throw std::invalid_argument(what + " is not a variable id");
  }
  if (id > std::numeric_limits<uint32_t>::max())
    throw std::invalid_argument(what + " is not a variable id from 0 to 4294967295");
  return static_cast<uint32_t>(id);
}

double finite(const json& value, const std::string& what) {
  if (!value.is_number() || !std::isfinite(value.get<double>()))
    throw std::invalid_argument(what + " is not a finite number");
  return value.get<double>();
}

}  // namespace

host::Result<GaugeData> parse_gauge_data(const std::string& text, const std::string& name) {
  GaugeData data;
  data.path = name;
  try {
    const json doc = json::parse(text);
    if (!doc.is_object()) throw std::invalid_argument("the file is not a JSON object");
    data.shows = doc.value("shows", "");
    const json& variables = doc.contains("variables") ? doc["variables"] : json::array();
    if (!variables.is_array()) throw std::invalid_argument("variables is not a list");
    for (const json& v : variables) {
      VariableInfo info;
      info.id = variable_id(v.at("id"), "a variable's id");
      const std::string what = "variable " + std::to_string(info.id);
      info.description = v.value("description", "");
      info.min = v.contains("min") ? finite(v["min"], what + "'s min") : kDefaultMin;
      info.max = v.contains("max") ? finite(v["max"], what + "'s max") : kDefaultMax;
      // Equal bounds fail too, and a default can be one of them: a min of 20000 with no max is
      // compared with 16384 and refused.
      if (!(info.min < info.max)) throw std::invalid_argument(what + ": min is not below max");
      data.variables.push_back(std::move(info));
    }
    // A named object, so that the choice below binds a reference that stays valid through the
    // loop.
    const json none = json::object();
    const json& preview = doc.contains("preview") && doc["preview"].contains("values")
                              ? doc["preview"]["values"]
                              : none;
    if (!preview.is_object()) throw std::invalid_argument("preview values are not an object");
    for (const auto& [key, value] : preview.items())
        data.preview[variable_id(key, "preview variable '" + key + "'")] =
            finite(value, "preview value of " + key);
    if (doc.contains("sweep") && doc["sweep"].contains("variable"))
      data.sweep_variable = variable_id(doc["sweep"]["variable"], "the sweep variable");
  } catch (const std::exception& e) {
    return host::make_error(name + ": " + e.what());
  }
  return data;
}

host::Result<GaugeData> find_gauge_data(const std::string& module_path,
                                        const std::string& source_dir) {
  namespace fs = std::filesystem;
  const fs::path module(module_path);
  const std::string stem = module.stem().string();
  std::vector<fs::path> candidates{fs::path(module).replace_extension(".json")};
  if (!source_dir.empty()) candidates.push_back(fs::path(source_dir) / "gauges" / stem / "gauge.json");
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // The error_code overload reports a path that cannot be checked as no file instead of
    // throwing, and the search goes on.
    if (!fs::is_regular_file(candidate, ec)) continue;
    std::ifstream in(candidate, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return host::make_error(candidate.string() + ": cannot be read");
    return parse_gauge_data(text.str(), candidate.string());
  }
  return GaugeData{};
}

}  // namespace serve
