#include "guest/block_counts.h"

#include <unicorn/unicorn.h>

namespace guest {

BlockCounts::Count BlockCounts::count(uint32_t address, uint32_t size) {
  Slot& slot = slots_[(address ^ (address >> 10)) % kSlots];
  if (slot.size == size && slot.address == address) return slot.instructions;
  if (const uint8_t* code = memory_.within(address, size)) {
    if (auto bad = pentium_.first_violation({code, size}, address)) return *std::move(bad);
  }
  uc_tb tb{};
  const uc_err err = uc_ctl_request_cache(uc_, address, &tb);
  if (err != UC_ERR_OK) {
    return EngineError{"asking for the block at " + host::hex(address) + ": " + uc_strerror(err)};
  }
  const uint32_t instructions = tb.icount > 0 ? tb.icount : 1;  // the budget must bound every run
  slot = {address, size, instructions};
  return instructions;
}

}  // namespace guest
