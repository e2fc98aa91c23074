// lorvid's pictures (module hesparno): the black field, the texture with its
// cartoon face, and the texture's companion. All three are 256 x 256.
#include <cmath>
#include <cstdint>

#include "bitmap_writer.h"

namespace {

using pictures::Picture;

constexpr int kSize = 256;

// ---------------------------------------------------------------------------
// Background: the black field the texture is drawn on.
// ---------------------------------------------------------------------------

Picture lorvid_field() { return Picture(kSize, kSize); }

// ---------------------------------------------------------------------------
// Texture: a salmon band down the middle and a face on it, centred on the
// texture's pivot (128, 128), which lies on the nose.
// ---------------------------------------------------------------------------

enum TextureColour : uint8_t {
  kBlack = 0,
  kSalmon = 1,
  kLensBlue = 2,
  kRimBlue = 3,
  kGrey = 4,
  kRed = 5,
};

constexpr int kBandLeft = 64;      // columns 64 to 192, centred on column 128
constexpr int kBandRight = 192;
constexpr int kTopRowRight = 188;  // on the top row the band stops short

constexpr int kMiddle = 128;       // the face's centre column

// Whether pixel (x, y) lies in the ellipse centred on (cx, cy) with half-axes
// a and b; a half-axis of n + 0.5 gives 2n + 1 pixels across.
bool in_ellipse(int x, int y, double cx, double cy, double a, double b) {
  const double u = (x - cx) / a;
  const double v = (y - cy) / b;
  return u * u + v * v <= 1.0;
}

void fill_ellipse(Picture& p, double cx, double cy, double a, double b, uint8_t colour) {
  for (int y = static_cast<int>(cy - b); y <= static_cast<int>(cy + b); ++y)
    for (int x = static_cast<int>(cx - a); x <= static_cast<int>(cx + a); ++x)
      if (in_ellipse(x, y, cx, cy, a, b)) p.at(x, y) = colour;
}

// A 2 x 2 dot with its top-left pixel at (x, y).
void dot(Picture& p, int x, int y) { p.fill(x, y, x + 1, y + 1, kBlack); }

// Glasses on rows 90 to 110: each lens 21 x 17 around (128 -+ 22, 100), a
// light blue glass inside a 2-pixel dark blue rim, in a 2-pixel black frame.
constexpr int kLensRow = 100;
constexpr int kLensOffset = 22;
constexpr double kLensHalfWidth = 10.5;   // 21 columns
constexpr double kLensHalfHeight = 8.5;   // 17 rows
constexpr double kRimWidth = 2.0;
constexpr double kFrameWidth = 2.0;

void draw_glasses(Picture& p) {
  for (int side : {-1, 1}) {
    const double cx = kMiddle + side * kLensOffset;
    fill_ellipse(p, cx, kLensRow, kLensHalfWidth + kFrameWidth, kLensHalfHeight + kFrameWidth, kBlack);
    fill_ellipse(p, cx, kLensRow, kLensHalfWidth, kLensHalfHeight, kRimBlue);
    fill_ellipse(p, cx, kLensRow, kLensHalfWidth - kRimWidth, kLensHalfHeight - kRimWidth, kLensBlue);
  }
  // The bridge, between the frames' inner edges (columns 118 and 138).
  p.fill(119, 95, 137, 97, kBlack);
  // Temple bars, 2 rows thick, from each frame's outer edge out toward the
  // band's edges, dropping 6 rows on the way: columns 76..93 and 163..182.
  for (int x = 76; x <= 93; ++x) {
    const int y = 98 + static_cast<int>(std::lround((93 - x) * 6.0 / 17.0));
    p.fill(x, y, x, y + 1, kBlack);
  }
  for (int x = 163; x <= 182; ++x) {
    const int y = 98 + static_cast<int>(std::lround((x - 163) * 6.0 / 19.0));
    p.fill(x, y, x, y + 1, kBlack);
  }
}

// Dots between the lenses, under the bridge, and in a row below the lenses.
void draw_freckles(Picture& p) {
  constexpr int kDots[][2] = {{122, 103}, {132, 103}, {127, 107},
                              {98, 113},  {106, 115}, {114, 112},
                              {142, 112}, {150, 115}, {158, 113}};
  for (const auto& d : kDots) dot(p, d[0], d[1]);
}

// The nose: a black oval on columns 118 to 138 and rows 114 to 132, with a
// small grey highlight in its upper left.
void draw_nose(Picture& p) {
  fill_ellipse(p, kMiddle, 123, 10.5, 9.5, kBlack);
  fill_ellipse(p, 123, 118, 2.5, 1.5, kGrey);
}

// A 3-pixel line from the nose down to a wide, shallow mouth: rows 140 to 145,
// columns 104 to 152, its ends 3 rows higher than its middle. Whisker dots
// stand beside each end.
void draw_mouth(Picture& p) {
  p.fill(kMiddle - 1, 133, kMiddle + 1, 142, kBlack);
  for (int x = 104; x <= 152; ++x) {
    const double u = (x - kMiddle) / 24.0;
    const int top = 140 + static_cast<int>(std::lround(3.0 * (1.0 - u * u)));
    p.fill(x, top, x, top + 2, kBlack);
  }
  constexpr int kWhiskers[][2] = {{96, 137}, {92, 141}, {96, 145},
                                  {159, 137}, {163, 141}, {159, 145}};
  for (const auto& d : kWhiskers) dot(p, d[0], d[1]);
}

// The tongue hangs from the middle of the mouth (row 146) to row 166: it
// widens to 19 pixels, keeps that width, and narrows to a round tip.
void draw_tongue(Picture& p) {
  for (int y = 146; y <= 166; ++y) {
    int half;
    if (y < 150) {
      half = 6 + (y - 146);
    } else if (y <= 157) {
      half = 9;
    } else {
      const double v = (y - 157) / 9.6;
      half = static_cast<int>(std::lround(9.0 * std::sqrt(1.0 - v * v)));
    }
    p.fill(kMiddle - half, y, kMiddle + half, y, kRed);
  }
}

Picture lorvid_texture() {
  Picture p(kSize, kSize);
  p.palette[kSalmon] = {255, 131, 87};
  p.palette[kLensBlue] = {85, 85, 255};
  p.palette[kRimBlue] = {0, 0, 170};
  p.palette[kGrey] = {170, 170, 170};
  p.palette[kRed] = {247, 43, 0};

  p.fill(kBandLeft, 1, kBandRight, kSize - 1, kSalmon);
  p.fill(kBandLeft, 0, kTopRowRight, 0, kSalmon);
  draw_glasses(p);
  draw_freckles(p);
  draw_nose(p);
  draw_mouth(p);
  draw_tongue(p);
  return p;
}

// ---------------------------------------------------------------------------
// Companion: a near-black disc that meets each edge over a short stretch,
// leaving pure black corners, with three light grey bars across the middle.
// ---------------------------------------------------------------------------

constexpr uint8_t kDisc = 14;
constexpr uint8_t kBar = 15;
constexpr double kDiscCentre = kSize / 2.0;  // between the middle four pixels
constexpr double kDiscRadius = 129.0;        // meets each edge over about 46 pixels

Picture lorvid_texture_companion() {
  Picture p(kSize, kSize);
  p.palette[kDisc] = {1, 1, 1};
  p.palette[kBar] = {222, 222, 222};
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const double dx = x + 0.5 - kDiscCentre;
      const double dy = y + 0.5 - kDiscCentre;
      if (dx * dx + dy * dy <= kDiscRadius * kDiscRadius) p.at(x, y) = kDisc;
    }
  // Bars 16 x 3 on rows 124 to 126: one on the middle, one 80 pixels to
  // either side.
  for (int left : {40, 120, 200}) p.fill(left, 124, left + 15, 126, kBar);
  return p;
}

}  // namespace

GAUGE_PICTURE("background.bmp", lorvid_field);
GAUGE_PICTURE("texture.bmp", lorvid_texture);
GAUGE_PICTURE("texture_companion.bmp", lorvid_texture_companion);
