// zunep end to end: the light's state from variable 14, the mouse list and
// its one click zone, on the built module. Its records are rows of the shared
// table (modules_test.cpp).
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gauge_fixture.h"
#include "framework/layout.h"
#include "render/module_scene.h"
#include "render/render.h"

namespace {

using e2e::bits;
using e2e::load_module;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A zunep module, installed and refreshed once, with its light's index.
class Zunep : public ::testing::Test {
 protected:
  // A fatal assertion here also keeps the test body from running, so the tests may use module_
  // without checking it for null.
  void SetUp() override {
    module_ = load_module("zunep.gau");
    ASSERT_TRUE(module_);
    e2e::refresh(*module_);
    light_ = e2e::element_of_kind(*module_, layout::kIcon);
  }
  std::unique_ptr<gaugehost::Module> module_;
  size_t light_ = 0;
};

// state is a double because it is compared bit for bit with the callback's raw result; the same
// number cast to an integer is the state the host derives from it.
struct LightRow {
  const char* name;
  double v14;
  double state;
};

const LightRow kLightRows[] = {
    {"zero is lit", 0.0, 1.0},
    {"negative zero counts as zero", -0.0, 1.0},
    {"16383 is dark", 16383.0, 0.0},
    {"one", 1.0, 1.0},
    {"half way", 8191.5, 1.0},
    {"one below", 16382.0, 1.0},
    {"half above", 16383.5, 1.0},
    {"one above", 16384.0, 1.0},
    {"nearest below 16383", std::nextafter(16383.0, 0.0), 1.0},
    {"nearest above 16383", std::nextafter(16383.0, kInf), 1.0},
    {"negative", -16383.0, 1.0},
    {"smallest subnormal", std::numeric_limits<double>::denorm_min(), 1.0},
    {"nan", kNaN, 1.0},
    {"+inf", kInf, 1.0},
    {"-inf", -kInf, 1.0},
    {"dark again", 16383.0, 0.0},
};

TEST_F(Zunep, LightStateFollowsVariable14) {
  gaugehost::Module* m = module_.get();
  const uint32_t record = m->elements()[light_].header().address;
  for (const LightRow& row : kLightRows) {
    SCOPED_TRACE(row.name);
    // Declaration order matters: after takes its length from before, which is already built.
    std::vector<uint8_t> before(layout::IconElement::size), after(before.size());
    // The snapshot is taken before the variable is set, so both the host's store and any write by
    // the callback would show up as a difference.
    ASSERT_TRUE(m->machine().read(record, before).ok());
    m->set_variable(14, row.v14);
    m->clear_trace();
    auto s = m->run_element(light_);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const gaugehost::Icon::State& light = s->as<gaugehost::Icon>().state;
    // Comparing bits tells -0.0 from 0.0, which == on doubles would not.
    EXPECT_EQ(bits(light.state_value), bits(row.state)) << "exactly 0.0 or 1.0";
    EXPECT_EQ(light.state, static_cast<int32_t>(row.state));
    EXPECT_TRUE(m->trace().empty()) << "the callback calls no service";
    // The callback writes nothing: the record is as before but for the value
    // the host stored.
    ASSERT_TRUE(m->machine().read(record, after).ok());
    // The offset has two parts: the variable inside the icon's record, then the value inside that
    // variable.
    const uint32_t value_at = layout::IconElement::variable + layout::ModuleVariable::value;
    // Copying the bytes keeps the sign of -0.0 and the exact NaN pattern, and the byte vectors can
    // then be compared even for NaN, which never equals itself.
    std::memcpy(before.data() + value_at, &row.v14, sizeof row.v14);
    EXPECT_EQ(after, before);
  }
}

// The host shows the disc (8192) for state 0 and its black companion for
// state 1, so the centre of the button is light grey only at 16383.
TEST_F(Zunep, LightDiscShowsOnlyAt16383) {
  gaugehost::Module* m = module_.get();
  const pe::Rgb kDisc{202, 207, 210};
  // 16383 comes first, so the later values must also clear a disc that was already drawn.
  for (double v : {16383.0, 0.0, 100.0}) {
    SCOPED_TRACE(v);
    m->set_variable(14, v);
    e2e::refresh(*m);
    auto image = render::render_scene(render::scene_of(*m));
    ASSERT_TRUE(image.ok()) << image.error().message;
    // One point near the centre and one on each outer edge of the octagon, which spans columns and
    // rows 4 to 17.
    for (auto [x, y] : {std::pair{10, 10}, {4, 10}, {17, 11}, {10, 4}, {11, 17}})
      EXPECT_EQ(image->at(x, y) == kDisc, v == 16383.0) << x << ", " << y;
    EXPECT_EQ(image->at(0, 0), (pe::Rgb{0, 0, 0})) << "corner";
  }
}

// A mouse record's eleven words: type, box, cursor, help, trigger flags,
// event, the two reserved words.
using MouseWords = std::array<int64_t, 11>;

// Signed 64-bit words hold both the cursor's -1 and 32-bit flags such as 0x20000000 unchanged, so
// whole records compare with a plain ==.
MouseWords words_of(const gaugehost::MouseRectRecord& r) {
  return {r.type,   r.x,       r.y,           r.width,    r.height,      r.cursor,
          r.help_id, r.trigger_flags, r.event_id, r.reserved[0], r.reserved[1]};
}

TEST_F(Zunep, MouseListHasOneZoneOverTheButton) {
  // Two nested parents: the outer one has the help number and an empty box, the inner one the 22
  // by 22 box and the clickable child. Each parent needs its own end record before the list's end.
  const std::vector<MouseWords> want = {
      {layout::kMouseParent, 0, 0, 0, 0, -1, 0xA13A, 0, 0, 0, 0},
      {layout::kMouseParent, 0, 0, 22, 22, -1, 0, 0, 0, 0, 0},
      {layout::kMouseChild, 0, 0, 22, 22, 5, 0, 0x20000000, 0x100D7, 0, 0},
      {layout::kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0},
      {layout::kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0},
      {layout::kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0},
  };
  std::vector<MouseWords> list;
  for (const auto& r : module_->mouse_list()) list.push_back(words_of(r));
  EXPECT_EQ(list, want);
}

struct ClickRow {
  const char* name;
  int32_t x, y;
  bool in_zone;
};

// The box is half open: with origin 0 and width 22, column 21 is inside and column 22 is outside.
const ClickRow kClickRows[] = {
    {"top-left corner", 0, 0, true},
    {"bottom-right corner", 21, 21, true},
    {"top-right corner", 21, 0, true},
    {"bottom-left corner", 0, 21, true},
    {"centre", 11, 11, true},
    {"just past the bottom-right", 22, 22, false},
    {"just past the right edge", 22, 5, false},
    {"just below the bottom edge", 5, 22, false},
    {"left of the button", -1, 5, false},
    {"above the button", 5, -1, false},
};

TEST_F(Zunep, ClicksInTheSquareFireTheEvent) {
  for (const ClickRow& row : kClickRows) {
    SCOPED_TRACE(row.name);
    const gaugehost::MouseHit hit = module_->mouse_at(row.x, row.y);
    // The help number is expected outside the zone too, and inside it the inner parent's help of 0
    // does not replace it.
    EXPECT_EQ(hit.help_id, 0xA13Au);
    ASSERT_EQ(hit.child.has_value(), row.in_zone);
    // Outside the zone child is empty and must not be dereferenced.
    if (!row.in_zone) continue;
    EXPECT_EQ(hit.child->event_id, 0x100D7u);
    EXPECT_EQ(hit.child->cursor, 5);
    EXPECT_EQ(hit.child->trigger_flags, 0x20000000u);
  }
}

}  // namespace
