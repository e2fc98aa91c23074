#include "json.h"

#include <cmath>
#include <variant>

#include "format.h"

namespace cli {

using nlohmann::json;

json json_number(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return value;
}

namespace {

json variable_json(const gaugehost::VariableRecord& v) {
  return {{"id", v.id}, {"address", v.address}, {"value", json_number(v.value)}};
}

json group_json(const gaugehost::MotionGroupRecord& g, double number) {
  return {{"variable", variable_json(g.variable)},
          {"callback", g.callback},
          {"scale", json_number(g.scale)},
          {"number", json_number(number)},
          {"displacement", json_number(number * g.scale)}};
}

json header_json(size_t index, const gaugehost::ElementHeaderRecord& h) {
  json failures = json::array();
  for (const auto& f : h.failure_list) failures.push_back({{"key", f.key}, {"action", f.action}});
  return {{"index", index},
          {"kind", gaugehost::kind_name(h.kind)},
          {"kind_word", h.kind},
          {"address", h.address},
          {"picture", h.resource_id},
          {"position", {h.position_x, h.position_y}},
          {"origin", {h.origin_x, h.origin_y}},
          {"image_flags", h.image_flags},
          {"failures", failures},
          {"reserved_nonzero", h.reserved_nonzero}};
}

// One element: its header, its record's own fields, and its state after the
// last refresh.
json element_json(size_t index, const gaugehost::ElementState& s) {
  json e = header_json(index, s.header());
  e["instructions"] = s.instructions;
  std::visit(gaugehost::overloaded{
                 [](const gaugehost::StaticImage&) {},
                 [&](const gaugehost::Text& t) {
                   json sources = json::array();
                   for (const auto& v : t.sources) sources.push_back(variable_json(v));
                   e["sources"] = sources;
                   e["callback"] = t.callback;
                   e["box"] = {t.box_width, t.box_height};
                   e["max_chars"] = t.max_chars;
                   e["font"] = {{"face", t.font_face},
                                {"weight", t.font_weight},
                                {"charset", t.font_charset}};
                   e["colors"] = {{"text", t.text_color},
                                  {"background", t.background_color},
                                  {"highlight", t.highlight_color}};
                   e["layout_flags"] = t.layout_flags;
                   e["text"] = t.state.text;
                   e["result"] = json_number(t.state.result);
                   e["called"] = t.state.called;
                 },
                 [&](const gaugehost::Slider& g) {
                   e["x"] = group_json(g.x, g.state.x_number);
                   e["y"] = group_json(g.y, g.state.y_number);
                 },
                 [&](const gaugehost::Icon& i) {
                   e["variable"] = variable_json(i.variable);
                   e["callback"] = i.callback;
                   e["state_count"] = i.state_count;
                   e["state"] = i.state.state;
                   e["state_value"] = json_number(i.state.state_value);
                 },
                 [&](const gaugehost::Sprite& p) {
                   e["x"] = group_json(p.x, p.state.x_number);
                   e["y"] = group_json(p.y, p.state.y_number);
                   e["turn"] = group_json(p.turn, p.state.turn_number);
                   e["texture_scales"] = {json_number(p.texture_scale_x),
                                          json_number(p.texture_scale_y)};
                 },
             },
             s.element);
  return e;
}

json mouse_json(const gaugehost::MouseRectRecord& r) {
  static const char* const kTypes[] = {"end of list", "parent", "child", "end of parent"};
  return {{"type", r.type < 4 ? kTypes[r.type] : "unknown"},
          {"depth", r.depth},
          {"box", {r.x, r.y, r.width, r.height}},
          {"cursor", r.cursor},
          {"help", r.help_id},
          {"trigger_flags", r.trigger_flags},
          {"event", r.event_id}};
}

json uses_json(const gaugehost::Module& module) {
  json uses = json::array();
  for (const gaugehost::VariableUse& u : module.variable_uses())
    uses.push_back({{"id", u.id}, {"where", u.where}});
  return uses;
}

}  // namespace

json info_json(const gaugehost::Module& module) {
  const pe::PeImage& image = module.image();
  const gaugehost::GaugeHeaderRecord& h = module.header();
  json j;
  j["file"] = module.name();
  j["image"] = {{"export_name", image.export_name},
                {"image_base", image.image_base},
                {"loaded_at", module.load_base()},
                {"size", image.size_of_image},
                {"entry_point", image.entry_point_rva}};
  json exports = json::array(), imports = json::array();
  for (const auto& e : image.exports) exports.push_back(e.name);
  for (const auto& i : image.imports) imports.push_back(i.dll + "!" + i.name);
  j["exports"] = exports;
  j["imports"] = imports;
  json routines = json::object();
  for (int i = 0; i < 7; ++i) routines[gaugehost::kRoutineNames[i]] = h.routines[i];
  j["header"] = {{"address", h.address},     {"version", h.version},
                 {"name", h.name},           {"host_value", h.host_value},
                 {"elements", h.elements},   {"root", h.root},
                 {"routines", routines},     {"reserved_nonzero", h.reserved_nonzero}};
  json elements = json::array();
  for (size_t i = 0; i < module.elements().size(); ++i)
    elements.push_back(element_json(i, module.elements()[i]));
  j["elements"] = elements;
  json pictures = json::array();
  for (const auto& [id, b] : module.pictures())
    pictures.push_back({{"id", id}, {"width", b.width}, {"height", b.rows()}, {"bits", b.bit_count}});
  j["pictures"] = pictures;
  if (module.version()) {
    const pe::VersionInfo& v = *module.version();
    json strings = json::object();
    for (const auto& [key, value] : v.strings) strings[key] = value;
    j["version"] = {{"file_version", {v.file_version_ms >> 16, v.file_version_ms & 0xFFFF,
                                      v.file_version_ls >> 16, v.file_version_ls & 0xFFFF}},
                    {"strings", strings}};
  }
  json mouse = json::array();
  for (const auto& r : module.mouse_list()) mouse.push_back(mouse_json(r));
  j["mouse_list"] = mouse;
  j["variables"] = uses_json(module);
  j["warnings"] = info_warnings(module);
  return j;
}

json run_json(const gaugehost::Module& module, bool trace) {
  json j;
  j["file"] = module.name();
  j["gauge"] = module.header().name;
  j["fpu_control"] = module.machine().fpu_control();
  json elements = json::array();
  for (size_t i = 0; i < module.elements().size(); ++i)
    elements.push_back(element_json(i, module.elements()[i]));
  j["elements"] = elements;
  j["variables"] = uses_json(module);
  if (trace) {
    json calls = json::array();
    for (const gaugehost::ServiceCall& c : module.trace())
      calls.push_back({{"slot", c.slot}, {"name", c.name}, {"args", c.args}, {"result", c.result}});
    j["trace"] = calls;
  }
  return j;
}

json click_json(const gaugehost::Module& module, int32_t x, int32_t y) {
  json j;
  j["file"] = module.name();
  j["point"] = {x, y};
  const auto size = gauge_size(module);
  j["size"] = size ? json{size->first, size->second} : json(nullptr);
  const bool inside = !size || (x >= 0 && y >= 0 && x < size->first && y < size->second);
  j["inside"] = inside;
  j["zone"] = nullptr;
  if (!inside) return j;
  const gaugehost::MouseHit hit = module.mouse_at(x, y);
  if (hit.child) j["zone"] = mouse_json(*hit.child);
  j["help"] = hit.help_id;
  return j;
}

}  // namespace cli
