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

// PNG, 8-bit RGB, through libpng. An empty image is an Error.
common::Result<std::vector<uint8_t>> encode_png(const Image& image);
common::Status write_png(const Image& image, const std::string& path);

// Any PNG libpng reads, converted to 8-bit RGB (alpha composited on black).
common::Result<Image> decode_png(std::span<const uint8_t> bytes);
common::Result<Image> read_png(const std::string& path);

}  // namespace render
