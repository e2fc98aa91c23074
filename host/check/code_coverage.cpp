// What share of a module's code the checks executed, by function and source
// line where a debug copy names them.
#include "check/checks.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "gaugehost/symbols.h"
#include "guest/pentium.h"
#include "pe/pe_format.h"

namespace check {

using gaugehost::Module;
using gaugehost::Routine;

// Works on run-time addresses, so the module may sit at any base. The lower bound is tested before
// the unsigned subtraction, which would wrap otherwise. The end is exclusive: a section of 0x1000
// bytes at 0x401000 holds 0x401FFF but not 0x402000.
bool in_code(const Module& m, uint32_t address) {
  for (const pe::SectionHeader& s : m.image().sections) {
    const uint32_t start = m.load_base() + s.virtual_address;
    if ((s.characteristics & pe::format::kSectionExecute) && address >= start &&
        address - start < s.virtual_size)
      return true;
  }
  return false;
}

// Decodes each executable section from its start to its end and marks an instruction as executed
// when its first byte lies in a run; the runs are therefore read as offsets from the image base.
// Without a decoder or a mapped image the result is an empty Coverage.
Coverage coverage_of(const pe::PeImage& image, std::span<const uint8_t> file,
                     const std::vector<guest::ByteRun>& runs, const std::string& debug_copy) {
  Coverage out;
  auto decoder = guest::PentiumCheck::create();
  if (!decoder) return out;
  auto mapped = pe::map_image(image, file, image.image_base);
  if (!mapped) return out;
  auto ran = [&](uint32_t rva) {
    for (const guest::ByteRun& r : runs)
      if (rva >= r.address && rva - r.address < r.size) return true;
    return false;
  };
  struct Code {
    uint32_t rva;
    bool executed;
  };
  std::vector<Code> code;
  for (const pe::SectionHeader& s : image.sections) {
    if (!(s.characteristics & pe::format::kSectionExecute)) continue;
    const uint32_t size = std::min<uint32_t>(s.virtual_size, static_cast<uint32_t>(mapped->size() - s.virtual_address));
    const std::span<const uint8_t> bytes(mapped->data() + s.virtual_address, size);
    for (const guest::DecodedInstruction& d : decoder->decode(bytes, s.virtual_address, size))
      code.push_back({d.address, ran(d.address)});
  }
  // The symbol lookup is given addresses at the preferred base, one per entry of code and in the
  // same order, so lines[i] describes code[i].
  std::vector<uint32_t> linked;
  for (const Code& c : code) linked.push_back(image.image_base + c.rva);
  std::vector<gaugehost::SourceLine> lines;
  if (!debug_copy.empty()) {
    // A result of another length could not be paired by index. It is dropped like a failed lookup,
    // debug_copy stays empty in the result, and the plain count below is used.
    if (auto got = gaugehost::source_lines(debug_copy, linked); got && got->size() == code.size()) {
      lines = std::move(got).value();
      out.debug_copy = debug_copy;
    }
  }
  if (lines.empty()) {
    // Every instruction of the executable sections, padding included.
    for (const Code& c : code) {
      ++out.instructions;
      out.executed += c.executed;
    }
    return out;
  }
  std::map<std::string, FunctionCoverage> functions;
  std::map<std::string, std::map<std::string, bool>> line_ran;  // function -> "file:line" -> any ran
  for (size_t i = 0; i < code.size(); ++i) {
    const gaugehost::SourceLine& l = lines[i];
    if (l.function.empty() || l.line == 0) continue;  // no source: padding, or the toolchain's own
    ++out.instructions;
    out.executed += code[i].executed;
    FunctionCoverage& f = functions[l.function];
    f.function = l.function;
    if (f.file.empty()) f.file = l.function_file;
    ++f.instructions;
    f.executed += code[i].executed;
    const std::string where = std::filesystem::path(l.file).filename().string() + ":" + std::to_string(l.line);
    // The first instruction of a line creates its entry as false, and one executed instruction
    // turns it true for good. A line of three instructions of which one ran is thus not listed as
    // missed.
    line_ran[l.function][where] |= code[i].executed;
  }
  // Functions come out in name order. Their lines are sorted as text, so "a.cpp:10" stands before
  // "a.cpp:9".
  for (auto& [name, f] : functions) {
    for (const auto& [where, any] : line_ran[name])
      if (!any) f.lines_not_run.push_back(where);
    out.functions.push_back(std::move(f));
  }
  return out;
}

}  // namespace check
