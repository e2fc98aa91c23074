// Broken gauge modules in the stand-in host: each does one wrong thing (see
// modules/), and each must come back as one error record naming what went
// wrong, where the guest was and what the host was running, while the host
// goes on: the same module still answers a good call, and the gaugehost
// command exits non-zero with one line on stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <limits>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "check/check.h"
#include "coverage/recording.h"
#include "gaugehost/module.h"
#include "framework/layout.h"

namespace {

using gaugehost::Module;
using Kind = common::FaultKind;

// When the fault comes: the load refuses the file, the first refresh fails
// while installing, or a refresh fails once variable 1 holds the trigger.
enum class Stage { kLoad, kInstall, kTrigger, kEveryCall };

// Where an address of the fault record must lie.
enum class Where { kImage, kHostStub, kExact, kTextBuffer, kGuardPage, kAny };

struct Row {
  const char* module;    // file in the hostile folder, without .gau
  Stage stage;
  std::optional<Kind> kind;  // none when the load refuses the file
  Where eip;
  Where address;
  uint32_t exact = 0;    // for Where::kExact
  const char* activity;  // what the host was running, in the record
  const char* message;   // also in the error's message
};

constexpr double kTrigger = 666.0;

// The check of a hostile module, a few random values beside the one that
// sets its fault off, recording coverage as the suite does.
check::Report check_with_trigger(const std::string& module) {
  check::Options options;
  options.recording = coverage::from_environment();
  options.source_places = std::make_shared<gaugehost::SourcePlaces>();
  options.values = 20;
  options.edges.push_back(kTrigger);
  return check::check_module(module, options);
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.module; }

const Row kRows[] = {
    {"read_outside", Stage::kTrigger, Kind::kRead, Where::kImage, Where::kExact, 0x20000000,
     "text callback", "read of 4 bytes at 0x20000000 (unmapped)"},
    {"write_outside", Stage::kTrigger, Kind::kWrite, Where::kImage, Where::kExact, 0x20000000,
     "text callback", "write of 4 bytes at 0x20000000 (unmapped)"},
    {"write_readonly", Stage::kTrigger, Kind::kWrite, Where::kImage, Where::kImage, 0,
     "text callback", "not writable"},
    {"jump_nowhere", Stage::kTrigger, Kind::kFetch, Where::kExact, Where::kExact, 0x30000000,
     "text callback", "fetch at 0x30000000"},
    {"loop_forever", Stage::kTrigger, Kind::kBudget, Where::kImage, Where::kAny, 0, "text callback",
     "instructions executed"},
    {"cdecl_callback", Stage::kEveryCall, Kind::kStack, Where::kImage, Where::kAny, 0,
     "text callback", "callee removed 0 of 8 argument bytes"},
    {"no_float_result", Stage::kEveryCall, Kind::kFpuStack, Where::kImage, Where::kImage, 0,
     "text callback", "returned no x87 value"},
    {"text_overrun", Stage::kTrigger, Kind::kOverrun, Where::kImage, Where::kTextBuffer, 0,
     "text callback", "past max_chars (2)"},
    {"wsprintf_overrun", Stage::kTrigger, Kind::kOverrun, Where::kImage, Where::kTextBuffer, 0,
     "text callback", "past max_chars (2)"},
    {"text_runaway", Stage::kTrigger, Kind::kWrite, Where::kImage, Where::kGuardPage, 0,
     "text callback", "guard page after the text buffer"},
    {"unserved_slot", Stage::kTrigger, Kind::kService, Where::kHostStub, Where::kImage, 0,
     "text callback", "last service call: slot 30: not served by this host (table offset 0x78)"},
    {"endless_tree", Stage::kInstall, Kind::kService, Where::kHostStub, Where::kImage, 0,
     "InstallRoutine", "the tree loops"},
    {"sse_callback", Stage::kTrigger, Kind::kInstruction, Where::kImage, Where::kAny, 0,
     "text callback", "movsd xmm0, qword ptr [eax] (sse2) is not a Pentium instruction"},
    {"keeps_control_word", Stage::kTrigger, Kind::kFpuControl, Where::kImage, Where::kAny, 0,
     "text callback", "returned with x87 control word 0x7f, called with 0x27f"},
    {"unknown_import", Stage::kLoad, std::nullopt, Where::kAny, Where::kAny, 0, "",
     "imports KERNEL32.dll!GetTickCount, which this host does not provide"},
};

std::string path_of(const char* module) { return std::string(HOSTILE_DIR) + "/" + module + ".gau"; }

bool lies(Where where, uint32_t address, uint32_t exact, const Module& m) {
  const std::string region = m.machine().region_of(address);
  switch (where) {
    case Where::kImage:
      return address >= m.load_base() && address - m.load_base() < m.image().size_of_image;
    case Where::kHostStub:
      return region == "host stubs";
    case Where::kExact:
      return address == exact;
    case Where::kTextBuffer:
      return region.rfind("text buffer of element", 0) == 0;
    case Where::kGuardPage:
      return region.rfind("guard page after the text buffer", 0) == 0;
    case Where::kAny:
      return true;
  }
  return false;
}

std::string text_of(const Module& m) {
  for (const gaugehost::ElementState& e : m.elements())
    if (e.is<gaugehost::Text>()) return e.as<gaugehost::Text>().state.text;
  return "(no text element)";
}

// What a command printed on stderr, and its exit status.
std::pair<int, std::string> stderr_of(const std::string& arguments, const std::string& name) {
  // Named for this process: other runs of the suite may share the folder.
  const std::string err = testing::TempDir() + name + "_" + std::to_string(::getpid()) + ".err";
  const std::string command = std::string("'") + GAUGEHOST + "' " + arguments + " >/dev/null 2>'" + err + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(err.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};  // -1: ended by a signal
}

class HostileModule : public testing::TestWithParam<Row> {};

TEST_P(HostileModule, GivesOneFaultRecordAndTheHostGoesOn) {
  const Row& row = GetParam();
  auto loaded = Module::load(path_of(row.module));
  if (row.stage == Stage::kLoad) {
    ASSERT_FALSE(loaded.ok());
    EXPECT_FALSE(loaded.error().fault.has_value());
    EXPECT_NE(loaded.error().message.find(row.message), std::string::npos)
        << loaded.error().message;
    // The host goes on: a good module loads and runs after it.
    auto steady = Module::load(path_of("steady"));
    ASSERT_TRUE(steady.ok()) << steady.error().message;
    ASSERT_TRUE((*steady)->refresh().ok());
    EXPECT_EQ(text_of(**steady), "ok");
    return;
  }
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  Module& m = **loaded;

  if (row.stage == Stage::kTrigger) {  // harmless until the trigger
    m.set_variable(1, 1.0);
    auto first = m.refresh();
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(text_of(m), "ok");
    m.set_variable(1, kTrigger);
  }
  auto failed = m.refresh();
  ASSERT_FALSE(failed.ok());
  const common::Error& error = failed.error();
  EXPECT_EQ(error.message.find('\n'), std::string::npos) << "one line: " << error.message;
  EXPECT_NE(error.message.find(row.message), std::string::npos) << error.message;
  ASSERT_TRUE(error.fault.has_value()) << error.message;
  const common::GuestFault& fault = *error.fault;
  EXPECT_EQ(fault.kind, *row.kind) << error.message;
  EXPECT_TRUE(lies(row.eip, fault.eip, row.exact, m))
      << "eip " << common::hex(fault.eip) << " in " << m.machine().region_of(fault.eip);
  EXPECT_TRUE(lies(row.address, fault.address, row.exact, m))
      << "address " << common::hex(fault.address) << " in " << fault.region;
  EXPECT_NE(fault.activity.find(row.activity), std::string::npos) << fault.activity;

  // The same module still answers good calls.
  auto attach = m.entry_point(2);
  ASSERT_TRUE(attach.ok()) << attach.error().message;
  EXPECT_EQ(attach.value(), 1u);
  EXPECT_TRUE(m.module_init().ok());
  if (row.stage == Stage::kTrigger) {
    m.set_variable(1, 2.0);
    auto again = m.refresh();
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(text_of(m), "ok");
  }
}

// The command line: exit status 1 (not a signal) and one line on stderr,
// "gaugehost: FILE: ...", naming the fault's kind.
TEST_P(HostileModule, CommandExitsNonZeroWithOneLine) {
  const Row& row = GetParam();
  const auto [status, text] =
      stderr_of("run '" + path_of(row.module) + "' --set 1=666", std::string("hostile_") + row.module);
  EXPECT_EQ(status, 1) << "-1: ended by a signal";
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "more than one line:\n" << text;
  EXPECT_EQ(text.rfind("gaugehost: \"" + path_of(row.module) + "\": ", 0), 0u) << text;
  if (row.kind) {
    EXPECT_NE(text.find(std::string("(") + common::name(*row.kind) + ")"), std::string::npos) << text;
  }
}

// The host's check says the same of the module: it fails with the same
// message, in the load or the callbacks where that is what faults, and then
// every other check passes; a tree that breaks at install breaks them all.
TEST_P(HostileModule, CheckSaysTheSame) {
  const Row& row = GetParam();
  const check::Report report = check_with_trigger(path_of(row.module));
  EXPECT_FALSE(report.passed());
  const std::string faulting = row.stage == Stage::kLoad      ? "load"
                               : row.stage == Stage::kInstall ? "any"
                                                              : "callbacks";
  bool said = false;
  for (const check::Outcome& o : report.checks) {
    const bool in_faulting =
        faulting == "any" || (o.group == "callbacks" ? faulting == "callbacks" : o.name == faulting);
    if (!in_faulting) {
      if (o.run) {
        EXPECT_TRUE(o.passed()) << o.name << " failed too: "
                                << (o.problems.empty() ? "" : o.problems[0].what);
      }
      continue;
    }
    for (const check::Problem& p : o.problems) said |= p.what.find(row.message) != std::string::npos;
  }
  EXPECT_TRUE(said) << "the check's " << faulting << " does not say \"" << row.message << "\"";
  if (!said)
    for (const check::Outcome& o : report.checks)
      for (const check::Problem& p : o.problems) ADD_FAILURE() << o.name << ": " << p.what;
}

INSTANTIATE_TEST_SUITE_P(Broken, HostileModule, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.module);
                         });

// The number of the first line of a broken module's source that holds
// text; 0 when none does.
int line_of(const char* module, const std::string& text) {
  std::ifstream in(std::string(HOSTILE_SOURCE_DIR) + "/" + module + ".cpp");
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  return 0;
}

// A text written past max_chars is put at the instruction that wrote the
// first byte past it, with that instruction's source line from the debug
// copy beside the module; a text that wsprintfA wrote, at the module's call
// to it. Without a debug copy the instruction is still named. `run --trace`
// says the same, and so does the check.
TEST(TextOverrun, NamesTheWriteAndItsSourceLine) {
  struct Case {
    const char* module;
    const char* instruction;  // how the instruction's text starts
    const char* source;       // on its line
  };
  const Case cases[] = {
      {"text_overrun", "mov byte ptr [", "text[i] = long_text[i]"},
      {"wsprintf_overrun", "call dword ptr [", "wsprintfA("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const int line = line_of(c.module, c.source);
    ASSERT_GT(line, 0);
    const std::string place = std::string(c.module) + ".cpp:" + std::to_string(line);
    for (const bool with_copy : {true, false}) {
      SCOPED_TRACE(with_copy ? "debug copy beside" : "no debug copy");
      gaugehost::LoadOptions options;
      options.source_places = std::make_shared<gaugehost::SourcePlaces>();
      if (!with_copy) options.debug_copy = "";
      auto loaded = Module::load(path_of(c.module), options);
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      Module& m = **loaded;
      m.set_variable(1, kTrigger);
      auto failed = m.refresh();
      ASSERT_FALSE(failed.ok());
      ASSERT_TRUE(failed.error().fault.has_value()) << failed.error().message;
      const common::GuestFault& fault = *failed.error().fault;
      EXPECT_EQ(fault.kind, Kind::kOverrun);
      EXPECT_NE(fault.eip, m.elements().at(1).as<gaugehost::Text>().callback) << "not the entry";
      EXPECT_EQ(fault.instruction.rfind(c.instruction, 0), 0u) << failed.error().message;
      EXPECT_EQ(fault.region.rfind("text buffer of element", 0), 0u) << fault.region;
      if (with_copy) {
        EXPECT_EQ(fault.source.rfind("HostileText", 0), 0u) << fault.source;
        EXPECT_NE(fault.source.find(place), std::string::npos) << fault.source;
      } else {
        EXPECT_EQ(fault.source, "");
      }
      EXPECT_NE(failed.error().message.find(fault.describe()), std::string::npos);
    }

    const auto [status, err] =
        stderr_of("run '" + path_of(c.module) + "' --set 1=666 --trace", c.module);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(place), std::string::npos) << err;

    const check::Report report = check_with_trigger(path_of(c.module));
    bool said = false;
    for (const check::Outcome& o : report.checks)
      for (const check::Problem& p : o.problems)
        said |= p.what.find("past max_chars") != std::string::npos &&
                p.what.find(place) != std::string::npos;
    EXPECT_TRUE(said) << "the check does not put the overrun at " << place;
  }
}

// A callback that restores the host's control word before it loads its
// result back leaves the Pentium's load flag pending for a subnormal or a
// signalling NaN; under a word that unmasks it, that is a fault at return.
// Normal values, or a word that masks the flag, hide the mistake.
TEST(LateReloadModule, LeavesTheLoadFlagPendingUnderTheHostsWord) {
  struct Case {
    const char* name;
    uint16_t control;
    double value;
    const char* pending;  // nullptr: the call passes
  };
  const Case cases[] = {
      {"smallest subnormal, unmasked", 0x0260, std::numeric_limits<double>::denorm_min(), "0x2"},
      {"largest negative subnormal, unmasked", 0x0260,
       -(std::numeric_limits<double>::min() - std::numeric_limits<double>::denorm_min()), "0x2"},
      {"signalling NaN, unmasked", 0x0260, std::bit_cast<double>(uint64_t{0x7FF0000000000001}),
       "0x1"},
      {"smallest normal, unmasked", 0x0260, std::numeric_limits<double>::min(), nullptr},
      {"smallest subnormal, masked", 0x027F, std::numeric_limits<double>::denorm_min(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gaugehost::LoadOptions options;
    options.fpu_control = c.control;
    auto loaded = Module::load(path_of("late_reload"), options);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    (*loaded)->set_variable(1, c.value);
    auto done = (*loaded)->refresh();
    if (!c.pending) {
      EXPECT_TRUE(done.ok()) << done.error().message;
      continue;
    }
    ASSERT_FALSE(done.ok());
    ASSERT_TRUE(done.error().fault.has_value()) << done.error().message;
    EXPECT_EQ(done.error().fault->kind, Kind::kFpuException) << done.error().message;
    EXPECT_NE(done.error().message.find(std::string("exception flags ") + c.pending + " set"),
              std::string::npos)
        << done.error().message;
  }
}

// The control: the shared gauge with nothing wrong runs, also at the trigger.
TEST(SteadyModule, RunsAtEveryValue) {
  auto loaded = Module::load(path_of("steady"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  for (double v : {0.0, 1.0, kTrigger}) {
    (*loaded)->set_variable(1, v);
    auto done = (*loaded)->refresh();
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(text_of(**loaded), "ok");
  }
}

// A service call the host refuses ends the trace, marked failed, in the
// library and in `run --trace` (printed to stderr before the error line):
// the trace is the machine's call log, not what the services chose to note.
TEST(UnservedSlot, FailedServiceCallIsTraced) {
  auto loaded = Module::load(path_of("unserved_slot"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  Module& m = **loaded;
  m.set_variable(1, kTrigger);
  ASSERT_FALSE(m.refresh().ok());
  ASSERT_FALSE(m.trace().empty());
  const gaugehost::ServiceCall& last = m.trace().back();
  EXPECT_EQ(last.slot, 30u);
  EXPECT_TRUE(last.failed);
  for (size_t i = 0; i + 1 < m.trace().size(); ++i) EXPECT_FALSE(m.trace()[i].failed) << i;

  const auto [status, text] =
      stderr_of("run '" + path_of("unserved_slot") + "' --set 1=666 --trace", "unserved_slot_trace");
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("slot 30 unserved() -> failed\n"), std::string::npos) << text;
}

}  // namespace
