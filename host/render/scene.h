// What the renderer draws: one gauge's elements as the host has computed
// them for one refresh. scene_of (module_scene.h) fills a Scene from a
// refreshed module's element states; the renderer turns it into pixels.
// Nothing here refers to guest memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pe/bitmap.h"

namespace render {

struct TextBox {
  std::string text;              // what the callback left in the buffer
  int32_t box_width = 0;
  int32_t box_height = 0;
  uint32_t text_color = 0;       // 0x00BBGGRR, as in the record
  uint32_t background_color = 0; // 0x00BBGGRR
  std::string font_face;         // e.g. "Courier New Bold"
  int32_t font_weight = 400;
  uint32_t layout_flags = 0;     // DT_* flags
};

struct Motion {                  // one motion group as the host computed it
  double number = 0.0;           // callback result or the variable's value
  double scale = 0.0;
  double displacement() const { return number * scale; }
};

struct SceneElement {
  uint32_t kind = 0;             // layout::ElementKind
  int32_t resource_id = -1;
  int32_t position_x = 0;
  int32_t position_y = 0;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  uint32_t image_flags = 0;
  std::optional<TextBox> text;   // string elements
  Motion x, y, turn;             // sliders (x, y) and sprites (x, y, turn)
  int32_t state = 0;             // icons: the state the callback returned
  int32_t state_count = 0;
  float texture_scale_x = 1.0f;  // sprites
  float texture_scale_y = 1.0f;
};

struct MouseZone {               // a child rectangle of the mouse list, gauge pixels
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t cursor = 0;
  uint32_t event_id = 0;
};

struct Scene {
  std::string gauge_name;
  std::vector<SceneElement> elements;        // root first, then the children in list order
  std::map<int32_t, pe::Bitmap> pictures;    // every bitmap resource of the module, by number
  std::vector<MouseZone> zones;              // child zones of the mouse list
};

}  // namespace render
