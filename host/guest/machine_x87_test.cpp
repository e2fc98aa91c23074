// Guest machine: double results and the x87 control word and flags,
// on small hand-assembled x86-32 routines.
#include "guest/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "guest/machine_fixture.h"

namespace guest {
namespace {

using namespace guest::test;

// --- double results ----------------------------------------------------------

TEST_F(MachineTest, DoubleArgumentAndResultKeepEveryBit) {
  struct Row {
    const char* name;
    uint64_t in;
    uint64_t out;
  };
  static const Row kRows[] = {
      {"one and a half", 0x3FF8000000000000, 0x4008000000000000},        // 1.5 -> 3.0
      {"negative zero", 0x8000000000000000, 0x8000000000000000},         // -0.0 -> -0.0
      {"quiet NaN with payload", 0x7FF8000000012345, 0x7FF8000000012345},
      {"smallest subnormal", 0x0000000000000001, 0x0000000000000002},
      {"overflow to infinity", 0x7FE0000000000000, 0x7FF0000000000000},  // 2^1023 * 2
      {"pi", 0x400921FB54442D18, 0x401921FB54442D18},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto args = double_args(std::bit_cast<double>(row.in));
    auto r = m->call(twice, args, Returns::kDouble, "twice");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(std::bit_cast<uint64_t>(r->value), row.out);
    EXPECT_EQ(r->instructions, 3u);
  }
}

// Every call runs under the x87 control word the caller chose, and its
// result is stored to a double as the caller's fstp would: rounded to that
// precision by the arithmetic, then by the control word's rounding,
// overflowing to infinity or to the largest double.
TEST_F(MachineTest, CallsRunUnderTheCallersControlWord) {
  struct Row {
    const char* name;
    uint16_t control;
    uint8_t op;  // second byte of fdivp / fmulp
    double a, b;
    double expected;
  };
  constexpr uint8_t kDivide = 0xF9, kMultiply = 0xC9;
  const double third = 1.0 / 3.0;
  const Row rows[] = {
      {"53-bit, to nearest", 0x027F, kDivide, 1.0, 3.0, third},
      {"24-bit", 0x007F, kDivide, 1.0, 3.0, 0.3333333432674408},
      {"24-bit toward zero", 0x0C7F, kDivide, 1.0, 3.0, 0.333333313465118408203125},
      {"64-bit", 0x037F, kDivide, 1.0, 3.0, third},
      {"upward", 0x0B7F, kDivide, 1.0, 3.0, std::nextafter(third, 1.0)},
      {"downward", 0x077F, kDivide, -1.0, 3.0, std::nextafter(-third, -1.0)},
      {"64-bit toward zero", 0x0F7F, kDivide, -1.0, 3.0, -third},
      {"overflow to nearest", 0x037F, kMultiply, 1e300, 1e300, HUGE_VAL},
      {"overflow toward zero", 0x0F7F, kMultiply, 1e300, 1e300, std::numeric_limits<double>::max()},
  };
  // fld qword [esp+4] ; fld qword [esp+12] ; fdivp / fmulp ; ret 16
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m->set_fpu_control(row.control);
    const uint32_t code = put(
        Bytes{0xDD, 0x44, 0x24, 0x04, 0xDD, 0x44, 0x24, 0x0C, 0xDE, row.op, 0xC2, 0x10, 0x00});
    const auto a = double_args(row.a), b = double_args(row.b);
    const uint32_t args[] = {a[0], a[1], b[0], b[1]};
    for (int call = 0; call < 2; ++call) {  // the control word holds for every call
      auto r = m->call(code, args, Returns::kDouble, row.name);
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->value, row.expected);
    }
  }
  EXPECT_EQ(m->fpu_control(), 0x0F7F);
  m->set_fpu_control(0x027F);
  expect_machine_usable();
}

// A callee that sets its own control word must put the caller's back, and
// must not leave an exception flag set that the caller's word unmasks: the
// caller's next x87 instruction would fault on it. Here the caller unmasks
// every exception and the callee divides 1 by 0 under its own word.
TEST_F(MachineTest, CalleeLeavesNoFlagTheCallersControlWordUnmasks) {
  // sub esp, 4 ; fnstcw [esp] ; push 0x027F ; fldcw [esp] ; pop eax ;
  // fld1 ; fldz ; fdivp
  const Bytes divide_by_zero = {0x83, 0xEC, 0x04, 0xD9, 0x3C, 0x24, 0x68, 0x7F, 0x02, 0x00,
                                0x00, 0xD9, 0x2C, 0x24, 0x58, 0xD9, 0xE8, 0xD9, 0xEE, 0xDE, 0xF9};
  const Bytes fnclex = {0xDB, 0xE2};
  // fldcw [esp] ; add esp, 4 ; ret
  const Bytes restore = {0xD9, 0x2C, 0x24, 0x83, 0xC4, 0x04, 0xC3};
  m->set_fpu_control(0x0260);

  auto cleared = m->call(put(divide_by_zero + fnclex + restore), {}, Returns::kDouble, "cleared");
  ASSERT_TRUE(cleared.ok()) << cleared.error().message;
  EXPECT_EQ(cleared->value, HUGE_VAL);

  auto left = m->call(put(divide_by_zero + restore), {}, Returns::kDouble, "left set");
  ASSERT_FALSE(left.ok());
  ASSERT_TRUE(left.error().fault.has_value());
  EXPECT_EQ(left.error().fault->kind, FaultKind::kFpuException);
  EXPECT_THAT(left.error().message, HasSubstr("guest fault (fpu exception) at eip"));
  EXPECT_THAT(left.error().message,
              HasSubstr("exception flags 0x4 set that control word 0x260 unmasks"));

  m->set_fpu_control(0x027F);
  expect_machine_usable();
}

// The engine raises no flag on an x87 load; the machine raises the ones the
// Pentium does: denormal for a subnormal single or double, invalid for a
// signalling one. Left set at return under a word that unmasks them, they
// are the callee's fault, as any other pending flag; cleared (or masked),
// they are not.
TEST_F(MachineTest, X87LoadsRaiseThePentiumsFlags) {
  struct Row {
    const char* name;
    Bytes load;  // loads the operand at kData + 8 onto the x87 stack
    uint64_t operand;
    uint16_t control;
    uint32_t pending;  // 0: the call returns the operand
  };
  const Bytes double_at = Bytes{0xDD, 0x05} + imm32(kData + 8);            // fld qword [kData+8]
  const Bytes single_at = Bytes{0xD9, 0x05} + imm32(kData + 8);            // fld dword [kData+8]
  const Bytes indexed = Bytes{0xB8} + imm32(kData) + Bytes{0xDD, 0x40, 0x08};  // mov eax ; fld [eax+8]
  const Bytes scaled = Bytes{0x31, 0xC9, 0x41, 0xBA} + imm32(kData) +      // ecx = 1 ; edx = kData
                       Bytes{0xDD, 0x04, 0xCA};                            // fld qword [edx+ecx*8]
  const Bytes fnclex = {0xDB, 0xE2};
  constexpr uint64_t kSmallestSubnormal = 0x0000000000000001;
  const Row rows[] = {
      {"subnormal double", double_at, kSmallestSubnormal, 0x0260, 0x2},
      {"largest negative subnormal", double_at, 0x800FFFFFFFFFFFFF, 0x0260, 0x2},
      {"subnormal, base and displacement", indexed, kSmallestSubnormal, 0x0260, 0x2},
      {"subnormal, base and scaled index", scaled, kSmallestSubnormal, 0x0260, 0x2},
      {"subnormal single", single_at, 0x00000001, 0x0260, 0x2},
      {"signalling NaN", double_at, 0x7FF0000000000001, 0x0260, 0x1},
      {"signalling single NaN", single_at, 0xFF800001, 0x0260, 0x1},
      {"quiet NaN", double_at, 0x7FF8000000000000, 0x0260, 0},
      {"smallest normal", double_at, 0x0010000000000000, 0x0260, 0},
      {"zero", double_at, 0, 0x0260, 0},
      {"subnormal, flags masked", double_at, kSmallestSubnormal, 0x027F, 0},
      {"subnormal, flags cleared", double_at + fnclex, kSmallestSubnormal, 0x0260, 0},
  };
  const Bytes ret = {0xC3};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes operand(8);
    for (int i = 0; i < 8; ++i) operand[i] = static_cast<uint8_t>(row.operand >> (8 * i));
    ASSERT_TRUE(m->write(kData + 8, operand).ok());
    m->set_fpu_control(row.control);
    const uint32_t code = put(row.load + ret);
    for (int call = 0; call < 2; ++call) {  // found while running, then watched from the start
      auto r = m->call(code, {}, Returns::kDouble, row.name);
      if (row.pending == 0) {
        EXPECT_TRUE(r.ok()) << r.error().message;
        continue;
      }
      ASSERT_FALSE(r.ok());
      ASSERT_TRUE(r.error().fault.has_value());
      EXPECT_EQ(r.error().fault->kind, FaultKind::kFpuException);
      EXPECT_THAT(r.error().message,
                  HasSubstr("exception flags " + common::hex(row.pending) + " set"));
    }
  }
  m->set_fpu_control(0x027F);
  expect_machine_usable();
}

// A load of a constant in memory the guest cannot write is judged once, not
// watched; when the host writes the constant, the load is judged again.
TEST_F(MachineTest, X87LoadOfAConstantTheHostRewritesIsJudgedAgain) {
  // fld qword [kReadOnly + 8] ; ret
  const uint32_t code = put(Bytes{0xDD, 0x05} + imm32(kReadOnly + 8) + Bytes{0xC3});
  auto write_constant = [&](uint64_t bits) {
    Bytes operand(8);
    for (int i = 0; i < 8; ++i) operand[i] = static_cast<uint8_t>(bits >> (8 * i));
    ASSERT_TRUE(m->write(kReadOnly + 8, operand).ok());
  };
  m->set_fpu_control(0x0260);  // denormal unmasked
  const struct {
    const char* name;
    uint64_t constant;
    bool faults;
  } steps[] = {
      {"one", std::bit_cast<uint64_t>(1.0), false},
      {"rewritten to a subnormal", 1, true},
      {"rewritten to two", std::bit_cast<uint64_t>(2.0), false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    write_constant(step.constant);
    for (int call = 0; call < 2; ++call) {
      auto r = m->call(code, {}, Returns::kDouble, step.name);
      ASSERT_EQ(r.ok(), !step.faults) << (r.ok() ? "returned" : r.error().message);
      if (step.faults) {
        EXPECT_EQ(r.error().fault->kind, FaultKind::kFpuException);
      }
    }
  }
  m->set_fpu_control(0x027F);
  expect_machine_usable();
}

}  // namespace
}  // namespace guest
