// Host variable ids written as text (command-line options, request keys,
// data-file keys, flight columns): read in one place, with one range.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// A variable id is a whole number from 0 to 4294967295; as text, decimal
// digits only (no sign, space or other base).
inline constexpr const char* kVariableIdRange = "0 to 4294967295";

inline std::optional<uint32_t> parse_variable_id(std::string_view text) {
  uint32_t id = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || text[0] < '0' || text[0] > '9' || r.ec != std::errc() ||
      r.ptr != text.data() + text.size())
    return std::nullopt;
  return id;
}

// The files a user writes (a gauge's data file, a flight) name variables
// from 1: variable 0 is the one a record leaves when it names none.
inline constexpr const char* kFileVariableIdRange = "1 to 4294967295";
inline bool file_may_name(uint32_t id) { return id != 0; }

}  // namespace common
