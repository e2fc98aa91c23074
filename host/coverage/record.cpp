/*
 * Keeps executed byte runs per module build and moves them to and from text. merge() is the one
 * way into a list of records: parse() sends each module it reads through it, and read_folder()
 * does so again across files. Whatever the input order, the runs therefore come out sorted,
 * non-empty and apart. format() writes the runs as it finds them, and parse() reads the same lines
 * back.
 */
#include "coverage/record.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/text.h"

namespace coverage {

namespace {

constexpr std::string_view kHeader = "gaugehost coverage 1";

// Sorts runs and joins the ones that touch or overlap.
void normalise(std::vector<guest::ByteRun>& runs) {
  // The joining below looks only at the last run kept, which is enough once addresses ascend.
  std::sort(runs.begin(), runs.end(), [](const guest::ByteRun& a, const guest::ByteRun& b) {
    return a.address < b.address;
  });
  std::vector<guest::ByteRun> joined;
  for (const guest::ByteRun& run : runs) {
    if (run.size == 0) continue;
    if (!joined.empty()) {
      guest::ByteRun& last = joined.back();
      // The ends are computed in 64 bits, since address plus size can pass the top of 32.
      const uint64_t last_end = uint64_t{last.address} + last.size;
      // An end is one past the last byte, so equality means the runs touch: 0x10 size 4 and 0x14
      // size 2 become 0x10 size 6.
      if (run.address <= last_end) {
        // The larger end wins, so a run inside the last one does not shorten it.
        const uint64_t end = std::max<uint64_t>(last_end, uint64_t{run.address} + run.size);
        last.size = static_cast<uint32_t>(end - last.address);
        continue;
      }
    }
    joined.push_back(run);
  }
  runs = std::move(joined);
}

}  // namespace

uint64_t hash_bytes(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  // FNV-1a xors before it multiplies; the product wraps modulo 2^64. Changing either step would
  // stop new records matching stored hashes.
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

void merge(std::vector<ModuleRecord>& records, ModuleRecord record) {
  auto same = std::find_if(records.begin(), records.end(), [&](const ModuleRecord& r) {
    return r.name == record.name && r.hash == record.hash;
  });
  if (same == records.end()) {
    // A first record is normalised too, as its runs may come in any order.
    normalise(record.runs);
    records.push_back(std::move(record));
    return;
  }
  same->runs.insert(same->runs.end(), record.runs.begin(), record.runs.end());
  normalise(same->runs);
}

std::string format(const std::vector<ModuleRecord>& records) {
  std::ostringstream out;
  // std::hex stays set on the stream, so hashes, addresses and sizes are all hex without "0x":
  // address 0x1000 with size 0x58 is "run 1000 58".
  out << kHeader << '\n' << std::hex;
  for (const ModuleRecord& r : records) {
    out << "module " << r.hash << ' ' << r.name << '\n';
    for (const guest::ByteRun& run : r.runs) out << "run " << run.address << ' ' << run.size << '\n';
  }
  return out.str();
}

common::Result<std::vector<ModuleRecord>> parse(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line != kHeader)
    return common::make_error("not a coverage record (no \"" + std::string(kHeader) + "\" line)");
  std::vector<ModuleRecord> read;
  for (int number = 2; std::getline(in, line); ++number) {
    const auto bad = [&](const std::string& why) {
      return common::make_error("line " + std::to_string(number) + ": " + why);
    };
    std::istringstream fields(line);
    std::string word;
    fields >> word >> std::hex;
    if (word == "module") {
      ModuleRecord r;
      // std::ws drops the separating space and getline takes the rest of the line, so a name may
      // contain spaces.
      if (!(fields >> r.hash >> std::ws) || !std::getline(fields, r.name) || r.name.empty())
        return bad("a module needs a hash and a name");
      read.push_back(std::move(r));
    } else if (word == "run") {
      guest::ByteRun run;
      // A run belongs to the latest module line, so one must have come before it.
      if (read.empty() || !(fields >> run.address >> run.size))
        return bad("a run needs a module before it, an address and a size");
      read.back().runs.push_back(run);
    } else if (!word.empty()) {
      return bad("\"" + line + "\"");
    }
  }
  std::vector<ModuleRecord> records;
  // The same build may be listed twice in one text; merging makes it one record.
  for (ModuleRecord& r : read) merge(records, std::move(r));
  return records;
}

common::Result<std::vector<ModuleRecord>> read_folder(const std::string& dir) {
  std::error_code error;
  std::vector<ModuleRecord> merged;
  // If dir cannot be opened, the iterator equals the end, the loop does nothing and error is
  // reported after it.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    auto text = common::read_text_file(entry.path().string(), uint64_t{64} << 20);
    // One unreadable or malformed file fails the whole folder, with its path in the message.
    if (!text) return text.error().within(entry.path().string());
    auto records = parse(text.value());
    if (!records) return common::make_error(entry.path().string() + ": " + records.error().message);
    for (ModuleRecord& r : *records) merge(merged, std::move(r));
  }
  if (error) return common::make_error("reading " + dir + ": " + error.message());
  return merged;
}

}  // namespace coverage
