// lorvid's pictures, read back from the built module hesparno.gau the way the
// host reads them: its bitmap resources, parsed by the host's PE reader.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "picture_checks.h"

namespace {

using e2e::Colour;
using e2e::colour_at;
using e2e::colours_in_use;
using e2e::kBlack;

constexpr Colour kSalmon{255, 131, 87};
constexpr Colour kLensBlue{85, 85, 255};
constexpr Colour kRimBlue{0, 0, 170};
constexpr Colour kGrey{170, 170, 170};
constexpr Colour kRed{247, 43, 0};
constexpr Colour kDisc{1, 1, 1};
constexpr Colour kBar{222, 222, 222};

constexpr uint32_t kField = 4096;
constexpr uint32_t kTexture = 8192;
constexpr uint32_t kTextureCompanion = 8195;
constexpr int kSize = 256;

// The face's bounds on the texture, inclusive.
constexpr int kFaceLeft = 76, kFaceRight = 182, kFaceTop = 90, kFaceBottom = 166;

class HesparnoPictures : public e2e::PictureTest {
 protected:
  HesparnoPictures() : PictureTest("hesparno.gau") {}
};

TEST_F(HesparnoPictures, FieldIsAllBlackIndexZero) {
  const pe::Bitmap& b = picture(kField);
  EXPECT_EQ(std::count(b.pixels.begin(), b.pixels.end(), 0), kSize * kSize);
}

TEST_F(HesparnoPictures, TextureUsesItsSixColours) {
  EXPECT_EQ(colours_in_use(picture(kTexture)),
            (std::set<Colour>{kBlack, kSalmon, kLensBlue, kRimBlue, kGrey, kRed}));
}

// Black beside the band; salmon across it wherever the face is not, with the
// top row stopping at column 188.
TEST_F(HesparnoPictures, TextureBandFillsColumns64To192) {
  const pe::Bitmap& b = picture(kTexture);
  for (int y = 0; y < kSize; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    const bool face_row = y >= kFaceTop && y <= kFaceBottom;
    const int band_right = y == 0 ? 188 : 192;
    for (int x = 0; x < kSize; ++x) {
      const bool in_band = x >= 64 && x <= band_right;
      if (!in_band) {
        EXPECT_EQ(b.index_at(x, y), 0) << "column " << x;
      } else if (!face_row) {
        EXPECT_EQ(colour_at(b, x, y), kSalmon) << "column " << x;
      }
    }
  }
}

// Everything on the band that is not salmon lies within the face's bounds and
// reaches each of them.
TEST_F(HesparnoPictures, TextureFaceSpansItsBounds) {
  const pe::Bitmap& b = picture(kTexture);
  int left = kSize, right = -1, top = kSize, bottom = -1;
  for (int y = 1; y < kSize; ++y)
    for (int x = 64; x <= 192; ++x)
      if (colour_at(b, x, y) != kSalmon) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(left, kFaceLeft);
  EXPECT_EQ(right, kFaceRight);
  EXPECT_EQ(top, kFaceTop);
  EXPECT_EQ(bottom, kFaceBottom);
}

// Two lenses 21 x 17 around (128 -+ 22, 100): light blue glass, dark blue at
// the rim's edge, a black frame just outside; a black bridge between them.
TEST_F(HesparnoPictures, TextureGlassesHaveTwoRimmedLensesAndABridge) {
  const pe::Bitmap& b = picture(kTexture);
  auto blue = [&](int x, int y) {
    const Colour c = colour_at(b, x, y);
    return c == kLensBlue || c == kRimBlue;
  };
  for (int cx : {106, 150}) {
    SCOPED_TRACE("lens at column " + std::to_string(cx));
    EXPECT_EQ(colour_at(b, cx, 100), kLensBlue);
    // 21 across on row 100, 17 high on the centre column.
    for (int x = cx - 10; x <= cx + 10; ++x) EXPECT_TRUE(blue(x, 100)) << "column " << x;
    for (int y = 92; y <= 108; ++y) EXPECT_TRUE(blue(cx, y)) << "row " << y;
    for (auto [x, y] : {std::pair{cx - 10, 100}, {cx + 10, 100}, {cx, 92}, {cx, 108}})
      EXPECT_EQ(colour_at(b, x, y), kRimBlue) << x << ", " << y;
    for (auto [x, y] : {std::pair{cx - 11, 100}, {cx + 11, 100}, {cx, 91}, {cx, 109}, {cx, 90},
                        {cx, 110}})
      EXPECT_EQ(colour_at(b, x, y), kBlack) << "frame at " << x << ", " << y;
  }
  for (int x = 119; x <= 137; ++x) {
    bool black = false;
    for (int y = kFaceTop; y <= 110; ++y) black = black || colour_at(b, x, y) == kBlack;
    EXPECT_TRUE(black) << "bridge column " << x;
  }
}

// A black oval nose on columns 118 to 138 and rows 114 to 132 with a grey
// highlight in its upper left; the pivot (128, 128) lies on it.
TEST_F(HesparnoPictures, TextureNoseHoldsThePivot) {
  const pe::Bitmap& b = picture(kTexture);
  const Colour pivot = colour_at(b, 128, 128);
  EXPECT_TRUE(pivot == kBlack || pivot == kGrey);
  // Widest on its middle row, tallest on its middle column.
  EXPECT_EQ(colour_at(b, 118, 123), kBlack);
  EXPECT_EQ(colour_at(b, 138, 123), kBlack);
  EXPECT_EQ(colour_at(b, 117, 123), kSalmon);
  EXPECT_EQ(colour_at(b, 139, 123), kSalmon);
  EXPECT_EQ(colour_at(b, 128, 114), kBlack);
  EXPECT_EQ(colour_at(b, 128, 113), kSalmon);

  int greys = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (colour_at(b, x, y) == kGrey) {
        ++greys;
        EXPECT_TRUE(x >= 118 && x < 128 && y >= 114 && y < 123) << "grey at " << x << ", " << y;
      }
  EXPECT_GT(greys, 0);
  EXPECT_LT(greys, 40) << "the highlight is small";
}

// A 3-pixel line from the nose to a wide shallow mouth on rows 140 to 145,
// columns 104 to 152, with whisker dots on both sides.
TEST_F(HesparnoPictures, TextureMouthHangsFromTheNose) {
  const pe::Bitmap& b = picture(kTexture);
  for (int y = 133; y <= 139; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    for (int x = 118; x <= 138; ++x)
      EXPECT_EQ(colour_at(b, x, y) == kBlack, x >= 127 && x <= 129) << "column " << x;
  }
  auto black_in_mouth_rows = [&](int x) {
    for (int y = 140; y <= 145; ++y)
      if (colour_at(b, x, y) == kBlack) return true;
    return false;
  };
  for (int x = 104; x <= 152; ++x) EXPECT_TRUE(black_in_mouth_rows(x)) << "column " << x;
  EXPECT_FALSE(black_in_mouth_rows(103));
  EXPECT_FALSE(black_in_mouth_rows(153));
  // Shallow: nothing of it above row 140 or below row 145 (but the line).
  for (int x = 104; x <= 152; ++x) {
    if (x < 127 || x > 129) {
      EXPECT_NE(colour_at(b, x, 139), kBlack) << "column " << x;
    }
    EXPECT_NE(colour_at(b, x, 146), kBlack) << "column " << x;
  }

  auto dots_between = [&](int x0, int x1) {
    int n = 0;
    for (int y = 130; y <= 150; ++y)
      for (int x = x0; x <= x1; ++x) n += colour_at(b, x, y) == kBlack;
    return n;
  };
  EXPECT_GT(dots_between(kFaceLeft, 103), 0) << "whiskers on the left";
  EXPECT_GT(dots_between(153, kFaceRight), 0) << "whiskers on the right";
}

// A red tongue from the middle of the mouth down to row 166, 19 pixels at its
// widest, centred on column 128 and narrowing to its tip.
TEST_F(HesparnoPictures, TextureTongueHangsToRow166) {
  const pe::Bitmap& b = picture(kTexture);
  int top = kSize, bottom = -1, widest = 0, widest_row = -1;
  for (int y = 0; y < kSize; ++y) {
    int left = kSize, right = -1;
    for (int x = 0; x < kSize; ++x)
      if (colour_at(b, x, y) == kRed) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    if (right < 0) continue;
    SCOPED_TRACE("row " + std::to_string(y));
    EXPECT_EQ(left + right, 256) << "centred on column 128";
    for (int x = left; x <= right; ++x) EXPECT_EQ(colour_at(b, x, y), kRed) << "column " << x;
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    if (right - left + 1 > widest) {
      widest = right - left + 1;
      widest_row = y;
    }
  }
  EXPECT_EQ(widest, 19);
  EXPECT_EQ(bottom, kFaceBottom);
  EXPECT_EQ(colour_at(b, 128, top - 1), kBlack) << "the tongue hangs from the mouth";
  EXPECT_LT(top, widest_row);
  ASSERT_GE(bottom, 0);
  int tip = 0;
  for (int x = 0; x < kSize; ++x) tip += colour_at(b, x, bottom) == kRed;
  EXPECT_LT(tip, 19) << "the tip is narrower than the tongue";
}

// A near-black disc at index 14 meeting each edge over a short middle
// stretch, pure black corners, and three light grey bars 16 x 3.
TEST_F(HesparnoPictures, CompanionIsADiscWithThreeBars) {
  const pe::Bitmap& b = picture(kTextureCompanion);
  EXPECT_EQ(colours_in_use(b), (std::set<Colour>{kBlack, kDisc, kBar}));
  EXPECT_EQ(b.palette[14], (pe::Rgb{1, 1, 1}));

  for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}})
    EXPECT_EQ(b.index_at(x, y), 0) << "corner " << x << ", " << y;

  struct Edge {
    const char* name;
    int x0, y0, dx, dy;  // start and step along the edge
  };
  static const Edge kEdges[] = {
      {"top", 0, 0, 1, 0}, {"bottom", 0, 255, 1, 0}, {"left", 0, 0, 0, 1}, {"right", 255, 0, 0, 1}};
  for (const Edge& edge : kEdges) {
    SCOPED_TRACE(edge.name);
    int first = -1, last = -1, count = 0;
    for (int i = 0; i < kSize; ++i)
      if (b.index_at(edge.x0 + i * edge.dx, edge.y0 + i * edge.dy) == 14) {
        if (first < 0) first = i;
        last = i;
        ++count;
      }
    EXPECT_EQ(count, last - first + 1) << "one unbroken stretch";
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 128) << "a short stretch";
    EXPECT_EQ(first + last, 255) << "in the middle of the edge";
  }

  // Every light grey pixel lies in one of the bars, and the bars are full.
  struct Bar {
    int left;
  };
  static const Bar kBars[] = {{40}, {120}, {200}};
  int grey = 0;
  for (uint8_t index : b.pixels) grey += b.palette[index] == pe::Rgb{222, 222, 222};
  EXPECT_EQ(grey, 3 * 16 * 3);
  for (const Bar& bar : kBars) {
    SCOPED_TRACE("bar at column " + std::to_string(bar.left));
    for (int y = 124; y <= 126; ++y)
      for (int x = bar.left; x < bar.left + 16; ++x)
        EXPECT_EQ(colour_at(b, x, y), kBar) << x << ", " << y;
    for (int y = 123; y <= 127; ++y) {
      EXPECT_NE(colour_at(b, bar.left - 1, y), kBar);
      EXPECT_NE(colour_at(b, bar.left + 16, y), kBar);
    }
    EXPECT_NE(colour_at(b, bar.left, 123), kBar);
    EXPECT_NE(colour_at(b, bar.left, 127), kBar);
  }
}

}  // namespace
