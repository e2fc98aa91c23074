// The workbench's one view of the host library: a refresh with its counts,
// a refreshed module as JSON, its picture as PNG, and what lies under a
// gauge pixel. Everything the server knows of a module goes through here.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "gaugehost/module.h"
#include "image.h"

namespace serve {

using Json = nlohmann::json;

// A double as JSON: a number when finite, else "nan", "inf" or "-inf".
Json number_json(double value);
// The reverse: a JSON number, or one of those three strings.
host::Result<double> number_from_json(const Json& value);

struct RefreshOutcome {
  host::Status status = host::Ok{};
  uint64_t instructions = 0;  // guest instructions the refresh ran
};

// Sets the variables and refreshes the module once, with the service trace
// holding this refresh's calls alone.
RefreshOutcome refresh(gaugehost::Module& module, const std::map<uint32_t, double>& values);

// A failure as one line: the guest fault's record, or the error's message.
std::string one_line(const host::Error& error);

// The variables the module reads, each with where ("element 1 text source
// 0", "variable lookup"): those its element records name, and those it
// looked up through the services table.
std::map<uint32_t, std::set<std::string>> variables_read(const gaugehost::Module& module);

// The last refresh as JSON: gauge name, size, elements (texts, results,
// icon states, group numbers), click zones and service calls.
Json refreshed_state(const gaugehost::Module& module);

// The gauge's size in pixels as drawn at zoom 1.
host::Result<std::pair<int, int>> picture_size(const gaugehost::Module& module);

// The last refresh drawn at a whole zoom, as pixels and as PNG.
host::Result<render::Image> picture(const gaugehost::Module& module, int zoom);
host::Result<std::vector<uint8_t>> picture_png(const gaugehost::Module& module, int zoom);

// What the mouse list holds at a gauge pixel: the click zone (with the
// event the host would fire) and the help number.
Json click_at(const gaugehost::Module& module, int32_t x, int32_t y);

}  // namespace serve
