// pilwen end to end: the three text boxes' texts and results, the lamp's
// state, the pointer's displacement, the mouse list and its click zones, and
// one full refresh, on the built module. Its records are rows of the shared
// table (modules_test.cpp).
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "gauge_fixture.h"
#include "framework/layout.h"
#include "render/module_scene.h"

namespace {

using e2e::bits;
using e2e::load_module;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Indices into elements(): the root first, then its children in list order.
constexpr size_t kWhole = 1;     // top-left box, variable 3
// These indices match the order of elements() and of the scene built from it, so a change in the
// gauge's child order means changing them here; index 0, the root, has no constant.
constexpr size_t kDoubled = 2;   // bottom-left box, variable 337
constexpr size_t kFraction = 3;  // top-right box, variable 336
constexpr size_t kPointer = 4;   // slider, variable 318
constexpr size_t kLamp = 5;      // icon, variable 325

// Each box is filled with this before a row; a callback that writes nothing
// leaves it there.
constexpr const char* kMarker = "##";

// The NaN test comes first because a NaN result may carry another bit pattern than the expected
// one. Comparing the remaining values by bits tells -0.0 from 0.0, so the "-0" row also checks
// that the sign survives.
bool same_bits_or_both_nan(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// Loads the module anew for each test and refreshes it once, so texts and variables from one test
// cannot reach another. FullRefresh does not use the fixture, because it sets its variables before
// the first refresh.
class PilwenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = load_module("pilwen.gau");
    ASSERT_TRUE(m_);
    e2e::refresh(*m_);
    // The root and its five children. A fatal failure in SetUp keeps the test body from running,
    // so the index constants are not used on a shorter list.
    ASSERT_EQ(m_->elements().size(), 6u);
  }

  // Sets a variable and runs the one element that follows it.
  common::Result<gaugehost::ElementState> run(size_t element, uint32_t variable, double value) {
    // The value has to be in place before the element runs. The caller must pair element and
    // variable correctly, since nothing here checks that the element follows that variable, and
    // the value stays set for later runs.
    m_->set_variable(variable, value);
    return m_->run_element(element);
  }

  std::unique_ptr<gaugehost::Module> m_;
};

// ---------------------------------------------------------------------------
// Text boxes
// ---------------------------------------------------------------------------

struct TextRow {
  const char* name;
  double value;          // given to all three boxes
  // Not nullptr in either table: the top-left box is expected to write for every value, NaN
  // included.
  const char* whole;     // top-left box
  // check_text_row turns nullptr into kMarker, so an untouched box must still show the marker.
  const char* doubled;   // bottom-left box; nullptr: nothing written
  const char* fraction;  // top-right box; nullptr: nothing written
};

// Whole numbers are cut toward zero, so -3.7 gives "-3" and not "-4". Below 1 the two other boxes
// write just for exact values: 0.25 doubles to 0.5 and gives ".5", while 0.3 doubles to 0.6 and
// gives nothing. The top-right box knows 0.25 and 0.5 but not 0.75, which the bottom-left box sees
// as 1.5 and shows as " 1". The nextafter rows sit one double away from these values, so a
// comparison with a tolerance would fail.
const TextRow kSampleRows[] = {
    {"-3.7", -3.7, "-3", nullptr, nullptr},
    {"-0.5", -0.5, " 0", nullptr, nullptr},
    {"0", 0.0, " 0", nullptr, nullptr},
    {"0.125", 0.125, " 0", nullptr, nullptr},
    {"0.25", 0.25, " 0", ".5", ".2"},
    {"0.3", 0.3, " 0", nullptr, nullptr},
    {"0.5", 0.5, " 0", " 1", ".5"},
    {"0.75", 0.75, " 0", " 1", nullptr},
    {"1", 1.0, " 1", " 2", " 1"},
    {"2.5", 2.5, " 2", " 5", " 2"},
    {"9.9", 9.9, " 9", "19", " 9"},
    {"12", 12.0, "12", "24", "12"},
    // Around the samples.
    {"-0", -0.0, " 0", nullptr, nullptr},
    {"-0.25", -0.25, " 0", nullptr, nullptr},
    {"-1", -1.0, "-1", nullptr, nullptr},
    {"just below 0.25", std::nextafter(0.25, 0.0), " 0", nullptr, nullptr},
    {"just above 0.25", std::nextafter(0.25, 1.0), " 0", nullptr, nullptr},
    {"just below 0.5: doubled just below 1", std::nextafter(0.5, 0.0), " 0", nullptr, nullptr},
    {"just above 0.5: doubled just above 1", std::nextafter(0.5, 1.0), " 0", " 1", nullptr},
    {"just below 1", std::nextafter(1.0, 0.0), " 0", " 1", nullptr},
};

// Texts that would not fit two characters are pinned; what is not a number
// shows dashes where the callback writes at all.
const TextRow kOutOfRangeRows[] = {
    {"49.9: doubled 99.8", 49.9, "49", "99", "49"},
    {"50: doubled 100", 50.0, "50", "99", "50"},
    {"99.9", 99.9, "99", "99", "99"},
    {"100", 100.0, "99", "99", "99"},
    {"2^31", 2147483648.0, "99", "99", "99"},
    {"2^32 + 5", 4294967301.0, "99", "99", "99"},
    {"largest double: doubled +inf", DBL_MAX, "99", "99", "99"},
    {"+inf", kInf, "99", "99", "99"},
    {"-9.99", -9.99, "-9", nullptr, nullptr},
    {"-10", -10.0, "-9", nullptr, nullptr},
    {"-2^31 - 1", -2147483649.0, "-9", nullptr, nullptr},
    {"-inf", -kInf, "-9", nullptr, nullptr},
    {"nan", kNaN, "--", nullptr, nullptr},
};

// Runs one row through the three boxes on a module shared by the whole table. A failed ASSERT
// leaves this function and not the calling test, so the remaining rows still run.
void check_text_row(gaugehost::Module& m, const TextRow& row) {
  SCOPED_TRACE(row.name);
  struct Box {
    size_t element;
    uint32_t variable;
    const char* text;
    double result;
  };
  // The result is expected even where the text is nullptr: 0.3 leaves the bottom-left box's text
  // alone, yet its result must be 0.6. For DBL_MAX the doubled result overflows to +inf.
  const Box boxes[] = {
      {kWhole, 3, row.whole, row.value},
      {kDoubled, 337, row.doubled, row.value * 2.0},  // twice the argument in every case
      {kFraction, 336, row.fraction, row.value},
  };
  for (const Box& box : boxes) {
    SCOPED_TRACE(testing::Message() << "variable " << box.variable);
    // Must come before the run. Without it the text of an earlier row would remain, and the row
    // for 0.3 would find the ".5" left by 0.25 instead of an untouched box.
    ASSERT_TRUE(m.prefill_text(box.element, kMarker).ok());
    m.set_variable(box.variable, row.value);
    auto ran = m.run_element(box.element);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    const gaugehost::Text::State& s = ran->as<gaugehost::Text>().state;
    EXPECT_EQ(s.text, box.text ? box.text : kMarker);
    // Holds for untouched boxes too, since the marker is itself two characters long.
    EXPECT_LE(s.text.size(), 2u);
    EXPECT_TRUE(same_bits_or_both_nan(s.result, box.result))
        << "result " << s.result << ", expected " << box.result;
  }
}

TEST_F(PilwenTest, SampleTexts) {
  for (const TextRow& row : kSampleRows) check_text_row(*m_, row);
}

// The large rows catch a conversion to a 32-bit integer made before the limit is applied: 2^32 + 5
// would wrap to 5, and -2^31 - 1 lies one below the smallest int32_t. At the edge, 49.9 doubles to
// 99.8 and is cut to "99", while 50 doubles to 100 and is pinned to the same text.
TEST_F(PilwenTest, OutOfRangeTexts) {
  for (const TextRow& row : kOutOfRangeRows) check_text_row(*m_, row);
}

// ---------------------------------------------------------------------------
// Lamp and pointer
// ---------------------------------------------------------------------------

TEST_F(PilwenTest, LampIsOffOnlyForExactly16383) {
  struct Row {
    const char* name;
    double value;
    // State 0 is the one the render tests expect as solid yellow; state 1 leaves the box's fill
    // showing.
    int32_t state;
  };
  // The neighbours of 16383 rule out rounding: the value just above it would be cut to 16383 and
  // wrongly give 0. The row for -16383 rules out a comparison that ignores the sign, and NaN,
  // equal to nothing, gives 1.
  const Row rows[] = {
      {"16383", 16383.0, 0},
      {"16382", 16382.0, 1},
      {"just below 16383", std::nextafter(16383.0, 0.0), 1},
      {"just above 16383", std::nextafter(16383.0, kInf), 1},
      {"16384", 16384.0, 1},
      {"0", 0.0, 1},
      {"-16383", -16383.0, 1},
      {"-1", -1.0, 1},
      {"+inf", kInf, 1},
      {"nan", kNaN, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = run(kLamp, 325, row.value);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const gaugehost::Icon::State& lamp = s->as<gaugehost::Icon>().state;
    EXPECT_EQ(lamp.state, row.state);
    // The state is kept both as an integer and as a double, and the two must agree.
    EXPECT_EQ(bits(lamp.state_value), bits(static_cast<double>(row.state))) << "0.0 or 1.0 exactly";
  }
}

TEST_F(PilwenTest, PointerSlidesUpAndDownOnly) {
  struct Row {
    double value;
    double displacement;  // pixels, downward positive
    int tip_row;          // gauge row of the pointer's tip
  };
  // 8192 units move the pointer 12 pixels up, a scale of -3/2048 pixel per unit. That fraction and
  // these products are exact in binary, so the displacements can be compared without a tolerance.
  const Row rows[] = {
      {0.0, 0.0, 32},
      {8192.0, -12.0, 20},
      {16384.0, -24.0, 8},
      {-16384.0, 24.0, 56},
      {-8192.0, 12.0, 44},
  };
  ASSERT_TRUE(m_->elements()[kPointer].is<gaugehost::Slider>());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    auto s = run(kPointer, 318, row.value);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const gaugehost::Slider& pointer = s->as<gaugehost::Slider>();
    EXPECT_EQ(bits(pointer.state.y_number), bits(row.value)) << "no callback: the variable's value";
    const double dy = pointer.state.y_number * pointer.y.scale;
    EXPECT_EQ(dy, row.displacement);
    // The tip is row 4 of the pointer's nine-row bitmap. At rest 28 + 0 + 4 gives row 32, and at
    // 8192 28 - 12 + 4 gives row 20.
    EXPECT_EQ(pointer.header.position_y + dy + 4, row.tip_row);
    EXPECT_EQ(pointer.state.x_number * pointer.x.scale, 0.0) << "never moves sideways";
    EXPECT_EQ(pointer.header.position_x, 63);
  }
}

// ---------------------------------------------------------------------------
// Records and mouse list
// ---------------------------------------------------------------------------

TEST(Pilwen, MouseListAsDeclared) {
  auto m = load_module("pilwen.gau");
  ASSERT_TRUE(m);
  e2e::refresh(*m);
  ASSERT_TRUE(m->mouse_registered());
  struct Rect {
    uint32_t type;
    int32_t x, y, width, height, cursor;
    uint32_t trigger_flags, event_id;
    int32_t gauge_x;
  };
  // An outer parent without size encloses a parent of 95 by 29, which holds the two click zones.
  // The two end-of-parent records close the inner and then the outer one, before the record that
  // ends the list.
  const Rect expected[] = {
      {layout::kMouseParent, 0, 0, 0, 0, -1, 0, 0, 0},
      {layout::kMouseParent, 0, 0, 95, 29, -1, 0, 0, 0},
      {layout::kMouseChild, 0, 0, 15, 29, 2, 0x20000000, 0x10079, 0},
      {layout::kMouseChild, 16, 0, 15, 29, 1, 0x20000000, 0x1007A, 16},
      {layout::kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0},
      {layout::kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0},
      {layout::kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0},
  };
  const auto& list = m->mouse_list();
  // Fatal, because the loop indexes expected by the position in list and a longer list would read
  // past its end.
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i + 1);
    const auto& r = list[i];
    const Rect& e = expected[i];
    EXPECT_EQ(r.type, e.type);
    EXPECT_EQ(r.x, e.x);
    EXPECT_EQ(r.y, e.y);
    EXPECT_EQ(r.width, e.width);
    EXPECT_EQ(r.height, e.height);
    EXPECT_EQ(r.cursor, e.cursor);
    EXPECT_EQ(r.help_id, 0u);
    EXPECT_EQ(r.trigger_flags, e.trigger_flags);
    EXPECT_EQ(r.event_id, e.event_id);
    EXPECT_EQ(r.reserved[0], 0u);
    EXPECT_EQ(r.reserved[1], 0u);
    EXPECT_EQ(r.gauge_x, e.gauge_x);
    EXPECT_EQ(r.gauge_y, 0);
  }
}

TEST(Pilwen, ClicksFindTheirZones) {
  auto m = load_module("pilwen.gau");
  ASSERT_TRUE(m);
  e2e::refresh(*m);
  struct Click {
    const char* name;
    int32_t x, y;
    // nullopt means that no child zone is hit; the row's cursor is then not compared.
    std::optional<uint32_t> event;
    int32_t cursor;
  };
  // A zone's far edges are exclusive. The left one starts at 0 and is 15 wide, so column 14 hits
  // and column 15 misses; the right one covers columns 16 to 30. Columns 31 and 40 lie inside the
  // 95-pixel parent but in no child, so a parent alone must not count as a hit.
  const Click clicks[] = {
      {"left zone", 7, 10, 0x10079, 2},
      {"left zone, top-left pixel", 0, 0, 0x10079, 2},
      {"left zone, bottom-right pixel", 14, 28, 0x10079, 2},
      {"right zone", 20, 10, 0x1007A, 1},
      {"right zone, top-left pixel", 16, 0, 0x1007A, 1},
      {"right zone, bottom-right pixel", 30, 28, 0x1007A, 1},
      {"gap between the zones", 15, 10, std::nullopt, 0},
      {"right of the zones", 31, 10, std::nullopt, 0},
      {"top-right box", 40, 10, std::nullopt, 0},
      {"below the zones", 7, 29, std::nullopt, 0},
      {"lamp", 44, 47, std::nullopt, 0},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.name);
    auto hit = m->mouse_at(c.x, c.y);
    EXPECT_EQ(hit.help_id, 0u);
    // Fatal, so that the lines below never read an empty child.
    ASSERT_EQ(hit.child.has_value(), c.event.has_value());
    if (!c.event) continue;
    EXPECT_EQ(hit.child->event_id, *c.event);
    EXPECT_EQ(hit.child->cursor, c.cursor);
    EXPECT_EQ(hit.child->trigger_flags, 0x20000000u);
  }
}

// ---------------------------------------------------------------------------
// A full refresh, as `gaugehost run pilwen.gau --set ...` shows it
// ---------------------------------------------------------------------------

TEST(Pilwen, FullRefresh) {
  auto m = load_module("pilwen.gau");
  ASSERT_TRUE(m);
  m->set_variable(3, 12);
  m->set_variable(337, 0.25);
  m->set_variable(336, 0.5);
  m->set_variable(318, 8192);
  m->set_variable(325, 16383);
  e2e::refresh(*m);
  const auto& el = m->elements();
  ASSERT_EQ(el.size(), 6u);
  // Returns a copy of the state as it is at the time of the call. The checks after the second
  // refresh reuse this lambda and el, so they rely on el still referring to the module's live
  // elements.
  auto text = [&el](size_t i) { return el[i].as<gaugehost::Text>().state; };
  EXPECT_EQ(text(kWhole).text, "12");
  EXPECT_EQ(text(kDoubled).text, ".5");
  EXPECT_EQ(text(kFraction).text, ".5");
  EXPECT_EQ(bits(text(kWhole).result), bits(12.0));
  EXPECT_EQ(bits(text(kDoubled).result), bits(0.5));
  EXPECT_EQ(bits(text(kFraction).result), bits(0.5));
  EXPECT_EQ(el[kLamp].as<gaugehost::Icon>().state.state, 0);

  // What the renderer receives.
  const render::Scene scene = render::scene_of(*m);
  ASSERT_EQ(scene.elements.size(), 6u);
  const auto* pointer = std::get_if<render::Slider>(&scene.elements[kPointer].drawn);
  ASSERT_NE(pointer, nullptr);
  // The same 8192 units as in the pointer test, now as the displacement handed to the renderer.
  EXPECT_EQ(pointer->y.displacement(), -12.0);
  EXPECT_EQ(pointer->x.displacement(), 0.0);
  const auto* lamp = std::get_if<render::Icon>(&scene.elements[kLamp].drawn);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->state, 0);
  EXPECT_EQ(lamp->state_count, 2);
  for (size_t i : {kWhole, kDoubled, kFraction})
    ASSERT_TRUE(std::holds_alternative<render::TextBox>(scene.elements[i].drawn));
  EXPECT_EQ(std::get<render::TextBox>(scene.elements[kDoubled].drawn).text, ".5");
  // One zone for each child record of the mouse list; the parents add none.
  ASSERT_EQ(scene.zones.size(), 2u);

  // A second refresh with values the lower and right boxes leave alone: they
  // keep the texts written above, the top-left box is rewritten.
  m->set_variable(3, 0);
  m->set_variable(337, 0);
  // 0.75 is a value the top-right box does not write for, so its text stays ".5" while its result
  // still follows the variable.
  m->set_variable(336, 0.75);
  m->set_variable(325, 16382);
  e2e::refresh(*m);
  EXPECT_EQ(text(kWhole).text, " 0");
  EXPECT_EQ(text(kDoubled).text, ".5");
  EXPECT_EQ(text(kFraction).text, ".5");
  EXPECT_EQ(bits(text(kDoubled).result), bits(0.0));
  EXPECT_EQ(bits(text(kFraction).result), bits(0.75));
  EXPECT_EQ(el[kLamp].as<gaugehost::Icon>().state.state, 1);
}

TEST(Pilwen, BoxesStartEmptyUntilAHandledValue) {
  // The host's buffers start empty; with every variable at 0 only the
  // top-left box gets a text.
  auto m = load_module("pilwen.gau");
  ASSERT_TRUE(m);
  e2e::refresh(*m);
  const auto& el = m->elements();
  auto text = [&el](size_t i) { return el[i].as<gaugehost::Text>().state; };
  EXPECT_EQ(text(kWhole).text, " 0");
  EXPECT_EQ(text(kDoubled).text, "");
  EXPECT_EQ(text(kFraction).text, "");
  // Shows that the callback did run and chose to write nothing; an empty text alone could also
  // mean that it was never called.
  EXPECT_TRUE(text(kDoubled).called);
  EXPECT_EQ(el[kLamp].as<gaugehost::Icon>().state.state, 1);
}

}  // namespace
