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

  // What a block holds: its instruction count, the first instruction a
  // Pentium lacks, or the engine's refusal to say (its message).
  struct EngineError {
    std::string message;
  };
  using Count = std::variant<uint32_t, NotOnPentium, EngineError>;
  // The block at address of size bytes, as the engine translated it.
  Count count(uint32_t address, uint32_t size);

  // Forgets every block (their code changed or will be translated anew).
  void forget() { slots_.fill(Slot{}); }

 private:
  struct Slot {
    uint32_t address = 0;
    uint32_t size = 0;  // bytes; 0 marks an empty slot
    uint32_t instructions = 0;
  };
  static constexpr size_t kSlots = 1024;

  uc_struct* uc_;
  const GuestMemory& memory_;
  PentiumCheck pentium_;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace guest
