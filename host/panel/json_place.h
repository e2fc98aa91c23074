// Where a value lies in a JSON file the host was given: the line and column
// that the panel file's and the feed file's errors start with. A reader
// parses with common::parse_json(), checks the document, and on a bad value
// names its place with place_of().
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace panel {

// ":LINE:COLUMN" of the value at address `at` within doc, which was parsed
// from text; empty when at is null or not found (a key written with
// escapes is not found).
std::string place_of(const std::string& text, const nlohmann::json& doc, const nlohmann::json* at);

}  // namespace panel
