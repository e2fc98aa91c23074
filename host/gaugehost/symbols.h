// Source places of module code, for fault records: the function and the
// file and line of a guest address, read from the module's debug copy (the
// same link, unstripped) by the cross toolchain's addr2line. A module built
// elsewhere has no debug copy, and a machine without that tool gives no
// places; faults are then reported by address and instruction alone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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
// tool cannot be run or knows nothing of the address. Each call runs the
// tool.
common::Result<std::string> source_place(const std::string& debug_copy, uint32_t address);

// source_place with what it found remembered, by debug copy (its path and
// last change, so that a rebuilt copy is asked again) and address: a module
// that faults on every call (as under a check) asks for the same place many
// times, and each answer costs a run of the tool. A program makes one at
// its edge and hands it to the modules it loads (LoadOptions::source_places).
class SourcePlaces {
 public:
  common::Result<std::string> place(const std::string& debug_copy, uint32_t address);

 private:
  struct Key {
    std::string copy;
    int64_t changed = 0;
    uint32_t address = 0;
    auto operator<=>(const Key&) const = default;
  };
  static constexpr size_t kMaxKnown = 4096;
  std::mutex mutex_;
  std::map<Key, common::Result<std::string>> known_;
};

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
