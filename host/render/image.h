// RGB images, the renderer's output, and their PNG form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "pe/bitmap.h"

namespace render {

// 8-bit RGB pixels, three bytes per pixel, top row first, no row padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  Image() = default;
  Image(int width, int height, pe::Rgb fill = {});

  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  pe::Rgb at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  void set(int x, int y, pe::Rgb c) {
    uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
  }
  bool operator==(const Image&) const = default;
};

// Each pixel becomes a factor x factor block (nearest neighbour). A factor
// below 1 counts as 1; callers keep factor x size within reason.
Image zoom(const Image& image, int factor);

// PNG through libpng: indexed colour where the image has 256 colours or
// fewer, else 8-bit RGB; lossless either way (decoded, the same pixels).
// Made for speed on the renderer's small pictures of few colours (zlib's
// fastest level). An empty image is an Error.
common::Result<std::vector<uint8_t>> encode_png(const Image& image);
common::Status write_png(const Image& image, const std::string& path);

// Any PNG libpng reads, converted to 8-bit RGB (alpha composited on black),
// at most max_side pixels each way: what the picture is for says how large
// it may be, and a larger one is refused from its header, before any pixel
// is allocated or decoded.
common::Result<Image> decode_png(std::span<const uint8_t> bytes, int max_side);
// The same from a regular file of at most kMaxPngFile bytes; anything else
// at the path (a FIFO, a folder, a device) is refused before it is opened.
inline constexpr uint64_t kMaxPngFile = uint64_t{64} << 20;
common::Result<Image> read_png(const std::string& path, int max_side);

}  // namespace render
