// What each gauge says about itself beyond its code: gauges/<module>/gauge.json.
//
// The folders under gauges/ that hold a gauge.json are the list of gauges;
// the build, the tests, the previews and the tools all read it through here
// (or, in CMake, through cmake/gauge_list.cmake, which follows the same rule).
//
//   {
//     "module": "bexomar",              the folder's name and the module's file name
//     "gauge": "bexomar",               the name in its GaugeHeader
//     "shows": "flap setting ...",      one line for tables
//     "imports": ["user32"],            libraries the module links against
//     "mouse_list": true,               whether it declares a mouse list
//     "variables": [                    every host variable it reads
//       {"id": 328, "description": "...", "min": 0, "max": 16383}
//     ],
//     "preview": {"values": {"328": 8191.5}, "zones": false},
//     "sweep": {"variable": 328, "steps": 9, "from": 0, "to": 16383,
//               "values": {...}},
//     "callbacks": [                    its value callbacks, by element and role
//       {"name": "FlapSettingCallback", "element": 1, "role": "text",
//        "variables": [65],             only where the record names none (a lookup)
//        "bench": {"values": [0, 8192], "search": [-20000, 60000], "speed": 8192}}
//     ]
//   }
//
// "preview" holds representative values for the pictures; "sweep" names the
// variable its contact sheet sweeps (from and to default to that variable's
// range, and "values" sets the others). "callbacks" names the callbacks the
// element tree holds (role: "text", "state", "x", "y" or "turn"); the
// callback trial finds each one's rule by its name, and the benchmark
// measures those with a "bench": at its representative values, over its
// search range for the worst value, and at its speed value. A callback the
// file does not name is still swept, without a rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace gaugedata {

struct Variable {
  uint32_t id = 0;
  std::string description;
  double min = 0.0;  // a sensible range for sliders and sweeps, min < max
  double max = 0.0;
};

struct Sweep {
  uint32_t variable = 0;
  double from = 0.0;
  double to = 0.0;
  int steps = 2;                      // frames, at least 2
  std::map<uint32_t, double> values;  // the other variables during the sweep
};

struct CallbackData {
  std::string name;                // as the gauge's code names it
  size_t element = 0;              // its element's index in the tree
  std::string role;                // "text", "state", "x", "y" or "turn"
  std::vector<uint32_t> variables; // what it reads when its record names nothing
  bool bench = false;              // the benchmark measures it:
  std::vector<double> representative;      // values a panel shows in flight
  double search_low = 0.0, search_high = 0.0;  // swept for the worst value
  double speed = 0.0;                      // the value the speed figures use
};

struct GaugeData {
  std::filesystem::path folder;  // gauges/<module>
  std::string module;
  std::string gauge;
  std::string shows;
  std::vector<std::string> imports;
  bool mouse_list = true;
  std::vector<Variable> variables;
  std::map<uint32_t, double> preview_values;
  bool preview_zones = false;
  Sweep sweep;
  std::vector<CallbackData> callbacks;

  std::string file() const { return module + ".gau"; }
  // The variable of that id, or null when the gauge does not declare it.
  const Variable* find(uint32_t id) const;
};

// Reads and checks one folder's gauge.json: the module is the folder's name,
// every id is declared once, every range is finite with min < max, and the
// preview and the sweep name declared variables only, and each callback is
// named once, with a known role, once per element and role.
common::Result<GaugeData> read_gauge(const std::filesystem::path& folder);

// Parses the text of a gauge.json as if it were in folder.
common::Result<GaugeData> parse_gauge(const std::string& text, const std::filesystem::path& folder);

// A module's data file: <module>.json beside the module (as installed), else
// <gauges_dir>/<module>/gauge.json (as in the source tree; none when
// gauges_dir is empty); nullopt when neither exists. One that exists but does
// not read is an Error naming the file.
struct DataFile {
  std::string path;
  GaugeData data;
};
common::Result<std::optional<DataFile>> find_module_data(const std::filesystem::path& module,
                                                       const std::filesystem::path& gauges_dir);

// Every gauge under gauges_dir (a folder holding a gauge.json), by module
// name; an error for any that does not read.
common::Result<std::vector<GaugeData>> read_gauges(const std::filesystem::path& gauges_dir);

}  // namespace gaugedata
