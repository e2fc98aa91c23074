#include "module_scene.h"

#include <variant>

namespace render {

namespace {

// Each kind's part of its scene element: its record's drawing fields and its
// state after the refresh.
void add_kind(SceneElement&, const gaugehost::StaticImage&) {}

void add_kind(SceneElement& e, const gaugehost::Text& r) {
  TextBox box;
  box.text = r.state.text;
  box.box_width = r.box_width;
  box.box_height = r.box_height;
  box.text_color = r.text_color;
  box.background_color = r.background_color;
  box.font_face = r.font_face;
  box.font_weight = r.font_weight;
  box.layout_flags = r.layout_flags;
  e.text = box;
}

void add_kind(SceneElement& e, const gaugehost::Slider& r) {
  e.x = {r.state.x_number, r.x.scale};
  e.y = {r.state.y_number, r.y.scale};
}

void add_kind(SceneElement& e, const gaugehost::Icon& r) {
  e.state = r.state.state;
  e.state_count = r.state_count;
}

void add_kind(SceneElement& e, const gaugehost::Sprite& r) {
  e.x = {r.state.x_number, r.x.scale};
  e.y = {r.state.y_number, r.y.scale};
  e.turn = {r.state.turn_number, r.turn.scale};
  e.texture_scale_x = r.texture_scale_x;
  e.texture_scale_y = r.texture_scale_y;
}

}  // namespace

Scene scene_of(const gaugehost::Module& module) {
  Scene scene;
  scene.gauge_name = module.header().name;
  scene.pictures = module.pictures();
  for (const gaugehost::ElementState& s : module.elements()) {
    const gaugehost::ElementHeaderRecord& h = s.header();
    SceneElement e;
    e.kind = h.kind;
    e.resource_id = h.resource_id;
    e.position_x = h.position_x;
    e.position_y = h.position_y;
    e.origin_x = h.origin_x;
    e.origin_y = h.origin_y;
    e.image_flags = h.image_flags;
    std::visit([&e](const auto& kind) { add_kind(e, kind); }, s.element);
    scene.elements.push_back(std::move(e));
  }
  for (const gaugehost::MouseRectRecord& r : module.mouse_list()) {
    if (r.type != layout::kMouseChild) continue;
    scene.zones.push_back({r.gauge_x, r.gauge_y, r.width, r.height, r.cursor, r.event_id});
  }
  return scene;
}

}  // namespace render
