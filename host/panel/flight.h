// A flight file: recorded host variables over time, as CSV.
//
//   time,328:step,65,304
//   0,0,0,40000
//   12.5,4096,1500,39800
//
// The first column is "time", in seconds, rising strictly from row to row;
// each other column is a host variable id. Between rows a value moves in a
// straight line; a column whose id carries ":step" (switches, detents) keeps
// its row's value until the next row. Lines starting with '#' and blank
// lines are skipped. A bad file is one Error naming the file, the line and
// the column.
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
};

struct Flight {
  std::string path;
  std::vector<FlightColumn> columns;   // the variable columns, in file order
  std::vector<double> times;           // one per row, rising
  std::vector<std::vector<double>> rows;  // one value per column, per row

  double start() const { return times.front(); }
  double end() const { return times.back(); }
  // Every column's value at time t: interpolated between the rows around
  // it, a stepped column's from the last row at or before t; before the
  // first row the first row's values, after the last the last's.
  std::vector<std::pair<uint32_t, double>> values_at(double t) const;
};

common::Result<Flight> read_flight_file(const std::string& path);
common::Result<Flight> parse_flight(const std::string& text, const std::string& path);

}  // namespace panel
