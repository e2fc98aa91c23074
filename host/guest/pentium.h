// What the host's own machines can execute: the instruction set of the
// Pentium (the original, without MMX). The engine executes SSE2, CMOV and the
// rest whatever processor it is told to be, so the guest machine asks this
// check about every block of module code before the block runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace guest {

struct NotOnPentium {
  uint32_t address = 0;      // guest address of the instruction
  std::string instruction;   // "cmovne eax, ecx"
  std::string feature;       // "cmov", "sse2", "P6 x87", ...

  // "cmovne eax, ecx (cmov) is not a Pentium instruction"
  std::string describe() const;
};

class PentiumCheck {
 public:
  static host::Result<PentiumCheck> create();
  PentiumCheck(PentiumCheck&&) noexcept;
  PentiumCheck& operator=(PentiumCheck&&) noexcept;
  ~PentiumCheck();

  // The first instruction in code (which starts at guest address) that a
  // Pentium lacks. Decoding stops at the first byte that is no instruction:
  // the engine reports those itself when it reaches them.
  std::optional<NotOnPentium> first_violation(std::span<const uint8_t> code,
                                              uint32_t address) const;

 private:
  PentiumCheck() = default;
  struct Disassembler;
  std::unique_ptr<Disassembler> disassembler_;
};

}  // namespace guest
