// hesparno end to end: the lorvid sprite's two callbacks bit for bit, its
// texture scales, the routines without a mouse list, on the built module. Its
// groups and pictures are rows of the shared table (modules_test.cpp).
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gauge_fixture.h"
#include "render/module_scene.h"
#include "framework/layout.h"
#include "render/render.h"

namespace {

using e2e::bits;
using e2e::load_module;
using gaugehost::Routine;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
constexpr double kMin = std::numeric_limits<double>::min();

// A lorvid module, installed and refreshed once, with its sprite's index.
class Lorvid : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = load_module("hesparno.gau");
    ASSERT_TRUE(module_);
    e2e::refresh(*module_);
    sprite_ = e2e::element_of_kind(*module_, layout::kSprite);
  }

  // Runs the sprite's callbacks as an update would.
  gaugehost::Sprite::State run(double v78, double v80) {
    module_->set_variable(78, v78);
    module_->set_variable(80, v80);
    auto state = module_->run_element(sprite_);
    EXPECT_TRUE(state.ok()) << state.error().message;
    return state.ok() ? state->as<gaugehost::Sprite>().state : gaugehost::Sprite::State{};
  }

  std::unique_ptr<gaugehost::Module> module_;
  size_t sprite_ = 0;
};

struct ValueRow {
  const char* name;
  double value;
};

const ValueRow kValueRows[] = {
    {"zero", 0.0},
    {"negative zero", -0.0},
    {"ten", 10.0},
    {"minus two and a half", -2.5},
    {"a half", 0.5},
    {"a third", 1.0 / 3.0},
    {"large", 1e308},
    {"product overflows", 1.7e308},
    {"largest", std::numeric_limits<double>::max()},
    {"smallest normal", kMin},
    {"subnormal", 1e-310},
    {"subnormal near the normals", kMin - kDenormMin},
    {"smallest subnormal", kDenormMin},
    {"negative subnormal", -3 * kDenormMin},
    {"+inf", kInf},
    {"-inf", -kInf},
};

// The vertical shift's number is one 64-bit product with 1.2, rounded once.
TEST_F(Lorvid, ScaledValueIsTheValueTimes1Point2) {
  for (const ValueRow& row : kValueRows) {
    SCOPED_TRACE(row.name);
    const volatile double v = row.value;
    const double product = v * 1.2;
    EXPECT_EQ(bits(run(row.value, 0.0).y_number), bits(product));
  }
  EXPECT_TRUE(std::isnan(run(kNaN, 0.0).y_number));
  EXPECT_EQ(run(10.0, 0.0).y_number, 12.0);
  EXPECT_EQ(run(-2.5, 0.0).y_number, -3.0);
}

// The turn's number is the value itself; the sign is reversed by the scale.
TEST_F(Lorvid, PlainValueComesBackUnchanged) {
  std::vector<ValueRow> rows(std::begin(kValueRows), std::end(kValueRows));
  rows.push_back({"nan with a payload", std::bit_cast<double>(0x7FF8000000012345ull)});
  rows.push_back({"negative nan with a payload", std::bit_cast<double>(0xFFFC00000000ABCDull)});
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bits(run(0.0, row.value).turn_number), bits(row.value));
  }
}

struct MotionRow {
  const char* name;
  double v78, v80;
  double shift, turn;
};

const MotionRow kMotionRows[] = {
    {"at rest", 0, 0, 0, -0.0},
    {"up and counterclockwise", 10, 0.5, 10 * 1.2, -0.5},
    {"down and clockwise", -2.5, -0.5, -2.5 * 1.2, 0.5},
};

TEST_F(Lorvid, ShiftIs1Point2TimesVariable78AndTurnIsVariable80Reversed) {
  for (double v0 : {0.0, 42.0, -1e9, kInf, kNaN}) {
    module_->set_variable(0, v0);
    for (const MotionRow& row : kMotionRows) {
      SCOPED_TRACE(std::string(row.name) + ", variable 0 at " + std::to_string(v0));
      module_->set_variable(78, row.v78);
      module_->set_variable(80, row.v80);
      e2e::refresh(*module_);
      const render::Scene scene = render::scene_of(*module_);
      ASSERT_EQ(scene.elements.size(), 2u);
      const auto& texture = std::get<render::Sprite>(scene.elements[1].drawn);
      EXPECT_EQ(bits(texture.y.displacement()), bits(row.shift));
      EXPECT_EQ(bits(texture.turn.displacement()), bits(row.turn));
      EXPECT_EQ(texture.x.displacement(), 0.0) << "group 1 never moves the texture";
    }
  }
}

// Whatever the host holds for variable 0, the picture is the one it draws
// with variable 0 at 0.
TEST_F(Lorvid, Variable0LeavesThePictureAlone) {
  module_->set_variable(78, 10);
  module_->set_variable(80, 0.25);
  module_->set_variable(0, 0);
  e2e::refresh(*module_);
  auto reference = render::render_scene(render::scene_of(*module_));
  ASSERT_TRUE(reference.ok()) << reference.error().message;
  for (double v0 : {1.0, -300.0, 1e300, kInf, kNaN}) {
    SCOPED_TRACE(v0);
    module_->set_variable(0, v0);
    e2e::refresh(*module_);
    auto image = render::render_scene(render::scene_of(*module_));
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_TRUE(image->rgb == reference->rgb);
  }
}

// The texture is drawn at 0.4 across and down: two 32-bit floats, the one
// nearest 0.4 each. (Its groups, origin and pictures are rows of the shared
// table in modules_test.cpp.)
TEST_F(Lorvid, TextureScalesAreTheFloatNearest0Point4) {
  const gaugehost::Sprite& texture = module_->elements()[sprite_].as<gaugehost::Sprite>();
  for (uint32_t offset :
       {layout::SpriteElement::texture_scale_x, layout::SpriteElement::texture_scale_y}) {
    auto word = module_->machine().read_u32(texture.header.address + offset);
    ASSERT_TRUE(word.ok()) << word.error().message;
    EXPECT_EQ(word.value(), 0x3ECCCCCDu) << "offset " << offset;
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(texture.texture_scale_x), 0x3ECCCCCDu);
  EXPECT_EQ(std::bit_cast<uint32_t>(texture.texture_scale_y), 0x3ECCCCCDu);
}

// Without a mouse list every routine makes exactly one service call, and no
// mouse service is ever called.
TEST(LorvidRoutines, MakeOneCallEachAndNoMouseCalls) {
  auto m = load_module("hesparno.gau");
  ASSERT_TRUE(m);
  const uint32_t root = m->header().root;
  struct Step {
    Routine routine;
    uint32_t host_arg;
    uint32_t slot;
    std::vector<uint32_t> args;
  };
  const Step steps[] = {
      {Routine::kQuery, 0, layout::kQueryElements, {root}},
      {Routine::kInstall, 0xC0FFEE, layout::kInstallElements, {root, 0xC0FFEE}},
      {Routine::kInitialize, 0, layout::kInitializeElements, {root}},
      {Routine::kUpdate, 0, layout::kUpdateElements, {root}},
      {Routine::kGenerate, 0x1234, layout::kGenerateElements, {root, 0x1234}},
      {Routine::kDraw, 0, layout::kDrawElements, {root}},
      {Routine::kKill, 0, layout::kKillElements, {root}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(gaugehost::routine_name(s.routine));
    m->clear_trace();
    auto r = m->call_routine(s.routine, s.host_arg);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(m->trace().size(), 1u);
    EXPECT_EQ(m->trace()[0].slot, s.slot);
    EXPECT_EQ(m->trace()[0].args, s.args);
    EXPECT_EQ(r.value(), m->trace()[0].result);
    EXPECT_TRUE(m->mouse_list().empty());
    EXPECT_FALSE(m->mouse_registered());
  }

  // A whole life: install, refreshes with the callbacks, kill.
  m->clear_trace();
  m->set_variable(78, 5);
  m->set_variable(80, 1);
  for (int i = 0; i < 3; ++i) e2e::refresh(*m);
  ASSERT_TRUE(m->call_routine(Routine::kKill).ok());
  for (const auto& call : m->trace()) {
    EXPECT_NE(call.slot, layout::kInstallMouseRects) << call.name;
    EXPECT_NE(call.slot, layout::kRegisterMouseRects) << call.name;
    EXPECT_NE(call.slot, layout::kUnregisterMouseRects) << call.name;
    EXPECT_NE(call.slot, layout::kLookupVariable) << call.name;
  }
  EXPECT_TRUE(m->mouse_list().empty());
  EXPECT_EQ(m->mouse_at(128, 128).help_id, 0u);
  EXPECT_FALSE(m->mouse_at(128, 128).child.has_value());
}

}  // namespace
