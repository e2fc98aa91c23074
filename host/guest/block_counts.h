// How many instructions each translated block of counted code holds, asked
// of the engine once per block and kept in a small direct-mapped table. A
// block is checked against the Pentium's instruction set when it enters the
// table, so every block of counted code is checked before it first runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

  // Forgets every block (their code changed or will be translated anew).
  void forget() { slots_.fill(Slot{}); }

 private:
  struct Slot {
    uint32_t address = 0;
    uint32_t size = 0;  // bytes; 0 marks an empty slot
    uint32_t instructions = 0;
  };
  static constexpr size_t kSlots = 1024;

  uint32_t fill(Slot& slot, uint32_t address, uint32_t size);

  uc_struct* uc_;
  const GuestMemory& memory_;
  PentiumCheck pentium_;
  std::array<Slot, kSlots> slots_{};
  Refusal refusal_;
};

}  // namespace guest
