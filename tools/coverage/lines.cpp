/*
 * Turns the text of objdump, addr2line and an allow-list into vectors of records, reading one line
 * at a time. The three parsers share no state. The line-table parser skips every line its pattern
 * does not match, while the other two give an error on input they cannot place.
 */
#include "lines.h"

#include <regex>
#include <sstream>

namespace coverage {

std::vector<LineRange> parse_line_table(std::string_view objdump_output) {
  // "zunep.cpp    87    0x10001013    1    x": name, line, address, view, stmt;
  // a line of "-" ends a sequence.
  static const std::regex row(R"(^(\S+)\s+(\d+|-)\s+0x([0-9a-fA-F]+)(\s+\d+)?(\s+x)?\s*$)");
  std::vector<LineRange> ranges;
  std::optional<LineRange> open;  // the row whose range the next row ends
  std::istringstream in{std::string(objdump_output)};
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (!std::regex_match(text, m, row)) continue;
    const uint32_t address = static_cast<uint32_t>(std::stoul(m[3].str(), nullptr, 16));
    if (open && address > open->begin) {
      open->end = address;
      ranges.push_back(*open);
    }
    open.reset();
    if (m[2].str() != "-") open = LineRange{address, 0, m[1].str(), std::stoi(m[2].str())};
  }
  return ranges;
}

common::Result<std::vector<Frame>> parse_addr2line(std::string_view output, size_t addresses) {
  std::vector<Frame> frames;
  std::istringstream in{std::string(output)};
  std::string text;
  std::optional<std::string> function;  // a name waiting for its location
  while (std::getline(in, text)) {
    if (text.rfind("0x", 0) == 0 && !function) {
      frames.emplace_back();
      continue;
    }
    if (frames.empty()) return common::make_error("addr2line: \"" + text + "\" before any address");
    if (!function) {
      function = text;
      continue;
    }
    Frame& frame = frames.back();  // each later pair is the caller of the one before
    frame.function = *function;
    function.reset();
    const size_t colon = text.rfind(':');
    frame.file = text.substr(0, colon);
    frame.line = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
  }
  if (frames.size() != addresses) {
    return common::make_error("addr2line gave " + std::to_string(frames.size()) + " answers for " +
                            std::to_string(addresses) + " addresses");
  }
  return frames;
}

common::Result<std::vector<Allowance>> parse_allow_list(std::string_view text,
                                                      const std::string& file_name) {
  std::vector<Allowance> entries;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line.substr(first));
    Allowance entry;
    // std::ws drops the blanks before the reason, so an entry followed by blanks alone leaves it
    // empty and is refused below.
    fields >> entry.where >> std::ws;
    std::getline(fields, entry.reason);
    // Blank and comment lines are counted too, so the number matches the file.
    entry.origin = file_name + ":" + std::to_string(number);
    if (entry.reason.empty())
      return common::make_error(entry.origin + ": \"" + entry.where + "\" needs a reason after it");
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace coverage
