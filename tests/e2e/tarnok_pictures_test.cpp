// tarnok's pictures, read back from the built module the way the host reads
// them: the bitmap resources of tarnok.gau, parsed by the host's PE reader.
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
constexpr Colour kLine{100, 84, 64};
constexpr Colour kFill{8, 8, 8};
constexpr Colour kGreen{0, 255, 0};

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

class TarnokPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_pictures(GAU_DIR "/tarnok.gau");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    pictures_ = std::move(loaded).value();
  }
  std::map<uint32_t, ModulePicture> pictures_;
};

TEST_F(TarnokPictures, CarriesTheTapeAndThePointerOnly) {
  std::set<uint32_t> ids;
  for (const auto& [id, picture] : pictures_) ids.insert(id);
  EXPECT_EQ(ids, (std::set<uint32_t>{4096, 8192})) << "the slider picture has no companion";
}

TEST_F(TarnokPictures, PicturesHaveTheirSizesAndTheShippedForm) {
  struct Row {
    const char* name;
    uint32_t id;
    int width, height;
  };
  static const Row rows[] = {
      {"tape", 4096, 7, 60},
      {"pointer", 8192, 5, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(pictures_.count(row.id));
    const ModulePicture& picture = pictures_.at(row.id);
    EXPECT_EQ(picture.bitmap.width, row.width);
    EXPECT_EQ(picture.bitmap.rows(), row.height);
    expect_shipped_form(picture);
  }
}

// A one-pixel frame, full-width lines on rows 29 and 41, fill everywhere else.
TEST_F(TarnokPictures, TapeIsFramedAndLinedOnRows29And41) {
  ASSERT_TRUE(pictures_.count(4096));
  const pe::Bitmap& tape = pictures_.at(4096).bitmap;
  ASSERT_EQ(tape.width, 7);
  ASSERT_EQ(tape.rows(), 60);
  const std::set<int> line_rows = {0, 29, 41, 59};
  for (int y = 0; y < 60; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    const bool line_row = line_rows.count(y) > 0;
    EXPECT_EQ(colour_at(tape, 0, y), kLine);
    EXPECT_EQ(colour_at(tape, 6, y), kLine);
    for (int x = 1; x <= 5; ++x)
      EXPECT_EQ(colour_at(tape, x, y), line_row ? kLine : kFill) << "column " << x;
  }
}

TEST_F(TarnokPictures, PointerIsOneGreenRowBetweenBlackRows) {
  ASSERT_TRUE(pictures_.count(8192));
  const pe::Bitmap& pointer = pictures_.at(8192).bitmap;
  ASSERT_EQ(pointer.width, 5);
  ASSERT_EQ(pointer.rows(), 3);
  struct Row {
    const char* name;
    int y;
    Colour colour;
  };
  static const Row rows[] = {
      {"top row black", 0, kBlack},
      {"middle row green", 1, kGreen},
      {"bottom row black", 2, kBlack},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(colour_at(pointer, x, row.y), row.colour) << "column " << x;
  }
}

}  // namespace
