// The pieces of the coverage report that read tool output and text files:
// the line table as the MinGW objdump prints it (--dwarf=decodedline), the
// function names addr2line gives, and the allow-list files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace coverage {

// One address range of the line table: [begin, end) came from line of file
// (the name as the table gives it, without its folder).
struct LineRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  std::string file;
  int line = 0;
};

// The ranges of every sequence, in table order. Rows at the same address
// leave only the last one; the ends of sequences close the last range, and
// what lies between sequences is no range at all.
std::vector<LineRange> parse_line_table(std::string_view objdump_output);

// The outermost function at an address and where it stands, from
// `addr2line -a -f -i -C` (for inlined code the last frame is the caller
// the code was inlined into).
struct Frame {
  std::string function;
  std::string file;  // as addr2line prints it (a full path when it knows one)
  int line = 0;
};
// One entry per address in the order given, read from the whole output.
common::Result<std::vector<Frame>> parse_addr2line(std::string_view output, size_t addresses);

// One line of an allow-list file: "<where> <reason>", where is
// "<path>:<line>" (the path from the source tree's top) or a function name.
// '#' starts a comment line.
struct Allowance {
  std::string where;
  std::string reason;
  std::string origin;  // "<file>:<line number>" of the entry, for messages
};
common::Result<std::vector<Allowance>> parse_allow_list(std::string_view text,
                                                      const std::string& file_name);

}  // namespace coverage
