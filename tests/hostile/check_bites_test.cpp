// Each check of `gaugehost check` bites on a module broken for it: a copy of
// a built gauge with one thing changed, or one of the broken modules of
// modules/. The row names the check that must fail and a piece of what it
// must say; every other check of the row's module must pass (a change that
// broke two things would not show which check caught it). The broken
// modules whose fault the host itself reports (an overrun, a bad read, an
// import it lacks) are checked in hostile_test.cpp, the check with them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "check/check.h"
#include "coverage/recording.h"
#include "gaugehost/module.h"
#include "framework/layout.h"
#include "pe/pe_image.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
  std::memcpy(file.data() + offset, &value, 4);
}

// A built module, loaded once for the addresses of its records, and its
// bytes to change.
struct Patch {
  std::vector<uint8_t> bytes;
  pe::PeImage image;
  std::unique_ptr<gaugehost::Module> module;

  explicit Patch(const std::string& path) : bytes(read_bytes(path)) {
    auto parsed = pe::parse(bytes);
    EXPECT_TRUE(parsed.ok());
    if (parsed) image = parsed.value();
    gaugehost::LoadOptions options;
    options.debug_copy = "";
    auto loaded = gaugehost::Module::load(path, options);
    EXPECT_TRUE(loaded.ok()) << loaded.error().message;
    if (loaded) {
      module = std::move(loaded).value();
      EXPECT_TRUE(module->call_routine(gaugehost::Routine::kInstall, 0).ok());
    }
  }

  // The file offset of an RVA.
  size_t at_rva(uint32_t rva) const {
    for (const pe::SectionHeader& s : image.sections)
      if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size)
        return s.raw_offset + (rva - s.virtual_address);
    ADD_FAILURE() << "RVA " << rva << " is in no section's file bytes";
    return 0;
  }
  // The file offset of a guest address of the loaded module.
  size_t at(uint32_t address) const { return at_rva(address - module->load_base()); }
  // The file offset of element i's record, plus offset.
  size_t element(size_t i, uint32_t offset = 0) const {
    return at(module->elements().at(i).header().address + offset);
  }
  // The file offset of the n-th occurrence of a 32-bit word in a section.
  size_t word_in(const std::string& section, uint32_t value) const {
    for (const pe::SectionHeader& s : image.sections) {
      if (s.name != section) continue;
      for (size_t i = s.raw_offset; i + 4 <= s.raw_offset + s.raw_size; i += 2) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + i, 4);
        if (w == value) return i;
      }
    }
    ADD_FAILURE() << "no word " << value << " in " << section;
    return 0;
  }
};

// Writes bytes as dir/<file>, with the module's debug copy beside it when
// it has one; returns the path.
std::string write_copy(const std::string& dir, const std::string& file,
                       const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir + "/debug");
  const std::string path = dir + "/" + file;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  const std::string debug = std::string(GAU_DIR) + "/debug/" + file;
  if (fs::exists(debug)) fs::copy_file(debug, dir + "/debug/" + file, fs::copy_options::overwrite_existing);
  return path;
}

struct Row {
  const char* name;
  const char* source;  // a built module ("zunep.gau") or a broken one ("hostile:sse_callback")
  std::function<void(Patch&)> change;  // for a built module
  const char* check;   // the check that must fail ("callback" matches every callback check)
  const char* says;    // in one of its problems
};

const Row kRows[] = {
    {"an icon state's picture renumbered", "zunep.gau",
     [](Patch& p) {
       // The lit companion 8195 numbered 8193 in the resource directory.
       put32(p.bytes, p.word_in(".rsrc", 8195), 8193);
     },
     "pictures", "state 1 needs picture 8195, which the module lacks"},
    {"a sprite's companion missing", "hesparno.gau",
     [](Patch& p) { put32(p.bytes, p.word_in(".rsrc", 8195), 8199); },
     "pictures", "the sprite's companion needs picture 8195"},
    {"an element outside the background", "zunep.gau",
     [](Patch& p) { put32(p.bytes, p.element(1, layout::ElementHeader::position_x), 3); },
     "tree", "is not inside the background"},
    {"a host field filled as shipped", "bexomar.gau",
     [](Patch& p) { put32(p.bytes, p.element(1, layout::StringElement::text_buffer), 0x1234); },
     "tree", "a field the host fills is not 0 as shipped"},
    {"the export table under another name", "tarnok.gau",
     [](Patch& p) {
       const char name[] = "tarnok.gau";
       auto it = std::search(p.bytes.begin(), p.bytes.end(), std::begin(name), std::end(name));
       ASSERT_NE(it, p.bytes.end());
       *it = 'T';
     },
     "exports", "names the library \"Tarnok.gau\", not its file name \"tarnok.gau\""},
    {"a module routine that faults", "mivoru.gau",
     [](Patch& p) {
       // ModuleInit's first instruction becomes an int3.
       auto init = p.module->machine().read_u32(p.module->linkage_address() + layout::Linkage::module_init);
       ASSERT_TRUE(init.ok());
       p.bytes.at(p.at(init.value())) = 0xCC;
     },
     "routines", "guest fault (breakpoint)"},
    {"a reserved Linkage word", "mivoru.gau",
     [](Patch& p) { put32(p.bytes, p.at(p.module->linkage_address() + 12), 1); },
     "header", "reserved word at 12"},
    {"the version resource's description", "tarnok.gau",
     [](Patch& p) {
       // "Flight" in UTF-16: its F becomes an f.
       const uint8_t flight[] = {'F', 0, 'l', 0, 'i', 0, 'g', 0};
       auto it = std::search(p.bytes.begin(), p.bytes.end(), std::begin(flight), std::end(flight));
       ASSERT_NE(it, p.bytes.end());
       *it = 'f';
     },
     "version", "FileDescription is \"flight Simulator 98 Gauge\""},
    {"no relocation table", "mivoru.gau",
     [](Patch& p) {
       // The base relocation directory (data directory 5) emptied.
       uint32_t pe_offset;
       std::memcpy(&pe_offset, p.bytes.data() + 0x3C, 4);
       const size_t directory = pe_offset + 24 + 96 + 5 * 8;
       put32(p.bytes, directory, 0);
       put32(p.bytes, directory + 4, 0);
     },
     "relocation", "none: the module can load only at its preferred base"},
    {"a click zone without an event", "zunep.gau",
     [](Patch& p) {
       // The third record of the list (outer parent, inner parent, child)
       // is the one child; its event at word 8.
       const uint32_t list = p.module->trace().at(1).args.at(0);
       put32(p.bytes, p.at(list + 2 * layout::MouseRect::size + 8 * 4), 0);
     },
     "mouse", "a child without trigger flags or an event"},
    {"a callback faulting mid-block names its line", "zunep.gau",
     [](Patch& p) {
       // zunep's first "fld dword ptr [imm32]" becomes "fild dword ptr
       // [0x1154]": page 1 is never mapped.
       for (const pe::SectionHeader& s : p.image.sections) {
         if (s.name != ".text") continue;
         for (size_t i = s.raw_offset; i + 6 <= s.raw_offset + s.raw_size; ++i) {
           if (p.bytes[i] != 0xD9 || p.bytes[i + 1] != 0x05) continue;
           const uint8_t fild[] = {0xDB, 0x05, 0x54, 0x11, 0x00, 0x00};
           std::copy(std::begin(fild), std::end(fild), p.bytes.begin() + static_cast<long>(i));
           return;
         }
       }
       ADD_FAILURE() << "no single load in zunep";
     },
     "callback", "(fild dword ptr [0x1154]) in LightStateCallback at"},
    {"a result that depends on the control word", "hostile:word_dependent", nullptr, "callback",
     "outcomes other than under windows"},
};

// The broken modules fault once variable 1 holds this; the check's table
// reaches it as a value of interest.
constexpr double kTrigger = 666.0;

bool matches(const check::Outcome& o, const std::string& check) {
  return check == "callback" ? o.group == "callbacks" : o.name == check;
}

TEST(CheckBites, EachCheckFailsOnAModuleBrokenForIt) {
  // A folder of this process's own: other runs of the suite may share TempDir.
  const std::string scratch = testing::TempDir() + "/check_bites_" + std::to_string(::getpid());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string path;
    const std::string source = row.source;
    if (source.rfind("hostile:", 0) == 0) {
      path = std::string(HOSTILE_DIR) + "/" + source.substr(8) + ".gau";
    } else {
      Patch patch(std::string(GAU_DIR) + "/" + source);
      ASSERT_TRUE(patch.module);
      row.change(patch);
      path = write_copy(scratch + "/" + std::to_string(&row - kRows), source, patch.bytes);
    }
    check::Options options;
    options.recording = coverage::from_environment();
    options.source_places = std::make_shared<gaugehost::SourcePlaces>();
    options.values = 200;
    options.edges.push_back(kTrigger);
    const check::Report report = check::check_module(path, options);
    EXPECT_FALSE(report.passed());
    bool said = false;
    for (const check::Outcome& o : report.checks) {
      if (matches(o, row.check)) {
        for (const check::Problem& p : o.problems) said |= p.what.find(row.says) != std::string::npos;
      } else if (o.run) {
        EXPECT_TRUE(o.passed()) << o.name << " failed too: "
                                << (o.problems.empty() ? "" : o.problems[0].where + ": " + o.problems[0].what);
      }
    }
    EXPECT_TRUE(said) << row.check << " does not say \"" << row.says << "\"";
    if (!said)
      for (const check::Outcome& o : report.checks)
        for (const check::Problem& p : o.problems) ADD_FAILURE() << o.name << ": " << p.where << ": " << p.what;
  }
  fs::remove_all(scratch);
}

// A callback that never returns, for any value, is stopped at once: at its
// first budget fault, or once every word has seen a handful of faults of
// one kind; it is reported with its value, and the check goes on: the whole
// command runs a bounded number of guest instructions, where running every
// value to the budget would take thousands of times as many.
TEST(CheckBites, CallbacksThatNeverReturnAreStoppedAtOnce) {
  struct Spin {
    const char* module;
    const char* says;  // in the callback check's problems
  };
  const Spin kSpins[] = {
      {"spin_jump", "stopped at its first budget fault"},
      {"spin_rdtsc", "stopped at its first budget fault"},
      {"spin_push", "stopped at"},
      {"spin_lodsb", "stopped at"},
  };
  for (const Spin& spin : kSpins) {
    SCOPED_TRACE(spin.module);
    check::Options options;  // the command's defaults: 2000 values, a budget of a million
    options.recording = coverage::from_environment();
    options.source_places = std::make_shared<gaugehost::SourcePlaces>();
    const check::Report report =
        check::check_module(std::string(HOSTILE_DIR) + "/" + spin.module + ".gau", options);
    bool stopped = false, stopped_early = false, named_value = false;
    size_t callbacks = 0;
    for (const check::Outcome& o : report.checks) {
      if (o.group != "callbacks") continue;
      ++callbacks;
      for (const check::Problem& p : o.problems) {
        stopped |= p.what.find(spin.says) != std::string::npos;
        stopped_early |= p.where.rfind("after ", 0) == 0 && p.where.find(" of ") != std::string::npos;
        named_value |= p.where.find("var 1 = ") != std::string::npos && p.fault.has_value();
      }
    }
    EXPECT_EQ(callbacks, 1u);
    EXPECT_TRUE(stopped) << "no \"" << spin.says << "\"";
    EXPECT_TRUE(stopped_early) << "not stopped before its last value";
    EXPECT_TRUE(named_value) << "the fault is not reported with its value";
    // A value (or a handful) under six words, at most a budget each call,
    // and the other checks' few calls: well under twenty budgets in all.
    EXPECT_LE(report.instructions, 20 * options.budget);
    EXPECT_GT(report.instructions, 0u) << "the instructions are not counted";
  }
}

// The control: the broken modules' shared gauge with nothing wrong passes
// every check but one, and the share of code it ran is counted (no debug
// copy: by the code sections' instructions). The one: its callback loads
// the value and hands it back without clearing the x87 flags, so a
// signalling NaN (invalid) or a subnormal (denormal operand) leaves a flag
// that the control word with every exception unmasked unmasks, and under
// that word alone the callback faults.
TEST(CheckBites, TheSteadyModuleFailsOnlyUnderTheUnmaskedWord) {
  check::Options options;
  options.recording = coverage::from_environment();
  options.source_places = std::make_shared<gaugehost::SourcePlaces>();
  options.values = 200;
  options.edges.push_back(kTrigger);
  const check::Report report = check::check_module(std::string(HOSTILE_DIR) + "/steady.gau", options);
  size_t callbacks = 0;
  for (const check::Outcome& o : report.checks) {
    if (o.group != "callbacks") {
      EXPECT_TRUE(o.passed()) << o.name;
      continue;
    }
    ++callbacks;
    EXPECT_FALSE(o.problems.empty());
    for (const check::Problem& p : o.problems) {
      EXPECT_EQ(p.where.rfind("under unmasked", 0), 0u) << p.where << ": " << p.what;
      if (p.fault) {
        EXPECT_EQ(p.fault->kind, common::FaultKind::kFpuException) << p.what;
        EXPECT_EQ(p.fault->instruction, "ret 8");
      }
    }
  }
  EXPECT_EQ(callbacks, 1u);
  EXPECT_GT(report.coverage.instructions, 0u);
  EXPECT_GT(report.coverage.executed, 0u);
  EXPECT_FALSE(report.coverage.debug_copy.has_value());
}

}  // namespace
