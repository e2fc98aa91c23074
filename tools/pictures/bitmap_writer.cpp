#include "bitmap_writer.h"

#include <fstream>
#include <stdexcept>

namespace pictures {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 256 * 4;
constexpr uint32_t kPixelsPerMetre = 11810;

}  // namespace

void Picture::fill(int x0, int y0, int x1, int y1, uint8_t index) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) at(x, y) = index;
}

std::vector<uint8_t> encode_bmp(const Picture& picture) {
  const uint32_t stride = (static_cast<uint32_t>(picture.width) + 3) & ~3u;
  const uint32_t image_size = stride * static_cast<uint32_t>(picture.height);
  const uint32_t bits_offset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;

  std::vector<uint8_t> out;
  out.reserve(bits_offset + image_size);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  put32(out, bits_offset + image_size);
  put32(out, 0);
  put32(out, bits_offset);
  // BITMAPINFOHEADER
  put32(out, kInfoHeaderSize);
  put32(out, static_cast<uint32_t>(picture.width));
  put32(out, static_cast<uint32_t>(picture.height));  // positive: bottom row first
  put16(out, 1);                                      // planes
  put16(out, 8);                                      // bits per pixel
  put32(out, 0);                                      // BI_RGB
  put32(out, image_size);
  put32(out, kPixelsPerMetre);
  put32(out, kPixelsPerMetre);
  put32(out, 256);  // colours used
  put32(out, 256);  // colours important
  for (const Rgb& c : picture.palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) out.push_back(picture.at(x, y));
    for (uint32_t pad = static_cast<uint32_t>(picture.width); pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

namespace {
std::vector<PictureOutput>& registry() {
  static std::vector<PictureOutput> list;
  return list;
}
}  // namespace

int register_picture(const char* gauge, const char* file, Picture (*draw)()) {
  registry().push_back({gauge, file, draw});
  return static_cast<int>(registry().size());
}

const std::vector<PictureOutput>& registered_pictures() { return registry(); }

void write_bmp(const std::string& path, const Picture& picture) {
  if (picture.palette[0] != Rgb{0, 0, 0})
    throw std::runtime_error(path + ": palette index 0 must be black");
  std::vector<uint8_t> bytes = encode_bmp(picture);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error(path + ": cannot open for writing");
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error(path + ": write failed");
}

}  // namespace pictures
