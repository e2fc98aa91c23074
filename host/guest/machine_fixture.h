// Small hand-assembled x86-32 routines on a guest machine with four tagged
// regions, for the machine's tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "guest/machine.h"

namespace guest::test {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;
using common::FaultKind;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes imm32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

constexpr uint32_t kCode = 0x00400000;       // "code": read + execute, counted
constexpr uint32_t kData = 0x00500000;       // "data": read + write
constexpr uint32_t kReadOnly = 0x00600000;   // "constants": read only
constexpr uint32_t kLooseCode = 0x00700000;  // "loose code": executable, not counted
constexpr uint32_t kUnmapped = 0x00800000;

// fld qword [esp+4] ; fadd st0, st0 ; ret 8
inline const Bytes kTwice = {0xDD, 0x44, 0x24, 0x04, 0xD8, 0xC0, 0xC2, 0x08, 0x00};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Machine::create();
    ASSERT_TRUE(created.ok()) << created.error().message;
    m = std::move(created).value();
    ASSERT_TRUE(m->map(kCode, 0x10000, kRead | kExec, "code").ok());
    ASSERT_TRUE(m->map(kData, 0x1000, kRead | kWrite, "data").ok());
    ASSERT_TRUE(m->map(kReadOnly, 0x1000, kRead, "constants").ok());
    ASSERT_TRUE(m->map(kLooseCode, 0x1000, kRead | kExec, "loose code").ok());
    ASSERT_TRUE(m->count_instructions_in(kCode, 0x10000).ok());
    twice = put(kTwice);
  }

  // Writes code at the next free 256-byte slot of the code region.
  uint32_t put(const Bytes& code) {
    const uint32_t at = kCode + next_slot * 0x100;
    ++next_slot;
    EXPECT_TRUE(m->write(at, code).ok());
    return at;
  }

  // A good call that must work whatever happened before.
  void expect_machine_usable() {
    const auto args = double_args(1.25);
    auto r = m->call(twice, args, Returns::kDouble, "recovery check");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->value, 2.5);
    EXPECT_TRUE(m->host_calls().empty());
  }

  std::unique_ptr<Machine> m;
  uint32_t twice = 0;
  uint32_t next_slot = 0;
};

}  // namespace guest::test
