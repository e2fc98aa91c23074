// The renderer: a Scene (one gauge after one refresh) to RGB pixels, by the
// host's drawing rules in rules.h, plus the overlays and sheets the command
// line shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "image.h"
#include "scene.h"

namespace render {

inline constexpr int kMaxZoom = 32;

// The largest picture the host draws in one piece (a sweep's sheet, a panel
// at its zoom): 64 megapixels. A caller refuses a larger one before drawing.
inline constexpr int64_t kMaxPicturePixels = int64_t{64} << 20;
inline bool too_large_to_draw(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width > kMaxPicturePixels / height;
}

struct RenderOptions {
  int zoom = 1;        // whole factor, 1 to kMaxZoom, nearest neighbour
  bool zones = false;  // outline the mouse zones and label them with their event numbers
};

// Draws the root picture, then the children in list order, each clipped to
// the root picture; the result is the root's size times the zoom. A missing
// root, a missing picture, an icon state outside its count or an element kind
// this host does not draw is an Error naming the gauge and the element.
common::Result<Image> render_scene(const Scene& scene, RenderOptions options = {});

// Outlines each zone (gauge pixels, scaled by zoom) on an image the renderer
// made at that zoom, with its event number in hex at its top-left corner.
void draw_zones(Image& image, const std::vector<MouseZone>& zones, int zoom);

// Frames in a grid, each with its caption centred under it. columns 0 picks
// a near-square grid. Captions are drawn in Liberation Mono; if no font can
// be opened the captions are left out and the frames still laid out.
struct SheetOptions {
  int columns = 0;
  int gap = 8;              // pixels between cells and around the sheet
  int caption_size = 12;    // font pixel size of the captions
  pe::Rgb background{40, 40, 40};
  pe::Rgb caption_colour{230, 230, 230};
};
Image contact_sheet(const std::vector<Image>& frames, const std::vector<std::string>& captions,
                    const SheetOptions& options = {});

// The size contact_sheet gives n frames of at most frame_width x
// frame_height pixels whose widest caption is caption_width pixels wide
// (captions: whether any frame has one), computed in 64 bits so that a
// caller can refuse a sheet too large to draw before drawing anything.
struct SheetSize {
  int64_t width = 0, height = 0;
  int64_t pixels() const { return width * height; }
};
SheetSize sheet_size(int n, int frame_width, int frame_height, int caption_width, bool captions,
                     const SheetOptions& options = {});
// How wide contact_sheet draws a caption; 0 where it draws none.
int caption_width(const std::string& caption, const SheetOptions& options = {});

}  // namespace render
