// Bitmap resources as the modules carry them: a BITMAPINFOHEADER, a colour
// table and the pixel rows, with no file header in front.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace pe {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Bitmap {
  // Header fields as stored.
  int32_t width = 0;
  int32_t height = 0;            // as stored; positive means bottom row first
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint32_t image_size = 0;
  int32_t x_pixels_per_metre = 0;
  int32_t y_pixels_per_metre = 0;
  uint32_t colors_used = 0;
  uint32_t colors_important = 0;
  std::array<Rgb, 256> palette{};
  std::array<uint8_t, 256> palette_reserved{};  // fourth byte of each entry
  std::vector<uint8_t> pixels;   // palette indices, top row first, width * |height|
  bool row_padding_zero = true;  // every byte past the width in each row is zero

  int rows() const { return height < 0 ? -height : height; }
  uint8_t index_at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  Rgb at(int x, int y) const { return palette[index_at(x, y)]; }
};

// Accepts the form the gauges use (8 bits per pixel, uncompressed, up to 256
// palette entries); anything else, or any size that does not fit the
// resource, is an Error. Dimensions are capped at 4096 x 4096.
common::Result<Bitmap> parse_bitmap(std::span<const uint8_t> resource);

}  // namespace pe
