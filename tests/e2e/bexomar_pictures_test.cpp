// bexomar's pictures, read back from the built module the way the host reads
// them: the bitmap resources of bexomar.gau, parsed by the host's PE reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "pe/bitmap.h"
#include "pe/pe_image.h"

namespace {

struct Colour {
  uint8_t r, g, b;
  bool operator==(const Colour&) const = default;
  friend void PrintTo(const Colour& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
  }
};

constexpr Colour kBlack{0, 0, 0};

Colour colour_at(const pe::Bitmap& bitmap, int x, int y) {
  const pe::Rgb c = bitmap.at(x, y);
  return {c.r, c.g, c.b};
}

struct ModulePicture {
  uint32_t language = 0;
  pe::Bitmap bitmap;
};

// Every bitmap resource of a built module, by resource number.
host::Result<std::map<uint32_t, ModulePicture>> load_pictures(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return host::make_error(path + ": cannot open");
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  HOST_TRY_ASSIGN(image, pe::parse(file));
  HOST_TRY_ASSIGN(mapped, pe::map_image(image, file, image.image_base));
  std::map<uint32_t, ModulePicture> pictures;
  for (const pe::ResourceEntry& entry : image.resources) {
    if (entry.type != pe::kResourceBitmap) continue;
    HOST_TRY_ASSIGN(bytes, pe::resource_bytes(image, mapped, entry));
    HOST_TRY_ASSIGN(bitmap, pe::parse_bitmap(bytes));
    if (!pictures.emplace(entry.id, ModulePicture{entry.language, std::move(bitmap)}).second)
      return host::make_error(path + ": bitmap " + std::to_string(entry.id) + " appears twice");
  }
  return pictures;
}

// The form every shipped picture has, whatever it shows.
void expect_shipped_form(const ModulePicture& picture) {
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

class BexomarPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_pictures(GAU_DIR "/bexomar.gau");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    pictures_ = std::move(loaded).value();
  }
  std::map<uint32_t, ModulePicture> pictures_;
};

TEST_F(BexomarPictures, CarriesOnlyTheBackground) {
  std::set<uint32_t> ids;
  for (const auto& [id, picture] : pictures_) ids.insert(id);
  EXPECT_EQ(ids, (std::set<uint32_t>{4096}));
}

TEST_F(BexomarPictures, BackgroundIsA40By30BlackPlate) {
  ASSERT_TRUE(pictures_.count(4096));
  const ModulePicture& plate = pictures_.at(4096);
  expect_shipped_form(plate);
  const pe::Bitmap& b = plate.bitmap;
  ASSERT_EQ(b.width, 40);
  ASSERT_EQ(b.rows(), 30);
  int non_black = 0;
  for (int y = 0; y < b.rows(); ++y)
    for (int x = 0; x < b.width; ++x)
      if (colour_at(b, x, y) != kBlack) ++non_black;
  EXPECT_EQ(non_black, 0);
}

}  // namespace
