#include "result.h"

#include <cstdio>

namespace host {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string GuestFault::describe() const {
  std::string line = "guest fault (" + kind + ") at eip " + hex(eip);
  if (!access.empty() || address != 0) {
    line += ": " + (access.empty() ? std::string("address") : access) + " " + hex(address);
    if (!region.empty()) line += " (" + region + ")";
  }
  if (!activity.empty()) line += " while running " + activity;
  if (!last_service.empty()) line += "; last service call: " + last_service;
  return line;
}

Error Error::from_fault(GuestFault fault) {
  std::string message = fault.describe();
  return Error{std::move(message), std::move(fault)};
}

Error Error::within(const std::string& context) const {
  Error e = *this;
  e.message = context + ": " + message;
  return e;
}

}  // namespace host
