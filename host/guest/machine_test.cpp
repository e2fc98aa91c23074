// Guest machine: calls, host functions, budgets, faults and memory,
// on small hand-assembled x86-32 routines.
#include "guest/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "guest/machine_fixture.h"

namespace guest {
namespace {

using namespace guest::test;

// --- executed bytes ----------------------------------------------------------

TEST_F(MachineTest, ExecutedBytesGrowBlockByBlockAndLeaveOutUncountedCode) {
  // mov eax, [esp+4] ; test eax, eax ; jz +5 ; mov eax, 5 ; ret 4
  const Bytes branch = {0x8B, 0x44, 0x24, 0x04, 0x85, 0xC0, 0x74, 0x05,
                        0xB8, 0x05, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00};
  const uint32_t at = put(branch);
  ASSERT_TRUE(m->write(kLooseCode, branch).ok());
  EXPECT_TRUE(m->executed().empty());

  const uint32_t zero[] = {0};
  ASSERT_TRUE(m->call(at, zero, Returns::kWord, "branch taken").ok());
  ASSERT_TRUE(m->call(kLooseCode, zero, Returns::kWord, "uncounted").ok());
  EXPECT_EQ(m->executed(), (std::vector<ByteRun>{{at, 8}, {at + 13, 3}}))
      << "the skipped move is not executed, nor is code outside counted ranges";

  const uint32_t one[] = {1};
  ASSERT_TRUE(m->call(at, one, Returns::kWord, "branch not taken").ok());
  ASSERT_TRUE(m->call(at, one, Returns::kWord, "again, from the block table").ok());
  EXPECT_EQ(m->executed(), (std::vector<ByteRun>{{at, 16}}));
}

// --- host functions ----------------------------------------------------------

TEST_F(MachineTest, GuestCallsHostFunction) {
  struct Row {
    const char* name;
    uint16_t arg_bytes;  // what the stub pops
    Bytes after_call;    // the caller's clean-up
    uint64_t instructions;
  };
  const Row rows[] = {
      {"stdcall, callee pops", 8, {}, 8},
      {"cdecl, caller pops", 0, {0x83, 0xC4, 0x08}, 9},  // add esp, 8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t seen_return = 0;
    auto stub = m->add_host_function(
        "Combine", row.arg_bytes, [&seen_return](HostCall& call) -> common::Result<uint32_t> {
          HOST_TRY_ASSIGN(ret, call.machine.read_u32(call.esp));
          seen_return = ret;
          HOST_TRY_ASSIGN(a, call.arg(0));
          HOST_TRY_ASSIGN(b, call.arg(1));
          return a * 10 + b;
        });
    ASSERT_TRUE(stub.ok()) << stub.error().message;
    EXPECT_EQ(m->region_of(*stub), "host stubs");
    // push 7 ; push 5 ; mov eax, stub ; call eax ; <after_call> ; add eax, 100 ; ret
    const uint32_t code = put(Bytes{0x6A, 0x07, 0x6A, 0x05, 0xB8} + imm32(*stub) + Bytes{0xFF, 0xD0} +
                              row.after_call + Bytes{0x83, 0xC0, 0x64, 0xC3});
    auto r = m->call(code, {}, Returns::kWord, "combine");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->eax, 157u);
    EXPECT_EQ(seen_return, code + 11);
    EXPECT_EQ(r->instructions, row.instructions);
    ASSERT_EQ(m->host_calls().size(), 1u);
    EXPECT_EQ(m->host_calls()[0].name, "Combine");
    EXPECT_THAT(m->host_calls()[0].args, ::testing::ElementsAre(5u, 7u));
    EXPECT_EQ(m->host_calls()[0].result, 57u);
  }
}

TEST_F(MachineTest, HostFunctionErrorIsServiceFault) {
  auto stub = m->add_host_function("Refuse", 4, [](HostCall& call) -> common::Result<uint32_t> {
    HOST_TRY_ASSIGN(id, call.arg(0));
    return common::make_error("element " + std::to_string(id) + " is not installed");
  });
  ASSERT_TRUE(stub.ok());
  // push 3 ; mov eax, stub ; call eax ; ret
  const uint32_t code = put(Bytes{0x6A, 0x03, 0xB8} + imm32(*stub) + Bytes{0xFF, 0xD0, 0xC3});
  auto r = m->call(code, {}, Returns::kWord, "refusing routine");
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().fault.has_value());
  const common::GuestFault& f = *r.error().fault;
  EXPECT_EQ(f.kind, FaultKind::kService);
  EXPECT_EQ(f.eip, *stub);
  EXPECT_EQ(f.address, code + 9);  // the caller's return address
  EXPECT_EQ(f.region, "code");
  EXPECT_EQ(f.last_service, "Refuse");
  EXPECT_EQ(f.activity, "refusing routine");
  EXPECT_THAT(r.error().message, HasSubstr("element 3 is not installed"));
  ASSERT_EQ(m->host_calls().size(), 1u);
  EXPECT_THAT(m->host_calls()[0].args, ::testing::ElementsAre(3u));
  expect_machine_usable();
}

TEST_F(MachineTest, HostFunctionCannotCallBackIntoGuest) {
  uint32_t target = twice;
  std::string nested_error;
  auto stub = m->add_host_function("Reenter", 0, [&](HostCall& call) -> common::Result<uint32_t> {
    const auto args = double_args(1.0);
    auto r = call.machine.call(target, args, Returns::kDouble, "nested");
    if (!r.ok()) nested_error = r.error().message;
    return 0;
  });
  ASSERT_TRUE(stub.ok());
  const uint32_t code = put(Bytes{0xB8} + imm32(*stub) + Bytes{0xFF, 0xD0, 0xC3});  // call stub; ret
  auto r = m->call(code, {}, Returns::kWord, "reentry");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_THAT(nested_error, HasSubstr("nested guest calls are not supported"));
}

// --- faults ------------------------------------------------------------------

TEST_F(MachineTest, FaultsAreRecordedExactlyAndTheMachineRecovers) {
  struct Row {
    const char* name;
    Bytes code;
    Returns returns;
    std::vector<uint32_t> args;
    FaultKind kind;
    uint32_t eip_offset;    // from the routine's start...
    uint32_t eip_absolute;  // ...unless this is set
    std::optional<uint32_t> address;
    const char* region;
    const char* instruction = nullptr;  // its text in the record, where the row names it
  };
  using enum FaultKind;
  const Row rows[] = {
      {"read from address 0",  // nop ; nop ; mov eax, [0] ; ret
       Bytes{0x90, 0x90, 0xA1} + imm32(0) + Bytes{0xC3}, Returns::kWord, {}, kRead, 2, 0, 0,
       "unmapped"},
      {"write to unmapped",  // nop ; mov dword [kUnmapped], 1 ; ret
       Bytes{0x90, 0xC7, 0x05} + imm32(kUnmapped) + imm32(1) + Bytes{0xC3}, Returns::kWord, {},
       kWrite, 1, 0, kUnmapped, "unmapped"},
      {"write to read-only",  // nop ; nop ; nop ; mov dword [kReadOnly + 8], 1 ; ret
       Bytes{0x90, 0x90, 0x90, 0xC7, 0x05} + imm32(kReadOnly + 8) + imm32(1) + Bytes{0xC3},
       Returns::kWord, {}, kWrite, 3, 0, kReadOnly + 8, "constants"},
      {"write after a good read in its block",  // mov eax, [kData] ; mov [kUnmapped], eax ; ret
       Bytes{0xA1} + imm32(kData) + Bytes{0xA3} + imm32(kUnmapped) + Bytes{0xC3}, Returns::kWord,
       {}, kWrite, 5, 0, kUnmapped, "unmapped"},
      // Accesses no operand names: the stack of a push, call or pop, and a
      // string store.
      {"push with the stack unmapped",  // mov esp, kUnmapped + 0x10 ; nop ; push eax
       Bytes{0xBC} + imm32(kUnmapped + 0x10) + Bytes{0x90, 0x50}, Returns::kWord, {}, kWrite, 6, 0,
       kUnmapped + 0xC, "unmapped"},
      {"call with the stack read-only",  // mov esp, kReadOnly + 0x10 ; call next
       Bytes{0xBC} + imm32(kReadOnly + 0x10) + Bytes{0xE8} + imm32(0), Returns::kWord, {}, kWrite, 5,
       0, kReadOnly + 0xC, "constants"},
      {"pop with the stack unmapped",  // mov esp, kUnmapped ; pop eax
       Bytes{0xBC} + imm32(kUnmapped) + Bytes{0x58}, Returns::kWord, {}, kRead, 5, 0, kUnmapped,
       "unmapped"},
      {"string store to unmapped",  // mov edi, kUnmapped ; nop ; stosd
       Bytes{0xBF} + imm32(kUnmapped) + Bytes{0x90, 0xAB}, Returns::kWord, {}, kWrite, 6, 0,
       kUnmapped, "unmapped"},
      // The x87 reaches memory through the emulator's helpers; the fault
      // still names the instruction, not the start of its block.
      {"x87 load from unmapped",  // nop ; nop ; fld qword [kUnmapped] ; ret
       Bytes{0x90, 0x90, 0xDD, 0x05} + imm32(kUnmapped) + Bytes{0xC3}, Returns::kDouble, {}, kRead,
       2, 0, kUnmapped, "unmapped", "fld qword ptr [0x800000]"},
      {"x87 whole-number load from unmapped",  // nop ; fild dword [kUnmapped] ; ret
       Bytes{0x90, 0xDB, 0x05} + imm32(kUnmapped) + Bytes{0xC3}, Returns::kDouble, {}, kRead, 1, 0,
       kUnmapped, "unmapped", "fild dword ptr [0x800000]"},
      {"x87 add from unmapped",  // fld1 ; fadd qword [kUnmapped] ; ret
       Bytes{0xD9, 0xE8, 0xDC, 0x05} + imm32(kUnmapped) + Bytes{0xC3}, Returns::kDouble, {}, kRead,
       2, 0, kUnmapped, "unmapped"},
      {"x87 store to read-only",  // fld1 ; nop ; fstp qword [kReadOnly + 8] ; ret
       Bytes{0xD9, 0xE8, 0x90, 0xDD, 0x1D} + imm32(kReadOnly + 8) + Bytes{0xC3}, Returns::kWord, {},
       kWrite, 3, 0, kReadOnly + 8, "constants", "fstp qword ptr [0x600008]"},
      {"jump to unmapped",  // nop ; mov eax, kUnmapped + 0x10 ; jmp eax
       Bytes{0x90, 0xB8} + imm32(kUnmapped + 0x10) + Bytes{0xFF, 0xE0}, Returns::kWord, {},
       kFetch, 0, kUnmapped + 0x10, kUnmapped + 0x10, "unmapped"},
      {"jump into data",  // nop ; mov eax, kData ; jmp eax
       Bytes{0x90, 0xB8} + imm32(kData) + Bytes{0xFF, 0xE0}, Returns::kWord, {}, kFetch, 0, kData,
       kData, "data"},
      {"stray int3",  // nop ; nop ; int3 ; ret
       {0x90, 0x90, 0xCC, 0xC3}, Returns::kWord, {}, kBreakpoint, 2, 0, std::nullopt, ""},
      {"divide by zero",  // xor ecx, ecx ; xor edx, edx ; div ecx ; ret
       {0x31, 0xC9, 0x31, 0xD2, 0xF7, 0xF1, 0xC3}, Returns::kWord, {}, kDivide, 4, 0,
       std::nullopt, ""},
      {"invalid instruction",  // nop ; ud2
       {0x90, 0x0F, 0x0B}, Returns::kWord, {}, kInstruction, 1, 0, std::nullopt, ""},
      {"cdecl return from a stdcall callee",  // xor eax, eax ; ret
       {0x31, 0xC0, 0xC3}, Returns::kWord, {1, 2}, kStack, 2, 0, std::nullopt, "stack"},
      {"stdcall callee pops too much",  // xor eax, eax ; ret 8
       {0x31, 0xC0, 0xC2, 0x08, 0x00}, Returns::kWord, {1}, kStack, 2, 0, std::nullopt, "stack"},
      {"no double returned",  // xor eax, eax ; ret
       {0x31, 0xC0, 0xC3}, Returns::kDouble, {}, kFpuStack, 2, 0, std::nullopt, "code"},
      {"two doubles left",  // fld1 ; fld1 ; ret
       {0xD9, 0xE8, 0xD9, 0xE8, 0xC3}, Returns::kDouble, {}, kFpuStack, 4, 0, std::nullopt,
       "code"},
      {"control word changed",  // push 0x7F ; fldcw [esp] ; pop eax ; ret
       {0x6A, 0x7F, 0xD9, 0x2C, 0x24, 0x58, 0xC3}, Returns::kWord, {}, kFpuControl, 6, 0,
       std::nullopt, ""},
      // Instructions the Pentium lacks stop the call before the block runs,
      // at the instruction itself.
      {"conditional move",  // nop ; cmove eax, ecx ; ret
       {0x90, 0x0F, 0x44, 0xC1, 0xC3}, Returns::kWord, {}, kInstruction, 1, 0, std::nullopt, ""},
      {"sse2 load",  // nop ; nop ; movsd xmm0, [esp+4] ; ret
       {0x90, 0x90, 0xF2, 0x0F, 0x10, 0x44, 0x24, 0x04, 0xC3}, Returns::kWord, {}, kInstruction,
       2, 0, std::nullopt, ""},
      {"P6 x87 compare",  // fld1 ; fldz ; fcomi st, st(1) ; ret
       {0xD9, 0xE8, 0xD9, 0xEE, 0xDB, 0xF1, 0xC3}, Returns::kDouble, {}, kInstruction, 4, 0,
       std::nullopt, ""},
      {"mmx",  // nop ; emms ; ret
       {0x90, 0x0F, 0x77, 0xC3}, Returns::kWord, {}, kInstruction, 1, 0, std::nullopt, ""},
      {"long no-op",  // nop dword [eax] ; ret
       {0x0F, 0x1F, 0x00, 0xC3}, Returns::kWord, {}, kInstruction, 0, 0, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t code = put(row.code);
    auto r = m->call(code, row.args, row.returns, row.name);
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().fault.has_value()) << r.error().message;
    const common::GuestFault& f = *r.error().fault;
    EXPECT_EQ(f.kind, row.kind) << r.error().message;
    EXPECT_EQ(f.eip, row.eip_absolute ? row.eip_absolute : code + row.eip_offset)
        << r.error().message;
    if (row.address) {
      EXPECT_EQ(f.address, *row.address);
    }
    EXPECT_EQ(f.region, row.region);
    EXPECT_EQ(f.activity, row.name);
    EXPECT_THAT(r.error().message, HasSubstr(f.describe()));
    if (row.instruction) {
      EXPECT_EQ(f.instruction, row.instruction);
      EXPECT_THAT(r.error().message, HasSubstr(std::string("(") + row.instruction + ")"));
    }
    expect_machine_usable();
  }
}

TEST_F(MachineTest, InstructionAPentiumLacksIsNamed) {
  // xor eax, eax ; cmove eax, ecx ; ret
  auto r = m->call(put({0x31, 0xC0, 0x0F, 0x44, 0xC1, 0xC3}), {}, Returns::kWord, "cmov");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, HasSubstr("cmove eax, ecx (cmov) is not a Pentium instruction"));
  // What the Pentium has passes: fld1 ; fldz ; fcompp ; fnstsw ax ; sahf ;
  // rdtsc ; ret
  auto ok = m->call(put({0xD9, 0xE8, 0xD9, 0xEE, 0xDE, 0xD9, 0xDF, 0xE0, 0x9E, 0x0F, 0x31, 0xC3}),
                    {}, Returns::kWord, "pentium");
  EXPECT_TRUE(ok.ok()) << ok.error().message;
}

TEST_F(MachineTest, StackFaultSaysHowManyBytesTheCalleeRemoved) {
  const uint32_t code = put({0x31, 0xC0, 0xC3});  // xor eax, eax ; ret
  const uint32_t args[] = {1, 2};
  auto r = m->call(code, args, Returns::kWord, "callback declared stdcall");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, HasSubstr("callee removed 0 of 8 argument bytes"));
}

// The budget is checked before each block: a call stops before the block
// that would take it past the budget, at that block's first instruction,
// having run no more than the budget.
TEST_F(MachineTest, BudgetStopsBeforeTheBlockThatWouldPassIt) {
  // loop: nop ; jmp loop (one block of two instructions)
  const uint32_t loop = put({0x90, 0xEB, 0xFD});
  // nop ; nop ; ret (one block of three)
  const uint32_t three = put({0x90, 0x90, 0xC3});
  struct Row {
    const char* name;
    uint32_t address;
    uint64_t budget;
    std::optional<FaultKind> kind;  // none: the call succeeds
    uint64_t executed;
    uint32_t eip;
  };
  const Row rows[] = {
      {"endless loop, odd budget", loop, 1001, FaultKind::kBudget, 1000, loop},
      {"endless loop, even budget", loop, 1000, FaultKind::kBudget, 1000, loop},
      {"exactly the budget", three, 3, std::nullopt, 3, 0},
      {"one instruction short", three, 2, FaultKind::kBudget, 0, three},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint64_t before = m->total_instructions();
    auto r = m->call(row.address, {}, Returns::kWord, row.name, row.budget);
    EXPECT_EQ(m->total_instructions() - before, row.executed);
    if (!row.kind) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->instructions, row.executed);
      continue;
    }
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().fault.has_value());
    EXPECT_EQ(r.error().fault->kind, *row.kind);
    EXPECT_EQ(r.error().fault->eip, row.eip);
    EXPECT_THAT(r.error().message, HasSubstr(std::to_string(row.executed) + " instructions executed"));
    expect_machine_usable();
  }
}

TEST_F(MachineTest, WatchdogStopsRunawayCodeOutsideCountedRanges) {
  m->set_time_limit(100);
  const Bytes spin = {0xEB, 0xFE};  // jmp $
  ASSERT_TRUE(m->write(kLooseCode, spin).ok());
  auto r = m->call(kLooseCode, {}, Returns::kWord, "spinning");
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().fault.has_value());
  EXPECT_EQ(r.error().fault->kind, FaultKind::kTimeout);
  EXPECT_EQ(r.error().fault->eip, kLooseCode);
  expect_machine_usable();
}

// --- memory ------------------------------------------------------------------

TEST_F(MachineTest, MappingRejectsOverlapsAndOddSizes) {
  struct Row {
    const char* name;
    uint32_t base, size;
    const char* message;
  };
  static const Row kRows[] = {
      {"overlaps data", kData + 0x1000 - 0x1000, 0x2000, "overlaps region \"data\""},
      {"straddles the start of code", kCode - 0x1000, 0x2000, "overlaps region \"code\""},
      {"unaligned base", 0x00A00010, 0x1000, "not a whole number of pages"},
      {"unaligned size", 0x00A00000, 0x1800, "not a whole number of pages"},
      {"empty", 0x00A00000, 0, "not a whole number of pages"},
      {"past 4 GiB", 0xFFFFF000, 0x2000, "past the end of the address space"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    auto s = m->map(row.base, row.size, kRead, "new");
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().message, HasSubstr(row.message));
  }
  EXPECT_EQ(m->region_of(0x00A00000), "unmapped");
}

TEST_F(MachineTest, AllocateFindsFreeSpace) {
  auto a = m->allocate(0x1800, kRead | kWrite, "text buffer 1");
  auto b = m->allocate(0x10, kRead | kWrite, "text buffer 2");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_GE(*a, 0x00100000u);
  EXPECT_EQ(*a % 0x1000, 0u);
  EXPECT_EQ(m->region_of(*a + 0x17FF), "text buffer 1");
  EXPECT_EQ(m->region_of(*b), "text buffer 2");
  const auto& regions = m->regions();
  for (size_t i = 1; i < regions.size(); ++i) {
    EXPECT_LE(uint64_t{regions[i - 1].base} + regions[i - 1].size, regions[i].base)
        << regions[i - 1].tag << " and " << regions[i].tag;
  }
}

TEST_F(MachineTest, ReadsAndWritesStayInsideMappedRegions) {
  ASSERT_TRUE(m->map(0x00900000, 0x1000, kRead, "first").ok());
  ASSERT_TRUE(m->map(0x00901000, 0x1000, kRead, "second").ok());
  // Adjacent regions read and write as one run, permissions aside.
  ASSERT_TRUE(m->write_f64(0x00900FFC, -2.5).ok());
  auto d = m->read_f64(0x00900FFC);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, -2.5);
  const char across[] = "tank";  // from the last bytes of one region into the next
  ASSERT_TRUE(m->write(0x00900FFE, {reinterpret_cast<const uint8_t*>(across), sizeof across}).ok());
  auto text = m->read_cstring(0x00900FFE, 8);
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(*text, "tank");

  uint8_t buffer[8];
  auto past_end = m->read(0x00901FFC, buffer);
  ASSERT_FALSE(past_end.ok());
  EXPECT_THAT(past_end.error().message, HasSubstr("0x902000"));
  EXPECT_FALSE(m->write_u32(0x00902000, 1).ok());
  EXPECT_FALSE(m->read_u32(0xFFFFFFFE).ok());
}

TEST_F(MachineTest, ReadCstringIsBounded) {
  const std::string text = "fuel";
  ASSERT_TRUE(m->write(kData, {reinterpret_cast<const uint8_t*>(text.data()), text.size() + 1}).ok());
  const Bytes no_nul(16, 'x');
  ASSERT_TRUE(m->write(kData + 0x1000 - 16, no_nul).ok());  // runs into unmapped space
  struct Row {
    const char* name;
    uint32_t address, max_length;
    const char* text;     // expected, or nullptr
    const char* message;  // expected error otherwise
  };
  static const Row kRows[] = {
      {"fits", kData, 10, "fuel", nullptr},
      {"fits exactly", kData, 4, "fuel", nullptr},
      {"one too long", kData, 3, nullptr, "no NUL within 4 bytes"},
      {"runs off the region", kData + 0x1000 - 16, 64, nullptr, "runs into unmapped address 0x501000"},
      {"unmapped start", kUnmapped, 4, nullptr, "runs into unmapped address 0x800000"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    auto s = m->read_cstring(row.address, row.max_length);
    if (row.text) {
      ASSERT_TRUE(s.ok()) << s.error().message;
      EXPECT_EQ(*s, row.text);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_THAT(s.error().message, HasSubstr(row.message));
    }
  }
}

}  // namespace
}  // namespace guest
