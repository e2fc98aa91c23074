// What the renderer draws: one gauge's elements as the host has computed
// them for one refresh, each a drawable kind with the placement every kind
// shares. scene_of (module_scene.h, a target of its own) fills a Scene from a
// refreshed module's element states; the renderer turns it into pixels and
// needs nothing but the scene and its pictures. Nothing here refers to guest
// memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pe/bitmap.h"

namespace render {

// Where an element goes: what every kind has.
struct Placement {
  int32_t resource_id = -1;      // its picture (an icon's names its state's in Icon)
  int32_t position_x = 0;
  int32_t position_y = 0;
  int32_t origin_x = 0;          // a sprite's texture origin
  int32_t origin_y = 0;
  uint32_t image_flags = 0;
  bool operator==(const Placement&) const = default;
};

// The drawable kinds, one per element kind the host draws.
struct StaticImage {             // a picture where the record puts it
  static constexpr const char* kName = "static image";
  bool operator==(const StaticImage&) const = default;
};

struct TextBox {                 // a string element's text in its box
  static constexpr const char* kName = "string";
  std::string text;              // what the callback left in the buffer
  int32_t box_width = 0;
  int32_t box_height = 0;
  uint32_t text_color = 0;       // 0x00BBGGRR, as in the record
  uint32_t background_color = 0; // 0x00BBGGRR
  std::string font_face;         // e.g. "Courier New Bold"
  int32_t font_weight = 400;
  uint32_t layout_flags = 0;     // DT_* flags
  bool operator==(const TextBox&) const = default;
};

struct Motion {                  // one motion group as the host computed it
  double number = 0.0;           // callback result or the variable's value
  double scale = 0.0;
  double displacement() const { return number * scale; }
  bool operator==(const Motion&) const = default;
};

struct Slider {                  // a picture moved across and down
  static constexpr const char* kName = "slider";
  Motion x, y;
  bool operator==(const Slider&) const = default;
};

struct Icon {                    // one of state_count pictures
  static constexpr const char* kName = "icon";
  int32_t state = 0;             // the state the callback returned
  int32_t state_count = 0;
  int64_t picture = -1;          // the picture that state shows, by the host's rule
  bool operator==(const Icon&) const = default;
};

struct Sprite {                  // a texture shifted, scaled and turned
  static constexpr const char* kName = "sprite";
  Motion x, y, turn;
  float texture_scale_x = 1.0f;
  float texture_scale_y = 1.0f;
  bool operator==(const Sprite&) const = default;
};

using Drawable = std::variant<StaticImage, TextBox, Slider, Icon, Sprite>;

struct SceneElement {
  Placement place;
  Drawable drawn;
  bool operator==(const SceneElement&) const = default;
};

// "static image", "string", "slider", "icon", "sprite".
inline const char* kind_name(const Drawable& d) {
  return std::visit([](const auto& kind) { return kind.kName; }, d);
}

struct MouseZone {               // a child rectangle of the mouse list, gauge pixels
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t cursor = 0;
  uint32_t event_id = 0;
  bool operator==(const MouseZone&) const = default;
};

struct Scene {
  std::string gauge_name;
  std::vector<SceneElement> elements;        // root first, then the children in list order
  std::map<int32_t, pe::Bitmap> pictures;    // every bitmap resource of the module, by number
  std::vector<MouseZone> zones;              // child zones of the mouse list
};

}  // namespace render
