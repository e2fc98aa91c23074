// Text for the renderer: the face a record names, found through fontconfig,
// drawn with FreeType. Faces are opened once per (face, weight, pixel size)
// and kept for the life of the process; every call here is thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "image.h"
#include "scene.h"

namespace render {

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  static Rect of(const Image& image) { return {0, 0, image.width, image.height}; }
  static Rect sized(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }
  Rect intersect(const Rect& o) const;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The layout flags a text box honours (Windows DT_* values).
inline constexpr uint32_t kDtCenter = 0x01;
inline constexpr uint32_t kDtRight = 0x02;
inline constexpr uint32_t kDtVCenter = 0x04;
inline constexpr uint32_t kDtBottom = 0x08;
inline constexpr uint32_t kDtSingleLine = 0x20;

// What a face name and weight resolve to. A name ending in style words
// ("Courier New Bold", "Arial Bold Italic") asks for the family without them
// in that style; the weight (400 normal, 700 bold, 0 normal) can only make
// the face bolder than the words say.
struct FontChoice {
  std::string family;          // asked of fontconfig, style words removed
  bool bold = false;
  bool italic = false;
  std::string matched_family;  // what fontconfig found, e.g. "Liberation Mono"
  std::string matched_style;   // e.g. "Bold"
  std::string file;
  int index = 0;
  bool embolden = false;       // fontconfig asks for synthetic bold
};
common::Result<FontChoice> choose_font(const std::string& face, int32_t weight);

// The font's pixel size for a box: the largest whole size (1 at least, 512
// at most) at which the line (ascender to descender) fits the box height and
// the whole text's advance fits the box width.
common::Result<int> text_pixel_size(const TextBox& box);

// Fills the box at (x, y) with its background colour and draws its text on
// one line, antialiased, placed by the layout flags (DT_CENTER or DT_RIGHT,
// else left; DT_VCENTER or DT_BOTTOM, else top), all within clip and the box.
// Text bytes are read as Latin-1.
common::Status draw_text_box(Image& canvas, const Rect& clip, const TextBox& box, int x, int y);

// Plain captions: text in Liberation Mono at pixel_size, top-left at
// (x, top), blended over what is there.
common::Result<int> plain_text_width(const std::string& text, int pixel_size);
common::Status draw_plain_text(Image& canvas, const Rect& clip, const std::string& text, int x,
                             int top, int pixel_size, pe::Rgb colour);

}  // namespace render
