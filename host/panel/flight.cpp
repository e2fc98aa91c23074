#include "flight.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "common/file.h"
#include "common/variable_id.h"

namespace panel {

namespace {

struct Bad {
  std::string what;
};

// One line's cells, each with the column (from 1) it starts at.
std::vector<std::pair<std::string_view, size_t>> cells_of(std::string_view line) {
  std::vector<std::pair<std::string_view, size_t>> cells;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    std::string_view cell = line.substr(start, comma == std::string_view::npos ? line.npos : comma - start);
    // Spaces around a cell are allowed; its column is that of its first character.
    size_t lead = 0;
    while (lead < cell.size() && (cell[lead] == ' ' || cell[lead] == '\t')) ++lead;
    cell.remove_prefix(lead);
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
    cells.emplace_back(cell, start + lead + 1);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return cells;
}

bool number_of(std::string_view text, double& out) {
  if (text.empty() || text[0] == '+') return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
}

FlightColumn column_of(std::string_view text) {
  FlightColumn c;
  std::string_view id = text;
  if (const size_t colon = text.find(':'); colon != text.npos) {
    if (text.substr(colon + 1) != "step") throw Bad{"is not a variable id, or an id with :step"};
    c.stepped = true;
    id = text.substr(0, colon);
  }
  const std::optional<uint32_t> v = common::parse_variable_id(id);
  if (!v || !common::file_may_name(*v))
    throw Bad{std::string("is not a variable id (") + common::kFileVariableIdRange + "), or an id with :step"};
  c.id = *v;
  return c;
}

std::string shown(std::string_view cell) {
  std::string s(cell.substr(0, 40));
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return "'" + s + (cell.size() > 40 ? "...'" : "'");
}

}  // namespace

common::Result<Flight> parse_flight(const std::string& text, const std::string& path) {
  Flight f;
  f.path = path;
  size_t line_no = 0, column = 1;
  bool header = false;
  auto at = [&](const std::string& what) {
    return common::make_error(path + ":" + std::to_string(line_no) + ":" + std::to_string(column) +
                            ": " + what);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    ++line_no;
    column = 1;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxFlightLine) {
      column = kMaxFlightLine + 1;
      return at("the line is " + std::to_string(line.size()) + " characters long, over the limit of " +
                std::to_string(kMaxFlightLine));
    }
    if (line.find_first_not_of(" \t") == line.npos || line[0] == '#') continue;
    const auto cells = cells_of(line);
    if (!header) {
      if (cells.size() > kMaxFlightColumns)
        return at("the header has " + std::to_string(cells.size()) + " columns, over the limit of " +
                  std::to_string(kMaxFlightColumns));
      if (cells[0].first != "time") {
        column = cells[0].second;
        return at("the first column must be \"time\", not " + shown(cells[0].first));
      }
      std::set<uint32_t> seen;
      for (size_t i = 1; i < cells.size(); ++i) {
        column = cells[i].second;
        try {
          FlightColumn c = column_of(cells[i].first);
          if (!seen.insert(c.id).second)
            return at("variable " + std::to_string(c.id) + " has a column already");
          f.columns.push_back(c);
        } catch (const Bad& bad) {
          return at("unknown column " + shown(cells[i].first) + ": " + bad.what);
        }
      }
      if (f.columns.empty()) return at("no variable columns after \"time\"");
      header = true;
      continue;
    }
    if (cells.size() != f.columns.size() + 1) {
      column = cells.size() > f.columns.size() + 1 ? cells[f.columns.size() + 1].second
                                                   : line.size() + 1;
      return at("the row has " + std::to_string(cells.size()) + " cells, the header " +
                std::to_string(f.columns.size() + 1));
    }
    std::vector<double> row(f.columns.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      column = cells[i].second;
      double v = 0;
      if (!number_of(cells[i].first, v)) return at(shown(cells[i].first) + " is not a number");
      if (i == 0) {
        if (v < 0 || v > kMaxFlightTime)
          return at("time " + shown(cells[i].first) + " is outside 0 to " +
                    std::to_string(int(kMaxFlightTime)) + " seconds");
        if (!f.times.empty() && v <= f.times.back())
          return at("time " + shown(cells[i].first) + " does not rise (the row before is at " +
                    std::to_string(f.times.back()) + ")");
        f.times.push_back(v);
      } else {
        row[i - 1] = v;
      }
    }
    f.rows.push_back(std::move(row));
  }
  if (!header) {
    line_no = std::max<size_t>(line_no, 1);
    return at("the file is empty: no header \"time,ID,...\"");
  }
  if (f.rows.empty()) {
    ++line_no;
    column = 1;
    return at("no rows after the header");
  }
  return f;
}

common::Result<Flight> read_flight_file(const std::string& path) {
  auto bytes = common::read_regular_file(path, kMaxFlightFile);
  if (!bytes) return bytes.error().within(path);
  return parse_flight(std::string(bytes->begin(), bytes->end()), path);
}

std::vector<std::pair<uint32_t, double>> Flight::values_at(double t) const {
  std::vector<std::pair<uint32_t, double>> values;
  values.reserve(columns.size());
  // The last row at or before t (the first row when t is before it).
  const size_t after = std::upper_bound(times.begin(), times.end(), t) - times.begin();
  const size_t row = after == 0 ? 0 : after - 1;
  const bool between = after > 0 && after < times.size();
  const double share = between ? (t - times[row]) / (times[after] - times[row]) : 0.0;
  for (size_t i = 0; i < columns.size(); ++i) {
    double v = rows[row][i];
    if (between && !columns[i].stepped) v += (rows[after][i] - v) * share;
    values.emplace_back(columns[i].id, v);
  }
  return values;
}

}  // namespace panel
