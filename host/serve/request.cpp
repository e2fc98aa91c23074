/*
 * Turns the raw text of a request into checked values: a decoded path, one query field, a JSON
 * body and, from that body, variable values, a point or a time. A body goes through parse_body
 * first; the later readers take the resulting Json and test its shape before they use a member.
 * Bad input comes back as an error or nullopt, never as a half-filled result.
 */
#include "request.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "common/json_text.h"
#include "common/variable_id.h"

namespace serve {

namespace {

// "%XX" escapes decoded (and "+" as a space in a query); nullopt for a
// broken escape or a NUL.
std::optional<std::string> decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      unsigned value = 0;
      // Both digits must be present: "%4" at the end has i + 2 equal to the size and is refused,
      // while "%41" gives 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // The end pointer catches "%4g", where from_chars succeeds after a single digit.
      if (r.ec != std::errc() || r.ptr != text.data() + i + 3 || value == 0) return std::nullopt;
      c = static_cast<char>(value);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_path(std::string_view path) { return decode(path, false); }

common::Result<Json> parse_body(std::string_view body) {
  if (body.empty()) return Json(nullptr);
  return common::parse_json(body, "the body");
}

std::optional<std::string> query_field(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names are compared undecoded and the first match wins: "zoom=2&zoom=4" gives "2". A bare
    // "zoom" gives an empty string, not nullopt.
    if (pair.substr(0, eq) == name)
      return decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true).value_or("?");
  }
  return std::nullopt;
}

common::Result<int> parse_zoom(const std::optional<std::string>& text) {
  if (!text) return 0;
  int zoom = 0;
  auto r = std::from_chars(text->data(), text->data() + text->size(), zoom);
  // The end pointer refuses "4x". Zero is refused too, since 0 is how this function reports that
  // no zoom was given.
  if (text->empty() || r.ec != std::errc() || r.ptr != text->data() + text->size() || zoom < 1)
    return common::make_error("zoom '" + *text + "' is not a whole number from 1");
  return zoom;
}

std::optional<uint32_t> parse_id(std::string_view key) { return common::parse_variable_id(key); }

common::Result<std::map<uint32_t, double>> parse_values(const Json& body) {
  if (!body.is_object() || body.size() != 1 || !body.contains("values") ||
      !body["values"].is_object())
    return common::make_error("expected {\"values\": {\"ID\": number, ...}}");
  std::map<uint32_t, double> values;
  for (const auto& [key, value] : body["values"].items()) {
    const auto id = parse_id(key);
    if (!id) return common::make_error("'" + key + "' is not a variable id");
    auto v = json::number_from(value);
    if (!v) return common::make_error("variable " + key + ": " + v.error().message);
    // The map reaches the caller only when every entry has been read, so one bad entry means no
    // variable is set.
    values[*id] = *v;
  }
  return values;
}

common::Result<std::pair<int32_t, int32_t>> parse_point(const Json& body, const char* unit) {
  if (!body.is_object() || body.size() != 2 || !body.contains("x") || !body.contains("y"))
    return common::make_error("expected {\"x\": X, \"y\": Y}");
  auto whole = [](const Json& v) -> std::optional<int32_t> {
    if (!v.is_number()) return std::nullopt;
    // Tested before the signed case, because 18446744073709551615 read as int64_t would turn into
    // -1 and pass the range check.
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > uint64_t{INT32_MAX}) return std::nullopt;
      return static_cast<int32_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) {
      const int64_t i = v.get<int64_t>();
      if (i < INT32_MIN || i > INT32_MAX) return std::nullopt;
      return static_cast<int32_t>(i);
    }
    const double d = v.get<double>();
    // 3.0 passes and 3.5 does not. A double holds both 32-bit limits exactly, so the cast below
    // cannot overflow.
    if (!std::isfinite(d) || std::floor(d) != d || d < INT32_MIN || d > INT32_MAX)
      return std::nullopt;
    return static_cast<int32_t>(d);
  };
  const auto x = whole(body["x"]), y = whole(body["y"]);
  if (!x || !y)
    return common::make_error(std::string("x and y must be whole numbers of ") + unit +
                            " pixels (32 bits)");
  return std::make_pair(*x, *y);
}

common::Result<double> parse_time(const Json& body) {
  // Negative times pass; only the shape and finiteness are checked here.
  if (!body.is_object() || body.size() != 1 || !body.contains("time") ||
      !body["time"].is_number() || !std::isfinite(body["time"].get<double>()))
    return common::make_error("expected {\"time\": seconds}");
  return body["time"].get<double>();
}

}  // namespace serve
