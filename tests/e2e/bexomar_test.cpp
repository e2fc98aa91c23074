// bexomar end to end: the flap number's text and result along the whole
// scale and beyond it, and one refresh, on the built module. Its records and
// its help-only mouse list are rows of the shared table (modules_test.cpp).
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "gauge_fixture.h"
#include "render/module_scene.h"
#include "framework/layout.h"

namespace {

using e2e::bits;
using e2e::load_module;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The scaling as the gauge does it: divide first, then multiply.
double scaled(double value) { return (value / 16383.0) * 40.0; }

// The variable value whose scaled value is exactly x. The nearest candidate
// x * 16383 / 40 can miss by an ulp (it gives 14.000000000000002 for 14), so
// the values a few ulps either side are tried in turn. Not a number when
// there is none: its row then fails on the dashes.
double value_scaling_to(double x) {
  const double guess = x * 16383.0 / 40.0;
  double down = guess, up = guess;
  for (int i = 0; i < 16; ++i) {
    if (scaled(down) == x) return down;
    if (scaled(up) == x) return up;
    down = std::nextafter(down, -kInf);
    up = std::nextafter(up, kInf);
  }
  return kNaN;
}

// The nearest values whose scaled value lies just beyond x.
double value_just_above(double x) {
  double v = value_scaling_to(x);
  while (scaled(v) <= x) v = std::nextafter(v, kInf);
  return v;
}
double value_just_below(double x) {
  double v = value_scaling_to(x);
  while (scaled(v) >= x) v = std::nextafter(v, -kInf);
  return v;
}

struct FlapRow {
  const char* name;
  double value;                 // variable 328
  const char* text;
  std::optional<double> result; // a label or a literal; none: the scaled value itself
};

const FlapRow kScaleRows[] = {
    {"0", 0.0, "00", std::nullopt},
    {"-0 keeps its sign in the result", -0.0, "00", std::nullopt},
    {"1638.3 divides first: 3.9999999999999996", 1638.3, "03", 3.9999999999999996},
    {"just below 4", value_just_below(4), "03", std::nullopt},
    {"band 1 lower bound 4", value_scaling_to(4), "01", 1.0},
    {"band 1 upper bound 6", value_scaling_to(6), "01", 1.0},
    {"just above 6", value_just_above(6), "06", std::nullopt},
    {"8.5 between bands: text of band 3, own result", 3481.3875, "08", 8.5},
    {"just below 9", value_just_below(9), "08", std::nullopt},
    {"band 2 lower bound 9", value_scaling_to(9), "02", 2.0},
    {"band 2 upper bound 11", value_scaling_to(11), "02", 2.0},
    {"just above 11", value_just_above(11), "11", std::nullopt},
    {"12 between bands", value_scaling_to(12), "12", std::nullopt},
    {"just below 13", value_just_below(13), "12", std::nullopt},
    {"band 3 lower bound 13", value_scaling_to(13), "08", 8.0},
    {"one third of the scale (13.33)", 5461, "08", 8.0},
    {"just below 14", value_just_below(14), "08", 8.0},
    {"shared bound 14 goes to band 3", 5734.0499999999993, "08", 8.0},
    {"16383*14/40 scales just above 14: band 5", 16383.0 * 14 / 40, "05", 5.0},
    {"band 5 upper bound 16", value_scaling_to(16), "05", 5.0},
    {"just above 16", value_just_above(16), "16", std::nullopt},
    {"just below 19", value_just_below(19), "18", std::nullopt},
    {"band 4 lower bound 19", value_scaling_to(19), "10", 10.0},
    {"band 4 upper bound 21", value_scaling_to(21), "10", 10.0},
    {"just above 21", value_just_above(21), "21", std::nullopt},
    {"22.5 between bands", value_scaling_to(22.5), "22", std::nullopt},
    {"just below 24", value_just_below(24), "23", std::nullopt},
    {"band 6 lower bound 24", value_scaling_to(24), "15", 15.0},
    {"shared bound 26 goes to band 6", 10648.950000000001, "15", 15.0},
    {"just above 26: band 7", value_just_above(26), "20", 20.0},
    {"two thirds of the scale (26.67)", 10922, "20", 20.0},
    {"band 7 upper bound 27", value_scaling_to(27), "20", 20.0},
    {"just above 27", value_just_above(27), "27", std::nullopt},
    {"just below 29", value_just_below(29), "28", std::nullopt},
    {"band 8 lower bound 29", value_scaling_to(29), "25", 25.0},
    {"band 8 upper bound 31", value_scaling_to(31), "25", 25.0},
    {"just above 31", value_just_above(31), "31", std::nullopt},
    {"just below 34", value_just_below(34), "33", std::nullopt},
    {"band 9 lower bound 34", value_scaling_to(34), "30", 30.0},
    {"band 9 upper bound 36", value_scaling_to(36), "30", 30.0},
    {"just above 36", value_just_above(36), "36", std::nullopt},
    {"full scale 16383", 16383, "40", 40.0},
    // Eighths of the scale, exact and as the nearest whole number.
    {"1/8 exact", 2047.875, "01", 1.0},
    {"1/8 rounded", 2048, "01", 1.0},
    {"2/8 exact", 2047.875 * 2, "02", 2.0},
    {"2/8 rounded", 4096, "02", 2.0},
    {"3/8 exact", 2047.875 * 3, "05", 5.0},
    {"3/8 rounded", 6144, "05", 5.0},
    {"4/8 exact", 2047.875 * 4, "10", 10.0},
    {"4/8 rounded", 8192, "10", 10.0},
    {"5/8 exact", 2047.875 * 5, "15", 15.0},
    {"5/8 rounded", 10239, "15", 15.0},
    {"6/8 exact", 2047.875 * 6, "25", 25.0},
    {"6/8 rounded", 12287, "25", 25.0},
    {"7/8 exact", 2047.875 * 7, "30", 30.0},
    {"7/8 rounded", 14335, "30", 30.0},
    // Below zero and beyond full scale nothing is limited while it fits.
    {"-409 cuts to 0", -409, "00", std::nullopt},
    {"-500 scales to -1.22", -500, "-1", std::nullopt},
    {"20000 scales to 48.83", 20000, "48", std::nullopt},
};

// Numbers whose text would not fit two characters: pinned, and the result
// is still the scaled value.
const FlapRow kOutOfRangeRows[] = {
    {"99.5", value_scaling_to(99.5), "99", std::nullopt},
    {"just below 100", value_just_below(100), "99", std::nullopt},
    {"100 exactly (4095.75 * 10)", 4095.75 * 10, "99", 100.0},
    {"just above 100", value_just_above(100), "99", std::nullopt},
    {"2^31 scaled", 2147483648.0 * 16383 / 40, "99", std::nullopt},
    {"huge", 1e300, "99", std::nullopt},
    {"largest double", DBL_MAX, "99", std::nullopt},
    {"+inf", kInf, "99", kInf},
    {"-9 exactly", value_scaling_to(-9), "-9", std::nullopt},
    {"just above -10", value_just_above(-10), "-9", std::nullopt},
    {"-10 exactly (-4095.75)", -4095.75, "-9", -10.0},
    {"just below -10", value_just_below(-10), "-9", std::nullopt},
    {"-2^31 scaled", -2147483648.0 * 16383 / 40, "-9", std::nullopt},
    {"-huge", -1e300, "-9", std::nullopt},
    {"-inf", -kInf, "-9", -kInf},
};

class BexomarFlap : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = load_module("bexomar.gau");
    ASSERT_TRUE(m_);
    e2e::refresh(*m_);
    text_ = e2e::element_of_kind(*m_, layout::kString);
  }

  // Each row starts from a marker, so a text that is not rewritten shows.
  void check(const FlapRow& row) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(m_->prefill_text(text_, "##").ok());
    m_->set_variable(328, row.value);
    auto s = m_->run_element(text_);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->as<gaugehost::Text>().state.text, row.text) << "value " << row.value;
    EXPECT_LE(s->as<gaugehost::Text>().state.text.size(), 2u);
    const double expected = row.result.value_or(scaled(row.value));
    EXPECT_EQ(bits(s->as<gaugehost::Text>().state.result), bits(expected))
        << "value " << row.value << ": result " << s->as<gaugehost::Text>().state.result << ", expected " << expected;
  }

  std::unique_ptr<gaugehost::Module> m_;
  size_t text_ = 0;
};

TEST_F(BexomarFlap, TextsAndResultsAlongTheScale) {
  for (const FlapRow& row : kScaleRows) check(row);
}

TEST_F(BexomarFlap, TextsBeyondTwoCharactersArePinned) {
  for (const FlapRow& row : kOutOfRangeRows) check(row);
}

TEST_F(BexomarFlap, NotANumberShowsDashesAndStaysNotANumber) {
  for (double v : {kNaN, -kNaN, kInf - kInf}) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(m_->prefill_text(text_, "##").ok());
    m_->set_variable(328, v);
    auto s = m_->run_element(text_);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->as<gaugehost::Text>().state.text, "--");
    EXPECT_TRUE(std::isnan(s->as<gaugehost::Text>().state.result));
  }
  // A text after the dashes is written in full again.
  m_->set_variable(328, 16383);
  auto s = m_->run_element(text_);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->as<gaugehost::Text>().state.text, "40");
}

TEST_F(BexomarFlap, CallbackReadsItsArgumentOnly) {
  // The host passes source 0's value; the callback computes from that alone.
  m_->set_variable(328, 0);
  auto s = m_->run_element(text_, 8191.5);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->as<gaugehost::Text>().state.text, "10");
  EXPECT_EQ(bits(s->as<gaugehost::Text>().state.result), bits(10.0));
}

// What `gaugehost run bexomar.gau --set 328=...` shows: the plate and the
// flap number after one refresh.
TEST(Bexomar, RefreshShowsTheFlapNumber) {
  struct Run {
    const char* name;
    std::optional<double> v328;
    const char* text;
    double result;
  };
  const Run runs[] = {
      {"no variable set", std::nullopt, "00", 0.0},
      {"half scale", 8191.5, "10", 10.0},
      {"full scale", 16383, "40", 40.0},
      {"one third", 5461, "08", 8.0},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    auto m = load_module("bexomar.gau");
    ASSERT_TRUE(m);
    if (run.v328) m->set_variable(328, *run.v328);
    e2e::refresh(*m);
    ASSERT_EQ(m->elements().size(), 2u);
    EXPECT_EQ(m->elements()[0].kind(), layout::kStaticImage);
    EXPECT_EQ(m->elements()[0].header().resource_id, 4096);
    ASSERT_TRUE(m->elements()[1].is<gaugehost::Text>());
    const auto& flap = m->elements()[1].as<gaugehost::Text>().state;
    EXPECT_TRUE(flap.called);
    EXPECT_EQ(flap.text, run.text);
    EXPECT_EQ(bits(flap.result), bits(run.result));
    const auto scene = render::scene_of(*m);
    ASSERT_EQ(scene.elements.size(), 2u);
    const auto* box = std::get_if<render::TextBox>(&scene.elements[1].drawn);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text, run.text) << "what the renderer draws";
  }
}

}  // namespace
