// A flight file: recorded host variables over time, as CSV the way
// spreadsheets and recorders write it.
//
//   time,flaps=328:step,65,304
//   0,0,0,40000
//   12.5,4096,,39800
//
// The first column is "time", in seconds, rising strictly from row to row;
// each other column is a host variable id, with an optional name before it
// ("flaps=328"). Cells are separated by ',', ';' or a tab, one of them for
// the whole file: the one after "time" in the header. A cell may be quoted
// ("12.5", with "" for a quote inside). An empty cell gives no value: the
// column goes on from its rows that have one. Between two of its values a
// column moves in a straight line; one whose id carries ":step" (switches,
// detents) keeps its value until its next one. Lines starting with '#' and
// blank lines are skipped. A bad file is one Error naming the file, the
// line and the column.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace panel {

inline constexpr uint64_t kMaxFlightFile = uint64_t{64} << 20;  // bytes
inline constexpr size_t kMaxFlightLine = 4096;                  // characters, newline excluded
inline constexpr size_t kMaxFlightColumns = 256;                // the time column included
inline constexpr double kMaxFlightTime = 86400.0;               // seconds

struct FlightColumn {
  uint32_t id = 0;
  bool stepped = false;
  std::string name;            // the name its header cell gives before "="; may be empty
  std::vector<double> times;   // the rows that give it a value, rising (at least one)
  std::vector<double> values;  // its value at each of them

  // "variable 328 (flaps)", or "variable 328" for a column without a name.
  std::string label() const;
  // Its header cell without ":step": "flaps=328", or "328".
  std::string heading() const;
  // Its value at time t: the value of its last row at or before t for a
  // stepped column; else interpolated between the rows around t (see
  // interpolate). Before its first row the first row's value, after its
  // last the last's.
  double value_at(double t) const;
};

struct Flight {
  std::string path;
  std::vector<FlightColumn> columns;  // the variable columns, in file order
  std::vector<double> times;          // every row's time, rising

  double start() const { return times.front(); }
  double end() const { return times.back(); }
  // Every column's value at time t, by id.
  std::vector<std::pair<uint32_t, double>> values_at(double t) const;
};

// The value share of the way from a (share 0) to b (share below 1):
// a + (b - a) * share, which is a exactly at a row's own time and a
// throughout when a == b; where b - a is beyond a double (a column from
// 1e308 to -1e308) a * (1 - share) + b * share, which cannot overflow.
double interpolate(double a, double b, double share);

// Reads a flight file through the text reader (a byte-order mark and any
// line ends are fine).
common::Result<Flight> read_flight_file(const std::string& path);
// The same from text as common::read_text_file gives it.
common::Result<Flight> parse_flight(const std::string& text, const std::string& path);

// The frames of a replay. Frame k is at from + k / fps seconds, computed
// from the decimal digits of from (its shortest form that reads back as
// from), with one rounding at the end: a frame whose time is a row's time
// in decimals lands on that row's time exactly (from 0.7 at 10 frames a
// second, frame 1 is the 0.8 a file writes, not 0.7999999999999999).
double frame_time(double from, int64_t frame, int fps);
// How many frames a replay from `from` to `to` makes: frame 0 and every
// frame whose time (as frame_time computes it) is at or before to; 0 when
// to is before from. A count over kMaxFrameCount is given as that.
inline constexpr int64_t kMaxFrameCount = int64_t{1} << 40;
int64_t frame_count(double from, double to, int fps);

}  // namespace panel
