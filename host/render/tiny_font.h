// A 3 x 5 pixel font for hexadecimal labels ("0x100D7"), so zone labels
// need no font file and come out the same everywhere.
#pragma once

#include <string>

#include "image.h"
#include "text.h"

namespace render {

inline constexpr int kTinyGlyphWidth = 3;
inline constexpr int kTinyGlyphHeight = 5;
inline constexpr int kTinyAdvance = 4;  // glyph plus one blank column

// Width in pixels of text at the given pixel scale.
int tiny_text_width(const std::string& text, int scale);
// Draws 0-9, A-F (either case) and x; any other character leaves a blank.
void draw_tiny_text(Image& image, const Rect& clip, const std::string& text, int x, int y,
                    int scale, pe::Rgb colour);

}  // namespace render
