// The renderer on scenes built here: pictures drawn in code, elements placed
// by hand, pixels checked where the host's drawing rules decide them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "framework/layout.h"
#include "render.h"
#include "render_fixture.h"
#include "text.h"

namespace render {
namespace {

using namespace render::test;

// tarnok's tape: frame and lines on rows 0, 29, 41, 59 and columns 0, 6.
pe::Bitmap tape() {
  // Every row starts as fill between two line-coloured columns, then the four full lines replace
  // theirs.
  std::vector<std::string> rows(60, "LfffffL");
  for (int r : {0, 29, 41, 59}) rows[r] = "LLLLLLL";
  return picture(rows, {{'L', kLine}, {'f', kFill}});
}

// The root has black pixels on every row, so keying black on it or moving it by a pixel would
// break the comparison with the source picture.
TEST(RenderRoot, DrawnAsIsBlackIncluded) {
  const pe::Bitmap root = picture({"ab..", ".ab.", "..ab"}, {{'a', kRed}, {'b', kGrey}});
  const Image image = render_ok(with_root(root));
  ASSERT_EQ(image.width, 4);
  ASSERT_EQ(image.height, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.at(x, y), root.at(x, y)) << x << "," << y;
  }
}

// A slider's black pixels show what lies under it. The tape pointer (5 x 3,
// green middle row) at (1, 29) with y scale -15/1024 at 1000: -14.6484375
// rows, drawn 15 rows up, the green row on row 15. (tarnok's whole travel is
// the module's test, tests/e2e/tarnok_test.cpp.)
TEST(RenderSlider, BlackShowsWhatLiesBelow) {
  Scene scene = with_root(tape());
  scene.pictures[8192] = picture({".....", "ggggg", "....."}, {{'g', kGreen}});
  SceneElement pointer = element(Slider{}, 8192, 1, 29);
  as<Slider>(pointer).y = {1000, -15.0 / 1024};
  scene.elements.push_back(pointer);
  const Image image = render_ok(scene);
  const Image bare = render_ok(with_root(tape()));
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool green = y == 15 && x >= 1 && x <= 5;
      EXPECT_EQ(image.at(x, y), green ? kGreen : bare.at(x, y)) << x << "," << y;
    }
  }
}

// pilwen's pointer: a 5 x 9 triangle pointing right with its tip at picture
// (4, 4), placed at (63, 28), y scale -3/2048.
TEST(RenderSlider, ScalePointerTip) {
  struct Row {
    const char* name;
    double number;
    int tip_row;
  };
  static const Row kRows[] = {
      {"zero", 0, 32}, {"8192 (-12)", 8192, 20}, {"16384 (-24)", 16384, 8}, {"-16384 (+24)", -16384, 56}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Scene scene = with_root(solid(76, 63, kFill));
    scene.pictures[8192] = picture(
        {"p....", "pp...", "ppp..", "pppp.", "ppppp", "pppp.", "ppp..", "pp...", "p...."}, {{'p', kGrey}});
    SceneElement pointer = element(Slider{}, 8192, 63, 28);
    // At 8192 the displacement is 8192 x -3 / 2048 = -12, so the tip goes from row 28 + 4 = 32 to
    // row 20.
    as<Slider>(pointer).y = {row.number, -3.0 / 2048};
    scene.elements.push_back(pointer);
    const Image image = render_ok(scene);
    // Column 67 is the placement 63 plus the tip's own column 4.
    EXPECT_EQ(image.at(67, row.tip_row), kGrey);
    EXPECT_EQ(image.at(67, row.tip_row - 1), kFill);  // black beside the tip shows the fill
    EXPECT_EQ(image.at(67, row.tip_row + 1), kFill);
    // The triangle's top-left pixel, four rows above the tip, shows that the whole picture moved
    // and not only the tip.
    EXPECT_EQ(image.at(63, row.tip_row - 4), kGrey);
    // The rows hold 1 + 2 + 3 + 4 + 5 + 4 + 3 + 2 + 1 = 25 pixels, and no displacement in the
    // table pushes any of them off the root.
    EXPECT_EQ(count(image, kGrey), 25);
  }
}

// One pixel moved by both groups: rounding, halves, clipping and numbers
// that cannot be drawn.
TEST(RenderSlider, RoundingAndEdges) {
  // Infinity and NaN have no whole-pixel position; the render must still succeed, only without the
  // dot.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    double x_number, y_number;
    int x, y;  // where the red pixel lands; -1: nowhere
  };
  static const Row kRows[] = {
      {"still", 0, 0, 10, 10},
      {"half rounds away from zero (+)", 0.5, 2.5, 11, 13},
      {"half rounds away from zero (-)", -0.5, -2.5, 9, 7},
      {"just under a half", 0.49, -0.49, 10, 10},
      {"x and y together", 3.6, -4.4, 14, 6},
      {"off the picture", 20, 0, -1, -1},
      {"huge", 1e300, 0, -1, -1},
      {"not a number", kNaN, 0, -1, -1},
      {"infinite", 0, -kInf, -1, -1},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Scene scene = with_root(solid(20, 20, kFill));
    scene.pictures[8192] = picture({"r"}, {{'r', kRed}});
    SceneElement dot = element(Slider{}, 8192, 10, 10);
    // With a scale of 1 the number is the displacement itself: 3.6 rounds to 4 and -4.4 to -4, so
    // the dot at (10, 10) lands on (14, 6).
    as<Slider>(dot).x = {row.x_number, 1.0};
    as<Slider>(dot).y = {row.y_number, 1.0};
    scene.elements.push_back(dot);
    const Image image = render_ok(scene);
    // Counting as well as probing shows that the dot is drawn once and nowhere else; a row with x
    // = -1 expects none at all.
    EXPECT_EQ(count(image, kRed), row.x < 0 ? 0 : 1);
    if (row.x >= 0) {
      EXPECT_EQ(image.at(row.x, row.y), kRed);
    }
  }
}

// Each 4 x 4 square hangs over two edges of the 6 x 6 root. At -2 its last two columns or rows
// remain, at 4 its first two.
TEST(RenderSlider, ClippedToRootAtEveryEdge) {
  Scene scene = with_root(solid(6, 6, kFill));
  scene.pictures[8192] = solid(4, 4, kRed);
  for (auto [x, y] : {std::pair{-2, -2}, std::pair{4, 4}, std::pair{-2, 4}, std::pair{4, -2}}) {
    SceneElement e = element(Slider{}, 8192, x, y);
    scene.elements.push_back(e);
  }
  const Image image = render_ok(scene);
  EXPECT_EQ(image.width, 6);
  EXPECT_EQ(count(image, kRed), 4 * 4);  // a 2 x 2 corner of each
  EXPECT_EQ(image.at(0, 0), kRed);
  EXPECT_EQ(image.at(5, 5), kRed);
  // The corners cover 0 to 1 and 4 to 5 on each axis, so the middle stays bare.
  EXPECT_EQ(image.at(2, 2), kFill);
}

// An icon shows the picture the scene names for its state (which one is
// the icon's own rule, in the host library); black stays transparent, so an
// all-black companion shows nothing.
TEST(RenderIcon, ShowsItsStatesPicture) {
  struct Row {
    const char* name;
    int32_t resource, state;
    int64_t picture;
    pe::Rgb expected;
  };
  static const Row kRows[] = {
      {"8192 state 0", 8192, 0, 8192, kRed},
      {"8192 state 1 shows 8195", 8192, 1, 8195, kBlue},
      {"12288 state 0 (lamp)", 12288, 0, 12288, kYellow},
      {"12288 state 1: all-black 12291 leaves the fill", 12288, 1, 12291, kFill},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Scene scene = with_root(solid(8, 8, kFill));
    scene.pictures[8192] = solid(2, 2, kRed);
    scene.pictures[8195] = solid(2, 2, kBlue);
    scene.pictures[12288] = solid(2, 2, kYellow);
    scene.pictures[12291] = solid(2, 2, kBlack);
    SceneElement icon = element(Icon{}, row.resource, 3, 3);
    as<Icon>(icon).state_count = 2;
    as<Icon>(icon).state = row.state;
    as<Icon>(icon).picture = row.picture;
    scene.elements.push_back(icon);
    const Image image = render_ok(scene);
    EXPECT_EQ(image.at(3, 3), row.expected);
    EXPECT_EQ(image.at(4, 4), row.expected);
    EXPECT_EQ(image.at(5, 5), kFill);
  }
}

// zunep: the light disc shows at 16383 (state 0) and leaves the button
// bare at state 1.
TEST(RenderIcon, LightDiscOverButton) {
  std::vector<std::string> disc(22, std::string(22, '.'));
  for (int y = 4; y <= 17; ++y) {
    for (int x = 4; x <= 17; ++x) disc[y][x] = 'l';
  }
  const pe::Rgb light{202, 207, 210};
  for (int state : {0, 1}) {
    SCOPED_TRACE(state);
    Scene scene = with_root(solid(22, 22, kFill));
    scene.pictures[8192] = picture(disc, {{'l', light}});
    scene.pictures[8195] = solid(22, 22, kBlack);
    SceneElement icon = element(Icon{}, 8192, 0, 0);
    as<Icon>(icon).state_count = 2;
    as<Icon>(icon).state = state;
    as<Icon>(icon).picture = state == 0 ? 8192 : 8195;
    scene.elements.push_back(icon);
    const Image image = render_ok(scene);
    EXPECT_EQ(count(image, light), state == 0 ? 14 * 14 : 0);
    EXPECT_EQ(image.at(0, 0), kFill);
  }
}

// Failures come back as errors naming the gauge, the element and the value.
TEST(RenderErrors, ReportedNotCrashed) {
  struct Row {
    const char* name;
    void (*change)(Scene&, RenderOptions&);
    const char* message;
  };
  static const Row kRows[] = {
      {"icon companion missing",
       [](Scene& s, RenderOptions&) {
         SceneElement icon = element(Icon{}, 8192, 0, 0);
         as<Icon>(icon).state_count = 2;
         as<Icon>(icon).state = 1;
         as<Icon>(icon).picture = 8195;
         s.elements.push_back(icon);
       },
       "gauge 'test', element 1 (icon): picture 8195 is not among the module's pictures"},
      {"icon state beyond its count",
       [](Scene& s, RenderOptions&) {
         SceneElement icon = element(Icon{}, 8192, 0, 0);
         as<Icon>(icon).state_count = 2;
         as<Icon>(icon).state = 2;
         s.elements.push_back(icon);
       },
       "element 1 (icon): state 2 is outside 0 to 1"},
      {"slider picture missing",
       [](Scene& s, RenderOptions&) { s.elements.push_back(element(Slider{}, 12288, 0, 0)); },
       "element 1 (slider): picture 12288 is not"},
      {"root picture missing", [](Scene& s, RenderOptions&) { s.pictures.erase(4096); },
       "gauge 'test', root element: picture 4096 is not"},
      {"picture short of pixels", [](Scene& s, RenderOptions&) { s.pictures[4096].pixels.pop_back(); },
       "picture 4096 is 4 x 4 but holds 15 pixels"},
      {"no elements", [](Scene& s, RenderOptions&) { s.elements.clear(); }, "no elements to draw"},
      {"root not a picture",
       [](Scene& s, RenderOptions&) { s.elements[0].drawn = Slider{}; },
       "root element is a slider"},
      {"zoom 0", [](Scene&, RenderOptions& o) { o.zoom = 0; }, "zoom 0 is outside 1 to 32"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Scene scene = with_root(solid(4, 4, kFill));
    scene.pictures[8192] = solid(2, 2, kRed);
    RenderOptions options;
    row.change(scene, options);
    const auto image = render_scene(scene, options);
    ASSERT_FALSE(image.ok());
    EXPECT_NE(image.error().message.find(row.message), std::string::npos) << image.error().message;
  }
}

// lorvid: a 256 x 256 texture at (0, 0), origin (128, 128), scale 0.4 on a
// black field; the "nose" is a 6 x 6 block of texels around the origin.
struct SpriteFixture : testing::Test {
  // The root is black and the nose red, so a search for red finds the sprite alone.
  Scene scene = with_root(solid(256, 256, kBlack));
  SceneElement sprite = element(Sprite{}, 8192, 0, 0);

  void SetUp() override {
    std::vector<std::string> rows(256, std::string(256, '.'));
    // Texels 125 to 130 span the edges 125 to 131, whose middle is 128, the origin.
    for (int y = 125; y < 131; ++y) {
      for (int x = 125; x < 131; ++x) rows[y][x] = 'n';
    }
    scene.pictures[8192] = picture(rows, {{'n', kRed}});
    sprite.place.origin_x = sprite.place.origin_y = 128;
    as<Sprite>(sprite).texture_scale_x = as<Sprite>(sprite).texture_scale_y = 0.4f;
    // Both shifts and the turn start from the number 0, so each test sets only the number it
    // needs. The 1.2 makes one unit of y worth 1.2 gauge rows.
    as<Sprite>(sprite).x = {0, 0.0};
    as<Sprite>(sprite).y = {0, 1.2};
    as<Sprite>(sprite).turn = {0, -1.0};
  }

  // Bounding box of the nose's pixels: x0, y0, x1, y1 (inclusive).
  std::array<int, 4> nose() {
    // Drops the sprite of an earlier call, so a test may call this again after changing the sprite
    // without finding the old nose too.
    scene.elements.resize(1);
    scene.elements.push_back(sprite);
    const Image image = render_ok(scene);
    // Starts inside out, so the first red pixel sets all four sides; if none is found the last two
    // stay at -1.
    std::array<int, 4> box{1000, 1000, -1, -1};
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if (image.at(x, y) != kRed) continue;
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
      }
    }
    return box;
  }
};

// The nose spans 126.8 to 129.2 on the gauge. Only the pixel centres 127.5 and 128.5 fall inside,
// hence pixels 127 and 128.
TEST_F(SpriteFixture, NoseOnTheCentreAtZero) {
  // Six texels at 0.4 cover 2.4 gauge pixels: the two either side of 128.
  EXPECT_EQ(nose(), (std::array<int, 4>{127, 127, 128, 128}));
}

TEST_F(SpriteFixture, ShiftMovesInGaugeRowsDownward) {
  as<Sprite>(sprite).y.number = 10;  // 1.2 x 10 = 12 gauge rows
  EXPECT_EQ(nose(), (std::array<int, 4>{127, 139, 128, 140}));
  as<Sprite>(sprite).y.number = -2.5;  // -3 rows: up
  // -2.5 x 1.2 = -3, so the rows go from 127 to 124 while the columns stay as they were.
  EXPECT_EQ(nose(), (std::array<int, 4>{127, 124, 128, 125}));
}

TEST_F(SpriteFixture, NotDrawnWhenItCannotBe) {
  // The unary plus turns each lambda into a function pointer; without it the three would have
  // different types and the list could not be deduced.
  for (auto change : {+[](SceneElement& e) { as<Sprite>(e).turn.number = std::nan(""); },
                      +[](SceneElement& e) { as<Sprite>(e).y.number = std::numeric_limits<double>::infinity(); },
                      +[](SceneElement& e) { as<Sprite>(e).texture_scale_x = 0.0f; }}) {
    // The sprite keeps the previous change, so it is reset here to have only one broken value at a
    // time.
    SetUp();
    change(sprite);
    // -1 is the empty box from nose(). render_ok also requires the render to succeed, so the
    // sprite has to be skipped without an error.
    EXPECT_EQ(nose()[2], -1);
  }
}

// A 16 x 16 texture at (10, 10) with its origin (8, 8) lands its origin on
// gauge (18, 18); one marked texel 5 to the right of the origin shows where
// a turn and a scale take it. Positive turns run clockwise on the panel.
TEST(RenderSprite, TurnAndScaleAboutTheOrigin) {
  struct Row {
    const char* name;
    double turn;
    float scale;
    int x0, y0, x1, y1;  // marked gauge pixels, inclusive
  };
  constexpr double kQuarter = std::numbers::pi / 2;
  // The texel spans 5 to 6 right of the origin and 0 to 1 below it. A clockwise quarter turn takes
  // that to -1 to 0 across and 5 to 6 down, which is pixel (17, 23) from an origin at (18, 18).
  // Doubled, the unturned span is 10 to 12 by 0 to 2, hence 28 to 29 and 18 to 19.
  static const Row kRows[] = {
      {"unturned", 0, 1.0f, 23, 18, 23, 18},
      {"quarter turn clockwise", kQuarter, 1.0f, 17, 23, 17, 23},
      {"quarter turn back", -kQuarter, 1.0f, 18, 12, 18, 12},
      {"half turn", 2 * kQuarter, 1.0f, 12, 17, 12, 17},
      {"doubled", 0, 2.0f, 28, 18, 29, 19},
      {"doubled and turned", kQuarter, 2.0f, 16, 28, 17, 29},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Scene scene = with_root(solid(40, 40, kFill));
    std::vector<std::string> rows(16, std::string(16, '.'));
    // Row 8, column 13: level with the origin (8, 8) and five texels to its right.
    rows[8][13] = 'm';
    scene.pictures[8192] = picture(rows, {{'m', kRed}});
    SceneElement sprite = element(Sprite{}, 8192, 10, 10);
    sprite.place.origin_x = sprite.place.origin_y = 8;
    as<Sprite>(sprite).texture_scale_x = as<Sprite>(sprite).texture_scale_y = row.scale;
    // A scale of 1 makes the number the angle itself, in radians.
    as<Sprite>(sprite).turn = {row.turn, 1.0};
    scene.elements.push_back(sprite);
    const Image image = render_ok(scene);
    // The count equals the area of the expected box, so together with its two corners this catches
    // gaps and stray pixels.
    EXPECT_EQ(count(image, kRed), (row.x1 - row.x0 + 1) * (row.y1 - row.y0 + 1));
    EXPECT_EQ(image.at(row.x0, row.y0), kRed);
    EXPECT_EQ(image.at(row.x1, row.y1), kRed);
    EXPECT_EQ(image.at(18, 18), kFill);  // the texture's black is transparent
  }
}

// Text boxes: colours, centring, the box kept exact where there is no ink.
struct TextCase {
  // Also becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string text;
  int box_w, box_h;
  // Colours have red in the lowest byte, so 0x0000FFFF is yellow: red 255, green 255, blue 0.
  uint32_t text_colour, background;
  const char* face;
};

class RenderText : public testing::TestWithParam<TextCase> {};

TEST_P(RenderText, CentredInsideTheBox) {
  const TextCase& c = GetParam();
  constexpr int kLeft = 10, kTop = 7;
  // Leaves a blue border of 10 columns and 7 rows on every side of the box, where any spill would
  // show.
  Scene scene = with_root(solid(c.box_w + 20, c.box_h + 14, kBlue));
  // The resource -1 names no picture in the scene, so this also shows that a text box does not
  // look one up.
  SceneElement e = element(TextBox{}, -1, kLeft, kTop);
  e.drawn = TextBox{c.text, c.box_w, c.box_h, c.text_colour, c.background, c.face, 400,
                   kDtCenter | kDtVCenter | kDtSingleLine};
  scene.elements.push_back(e);
  const Image image = render_ok(scene);

  // Unpacked by hand from the low byte up, so the expected colours do not come from the renderer's
  // own conversion.
  const pe::Rgb ink{static_cast<uint8_t>(c.text_colour), static_cast<uint8_t>(c.text_colour >> 8),
                    static_cast<uint8_t>(c.text_colour >> 16)};
  const pe::Rgb back{static_cast<uint8_t>(c.background), static_cast<uint8_t>(c.background >> 8),
                     static_cast<uint8_t>(c.background >> 16)};
  int inked = 0, full = 0, x0 = 1000, x1 = -1, y0 = 1000, y1 = -1;
  double sum_x = 0, sum_y = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool in_box = x >= kLeft && x < kLeft + c.box_w && y >= kTop && y < kTop + c.box_h;
      const pe::Rgb p = image.at(x, y);
      // The text must be clipped to its box and the background must not reach past it, so the
      // border has to be untouched.
      if (!in_box) {
        ASSERT_EQ(p, kBlue) << "outside the box at " << x << "," << y;
        continue;
      }
      // Anything that is not background counts as ink, including the blended edges of the glyphs;
      // full counts only the exact text colour.
      if (p == back) continue;
      ++inked;
      full += p == ink;
      sum_x += x, sum_y += y;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  // Without enough ink the bounds keep their starting values and the checks on centring would mean
  // nothing.
  ASSERT_GT(inked, 20);
  // Swapped red and blue would turn the yellow case cyan and leave no exact matches; the white
  // case could not show that.
  EXPECT_GT(full, 5) << "the text colour itself, channels in order";
  // Ink centred within a few pixels both ways.
  EXPECT_NEAR((x0 + x1) / 2.0, kLeft + c.box_w / 2.0, 2.0);
  EXPECT_NEAR((y0 + y1) / 2.0, kTop + c.box_h / 2.0, 3.0);
  // A line that fills most of the box's height.
  EXPECT_GT(y1 - y0 + 1, c.box_h / 3);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, RenderText,
    testing::Values(TextCase{"flap_white_on_black", "30", 40, 30, 0x00FFFFFF, 0x00000000, "Courier New Bold"},
                    TextCase{"fuel_yellow_five_digits", "01234", 60, 30, 0x0000FFFF, 0x00000000,
                             "Courier New Bold"},
                    TextCase{"box_amber_on_fill", "88", 26, 25, 0x0090BDE1, 0x00080808, "Courier New"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderTextBox, EmptyTextFillsTheBackground) {
  Scene scene = with_root(solid(10, 10, kBlue));
  SceneElement e = element(TextBox{}, -1, 2, 2);
  e.drawn = TextBox{"", 4, 3, 0x00FFFFFF, 0x00080808, "Courier New", 400, 0x25};
  scene.elements.push_back(e);
  const Image image = render_ok(scene);
  // The box is 4 x 3 and its background 0x00080808 equals kFill, so all 12 pixels are painted even
  // with no text.
  EXPECT_EQ(count(image, kFill), 12);
  EXPECT_EQ(image.at(2, 2), kFill);
  // The box covers columns 2 to 5, so column 6 is the first outside it.
  EXPECT_EQ(image.at(6, 2), kBlue);
}

TEST(RenderFont, FaceNamesWithStyleWords) {
  struct Row {
    const char* face;
    int32_t weight;
    const char* family;
    bool bold, italic;
    const char* matched_style;
  };
  // Bold can come from a word in the face name or from a weight of 700. Style words are taken off
  // the family, whose letter case is kept.
  static const Row kRows[] = {
      {"Courier New Bold", 400, "Courier New", true, false, "Bold"},
      {"Courier New", 400, "Courier New", false, false, "Regular"},
      {"Courier New", 700, "Courier New", true, false, "Bold"},
      {"courier new bold italic", 0, "courier new", true, true, "Bold Italic"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.face);
    const auto choice = choose_font(row.face, row.weight);
    ASSERT_TRUE(choice.ok()) << choice.error().message;
    EXPECT_EQ(choice->family, row.family);
    EXPECT_EQ(choice->bold, row.bold);
    EXPECT_EQ(choice->italic, row.italic);
    // Holds only where the font lookup answers Courier New with Liberation Mono, so that font must
    // be installed to run this test.
    EXPECT_EQ(choice->matched_family, "Liberation Mono");
    EXPECT_EQ(choice->matched_style, row.matched_style);
  }
}

TEST(RenderFont, PixelSizeFollowsTheBox) {
  auto size = [](std::string text, int w, int h) {
    const auto s = text_pixel_size(TextBox{text, w, h, 0, 0, "Courier New Bold", 400, 0x25});
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : 0;
  };
  // Height-bound: the line (about 1.13 em in this face) fits 30 rows.
  EXPECT_EQ(size("30", 40, 30), 26);
  // Width-bound: five characters of 0.6 em in 60 columns.
  EXPECT_EQ(size("01234", 60, 30), 20);
  // Height decides again: two characters at 264 need about 317 of the 400 columns, while the line
  // already takes nearly all 300 rows.
  EXPECT_EQ(size("30", 400, 300), 264);
  EXPECT_EQ(size("30", 1, 1), 1);  // nothing fits: the smallest size
}

TEST(RenderZoom, EachPixelABlock) {
  Image image(2, 2);
  image.set(0, 0, kRed);
  image.set(1, 1, kGreen);
  const Image big = zoom(image, 3);
  ASSERT_EQ(big.width, 6);
  ASSERT_EQ(big.height, 6);
  for (int y = 0; y < 6; ++y) {
    // Integer division maps each 3 x 3 block back to its source pixel: columns 3 to 5 all give 1.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(big.at(x, y), image.at(x / 3, y / 3)) << x << "," << y;
  }
  EXPECT_EQ(zoom(image, 1), image);

  Scene scene = with_root(picture({"r.", ".g"}, {{'r', kRed}, {'g', kGreen}}));
  // The same picture through render_scene must match zoom() itself; '.' stands for the black that
  // the 2 x 2 image was filled with.
  EXPECT_EQ(render_ok(scene, {.zoom = 3}), big);
}

TEST(RenderZones, OutlinedAndLabelled) {
  Scene scene = with_root(solid(20, 20, kFill));
  // The fields are x, y, width, height, cursor and event number, the order scene_of uses.
  scene.zones.push_back({2, 3, 10, 8, 2, 0x10079});
  const Image plain = render_ok(scene, {.zoom = 2});
  // Shows that the scene has no magenta of its own, so all of it found below comes from the
  // overlay.
  EXPECT_EQ(count(plain, kMagenta), 0);

  const Image image = render_ok(scene, {.zoom = 2, .zones = true});
  // The outline runs on the zone's outermost zoomed pixels: x 4..23, y 6..21.
  for (auto [x, y] : {std::pair{4, 6}, std::pair{23, 6}, std::pair{4, 21}, std::pair{23, 21},
                      std::pair{14, 21}, std::pair{23, 15}}) {
    EXPECT_EQ(image.at(x, y), kMagenta) << x << "," << y;
  }
  // The next three pixels lie just outside the left, right and bottom edges.
  EXPECT_EQ(image.at(3, 6), kFill);
  EXPECT_EQ(image.at(24, 21), kFill);
  EXPECT_EQ(image.at(14, 22), kFill);
  // The label "0x10079" sits inside the top-left corner.
  int label_ink = 0;
  // The text starts two pixels inside the outline's corner (4, 6), at (6, 8). Column 23 is the
  // right edge of the outline and adds five pixels to the count, which is why the limit is well
  // above that.
  for (int y = 8; y < 13; ++y) {
    for (int x = 6; x < 24; ++x) label_ink += image.at(x, y) == kMagenta;
  }
  EXPECT_GT(label_ink, 15);
  EXPECT_EQ(image.at(14, 17), kFill);  // below the label, inside the zone
}

TEST(RenderSheet, FramesInAGridWithCaptions) {
  // Widths and heights differ, so the narrow frame must be centred in its cell and the low ones
  // need spare rows beneath them.
  const Image a(10, 6, kRed), b(4, 8, kGreen), c(10, 6, kBlue);
  SheetOptions options;
  options.columns = 2;
  options.gap = 3;
  const Image sheet = contact_sheet({a, b, c}, {"v=0", "v=10", ""}, options);
  // Cells are as wide as the widest frame or caption and as tall as the
  // tallest frame plus a caption line.
  ASSERT_GE(sheet.width, 3 + 2 * (10 + 3));
  int first_red_row = -1;
  for (int y = 0; y < sheet.height && first_red_row < 0; ++y) {
    // The search stops after the first row with red in it, which must be the top gap of 3.
    for (int x = 0; x < sheet.width; ++x) {
      if (sheet.at(x, y) == kRed) first_red_row = y;
    }
  }
  EXPECT_EQ(first_red_row, 3);
  // 10 x 6 = 60 and 4 x 8 = 32: every frame is copied whole, with nothing covered by a caption or
  // a neighbour.
  EXPECT_EQ(count(sheet, kRed), 60);
  EXPECT_EQ(count(sheet, kGreen), 32);
  EXPECT_EQ(count(sheet, kBlue), 60);
  // Caption ink under the first frame, none under the third (no caption).
  int ink_a = 0, ink_c = 0;
  // Solves the sheet height 3 + 2 x (cell_h + 3) for cell_h, as three frames in two columns make
  // two rows.
  const int cell_h = (sheet.height - 3) / 2 - 3;
  // Starts below the tallest frame, 8 rows, and not below the first frame's own 6, because
  // captions line up across the sheet.
  for (int y = 3 + 8; y < 3 + cell_h; ++y) {
    for (int x = 3; x < sheet.width / 2; ++x) ink_a += sheet.at(x, y) != options.background;
  }
  // The second row of cells starts at 3 + cell_h + 3; its caption strip exists although this frame
  // has no caption.
  for (int y = 3 + cell_h + 3 + 8; y < sheet.height; ++y) {
    for (int x = 3; x < sheet.width / 2; ++x) ink_c += sheet.at(x, y) != options.background;
  }
  EXPECT_GT(ink_a, 5);
  EXPECT_EQ(ink_c, 0);
  // With no frames the sheet is only its margins, twice the default gap of 8.
  EXPECT_EQ(contact_sheet({}, {}).width, 16);
}

}  // namespace
}  // namespace render
