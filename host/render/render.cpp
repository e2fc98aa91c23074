/*
 * Draws a scene at gauge size onto a canvas as large as the root picture, then enlarges the result
 * and lays the zone outlines over it. Each child goes through draw_element to the draw overload of
 * its kind, which fetches its picture through the checks in picture() and clips to the canvas. The
 * first child that fails ends the render, so no partly drawn image is returned. The second half
 * lays out contact sheets: sheet_size does the arithmetic in 64 bits, and contact_sheet uses the
 * same helpers so that the two agree.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rules.h"
#include "text.h"
#include "tiny_font.h"

namespace render {
namespace {

// One of the module's pictures by number, checked to hold its pixels.
common::Result<const pe::Bitmap*> picture(const Scene& scene, int64_t number) {
  // The range is tested before the cast, since 4294967297 would otherwise narrow to 1 and find
  // another picture.
  const auto it = number >= INT32_MIN && number <= INT32_MAX
                      ? scene.pictures.find(static_cast<int32_t>(number))
                      : scene.pictures.end();
  if (it == scene.pictures.end()) {
    return common::make_error("picture " + std::to_string(number) + " is not among the module's pictures");
  }
  const pe::Bitmap& bitmap = it->second;
  // The drawing loops index pixels by width and rows() without further checks, so the pixel count
  // must match exactly.
  if (bitmap.width <= 0 || bitmap.rows() <= 0 ||
      bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.rows()) {
    return common::make_error("picture " + std::to_string(number) + " is " +
                            std::to_string(bitmap.width) + " x " + std::to_string(bitmap.rows()) +
                            " but holds " + std::to_string(bitmap.pixels.size()) + " pixels");
  }
  return &bitmap;
}

// Copies a picture with its top-left corner at (x, y), clipped to the
// canvas; black pixels are left out where the kind keys black.
void draw_picture(Image& canvas, const pe::Bitmap& bitmap, int64_t x, int64_t y, bool key_black) {
  // The clipped range is in canvas pixels. A picture 10 wide at x = -3 gives x0 = 0 and x1 = 7, so
  // its columns 3 to 9 are drawn. A picture wholly outside gives x1 <= x0 or y1 <= y0, and nothing
  // is drawn.
  const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
  const int64_t x1 = std::min<int64_t>(canvas.width, x + bitmap.width);
  const int64_t y1 = std::min<int64_t>(canvas.height, y + bitmap.rows());
  for (int64_t gy = y0; gy < y1; ++gy) {
    for (int64_t gx = x0; gx < x1; ++gx) {
      const pe::Rgb c = bitmap.at(static_cast<int>(gx - x), static_cast<int>(gy - y));
      if (key_black && rules::is_transparent(c)) continue;
      canvas.set(static_cast<int>(gx), static_cast<int>(gy), c);
    }
  }
}

// Inverse mapping: every canvas pixel the turned and scaled texture can
// reach looks up the texel under its centre (nearest neighbour).
void draw_sprite(Image& canvas, const pe::Bitmap& texture, const rules::SpritePlacement& place) {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  // The two low bits of corner choose the far edge in x and y: 0 is the top left, 1 the top right,
  // 2 the bottom left, 3 the bottom right. Their extremes bound the turned texture.
  for (int corner = 0; corner < 4; ++corner) {
    double gx = 0, gy = 0;
    place.to_gauge(corner & 1 ? texture.width : 0, corner & 2 ? texture.rows() : 0, gx, gy);
    min_x = std::min(min_x, gx), max_x = std::max(max_x, gx);
    min_y = std::min(min_y, gy), max_y = std::max(max_y, gy);
  }
  // Clamping happens while the values are still doubles, because converting one outside int's
  // range is undefined.
  const int x0 = static_cast<int>(std::clamp(std::floor(min_x), 0.0, static_cast<double>(canvas.width)));
  const int x1 = static_cast<int>(std::clamp(std::ceil(max_x), 0.0, static_cast<double>(canvas.width)));
  const int y0 = static_cast<int>(std::clamp(std::floor(min_y), 0.0, static_cast<double>(canvas.height)));
  const int y1 = static_cast<int>(std::clamp(std::ceil(max_y), 0.0, static_cast<double>(canvas.height)));
  for (int gy = y0; gy < y1; ++gy) {
    for (int gx = x0; gx < x1; ++gx) {
      double tx = 0, ty = 0;
      place.to_texture(gx + 0.5, gy + 0.5, tx, ty);
      // A turned texture leaves parts of its bounding box uncovered, and those centres map outside
      // it. Written as a negation, the test also skips NaN, which fails every comparison.
      if (!(tx >= 0 && ty >= 0 && tx < texture.width && ty < texture.rows())) continue;
      const pe::Rgb c = texture.at(static_cast<int>(tx), static_cast<int>(ty));
      if (!rules::is_transparent(c)) canvas.set(gx, gy, c);
    }
  }
}

// One overload per drawable kind; the scene's variant is visited, so a kind
// added to it and left out here does not compile.
common::Status draw(Image& canvas, const Scene& scene, const Placement& at, const StaticImage& d) {
  HOST_TRY_ASSIGN(bitmap, picture(scene, at.resource_id));
  draw_picture(canvas, *bitmap, at.position_x, at.position_y, rules::keys_black(d));
  return common::Ok{};
}

common::Status draw(Image& canvas, const Scene&, const Placement& at, const TextBox& d) {
  return draw_text_box(canvas, Rect::of(canvas), d, at.position_x, at.position_y);
}

common::Status draw(Image& canvas, const Scene& scene, const Placement& at, const Slider& d) {
  HOST_TRY_ASSIGN(bitmap, picture(scene, at.resource_id));
  // An axis with no whole-pixel value leaves the slider undrawn without an error. The picture is
  // looked up first, so a missing one is still reported.
  const auto dx = rules::whole_pixels(d.x.displacement());
  const auto dy = rules::whole_pixels(d.y.displacement());
  if (dx && dy) {
    // The sum is taken in 64 bits so that a position near int's limit cannot wrap back onto the
    // canvas.
    draw_picture(canvas, *bitmap, int64_t{at.position_x} + *dx, int64_t{at.position_y} + *dy,
                 rules::keys_black(d));
  }
  return common::Ok{};
}

common::Status draw(Image& canvas, const Scene& scene, const Placement& at, const Icon& d) {
  // A count of 3 allows states 0, 1 and 2. A count of 0 or less sets no upper limit, but a
  // negative state still fails.
  if (d.state < 0 || (d.state_count > 0 && d.state >= d.state_count)) {
    return common::make_error("state " + std::to_string(d.state) + " is outside 0 to " +
                            std::to_string(d.state_count - 1));
  }
  // An icon draws the picture chosen for its state, not the placement's resource_id; the placement
  // gives only the position.
  HOST_TRY_ASSIGN(bitmap, picture(scene, d.picture));
  draw_picture(canvas, *bitmap, at.position_x, at.position_y, rules::keys_black(d));
  return common::Ok{};
}

common::Status draw(Image& canvas, const Scene& scene, const Placement& at, const Sprite& d) {
  HOST_TRY_ASSIGN(bitmap, picture(scene, at.resource_id));
  // Without a placement the sprite is left out and the draw still succeeds.
  if (const auto place = rules::place_sprite(at, d)) draw_sprite(canvas, *bitmap, *place);
  return common::Ok{};
}

common::Status draw_element(Image& canvas, const Scene& scene, const SceneElement& e) {
  return std::visit([&](const auto& d) { return draw(canvas, scene, e.place, d); }, e.drawn);
}

}  // namespace

common::Result<Image> render_scene(const Scene& scene, RenderOptions options) {
  const std::string gauge = "gauge '" + scene.gauge_name + "'";
  if (options.zoom < 1 || options.zoom > kMaxZoom) {
    return common::make_error("zoom " + std::to_string(options.zoom) + " is outside 1 to " +
                            std::to_string(kMaxZoom));
  }
  if (scene.elements.empty()) return common::make_error(gauge + ": no elements to draw");
  const SceneElement& root = scene.elements.front();
  if (!std::holds_alternative<StaticImage>(root.drawn)) {
    return common::make_error(gauge + ": root element is a " + kind_name(root.drawn) +
                            ", not a static image");
  }
  auto root_picture = picture(scene, root.place.resource_id);
  if (!root_picture) return root_picture.error().within(gauge + ", root element");
  // The canvas is the root picture, whatever the root's position says; every
  // child is clipped to it.
  Image canvas((*root_picture)->width, (*root_picture)->rows());
  // The root is copied without keying, so its black pixels stay as they are.
  draw_picture(canvas, **root_picture, 0, 0, false);

  // The index counts the root as element 0, so the first child is reported as element 1.
  for (size_t i = 1; i < scene.elements.size(); ++i) {
    const SceneElement& e = scene.elements[i];
    const common::Status drawn = draw_element(canvas, scene, e);
    if (!drawn) {
      return drawn.error().within(gauge + ", element " + std::to_string(i) + " (" +
                                  kind_name(e.drawn) + ")");
    }
  }
  // Zones are drawn after the zoom, so their outlines stay one pixel wide at any factor.
  Image out = zoom(canvas, options.zoom);
  if (options.zones) draw_zones(out, scene.zones, options.zoom);
  return out;
}

void draw_zones(Image& image, const std::vector<MouseZone>& zones, int zoom) {
  constexpr pe::Rgb kOutline{255, 0, 255};
  constexpr pe::Rgb kLabelBack{0, 0, 0};
  zoom = std::max(zoom, 1);
  // Labels grow more slowly than the picture: zoom 1 to 5 gives scale 1, 6 gives 2 and 32 gives
  // 10.
  const int scale = std::max(1, zoom / 3);
  for (const MouseZone& z : zones) {
    if (z.width <= 0 || z.height <= 0) continue;
    const int64_t x0 = int64_t{z.x} * zoom, y0 = int64_t{z.y} * zoom;
    // These are the last pixels inside the zone, not one past it: x = 10, width 4 at zoom 3 runs
    // from 30 to 41.
    const int64_t x1 = x0 + int64_t{z.width} * zoom - 1, y1 = y0 + int64_t{z.height} * zoom - 1;
    auto plot = [&](int64_t x, int64_t y) {
      if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
        image.set(static_cast<int>(x), static_cast<int>(y), kOutline);
      }
    };
    // The loop is cut to one pixel beyond the image, so a huge zone costs no more than the image's
    // width; plot drops what lies outside.
    for (int64_t x = std::max<int64_t>(x0, -1); x <= std::min<int64_t>(x1, image.width); ++x) {
      plot(x, y0), plot(x, y1);
    }
    for (int64_t y = std::max<int64_t>(y0, -1); y <= std::min<int64_t>(y1, image.height); ++y) {
      plot(x0, y), plot(x1, y);
    }
    char label[16];
    std::snprintf(label, sizeof label, "0x%X", static_cast<unsigned>(z.event_id));
    const int64_t lx = x0 + 2, ly = y0 + 2;
    // A label starting well outside is skipped, which also keeps the casts to int below in range.
    // The margin on the left and top lets a label that begins off the image still show its end.
    if (lx > image.width || ly > image.height || lx < -1024 || ly < -1024) continue;
    const int w = tiny_text_width(label, scale), h = kTinyGlyphHeight * scale;
    // The backing reaches one pixel past the text on each side, and is cut to the image because
    // set checks no bounds.
    const Rect back = Rect::sized(static_cast<int>(lx) - 1, static_cast<int>(ly) - 1, w + 2, h + 2)
                          .intersect(Rect::of(image));
    for (int y = back.y0; y < back.y1; ++y) {
      for (int x = back.x0; x < back.x1; ++x) image.set(x, y, kLabelBack);
    }
    draw_tiny_text(image, Rect::of(image), label, static_cast<int>(lx), static_cast<int>(ly), scale, kOutline);
  }
}

namespace {

int caption_height(bool captions, const SheetOptions& options) {
  // Room for the text, a third more and 4 pixels: a caption size of 12 gives 12 + 4 + 4 = 20.
  return captions ? options.caption_size + options.caption_size / 3 + 4 : 0;
}

int sheet_columns(int n, const SheetOptions& options) {
  // A given column count is capped at n, so no column stays empty. Otherwise the square root is
  // rounded up: 5 frames get 3 columns.
  return options.columns > 0 ? std::min(options.columns, n)
                             : static_cast<int>(std::ceil(std::sqrt(double(n))));
}

}  // namespace

int caption_width(const std::string& caption, const SheetOptions& options) {
  if (caption.empty()) return 0;
  auto w = plain_text_width(caption, options.caption_size);
  // Text that cannot be measured counts as 0 wide, which contact_sheet treats as no caption.
  return w ? *w : 0;
}

SheetSize sheet_size(int n, int frame_width, int frame_height, int caption_width, bool captions,
                     const SheetOptions& options) {
  const int64_t gap = std::max(options.gap, 0);
  if (n <= 0) return {std::max<int64_t>(1, 2 * gap), std::max<int64_t>(1, 2 * gap)};
  const int64_t cell_w = std::max({1, frame_width, caption_width});
  const int64_t cell_h = std::max(1, frame_height) + caption_height(captions, options);
  const int64_t columns = sheet_columns(n, options);
  const int64_t rows = (n + columns - 1) / columns;
  // One gap leads and one follows each cell. Five 100 x 50 frames with narrower captions at the
  // default options make 3 columns and 2 rows of 100 x 70 cells: 8 + 3 * 108 = 332 wide, 8 + 2 *
  // 78 = 164 high.
  return {gap + columns * (cell_w + gap), gap + rows * (cell_h + gap)};
}

Image contact_sheet(const std::vector<Image>& frames, const std::vector<std::string>& captions,
                    const SheetOptions& options) {
  const int gap = std::max(options.gap, 0);
  const int n = static_cast<int>(frames.size());
  if (n == 0) return Image(std::max(1, 2 * gap), std::max(1, 2 * gap), options.background);

  std::vector<int> widths(frames.size(), 0);
  bool any_caption = false;
  // Captions may be fewer than frames; a frame without one keeps width 0, and surplus captions are
  // ignored.
  for (size_t i = 0; i < frames.size() && i < captions.size(); ++i) {
    widths[i] = caption_width(captions[i], options);
    any_caption |= widths[i] > 0;
  }
  int cell_w = 1, frame_h = 1;
  for (size_t i = 0; i < frames.size(); ++i) {
    // All cells share one size, that of the widest frame or caption and the tallest frame.
    cell_w = std::max({cell_w, frames[i].width, widths[i]});
    frame_h = std::max(frame_h, frames[i].height);
  }
  const int caption_h = caption_height(any_caption, options);
  const int cell_h = frame_h + caption_h;
  const int columns = sheet_columns(n, options);
  // cell_w already covers the captions, so the caption width is passed as 0.
  const SheetSize size = sheet_size(n, cell_w, frame_h, 0, any_caption, options);
  Image sheet(static_cast<int>(size.width), static_cast<int>(size.height), options.background);

  for (int i = 0; i < n; ++i) {
    const int cx = gap + (i % columns) * (cell_w + gap);
    const int cy = gap + (i / columns) * (cell_h + gap);
    const Image& f = frames[i];
    // A narrower frame is centred across its cell, while a shorter one stays at the top, so
    // captions in a row line up.
    const int fx = cx + (cell_w - f.width) / 2;
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) sheet.set(fx + x, cy + y, f.at(x, y));
    }
    if (widths[i] > 0) {
      const Rect cell = Rect::sized(cx, cy + frame_h, cell_w, caption_h);
      // A font that fails here failed while measuring too, so this is drawn.
      (void)draw_plain_text(sheet, cell, captions[i], cx + (cell_w - widths[i]) / 2,
                            cy + frame_h + 2, options.caption_size, options.caption_colour);
    }
  }
  return sheet;
}

}  // namespace render
