// mivoru end to end: the routines' service calls, the entry point and the
// fuel total, on the built module. Its records and its help-only mouse list
// are rows of the shared table (modules_test.cpp).
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "gauge_fixture.h"
#include "framework/layout.h"
#include "pe/pe_image.h"

namespace {

using e2e::load_module;
using gaugehost::Routine;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The steps share one module and depend on their order: install sets up the state the later
// routines work on, and kill comes last because it takes that state down.
TEST(Mivoru, RoutinesForwardToTheirServicesInOrder) {
  auto m = load_module("mivoru.gau");
  ASSERT_TRUE(m);
  const uint32_t header = m->header().address;
  const uint32_t root = m->header().root;

  auto query = m->call_routine(Routine::kQuery);
  ASSERT_TRUE(query.ok()) << query.error().message;
  ASSERT_EQ(m->trace().size(), 1u);
  EXPECT_EQ(m->trace()[0].name, "QueryElements");
  EXPECT_EQ(m->trace()[0].args, std::vector<uint32_t>{root});
  EXPECT_EQ(query.value(), m->trace()[0].result) << "QueryRoutine returns what the service returned";

  // Clearing the trace before each routine makes the call counts and indexes below refer to that
  // routine alone.
  m->clear_trace();
  ASSERT_TRUE(m->call_routine(Routine::kInstall, 0xC0FFEE).ok());
  ASSERT_EQ(m->trace().size(), 3u);
  const auto& t = m->trace();
  EXPECT_EQ(t[0].slot, layout::kInstallElements);
  EXPECT_EQ(t[0].args, (std::vector<uint32_t>{root, 0xC0FFEE})) << "host_arg passed on unchanged";
  EXPECT_EQ(t[1].slot, layout::kInstallMouseRects);
  ASSERT_EQ(t[1].args.size(), 3u);
  EXPECT_EQ(t[1].args[1], header);
  // Checked first because with an image word of 0 the next comparison would accept a bare 4 as the
  // argument.
  EXPECT_NE(m->image_word(), 0u);
  EXPECT_EQ(t[1].args[2], m->image_word() + 4) << "the root's image_word plus 4";
  EXPECT_EQ(t[2].slot, layout::kRegisterMouseRects);
  // Registration must use the same list address that was passed to the install call just before
  // it.
  EXPECT_EQ(t[2].args, (std::vector<uint32_t>{t[1].args[0], header}));
  EXPECT_TRUE(m->mouse_registered());

  // slots lists the services in the order they must be called, while first_args covers the
  // arguments of the first call alone.
  struct Step {
    Routine routine;
    uint32_t arg;
    std::vector<uint32_t> slots;
    std::vector<uint32_t> first_args;
  };
  // The kill row copies the list address out of the install trace. That has to happen before the
  // loop, which clears the trace at each step.
  const Step steps[] = {
      {Routine::kInitialize, 0, {layout::kInitializeElements}, {root}},
      {Routine::kUpdate, 0, {layout::kUpdateElements}, {root}},
      {Routine::kGenerate, 0x1234, {layout::kGenerateElements}, {root, 0x1234}},
      {Routine::kDraw, 0, {layout::kDrawElements}, {root}},
      {Routine::kKill, 0, {layout::kUnregisterMouseRects, layout::kKillElements}, {t[1].args[0], header}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(gaugehost::routine_name(s.routine));
    m->clear_trace();
    auto r = m->call_routine(s.routine, s.arg);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Stops before the loop below could index past a trace that is too short.
    ASSERT_EQ(m->trace().size(), s.slots.size());
    for (size_t i = 0; i < s.slots.size(); ++i) EXPECT_EQ(m->trace()[i].slot, s.slots[i]);
    EXPECT_EQ(m->trace()[0].args, s.first_args);
    EXPECT_EQ(r.value(), m->trace().back().result) << "the last service's result";
  }
  EXPECT_FALSE(m->mouse_registered());
  EXPECT_FALSE(m->installed());
}

// Inputs and expected text of one total. The values stand in the order the gauge adds them: 304,
// 303, 305.
struct FuelRow {
  const char* name;
  double v304, v303, v305;
  const char* text;
};

// The text has five characters with any minus sign counted among them, so the range is -9999 to
// 99999 and -42 becomes "-0042". The fraction is cut toward zero: -0.7 becomes 0 and shows no
// sign, and 99999.9 still fits.
const FuelRow kFuelRows[] = {
    {"zeros", 0, 0, 0, "00000"},
    {"fraction cut", 0.5, 0.25, 0.2, "00000"},
    {"between -1 and 0 has no sign", -0.7, 0, 0, "00000"},
    {"sample", 10.5, 20.25, 0.9, "00031"},
    {"thousands", 1000, 500, 500, "02000"},
    {"cut not rounded", 12345.9, 0, 0, "12345"},
    {"largest that fits", 99999.9, 0, 0, "99999"},
    {"negative", -42, 0, 0, "-0042"},
    {"most negative that fits", -9999.9, 0, 0, "-9999"},
    // Totals that do not fit five characters are pinned.
    {"100000 pins high", 100000, 0, 0, "99999"},
    {"huge pins high", 1e300, 0, 0, "99999"},
    {"+inf pins high", kInf, 0, 0, "99999"},
    {"-10000 pins low", -10000, 0, 0, "-9999"},
    {"-inf pins low", -kInf, 0, 0, "-9999"},
    {"beyond int32 pins low", -3e9, 0, 0, "-9999"},
    {"nan shows dashes", kNaN, 0, 0, "-----"},
    {"inf minus inf is nan", kInf, -kInf, 0, "-----"},
};

TEST(Mivoru, FuelTotalTexts) {
  auto m = load_module("mivoru.gau");
  ASSERT_TRUE(m);
  e2e::refresh(*m);
  const size_t total = e2e::element_of_kind(*m, layout::kString);
  for (const FuelRow& row : kFuelRows) {
    SCOPED_TRACE(row.name);
    // No row expects this filler, so a callback that writes nothing fails even where two rows in a
    // run share the same text.
    ASSERT_TRUE(m->prefill_text(total, "#####").ok());
    m->set_variable(304, row.v304);
    m->set_variable(303, row.v303);
    m->set_variable(305, row.v305);
    auto s = m->run_element(total);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->as<gaugehost::Text>().state.text, row.text);
    // The parentheses repeat the gauge's order of addition; regrouping them could change the last
    // bit and break the bit comparison below.
    const double expected = (row.v304 + row.v303) + row.v305;
    // A nan never equals itself and its bits may differ, so the test asks only whether the result
    // is one. For pinned totals the number stays whole: 100000 shows "99999" but must return
    // 100000.0.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(s->as<gaugehost::Text>().state.result));
    else
      EXPECT_EQ(e2e::bits(s->as<gaugehost::Text>().state.result), e2e::bits(expected)) << "the uncut total";
  }
}

TEST(Mivoru, SumOrderAndArgumentIndependence) {
  auto m = load_module("mivoru.gau");
  ASSERT_TRUE(m);
  e2e::refresh(*m);
  const size_t total = e2e::element_of_kind(*m, layout::kString);
  // (1e16 + 1) + 1 differs from 1e16 + (1 + 1): the order shows in the result.
  m->set_variable(304, 1e16);
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 is a tie that rounds back to 1e16, and adding 1
  // again changes nothing. Adding 1 + 1 first would give 1e16 + 2.
  m->set_variable(303, 1.0);
  m->set_variable(305, 1.0);
  auto s = m->run_element(total);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(e2e::bits(s->as<gaugehost::Text>().state.result), e2e::bits((1e16 + 1.0) + 1.0));
  EXPECT_EQ(s->as<gaugehost::Text>().state.text, "99999");

  // The argument (source 0's value) has no influence of its own.
  m->set_variable(304, 10.5);
  m->set_variable(303, 20.25);
  m->set_variable(305, 0.9);
  // Each value would show if it were used: adding -5.0 to the total would give "00026", and nan
  // would turn the text into dashes.
  for (double argument : {0.0, -5.0, 1e9, kNaN, kInf}) {
    SCOPED_TRACE(argument);
    auto r = m->run_element(total, argument);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->as<gaugehost::Text>().state.text, "00031");
    EXPECT_EQ(e2e::bits(r->as<gaugehost::Text>().state.result), e2e::bits((10.5 + 20.25) + 0.9));
  }
}

TEST(Mivoru, RunShowsTheSampleTotal) {
  auto m = load_module("mivoru.gau");
  ASSERT_TRUE(m);
  m->set_variable(304, 10.5);
  m->set_variable(303, 20.25);
  m->set_variable(305, 0.9);
  // Here the variables are set before the first refresh and the callback runs as part of it,
  // whereas the tests above call run_element directly. The stored element state must show the same
  // total.
  e2e::refresh(*m);
  const auto& s = m->elements()[e2e::element_of_kind(*m, layout::kString)].as<gaugehost::Text>().state;
  EXPECT_EQ(s.text, "00031");
  EXPECT_EQ(e2e::bits(s.result), e2e::bits((10.5 + 20.25) + 0.9));
}

}  // namespace
