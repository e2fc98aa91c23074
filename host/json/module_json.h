// One JSON form of a loaded module's state, shared by `gaugehost --json` and
// the workbench's API: each element's record and state after the last
// refresh, the variables it read, its click zones, its service calls, and
// what lies under a gauge pixel. Built with nlohmann-json.
//
// Doubles are written so that they read back to the same bits; NaN and the
// infinities, which JSON has no numbers for, as the strings "nan", "-nan"
// (a NaN with its sign bit set), "inf" and "-inf", which number_from reads
// back. Addresses are numbers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "gaugehost/module.h"

namespace json {

using Json = nlohmann::json;

// A double as JSON: a number when finite, else one of the four strings.
Json number(double value);
// The words for the doubles JSON has no number for: "nan", "-nan", "inf",
// "-inf"; nullopt for any other text.
std::optional<double> special_number(std::string_view text);
// A JSON number, or one of those four strings.
common::Result<double> number_from(const Json& value);

// One element: its index, "kind" (what the page and other readers switch
// on), its header record, its kind's record fields and its state after the
// last refresh.
Json element(size_t index, const gaugehost::ElementState& state);
// One record of the mouse list as the gauge handed it over.
Json mouse_record(const gaugehost::MouseRectRecord& record);

// The gauge's size in pixels: its root picture's; nullopt when the root names
// no picture the module holds.
std::optional<std::pair<int32_t, int32_t>> gauge_size(const gaugehost::Module& module);

// The module after its last refresh:
//   {"file", "gauge", "fpu_control", "elements": [...],
//    "variables": [{"id", "where"}], "zones": [...], "trace": [...]}
// each zone {"x", "y", "width", "height", "cursor", "event", "help"} in gauge
// pixels, each traced call {"slot", "name", "args", "result", "failed"};
// "trace" only when asked for.
Json state(const gaugehost::Module& module, bool trace);

// What the mouse list holds at a gauge pixel:
//   {"file", "point": [x, y], "size": [w, h] or null, "inside",
//    "zone": ZONE or null, "event": number or null, "help": number or null}
// ZONE as in state()'s "zones"; outside the gauge, zone, event and help are
// null.
Json click(const gaugehost::Module& module, int32_t x, int32_t y);

// A guest fault, field by field:
//   {"kind", "eip", "instruction", "source", "address", "access", "region",
//    "activity", "last_service", "text"}
// "instruction" and "source" are null where unknown (source needs the
// module's debug copy); "text" is the one line the command line prints.
Json fault(const common::GuestFault& fault);
// A failure, in the one shape every output gives it (the "fault" of
// `run --json`, of a workbench gauge's state and of a panel's):
//   {"message": the line the command line prints, "guest": FAULT or null}
// "guest" is the guest fault behind it field by field, null when it was not
// one.
Json failure(const common::Error& error);

}  // namespace json
