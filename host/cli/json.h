// The JSON documents of `gaugehost info|run|click --json` and of sweep's
// per-frame texts. Built from the same module state the text output prints,
// with nlohmann-json. Doubles are written so that they read back to the same
// bits; NaN and the infinities, which JSON has no numbers for, as the
// strings "nan", "-nan", "inf" and "-inf". Addresses are numbers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "gaugehost/module.h"

namespace cli {

nlohmann::json json_number(double value);

// What the module declares: file, image, exports, imports, header, element
// records, pictures, version strings, and the mouse list once installed.
nlohmann::json info_json(const gaugehost::Module& module);
// The state of the last refresh: each element's numbers and texts, the
// variables the gauge read, and (with trace) the service calls.
nlohmann::json run_json(const gaugehost::Module& module, bool trace);
// What the mouse list holds at a gauge pixel.
nlohmann::json click_json(const gaugehost::Module& module, int32_t x, int32_t y);

}  // namespace cli
