// The trial's own tests: the plan over the gauge list, what the value table
// and the random stream hold, and that a rule that disagrees is noticed.
// The trial of every callback in the regular suite runs through the host's
// check (tests/e2e/modules_test.cpp); the full million per callback is the
// callback_trial command's job, or `gaugehost check --values 1000000`.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "check/trial.h"
#include "coverage/recording.h"

namespace check {
void PrintTo(const Callback& c, std::ostream* os) { *os << c.module << " " << c.name; }
void PrintTo(const ControlWord& c, std::ostream* os) { *os << c.name; }
}  // namespace check

namespace {

// The suite's coverage recording, when it keeps one.
gaugehost::LoadOptions recorded() { return gaugehost::recording_to(coverage::from_environment()); }

// What the trial covers: the gauge list's callbacks, read when the tests are
// registered. A list or module that does not read leaves this empty and
// fails CallbackTrial.CoversTheGaugeList.
const std::vector<check::Callback>& planned() {
  static const std::vector<check::Callback> all = [] {
    auto gauges = gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges");
    if (!gauges) return std::vector<check::Callback>{};
    auto p = check::plan(gauges.value(), GAU_DIR, recorded());
    return p ? std::move(p).value() : std::vector<check::Callback>{};
  }();
  return all;
}

// bexomar's flap callback as planned: it writes on every call.
const check::Callback& flap() {
  static const check::Callback none{};
  for (const check::Callback& c : planned())
    if (c.name == "FlapSettingCallback") return c;
  ADD_FAILURE() << "bexomar's FlapSettingCallback is not planned";
  return none;
}

// Every listed gauge is tried, and every written rule belongs to a listed
// gauge. A callback without a rule shows in the test's name ("element1_text").
TEST(CallbackTrial, CoversTheGaugeList) {
  auto gauges = gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges");
  ASSERT_TRUE(gauges.ok()) << gauges.error().message;
  auto p = check::plan(gauges.value(), GAU_DIR, recorded());
  ASSERT_TRUE(p.ok()) << p.error().message;
  std::set<std::string> tried;
  for (const check::Callback& c : p.value()) tried.insert(c.module);
  for (const gaugedata::GaugeData& g : gauges.value())
    if (!tried.count(g.file())) std::printf("%s: no value callback to try\n", g.file().c_str());
  EXPECT_EQ(check::rules_without_gauge(gauges.value()), std::vector<std::string>{})
      << "rules registered for callbacks that no listed gauge.json names";
  EXPECT_EQ(check::refused_rules(), (std::vector<std::pair<std::string, std::string>>{}))
      << "callbacks with two rules (two CALLBACK_RULEs of one name in a gauge)";
  for (const check::Callback& c : p.value())
    if (!c.has_rule()) std::printf("%s %s: no rule written; tried for overruns, faults, states\n",
                                   c.module.c_str(), c.name.c_str());
}

constexpr uint64_t kSeed = 0x6A75676531393938ull;  // the command's default

// Every callback over the table and a few thousand random values under every
// control word, against its rule, is the host's check (host/check), which
// the shared tests run on every gauge (Modules.CallbacksAndRelocation in
// tests/e2e). What follows tests the trial itself.

// The trial notices a rule that is not the callback's: a reference that
// expects nothing written, or another result, fails on every value.
TEST(CallbackTrial, NoticesTextsAndNumbersThatDisagree) {
  check::Callback silent = flap();
  silent.reference = [](const check::Input& in) { return check::Expected{std::nullopt, in[0]}; };
  check::Callback off_by_one = flap();
  const auto rule = off_by_one.reference;
  off_by_one.reference = [rule](const check::Input& in) {
    check::Expected e = rule(in);
    e.number += 1.0;
    return e;
  };
  for (const check::Callback* c : {&silent, &off_by_one}) {
    auto runner = check::Runner::open(GAU_DIR, *c, guest::kDefaultFpuControl, recorded());
    ASSERT_TRUE(runner.ok()) << runner.error().message;
    check::Tally tally;
    for (double v : {0.0, 1638.3, 16383.0}) runner->run({v, 0.0, 0.0}, tally);
    EXPECT_EQ(tally.values, 3u);
    EXPECT_EQ(c == &silent ? tally.wrong_text : tally.wrong_number, 3u);
    EXPECT_FALSE(tally.first.empty());
  }
}

// A gauge whose gauge.json names no callback has each of its callbacks found
// in its tree and tried without a rule: pilwen's three texts and its lamp
// (its pointer moves with its variable, through no callback). A name for a
// callback the tree lacks is an error.
TEST(CallbackTrial, FindsTheCallbacksOfAGaugeWithoutRules) {
  auto gauges = gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges");
  ASSERT_TRUE(gauges.ok()) << gauges.error().message;
  std::vector<gaugedata::GaugeData> pilwen;
  for (const gaugedata::GaugeData& g : gauges.value())
    if (g.module == "pilwen") pilwen.push_back(g);
  ASSERT_EQ(pilwen.size(), 1u);
  std::vector<gaugedata::GaugeData> misnamed = pilwen;
  misnamed[0].callbacks.front().element = 4;  // the pointer, which has none
  auto wrong = check::plan(misnamed, GAU_DIR, recorded());
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().message.find("element 4 has no text callback"), std::string::npos)
      << wrong.error().message;
  pilwen[0].callbacks.clear();
  auto p = check::plan(pilwen, GAU_DIR, recorded());
  ASSERT_TRUE(p.ok()) << p.error().message;
  struct Found {
    std::string name;
    std::vector<uint32_t> variables;
    bool operator==(const Found&) const = default;
  };
  std::vector<Found> found;
  for (const check::Callback& c : p.value()) {
    EXPECT_FALSE(c.has_rule());
    found.push_back({c.name, c.variables});
    auto runner = check::Runner::open(GAU_DIR, c, guest::kDefaultFpuControl, recorded());
    ASSERT_TRUE(runner.ok()) << runner.error().message;
    check::Tally tally;
    for (const check::Input& in : check::value_table(c)) runner->run(in, tally);
    EXPECT_EQ(tally.problems(), 0u) << c.name;
  }
  EXPECT_EQ(found, (std::vector<Found>{{"element1_text", {3}},
                                       {"element2_text", {337}},
                                       {"element3_text", {336}},
                                       {"element5_state", {325}}}));
}

// The table holds what the rules turn on: NaNs of several payloads, both
// zeros, both infinities, subnormals and values past the 32-bit range.
TEST(ValueTable, HoldsTheSpecialDoubles) {
  const auto table = check::value_table(flap());
  int nans = 0, infinities = 0, negative_zeros = 0, subnormals = 0, past_int32 = 0;
  for (const check::Input& in : table) {
    const double v = in[0];
    nans += std::isnan(v);
    infinities += std::isinf(v);
    negative_zeros += v == 0.0 && std::signbit(v);
    subnormals += std::fpclassify(v) == FP_SUBNORMAL;
    past_int32 += std::isfinite(v) && (v > 2147483647.0 || v < -2147483648.0);
  }
  EXPECT_GE(nans, 8);
  EXPECT_EQ(infinities, 2);
  EXPECT_GE(negative_zeros, 1);
  EXPECT_GE(subnormals, 4);
  EXPECT_GE(past_int32, 6);
}

// The doubles at the edge of the subnormal range reach every input of every
// callback: the x87 flags a load of them, so they are where a callback's
// hand-back order shows.
TEST(ValueTable, GivesEveryInputTheSubnormalEdges) {
  const uint64_t edges[] = {0x0000000000000001, 0x8000000000000001, 0x000FFFFFFFFFFFFF,
                            0x800FFFFFFFFFFFFF, 0x0010000000000000};
  for (const check::Callback& c : planned()) {
    const auto table = check::value_table(c);
    for (size_t slot = 0; slot < c.variables.size(); ++slot)
      for (const uint64_t edge : edges) {
        const bool found = std::any_of(table.begin(), table.end(), [&](const check::Input& in) {
          return std::bit_cast<uint64_t>(in[slot]) == edge;
        });
        EXPECT_TRUE(found) << c.module << " " << c.name << " input " << slot << ": "
                           << check::describe(std::bit_cast<double>(edge));
      }
  }
}

// The random stream depends on the seed and the index only.
TEST(RandomInputs, AreTheSameForTheSameSeed) {
  const check::Callback& c = flap();
  for (uint64_t n : {0ull, 1ull, 999999ull}) {
    const auto a = check::random_input(c, kSeed, n);
    const auto b = check::random_input(c, kSeed, n);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << n;
  }
  const auto a = check::random_input(c, kSeed, 7);
  const auto b = check::random_input(c, kSeed + 1, 7);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
