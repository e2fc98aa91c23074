/*
 * Turns failures into the text a person reads. A GuestFault becomes one line in describe(), which
 * takes the kind's word from name() and prints numbers through hex(). from_fault() makes that line
 * the Error's message and keeps the fault beside it, and within() adds context in front.
 */
#include "result.h"

#include <cstdio>
#include <ostream>

namespace common {

std::string hex(uint64_t value) {
  // The longest result is "0x", 16 digits and the NUL, 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

const char* name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kRead: return "read";
    case FaultKind::kWrite: return "write";
    case FaultKind::kFetch: return "fetch";
    case FaultKind::kMemory: return "memory";
    case FaultKind::kBudget: return "budget";
    case FaultKind::kStack: return "stack";
    case FaultKind::kFpuStack: return "fpu stack";
    case FaultKind::kFpuControl: return "fpu control";
    case FaultKind::kFpuException: return "fpu exception";
    case FaultKind::kInstruction: return "instruction";
    case FaultKind::kBreakpoint: return "breakpoint";
    case FaultKind::kDivide: return "divide";
    case FaultKind::kInterrupt: return "interrupt";
    case FaultKind::kService: return "service";
    case FaultKind::kOverrun: return "overrun";
    case FaultKind::kTimeout: return "timeout";
    case FaultKind::kStopped: return "stopped";
    case FaultKind::kEmulator: return "emulator";
  }
  // Reached only by a value that is no enumerator, such as one made by a cast.
  return "unknown";
}

std::ostream& operator<<(std::ostream& out, FaultKind kind) { return out << name(kind); }

std::string GuestFault::describe() const {
  std::string line = std::string("guest fault (") + name(kind) + ") at eip " + hex(eip);
  if (!instruction.empty()) line += " (" + instruction + ")";
  if (!source.empty()) line += " in " + source;
  // An access at address 0 still prints "0x0"; address 0 with no access means there is nothing to
  // show.
  if (!access.empty() || address != 0) {
    line += ": " + (access.empty() ? std::string("address") : access) + " " + hex(address);
    if (!region.empty()) line += " (" + region + ")";
  }
  if (!activity.empty()) line += " while running " + activity;
  if (!last_service.empty()) line += "; last service call: " + last_service;
  return line;
}

Error Error::from_fault(GuestFault fault) {
  // The line must be built before fault is moved from below.
  std::string message = fault.describe();
  return Error{std::move(message), std::move(fault)};
}

Error Error::within(const std::string& context) const {
  // The copy keeps fault, and the outermost context ends up first: within("a") then within("b")
  // gives "b: a: message".
  Error e = *this;
  e.message = context + ": " + message;
  return e;
}

}  // namespace common
