// The "bare" call the report sets the host against: a raw Unicorn engine of
// its own holding a copy of a loaded module's guest memory (every region of
// its machine, at the same addresses, with the same permissions and bytes:
// image, stack, text buffers, services table, host stubs), and nothing of
// the host. A call writes the return sentinel and the arguments on the
// stack, empties the x87 stack and runs uc_emu_start from the callback to
// the sentinel. The one hook is an empty interrupt hook, so that the int3 of
// a host stub falls through to the stub's ret: the guest code runs the same
// instructions, and no host function does any work.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>

#include "common/result.h"
#include "guest/machine.h"

namespace bench {

class BareGuest {
 public:
  enum class Hook {
    kNone,   // the bare call
    kCount,  // a block hook over all memory that adds each block's instruction
             // count, as the machine's budget hook does: the cost of counting
             // alone
    kTrace,  // a code hook that counts how often each instruction address
             // runs (for loop checks, not for timing)
  };
  static common::Result<std::unique_ptr<BareGuest>> copy_of(const guest::Machine& machine,
                                                          Hook hook = Hook::kNone);
  ~BareGuest();

  // Runs code at address with stdcall arguments until it returns to the
  // sentinel. False when the emulator stopped anywhere else.
  bool call(uint32_t address, std::span<const uint32_t> args);

  // With trace: instructions the last call ran, and the most times any one
  // instruction address ran in it (1: no instruction ran twice, no loop).
  uint64_t traced_instructions() const { return traced_; }
  uint64_t most_runs_of_one_address() const;

 private:
  BareGuest() = default;
  static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* data);
  static void on_count(uc_engine* uc, uint64_t address, uint32_t size, void* data);

  uc_engine* uc_ = nullptr;
  uint32_t sentinel_ = 0;
  uint32_t stack_top_ = 0;
  uint64_t traced_ = 0;
  uint32_t last_address_ = 0;
  std::unordered_map<uint32_t, uint32_t> runs_;  // address -> times run, with trace
  std::unordered_map<uint32_t, uint32_t> block_instructions_;  // block address -> count
};

}  // namespace bench
