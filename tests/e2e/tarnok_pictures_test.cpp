// tarnok's pictures, read back from the built module the way the host reads
// them: the bitmap resources of tarnok.gau, parsed by the host's PE reader.
#include <set>
#include <string>

#include "picture_checks.h"

namespace {

using e2e::Colour;
using e2e::colour_at;
using e2e::kBlack;

constexpr Colour kLine{100, 84, 64};
constexpr Colour kFill{8, 8, 8};
constexpr Colour kGreen{0, 255, 0};

class TarnokPictures : public e2e::PictureTest {
 protected:
  TarnokPictures() : PictureTest("tarnok.gau") {}
};

// A one-pixel frame, full-width lines on rows 29 and 41, fill everywhere else.
TEST_F(TarnokPictures, TapeIsFramedAndLinedOnRows29And41) {
  const pe::Bitmap* found = sized(4096, 7, 60);
  ASSERT_TRUE(found);
  const pe::Bitmap& tape = *found;
  const std::set<int> line_rows = {0, 29, 41, 59};
  for (int y = 0; y < 60; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    const bool line_row = line_rows.count(y) > 0;
    EXPECT_EQ(colour_at(tape, 0, y), kLine);
    EXPECT_EQ(colour_at(tape, 6, y), kLine);
    for (int x = 1; x <= 5; ++x)
      EXPECT_EQ(colour_at(tape, x, y), line_row ? kLine : kFill) << "column " << x;
  }
}

TEST_F(TarnokPictures, PointerIsOneGreenRowBetweenBlackRows) {
  const pe::Bitmap* found = sized(8192, 5, 3);
  ASSERT_TRUE(found);
  const pe::Bitmap& pointer = *found;
  struct Row {
    const char* name;
    int y;
    Colour colour;
  };
  static const Row rows[] = {
      {"top row black", 0, kBlack},
      {"middle row green", 1, kGreen},
      {"bottom row black", 2, kBlack},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(colour_at(pointer, x, row.y), row.colour) << "column " << x;
  }
}

}  // namespace
