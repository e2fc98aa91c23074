/*
 * Looks up each character's 3 by 5 bitmap and paints its set bits as square blocks of scale
 * pixels, moving on by a fixed advance even when there is no glyph.
 */
#include "tiny_font.h"

#include <cctype>
#include <cstdint>

namespace render {
namespace {

// Five rows of three bits each, leftmost pixel in the high bit.
struct TinyGlyph {
  char c;
  uint8_t rows[kTinyGlyphHeight];
};

constexpr TinyGlyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}}, {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}},
    {'F', {7, 4, 6, 4, 4}}, {'x', {0, 0, 5, 2, 5}},
};

const TinyGlyph* find(char c) {
  // 'x' is stored in lower case, so it skips the upper-casing that lets 'a' find 'A'.
  if (c != 'x') c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& g : kGlyphs) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

}  // namespace

int tiny_text_width(const std::string& text, int scale) {
  if (text.empty()) return 0;
  // No blank column follows the last glyph: three characters at scale 2 give (3 * 4 - 1) * 2 = 22.
  return (static_cast<int>(text.size()) * kTinyAdvance - 1) * scale;
}

void draw_tiny_text(Image& image, const Rect& clip, const std::string& text, int x, int y,
                    int scale, pe::Rgb colour) {
  const Rect area = clip.intersect(Rect::of(image));
  for (char c : text) {
    if (const TinyGlyph* g = find(c)) {
      for (int row = 0; row < kTinyGlyphHeight * scale; ++row) {
        for (int col = 0; col < kTinyGlyphWidth * scale; ++col) {
          // At scale 2, columns 0 to 5 read bits 2, 2, 1, 1, 0, 0, so each bit becomes a 2 by 2
          // block.
          const bool ink = (g->rows[row / scale] >> (kTinyGlyphWidth - 1 - col / scale)) & 1;
          if (ink && area.contains(x + col, y + row)) image.set(x + col, y + row, colour);
        }
      }
    }
    x += kTinyAdvance * scale;
  }
}

}  // namespace render
