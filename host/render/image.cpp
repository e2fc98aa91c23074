#include "image.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/file.h"

namespace render {

Image::Image(int w, int h, pe::Rgb fill) : width(w), height(h) {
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

png_image write_header(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  return png;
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

common::Result<std::vector<uint8_t>> encode_png(const Image& image) {
  HOST_TRY(check_writable(image));
  png_image png = write_header(image);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
    return png_error("PNG encode", png);
  }
  std::vector<uint8_t> bytes(size);
  png = write_header(image);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
    return png_error("PNG encode", png);
  }
  bytes.resize(size);
  return bytes;
}

common::Status write_png(const Image& image, const std::string& path) {
  HOST_TRY(check_writable(image));
  png_image png = write_header(image);
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    return png_error("PNG write " + path, png);
  }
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
