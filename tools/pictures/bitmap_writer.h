// Writes 8-bit palettised Windows bitmaps in exactly the form the gauges ship:
// BITMAPINFOHEADER, 256-entry palette (index 0 black), rows bottom-up padded
// to 4 bytes with zeros, image size filled in, 11810 pixels per metre, 256
// colours used and important. windres copies the file minus its 14-byte
// file header into the module, so every field here is what the host sees.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::array<Rgb, 256> palette{};   // entry 0 stays black
  std::vector<uint8_t> pixels;      // row-major, top row first

  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Fills the rectangle x0..x1, y0..y1 (inclusive) with one palette index.
  void fill(int x0, int y0, int x1, int y1, uint8_t index);
};

// The bytes of a .bmp file for the picture.
std::vector<uint8_t> encode_bmp(const Picture& picture);

// Writes the picture to path; throws std::runtime_error on failure.
void write_bmp(const std::string& path, const Picture& picture);

// Each gauge's pictures.cpp registers the pictures it draws, by gauge folder
// and file name; draw_pictures writes them all.
struct PictureOutput {
  const char* gauge;   // folder under gauges/
  const char* file;    // file name in that folder, referenced by the gauge's .rc
  Picture (*draw)();
};
int register_picture(const char* gauge, const char* file, Picture (*draw)());
const std::vector<PictureOutput>& registered_pictures();

}  // namespace pictures

// GAUGE_PICTURE("file.bmp", draw) in gauges/<name>/pictures.cpp registers a
// picture of that folder; the build names the folder in GAUGE_FOLDER.
#define GAUGE_PICTURE(file, draw)                            \
  [[maybe_unused]] static const int registered_##draw = \
      ::pictures::register_picture(GAUGE_FOLDER, file, draw)

namespace pictures {

}  // namespace pictures
