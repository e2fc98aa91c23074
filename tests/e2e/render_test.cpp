// What the built gauges look like, drawn the way `gaugehost render` draws
// them: load, set variables, refresh, render::scene_of, render::render_scene.
//
// First the pixels that matter (the pointers' rows, the lamp and the light
// per state, text inside its box, the sprite's nose and shift), then golden
// pictures of each gauge at representative values.
//
// Golden pictures: tests/e2e/golden/<row>.png, compared with this tolerance:
// outside text boxes every pixel must match exactly; inside text boxes, where
// another FreeType build may rasterise glyphs a little differently, any pixel
// may differ by up to kTextChannelSlack per channel, and up to
// kTextOffShare of a box's pixels may differ by more.
// To regenerate them after an intended change to a gauge or to the renderer:
//   GAUGE_UPDATE_GOLDEN=1 <build>/bin/e2e_tests --gtest_filter='Golden*'
// then look at every changed picture before committing it. A mismatch leaves
// the picture drawn in <temp>/<row>.actual.png.
#include "render/module_scene.h"
#include "render/render.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gauge_fixture.h"
#include "framework/layout.h"

namespace {

using pe::Rgb;

struct Set {
  uint32_t id;
  double value;
};

// Draws build/gau/<file> after one refresh with the variables set.
render::Image draw(const std::string& file, const std::vector<Set>& sets, int zoom = 1,
                   bool zones = false, render::Scene* scene_out = nullptr) {
  auto module = e2e::load_module(file);
  if (!module) return {};
  for (const Set& s : sets) module->set_variable(s.id, s.value);
  auto done = module->refresh();
  EXPECT_TRUE(done.ok()) << file << ": " << done.error().message;
  if (!done.ok()) return {};
  const render::Scene scene = render::scene_of(*module);
  auto image = render::render_scene(scene, {zoom, zones});
  EXPECT_TRUE(image.ok()) << file << ": " << image.error().message;
  if (scene_out) *scene_out = scene;
  return image.ok() ? std::move(image).value() : render::Image{};
}

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// tarnok's pointer along its travel: tarnok_test.cpp.

// ---- pilwen: pointer, lamp, texts ----------------------------------------

constexpr Rgb kPilwenGrey{146, 146, 146};
constexpr Rgb kPilwenFill{8, 8, 8};
constexpr Rgb kYellow{255, 255, 0};

TEST(RenderPilwen, PointerTipRisesTwelveRowsAt8192) {
  const render::Image rest = draw("pilwen.gau", {});
  const render::Image up = draw("pilwen.gau", {{318, 8192}});
  ASSERT_EQ(rest.width, 76);
  ASSERT_EQ(up.width, 76);
  EXPECT_EQ(rest.at(67, 32), kPilwenGrey) << "tip at rest";
  EXPECT_EQ(rest.at(68, 32), kPilwenFill) << "nothing right of the tip";
  EXPECT_EQ(up.at(67, 20), kPilwenGrey) << "tip 12 rows higher";
  EXPECT_EQ(up.at(68, 20), kPilwenFill);
  EXPECT_EQ(up.at(67, 32), kPilwenFill) << "the old tip is gone";
  // The whole triangle moved: rows of 1, 2, 3, 4, 5, 4, 3, 2, 1 grey pixels
  // from column 63, top row 28 at rest and 16 at 8192 (the long tick on row
  // 31 crosses the pointer at rest, so that row is left out there).
  const int widths[] = {1, 2, 3, 4, 5, 4, 3, 2, 1};
  for (int i = 0; i < 9; ++i) {
    for (int x = 63; x < 68; ++x) {
      const bool grey = x - 63 < widths[i];
      if (28 + i != 31) {
        EXPECT_EQ(rest.at(x, 28 + i) == kPilwenGrey, grey)
            << "rest (" << x << ", " << 28 + i << ")";
      }
      EXPECT_EQ(up.at(x, 16 + i) == kPilwenGrey, grey) << "8192 (" << x << ", " << 16 + i << ")";
    }
  }
}

TEST(RenderPilwen, LampIsYellowOnlyAt16383) {
  struct Row {
    const char* name;
    double value;
    bool lit;
  };
  static const Row rows[] = {
      {"16383: state 0", 16383, true},
      {"0: state 1", 0, false},
      {"16382: state 1", 16382, false},
      {"16384: state 1", 16384, false},
  };
  const Box lamp{32, 34, 56, 60};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const render::Image image = draw("pilwen.gau", {{325, row.value}});
    ASSERT_EQ(image.height, 63);
    for (int y = lamp.y0; y <= lamp.y1; ++y)
      for (int x = lamp.x0; x <= lamp.x1; ++x)
        ASSERT_EQ(image.at(x, y), row.lit ? kYellow : kPilwenFill) << "(" << x << ", " << y << ")";
    // One pixel of fill around the lamp either way.
    EXPECT_EQ(image.at(31, 33), kPilwenFill);
    EXPECT_EQ(image.at(57, 61), kPilwenFill);
  }
}

// Pixels of text ink: the three boxes draw (225, 189, 144) over grey fill,
// and nothing else in the picture but the lamp has a colour that is not grey.
bool pilwen_ink(Rgb c) { return !(c.r == c.g && c.g == c.b) && c != kYellow; }

TEST(RenderPilwen, TextsStayInsideTheirBoxes) {
  const render::Image image = draw("pilwen.gau", {{3, 12}, {337, 2.5}, {336, 0.25}, {325, 16383}});
  ASSERT_EQ(image.width, 76);
  const Box boxes[] = {{2, 2, 27, 26}, {2, 34, 27, 58}, {32, 2, 57, 26}};
  int inside[3] = {0, 0, 0};
  int full[3] = {0, 0, 0};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!pilwen_ink(image.at(x, y))) continue;
      bool in_a_box = false;
      for (int b = 0; b < 3; ++b) {
        if (!boxes[b].contains(x, y)) continue;
        in_a_box = true;
        ++inside[b];
        if (image.at(x, y) == Rgb{225, 189, 144}) ++full[b];
      }
      EXPECT_TRUE(in_a_box) << "ink outside the boxes at (" << x << ", " << y << ")";
    }
  }
  const char* names[] = {"top-left \"12\"", "bottom-left \" 5\"", "top-right \".2\""};
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(names[b]);
    EXPECT_GT(inside[b], 20) << "the box shows its text";
    EXPECT_GT(full[b], 5) << "in the text colour";
  }
}

// ---- mivoru and bexomar: text on a black plate ---------------------------

TEST(RenderPlates, TextIsInTheTextColourCentredOnThePlate) {
  struct Row {
    const char* name;
    const char* file;
    std::vector<Set> sets;
    Rgb text;
    int width, height;
  };
  static const Row rows[] = {
      {"mivoru 03579", "mivoru.gau", {{304, 1234.5}, {303, 2000}, {305, 345}}, kYellow, 60, 30},
      {"mivoru 00000", "mivoru.gau", {}, kYellow, 60, 30},
      {"bexomar 10", "bexomar.gau", {{328, 8191.5}}, {255, 255, 255}, 40, 30},
      {"bexomar 40", "bexomar.gau", {{328, 16383}}, {255, 255, 255}, 40, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const render::Image image = draw(row.file, row.sets);
    ASSERT_EQ(image.width, row.width);
    ASSERT_EQ(image.height, row.height);
    Box ink{image.width, image.height, -1, -1};
    int full = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const Rgb c = image.at(x, y);
        if (c == Rgb{0, 0, 0}) continue;
        // Antialiased ink is the text colour scaled toward the black plate.
        const int level = std::max({c.r, c.g, c.b});
        EXPECT_EQ(c.r, row.text.r * level / 255) << "(" << x << ", " << y << ")";
        EXPECT_EQ(c.g, row.text.g * level / 255) << "(" << x << ", " << y << ")";
        EXPECT_EQ(c.b, row.text.b * level / 255) << "(" << x << ", " << y << ")";
        full += c == row.text;
        ink = {std::min(ink.x0, x), std::min(ink.y0, y), std::max(ink.x1, x), std::max(ink.y1, y)};
      }
    }
    EXPECT_GT(full, 30) << "solid strokes in the text colour";
    ASSERT_GE(ink.x1, 0) << "no ink at all";
    // The ink's margins left and right, top and bottom, are nearly equal.
    EXPECT_LE(std::abs(ink.x0 - (image.width - 1 - ink.x1)), 2) << ink.x0 << " .. " << ink.x1;
    EXPECT_LE(std::abs(ink.y0 - (image.height - 1 - ink.y1)), 4) << ink.y0 << " .. " << ink.y1;
    EXPECT_GT(ink.y1 - ink.y0, image.height / 3) << "digits as tall as the plate allows";
  }
}

// ---- zunep: the light disc per state -------------------------------------

TEST(RenderZunep, LitShowsTheGreyDiscUnlitTheBareButton) {
  const Rgb disc{202, 207, 210};
  render::Scene scene;
  const render::Image lit = draw("zunep.gau", {{14, 16383}}, 1, false, &scene);
  ASSERT_EQ(lit.width, 22);
  ASSERT_EQ(scene.pictures.count(4096), 1u);
  const pe::Bitmap& button = scene.pictures.at(4096);
  // Rows 4 to 17 of the disc: this many grey pixels, centred.
  const int widths[] = {6, 8, 10, 12, 14, 14, 14, 14, 14, 14, 12, 10, 8, 6};
  for (int y = 0; y < 22; ++y) {
    const int w = y >= 4 && y <= 17 ? widths[y - 4] : 0;
    for (int x = 0; x < 22; ++x) {
      const bool on_disc = x >= 11 - w / 2 && x < 11 + w / 2;
      EXPECT_EQ(lit.at(x, y), on_disc ? disc : button.at(x, y)) << "(" << x << ", " << y << ")";
    }
  }
  for (double unlit : {0.0, 16382.0, -1.0}) {
    SCOPED_TRACE(unlit);
    const render::Image bare = draw("zunep.gau", {{14, unlit}});
    ASSERT_EQ(bare.width, 22);
    for (int y = 0; y < 22; ++y)
      for (int x = 0; x < 22; ++x)
        ASSERT_EQ(bare.at(x, y), button.at(x, y))
            << "the bare button at (" << x << ", " << y << ")";
  }
}

// ---- lorvid: the nose on the centre, the shift ---------------------------

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kSalmon{255, 131, 87};

// The black run through (128, row) with salmon band around it: [left, right].
std::pair<int, int> black_run(const render::Image& image, int row) {
  int left = 128, right = 128;
  while (left > 0 && image.at(left - 1, row) == kBlack) --left;
  while (right < image.width - 1 && image.at(right + 1, row) == kBlack) ++right;
  return {left, right};
}

TEST(RenderLorvid, NoseOnTheCentreAndTwelveRowsLowerAt10) {
  const render::Image level = draw("hesparno.gau", {});
  const render::Image shifted = draw("hesparno.gau", {{78, 10}});
  ASSERT_EQ(level.width, 256);
  ASSERT_EQ(shifted.width, 256);

  // The nose is black (the field shows through) and the band is around it;
  // its widest run is centred on the field's centre column.
  EXPECT_EQ(level.at(128, 128), kBlack);
  const auto [left, right] = black_run(level, 126);
  EXPECT_EQ(left + right + 1, 256) << "run " << left << " .. " << right;
  EXPECT_GE(right - left + 1, 6) << "a nose, not a stroke";
  EXPECT_EQ(level.at(left - 1, 126), kSalmon);
  EXPECT_EQ(level.at(right + 1, 126), kSalmon);
  EXPECT_EQ(level.at(128, 100), kSalmon) << "band above the face's middle";

  // At 10 the whole picture is the level one moved 12 rows down.
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const Rgb want = y >= 12 ? level.at(x, y - 12) : kBlack;
      ASSERT_EQ(shifted.at(x, y), want) << "(" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(black_run(shifted, 138), black_run(level, 126));
}

// ---- golden pictures -----------------------------------------------------

constexpr int kTextChannelSlack = 48;
constexpr double kTextOffShare = 0.03;

struct Golden {
  const char* name;
  const char* file;
  std::vector<Set> sets;
  int zoom = 1;
  bool zones = false;
};

const Golden kGoldens[] = {
    {"bexomar_00", "bexomar.gau", {}},
    {"bexomar_10", "bexomar.gau", {{328, 8191.5}}},
    {"bexomar_40", "bexomar.gau", {{328, 16383}}},
    {"pilwen_rest", "pilwen.gau", {}},
    {"pilwen_set", "pilwen.gau", {{3, 12}, {337, 2.5}, {336, 0.25}, {318, 8192}, {325, 16383}}},
    {"pilwen_zones", "pilwen.gau", {{3, 7}, {337, 0.25}, {336, 0.5}, {325, 16383}}, 6, true},
    {"tarnok_0", "tarnok.gau", {}},
    {"tarnok_1000", "tarnok.gau", {{65, 1000}}},
    {"tarnok_-1900", "tarnok.gau", {{65, -1900}}},
    {"mivoru_03579", "mivoru.gau", {{304, 1234.5}, {303, 2000}, {305, 345}}},
    {"zunep_bare", "zunep.gau", {{14, 0}}},
    {"zunep_lit", "zunep.gau", {{14, 16383}}},
    {"lorvid_level", "hesparno.gau", {}},
    {"lorvid_shifted_turned", "hesparno.gau", {{78, 10}, {80, 0.3}}},
};

// Names the row in test listings.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

class GoldenPicture : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenPicture, MatchesWithinTheTextTolerance) {
  const Golden& g = GetParam();
  render::Scene scene;
  const render::Image image = draw(g.file, g.sets, g.zoom, g.zones, &scene);
  ASSERT_GT(image.width, 0);
  const std::string golden = std::string(SOURCE_DIR) + "/tests/e2e/golden/" + g.name + ".png";

  const char* update = std::getenv("GAUGE_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
    auto written = render::write_png(image, golden);
    ASSERT_TRUE(written.ok()) << written.error().message;
    GTEST_SKIP() << "rewrote " << golden;
  }

  auto want = render::read_png(golden, 1 << 14);
  ASSERT_TRUE(want.ok()) << want.error().message
                         << " (GAUGE_UPDATE_GOLDEN=1 writes the golden pictures)";
  ASSERT_EQ(image.width, want->width);
  ASSERT_EQ(image.height, want->height);

  // The text boxes, in picture pixels.
  std::vector<Box> text;
  for (const render::SceneElement& e : scene.elements) {
    const auto* box = std::get_if<render::TextBox>(&e.drawn);
    if (!box) continue;
    const render::Placement& at = e.place;
    text.push_back({at.position_x * g.zoom, at.position_y * g.zoom,
                    (at.position_x + box->box_width) * g.zoom - 1,
                    (at.position_y + box->box_height) * g.zoom - 1});
  }
  std::vector<int> off(text.size(), 0);
  int exact_misses = 0, slack_misses = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb a = image.at(x, y), b = want->at(x, y);
      if (a == b) continue;
      const auto in =
          std::find_if(text.begin(), text.end(), [&](const Box& t) { return t.contains(x, y); });
      if (in == text.end()) {
        if (exact_misses++ < 5)
          ADD_FAILURE() << g.name << ": (" << x << ", " << y << ") outside the text differs";
        continue;
      }
      const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      if (d > kTextChannelSlack) ++off[in - text.begin()];
    }
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const Box& t = text[i];
    const int area = (t.x1 - t.x0 + 1) * (t.y1 - t.y0 + 1);
    if (off[i] > area * kTextOffShare) {
      ++slack_misses;
      ADD_FAILURE() << g.name << ": text box " << i << " has " << off[i] << " of " << area
                    << " pixels off by more than " << kTextChannelSlack;
    }
  }
  if (exact_misses || slack_misses) {
    const auto actual =
        std::filesystem::temp_directory_path() / (std::string(g.name) + ".actual.png");
    (void)render::write_png(image, actual.string());
    ADD_FAILURE() << g.name << ": " << exact_misses
                  << " pixels differ outside text; drawn picture in " << actual.string();
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenPicture, ::testing::ValuesIn(kGoldens),
                         [](const ::testing::TestParamInfo<Golden>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', 'm');
                           return name;
                         });

}  // namespace
