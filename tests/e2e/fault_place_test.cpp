// A fault in the middle of a block names its own instruction, the
// instruction's text and, with the module's debug copy, its function and
// source line; also where the module was loaded at another base. The fault
// is made by rewriting one x87 load of zunep's callback in guest memory into
// a whole-number load from an unmapped address: the x87 reaches memory
// through the emulator's helpers, where the engine's own EIP still names an
// earlier instruction.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gaugehost/module.h"

namespace {

// The first "fld dword ptr [imm32]" (D9 05) in the module's .text whose
// address lies in the image: zunep loads its 16383 that way.
std::optional<uint32_t> single_load(gaugehost::Module& m) {
  for (const pe::SectionHeader& s : m.image().sections) {
    if (s.name != ".text") continue;
    std::vector<uint8_t> code(s.virtual_size);
    if (!m.machine().read(m.load_base() + s.virtual_address, code).ok()) return std::nullopt;
    for (size_t i = 0; i + 6 <= code.size(); ++i) {
      if (code[i] != 0xD9 || code[i + 1] != 0x05) continue;
      const uint32_t target = code[i + 2] | code[i + 3] << 8 | code[i + 4] << 16 |
                              static_cast<uint32_t>(code[i + 5]) << 24;
      if (target - m.load_base() < m.image().size_of_image)
        return m.load_base() + s.virtual_address + static_cast<uint32_t>(i);
    }
  }
  return std::nullopt;
}

TEST(FaultPlace, NamesTheInstructionItsTextAndItsSourceLine) {
  struct Case {
    const char* name;
    gaugehost::LoadOptions options;
    bool placed;  // a source line is expected
  };
  const auto places = std::make_shared<gaugehost::SourcePlaces>();
  gaugehost::LoadOptions beside;
  beside.source_places = places;
  gaugehost::LoadOptions relocated = beside;
  relocated.load_base = 0x20000000;
  relocated.debug_copy = std::string(GAU_DIR) + "/debug/zunep.gau";
  gaugehost::LoadOptions without = beside;
  without.debug_copy = "";
  const Case cases[] = {
      {"debug copy beside the module", beside, true},
      {"named debug copy, relocated", relocated, true},
      {"no debug copy", without, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = gaugehost::Module::load(std::string(GAU_DIR) + "/zunep.gau", c.options);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    gaugehost::Module& m = **loaded;
    const std::optional<uint32_t> at = single_load(m);
    ASSERT_TRUE(at.has_value());
    // fild dword ptr [0x1154]: page 1 is never mapped.
    const uint8_t fild[] = {0xDB, 0x05, 0x54, 0x11, 0x00, 0x00};
    ASSERT_TRUE(m.machine().write(*at, fild).ok());
    m.set_variable(14, 1.0);
    auto done = m.refresh();
    ASSERT_FALSE(done.ok());
    ASSERT_TRUE(done.error().fault.has_value()) << done.error().message;
    const common::GuestFault& f = *done.error().fault;
    EXPECT_EQ(f.kind, common::FaultKind::kRead);
    EXPECT_EQ(f.eip, *at) << done.error().message;
    EXPECT_EQ(f.instruction, "fild dword ptr [0x1154]");
    if (c.placed) {
      EXPECT_EQ(f.source.rfind("LightStateCallback at ", 0), 0u) << f.source;
      EXPECT_NE(f.source.find("gauges/zunep/zunep.cpp:"), std::string::npos) << f.source;
    } else {
      EXPECT_EQ(f.source, "");
    }
    EXPECT_NE(done.error().message.find(f.describe()), std::string::npos) << done.error().message;
  }
}

}  // namespace
