// tarnok's pictures: the 7 x 60 tape and its 5 x 3 green pointer.
#include "bitmap_writer.h"

namespace {

// Palette indices of the tape.
constexpr uint8_t kTapeLine = 1;  // (100, 84, 64)
constexpr uint8_t kTapeFill = 2;  // (8, 8, 8)

// Fill inside, a one-pixel frame around it, and full-width lines on rows 29
// and 41.
pictures::Picture tarnok_tape() {
  pictures::Picture p(7, 60);
  p.palette[kTapeLine] = {100, 84, 64};
  p.palette[kTapeFill] = {8, 8, 8};
  p.fill(0, 0, 6, 59, kTapeFill);
  p.fill(0, 0, 0, 59, kTapeLine);  // left column
  p.fill(6, 0, 6, 59, kTapeLine);  // right column
  for (int row : {0, 29, 41, 59}) p.fill(0, row, 6, row, kTapeLine);
  return p;
}

// One green row between two black ones; the green row is the pointer.
pictures::Picture tarnok_pointer() {
  constexpr uint8_t kGreen = 1;
  pictures::Picture p(5, 3);
  p.palette[kGreen] = {0, 255, 0};
  p.fill(0, 1, 4, 1, kGreen);
  return p;
}

}  // namespace

GAUGE_PICTURE("background.bmp", tarnok_tape);
GAUGE_PICTURE("pointer.bmp", tarnok_pointer);
