// Source places of module code, for fault records: the function and the
// file and line of a guest address, read from the module's debug copy (the
// same link, unstripped) by the cross toolchain's addr2line. A module built
// elsewhere has no debug copy, and a machine without that tool gives no
// places; faults are then reported by address and instruction alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace gaugehost {

// The debug copy of the module at module_path: the file of the same name in
// a "debug" folder beside it, when there is one.
std::optional<std::string> debug_copy_beside(const std::string& module_path);

// Where address (at the debug copy's preferred base) lies in the source:
// "LightStateCallback at gauges/zunep/zunep.cpp:91", with the function it
// was inlined into where it was ("fpu_leave at framework/fpu.h:82, inlined
// in LightStateCallback at gauges/zunep/zunep.cpp:93"). An error when the
// tool cannot be run or knows nothing of the address.
common::Result<std::string> source_place(const std::string& debug_copy, uint32_t address);

// Where each of many addresses (at the debug copy's preferred base) lies, in
// one run of the tool: the innermost file and line, and the function the
// code belongs to (for inlined code, the function it was inlined into).
// Addresses the copy knows nothing of give an empty function and line 0.
struct SourceLine {
  std::string function;       // outermost
  std::string function_file;  // where that function's code stands
  std::string file;           // innermost, where the instruction's own line is
  int line = 0;
};
common::Result<std::vector<SourceLine>> source_lines(const std::string& debug_copy,
                                                   const std::vector<uint32_t>& addresses);

}  // namespace gaugehost
