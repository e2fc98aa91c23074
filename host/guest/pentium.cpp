#include "guest/pentium.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace guest {

namespace {

// Instruction groups of the processor's own modes and of what every x86 has.
// Every other group Capstone knows (cmov, mmx, 3dnow, sse*, avx*, ...) names
// an extension the Pentium does not have.
constexpr std::array kPentiumGroups = {
    X86_GRP_JUMP,     X86_GRP_CALL,         X86_GRP_RET,         X86_GRP_INT,
    X86_GRP_IRET,     X86_GRP_PRIVILEGE,    X86_GRP_BRANCH_RELATIVE, X86_GRP_MODE32,
    X86_GRP_16BITMODE, X86_GRP_NOT64BITMODE, X86_GRP_FPU,
};

// Instructions that came after the Pentium but carry no extension group:
// the P6's x87 compares and moves, its undefined-instruction and long no-op
// encodings, its fast system calls and its performance counter.
struct LaterInstruction {
  x86_insn id;
  const char* feature;
};
// scan() consults this table only when the Capstone groups named nothing, so an instruction with
// an extension group is reported under that group's name instead.
constexpr LaterInstruction kLaterInstructions[] = {
    {X86_INS_FCOMI, "P6 x87"},    {X86_INS_FCOMIP, "P6 x87"},   {X86_INS_FUCOMI, "P6 x87"},
    {X86_INS_FUCOMIP, "P6 x87"},  {X86_INS_FCMOVB, "P6 x87"},   {X86_INS_FCMOVBE, "P6 x87"},
    {X86_INS_FCMOVE, "P6 x87"},   {X86_INS_FCMOVNB, "P6 x87"},  {X86_INS_FCMOVNBE, "P6 x87"},
    {X86_INS_FCMOVNE, "P6 x87"},  {X86_INS_FCMOVNU, "P6 x87"},  {X86_INS_FCMOVU, "P6 x87"},
    {X86_INS_UD2, "P6"},          {X86_INS_SYSENTER, "P6"},     {X86_INS_SYSEXIT, "P6"},
    {X86_INS_RDPMC, "P6"},        {X86_INS_FXSAVE, "P6"},       {X86_INS_FXRSTOR, "P6"},
    {X86_INS_FISTTP, "sse3"},     {X86_INS_POPCNT, "popcnt"},   {X86_INS_LZCNT, "lzcnt"},
    {X86_INS_TZCNT, "bmi"},       {X86_INS_MOVBE, "movbe"},     {X86_INS_CRC32, "sse4.2"},
    {X86_INS_PREFETCHNTA, "sse"}, {X86_INS_PREFETCHT0, "sse"},  {X86_INS_PREFETCHT1, "sse"},
    {X86_INS_PREFETCHT2, "sse"},  {X86_INS_PREFETCH, "3dnow"},  {X86_INS_PREFETCHW, "3dnow"},
    {X86_INS_LFENCE, "sse2"},     {X86_INS_MFENCE, "sse2"},     {X86_INS_SFENCE, "sse"},
    {X86_INS_CLFLUSH, "sse2"},
};

// known is cleared but never set, so the caller can pass one flag through several calls and test
// it once. X86_REG_INVALID means the operand has no such register and counts as known; a 16-bit
// register such as BX lands in the default and clears the flag.
MemoryOperand::Register general_register(x86_reg reg, bool& known) {
  using R = MemoryOperand::Register;
  switch (reg) {
    case X86_REG_INVALID: return R::kNone;
    case X86_REG_EAX: return R::kEax;
    case X86_REG_ECX: return R::kEcx;
    case X86_REG_EDX: return R::kEdx;
    case X86_REG_EBX: return R::kEbx;
    case X86_REG_ESP: return R::kEsp;
    case X86_REG_EBP: return R::kEbp;
    case X86_REG_ESI: return R::kEsi;
    case X86_REG_EDI: return R::kEdi;
    default:
      known = false;
      return R::kNone;
  }
}

// A memory operand as Capstone gives it, where its address uses the flat
// segments and the general registers only.
std::optional<MemoryOperand> operand_of(const cs_x86_op& found) {
  const x86_reg segment = found.mem.segment;
  if (segment != X86_REG_INVALID && segment != X86_REG_DS && segment != X86_REG_SS &&
      segment != X86_REG_ES && segment != X86_REG_CS)
    return std::nullopt;
  bool known = true;
  MemoryOperand op;
  op.base = general_register(found.mem.base, known);
  op.index = general_register(found.mem.index, known);
  op.scale = static_cast<uint8_t>(found.mem.scale);
  op.displacement = static_cast<int32_t>(found.mem.disp);
  op.bytes = found.size;
  op.read = (found.access & CS_AC_READ) != 0;
  op.write = (found.access & CS_AC_WRITE) != 0;
  if (!known) return std::nullopt;
  return op;
}

// The instruction's one explicit memory operand (none for lea, the long
// no-op, or an instruction with two, like movs and cmps).
std::optional<MemoryOperand> memory_operand(const cs_insn& insn) {
  const cs_x86& x86 = insn.detail->x86;
  const cs_x86_op* found = nullptr;
  for (uint8_t i = 0; i < x86.op_count; ++i) {
    if (x86.operands[i].type != X86_OP_MEM) continue;
    if (found) return std::nullopt;
    found = &x86.operands[i];
  }
  if (!found || insn.id == X86_INS_LEA || insn.id == X86_INS_NOP) return std::nullopt;
  return operand_of(*found);
}

// Every access of insn that memory_operand and the stack can say: the
// explicit operands, then the stack slot a push, call or enter writes below
// ESP, or a pop, ret or leave reads at ESP (leave: at EBP).
std::vector<MemoryOperand> accesses_of(const cs_insn& insn) {
  std::vector<MemoryOperand> accesses;
  const cs_x86& x86 = insn.detail->x86;
  if (insn.id != X86_INS_LEA && insn.id != X86_INS_NOP)
    for (uint8_t i = 0; i < x86.op_count; ++i)
      if (x86.operands[i].type == X86_OP_MEM)
        if (auto op = operand_of(x86.operands[i])) accesses.push_back(*op);
  using R = MemoryOperand::Register;
  auto stack = [&](R base, int32_t displacement, uint8_t bytes, bool write) {
    MemoryOperand op;
    op.base = base;
    op.displacement = displacement;
    op.bytes = bytes;
    op.read = !write;
    op.write = write;
    accesses.push_back(op);
  };
  // A push's size is its operand's (2 with an operand-size prefix).
  const uint8_t word = x86.op_count > 0 && x86.operands[0].size == 2 ? 2 : 4;
  switch (insn.id) {
    case X86_INS_PUSH: stack(R::kEsp, -word, word, true); break;
    case X86_INS_CALL:
    case X86_INS_PUSHFD:
    case X86_INS_ENTER: stack(R::kEsp, -4, 4, true); break;
    case X86_INS_PUSHAL: stack(R::kEsp, -32, 32, true); break;
    case X86_INS_POP: stack(R::kEsp, 0, word, false); break;
    case X86_INS_RET:
    case X86_INS_POPFD: stack(R::kEsp, 0, 4, false); break;
    case X86_INS_POPAL: stack(R::kEsp, 0, 32, false); break;
    case X86_INS_LEAVE: stack(R::kEbp, 0, 4, false); break;
    default: break;
  }
  return accesses;
}

// The load's operand, when insn is an fld of a single or a double from
// memory whose address this machine can work out.
std::optional<X87Load> x87_load(const cs_insn& insn) {
  if (insn.id != X86_INS_FLD) return std::nullopt;
  auto op = memory_operand(insn);
  if (!op || (op->bytes != 4 && op->bytes != 8)) return std::nullopt;  // m80 raises neither flag
  return X87Load{static_cast<uint32_t>(insn.address), *op};
}

std::string text_of(const cs_insn& insn) {
  std::string text = insn.mnemonic;
  if (insn.op_str[0]) text += std::string(" ") + insn.op_str;
  return text;
}

}  // namespace

std::string NotOnPentium::describe() const {
  return instruction + " (" + feature + ") is not a Pentium instruction";
}

// Each resource is released only if it was obtained, so create() can return an Error at any step
// and leave the cleanup to this destructor.
struct PentiumCheck::Disassembler {
  csh handle = 0;
  cs_insn* insn = nullptr;
  ~Disassembler() {
    if (insn) cs_free(insn, 1);
    if (handle) cs_close(&handle);
  }
};

// These are defined here because destroying the unique_ptr needs the complete Disassembler, which
// the header only declares. A moved-from check has a null disassembler_ and must not scan or
// decode.
PentiumCheck::PentiumCheck(PentiumCheck&&) noexcept = default;
PentiumCheck& PentiumCheck::operator=(PentiumCheck&&) noexcept = default;
PentiumCheck::~PentiumCheck() = default;

common::Result<PentiumCheck> PentiumCheck::create() {
  PentiumCheck check;
  check.disassembler_ = std::make_unique<Disassembler>();
  Disassembler& d = *check.disassembler_;
  cs_err err = cs_open(CS_ARCH_X86, CS_MODE_32, &d.handle);
  if (err != CS_ERR_OK) {
    d.handle = 0;
    return common::make_error(std::string("opening the disassembler: ") + cs_strerror(err));
  }
  err = cs_option(d.handle, CS_OPT_DETAIL, CS_OPT_ON);
  if (err != CS_ERR_OK)
    return common::make_error(std::string("disassembler details: ") + cs_strerror(err));
  d.insn = cs_malloc(d.handle);
  if (!d.insn) return common::make_error("disassembler: out of memory");
  return check;
}

BlockScan PentiumCheck::scan(std::span<const uint8_t> code, uint32_t address) const {
  BlockScan found;
  const Disassembler& d = *disassembler_;
  const uint8_t* bytes = code.data();
  size_t size = code.size();
  uint64_t at = address;
  // cs_disasm_iter moves bytes, size and at past the instruction it decoded: after a one-byte 90
  // at 0x1000, at is 0x1001 and size is one less.
  while (size > 0 && cs_disasm_iter(d.handle, &bytes, &size, &at, d.insn)) {
    const cs_insn& insn = *d.insn;
    const char* feature = nullptr;
    for (uint8_t i = 0; i < insn.detail->groups_count && !feature; ++i) {
      const uint8_t group = insn.detail->groups[i];
      if (std::find(kPentiumGroups.begin(), kPentiumGroups.end(), group) == kPentiumGroups.end()) {
        const char* name = cs_group_name(d.handle, group);
        // A group without a name still has to count as a violation, and a null feature would mean
        // none was found.
        feature = name ? name : "unknown";
      }
    }
    for (const LaterInstruction& later : kLaterInstructions)
      if (!feature && insn.id == later.id) feature = later.feature;
    // The multi-byte no-op (0F 1F /0) came with the P6; the one-byte 90 is
    // the Pentium's.
    if (!feature && insn.id == X86_INS_NOP && insn.size > 1 && insn.bytes[0] == 0x0F)
      feature = "P6";
    // The return comes before the load is recorded, so loads holds just those ahead of the
    // violation.
    if (feature) {
      found.violation = NotOnPentium{static_cast<uint32_t>(insn.address), text_of(insn), feature};
      return found;
    }
    if (auto load = x87_load(insn)) found.loads.push_back(*load);
  }
  return found;
}

std::vector<DecodedInstruction> PentiumCheck::decode(std::span<const uint8_t> code,
                                                     uint32_t address, size_t max) const {
  const Disassembler& d = *disassembler_;
  const uint8_t* bytes = code.data();
  size_t size = code.size();
  uint64_t at = address;
  std::vector<DecodedInstruction> out;
  while (out.size() < max && size > 0 && cs_disasm_iter(d.handle, &bytes, &size, &at, d.insn)) {
    const cs_insn& insn = *d.insn;
    out.push_back({static_cast<uint32_t>(insn.address), insn.size, text_of(insn),
                   accesses_of(insn)});
  }
  return out;
}

uint16_t x87_load_flags(const uint8_t* bytes, uint8_t size) {
  uint64_t bits = 0;
  std::memcpy(&bits, bytes, size == 8 ? 8 : 4);
  const int fraction_bits = size == 8 ? 52 : 23;
  const int exponent_bits = size == 8 ? 11 : 8;
  const uint64_t fraction = bits & ((uint64_t{1} << fraction_bits) - 1);
  const uint64_t exponent = (bits >> fraction_bits) & ((uint64_t{1} << exponent_bits) - 1);
  const uint64_t quiet = uint64_t{1} << (fraction_bits - 1);
  if (exponent == 0 && fraction != 0) return 0x02;
  if (exponent == (uint64_t{1} << exponent_bits) - 1 && fraction != 0 && !(fraction & quiet))
    return 0x01;
  return 0;
}

// kNone takes enum value 0, so a register's index is its value less one: kEcx is 2 and reads
// registers[1]. The sum wraps modulo 2^32, which makes a negative displacement work: with eax
// 0x1000 as base, ecx 4 as index, scale 8 and displacement -16, it is 0xFFFFFFF0 + 0x1000 + 0x20 =
// 0x1010.
uint32_t MemoryOperand::address(const uint32_t (&registers)[8]) const {
  auto value = [&](Register r) {
    return r == Register::kNone ? 0u : registers[static_cast<int>(r) - 1];
  };
  return static_cast<uint32_t>(displacement) + value(base) + value(index) * scale;
}

}  // namespace guest
