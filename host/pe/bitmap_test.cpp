/*
 * Checks parse_bitmap against one real resource and against small bitmaps built by hand. The real
 * one goes through the whole chain of parsing the module, mapping it and finding the resource
 * before its bytes reach the parser. The hand-made ones come from small_bitmap, a valid picture in
 * which a test varies the height, the padding or a single header field.
 */
#include "pe/bitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe/pe_image.h"
#include "test_module.h"

namespace pe {
namespace {

using namespace pe::testing;

TEST(Bitmap, MivoruBackgroundIsABlackPlate) {
  // An empty buffer stands for a module that could not be read, so the failure names the path
  // instead of a parse error.
  ASSERT_FALSE(mivoru().empty()) << "cannot read " << module_path("mivoru.gau");
  auto image = parse(mivoru());
  ASSERT_TRUE(image.ok()) << image.error().message;
  auto mapped = map_image(*image, mivoru(), image->image_base);
  ASSERT_TRUE(mapped.ok()) << mapped.error().message;
  const ResourceEntry* entry = image->find_resource(kResourceBitmap, 4096);
  ASSERT_NE(entry, nullptr);
  auto bytes = resource_bytes(*image, *mapped, *entry);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;

  auto bitmap = parse_bitmap(*bytes);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().message;
  EXPECT_EQ(bitmap->width, 60);
  EXPECT_EQ(bitmap->height, 30);
  EXPECT_EQ(bitmap->planes, 1);
  EXPECT_EQ(bitmap->bit_count, 8);
  EXPECT_EQ(bitmap->compression, 0u);
  EXPECT_EQ(bitmap->x_pixels_per_metre, 11810);
  EXPECT_EQ(bitmap->y_pixels_per_metre, 11810);
  EXPECT_EQ(bitmap->colors_used, 256u);
  EXPECT_EQ(bitmap->colors_important, 256u);
  EXPECT_EQ(bitmap->image_size, 60u * 30u);  // stride 60 is already a multiple of 4
  EXPECT_EQ(bitmap->palette[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(bitmap->pixels.size(), 60u * 30u);
  EXPECT_TRUE(std::all_of(bitmap->pixels.begin(), bitmap->pixels.end(), [](uint8_t p) { return p == 0; }));
  EXPECT_TRUE(bitmap->row_padding_zero);
}

// A 3 x 2 picture with 2 palette entries; rows are padded to 4 bytes.
Bytes small_bitmap(int32_t height, uint8_t padding) {
  // Header, colour table and two padded rows: 40 + 8 + 8 = 56 bytes.
  Bytes b(40 + 2 * 4 + 2 * 4, 0);
  put32(b, 0, 40);
  put32(b, 4, 3);
  put32(b, 8, static_cast<uint32_t>(height));
  put16(b, 12, 1);
  put16(b, 14, 8);
  put32(b, 32, 2);                              // biClrUsed
  const uint8_t palette[] = {0, 0, 0, 0, 30, 20, 10, 7};  // blue, green, red, reserved
  std::copy(std::begin(palette), std::end(palette), b.begin() + 40);
  // The two rows differ, so a wrong row order cannot go unnoticed.
  const uint8_t rows[] = {1, 0, 0, padding,     // first stored row
                          0, 1, 1, 0};          // second stored row
  std::copy(std::begin(rows), std::end(rows), b.begin() + 48);
  return b;
}

TEST(Bitmap, RowOrderFollowsTheSignOfTheHeight) {
  auto bottom_up = parse_bitmap(small_bitmap(2, 0));
  auto top_down = parse_bitmap(small_bitmap(-2, 0));
  ASSERT_TRUE(bottom_up.ok()) << bottom_up.error().message;
  ASSERT_TRUE(top_down.ok()) << top_down.error().message;
  // With a positive height the second stored row {0, 1, 1} comes out on top; the fourth byte of
  // each row is dropped.
  EXPECT_EQ(bottom_up->pixels, (std::vector<uint8_t>{0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(top_down->pixels, (std::vector<uint8_t>{1, 0, 0, 0, 1, 1}));
  // height itself remains -2; only rows() drops the sign.
  EXPECT_EQ(top_down->rows(), 2);
  // Row 1 is the first stored row, whose first index is 1; that entry is stored as 30, 20, 10 and
  // comes out reversed as red 10, green 20, blue 30.
  EXPECT_EQ(bottom_up->at(0, 1), (Rgb{10, 20, 30}));
  EXPECT_EQ(bottom_up->palette_reserved[1], 7);
  EXPECT_EQ(bottom_up->palette[2], (Rgb{}));  // beyond colors_used
  EXPECT_TRUE(bottom_up->row_padding_zero);
}

TEST(Bitmap, NonZeroRowPaddingIsRecorded) {
  auto bitmap = parse_bitmap(small_bitmap(2, 0x55));
  ASSERT_TRUE(bitmap.ok()) << bitmap.error().message;
  EXPECT_FALSE(bitmap->row_padding_zero);
}

// Each row overwrites one field of a valid bitmap. 257 colours fail on the count alone; 200 pass
// that check but need 800 bytes after the header, more than the 56-byte buffer has.
TEST(Bitmap, ShortOrOddHeadersAreErrors) {
  struct Row {
    const char* name;
    size_t offset;
    uint32_t value;
    const char* expected;
  } const rows[] = {
      {"biSize 12", 0, 12, "biSize 12"},
      {"zero width", 4, 0, "outside 1..4096"},
      {"height 0", 8, 0, "outside 1..4096"},
      {"two planes", 12, 2, "biPlanes 2"},
      {"257 colours", 32, 257, "more than 256"},
      {"palette past the end", 32, 200, "colour table of 200 entries"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes b = small_bitmap(2, 0);
    // biPlanes is 16 bits wide; a 32-bit write here would also overwrite biBitCount at offset 14.
    if (row.offset == 12) put16(b, row.offset, static_cast<uint16_t>(row.value));
    else put32(b, row.offset, row.value);
    auto result = parse_bitmap(b);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, ::testing::HasSubstr(row.expected));
  }
  // One byte less than the header needs.
  auto truncated = parse_bitmap(Bytes(39, 0));
  ASSERT_FALSE(truncated.ok());
  EXPECT_THAT(truncated.error().message, ::testing::HasSubstr("too short for BITMAPINFOHEADER"));
}

}  // namespace
}  // namespace pe
