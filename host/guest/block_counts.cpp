#include "guest/block_counts.h"

#include <unicorn/unicorn.h>

namespace guest {

uint32_t BlockCounts::fill(Slot& slot, uint32_t address, uint32_t size) {
  if (const uint8_t* code = memory_.within(address, size)) {
    if (auto bad = pentium_.first_violation({code, size}, address)) {
      refusal_ = *std::move(bad);
      return 0;
    }
  }
  uc_tb tb{};
  const uc_err err = uc_ctl_request_cache(uc_, address, &tb);
  if (err != UC_ERR_OK) {
    refusal_ = EngineError{"asking for the block at " + host::hex(address) + ": " + uc_strerror(err)};
    return 0;
  }
  const uint32_t instructions = tb.icount > 0 ? tb.icount : 1;  // the budget must bound every run
  slot = {address, size, instructions};
  return instructions;
}

}  // namespace guest
