#include "image.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "common/file.h"

namespace render {

Image::Image(int w, int h, pe::Rgb fill) : width(w), height(h) {
  // Widening w first makes the whole product size_t, so a large picture does not overflow int.
  rgb.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = fill.r, rgb[i + 1] = fill.g, rgb[i + 2] = fill.b;
  }
}

Image zoom(const Image& image, int factor) {
  if (factor <= 1) return image;
  Image out(image.width * factor, image.height * factor);
  const size_t out_row = static_cast<size_t>(out.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    // Source row y fills output rows y * factor onward: with factor 3, row 2 is written to row 6
    // and then copied to rows 7 and 8.
    uint8_t* dst = &out.rgb[static_cast<size_t>(y) * factor * out_row];
    const uint8_t* src = &image.rgb[static_cast<size_t>(y) * image.width * 3];
    for (int x = 0; x < image.width; ++x) {
      for (int k = 0; k < factor; ++k, dst += 3) {
        dst[0] = src[x * 3], dst[1] = src[x * 3 + 1], dst[2] = src[x * 3 + 2];
      }
    }
    // The first output row of this block is done; the others copy it.
    const uint8_t* first = &out.rgb[static_cast<size_t>(y) * factor * out_row];
    for (int k = 1; k < factor; ++k) {
      std::copy(first, first + out_row, &out.rgb[(static_cast<size_t>(y) * factor + k) * out_row]);
    }
  }
  return out;
}

namespace {

common::Error png_error(const std::string& what, const png_image& png) {
  return common::make_error(what + ": " + (png.message[0] ? png.message : "libpng failed"));
}

common::Status check_writable(const Image& image) {
  if (image.width <= 0 || image.height <= 0) {
    return common::make_error("PNG: image is empty (" + std::to_string(image.width) + " x " +
                            std::to_string(image.height) + ")");
  }
  if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
    return common::make_error("PNG: image holds " + std::to_string(image.rgb.size()) +
                            " bytes, not " + std::to_string(image.width) + " x " +
                            std::to_string(image.height) + " x 3");
  }
  return common::Ok{};
}

// Finishes a read begun by png_image_begin_read_from_memory, which has read
// only the header: the size is checked before the pixels get any memory.
common::Result<Image> finish_read(png_image& png, const std::string& what, int max_side) {
  png.format = PNG_FORMAT_RGB;
  const uint32_t side = static_cast<uint32_t>(std::max(max_side, 1));
  if (png.width == 0 || png.height == 0 || png.width > side || png.height > side) {
    png_image_free(&png);
    return common::make_error(what + ": the picture is " + std::to_string(png.width) + " x " +
                            std::to_string(png.height) + " pixels; at most " +
                            std::to_string(side) + " x " + std::to_string(side) +
                            " is allowed here");
  }
  Image image(static_cast<int>(png.width), static_cast<int>(png.height));
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&png, &black, image.rgb.data(), 0, nullptr)) {
    return png_error(what, png);
  }
  return image;
}

}  // namespace

namespace {

// The pixels as palette indices when they hold 256 colours or fewer: the
// palette in order of first appearance, and one index per pixel. Pictures
// at the page's zoom repeat each pixel and each row many times over, so a
// pixel like the one before it, and a row like the one above, cost a
// compare.
struct Indexed {
  std::vector<png_color> palette;
  std::vector<uint8_t> indices;
};

std::optional<Indexed> indexed(const Image& image) {
  constexpr size_t kSlots = 1024;  // open addressing, at most 256 used
  std::array<uint32_t, kSlots> keys;
  std::array<uint8_t, kSlots> values;
  keys.fill(UINT32_MAX);  // no colour: RGB keys have 24 bits
  Indexed out;
  out.indices.resize(static_cast<size_t>(image.width) * image.height);
  const size_t row_bytes = static_cast<size_t>(image.width) * 3;
  const uint8_t* rgb = image.rgb.data();
  uint32_t last_key = UINT32_MAX;
  uint8_t last_index = 0;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = rgb + y * row_bytes;
    uint8_t* indices = out.indices.data() + static_cast<size_t>(y) * image.width;
    if (y > 0 && std::memcmp(row, row - row_bytes, row_bytes) == 0) {
      std::memcpy(indices, indices - image.width, static_cast<size_t>(image.width));
      continue;
    }
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = row + 3 * x;
      const uint32_t key = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      if (key != last_key) {
        size_t slot = (key * 2654435761u) >> 22;  // top 10 bits
        while (keys[slot] != key && keys[slot] != UINT32_MAX) slot = (slot + 1) % kSlots;
        if (keys[slot] == UINT32_MAX) {
          if (out.palette.size() == 256) return std::nullopt;
          keys[slot] = key;
          values[slot] = static_cast<uint8_t>(out.palette.size());
          out.palette.push_back({p[0], p[1], p[2]});
        }
        last_key = key;
        last_index = values[slot];
      }
      indices[x] = last_index;
    }
  }
  return out;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> bytes;
  std::string message;
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto& w = *static_cast<PngWriter*>(png_get_io_ptr(png));
  w.bytes.insert(w.bytes.end(), data, data + length);
}
void on_flush(png_structp) {}
void on_error(png_structp png, png_const_charp message) {
  static_cast<PngWriter*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

// Settings for small pictures of few colours, which the workbench makes
// for every change: indexed colour where there are 256 colours or fewer
// (packed to 1, 2 or 4 bits where fewer still), no row filter for those,
// the "up" filter for full colour (a zoomed picture repeats its rows),
// and zlib's fastest level. Decoded, the pixels are the image's.
common::Result<std::vector<uint8_t>> encode_png(const Image& image) {
  HOST_TRY(check_writable(image));
  const std::optional<Indexed> palette = indexed(image);
  int depth = 8;
  if (palette) {
    const size_t colours = palette->palette.size();
    depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
  }
  // Rows as libpng takes them: packed indices, or the RGB rows themselves.
  std::vector<uint8_t> packed;
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  if (palette) {
    const size_t row_bytes = (static_cast<size_t>(image.width) * depth + 7) / 8;
    if (depth == 8) {
      for (int y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(palette->indices.data()) +
                  static_cast<size_t>(y) * image.width;
    } else {
      packed.assign(row_bytes * image.height, 0);
      const int per_byte = 8 / depth;
      for (int y = 0; y < image.height; ++y) {
        const uint8_t* from = palette->indices.data() + static_cast<size_t>(y) * image.width;
        uint8_t* to = packed.data() + y * row_bytes;
        for (int x = 0; x < image.width; ++x)
          to[x / per_byte] |= from[x] << (8 - depth * (1 + x % per_byte));
        rows[y] = to;
      }
    }
  } else {
    for (int y = 0; y < image.height; ++y)
      rows[y] = const_cast<png_bytep>(image.rgb.data()) + static_cast<size_t>(y) * image.width * 3;
  }

  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
  if (!w.png) return common::make_error("PNG encode: libpng failed to start");
  w.info = png_create_info_struct(w.png);
  if (!w.info) return common::make_error("PNG encode: libpng failed to start");
  w.bytes.reserve(4096);
  if (setjmp(png_jmpbuf(w.png))) return common::make_error("PNG encode: " + w.message);
  png_set_write_fn(w.png, &w, on_write, on_flush);
  png_set_compression_level(w.png, 1);
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, palette ? PNG_FILTER_NONE : PNG_FILTER_UP);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), depth,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (palette)
    png_set_PLTE(w.png, w.info, palette->palette.data(),
                 static_cast<int>(palette->palette.size()));
  png_write_info(w.png, w.info);
  png_write_image(w.png, rows.data());
  png_write_end(w.png, nullptr);
  return std::move(w.bytes);
}

common::Status write_png(const Image& image, const std::string& path) {
  HOST_TRY_ASSIGN(bytes, encode_png(image));
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return common::make_error("PNG write " + path + ": cannot open the file");
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fclose(file.release()) != 0)
    return common::make_error("PNG write " + path + ": the file could not be written");
  return common::Ok{};
}

namespace {

common::Result<Image> decode(std::span<const uint8_t> bytes, const std::string& what,
                           int max_side) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    return png_error(what, png);
  }
  return finish_read(png, what, max_side);
}

}  // namespace

common::Result<Image> decode_png(std::span<const uint8_t> bytes, int max_side) {
  return decode(bytes, "PNG decode", max_side);
}

common::Result<Image> read_png(const std::string& path, int max_side) {
  auto bytes = common::read_regular_file(path, kMaxPngFile);
  if (!bytes) return bytes.error().within(path);
  return decode(bytes.value(), path, max_side);
}

}  // namespace render
