// zunep's pictures: the round push-button, the light laid over it, and the
// light's all-black companion. All three are 22 x 22.
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bitmap_writer.h"

namespace {

using pictures::Picture;
using pictures::Rgb;

constexpr int kSize = 22;
constexpr double kCentre = kSize / 2.0;  // between the middle four pixels

// The button is lit from above. Radii are measured from the picture's centre
// to a pixel's centre; from the outside in: black corners, a grey bevel, a
// dark mauve-grey ring, a silver-grey rim and a very dark green face.
constexpr double kBevelOuter = 11.0;
constexpr double kRingOuter = 10.0;
constexpr double kRimOuter = 8.0;
constexpr double kFaceOuter = 6.0;
// Past this radius the bevel's outer edge fades toward the black corners.
constexpr double kBevelSoft = 10.5;

// The button's colours in use, black (index 0, the corners) included. The
// count is the number of distinct palette entries some pixel refers to; every
// entry from 1 up to the last used one is a different colour, and the
// entries past it stay black and unused.
constexpr int kButtonColours = 73;

struct Shade {
  Rgb lit;    // at the top of a band (or the lighter end of a gradient)
  Rgb shadow; // at the bottom
  int steps;  // how many shades the band is drawn in
};

// Grey bevel, faintly mauve; mauve-grey ring; silver rim, mauve at the top
// and a little green at the bottom. The rim's lit end is the brightest
// colour of the picture.
constexpr Shade kBevel = {{132, 128, 134}, {58, 60, 58}, 14};
constexpr Shade kRing = {{76, 66, 78}, {38, 32, 40}, 9};
constexpr Shade kRim = {{192, 188, 194}, {52, 56, 52}, 20};

// The face: upper half a little lighter than the lower, and a faint lighter
// green spot just below the centre.
constexpr Rgb kFaceUpper = {24, 36, 26};
constexpr Rgb kFaceLower = {16, 26, 18};
constexpr double kSpotX = kCentre;
constexpr double kSpotY = kCentre + 1.5;
constexpr double kSpotRadius = 3.5;
constexpr int kSpotSteps = 7;
constexpr Rgb kSpotGain = {10, 22, 12};  // added at the spot's centre

uint8_t mix(uint8_t a, uint8_t b, double t) {
  return static_cast<uint8_t>(std::lround(a + (b - a) * t));
}

Rgb mix(Rgb a, Rgb b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

// The shade of a band at a pixel: 0 at the top of the circle, 1 at the
// bottom (dy / r is the sine of the pixel's height), cut into the band's steps.
Rgb band_colour(const Shade& shade, double dy, double r) {
  const double t = (dy / r + 1.0) / 2.0;
  const int step = static_cast<int>(std::lround(t * (shade.steps - 1)));
  return mix(shade.lit, shade.shadow, static_cast<double>(step) / (shade.steps - 1));
}

Rgb face_colour(double dx, double dy) {
  Rgb base = dy < 0.0 ? kFaceUpper : kFaceLower;
  const double sx = kCentre + dx - kSpotX;
  const double sy = kCentre + dy - kSpotY;
  const double d = std::sqrt(sx * sx + sy * sy);
  if (d >= kSpotRadius) return base;
  // Brightest at the spot's centre, fading to nothing at its edge.
  const double t = 1.0 - d / kSpotRadius;
  const int step = static_cast<int>(std::lround(t * (kSpotSteps - 1)));
  const double gain = static_cast<double>(step) / (kSpotSteps - 1);
  return {mix(base.r, static_cast<uint8_t>(base.r + kSpotGain.r), gain),
          mix(base.g, static_cast<uint8_t>(base.g + kSpotGain.g), gain),
          mix(base.b, static_cast<uint8_t>(base.b + kSpotGain.b), gain)};
}

Rgb button_colour(int x, int y) {
  const double dx = x + 0.5 - kCentre;
  const double dy = y + 0.5 - kCentre;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r > kBevelOuter) return {0, 0, 0};
  if (r > kBevelSoft) return mix(band_colour(kBevel, dy, r), Rgb{0, 0, 0}, r - kBevelSoft);
  if (r >= kRingOuter) return band_colour(kBevel, dy, r);
  if (r >= kRimOuter) return band_colour(kRing, dy, r);
  if (r >= kFaceOuter) return band_colour(kRim, dy, r);
  return face_colour(dx, dy);
}

// Palette entries by brightness, darkest first, so that black stays at 0.
bool darker(const Rgb& a, const Rgb& b) {
  return std::make_tuple(a.r + a.g + a.b, a.g, a.r, a.b) <
         std::make_tuple(b.r + b.g + b.b, b.g, b.r, b.b);
}

Picture zunep_button() {
  std::vector<Rgb> colours(kSize * kSize);
  std::vector<Rgb> distinct;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Rgb c = button_colour(x, y);
      colours[y * kSize + x] = c;
      if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
    }
  std::sort(distinct.begin(), distinct.end(), darker);
  if (static_cast<int>(distinct.size()) != kButtonColours || distinct[0] != Rgb{0, 0, 0})
    throw std::runtime_error("zunep button: " + std::to_string(distinct.size()) +
                             " colours in use, want " + std::to_string(kButtonColours) +
                             " with black first");

  Picture p(kSize, kSize);
  for (size_t i = 0; i < distinct.size(); ++i) p.palette[i] = distinct[i];
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const auto it = std::find(distinct.begin(), distinct.end(), colours[y * kSize + x]);
      p.at(x, y) = static_cast<uint8_t>(it - distinct.begin());
    }
  return p;
}

// The light: a flat light grey octagon, 14 pixels across on columns and rows
// 4 to 17, its rows centred on the picture.
constexpr int kLightTop = 4;
constexpr int kLightRowWidths[] = {6, 8, 10, 12, 14, 14, 14, 14, 14, 14, 12, 10, 8, 6};
constexpr uint8_t kLightGrey = 1;

Picture zunep_light() {
  Picture p(kSize, kSize);
  p.palette[kLightGrey] = {202, 207, 210};
  int y = kLightTop;
  for (int width : kLightRowWidths) {
    const int left = (kSize - width) / 2;
    p.fill(left, y, left + width - 1, y, kLightGrey);
    ++y;
  }
  return p;
}

// The light's companion: black throughout.
Picture zunep_light_companion() { return Picture(kSize, kSize); }

}  // namespace

GAUGE_PICTURE("background.bmp", zunep_button);
GAUGE_PICTURE("light.bmp", zunep_light);
GAUGE_PICTURE("light_companion.bmp", zunep_light_companion);
