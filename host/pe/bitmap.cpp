/*
 * Turns the bytes of one bitmap resource into a Bitmap with its palette and with its pixels in
 * top-down order. parse_bitmap copies the 40-byte header out and rejects field values it cannot
 * handle before it computes an offset from them, then cuts bounds-checked views of the colour
 * table and the pixel rows. A caller gets either a completely filled Bitmap or an error message.
 */
#include "bitmap.h"

#include <algorithm>
#include <string>

#include "byte_view.h"

namespace pe {

namespace {

using detail::ByteView;
using common::hex;
using common::make_error;

struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "BITMAPINFOHEADER is 40 bytes");

constexpr uint32_t kBiRgb = 0;
constexpr int64_t kMaxDimension = 4096;

}  // namespace

common::Result<Bitmap> parse_bitmap(std::span<const uint8_t> resource) {
  const ByteView view(resource);
  BitmapInfoHeader h{};
  if (!view.read(0, h)) {
    return make_error("bitmap: resource of " + std::to_string(view.size()) +
                      " bytes is too short for BITMAPINFOHEADER (40 bytes)");
  }
  if (h.biSize != sizeof h) {
    return make_error("bitmap: biSize " + std::to_string(h.biSize) + " is not 40 (BITMAPINFOHEADER)");
  }
  const int64_t width = h.biWidth;
  // Widened before the negation because the negative of INT32_MIN does not fit in 32 bits; here it
  // becomes 2147483648 and fails the range check.
  const int64_t rows = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
  if (width < 1 || width > kMaxDimension || rows < 1 || rows > kMaxDimension) {
    return make_error("bitmap: size " + std::to_string(h.biWidth) + " x " + std::to_string(h.biHeight) +
                      " outside 1..4096 in either direction");
  }
  if (h.biPlanes != 1) return make_error("bitmap: biPlanes " + std::to_string(h.biPlanes) + " is not 1");
  if (h.biBitCount != 8) {
    return make_error("bitmap: biBitCount " + std::to_string(h.biBitCount) + " is not 8 bits per pixel");
  }
  if (h.biCompression != kBiRgb) {
    return make_error("bitmap: biCompression " + std::to_string(h.biCompression) + " is not BI_RGB (0)");
  }
  if (h.biClrUsed > 256) {
    return make_error("bitmap: biClrUsed " + std::to_string(h.biClrUsed) + " is more than 256 palette entries");
  }

  Bitmap out;
  out.width = h.biWidth;
  out.height = h.biHeight;
  out.planes = h.biPlanes;
  out.bit_count = h.biBitCount;
  out.compression = h.biCompression;
  out.image_size = h.biSizeImage;
  out.x_pixels_per_metre = h.biXPelsPerMeter;
  out.y_pixels_per_metre = h.biYPelsPerMeter;
  out.colors_used = h.biClrUsed;
  out.colors_important = h.biClrImportant;

  // A count of 0 means the full 256 entries. With fewer, the remaining palette slots keep their
  // zero defaults, so a pixel index past the count still reads a valid slot.
  const uint64_t palette_entries = h.biClrUsed == 0 ? 256 : h.biClrUsed;
  ByteView palette;
  if (!view.sub(sizeof h, palette_entries * 4, palette)) {
    return make_error("bitmap: colour table of " + std::to_string(palette_entries) +
                      " entries runs past the end of the resource (" + hex(view.size()) + ")");
  }
  for (uint64_t i = 0; i < palette_entries; ++i) {
    uint8_t quad[4];
    palette.read(i * 4, quad);  // blue, green, red, reserved
    out.palette[i] = Rgb{quad[2], quad[1], quad[0]};
    out.palette_reserved[i] = quad[3];
  }

  // Rows are padded to a multiple of four bytes.
  const uint64_t stride = (static_cast<uint64_t>(width) * 8 + 31) / 32 * 4;
  // The pixels follow the colour table directly, so 16 entries put them at 40 + 64 = 104 and 256
  // entries at 1064. As for the stride, width 60 gives 60 bytes and width 61 gives 64.
  const uint64_t pixel_offset = sizeof h + palette_entries * 4;
  ByteView pixels;
  if (!view.sub(pixel_offset, stride * static_cast<uint64_t>(rows), pixels)) {
    return make_error("bitmap: " + std::to_string(width) + " x " + std::to_string(rows) + " pixels need " +
                      std::to_string(stride * rows) + " bytes at " + hex(pixel_offset) +
                      " but the resource holds " + std::to_string(view.size()));
  }

  out.pixels.resize(static_cast<size_t>(width * rows));
  const bool bottom_up = h.biHeight > 0;
  for (int64_t y = 0; y < rows; ++y) {
    // In a bottom-up bitmap of 30 rows, output row 0 comes from stored row 29.
    const int64_t stored = bottom_up ? rows - 1 - y : y;
    ByteView row;
    // Cannot fail: stored is below rows, and pixels holds exactly stride * rows bytes.
    pixels.sub(static_cast<uint64_t>(stored) * stride, stride, row);
    const std::span<const uint8_t> bytes = row.bytes();
    std::copy(bytes.begin(), bytes.begin() + width, out.pixels.begin() + y * width);
    // Nonzero padding is recorded, not refused.
    for (uint64_t x = static_cast<uint64_t>(width); x < stride; ++x) {
      if (bytes[x] != 0) out.row_padding_zero = false;
    }
  }
  return out;
}

}  // namespace pe
