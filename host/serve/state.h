// The workbench's one view of the host library: a refresh with its counts,
// a refreshed module as JSON (the form `gaugehost run --json` prints), its
// picture as PNG, and what lies under a gauge pixel. Everything the server
// knows of a module goes through here.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "gaugehost/module.h"
#include "render/image.h"
#include "json/module_json.h"

namespace serve {

using Json = json::Json;

struct RefreshOutcome {
  common::Status status = common::Ok{};
  uint64_t instructions = 0;  // guest instructions the refresh ran
};

// Sets the variables and refreshes the module once, with the service trace
// holding this refresh's calls alone.
RefreshOutcome refresh(gaugehost::Module& module, const std::map<uint32_t, double>& values);

// A failure as one line: the guest fault's record, or the error's message.
std::string one_line(const common::Error& error);

// The variables the module reads, each with where ("element 1 text source
// 0", "variable lookup"): those its element records name, and those it
// looked up through the services table.
std::map<uint32_t, std::set<std::string>> variables_read(const gaugehost::Module& module);

// The last refresh as JSON: json::state() with the trace, the document
// `gaugehost run --json --trace` prints.
Json refreshed_state(const gaugehost::Module& module);

// The gauge's size in pixels as drawn at zoom 1.
common::Result<std::pair<int, int>> picture_size(const gaugehost::Module& module);

// The last refresh drawn at a whole zoom, as pixels and as PNG.
common::Result<render::Image> picture(const gaugehost::Module& module, int zoom);
common::Result<std::vector<uint8_t>> picture_png(const gaugehost::Module& module, int zoom);

}  // namespace serve
