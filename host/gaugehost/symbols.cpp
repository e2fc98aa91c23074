/*
 * Turns guest addresses into source places by running addr2line as a child process and parsing its
 * text. source_place asks about one address and words the answer for a fault record; source_lines
 * asks about many in groups and returns records in the order of the addresses. SourcePlaces sits
 * in front of source_place and keeps its answers, errors included, in a map guarded by a mutex.
 * Both queries go through output_of, so a tool that cannot start or fails comes back as an error,
 * not as an empty answer.
 */
#include "gaugehost/symbols.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/process.h"

namespace gaugehost {

namespace {

// The cross toolchain's addr2line, found on PATH.
constexpr const char* kAddr2line = "i686-w64-mingw32-addr2line";

// Runs argv (no shell) and gives what it printed on stdout.
common::Result<std::string> output_of(const std::vector<std::string>& argv) {
  common::ProcessResult run = common::run_process(argv);
  if (!run.started) return common::make_error(argv[0] + " cannot be run");
  if (!run.succeeded) return common::make_error(argv[0] + " failed");
  // A member of a local is not moved on return by itself; without the move the whole output would
  // be copied.
  return std::move(run.output);
}

}  // namespace

std::optional<std::string> debug_copy_beside(const std::string& module_path) {
  const std::filesystem::path path(module_path);
  std::filesystem::path copy = path.parent_path() / "debug" / path.filename();
  std::error_code error;
  // With the error_code overload a missing or unreadable path counts as no copy instead of
  // throwing.
  if (!std::filesystem::is_regular_file(copy, error)) return std::nullopt;
  return copy.string();
}

common::Result<std::string> SourcePlaces::place(const std::string& debug_copy, uint32_t address) {
  std::error_code error;
  const auto changed = std::filesystem::last_write_time(debug_copy, error);
  // When the file's time cannot be read, 0 stands in, and the tool's own answer decides what the
  // caller gets.
  const Key key{debug_copy, error ? 0 : changed.time_since_epoch().count(), address};
  {
    // The lock ends before the tool runs, so a slow run does not hold up other threads. Two
    // threads may then both ask for one key; emplace keeps the first answer.
    std::lock_guard lock(mutex_);
    if (auto it = known_.find(key); it != known_.end()) return it->second;
  }
  common::Result<std::string> found = source_place(debug_copy, address);
  std::lock_guard lock(mutex_);
  // A full map is emptied whole, which bounds it without tracking the age of entries.
  if (known_.size() >= kMaxKnown) known_.clear();
  known_.emplace(key, found);
  return found;
}

common::Result<std::string> source_place(const std::string& debug_copy, uint32_t address) {
  HOST_TRY_ASSIGN(out, output_of({kAddr2line, "-f", "-i", "-C", "-e", debug_copy,
                                  common::hex(address)}));
  // Pairs of lines, function then file:line, innermost first.
  struct Frame {
    std::string function, place;
  };
  std::vector<Frame> frames;
  std::istringstream in(out);
  for (std::string function, place; std::getline(in, function) && std::getline(in, place);)
    frames.push_back({function, place});
  if (frames.empty() || frames.front().place.rfind("??", 0) == 0)
    return common::make_error("no source line for " + common::hex(address) + " in " + debug_copy);
  auto text = [](const Frame& f) { return f.function + " at " + f.place; };
  std::string said = text(frames.front());
  // Frames between the innermost and the outermost are left out: a in b in c reads "a at ...,
  // inlined in c at ...".
  if (frames.size() > 1) said += ", inlined in " + text(frames.back());
  return said;
}

namespace {

// "path/file.cpp:91 (discriminator 2)" as its file and line; "??:0" as none.
std::pair<std::string, int> file_and_line(const std::string& place) {
  // The last colon is the one before the line number; a drive letter's colon comes earlier. atoi
  // stops at the first non-digit, so a discriminator is ignored and "?" gives 0.
  const size_t colon = place.rfind(':');
  if (colon == std::string::npos || place.rfind("??", 0) == 0) return {"", 0};
  return {place.substr(0, colon), std::atoi(place.c_str() + colon + 1)};
}

}  // namespace

common::Result<std::vector<SourceLine>> source_lines(const std::string& debug_copy,
                                                   const std::vector<uint32_t>& addresses) {
  std::vector<SourceLine> lines;
  // The tool takes the addresses in groups, so that no command line grows
  // without bound; -a starts each address's frames with the address itself.
  constexpr size_t kGroup = 2000;
  // 4500 addresses make three runs, of 2000, 2000 and 500; no addresses make none.
  for (size_t start = 0; start < addresses.size(); start += kGroup) {
    std::vector<std::string> argv = {kAddr2line, "-a", "-f", "-i", "-C", "-e", debug_copy};
    const size_t end = std::min(addresses.size(), start + kGroup);
    for (size_t i = start; i < end; ++i) argv.push_back(common::hex(addresses[i]));
    HOST_TRY_ASSIGN(out, output_of(argv));
    std::istringstream in(out);
    std::vector<std::pair<std::string, std::string>> frames;  // function, place; innermost first
    // Turns the frames gathered for one address into one record. An address without frames still
    // gets an empty one, so that lines[i] keeps answering addresses[i].
    auto close = [&] {
      if (frames.empty()) {
        lines.push_back({});
        return;
      }
      SourceLine l;
      const auto [file, line] = file_and_line(frames.front().second);
      l.file = file;
      l.line = line;
      if (line != 0 && frames.back().first != "??") {
        l.function = frames.back().first;
        l.function_file = file_and_line(frames.back().second).first;
      }
      lines.push_back(std::move(l));
      frames.clear();
    };
    bool started = false;
    for (std::string text; std::getline(in, text);) {
      // A function name cannot start with a digit, so "0x" marks the next address. Place lines are
      // read together with their function and never reach this test.
      if (text.rfind("0x", 0) == 0) {
        if (started) close();
        started = true;
        continue;
      }
      std::string place;
      if (!std::getline(in, place)) break;
      frames.push_back({text, place});
    }
    // No further address line follows the last one, so its frames are closed here.
    if (started) close();
    // lines grows across groups, so it is compared with end, the number of addresses asked so far.
    if (lines.size() != end) return common::make_error(debug_copy + ": the tool's answer does not match the addresses");
  }
  return lines;
}

}  // namespace gaugehost
