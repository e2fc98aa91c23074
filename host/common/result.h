// Errors as values: every layer of the stand-in host returns Result<T>, and
// only the command line turns an Error into a line on stderr.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

// What kind of failure a guest fault is.
enum class FaultKind {
  kRead,          // a read of unmapped or unreadable memory
  kWrite,         // a write to unmapped or unwritable memory
  kFetch,         // execution reached unmapped or non-executable memory
  kMemory,        // any other memory access the engine refused
  kBudget,        // the call would have run past its instruction budget
  kStack,         // the callee removed the wrong number of argument bytes
  kFpuStack,      // the x87 register stack was not left as the call requires
  kFpuControl,    // the callee returned with another x87 control word
  kFpuException,  // the callee left an x87 exception flag its caller unmasks
  kInstruction,   // an instruction the Pentium lacks, or no instruction at all
  kBreakpoint,    // an int3 outside the host stubs
  kDivide,        // a divide error
  kInterrupt,     // any other interrupt
  kService,       // a host service or function reported an error
  kOverrun,       // a callback wrote past the text buffer it was given
  kTimeout,       // the call ran past the wall-clock limit
  kStopped,       // the engine stopped before the call returned
  kEmulator,      // the engine failed
};

// The kind's name as printed: "read", "fpu stack", ...
const char* name(FaultKind kind);
std::ostream& operator<<(std::ostream& out, FaultKind kind);

// One failure of guest code: what went wrong, where the guest was, and what
// the host had asked it to do.
struct GuestFault {
  FaultKind kind = FaultKind::kEmulator;
  uint32_t eip = 0;          // guest instruction pointer at the fault
  uint32_t address = 0;      // guest address involved (0 where none)
  std::string access;        // what was attempted at address, if anything
  std::string region;        // tag of the region address lies in, or "unmapped"
  std::string activity;      // what the host was running ("FuelTotalCallback via element 1", ...)
  std::string last_service;  // last host service the guest called, or empty
  std::string instruction;   // the instruction at eip ("fld qword ptr [eax]"), where known
  std::string source;        // its function and source line ("LightStateCallback at zunep.cpp:91")

  // One line: "guest fault (write) at eip 0x10001234 (mov dword ptr [eax], 1): address 0x0
  // (unmapped) while ..."
  std::string describe() const;
};

struct Error {
  std::string message;
  std::optional<GuestFault> fault;  // set when the failure is a guest fault

  static Error from_fault(GuestFault fault);
  // The same error with "context: " in front of the message.
  Error within(const std::string& context) const;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation with no value.
struct Ok {};
using Status = Result<Ok>;

inline Error make_error(std::string message) { return Error{std::move(message), std::nullopt}; }

// printf-style hex for messages: hex(0x1a) -> "0x1a".
std::string hex(uint64_t value);

}  // namespace common

// Propagates an error from an expression yielding Result<T>; binds the value.
#define HOST_TRY_ASSIGN(var, expr)                         \
  auto var##_result_ = (expr);                             \
  if (!var##_result_.ok()) return var##_result_.error();   \
  auto var = std::move(var##_result_).value()

#define HOST_TRY(expr)                                     \
  do {                                                     \
    auto try_result_ = (expr);                             \
    if (!try_result_.ok()) return try_result_.error();     \
  } while (0)
