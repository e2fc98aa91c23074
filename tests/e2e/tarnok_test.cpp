// tarnok end to end: the tape pointer's callback fetching variable 65 through
// the host's lookup and clamping it, and the pointer's travel, on the built
// module. Its records and its help-only mouse list are rows of the shared
// table (modules_test.cpp).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gauge_fixture.h"
#include "framework/layout.h"
#include "render/module_scene.h"
#include "render/render.h"

namespace {

using e2e::bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kScale = -15.0 / 1024.0;

// A tarnok module, installed and refreshed once, with the pointer's index and
// the address of the gauge's own variable record, which the callback hands
// to LookupVariable.
class Tarnok : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = e2e::load_module("tarnok.gau");
    ASSERT_TRUE(module_);
    e2e::refresh(*module_);
    pointer_ = e2e::element_of_kind(*module_, layout::kSlider);
    for (const auto& call : module_->trace())
      if (call.slot == layout::kLookupVariable) tape_variable_ = call.args.at(0);
    ASSERT_NE(tape_variable_, 0u) << "the refresh made no LookupVariable call";
  }

  // Runs the pointer's callback as an update would, with variable 65 at v.
  double run(double v) {
    module_->set_variable(65, v);
    auto state = module_->run_element(pointer_);
    EXPECT_TRUE(state.ok()) << state.error().message;
    return state.ok() ? state->as<gaugehost::Slider>().state.y_number : kNaN;
  }

  double stored_value() const {
    auto value = module_->machine().read_f64(tape_variable_ + layout::ModuleVariable::value);
    EXPECT_TRUE(value.ok()) << value.error().message;
    return value.ok() ? value.value() : kNaN;
  }

  std::unique_ptr<gaugehost::Module> module_;
  size_t pointer_ = 0;
  uint32_t tape_variable_ = 0;
};

struct TapeRow {
  const char* name;
  double v65;
  double expected;
};

// In this order: the NaN row follows a clamp to the upper limit, so its
// -1900 comes from the lower test, not from a value left behind.
const TapeRow kTapeRows[] = {
    {"lower limit passes", -1900, -1900},
    {"zero passes", 0, 0},
    {"upper limit passes", 1950, 1950},
    {"fraction passes", 1234.5, 1234.5},
    {"just below the lower limit passes", -1899.75, -1899.75},
    {"half above the upper limit", 1950.5, 1950},
    {"far above", 5000, 1950},
    {"+inf", kInf, 1950},
    {"half below the lower limit", -1900.5, -1900},
    {"far below", -5000, -1900},
    {"-inf", -kInf, -1900},
    {"+inf again", kInf, 1950},
    {"nan fails the lower test", kNaN, -1900},
};

TEST_F(Tarnok, TapeValueIsVariable65Clamped) {
  for (const TapeRow& row : kTapeRows) {
    SCOPED_TRACE(row.name);
    module_->clear_trace();
    EXPECT_EQ(bits(run(row.v65)), bits(row.expected));
    EXPECT_EQ(bits(stored_value()), bits(row.expected))
        << "the gauge's variable record keeps the clamped value, not the host's";
    ASSERT_EQ(module_->trace().size(), 1u);
    EXPECT_EQ(module_->trace()[0].slot, layout::kLookupVariable);
    EXPECT_EQ(module_->trace()[0].args, std::vector<uint32_t>{tape_variable_});
  }
}

TEST_F(Tarnok, LookupNamesVariable65InARecordOfItsOwn) {
  auto id = module_->machine().read_u32(tape_variable_ + layout::ModuleVariable::id);
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_EQ(id.value(), 65u);
  const auto& pointer = module_->elements()[pointer_].as<gaugehost::Slider>();
  EXPECT_NE(tape_variable_, pointer.y.variable.address) << "not the y group's record";
  EXPECT_NE(tape_variable_, pointer.x.variable.address);

  // As loaded, before any lookup, its value is 0.0 like every host field.
  auto fresh = e2e::load_module("tarnok.gau");
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->load_base(), module_->load_base());
  auto value = fresh->machine().read_f64(tape_variable_ + layout::ModuleVariable::value);
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(bits(value.value()), 0u);
}

TEST_F(Tarnok, EachUpdateLooksUpOnce) {
  for (double v : {100.0, 3000.0, -100.0}) {
    SCOPED_TRACE(v);
    module_->set_variable(65, v);
    module_->clear_trace();
    auto r = module_->call_routine(gaugehost::Routine::kUpdate);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& trace = module_->trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].slot, layout::kUpdateElements);
    EXPECT_EQ(trace[1].slot, layout::kLookupVariable);
    EXPECT_EQ(trace[1].name, "LookupVariable");
    EXPECT_EQ(trace[1].args, std::vector<uint32_t>{tape_variable_});
    EXPECT_EQ(bits(module_->elements()[pointer_].as<gaugehost::Slider>().state.y_number), bits(std::clamp(v, -1900.0, 1950.0)));
  }
}

// The host stores its value for variable 0 in the y group's record and passes
// that record; the callback reads neither.
TEST_F(Tarnok, ArgumentHasNoInfluence) {
  const uint32_t y_variable = module_->elements()[pointer_].as<gaugehost::Slider>().y.variable.address;
  for (double v0 : {0.0, 1e6, -1e6, 1950.0, kInf, kNaN}) {
    SCOPED_TRACE(v0);
    module_->set_variable(0, v0);
    EXPECT_EQ(bits(run(1234.5)), bits(1234.5));
    auto handed = module_->machine().read_f64(y_variable + layout::ModuleVariable::value);
    ASSERT_TRUE(handed.ok());
    EXPECT_EQ(bits(handed.value()), bits(v0)) << "the host did hand the value over";
    EXPECT_EQ(bits(run(9999)), bits(1950.0));
  }
}

struct TravelRow {
  const char* name;
  double v65;
  double displacement;  // rows, negative is up
  int green_row;        // where the host's rounding puts the green row
};

const TravelRow kTravelRows[] = {
    {"upper limit", 1950, -28.564453125, 1},
    {"1000", 1000, -14.6484375, 15},
    {"zero", 0, -0.0, 30},  // 0 times a negative scale
    {"-1000", -1000, 14.6484375, 45},
    {"lower limit", -1900, 27.83203125, 58},
    {"clamped high", 1e9, -28.564453125, 1},
    {"clamped low", -1e9, 27.83203125, 58},
};

TEST_F(Tarnok, PointerTravelsUpForPositiveValuesAndNeverSideways) {
  for (double v0 : {0.0, 77.0, -1e9, kInf, kNaN}) {
    module_->set_variable(0, v0);
    for (const TravelRow& row : kTravelRows) {
      SCOPED_TRACE(std::string(row.name) + ", variable 0 at " + std::to_string(v0));
      module_->set_variable(65, row.v65);
      e2e::refresh(*module_);
      const render::Scene scene = render::scene_of(*module_);
      ASSERT_EQ(scene.elements.size(), 2u);
      const auto& pointer = std::get<render::Slider>(scene.elements[1].drawn);
      const double number = module_->elements()[pointer_].as<gaugehost::Slider>().state.y_number;
      EXPECT_EQ(bits(pointer.y.displacement()), bits(number * kScale));
      EXPECT_EQ(bits(pointer.y.displacement()), bits(row.displacement));
      EXPECT_EQ(pointer.x.displacement(), 0.0);

      // Green on that row across the tape's inner width and nowhere else:
      // the pointer's black rows show the tape.
      auto image = render::render_scene(scene);
      ASSERT_TRUE(image.ok()) << image.error().message;
      ASSERT_EQ(image->width, 7);
      ASSERT_EQ(image->height, 60);
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
          const bool green = y == row.green_row && x >= 1 && x <= 5;
          EXPECT_EQ(image->at(x, y) == (pe::Rgb{0, 255, 0}), green) << "(" << x << ", " << y << ")";
        }
    }
  }
}

}  // namespace
