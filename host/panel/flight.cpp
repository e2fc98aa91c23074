/*
 * Reads a table of timed variable values and samples it at any moment, and works out the times of
 * frames over a span. Parsing goes line by line: the cell readers throw Bad with a column, and
 * parse_flight() catches it and returns an error with path, line and column. It checks that times
 * rise and that each column has a value, which FlightColumn::value_at() depends on. frame_count()
 * settles its result with frame_time(), so the two agree on which frames lie within the span.
 */
#include "flight.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "common/file.h"
#include "common/variable_id.h"
#include "common/text.h"

namespace panel {

namespace {

// A problem at a column (from 1) of the line being read.
struct Bad {
  // Either a full message or, from column_of(), only the words that follow the cell's text.
  // parse_flight() then puts the cell in front and supplies the real column.
  std::string what;
  size_t column = 1;
};

// A quoted empty cell and a bare empty one both end up with empty text, so later code treats them
// alike.
struct Cell {
  std::string text;  // without its quotes, and with "" read as "
  size_t column;     // where it starts (its opening quote, for a quoted cell)
};

bool blank(char c, char separator) { return c == ' ' || (c == '\t' && separator != '\t'); }

// The cell that starts at pos, ended by one of separators or by the end of
// the line; pos is left at the character that ended it. Spaces around a
// cell (and tabs, where a tab does not separate) are not part of it.
Cell next_cell(std::string_view line, size_t& pos, std::string_view separators) {
  // With several candidates there is no single separator, and blank() then accepts a tab. The
  // !ends(pos) tests in the loops still stop at a tab that is one of the candidates.
  const char separator = separators.size() == 1 ? separators[0] : '\0';
  const auto ends = [&](size_t p) { return p >= line.size() || separators.find(line[p]) != line.npos; };
  while (pos < line.size() && blank(line[pos], separator) && !ends(pos)) ++pos;
  Cell cell{"", pos + 1};
  if (pos < line.size() && line[pos] == '"') {
    // Separators inside the quotes are ordinary text.
    for (++pos;; ++pos) {
      if (pos >= line.size()) throw Bad{"the quoted cell does not end on its line", cell.column};
      if (line[pos] != '"') {
        cell.text += line[pos];
      } else if (pos + 1 < line.size() && line[pos + 1] == '"') {
        // A doubled quote stands for one, so "a""b" reads as a"b; the extra step skips the second
        // of the pair.
        cell.text += '"';
        ++pos;
      } else {
        break;
      }
    }
    ++pos;
    while (pos < line.size() && blank(line[pos], separator) && !ends(pos)) ++pos;
    // Only blanks may stand between the closing quote and the separator: in "1"x the error points
    // at the x.
    if (!ends(pos))
      throw Bad{"a quoted cell ends at its closing quote, but " +
                    common::quote(line.substr(pos), '\'', 40) + " follows it",
                pos + 1};
    return cell;
  }
  const size_t start = pos;
  while (!ends(pos)) ++pos;
  // Only the ends are trimmed; spaces inside the cell stay.
  size_t end = pos;
  while (end > start && blank(line[end - 1], separator)) --end;
  cell.text = line.substr(start, end - start);
  return cell;
}

// Every cell of a line whose separator is known, from start on.
std::vector<Cell> cells_of(std::string_view line, char separator, size_t start = 0) {
  std::vector<Cell> cells;
  const std::string_view separators(&separator, 1);
  size_t pos = start;
  // The loop stops after a cell that reached the end of the line, not before reading it. So "1,2,"
  // gives three cells, the last one empty, and a start at the very end of the line gives one empty
  // cell.
  while (true) {
    cells.push_back(next_cell(line, pos, separators));
    if (pos >= line.size()) break;
    ++pos;  // past the separator; one at the end of the line ends an empty cell
  }
  return cells;
}

std::string shown(std::string_view cell) { return common::quote(cell, '\'', 40); }

// from_chars ignores the locale, so the decimal sign is a point on every machine. The whole text
// must be used up, which refuses "12abc", and isfinite refuses the "inf" and "nan" that from_chars
// accepts. out may have been changed even when the result is false.
bool number_of(std::string_view text, double& out) {
  if (text.empty() || text[0] == '+') return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
}

// "ID", "ID:step", "NAME=ID" or "NAME=ID:step".
FlightColumn column_of(const std::string& text) {
  constexpr const char* kForms = "a variable id (1 to 4294967295), NAME=ID, or either with :step";
  FlightColumn c;
  std::string_view id = text;
  // The last '=' divides name from id, so a name may itself contain one: "a=b=5" is variable 5
  // named "a=b".
  if (const size_t equals = id.rfind('='); equals != id.npos) {
    std::string_view name = id.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) throw Bad{"has no name before '=': it is not " + std::string(kForms)};
    c.name = name;
    id.remove_prefix(equals + 1);
    while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
  }
  // Searched only after the name is cut off, so a colon in the name does no harm. What follows the
  // colon must be exactly "step".
  if (const size_t colon = id.find(':'); colon != id.npos) {
    if (id.substr(colon + 1) != "step") throw Bad{"is not " + std::string(kForms)};
    c.stepped = true;
    id = id.substr(0, colon);
  }
  const std::optional<uint32_t> v = common::parse_variable_id(id);
  if (!v || !common::file_may_name(*v))
    throw Bad{"is not " + std::string(kForms)};
  c.id = *v;
  return c;
}

// What a cell that is not a number gets told; column is what it is in
// ("column flaps=328"), or empty for the time.
std::string not_a_number(const std::string& cell, char separator, const std::string& column) {
  std::string hint;
  // The hint is given only if swapping commas for points yields a number: "1,5" in a file
  // separated by semicolons gets it, "1,2,3" does not. Where the comma is the separator, the hint
  // is left out.
  if (separator != ',' && cell.find(',') != cell.npos) {
    std::string pointed = cell;
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    double v = 0;
    if (number_of(pointed, v)) hint = "decimals take a point, not a comma";
  }
  std::string notes = column;
  // Column and hint are joined by "; " only when both are there.
  if (!hint.empty()) notes += (notes.empty() ? "" : "; ") + hint;
  return shown(cell) + " is not a number" + (notes.empty() ? "" : " (" + notes + ")");
}

}  // namespace

// Gives "flaps=328", or "328" without a name; ":step" is not repeated.
std::string FlightColumn::heading() const {
  return (name.empty() ? "" : name + "=") + std::to_string(id);
}

std::string FlightColumn::label() const {
  return "variable " + std::to_string(id) + (name.empty() ? "" : " (" + name + ")");
}

// The early return gives a exactly, and keeps two equal infinities from making NaN through their
// difference. The last line serves ends so far apart that b - a overflows: from -1e308 to 1e308 at
// a share of 0.5 it gives 0.
double interpolate(double a, double b, double share) {
  if (share == 0.0 || a == b) return a;
  const double span = b - a;
  if (std::isfinite(span)) return a + span * share;
  return a * (1.0 - share) + b * share;
}

double FlightColumn::value_at(double t) const {
  // The first of its rows after t.
  const size_t after = std::upper_bound(times.begin(), times.end(), t) - times.begin();
  // Before its first row a column holds its first value, and after its last row the last one. This
  // needs at least one row, which parse_flight() makes sure of.
  if (after == 0) return values.front();
  if (after == times.size() || stepped) return values[after - 1];
  const size_t row = after - 1;
  // With rows at 0 and 10 holding 100 and 200, t = 2.5 gives after = 1, a share of 0.25 and so
  // 125. At exactly a row's time the share is 0 and the row's own value comes back.
  return interpolate(values[row], values[after], (t - times[row]) / (times[after] - times[row]));
}

// One pair for each column, in header order.
std::vector<std::pair<uint32_t, double>> Flight::values_at(double t) const {
  std::vector<std::pair<uint32_t, double>> values;
  values.reserve(columns.size());
  for (const FlightColumn& c : columns) values.emplace_back(c.id, c.value_at(t));
  return values;
}

common::Result<Flight> parse_flight(const std::string& text, const std::string& path) {
  Flight f;
  f.path = path;
  size_t line_no = 0;
  char separator = '\0';  // none until the header is read
  size_t header_line = 0;
  std::vector<size_t> header_columns;  // where each variable's header cell starts
  // line_no is captured by reference, so the message names whatever line it holds at the time of
  // the call. The checks after the loop set it for that reason.
  const auto at = [&](size_t column, const std::string& what) {
    return common::make_error(path + ":" + std::to_string(line_no) + ":" + std::to_string(column) +
                            ": " + what);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    ++line_no;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    // For a last line without a newline this lands past the end of the text, which ends the loop.
    pos = end + 1;
    if (line.size() > kMaxFlightLine)
      return at(kMaxFlightLine + 1, "the line is " + std::to_string(line.size()) +
                                        " characters long, over the limit of " + std::to_string(kMaxFlightLine));
    // Skipped lines still count in line_no. The blank test comes first, so line[0] is never read
    // on an empty line. A '#' marks a comment only as the very first character.
    if (line.find_first_not_of(" \t") == line.npos || line[0] == '#') continue;
    try {
      if (!separator) {
        size_t p = 0;
        // Whichever of the three characters ends "time" becomes the separator for the whole file.
        // In "time;328;329" it is the semicolon, and a comma later on is plain text.
        const Cell first = next_cell(line, p, ",;\t");
        if (first.text != "time")
          throw Bad{"the first column must be \"time\", not " + shown(first.text), first.column};
        if (p >= line.size()) throw Bad{"no variable columns after \"time\""};
        separator = line[p];
        const std::vector<Cell> cells = cells_of(line, separator, p + 1);
        if (cells.size() + 1 > kMaxFlightColumns)
          throw Bad{"the header has " + std::to_string(cells.size() + 1) +
                    " columns, over the limit of " + std::to_string(kMaxFlightColumns)};
        // Ids must be unique even under different names, so that a sample holds one value for each
        // variable.
        std::set<uint32_t> seen;
        for (const Cell& cell : cells) {
          FlightColumn c;
          try {
            c = column_of(cell.text);
          } catch (const Bad& bad) {
            // The column_of() error has no useful column of its own, so it is thrown again with
            // the cell's text and place.
            throw Bad{"unknown column " + shown(cell.text) + ": " + bad.what, cell.column};
          }
          if (!seen.insert(c.id).second) throw Bad{c.label() + " has a column already", cell.column};
          f.columns.push_back(std::move(c));
          // Kept in step with f.columns, for the check for empty columns at the end.
          header_columns.push_back(cell.column);
        }
        header_line = line_no;
        continue;
      }
      const std::vector<Cell> cells = cells_of(line, separator);
      // With two variables a row needs three cells. A row of four is reported at its fourth cell,
      // cells[3]; a row of two is reported just past the end of the line.
      if (cells.size() != f.columns.size() + 1)
        throw Bad{"the row has " + std::to_string(cells.size()) + " cells, the header " +
                      std::to_string(f.columns.size() + 1),
                  cells.size() > f.columns.size() + 1 ? cells[f.columns.size() + 1].column : line.size() + 1};
      double time = 0;
      const Cell& time_cell = cells[0];
      if (time_cell.text.empty()) throw Bad{"the row has no time", time_cell.column};
      if (!number_of(time_cell.text, time))
        throw Bad{not_a_number(time_cell.text, separator, ""), time_cell.column};
      if (time < 0 || time > kMaxFlightTime)
        throw Bad{"time " + shown(time_cell.text) + " is outside 0 to " +
                      std::to_string(int(kMaxFlightTime)) + " seconds",
                  time_cell.column};
      // Strictly rising times let value_at() use a binary search and keep the difference it
      // divides by above zero.
      if (!f.times.empty() && time <= f.times.back())
        throw Bad{"time " + shown(time_cell.text) + " does not rise (the row before is at " +
                      std::to_string(f.times.back()) + ")",
                  time_cell.column};
      for (size_t i = 1; i < cells.size(); ++i) {
        // The column simply gets no point here, so value_at() interpolates across the gap: with 1
        // at time 0, an empty cell at 5 and 3 at 10, it gives 2 at time 5.
        if (cells[i].text.empty()) continue;  // no new value in this row
        double v = 0;
        if (!number_of(cells[i].text, v))
          throw Bad{not_a_number(cells[i].text, separator, "column " + f.columns[i - 1].heading()),
                    cells[i].column};
        f.columns[i - 1].times.push_back(time);
        f.columns[i - 1].values.push_back(v);
      }
      // Recorded even when all the value cells in the row are empty.
      f.times.push_back(time);
    } catch (const Bad& bad) {
      return at(bad.column, bad.what);
    }
  }
  if (!separator) {
    // An empty text never enters the loop, and line numbers start at 1.
    line_no = std::max<size_t>(line_no, 1);
    return at(1, "the file is empty: no header \"time,ID,...\"");
  }
  if (f.times.empty()) {
    // Points at the line after the last, where a row was expected.
    ++line_no;
    return at(1, "no rows after the header");
  }
  for (size_t i = 0; i < f.columns.size(); ++i)
    if (f.columns[i].times.empty()) {
      // The fault shows only after the last row, but is reported at the variable's header cell.
      line_no = header_line;
      return at(header_columns[i], f.columns[i].label() + " has no value in any row");
    }
  return f;
}

common::Result<Flight> read_flight_file(const std::string& path) {
  auto text = common::read_text_file(path, kMaxFlightFile);
  // Only a read error is given the path here; the messages from parse_flight() carry it already.
  if (!text) return text.error().within(path);
  return parse_flight(text.value(), path);
}

namespace {

using Wide = __int128;

// Takes v of 0 or more; digits come out last first and are then reversed.
std::string digits_of(Wide v) {
  if (v == 0) return "0";
  std::string s;
  for (; v > 0; v /= 10) s += static_cast<char>('0' + static_cast<int>(v % 10));
  std::reverse(s.begin(), s.end());
  return s;
}

// from as whole * 10^-places, from its shortest decimal form; nullopt when
// that does not fit the arithmetic below.
std::optional<std::pair<Wide, int>> decimal_of(double from) {
  char text[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same double, so
  // 0.7 stays "7e-01".
  const auto r = std::to_chars(text, text + sizeof text, std::fabs(from), std::chars_format::scientific);
  const std::string_view s(text, r.ptr - text);  // "7e-01", "1.25e+02"
  const size_t e = s.find('e');
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to read.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exponent);
  Wide whole = 0;
  int digits = 0;
  for (char c : s.substr(0, e))
    if (c != '.') whole = whole * 10 + (c - '0'), ++digits;
  // "1.25e+02" has three digits and exponent 2, so 125 with 0 places; "7e-01" gives 7 with 1
  // place.
  int places = digits - 1 - exponent;
  // At most 17 digits and 17 added zeros keep whole below 10^34, while a signed 128-bit number
  // reaches about 1.7 * 10^38.
  if (places > 20 || places < -17) return std::nullopt;
  // Negative places become zeros on the number: "3e+02" starts as 3 with -2 places and ends as 300
  // with 0.
  for (; places < 0; ++places) whole *= 10;
  return std::pair{from < 0 ? -whole : whole, places};
}

}  // namespace

double frame_time(double from, int64_t frame, int fps) {
  const auto decimal = decimal_of(from);
  // Outside the range of the exact arithmetic, plain double arithmetic has to do.
  if (!decimal || fps <= 0 || frame < 0 || frame > kMaxFrameCount)
    return from + static_cast<double>(frame) / fps;
  const auto [whole, places] = *decimal;
  Wide scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  // The time is numerator / denominator exactly; written out in decimals
  // (as many as it has, up to 40) and read as a double, it is rounded once.
  Wide numerator = whole * fps + Wide{frame} * scale;
  // For from = 0.7, frame 1 and 10 fps, this is 80 / 100 and reads as 0.8, whereas 0.7 + 0.1 in
  // doubles gives 0.7999999999999999.
  const Wide denominator = Wide{fps} * scale;
  std::string text = numerator < 0 ? "-" : "";
  if (numerator < 0) numerator = -numerator;
  text += digits_of(numerator / denominator);
  Wide rest = numerator % denominator;
  if (rest != 0) text += '.';
  // The limit is needed because a fraction such as 1/60 never ends in decimals. rest stays below
  // the denominator, so each step yields a single digit.
  for (int i = 0; i < 40 && rest != 0; ++i) {
    rest *= 10;
    text += static_cast<char>('0' + static_cast<int>(rest / denominator));
    rest %= denominator;
  }
  double t = 0;
  std::from_chars(text.data(), text.data() + text.size(), t);
  return t;
}

int64_t frame_count(double from, double to, int fps) {
  // Written as a negation so that a NaN at either end also gives 0.
  if (!(to >= from) || fps <= 0) return 0;
  const double estimate = std::floor((to - from) * fps);
  // Also catches an infinite or NaN estimate, before the conversion to an integer.
  if (!(estimate < static_cast<double>(kMaxFrameCount))) return kMaxFrameCount;
  // The estimate can miss by rounding, so the loops below move it to the last frame whose
  // frame_time() is not after to. From 0.1 to 0.3 at 10 fps, the double product is just under 2
  // and floors to 1; frame 2 falls at exactly 0.3, so last becomes 2.
  int64_t last = static_cast<int64_t>(estimate);
  while (last > 0 && frame_time(from, last, fps) > to) --last;
  while (last + 1 < kMaxFrameCount && frame_time(from, last + 1, fps) <= to) ++last;
  // Frame 0 counts too, so that example gives 3 frames.
  return last + 1;
}

}  // namespace panel
