// pilwen's pictures, read back from the built module the way the host reads
// them: the bitmap resources of pilwen.gau, parsed by the host's PE reader.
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
constexpr Colour kFrame{89, 89, 89};
constexpr Colour kFill{8, 8, 8};
constexpr Colour kTick{146, 146, 146};
constexpr Colour kYellow{255, 255, 0};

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

// Every pixel of a picture has one colour.
void expect_solid(const pe::Bitmap& bitmap, Colour colour) {
  int others = 0;
  for (int y = 0; y < bitmap.rows(); ++y)
    for (int x = 0; x < bitmap.width; ++x)
      if (colour_at(bitmap, x, y) != colour) ++others;
  EXPECT_EQ(others, 0);
}

class PilwenPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_pictures(GAU_DIR "/pilwen.gau");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    pictures_ = std::move(loaded).value();
  }
  // The picture with this resource number, checked for its size.
  const pe::Bitmap* picture(uint32_t id, int width, int height) {
    if (!pictures_.count(id)) {
      ADD_FAILURE() << "no bitmap " << id;
      return nullptr;
    }
    const pe::Bitmap& b = pictures_.at(id).bitmap;
    if (b.width != width || b.rows() != height) {
      ADD_FAILURE() << "bitmap " << id << " is " << b.width << " x " << b.rows();
      return nullptr;
    }
    return &b;
  }
  std::map<uint32_t, ModulePicture> pictures_;
};

TEST_F(PilwenPictures, CarriesBackgroundPointerLampAndCompanionOnly) {
  std::set<uint32_t> ids;
  for (const auto& [id, picture] : pictures_) ids.insert(id);
  EXPECT_EQ(ids, (std::set<uint32_t>{4096, 8192, 12288, 12291}));
}

TEST_F(PilwenPictures, PicturesHaveTheirSizesAndTheShippedForm) {
  struct Row {
    const char* name;
    uint32_t id;
    int width, height;
  };
  static const Row rows[] = {
      {"background", 4096, 76, 63},
      {"pointer", 8192, 5, 9},
      {"lamp", 12288, 25, 27},
      {"lamp companion", 12291, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (picture(row.id, row.width, row.height)) expect_shipped_form(pictures_.at(row.id));
  }
}

// Four framed boxes and the framed strip, fill inside each frame: the text
// boxes and the lamp sit on that fill.
TEST_F(PilwenPictures, BackgroundBoxesAndStripAreFramedAndFilled) {
  const pe::Bitmap* b = picture(4096, 76, 63);
  ASSERT_TRUE(b);
  struct Box {
    const char* name;
    int x0, y0, x1, y1;
  };
  static const Box boxes[] = {
      {"top-left box", 0, 0, 28, 30},
      {"top-right box", 30, 0, 58, 30},
      {"bottom-left box", 0, 32, 28, 62},
      {"bottom-right box", 30, 32, 58, 62},
      {"scale strip", 60, 0, 75, 62},
  };
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.name);
    int wrong_frame = 0, wrong_fill = 0;
    for (int y = box.y0; y <= box.y1; ++y) {
      for (int x = box.x0; x <= box.x1; ++x) {
        const bool border = x == box.x0 || x == box.x1 || y == box.y0 || y == box.y1;
        const Colour c = colour_at(*b, x, y);
        if (border && c != kFrame) ++wrong_frame;
        if (!border && c != kFill && c != kTick) ++wrong_fill;  // ticks: next test
      }
    }
    EXPECT_EQ(wrong_frame, 0) << "frame pixels not grey (89, 89, 89)";
    EXPECT_EQ(wrong_fill, 0) << "inner pixels neither fill nor tick";
  }
}

TEST_F(PilwenPictures, BackgroundGapsAreBlack) {
  const pe::Bitmap* b = picture(4096, 76, 63);
  ASSERT_TRUE(b);
  for (int y = 0; y < 63; ++y) {
    EXPECT_EQ(colour_at(*b, 29, y), kBlack) << "column 29, row " << y;
    EXPECT_EQ(colour_at(*b, 59, y), kBlack) << "column 59, row " << y;
  }
  for (int x = 0; x <= 59; ++x) EXPECT_EQ(colour_at(*b, x, 31), kBlack) << "row 31, column " << x;
}

// Eleven ticks five rows apart on the strip's fill; the middle one is long.
// Nowhere else in the picture is there a tick pixel.
TEST_F(PilwenPictures, ScaleStripHasElevenTicks) {
  const pe::Bitmap* b = picture(4096, 76, 63);
  ASSERT_TRUE(b);
  struct Tick {
    const char* name;
    int row, x0, x1;
  };
  static const Tick ticks[] = {
      {"short tick, row 6", 6, 69, 73},   {"short tick, row 11", 11, 69, 73},
      {"short tick, row 16", 16, 69, 73}, {"short tick, row 21", 21, 69, 73},
      {"short tick, row 26", 26, 69, 73}, {"long tick, row 31", 31, 64, 73},
      {"short tick, row 36", 36, 69, 73}, {"short tick, row 41", 41, 69, 73},
      {"short tick, row 46", 46, 69, 73}, {"short tick, row 51", 51, 69, 73},
      {"short tick, row 56", 56, 69, 73},
  };
  int tick_pixels = 0;
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.name);
    for (int x = tick.x0; x <= tick.x1; ++x) EXPECT_EQ(colour_at(*b, x, tick.row), kTick) << "column " << x;
    EXPECT_EQ(colour_at(*b, tick.x0 - 1, tick.row), kFill) << "left of the tick";
    EXPECT_EQ(colour_at(*b, tick.x1 + 1, tick.row), kFill) << "right of the tick";
    tick_pixels += tick.x1 - tick.x0 + 1;
  }
  int found = 0;
  for (int y = 0; y < 63; ++y)
    for (int x = 0; x < 76; ++x)
      if (colour_at(*b, x, y) == kTick) ++found;
  EXPECT_EQ(found, tick_pixels) << "tick pixels outside the eleven ticks";
}

// A triangle pointing right, grey from the left edge, black elsewhere; its
// tip is column 4 of row 4.
TEST_F(PilwenPictures, PointerIsATrianglePointingRight) {
  const pe::Bitmap* b = picture(8192, 5, 9);
  ASSERT_TRUE(b);
  static const int grey_per_row[9] = {1, 2, 3, 4, 5, 4, 3, 2, 1};
  for (int y = 0; y < 9; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(colour_at(*b, x, y), x < grey_per_row[y] ? kTick : kBlack) << "column " << x;
  }
  EXPECT_EQ(colour_at(*b, 4, 4), kTick) << "tip";
}

TEST_F(PilwenPictures, LampIsSolidYellowAndItsCompanionSolidBlack) {
  if (const pe::Bitmap* lamp = picture(12288, 25, 27)) {
    SCOPED_TRACE("lamp");
    expect_solid(*lamp, kYellow);
  }
  if (const pe::Bitmap* companion = picture(12291, 2, 2)) {
    SCOPED_TRACE("companion");
    expect_solid(*companion, kBlack);
  }
}

}  // namespace
