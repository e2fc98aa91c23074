// Source places of module code, for fault records: the function and the
// file and line of a guest address, read from the module's debug copy (the
// same link, unstripped) by the cross toolchain's addr2line. A module built
// elsewhere has no debug copy, and a machine without that tool gives no
// places; faults are then reported by address and instruction alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
host::Result<std::string> source_place(const std::string& debug_copy, uint32_t address);

}  // namespace gaugehost
