/*
 * Turns a face name and weight into a font file, opens it at a pixel size, and measures and blends
 * single lines of text onto an image. The public functions at the end each take the font system's
 * lock, open a face, measure the line and hand it to draw_line; a text box first has its size
 * searched for by pick_size. Font choices and open faces are cached in one shared FontSystem,
 * whose methods expect the lock to be held already. A face handle stays good only until a later
 * open, so callers keep the lock from opening to the last use.
 */
#include "text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

namespace render {

// Rectangles that do not overlap give x0 > x1 or y0 > y1; empty() and contains() both handle that,
// so the result needs no clean-up.
Rect Rect::intersect(const Rect& o) const {
  return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

namespace {

constexpr int kMaxPixelSize = 512;
constexpr size_t kMaxOpenFaces = 64;
constexpr const char* kCaptionFace = "Liberation Mono";

// Compares without regard to case. "regular" and "normal" count as style words, so they leave the
// family name, but they set neither flag.
bool is_style_word(std::string word, bool& bold, bool& italic) {
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "bold") return bold = true;
  if (word == "italic" || word == "oblique") return italic = true;
  return word == "regular" || word == "normal";
}

// Rounds down for negative n too: -3 gives -2, where plain division gives -1. Centring needs this
// when the line is larger than its box.
int floor_half(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }

// The size is part of the key because FT_Set_Pixel_Sizes changes the face itself; each size
// therefore gets its own FT_Face.
struct FaceKey {
  std::string face;
  int32_t weight;
  int size;  // 0: unsized, for design units
  auto operator<=>(const FaceKey&) const = default;
};

// A plain copy of the handle: faces_ in FontSystem owns the face, so holders must not free it.
struct OpenFace {
  FT_Face face = nullptr;
  bool embolden = false;
};

// Line measures of a text at one size, in whole pixels.
struct LineMeasure {
  int ascent = 0;
  int descent = 0;
  int width = 0;
  int height() const { return ascent + descent; }
};

// One process-wide font system: fontconfig's choices and FreeType's faces
// behind one lock (FreeType faces are not safe to share between threads).
class FontSystem {
 public:
  static FontSystem& get() {
    static FontSystem system;
    return system;
  }

  // Taken by the public functions, not by the methods here. It is not recursive, so a method that
  // locked it would deadlock under its caller.
  std::mutex lock;

  // Only successes are cached; a face that failed to match is looked up again on the next call.
  common::Result<FontChoice> choose(const std::string& face, int32_t weight) {
    const std::pair<std::string, int32_t> key{face, weight};
    if (auto it = choices_.find(key); it != choices_.end()) return it->second;
    HOST_TRY_ASSIGN(choice, match(face, weight));
    choices_.emplace(key, choice);
    return choice;
  }

  common::Result<OpenFace> open(const std::string& face, int32_t weight, int size) {
    const FaceKey key{face, weight, size};
    if (auto it = faces_.find(key); it != faces_.end()) return it->second;
    HOST_TRY_ASSIGN(choice, choose(face, weight));
    if (!library_) return common::make_error("FreeType could not start");
    // A full cache is emptied whole, which invalidates every OpenFace returned before. Callers
    // must finish with one face before they open another size.
    if (faces_.size() >= kMaxOpenFaces) close_all();
    OpenFace open;
    open.embolden = choice.embolden;
    if (FT_New_Face(library_, choice.file.c_str(), choice.index, &open.face) != 0) {
      return common::make_error("font file " + choice.file + " for face \"" + face +
                              "\" does not open");
    }
    // Size 0 skips this and leaves the face in design units. On failure the face is not yet in
    // faces_, so nothing else would free it.
    if (size > 0 && FT_Set_Pixel_Sizes(open.face, 0, static_cast<FT_UInt>(size)) != 0) {
      FT_Done_Face(open.face);
      return common::make_error("font " + choice.file + " has no pixel size " +
                              std::to_string(size));
    }
    faces_.emplace(key, open);
    return open;
  }

 private:
  FontSystem() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    FcInit();
  }
  ~FontSystem() {
    // Faces go first: FT_Done_FreeType destroys the library's faces as well, and closing them
    // afterwards would touch freed memory.
    close_all();
    if (library_) FT_Done_FreeType(library_);
    FcFini();  // this renderer is fontconfig's only user in the process
  }

  void close_all() {
    for (auto& [key, open] : faces_) FT_Done_Face(open.face);
    faces_.clear();
  }

  // Style words are taken from the end, so "Arial Bold Italic" leaves "Arial" with both flags set.
  // The last remaining word is never tested, so a face called just "Bold" keeps it as its family.
  static common::Result<FontChoice> match(const std::string& face, int32_t weight) {
    FontChoice choice;
    std::vector<std::string> words;
    std::istringstream in(face);
    for (std::string word; in >> word;) words.push_back(word);
    // Style words come off the end while a family name remains.
    while (words.size() > 1 && is_style_word(words.back(), choice.bold, choice.italic)) {
      words.pop_back();
    }
    for (const auto& word : words) choice.family += (choice.family.empty() ? "" : " ") + word;
    // The words set a floor of 700: "Bold" with weight 300 becomes 700, with 800 it stays 800. The
    // bold flag is then recomputed, so a weight of 600 or more sets it without any style word.
    int open_type_weight = std::clamp(weight == 0 ? 400 : weight, 1, 1000);
    if (choice.bold) open_type_weight = std::max(open_type_weight, 700);
    choice.bold = open_type_weight >= 600;

    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(choice.family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(open_type_weight));
    FcPatternAddInteger(pattern, FC_SLANT, choice.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to run before FcFontMatch, which expects a pattern completed by the
    // configuration's rules and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return common::make_error("fontconfig finds no font for face \"" + face + "\"");

    // The strings read below belong to found, so they are copied into choice before it is
    // destroyed.
    FcChar8* text = nullptr;
    if (FcPatternGetString(found, FC_FILE, 0, &text) == FcResultMatch) {
      choice.file = reinterpret_cast<const char*>(text);
    }
    if (FcPatternGetString(found, FC_FAMILY, 0, &text) == FcResultMatch) {
      choice.matched_family = reinterpret_cast<const char*>(text);
    }
    if (FcPatternGetString(found, FC_STYLE, 0, &text) == FcResultMatch) {
      choice.matched_style = reinterpret_cast<const char*>(text);
    }
    int index = 0;
    if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch) choice.index = index;
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden) == FcResultMatch) {
      choice.embolden = embolden == FcTrue;
    }
    FcPatternDestroy(found);
    if (choice.file.empty()) {
      return common::make_error("fontconfig names no file for face \"" + face + "\"");
    }
    return choice;
  }

  FT_Library library_ = nullptr;
  std::map<std::pair<std::string, int32_t>, FontChoice> choices_;
  std::map<FaceKey, OpenFace> faces_;
};

// Loads the glyph for one byte of text (Latin-1), hinted, unrendered.
bool load_glyph(const OpenFace& open, unsigned char byte) {
  // Latin-1 bytes equal their Unicode code points, so no conversion is needed. A character the
  // font lacks gives index 0, its missing-glyph shape.
  const FT_UInt index = FT_Get_Char_Index(open.face, byte);
  if (FT_Load_Glyph(open.face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
  // Emboldening can widen the advance as well as the outline. Measuring and drawing both load
  // glyphs here, so their widths agree.
  if (open.embolden) FT_GlyphSlot_Embolden(open.face->glyph);
  return true;
}

// Needs a sized face. FreeType counts in 1/64 pixel: heights round up, so an ascender of 784
// (12.25 pixels) gives 13, and the width rounds to nearest, so 1000 gives 16. Glyphs that fail to
// load add nothing, just as draw_line skips them.
LineMeasure measure(const OpenFace& open, const std::string& text) {
  const FT_Size_Metrics& m = open.face->size->metrics;
  LineMeasure line;
  line.ascent = static_cast<int>((m.ascender + 63) >> 6);
  line.descent = static_cast<int>((-m.descender + 63) >> 6);
  FT_Pos advance = 0;
  for (unsigned char c : text) {
    if (load_glyph(open, c)) advance += open.face->glyph->advance.x;
  }
  line.width = static_cast<int>((advance + 32) >> 6);
  return line;
}

bool fits(const LineMeasure& line, int width, int height) {
  return line.height() <= height && line.width <= width;
}

// The pixel-size rule (see text.h); the caller holds the lock.
common::Result<int> pick_size(FontSystem& fonts, const TextBox& box) {
  if (box.box_width <= 0 || box.box_height <= 0) return 1;
  // First guess from design units, then whole-pixel measures settle it.
  HOST_TRY_ASSIGN(design, fonts.open(box.font_face, box.font_weight, 0));
  const FT_Face f = design.face;
  const double line_units = std::max<double>(1, f->ascender - f->descender);
  // With a 2048-unit em and a 2288-unit line, a box 20 high gives 17.9. The width gives a second
  // guess below, and the smaller one is truncated to a whole size.
  double guess = box.box_height * f->units_per_EM / line_units;
  FT_Fixed advance_units = 0;
  for (unsigned char c : box.text) {
    FT_Fixed a = 0;
    if (FT_Get_Advance(f, FT_Get_Char_Index(f, c), FT_LOAD_NO_SCALE, &a) == 0) advance_units += a;
  }
  if (advance_units > 0) guess = std::min(guess, static_cast<double>(box.box_width) * f->units_per_EM / advance_units);
  int size = std::clamp(static_cast<int>(guess), 1, kMaxPixelSize);

  // Opening sizes may empty the face cache, so design and f must not be used from here on.
  auto fits_at = [&](int s) -> common::Result<bool> {
    HOST_TRY_ASSIGN(open, fonts.open(box.font_face, box.font_weight, s));
    return fits(measure(open, box.text), box.box_width, box.box_height);
  };
  for (;;) {  // down while too big
    HOST_TRY_ASSIGN(ok, fits_at(size));
    // Size 1 is accepted even when the text does not fit; drawing then relies on clipping.
    if (ok || size == 1) break;
    --size;
  }
  for (;;) {  // up while the next size still fits
    if (size == kMaxPixelSize) break;
    HOST_TRY_ASSIGN(ok, fits_at(size + 1));
    if (!ok) break;
    ++size;
  }
  return size;
}

// Adding 127 rounds to nearest. Coverage must be 0 to 255: 0 returns under and 255 returns over
// exactly, while 100 under 200 at 128 gives 150.
uint8_t mix(uint8_t under, uint8_t over, unsigned coverage) {
  return static_cast<uint8_t>((under * (255 - coverage) + over * coverage + 127) / 255);
}

// Draws text with its baseline at (x, baseline), clipped, blending
// FreeType's coverage of colour over what the canvas holds.
void draw_line(Image& canvas, const Rect& clip, const OpenFace& open, const std::string& text, int x,
               int baseline, pe::Rgb colour) {
  // The pen keeps its 1/64 pixel fractions and is rounded only to place each glyph, so rounding
  // errors do not add up along the line.
  FT_Pos pen = FT_Pos{x} * 64;
  for (unsigned char c : text) {
    if (!load_glyph(open, c)) continue;
    FT_GlyphSlot slot = open.face->glyph;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = slot->bitmap;
      const int left = static_cast<int>((pen + 32) >> 6) + slot->bitmap_left;
      const int top = baseline - slot->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row) {
        const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
          const int gx = left + static_cast<int>(col), gy = top + static_cast<int>(row);
          // Callers have already intersected clip with the canvas, so a pixel that passes lies on
          // the image.
          if (!clip.contains(gx, gy)) continue;
          unsigned coverage = 0;
          if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            // Scales the grey levels to 0..255; with 256 levels the value is unchanged.
            coverage = src[col] * 255u / std::max(1, bm.num_grays - 1);
          } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            // Eight pixels a byte, leftmost in the top bit: column 10 is bit 5 of byte 1.
            coverage = (src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
          }
          if (coverage == 0) continue;
          const pe::Rgb under = canvas.at(gx, gy);
          canvas.set(gx, gy, {mix(under.r, colour.r, coverage), mix(under.g, colour.g, coverage),
                              mix(under.b, colour.b, coverage)});
        }
      }
    }
    pen += slot->advance.x;
  }
}

// Red is the lowest byte: 0x00FF8040 gives r 0x40, g 0x80, b 0xFF.
pe::Rgb from_colorref(uint32_t c) {
  return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
}

}  // namespace

common::Result<FontChoice> choose_font(const std::string& face, int32_t weight) {
  FontSystem& fonts = FontSystem::get();
  std::lock_guard guard(fonts.lock);
  return fonts.choose(face, weight);
}

common::Result<int> text_pixel_size(const TextBox& box) {
  FontSystem& fonts = FontSystem::get();
  std::lock_guard guard(fonts.lock);
  return pick_size(fonts, box);
}

common::Status draw_text_box(Image& canvas, const Rect& clip, const TextBox& box, int x, int y) {
  const Rect area = Rect::sized(x, y, box.box_width, box.box_height).intersect(clip).intersect(Rect::of(canvas));
  if (area.empty()) return common::Ok{};
  const pe::Rgb background = from_colorref(box.background_color);
  // The fill comes before any font work, so a font error still leaves the background painted.
  for (int gy = area.y0; gy < area.y1; ++gy) {
    for (int gx = area.x0; gx < area.x1; ++gx) canvas.set(gx, gy, background);
  }
  if (box.text.empty()) return common::Ok{};

  FontSystem& fonts = FontSystem::get();
  std::lock_guard guard(fonts.lock);
  HOST_TRY_ASSIGN(size, pick_size(fonts, box));
  HOST_TRY_ASSIGN(open, fonts.open(box.font_face, box.font_weight, size));
  const LineMeasure line = measure(open, box.text);
  // Placement uses the whole box, not the clipped area, so the text does not shift when part of
  // the box is cut off. Centre wins over right, and vertical centre over bottom, when both flags
  // are set.
  int left = x, top = y;
  if (box.layout_flags & kDtCenter) {
    left += floor_half(box.box_width - line.width);
  } else if (box.layout_flags & kDtRight) {
    left += box.box_width - line.width;
  }
  if (box.layout_flags & kDtVCenter) {
    top += floor_half(box.box_height - line.height());
  } else if (box.layout_flags & kDtBottom) {
    top += box.box_height - line.height();
  }
  draw_line(canvas, area, open, box.text, left, top + line.ascent, from_colorref(box.text_color));
  return common::Ok{};
}

common::Result<int> plain_text_width(const std::string& text, int pixel_size) {
  FontSystem& fonts = FontSystem::get();
  std::lock_guard guard(fonts.lock);
  // The clamp also keeps 0 from reaching open, where it means an unsized face that measure cannot
  // use. draw_plain_text clamps alike, so this width matches what it draws.
  HOST_TRY_ASSIGN(open, fonts.open(kCaptionFace, 400, std::clamp(pixel_size, 1, kMaxPixelSize)));
  return measure(open, text).width;
}

common::Status draw_plain_text(Image& canvas, const Rect& clip, const std::string& text, int x,
                             int top, int pixel_size, pe::Rgb colour) {
  FontSystem& fonts = FontSystem::get();
  std::lock_guard guard(fonts.lock);
  HOST_TRY_ASSIGN(open, fonts.open(kCaptionFace, 400, std::clamp(pixel_size, 1, kMaxPixelSize)));
  const LineMeasure line = measure(open, text);
  draw_line(canvas, clip.intersect(Rect::of(canvas)), open, text, x, top + line.ascent, colour);
  return common::Ok{};
}

}  // namespace render
