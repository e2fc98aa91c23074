// pilwen's pictures: the four-box background with its scale strip, the
// strip's pointer, the lamp and the lamp's companion.
#include "bitmap_writer.h"

namespace {

// Palette indices of the background; index 0 (black) is the gaps.
constexpr uint8_t kFrame = 1;  // (89, 89, 89)
constexpr uint8_t kFill = 2;   // (8, 8, 8)
constexpr uint8_t kTick = 3;   // (146, 146, 146)

// A one-pixel frame from (x0, y0) to (x1, y1), filled inside.
void framed_box(pictures::Picture& p, int x0, int y0, int x1, int y1) {
  p.fill(x0, y0, x1, y1, kFrame);
  p.fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, kFill);
}

// Four 29 x 31 boxes in two rows with black one-pixel gaps between them
// (columns 29 and 59, row 31 up to x 59), and the scale strip on the right
// with eleven ticks five rows apart, the middle one long.
pictures::Picture pilwen_background() {
  pictures::Picture p(76, 63);
  p.palette[kFrame] = {89, 89, 89};
  p.palette[kFill] = {8, 8, 8};
  p.palette[kTick] = {146, 146, 146};
  framed_box(p, 0, 0, 28, 30);    // top left
  framed_box(p, 30, 0, 58, 30);   // top right
  framed_box(p, 0, 32, 28, 62);   // bottom left
  framed_box(p, 30, 32, 58, 62);  // bottom right
  framed_box(p, 60, 0, 75, 62);   // scale strip
  for (int row : {6, 11, 16, 21, 26, 36, 41, 46, 51, 56}) p.fill(69, row, 73, row, kTick);
  p.fill(64, 31, 73, 31, kTick);  // long tick in the middle
  return p;
}

// A triangle pointing right: rows 0 to 8 hold 1, 2, 3, 4, 5, 4, 3, 2, 1 grey
// pixels from the left, so the tip is at column 4 of row 4.
pictures::Picture pilwen_pointer() {
  constexpr uint8_t kGrey = 1;
  pictures::Picture p(5, 9);
  p.palette[kGrey] = {146, 146, 146};
  for (int row = 0; row < 9; ++row) {
    const int length = 5 - (row < 4 ? 4 - row : row - 4);
    p.fill(0, row, length - 1, row, kGrey);
  }
  return p;
}

pictures::Picture pilwen_lamp() {
  constexpr uint8_t kYellow = 1;
  pictures::Picture p(25, 27);
  p.palette[kYellow] = {255, 255, 0};
  p.fill(0, 0, 24, 26, kYellow);
  return p;
}

pictures::Picture pilwen_lamp_companion() { return pictures::Picture(2, 2); }

}  // namespace

GAUGE_PICTURE("background.bmp", pilwen_background);
GAUGE_PICTURE("pointer.bmp", pilwen_pointer);
GAUGE_PICTURE("lamp.bmp", pilwen_lamp);
GAUGE_PICTURE("lamp_companion.bmp", pilwen_lamp_companion);
