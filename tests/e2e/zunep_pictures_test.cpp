// zunep's pictures, read back from the built module the way the host reads
// them: the bitmap resources of zunep.gau, parsed by the host's PE reader.
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "picture_checks.h"

namespace {

using e2e::Colour;
using e2e::colour_at;

constexpr uint32_t kButton = 4096;
constexpr uint32_t kLight = 8192;
constexpr uint32_t kLightCompanion = 8195;
constexpr int kSize = 22;

class ZunepPictures : public e2e::PictureTest {
 protected:
  ZunepPictures() : PictureTest("zunep.gau") {}
};

// The button, the light and the light's companion (their numbers and sizes
// are rows of the shared table in modules_test.cpp) each have a black corner.
TEST_F(ZunepPictures, EveryPictureHasABlackCorner) {
  for (uint32_t id : ids()) EXPECT_EQ(colour_at(picture(id), 0, 0), e2e::kBlack) << "bitmap " << id;
}

// 73 colours in use, counting black: every palette entry some pixel refers
// to, each a different colour, black at index 0 among them.
TEST_F(ZunepPictures, ButtonUsesSeventyThreeDistinctColoursBrightestSilver) {
  const pe::Bitmap& b = picture(kButton);
  const std::set<uint8_t> used(b.pixels.begin(), b.pixels.end());
  EXPECT_EQ(used.size(), 73u);
  EXPECT_TRUE(used.count(0)) << "black corners use index 0";

  std::vector<Colour> colours;
  for (uint8_t i : used) colours.push_back({b.palette[i].r, b.palette[i].g, b.palette[i].b});
  for (size_t i = 0; i < colours.size(); ++i)
    for (size_t j = i + 1; j < colours.size(); ++j)
      EXPECT_NE(colours[i], colours[j]) << "two palette entries hold the same colour";

  Colour brightest = colours.front();
  for (const Colour& c : colours)
    if (c.sum() > brightest.sum()) brightest = c;
  EXPECT_EQ(brightest, (Colour{192, 188, 194}));
  for (const Colour& c : colours) {
    EXPECT_LE(c.r, 192);
    EXPECT_LE(c.g, 188);
    EXPECT_LE(c.b, 194);
  }
}

// Radii from the picture's centre (between the middle four pixels) to a
// pixel's centre.
double radius(int x, int y) {
  const double dx = x + 0.5 - kSize / 2.0;
  const double dy = y + 0.5 - kSize / 2.0;
  return std::sqrt(dx * dx + dy * dy);
}

// Black outside the button's edge, and only there.
TEST_F(ZunepPictures, ButtonIsRoundOnBlackCorners) {
  const pe::Bitmap& b = picture(kButton);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      if (radius(x, y) > 11.5) {
        EXPECT_EQ(b.index_at(x, y), 0) << "corner pixel " << x << ", " << y;
      }
      if (radius(x, y) < 10.0) {
        EXPECT_NE(b.index_at(x, y), 0) << "button pixel " << x << ", " << y;
      }
    }
  for (auto [x, y] : {std::pair{0, 0}, {21, 0}, {0, 21}, {21, 21}, {1, 1}, {20, 20}})
    EXPECT_EQ(b.index_at(x, y), 0) << x << ", " << y;
}

// Down the button's middle column: ring, rim and face at the radii they
// have, each with the tint and lighting it has.
TEST_F(ZunepPictures, ButtonRingsAndFaceSitAtTheirRadii) {
  const pe::Bitmap& b = picture(kButton);
  const int x = 10;
  // Dark mauve-grey ring (radius 8 to 10), top and bottom: red and blue above green.
  for (int y : {1, 2, 19, 20}) {
    const Colour c = colour_at(b, x, y);
    SCOPED_TRACE("ring row " + std::to_string(y));
    EXPECT_GT(c.r, c.g);
    EXPECT_GT(c.b, c.g);
    EXPECT_LT(c.sum(), 3 * 96);
  }
  // Silver rim (radius 6 to 8): the brightest colour at its top, dark at its bottom.
  EXPECT_EQ(colour_at(b, x, 3), (Colour{192, 188, 194}));
  EXPECT_LT(colour_at(b, x, 18).sum() * 2, colour_at(b, x, 3).sum());
  // The rim is brighter than the ring outside it and the face inside it.
  EXPECT_GT(colour_at(b, x, 3).sum(), colour_at(b, x, 2).sum());
  EXPECT_GT(colour_at(b, x, 4).sum(), colour_at(b, x, 5).sum());

  // Very dark green face (radius under 6): upper half lighter than lower.
  const Colour upper = colour_at(b, 7, 7);
  const Colour lower = colour_at(b, 7, 14);
  for (const Colour& c : {upper, lower}) {
    EXPECT_GT(c.g, c.r);
    EXPECT_GT(c.g, c.b);
    EXPECT_LT(c.g, 64);
  }
  EXPECT_GT(upper.sum(), lower.sum());
  // A faint lighter green spot just below the centre.
  const Colour spot = colour_at(b, 11, 12);
  EXPECT_GT(spot.g, upper.g);
  EXPECT_GT(spot.g, spot.r);
  EXPECT_GT(spot.g, spot.b);
  EXPECT_LT(spot.sum(), colour_at(b, x, 17).sum()) << "the spot stays fainter than the rim";
}

// A flat light grey octagon on columns and rows 4 to 17: each row centred,
// 156 pixels in all.
TEST_F(ZunepPictures, LightIsAFlatGreyOctagon) {
  const pe::Bitmap& b = picture(kLight);
  constexpr int kRowWidths[kSize] = {0, 0, 0, 0, 6, 8, 10, 12, 14, 14, 14,
                                     14, 14, 14, 12, 10, 8, 6, 0, 0, 0, 0};
  for (int y = 0; y < kSize; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    const int width = kRowWidths[y];
    const int left = (kSize - width) / 2;
    for (int x = 0; x < kSize; ++x) {
      const bool inside = x >= left && x < left + width;
      if (inside) {
        EXPECT_EQ(colour_at(b, x, y), (Colour{202, 207, 210})) << "column " << x;
      } else {
        EXPECT_EQ(b.index_at(x, y), 0) << "column " << x;
      }
    }
  }
  int lit = 0;
  for (uint8_t index : b.pixels) lit += index != 0;
  EXPECT_EQ(lit, 156);
}

TEST_F(ZunepPictures, LightCompanionIsAllBlackIndexZero) {
  const pe::Bitmap& b = picture(kLightCompanion);
  ASSERT_EQ(b.pixels.size(), static_cast<size_t>(kSize * kSize));
  for (size_t i = 0; i < b.pixels.size(); ++i) EXPECT_EQ(b.pixels[i], 0) << "pixel " << i;
}

}  // namespace
