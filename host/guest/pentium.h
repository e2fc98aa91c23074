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
#include <vector>

#include "common/result.h"

namespace guest {

struct NotOnPentium {
  uint32_t address = 0;      // guest address of the instruction
  std::string instruction;   // "cmovne eax, ecx"
  std::string feature;       // "cmov", "sse2", "P6 x87", ...

  // "cmovne eax, ecx (cmov) is not a Pentium instruction"
  std::string describe() const;
};

// A memory operand as an instruction encodes it: the registers its address
// is made of, the displacement, and the bytes it reads or writes.
struct MemoryOperand {
  // The eight general registers, in the order of their encoding (Capstone's
  // and the engine's own numbers differ; both map from this).
  enum class Register : uint8_t { kNone, kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi };

  Register base = Register::kNone;
  Register index = Register::kNone;
  uint8_t scale = 1;
  int32_t displacement = 0;
  uint8_t bytes = 0;
  bool read = false;
  bool write = false;

  // The address, given the eight registers in encoding order (eax first).
  uint32_t address(const uint32_t (&registers)[8]) const;
};

// An x87 load from memory of a single or a double (fld m32, fld m64). The
// Pentium raises a flag on such a load: the denormal-operand flag for a
// subnormal, the invalid flag for a signalling NaN. The engine raises
// neither, so the guest machine watches these instructions itself.
struct X87Load {
  uint32_t address = 0;  // the instruction
  MemoryOperand operand;  // 4 or 8 bytes
};

// The flags the Pentium raises on loading the single (size 4) or double
// (size 8) in bytes: invalid (bit 0) for a signalling NaN, denormal (bit 1)
// for a subnormal; 0 for any other value.
uint16_t x87_load_flags(const uint8_t* bytes, uint8_t size);

// One instruction decoded: where, how long, its text, and the memory it
// reaches whose address this machine can work out (no segment override but
// the flat ones, the eight general registers only): its explicit operands
// (both of a movs or cmps) and the stack a push, pop, call, ret or leave
// reaches without naming it, each as the registers stand before the
// instruction runs.
struct DecodedInstruction {
  uint32_t address = 0;
  uint32_t size = 0;
  std::string text;  // "fld qword ptr [eax + 8]"
  std::vector<MemoryOperand> accesses;
};

// What the check finds in one block: the first instruction a Pentium lacks,
// if any, and the x87 loads up to it.
struct BlockScan {
  std::optional<NotOnPentium> violation;
  std::vector<X87Load> loads;
};

class PentiumCheck {
 public:
  static common::Result<PentiumCheck> create();
  PentiumCheck(PentiumCheck&&) noexcept;
  PentiumCheck& operator=(PentiumCheck&&) noexcept;
  ~PentiumCheck();

  // The first instruction in code (which starts at guest address) that a
  // Pentium lacks, and the block's x87 loads of a single or a double before
  // it. Decoding stops at the first byte that is no instruction: the engine
  // reports those itself when it reaches them. A load whose address uses a
  // segment override or registers other than the eight general ones is left
  // out.
  BlockScan scan(std::span<const uint8_t> code, uint32_t address) const;

  // Up to max instructions of code (which starts at guest address), in
  // order; fewer where a byte is no instruction.
  std::vector<DecodedInstruction> decode(std::span<const uint8_t> code, uint32_t address,
                                         size_t max) const;

 private:
  PentiumCheck() = default;
  struct Disassembler;
  std::unique_ptr<Disassembler> disassembler_;
};

}  // namespace guest
