// A 32-bit x86 guest under Unicorn: tagged memory regions, host functions the
// guest can call, and calls into guest code with an instruction budget.
//
// Knows nothing of PE files or gauges. Every guest failure (bad read, write
// or fetch, budget exhausted, wrong stack on return, a call to a host
// function that reports an error) comes back as an Error carrying a
// common::GuestFault; the host process never crashes on guest behaviour.
//
// The machine maps a few regions of its own: "return sentinel" (the page
// every call returns to, at 0x00012000), "stack" (256 KiB, from allocate()
// at create()) and "host stubs" (one int3 stub per host function, from
// allocate() at the first add_host_function). Callers map their own regions
// at fixed addresses before that, or use allocate().
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/result.h"

namespace guest {

enum Perm : uint32_t { kRead = 1, kWrite = 2, kExec = 4 };

struct Region {
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t perms = 0;
  std::string tag;  // "image mivoru.gau", "stack", "host services", "text buffer 1", ...
};

class Machine;

// A run of guest bytes: [address, address + size).
struct ByteRun {
  uint32_t address = 0;
  uint32_t size = 0;
  friend bool operator==(const ByteRun&, const ByteRun&) = default;
};

// What a host function sees when the guest calls it. Arguments are read from
// the guest stack: arg(0) is the first 32-bit word after the return address.
struct HostCall {
  Machine& machine;
  uint32_t esp = 0;  // at the call, pointing at the return address
  common::Result<uint32_t> arg(uint32_t index) const;

  // How many argument words the handler looked at (highest index + 1); the
  // call log records at least this many.
  mutable uint32_t args_seen = 0;
};

// A host function returns the value for EAX, or an Error, which stops the
// guest call in progress with a fault of kind "service".
using HostFunction = std::function<common::Result<uint32_t>(HostCall&)>;

// Guest instructions a call may run unless the caller says otherwise: the
// host's default for every routine and callback, and what a budget of 0
// asks for.
inline constexpr uint64_t kDefaultBudget = 1'000'000;

// The x87 control word the host leaves for every call unless told
// otherwise: Windows' own, 53-bit precision, round to nearest, all
// exceptions masked.
inline constexpr uint16_t kDefaultFpuControl = 0x027F;

enum class Returns { kWord, kDouble };

struct CallResult {
  uint32_t eax = 0;
  double value = 0.0;          // ST(0) stored as a 64-bit double, when Returns::kDouble
  uint64_t instructions = 0;   // guest instructions executed inside counted regions
};

struct HostFunctionCall {     // one entry of the call log
  std::string name;
  std::vector<uint32_t> args;
  uint32_t result = 0;
  bool failed = false;        // the host function returned an Error (result 0)
};

// One entry of the call log as it is kept, without strings: the stub's guest
// address (as add_host_function returned it), the argument words (valid
// until the next call), the result, and whether the function failed.
struct LoggedHostCall {
  uint32_t stub = 0;
  std::span<const uint32_t> args;
  uint32_t result = 0;
  bool failed = false;
};

// What the host is doing, for fault records, as a callable that formats the
// text only when a fault needs it: Machine::call takes one where building the
// text on every call would cost more than the call. It refers to the
// callable, which must outlive the call (a lambda written in the call's
// argument list does).
class LazyActivity {
 public:
  template <class F>
    requires std::is_invocable_r_v<std::string, const F&>
  LazyActivity(const F& format)  // NOLINT: converts from any formatter
      : object_(&format),
        format_([](const void* object) -> std::string {
          return (*static_cast<const F*>(object))();
        }) {}
  std::string text() const { return format_(object_); }

 private:
  const void* object_;
  std::string (*format_)(const void*);
};

class Machine {
 public:
  static common::Result<std::unique_ptr<Machine>> create();
  ~Machine();

  // Maps a region (page-aligned base and size); overlapping regions are an Error.
  common::Status map(uint32_t base, uint32_t size, uint32_t perms, std::string tag);
  // Finds free, page-aligned guest address space of at least size bytes
  // above 0x00100000 and maps it.
  common::Result<uint32_t> allocate(uint32_t size, uint32_t perms, std::string tag);
  const std::vector<Region>& regions() const;
  // The tag of the region holding address, or "unmapped".
  std::string region_of(uint32_t address) const;

  // Bounded reads and writes of guest memory; any byte outside a mapped
  // region is an Error naming the address.
  common::Status write(uint32_t address, std::span<const uint8_t> bytes);
  common::Status read(uint32_t address, std::span<uint8_t> bytes) const;
  common::Result<uint32_t> read_u32(uint32_t address) const;
  common::Status write_u32(uint32_t address, uint32_t value);
  common::Result<double> read_f64(uint32_t address) const;
  common::Status write_f64(uint32_t address, double value);
  common::Result<float> read_f32(uint32_t address) const;
  // Reads a NUL-terminated string of at most max_length characters (an
  // Error when no NUL comes within max_length + 1 bytes).
  common::Result<std::string> read_cstring(uint32_t address, uint32_t max_length) const;

  // Instructions are counted (and budgeted) only in blocks that start in
  // these ranges: the module image, and the host stubs. Add before the first
  // call. An Error when the engine refuses the counting hook: the range
  // must not run uncounted.
  common::Status count_instructions_in(uint32_t base, uint32_t size);

  // Makes a host function callable from the guest: returns the guest address
  // of a stub (int3; ret arg_bytes). arg_bytes is what the callee pops:
  // 4 * N for a stdcall function, 0 for cdecl.
  common::Result<uint32_t> add_host_function(std::string name, uint16_t arg_bytes, HostFunction fn);

  // Calls guest code at address with stdcall arguments (pushed right to
  // left, first word on top) through a sentinel return address. Checks that
  // the callee removed exactly its arguments (ESP on return = ESP at entry
  // + 4 + 4 * args.size()), else a "stack" fault. Returns::kDouble reads
  // ST(0) as a 64-bit double and checks that the callee left exactly that
  // one value on the x87 stack, else an "fpu stack" fault. ESP, EFLAGS, the
  // x87 stack and status, the x87 control word (fpu_control()) and MXCSR are
  // set before each call; the general registers keep what the last call
  // left. The callee must return with the same x87 control word (else an
  // "fpu control" fault) and with no exception flag set that the control
  // word unmasks (else an "fpu exception" fault). Every block of counted
  // code is checked before it first runs: an instruction the Pentium lacks
  // is an "instruction" fault at its address. The budget is checked block by block:
  // a call stops with a "budget" fault before the block that would take it
  // past budget instructions, so it never runs more than that. A budget of 0
  // is kDefaultBudget. activity names what the host is doing, for fault
  // records. Not re-entrant: a host function cannot call back into guest
  // code (that is an Error).
  common::Result<CallResult> call(uint32_t address, std::span<const uint32_t> args, Returns returns,
                                const std::string& activity, uint64_t budget = 0);
  // The same, with the activity formatted only if the call faults.
  common::Result<CallResult> call(uint32_t address, std::span<const uint32_t> args, Returns returns,
                                LazyActivity activity, uint64_t budget = 0);

  // Host functions called during the last call(), in order.
  const std::vector<HostFunctionCall>& host_calls() const;
  // The same log entry by entry, as kept.
  size_t host_call_count() const;
  LoggedHostCall logged_host_call(size_t index) const;
  // Runs after every call() that reached the guest, however it ended, while
  // its call log is still there: a host that keeps a longer log takes the
  // calls from here.
  void set_after_call(std::function<void()> after);
  // Names the source place of a fault's instruction (its function and line),
  // or "" where it knows none; asked once per fault record.
  void set_fault_source(std::function<std::string(uint32_t eip)> source);
  // Watches guest writes to [base, base + size), a few bytes the guest must
  // leave alone (the guard after a text buffer): the first write there in
  // a call is kept, with the instruction that made it. A write that a host
  // function makes for the guest (wsprintfA filling a buffer) is always
  // kept, put at the call in guest code that asked for it. The guest's own
  // writes are seen only while the watch is armed: a write hook of any
  // range makes the engine send every guest load and store through its
  // slow path, so the host arms it for a call it repeats once it found the
  // bytes changed, and disarms it after.
  common::Status watch_writes(uint32_t base, uint32_t size);
  // Arms or disarms the watch on every watched range. Each drops every
  // translation: the next calls translate their code anew.
  common::Status arm_write_watch(bool armed);
  struct WatchedWrite {
    uint32_t eip = 0;      // the writing instruction, or the call to the host function
    uint32_t address = 0;  // the first watched byte written
  };
  // The first watched write of the last call, if it made one.
  std::optional<WatchedWrite> watched_write() const;
  // Fills the instruction at fault.eip and its source place (see
  // set_fault_source), as the machine's own fault records have them.
  void describe_place(common::GuestFault& fault) const;
  // Total guest instructions over the life of the machine.
  uint64_t total_instructions() const;

  // The bytes of counted code that ran, over the life of the machine, as
  // runs in address order: a block's bytes count from the first time it
  // runs (a block that faults part way counts whole).
  std::vector<ByteRun> executed() const;

  // The x87 control word the host leaves for every call (default
  // kDefaultFpuControl). Drivers and programs leave others: 0x007F (24-bit) is common.
  void set_fpu_control(uint16_t control);
  uint16_t fpu_control() const;

  // Wall-clock limit of one call (default 10 s), a backstop for runaway code
  // outside the counted ranges, where the budget cannot see it. Exceeding it
  // is a fault of kind "timeout".
  void set_time_limit(uint32_t milliseconds);

 private:
  Machine();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits a double into the two stack words a stdcall callee expects
// (low word first).
inline std::array<uint32_t, 2> double_args(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

}  // namespace guest
