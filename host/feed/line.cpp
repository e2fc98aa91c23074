/*
 * Turns received datagrams into checked rows of host values and keeps the running record of what
 * came in. parse_datagram checks size and bytes, splits the text and hands the lines to
 * parse_line, whose result is either a Line or a Refused. Intake::take runs that parsing before it
 * locks, since the feed is const, then books the results under the mutex that also covers the
 * counters, the newest line and the arrival times. newest() hands a line out once, while last()
 * and status() read it without marking it as taken.
 */
#include "line.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "common/text.h"

namespace feed {

namespace {

// A field's text as shown in a reason: at most 24 characters, printable.
std::string shown(std::string_view text) { return common::quote(text, '\'', 24); }

// A carriage return is stripped at the back but not at the front, so one standing before a number
// stays in the cell and makes it fail as not a number.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Printable ASCII and the three characters that lay out lines; a UTF-8 letter outside ASCII is
// therefore refused as binary, even inside a field.
bool is_text(unsigned char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\r' || c == '\n'; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

const char* name(Refusal reason) {
  // status() casts the indices 0 to kRefusals - 1 to Refusal and uses these names as JSON keys, so
  // a new reason needs a case here and a higher kRefusals.
  switch (reason) {
    case Refusal::kFieldCount: return "field count";
    case Refusal::kNotNumber: return "not a number";
    case Refusal::kNotFinite: return "not finite";
    case Refusal::kOversized: return "oversized";
    case Refusal::kBinary: return "binary";
    case Refusal::kSource: return "source";
  }
  return "?";
}

Judged parse_line(const Feed& feed, std::string_view text) {
  Line line;
  line.values.reserve(feed.fields.size());
  size_t start = 0, count = 0;
  // Counted first, so that a line with too many fields says so rather than
  // naming the first bad number in it.
  for (char c : text) count += c == ',';
  // There is one more field than commas: an empty text counts as 1 field, and "1,2," as 3 with the
  // last one empty.
  ++count;
  if (count != feed.fields.size())
    return Refused{Refusal::kFieldCount, std::to_string(count) + (count == 1 ? " field" : " fields") +
                                             ", the feed has " + std::to_string(feed.fields.size())};
  for (const Field& field : feed.fields) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view cell = trimmed(text.substr(start, comma - start));
    // After the last cell this is text.size() + 1, a start on which substr would throw. The count
    // check above makes the loop end before it is used.
    start = comma + 1;
    double v = 0;
    const char* end = cell.data() + cell.size();
    // from_chars ignores the locale and takes no leading plus sign, so "+5" is refused. It does
    // read "nan" and "inf", which the finite check below deals with.
    const auto r = std::from_chars(cell.data(), end, v);
    // The whole cell must have been a number for this reason: "1e999" is out of range, while
    // "1e999x" falls through to not a number.
    if (r.ec == std::errc::result_out_of_range && r.ptr == end)
      return Refused{Refusal::kNotFinite, "field \"" + field.name + "\": " + shown(cell) + " is out of range"};
    if (cell.empty() || r.ec != std::errc() || r.ptr != end)
      return Refused{Refusal::kNotNumber, "field \"" + field.name + "\": " + shown(cell) + " is not a number"};
    if (!std::isfinite(v)) {
      if (field.finite)
        return Refused{Refusal::kNotFinite, "field \"" + field.name + "\": " + shown(cell) +
                                                " where the field takes finite numbers only"};
      line.values.push_back(v);  // NaN and infinity pass through the conversion as they are
      continue;
    }
    // With a scale of 2 and an offset of -1, the text 3.5 gives 6.
    const double value = v * field.scale + field.offset;
    // A finite number can still overflow here, such as 1e308 with a scale of 10.
    if (!std::isfinite(value))
      return Refused{Refusal::kNotFinite, "field \"" + field.name + "\": " + shown(cell) +
                                              " is out of range once scaled"};
    line.values.push_back(value);
  }
  return line;
}

std::vector<Judged> parse_datagram(const Feed& feed, std::string_view bytes, size_t length) {
  // length is larger than bytes.size() when the datagram was cut to fit a buffer, so both are held
  // to the limit. The datagram gives one refusal, however many lines it had.
  if (length > kMaxDatagram || bytes.size() > kMaxDatagram)
    return {Refused{Refusal::kOversized, std::to_string(std::max(length, bytes.size())) +
                                             " bytes, over the limit of " + std::to_string(kMaxDatagram)}};
  // The whole datagram is scanned before a line is parsed, so one bad byte in the last line also
  // refuses the good lines before it.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (!is_text(c)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", c);
      return {Refused{Refusal::kBinary, std::string("byte ") + hex + " at offset " + std::to_string(i)}};
    }
  }
  std::vector<Judged> judged;
  size_t start = 0;
  // The bound includes bytes.size() so that an empty datagram gets one turn. Its blank text goes
  // to parse_line and is refused; a lone newline ends the same way, so neither passes uncounted.
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The newline that ends the datagram, and blank lines between, carry nothing.
    if (!trimmed(line).empty() || (judged.empty() && last)) judged.push_back(parse_line(feed, line));
    if (last) break;
    start = end + 1;
  }
  return judged;
}

void set_variables(panel::Panel& panel, const Feed& feed, const Line& line) {
  for (size_t i = 0; i < feed.fields.size() && i < line.values.size(); ++i)
    panel.set(feed.fields[i].id, line.values[i]);
}

Intake::Intake(Feed feed, std::string source) : feed_(std::move(feed)), source_(std::move(source)) {}

// The caller holds mutex_, as for count_line.
void Intake::count_refusal(const Refused& refused, Clock::time_point at) {
  ++refused_[static_cast<size_t>(refused.reason)];
  last_refused_ = refused;
  last_refused_at_ = at;
}

void Intake::count_line(Clock::time_point at) {
  // The slot is written before lines_ moves on. Once 2048 lines are in, the next one goes to slot
  // 0 again, over the oldest time.
  times_[lines_ % kTimes] = at;
  ++lines_;
}

std::vector<Line> Intake::take(std::string_view bytes, size_t length, const std::string& from,
                               Clock::time_point at) {
  auto judged = parse_datagram(feed_, bytes, length);
  std::vector<Line> good;
  std::lock_guard lock(mutex_);
  // Updated even when all the datagram's lines are refused; refuse_source leaves it alone.
  sender_ = from;
  for (Judged& j : judged) {
    if (auto* refused = std::get_if<Refused>(&j)) {
      count_refusal(*refused, at);
      continue;
    }
    count_line(at);
    // If the last line was taken and a datagram then brings three good ones, the second and third
    // each replace an untaken line, so dropped_ grows by 2.
    if (last_ && !last_taken_) ++dropped_;
    // This copies the line, so it must come before the move into good. count_line has already run,
    // which makes the first number 1.
    last_ = Timed{std::get<Line>(j), at, lines_};
    last_taken_ = false;
    good.push_back(std::move(std::get<Line>(j)));
  }
  return good;
}

void Intake::refuse_source(const std::string& from, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  count_refusal({Refusal::kSource, "from " + from + ", which is not a named source"}, at);
}

std::optional<Timed> Intake::newest() {
  std::lock_guard lock(mutex_);
  if (!last_ || last_taken_) return std::nullopt;
  // The line itself stays in last_, so status() can go on showing its values and age after it was
  // taken.
  last_taken_ = true;
  return last_;
}

std::optional<Timed> Intake::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

uint64_t Intake::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

uint64_t Intake::refused(Refusal reason) const {
  std::lock_guard lock(mutex_);
  return refused_[static_cast<size_t>(reason)];
}

uint64_t Intake::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool Intake::silent(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // A rate of 10 gives 0.3 s, so the 1 s floor holds; a rate of 0.5 gives 6 s. Before the first
  // line the feed counts as silent.
  const double after = std::max(kSilentAfter, 3.0 / feed_.rate);
  return !last_ || seconds(now - last_->at) >= after;
}

nlohmann::json Intake::status(Clock::time_point now) const {
  // silent() locks mutex_ itself and std::mutex is not recursive, so this call has to come before
  // the lock below.
  const bool quiet = silent(now);
  std::lock_guard lock(mutex_);
  using nlohmann::json;
  json refused = json::object();
  uint64_t total = 0;
  for (size_t i = 0; i < kRefusals; ++i) {
    refused[name(static_cast<Refusal>(i))] = refused_[i];
    total += refused_[i];
  }
  refused["total"] = total;
  // Lines in the second up to now, newest first; when every time kept is
  // within it, the rate those times give.
  double recent = 0;
  // Before the ring has filled, the slots past lines_ hold no arrival time and must not be
  // counted.
  const uint64_t kept = std::min<uint64_t>(lines_, kTimes);
  uint64_t within = 0;
  while (within < kept && now - times_[(lines_ - 1 - within) % kTimes] < std::chrono::seconds(1)) ++within;
  recent = static_cast<double>(within);
  // lines_ % kTimes is the next slot to be overwritten and so holds the oldest time. If the 2048
  // times span 0.5 s, the rate is 4096. The 1e-6 floor avoids a division by zero.
  if (within == kTimes) recent = kTimes / std::max(1e-6, seconds(now - times_[lines_ % kTimes]));
  json values = json::object();
  if (last_)
    for (size_t i = 0; i < feed_.fields.size() && i < last_->line.values.size(); ++i) {
      const double v = last_->line.values[i];
      // JSON has no NaN or infinity, so these are written as strings.
      values[feed_.fields[i].name] = std::isfinite(v) ? json(v) : json(std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
    }
  json out = {{"source", source_},
              {"sender", sender_.empty() ? json(nullptr) : json(sender_)},
              {"lines", lines_},
              {"per_second", recent},
              {"age", last_ ? json(seconds(now - last_->at)) : json(nullptr)},
              {"silent", quiet},
              {"silent_since", nullptr},
              {"refused", refused},
              {"last_refused", nullptr},
              {"dropped", dropped_},
              {"values", values}};
  if (quiet && last_) {
    // Clock is steady and has no calendar time, so the line's age is subtracted from the wall
    // clock. The result is when the last line arrived, not when the silence limit was passed.
    const auto wall = std::chrono::system_clock::now() - (now - last_->at);
    out["silent_since"] = std::chrono::duration<double>(wall.time_since_epoch()).count();
  }
  if (last_refused_)
    out["last_refused"] = {{"reason", name(last_refused_->reason)},
                           {"detail", last_refused_->detail},
                           {"age", seconds(now - last_refused_at_)}};
  return out;
}

}  // namespace feed
