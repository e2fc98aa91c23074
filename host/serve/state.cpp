#include "state.h"

#include <cmath>
#include <limits>

#include "layout.h"
#include "module_scene.h"
#include "render.h"

namespace serve {

namespace {

using gaugehost::overloaded;

Json group_json(double number, double scale) {
  return {{"number", number_json(number)},
          {"scale", number_json(scale)},
          {"displacement", number_json(number * scale)}};
}

Json element_json(size_t index, const gaugehost::ElementState& s) {
  const gaugehost::ElementHeaderRecord& h = s.header();
  Json e = {{"index", index},
            {"kind", gaugehost::kind_name(h.kind)},
            {"position", {h.position_x, h.position_y}},
            {"instructions", s.instructions}};
  std::visit(overloaded{
                 [&](const gaugehost::StaticImage&) { e["picture"] = h.resource_id; },
                 [&](const gaugehost::Text& t) {
                   e["text"] = t.state.text;
                   e["result"] = number_json(t.state.result);
                 },
                 [&](const gaugehost::Slider& g) {
                   e["picture"] = h.resource_id;
                   e["x"] = group_json(g.state.x_number, g.x.scale);
                   e["y"] = group_json(g.state.y_number, g.y.scale);
                 },
                 [&](const gaugehost::Icon& i) {
                   e["picture"] = h.resource_id;
                   e["state"] = i.state.state;
                   e["state_count"] = i.state_count;
                 },
                 [&](const gaugehost::Sprite& g) {
                   e["picture"] = h.resource_id;
                   e["x"] = group_json(g.state.x_number, g.x.scale);
                   e["y"] = group_json(g.state.y_number, g.y.scale);
                   e["turn"] = group_json(g.state.turn_number, g.turn.scale);
                 },
             },
             s.element);
  return e;
}

// The child zones of the mouse list, each with the help number of the
// outermost parent that holds it.
Json zones_json(const gaugehost::Module& module) {
  constexpr uint32_t kParent = 1, kChild = 2;
  Json zones = Json::array();
  uint32_t help = 0;
  for (const gaugehost::MouseRectRecord& r : module.mouse_list()) {
    if (r.type == kParent && r.depth == 0) help = r.help_id;
    if (r.type != kChild) continue;
    zones.push_back({{"x", r.gauge_x},
                     {"y", r.gauge_y},
                     {"width", r.width},
                     {"height", r.height},
                     {"cursor", r.cursor},
                     {"event", r.event_id},
                     {"help", help}});
  }
  return zones;
}

}  // namespace

Json number_json(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

host::Result<double> number_from_json(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
  }
  return host::make_error("a value must be a number, \"nan\", \"inf\" or \"-inf\"");
}

RefreshOutcome refresh(gaugehost::Module& module, const std::map<uint32_t, double>& values) {
  for (const auto& [id, value] : values) module.set_variable(id, value);
  module.clear_trace();
  const uint64_t before = module.machine().total_instructions();
  RefreshOutcome outcome;
  outcome.status = module.refresh();
  outcome.instructions = module.machine().total_instructions() - before;
  return outcome;
}

std::string one_line(const host::Error& error) {
  return error.fault ? error.fault->describe() : error.message;
}

std::map<uint32_t, std::set<std::string>> variables_read(const gaugehost::Module& module) {
  std::map<uint32_t, std::set<std::string>> read;
  for (const gaugehost::VariableUse& u : module.variable_uses()) read[u.id].insert(u.where);
  return read;
}

Json refreshed_state(const gaugehost::Module& module) {
  Json state = {{"gauge", module.header().name}};
  Json elements = Json::array();
  for (size_t i = 0; i < module.elements().size(); ++i)
    elements.push_back(element_json(i, module.elements()[i]));
  state["elements"] = std::move(elements);
  state["zones"] = zones_json(module);
  Json calls = Json::array();
  for (const gaugehost::ServiceCall& c : module.trace())
    calls.push_back({{"slot", c.slot}, {"name", c.name}, {"args", c.args}, {"result", c.result}});
  state["services"] = std::move(calls);
  return state;
}

host::Result<std::pair<int, int>> picture_size(const gaugehost::Module& module) {
  HOST_TRY_ASSIGN(image, render::render_scene(render::scene_of(module)));
  return std::make_pair(image.width, image.height);
}

host::Result<render::Image> picture(const gaugehost::Module& module, int zoom) {
  render::RenderOptions options;
  options.zoom = zoom;
  return render::render_scene(render::scene_of(module), options);
}

host::Result<std::vector<uint8_t>> picture_png(const gaugehost::Module& module, int zoom) {
  HOST_TRY_ASSIGN(image, picture(module, zoom));
  return render::encode_png(image);
}

Json click_at(const gaugehost::Module& module, int32_t x, int32_t y) {
  const gaugehost::MouseHit hit = module.mouse_at(x, y);
  Json click = {{"x", x}, {"y", y}, {"help", hit.help_id}, {"zone", nullptr}, {"event", nullptr}};
  if (hit.child) {
    const gaugehost::MouseRectRecord& z = *hit.child;
    click["zone"] = {{"x", z.gauge_x}, {"y", z.gauge_y}, {"width", z.width},
                     {"height", z.height}, {"cursor", z.cursor}, {"event", z.event_id}};
    click["event"] = z.event_id;
  }
  return click;
}

}  // namespace serve
