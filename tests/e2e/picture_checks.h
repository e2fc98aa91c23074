// A module's bitmap resources read back from the built file the way the host
// reads them (the host's PE reader and bitmap parser), the form every
// shipped picture has, and colours to compare pixels with.
#pragma once

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "gauge_fixture.h"
#include "pe/bitmap.h"
#include "pe/pe_image.h"

namespace e2e {

struct Colour {
  uint8_t r, g, b;
  bool operator==(const Colour&) const = default;
  auto operator<=>(const Colour&) const = default;
  int sum() const { return r + g + b; }
  friend void PrintTo(const Colour& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
  }
};

inline constexpr Colour kBlack{0, 0, 0};

inline Colour colour_at(const pe::Bitmap& bitmap, int x, int y) {
  const pe::Rgb c = bitmap.at(x, y);
  return {c.r, c.g, c.b};
}

// How many pixels of a picture are not of one colour.
inline int count_other_than(const pe::Bitmap& bitmap, Colour colour) {
  int others = 0;
  for (int y = 0; y < bitmap.rows(); ++y)
    for (int x = 0; x < bitmap.width; ++x)
      if (colour_at(bitmap, x, y) != colour) ++others;
  return others;
}

// The distinct colours a picture's pixels use.
inline std::set<Colour> colours_in_use(const pe::Bitmap& b) {
  std::set<Colour> colours;
  for (uint8_t i : std::set<uint8_t>(b.pixels.begin(), b.pixels.end()))
    colours.insert({b.palette[i].r, b.palette[i].g, b.palette[i].b});
  return colours;
}

struct ModulePicture {
  uint32_t language = 0;
  pe::Bitmap bitmap;
};

using ModulePictures = std::map<uint32_t, ModulePicture>;

// Every bitmap resource of build/gau/<file>, by resource number. A number
// that appears twice is an Error.
inline common::Result<ModulePictures> load_pictures(const std::string& file) {
  const std::string path = module_path(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::make_error(path + ": cannot open");
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  HOST_TRY_ASSIGN(image, pe::parse(bytes));
  HOST_TRY_ASSIGN(mapped, pe::map_image(image, bytes, image.image_base));
  ModulePictures pictures;
  for (const pe::ResourceEntry& entry : image.resources) {
    if (entry.type != pe::kResourceBitmap) continue;
    HOST_TRY_ASSIGN(resource, pe::resource_bytes(image, mapped, entry));
    HOST_TRY_ASSIGN(bitmap, pe::parse_bitmap(resource));
    if (!pictures.emplace(entry.id, ModulePicture{entry.language, std::move(bitmap)}).second)
      return common::make_error(path + ": bitmap " + std::to_string(entry.id) + " appears twice");
  }
  return pictures;
}

// The form every shipped picture has, whatever it shows.
inline void expect_shipped_form(const ModulePicture& picture) {
  const pe::Bitmap& b = picture.bitmap;
  EXPECT_EQ(picture.language, 0x0409u);
  EXPECT_GT(b.height, 0) << "rows are stored bottom row first";
  EXPECT_EQ(b.planes, 1);
  EXPECT_EQ(b.bit_count, 8);
  EXPECT_EQ(b.compression, 0u);
  EXPECT_EQ(b.image_size, ((static_cast<uint32_t>(b.width) + 3) & ~3u) * b.rows());
  EXPECT_EQ(b.x_pixels_per_metre, 11810);
  EXPECT_EQ(b.y_pixels_per_metre, 11810);
  EXPECT_EQ(b.colors_used, 256u);
  EXPECT_EQ(b.colors_important, 256u);
  EXPECT_TRUE(b.row_padding_zero);
  EXPECT_EQ(b.palette[0], (pe::Rgb{0, 0, 0})) << "palette index 0 is black";
  std::set<uint8_t> used(b.pixels.begin(), b.pixels.end());
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(b.palette_reserved[i], 0) << "palette entry " << i;
    if (!used.count(static_cast<uint8_t>(i))) {
      EXPECT_EQ(b.palette[i], (pe::Rgb{0, 0, 0})) << "unused palette entry " << i;
    }
  }
}

}  // namespace e2e
