// PNG files: what the encoder writes and the decoder gives back, and the
// pictures and files the decoder refuses before reading them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image.h"
#include "render_fixture.h"

namespace render {
namespace {

using namespace render::test;


TEST(RenderPng, RoundTripThroughLibpng) {
  Image image(7, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      image.set(x, y, {static_cast<uint8_t>(x * 37), static_cast<uint8_t>(y * 51), static_cast<uint8_t>(x ^ y)});
    }
  }
  const auto bytes = encode_png(image);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  ASSERT_GT(bytes->size(), 8u);
  EXPECT_EQ((*bytes)[1], 'P');
  const auto back = decode_png(*bytes, 7);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, image);

  const std::string path =
      (std::filesystem::temp_directory_path() / ("render_test_" + std::to_string(::getpid()) + ".png")).string();
  ASSERT_TRUE(write_png(image, path).ok());
  const auto from_file = read_png(path, 7);
  std::filesystem::remove(path);
  ASSERT_TRUE(from_file.ok()) << from_file.error().message;
  EXPECT_EQ(*from_file, image);
}

// Few colours are written as a palette, packed as tightly as their count
// allows, and many as RGB; either way the decoded pixels are the image's.
// Odd widths leave part of a packed byte over at each row's end; repeated
// rows and runs are the zoomed pictures' shape.
TEST(RenderPng, FewColoursAsAPaletteAndEveryPixelKept) {
  struct Row {
    const char* name;
    int width, height;
    int colours;        // distinct colours, cycled along each row
    bool repeat_rows;   // each row twice, as a zoom makes them
    int color_type;     // IHDR: 3 palette, 2 RGB
    int bit_depth;
  };
  const Row rows[] = {
      {"one colour", 5, 3, 1, false, 3, 1},
      {"two colours, odd width", 13, 4, 2, false, 3, 1},
      {"four colours", 7, 5, 4, true, 3, 2},
      {"five colours", 9, 3, 5, false, 3, 4},
      {"sixteen colours", 31, 6, 16, true, 3, 4},
      {"seventeen colours", 33, 4, 17, false, 3, 8},
      {"256 colours", 256, 3, 256, false, 3, 8},
      {"257 colours", 257, 3, 257, false, 2, 8},
      {"a colour per pixel, rows repeated", 300, 8, 2400, true, 2, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Image image(row.width, row.height);
    for (int y = 0; y < row.height; ++y) {
      const int source_row = row.repeat_rows ? y / 2 : y;
      for (int x = 0; x < row.width; ++x) {
        const int c = (x + source_row * row.width) % row.colours;
        image.set(x, y, {static_cast<uint8_t>(c * 7), static_cast<uint8_t>(c >> 3),
                         static_cast<uint8_t>(255 - c % 251)});
      }
    }
    const auto bytes = encode_png(image);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    // Signature (8), IHDR length and type (8), width, height, depth, type.
    ASSERT_GT(bytes->size(), 26u);
    EXPECT_EQ((*bytes)[24], row.bit_depth);
    EXPECT_EQ((*bytes)[25], row.color_type);
    const auto back = decode_png(*bytes, 1024);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, image);
  }
}

TEST(RenderPng, ErrorsAreValues) {
  EXPECT_FALSE(encode_png(Image()).ok());
  const std::vector<uint8_t> junk{1, 2, 3, 4, 5};
  const auto decoded = decode_png(junk, 16);
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().message.find("PNG decode"), std::string::npos);
  const auto missing = write_png(Image(1, 1), "/nonexistent-folder/x.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("/nonexistent-folder/x.png"), std::string::npos);
}

// A valid 1 x 1 PNG whose header then claims another size (its checksum
// made right again): a few dozen bytes that would ask for gigabytes.
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = encode_png(Image(1, 1)).value();
  // Signature (8), IHDR length and type (8), then width and height.
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  const uint32_t crc = static_cast<uint32_t>(::crc32(0, &bytes[12], 17));  // type + 13 data bytes
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return bytes;
}

TEST(RenderPng, APictureLargerThanItsUseIsRefusedFromItsHeader) {
  struct Row {
    const char* name;
    uint32_t width, height;
    int max_side;
    const char* error;  // empty: decodes (as far as the header goes)
  } rows[] = {
      {"a bomb", 65536, 65536, 4096,
       "PNG decode: the picture is 65536 x 65536 pixels; at most 4096 x 4096 is allowed here"},
      {"one row too tall", 4096, 4097, 4096,
       "PNG decode: the picture is 4096 x 4097 pixels; at most 4096 x 4096 is allowed here"},
      {"a million wide", 1000000, 1, 4096,
       "PNG decode: the picture is 1000000 x 1 pixels; at most 4096 x 4096 is allowed here"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bomb = png_claiming(row.width, row.height);
    EXPECT_LT(bomb.size(), 100u);
    const auto decoded = decode_png(bomb, row.max_side);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, row.error);
  }
  // At the limit itself the picture is read.
  Image image(3, 2, kRed);
  EXPECT_TRUE(decode_png(encode_png(image).value(), 3).ok());
  EXPECT_FALSE(decode_png(encode_png(image).value(), 2).ok());
}

// A FIFO named as a picture would block a plain open for ever; it is refused
// for what it is.
TEST(RenderPng, OnlyARegularFileIsRead) {
  const std::string fifo =
      (std::filesystem::temp_directory_path() / ("render_fifo_" + std::to_string(::getpid()))).string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto read = read_png(fifo, 16);
  std::filesystem::remove(fifo);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, fifo + ": is a FIFO, not a regular file");
  const auto folder = read_png("/", 16);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "/: is a folder, not a file");
}
}  // namespace
}  // namespace render
