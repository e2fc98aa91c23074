// The JSON document of `gaugehost info --json`: what a module declares. The
// refreshed state (run, click, sweep) is json/module_json.h's, shared with
// the workbench.
#pragma once

#include <nlohmann/json.hpp>

#include "gaugehost/module.h"

namespace cli {

// What the module declares: file, image, exports, imports, header, element
// records, pictures, version strings, and the mouse list once installed.
nlohmann::json info_json(const gaugehost::Module& module);

}  // namespace cli
