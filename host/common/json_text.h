// JSON in and out. Every JSON file the host reads (panels, gauge data
// files) is parsed by parse_json, and every JSON document the command
// prints is written by json_text, so no file can take the reader down and
// no name can take the writer down.
#pragma once

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

// Arrays and objects nest at most this deep in a file we read; the deepest
// of our own files nests four.
inline constexpr size_t kMaxJsonDepth = 64;

// The document in text (a file's text, named path in messages). Anything
// else is one Error "path:LINE:COLUMN: what": text that is not JSON ("not
// JSON: syntax error while parsing ..."), a number beyond the range of a
// double, nesting deeper than kMaxJsonDepth. The nesting is bounded while
// reading, before any value that deep is made.
Result<nlohmann::json> parse_json(std::string_view text, const std::string& path);

// "LINE:COLUMN" (both from 1) of the byte at offset in text.
std::string line_column(std::string_view text, size_t offset);

// nlohmann's message without its "[json.exception.type_error.302] " prefix
// (and a parse error's "parse error at line 1, column 2: ", which names a
// place our messages give their own way).
std::string json_message(const std::exception& error);

// value as JSON text, indented as nlohmann's dump takes it (-1: one line).
// A string or key that is not well-formed UTF-8 (a file name can be
// anything) is written as well_formed() writes it, never an exception.
std::string json_text(const nlohmann::json& value, int indent = -1);

}  // namespace common
