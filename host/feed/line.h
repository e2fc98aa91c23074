// The lines of a feed: each datagram judged against the feed's fields, all
// or nothing per line, and what the feed has received so far.
//
// A line is the feed's fields in order, as numbers separated by commas (a
// trailing newline and spaces around a number are allowed). A line that
// is wrong in any way sets nothing; it is counted under its reason, and the
// last reason is kept to be shown.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "feed_file.h"
#include "panel/panel.h"

namespace feed {

using Clock = std::chrono::steady_clock;

// The longest datagram taken, in bytes; longer ones are refused whole.
inline constexpr size_t kMaxDatagram = 4096;

// Why a line or datagram was refused.
enum class Refusal {
  kFieldCount,  // not one number per field
  kNotNumber,   // a field that is not a number
  kNotFinite,   // NaN or infinity in a field that does not allow it, or out of range once scaled
  kOversized,   // a datagram over kMaxDatagram bytes
  kBinary,      // bytes that are not text: control characters, NUL, bytes over 0x7e
  kSource,      // a datagram from an address not allowed to feed the panel
};
inline constexpr size_t kRefusals = 6;
// The reason as shown and counted: "field count", "not a number", ...
const char* name(Refusal reason);

// A well-formed line: each field's host value (its number scaled and
// offset), in the feed's field order.
struct Line {
  std::vector<double> values;
  bool operator==(const Line&) const = default;
};

struct Refused {
  Refusal reason;
  std::string detail;  // "3 fields, the feed has 14", "field \"vs\": 'x1' is not a number"
};

using Judged = std::variant<Line, Refused>;

// One line, its newline removed.
Judged parse_line(const Feed& feed, std::string_view line);
// One datagram of `length` bytes (the bytes received may be fewer when it
// was longer than the buffer): its size and bytes checked, then each line
// judged in order. An empty line between lines is skipped.
std::vector<Judged> parse_datagram(const Feed& feed, std::string_view bytes, size_t length);

// Sets each field's variable on the panel's one simulator state.
void set_variables(panel::Panel& panel, const Feed& feed, const Line& line);

// A line as it arrived: when, and its number among the well-formed lines
// (from 1).
struct Timed {
  Line line;
  Clock::time_point at;
  uint64_t number = 0;
};

// What a feed has received: the counts, the refusals, the newest line. A
// receiver feeds it and a consumer takes the newest line from it, each on
// its own thread. Only the newest line is kept: one that a newer line
// replaced before it was taken is counted as dropped, so a flood costs
// neither memory nor latency.
class Intake {
 public:
  // source: where the feed is received ("udp:127.0.0.1:5500"), as shown.
  Intake(Feed feed, std::string source);

  const Feed& feed() const { return feed_; }

  // Judges a datagram of `length` bytes that came from `from` at `at`;
  // returns its well-formed lines, oldest first.
  std::vector<Line> take(std::string_view bytes, size_t length, const std::string& from,
                         Clock::time_point at);
  // A datagram from an address that may not feed the panel.
  void refuse_source(const std::string& from, Clock::time_point at);

  // The newest well-formed line not taken yet.
  std::optional<Timed> newest();
  // The newest well-formed line, taken or not.
  std::optional<Timed> last() const;

  // The feed's state at `now`:
  //   {"source", "sender": "ADDR:PORT" | null, "lines", "per_second",
  //    "age": S | null, "silent": bool, "silent_since": unix seconds | null,
  //    "refused": {"total", "field count", ...}, "last_refused": {"reason",
  //    "detail", "age"} | null, "dropped", "values": {"FIELD": value}}
  // Silent: no line for kSilentAfter seconds, or three of the feed's
  // intervals when they are longer.
  nlohmann::json status(Clock::time_point now) const;
  bool silent(Clock::time_point now) const;

  uint64_t lines() const;
  uint64_t refused(Refusal reason) const;
  uint64_t dropped() const;

  static constexpr double kSilentAfter = 1.0;

 private:
  void count_refusal(const Refused& refused, Clock::time_point at);
  void count_line(Clock::time_point at);

  const Feed feed_;
  const std::string source_;
  mutable std::mutex mutex_;
  uint64_t lines_ = 0, dropped_ = 0;
  std::array<uint64_t, kRefusals> refused_{};
  std::optional<Refused> last_refused_;
  Clock::time_point last_refused_at_{};
  std::string sender_;
  std::optional<Timed> last_;
  bool last_taken_ = true;
  // The arrival times of the last kTimes lines, a ring (lines_ % kTimes
  // is the next slot): the lines a second over the last second.
  static constexpr size_t kTimes = 2048;
  std::array<Clock::time_point, kTimes> times_{};
};

}  // namespace feed
