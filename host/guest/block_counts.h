// How many instructions each translated block of counted code holds, asked
// of the engine once per block and kept in a small direct-mapped table. A
// block is checked against the Pentium's instruction set when it enters the
// table, so every block of counted code is checked before it first runs. A
// block's bytes are marked as executed when it enters the table: marking is
// idempotent, so a block that leaves the table and comes back costs nothing
// more, and one already in it costs nothing at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "guest/machine.h"
#include "guest/memory.h"
#include "guest/pentium.h"

namespace guest {

class BlockCounts {
 public:
  BlockCounts(uc_struct* engine, const GuestMemory& memory, PentiumCheck pentium)
      : uc_(engine), memory_(memory), pentium_(std::move(pentium)) {}

  // The engine's refusal to say what a block holds (its message).
  struct EngineError {
    std::string message;
  };
  using Refusal = std::variant<NotOnPentium, EngineError>;

  // The instruction count of the block at address of size bytes, as the
  // engine translated it; 0 when the block must not run, and refusal() says
  // why. A block already in the table costs one compare.
  uint32_t instructions(uint32_t address, uint32_t size) {
    Slot& slot = slots_[(address ^ (address >> 10)) % kSlots];
    if (slot.size == size && slot.address == address) return slot.instructions;
    return fill(slot, address, size);
  }
  const Refusal& refusal() const { return refusal_; }
  const PentiumCheck& pentium() const { return pentium_; }

  // x87 loads of a single or a double found in blocks decoded since the last
  // take_new_loads(), which the guest machine has yet to watch. A block that
  // holds one must be translated again, with the watch, before it runs.
  bool has_new_loads() const { return !new_loads_.empty(); }
  // Hands them over, to be watched from then on.
  std::vector<X87Load> take_new_loads();
  // A load of a constant the guest cannot change (an absolute address in
  // memory it cannot write) that raises no flag needs no watch; it is judged
  // again whenever its block is decoded. The host can still write there:
  // the instructions of the judged loads whose constants [address, address
  // + size) overlaps, forgotten as judged, so that the caller drops their
  // translations and they are judged again.
  std::vector<uint32_t> unsettle(uint32_t address, size_t size);

  // Forgets every block (their code changed or will be translated anew).
  // What was executed stays marked.
  void forget() { slots_.fill(Slot{}); }

  // Keeps an executed-bytes mark for [base, base + size), a counted range.
  void track(uint32_t base, uint32_t size);
  // The executed bytes of the tracked ranges, as runs in address order.
  std::vector<ByteRun> executed() const;

 private:
  struct Slot {
    uint32_t address = 0;
    uint32_t size = 0;  // bytes; 0 marks an empty slot
    uint32_t instructions = 0;
  };
  static constexpr size_t kSlots = 1024;

  uint32_t fill(Slot& slot, uint32_t address, uint32_t size);
  void mark(uint32_t address, uint32_t size);

  struct Tracked {
    uint32_t base = 0;
    std::vector<bool> executed;  // one mark per byte of the range
  };

  uc_struct* uc_;
  const GuestMemory& memory_;
  PentiumCheck pentium_;
  std::array<Slot, kSlots> slots_{};
  Refusal refusal_;
  std::vector<Tracked> tracked_;
  // A load judged to need no watch: its instruction and its constant.
  struct Settled {
    uint32_t instruction = 0;
    uint32_t address = 0;
    uint8_t bytes = 0;
  };
  // Whether load reads a constant the guest cannot write that raises no
  // flag; kept in settled_ when it does.
  bool settle(const X87Load& load);

  std::unordered_set<uint32_t> loads_;  // the instructions of the watched loads
  std::vector<Settled> settled_;
  uint64_t settled_begin_ = UINT64_MAX, settled_end_ = 0;  // bounds of their constants
  std::vector<X87Load> new_loads_;
};

}  // namespace guest
