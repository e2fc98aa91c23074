/*
 * Examines blocks of guest code and keeps what was learned from them. fill scans a block, has the
 * engine count its instructions, and marks its bytes as executed in the ranges given to track. The
 * x87 loads it meets are either settled, as constants that need no further watching, or queued for
 * take_new_loads. A host write over settled constants must go through unsettle, which names the
 * loads that are open again.
 */
#include "guest/block_counts.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace guest {

// Returns the block's instruction count, or 0 with refusal_ set; on refusal slot stays as it was.
uint32_t BlockCounts::fill(Slot& slot, uint32_t address, uint32_t size) {
  if (const uint8_t* code = memory_.within(address, size)) {
    BlockScan scan = pentium_.scan({code, size}, address);
    if (scan.violation) {
      refusal_ = *std::move(scan.violation);
      return 0;
    }
    for (const X87Load& load : scan.loads)
      if (!loads_.count(load.address) && !settle(load)) new_loads_.push_back(load);
  }
  uc_tb tb{};
  const uc_err err = uc_ctl_request_cache(uc_, address, &tb);
  if (err != UC_ERR_OK) {
    refusal_ = EngineError{"asking for the block at " + common::hex(address) + ": " + uc_strerror(err)};
    return 0;
  }
  const uint32_t instructions = tb.icount > 0 ? tb.icount : 1;  // the budget must bound every run
  slot = {address, size, instructions};
  mark(address, size);
  return instructions;
}

// True when the load reads a fixed address in memory the guest cannot write and its bytes raise no
// flags. Its outcome can then change only through the host.
bool BlockCounts::settle(const X87Load& load) {
  const MemoryOperand& op = load.operand;
  // An address built from a register may differ from run to run, so one look at the bytes proves
  // nothing.
  if (op.base != MemoryOperand::Register::kNone || op.index != MemoryOperand::Register::kNone)
    return false;
  const uint32_t at = static_cast<uint32_t>(op.displacement);
  const Region* region = nullptr;
  const uint8_t* bytes = memory_.within(at, op.bytes, &region);
  if (!bytes || (region->perms & kWrite) || x87_load_flags(bytes, op.bytes) != 0) return false;
  // A block can be filled again, so an instruction already recorded is not added twice.
  const bool known = std::any_of(settled_.begin(), settled_.end(), [&](const Settled& s) {
    return s.instruction == load.address;
  });
  if (!known) {
    settled_.push_back({load.address, at, op.bytes});
    // The bounds enclose every settled constant for the quick test in unsettle. They only widen,
    // so after removals they may be too large but never too small.
    settled_begin_ = std::min<uint64_t>(settled_begin_, at);
    settled_end_ = std::max<uint64_t>(settled_end_, uint64_t{at} + op.bytes);
  }
  return true;
}

std::vector<uint32_t> BlockCounts::unsettle(uint32_t address, size_t size) {
  std::vector<uint32_t> instructions;
  // Taken in 64 bits, so a write ending at the top of the address space does not wrap to 0.
  const uint64_t end = uint64_t{address} + size;
  // Most host writes are data the guest can write, far from any constant.
  if (address >= settled_end_ || end <= settled_begin_) return instructions;
  std::erase_if(settled_, [&](const Settled& s) {
    // Both ranges exclude their end: four bytes written at 0x1000 touch a constant at 0x1003 but
    // not one at 0x1004.
    const bool overlaps = s.address < end && address < uint64_t{s.address} + s.bytes;
    if (overlaps) instructions.push_back(s.instruction);
    return overlaps;
  });
  return instructions;
}

std::vector<X87Load> BlockCounts::take_new_loads() {
  std::vector<X87Load> taken;
  // The insert decides, so a load queued twice before this call is handed out once.
  for (const X87Load& load : new_loads_)
    if (loads_.insert(load.address).second) taken.push_back(load);
  new_loads_.clear();
  return taken;
}

void BlockCounts::track(uint32_t base, uint32_t size) {
  tracked_.push_back({base, std::vector<bool>(size)});
}

void BlockCounts::mark(uint32_t address, uint32_t size) {
  for (Tracked& range : tracked_) {
    const uint64_t end = uint64_t{range.base} + range.executed.size();
    if (address < range.base || address >= end) continue;
    // A block is cut at the range's end: with base 0x1000 and size 0x100, 16 bytes at 0x10F8 mark
    // 8.
    const uint64_t stop = std::min(uint64_t{address} + size, end);
    std::fill(range.executed.begin() + (address - range.base),
              range.executed.begin() + static_cast<ptrdiff_t>(stop - range.base), true);
    return;
  }
}

// Joins neighbouring marks into runs: with base 0x1000, marks 0 1 1 0 1 give two bytes at 0x1001
// and one at 0x1004.
std::vector<ByteRun> BlockCounts::executed() const {
  std::vector<ByteRun> runs;
  for (const Tracked& range : tracked_) {
    const auto& marks = range.executed;
    for (size_t i = 0; i < marks.size();) {
      if (!marks[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < marks.size() && marks[j]) ++j;
      runs.push_back({range.base + static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)});
      i = j;
    }
  }
  // Ranges stand in the order they were tracked, which need not be address order.
  std::sort(runs.begin(), runs.end(),
            [](const ByteRun& a, const ByteRun& b) { return a.address < b.address; });
  return runs;
}

}  // namespace guest
