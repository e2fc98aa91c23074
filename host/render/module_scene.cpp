/*
 * Turns a refreshed module into a Scene by pairing each element's header placement with the
 * drawable its kind yields. std::visit picks the drawable overload by the element's type, so a
 * kind with no matching overload stops the build. Element order must be kept, because render_scene
 * takes the first as the root and draws the rest in turn.
 */
#include "module_scene.h"

#include <variant>

namespace render {

namespace {

// Each kind's drawable: its record's drawing fields and its state after the
// refresh.
Drawable drawable(const gaugehost::StaticImage&) { return StaticImage{}; }

Drawable drawable(const gaugehost::Text& r) {
  TextBox box;
  box.text = r.state.text;
  box.box_width = r.box_width;
  box.box_height = r.box_height;
  box.text_color = r.text_color;
  box.background_color = r.background_color;
  box.font_face = r.font_face;
  box.font_weight = r.font_weight;
  box.layout_flags = r.layout_flags;
  return box;
}

Drawable drawable(const gaugehost::Slider& r) {
  // Number and scale go over unmultiplied; the renderer asks each axis for its displacement when
  // it draws.
  return Slider{{r.state.x_number, r.x.scale}, {r.state.y_number, r.y.scale}};
}

Drawable drawable(const gaugehost::Icon& r) {
  // The picture number is resolved here, so the renderer needs the state and count only for its
  // range check.
  return Icon{r.state.state, r.state_count, gaugehost::picture_of_state(r, r.state.state)};
}

Drawable drawable(const gaugehost::Sprite& r) {
  return Sprite{{r.state.x_number, r.x.scale},
                {r.state.y_number, r.y.scale},
                {r.state.turn_number, r.turn.scale},
                r.texture_scale_x,
                r.texture_scale_y};
}

}  // namespace

Scene scene_of(const gaugehost::Module& module) {
  Scene scene;
  scene.gauge_name = module.header().name;
  scene.pictures = module.pictures();
  for (const gaugehost::ElementState& s : module.elements()) {
    const gaugehost::ElementHeaderRecord& h = s.header();
    scene.elements.push_back(
        {{h.resource_id, h.position_x, h.position_y, h.origin_x, h.origin_y, h.image_flags},
         std::visit([](const auto& kind) { return drawable(kind); }, s.element)});
  }
  for (const gaugehost::MouseRectRecord& r : module.mouse_list()) {
    // Records of other types in the list give no zone.
    if (r.type != layout::kMouseChild) continue;
    scene.zones.push_back({r.gauge_x, r.gauge_y, r.width, r.height, r.cursor, r.event_id});
  }
  return scene;
}

}  // namespace render
