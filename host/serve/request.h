// What a request's parts mean, read once for every route: the JSON body, the
// zoom of a picture, a set of variable values, a point in pixels, a time.
// Each reader refuses what it cannot take with the one message that every
// route answering it gives (status 400).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "json/module_json.h"

namespace serve {

using Json = json::Json;

// A request's path with its "%XX" escapes decoded; nullopt for a broken
// escape or a NUL.
std::optional<std::string> decode_path(std::string_view path);

// A body: JSON, or null when it is empty. As every JSON the host reads:
// "the body:LINE:COLUMN: what" for text that is not JSON, a number past a
// double, nesting deeper than common::kMaxJsonDepth.
common::Result<Json> parse_body(std::string_view body);

// The value of one field of a query string ("a=1&zoom=4"), "%XX" and "+"
// decoded; nullopt when the field is absent. A broken escape decodes to "?",
// which no reader takes.
std::optional<std::string> query_field(std::string_view query, std::string_view name);

// ?zoom=N: a whole number from 1; 0 when the query gives none. Whether the
// picture may be drawn that large is its owner's to say.
common::Result<int> parse_zoom(const std::optional<std::string>& text);

// A variable id as a JSON object key: decimal, 0 to 2^32-1, nothing else.
std::optional<uint32_t> parse_id(std::string_view key);

// {"values": {"ID": number | "nan" | "-nan" | "inf" | "-inf", ...}}.
common::Result<std::map<uint32_t, double>> parse_values(const Json& body);

// {"x": X, "y": Y}: whole numbers (3 and 3.0 alike) within 32 bits; unit
// names the pixels in messages ("gauge", "panel").
common::Result<std::pair<int32_t, int32_t>> parse_point(const Json& body, const char* unit);

// {"time": seconds}: a finite number.
common::Result<double> parse_time(const Json& body);

}  // namespace serve
