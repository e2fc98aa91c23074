// What a gauge's own data file says about it: a line on what it shows, its
// variables with a description and a range for the workbench's sliders, the
// values its previews start from, and the variable worth sweeping.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace serve {

struct VariableInfo {
  uint32_t id = 0;
  std::string description;
  double min = 0.0;
  double max = 0.0;
};

struct GaugeData {
  std::string path;                        // the file read; empty when none was found
  std::string shows;
  std::vector<VariableInfo> variables;     // in the file's order
  std::map<uint32_t, double> preview;      // representative values
  std::optional<uint32_t> sweep_variable;
};

// The range a slider gets for a variable no data file describes.
inline constexpr double kDefaultMin = -16384.0;
inline constexpr double kDefaultMax = 16384.0;

// Parses a data file's text; the name is for messages.
host::Result<GaugeData> parse_gauge_data(const std::string& text, const std::string& name);

// The data file for the module at module_path: <module>.json beside the
// module, else <source>/gauges/<module>/gauge.json, else none (an empty
// GaugeData). A file that exists but does not parse is an Error.
host::Result<GaugeData> find_gauge_data(const std::string& module_path,
                                        const std::string& source_dir);

}  // namespace serve
