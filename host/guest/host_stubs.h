// The host functions the guest can call, each behind a stub of its own in
// guest memory (int3; ret N), and the log of the calls made to them.
//
// The log is kept compact (a stub index and a run of argument words per
// call, no strings) and turned into HostFunctionCall records only when
// someone asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guest/machine.h"

namespace guest {

inline constexpr uint32_t kStubSize = 8;  // int3; ret imm16; padding

class HostStubs {
 public:
  struct Stub {
    uint32_t address = 0;
    std::string name;
    uint16_t arg_bytes = 0;
    HostFunction fn;
  };

  // The stub's code: int3, then "ret imm16" for a callee that pops, plain
  // "ret" otherwise.
  static std::vector<uint8_t> code(uint16_t arg_bytes);

  // Where the next stub goes, when the page being filled has room for it.
  std::optional<uint32_t> next_address() const;
  // Starts filling a new stub page.
  void start_page(uint32_t page);
  // Adds a stub at next_address().
  void add(std::string name, uint16_t arg_bytes, HostFunction fn);
  // The index of the stub at address (where its int3 is).
  std::optional<uint32_t> find(uint32_t address) const;
  const Stub& operator[](uint32_t index) const { return stubs_[index]; }

  // The call log of the call in progress (or of the last one).
  void clear_log() {
    logged_.clear();
    logged_args_.clear();
    calls_current_ = false;
  }
  void log(uint32_t stub, std::span<const uint32_t> args, uint32_t result, bool failed);
  size_t logged_count() const { return logged_.size(); }
  LoggedHostCall logged(size_t index) const;
  // The name of the last host function called, or empty.
  std::string last_called() const;
  const std::vector<HostFunctionCall>& calls() const;

 private:
  std::vector<Stub> stubs_;  // sorted by address (stubs are handed out upwards)
  uint32_t page_ = 0;        // the stub page being filled, 0 before the first
  uint32_t page_used_ = 0;

  struct LoggedCall {
    uint32_t stub = 0;       // index into stubs_
    uint32_t first_arg = 0;  // index into logged_args_
    uint32_t arg_count = 0;
    uint32_t result = 0;
    bool failed = false;
  };
  std::vector<LoggedCall> logged_;
  std::vector<uint32_t> logged_args_;
  mutable std::vector<HostFunctionCall> calls_;  // built from logged_ on demand
  mutable bool calls_current_ = true;
};

}  // namespace guest
