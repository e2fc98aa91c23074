// pilwen's pictures, read back from the built module the way the host reads
// them: the bitmap resources of pilwen.gau, parsed by the host's PE reader.
#include <set>
#include <string>

#include "picture_checks.h"

namespace {

using e2e::Colour;
using e2e::colour_at;
using e2e::kBlack;

constexpr Colour kFrame{89, 89, 89};
constexpr Colour kFill{8, 8, 8};
constexpr Colour kTick{146, 146, 146};
constexpr Colour kYellow{255, 255, 0};

class PilwenPictures : public e2e::PictureTest {
 protected:
  PilwenPictures() : PictureTest("pilwen.gau") {}
};

// Four framed boxes and the framed strip, fill inside each frame: the text
// boxes and the lamp sit on that fill.
TEST_F(PilwenPictures, BackgroundBoxesAndStripAreFramedAndFilled) {
  const pe::Bitmap* b = sized(4096, 76, 63);
  ASSERT_TRUE(b);
  struct Box {
    const char* name;
    int x0, y0, x1, y1;
  };
  static const Box boxes[] = {
      {"top-left box", 0, 0, 28, 30},
      {"top-right box", 30, 0, 58, 30},
      {"bottom-left box", 0, 32, 28, 62},
      {"bottom-right box", 30, 32, 58, 62},
      {"scale strip", 60, 0, 75, 62},
  };
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.name);
    int wrong_frame = 0, wrong_fill = 0;
    for (int y = box.y0; y <= box.y1; ++y) {
      for (int x = box.x0; x <= box.x1; ++x) {
        const bool border = x == box.x0 || x == box.x1 || y == box.y0 || y == box.y1;
        const Colour c = colour_at(*b, x, y);
        if (border && c != kFrame) ++wrong_frame;
        if (!border && c != kFill && c != kTick) ++wrong_fill;  // ticks: next test
      }
    }
    EXPECT_EQ(wrong_frame, 0) << "frame pixels not grey (89, 89, 89)";
    EXPECT_EQ(wrong_fill, 0) << "inner pixels neither fill nor tick";
  }
}

TEST_F(PilwenPictures, BackgroundGapsAreBlack) {
  const pe::Bitmap* b = sized(4096, 76, 63);
  ASSERT_TRUE(b);
  for (int y = 0; y < 63; ++y) {
    EXPECT_EQ(colour_at(*b, 29, y), kBlack) << "column 29, row " << y;
    EXPECT_EQ(colour_at(*b, 59, y), kBlack) << "column 59, row " << y;
  }
  for (int x = 0; x <= 59; ++x) EXPECT_EQ(colour_at(*b, x, 31), kBlack) << "row 31, column " << x;
}

// Eleven ticks five rows apart on the strip's fill; the middle one is long.
// Nowhere else in the picture is there a tick pixel.
TEST_F(PilwenPictures, ScaleStripHasElevenTicks) {
  const pe::Bitmap* b = sized(4096, 76, 63);
  ASSERT_TRUE(b);
  struct Tick {
    const char* name;
    int row, x0, x1;
  };
  static const Tick ticks[] = {
      {"short tick, row 6", 6, 69, 73},   {"short tick, row 11", 11, 69, 73},
      {"short tick, row 16", 16, 69, 73}, {"short tick, row 21", 21, 69, 73},
      {"short tick, row 26", 26, 69, 73}, {"long tick, row 31", 31, 64, 73},
      {"short tick, row 36", 36, 69, 73}, {"short tick, row 41", 41, 69, 73},
      {"short tick, row 46", 46, 69, 73}, {"short tick, row 51", 51, 69, 73},
      {"short tick, row 56", 56, 69, 73},
  };
  int tick_pixels = 0;
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.name);
    for (int x = tick.x0; x <= tick.x1; ++x) EXPECT_EQ(colour_at(*b, x, tick.row), kTick) << "column " << x;
    EXPECT_EQ(colour_at(*b, tick.x0 - 1, tick.row), kFill) << "left of the tick";
    EXPECT_EQ(colour_at(*b, tick.x1 + 1, tick.row), kFill) << "right of the tick";
    tick_pixels += tick.x1 - tick.x0 + 1;
  }
  int found = 0;
  for (int y = 0; y < 63; ++y)
    for (int x = 0; x < 76; ++x)
      if (colour_at(*b, x, y) == kTick) ++found;
  EXPECT_EQ(found, tick_pixels) << "tick pixels outside the eleven ticks";
}

// A triangle pointing right, grey from the left edge, black elsewhere; its
// tip is column 4 of row 4.
TEST_F(PilwenPictures, PointerIsATrianglePointingRight) {
  const pe::Bitmap* b = sized(8192, 5, 9);
  ASSERT_TRUE(b);
  static const int grey_per_row[9] = {1, 2, 3, 4, 5, 4, 3, 2, 1};
  for (int y = 0; y < 9; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(colour_at(*b, x, y), x < grey_per_row[y] ? kTick : kBlack) << "column " << x;
  }
  EXPECT_EQ(colour_at(*b, 4, 4), kTick) << "tip";
}

TEST_F(PilwenPictures, LampIsSolidYellowAndItsCompanionSolidBlack) {
  if (const pe::Bitmap* lamp = sized(12288, 25, 27)) {
    SCOPED_TRACE("lamp");
    EXPECT_EQ(e2e::count_other_than(*lamp, kYellow), 0);
  }
  if (const pe::Bitmap* companion = sized(12291, 2, 2)) {
    SCOPED_TRACE("companion");
    EXPECT_EQ(e2e::count_other_than(*companion, kBlack), 0);
  }
}

}  // namespace
