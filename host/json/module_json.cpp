/*
 * Builds nlohmann JSON values from a loaded module and from failures. state() walks the module and
 * hands each element to element(), which writes the header fields first and then adds those of the
 * element's variant alternative. click() and state() share one walk over the mouse list, so a zone
 * looks the same in both. Nothing is kept between calls: the functions read their arguments and
 * return a new value, and the module's doubles go through number().
 */
#include "json/module_json.h"

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "framework/layout.h"

namespace json {

// NaN compares false with everything, so its sign can only come from the sign bit, while an
// infinity can be compared with 0. These cases have to become strings here, because nlohmann
// writes a non-finite number as null when it dumps.
Json number(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return value;
}

// The match is exact: "NaN", "+inf" or " inf" give nullopt. copysign sets the NaN's sign bit
// explicitly, so that "-nan" comes back with the bit number() saw.
std::optional<double> special_number(std::string_view text) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (text == "nan") return std::copysign(kNan, 1.0);
  if (text == "-nan") return std::copysign(kNan, -1.0);
  if (text == "inf") return kInf;
  if (text == "-inf") return -kInf;
  return std::nullopt;
}

// Integers count as numbers and are converted to double. get_ref throws on another type, so the
// is_string test has to come first. A string such as "1.5" is refused.
common::Result<double> number_from(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string())
    if (auto v = special_number(value.get_ref<const std::string&>())) return *v;
  return common::make_error("a value must be a number, \"nan\", \"-nan\", \"inf\" or \"-inf\"");
}

namespace {

// nlohmann turns a braced list into an object when every item is a pair that starts with a string,
// as here; otherwise it becomes an array.
Json variable_json(const gaugehost::VariableRecord& v) {
  return {{"id", v.id}, {"address", v.address}, {"value", number(v.value)}};
}

// value is the group's number before scaling. With a value of 2.5 and a scale of 4, "number" is
// 2.5 and "displacement" is 10. The product may be infinite or NaN even if only one factor is
// extreme, so it passes through number() too.
Json group_json(const gaugehost::MotionGroupRecord& g, double value) {
  return {{"variable", variable_json(g.variable)},
          {"callback", g.callback},
          {"scale", number(g.scale)},
          {"number", number(value)},
          {"displacement", number(value * g.scale)}};
}

Json header_json(size_t index, const gaugehost::ElementHeaderRecord& h) {
  // Created as an array so that an element with an empty failure list shows [] and not null.
  Json failures = Json::array();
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

// The zone a child record of the mouse list makes, with the help number of
// the outermost parent that holds it.
Json zone_json(const gaugehost::MouseRectRecord& r, uint32_t help) {
  // The help number is the caller's, not the record's own help_id.
  return {{"x", r.gauge_x},        {"y", r.gauge_y},       {"width", r.width},
          {"height", r.height},    {"cursor", r.cursor},   {"event", r.event_id},
          {"help", help}};
}

// Calls each(record, help) for every child zone of the mouse list, in list
// order, with the help number of the outermost parent around it.
template <class Each>
void for_each_zone(const gaugehost::Module& module, Each each) {
  // A child that comes before any parent of depth 0 gets help 0. Nested parents leave the number
  // alone: with a parent at depth 0 of help 5, a parent at depth 1 of help 9 and then a child, the
  // child gets 5. The number stays until the next parent at depth 0.
  uint32_t help = 0;
  for (const gaugehost::MouseRectRecord& r : module.mouse_list()) {
    if (r.type == layout::kMouseParent && r.depth == 0) help = r.help_id;
    if (r.type == layout::kMouseChild) each(r, help);
  }
}

}  // namespace

// The lambdas add their fields to e by reference, on top of the header's. A static image has
// nothing to add but still needs its empty lambda, since std::visit must be able to call the
// visitor with every alternative.
Json element(size_t index, const gaugehost::ElementState& s) {
  Json e = header_json(index, s.header());
  e["instructions"] = s.instructions;
  std::visit(gaugehost::overloaded{
                 [](const gaugehost::StaticImage&) {},
                 [&](const gaugehost::Text& t) {
                   // Starts as an array so that a text without sources gives [].
                   Json sources = Json::array();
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
                   e["result"] = number(t.state.result);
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
                   e["state_value"] = number(i.state.state_value);
                 },
                 [&](const gaugehost::Sprite& p) {
                   e["x"] = group_json(p.x, p.state.x_number);
                   e["y"] = group_json(p.y, p.state.y_number);
                   e["turn"] = group_json(p.turn, p.state.turn_number);
                   // This stays an array even if a scale is written as the string "nan", because
                   // the items themselves are not pairs.
                   e["texture_scales"] = {number(p.texture_scale_x), number(p.texture_scale_y)};
                 },
             },
             s.element);
  return e;
}

Json mouse_record(const gaugehost::MouseRectRecord& r) {
  static const char* const kTypes[] = {"end of list", "parent", "child", "end of parent"};
  // The type is the index into the table, so 2 reads "child"; the test keeps 4 and above from
  // reading past its end.
  return {{"type", r.type < 4 ? kTypes[r.type] : "unknown"},
          {"depth", r.depth},
          {"box", {r.x, r.y, r.width, r.height}},
          {"cursor", r.cursor},
          {"help", r.help_id},
          {"trigger_flags", r.trigger_flags},
          {"event", r.event_id}};
}

// The first element is taken as the root, and its resource_id is looked up among the pictures. A
// module without elements gives nullopt as well, and the test for that must precede front().
std::optional<std::pair<int32_t, int32_t>> gauge_size(const gaugehost::Module& module) {
  if (module.elements().empty()) return std::nullopt;
  auto it = module.pictures().find(module.elements().front().header().resource_id);
  if (it == module.pictures().end()) return std::nullopt;
  return std::make_pair(it->second.width, it->second.rows());
}

Json state(const gaugehost::Module& module, bool trace) {
  Json j;
  j["file"] = module.name();
  j["gauge"] = module.header().name;
  j["fpu_control"] = module.machine().fpu_control();
  Json elements = Json::array();
  // The index written into each element is its position in elements().
  for (size_t i = 0; i < module.elements().size(); ++i)
    elements.push_back(element(i, module.elements()[i]));
  j["elements"] = std::move(elements);
  Json uses = Json::array();
  for (const gaugehost::VariableUse& u : module.variable_uses())
    uses.push_back({{"id", u.id}, {"where", u.where}});
  j["variables"] = std::move(uses);
  Json zones = Json::array();
  for_each_zone(module, [&](const gaugehost::MouseRectRecord& r, uint32_t help) {
    zones.push_back(zone_json(r, help));
  });
  j["zones"] = std::move(zones);
  // Without trace the key is absent, which a reader can tell from an empty list of calls.
  if (trace) {
    Json calls = Json::array();
    for (const gaugehost::ServiceCall& c : module.trace())
      calls.push_back({{"slot", c.slot},
                       {"name", c.name},
                       {"args", c.args},
                       {"result", c.result},
                       {"failed", c.failed}});
    j["trace"] = std::move(calls);
  }
  return j;
}

Json click(const gaugehost::Module& module, int32_t x, int32_t y) {
  Json j;
  j["file"] = module.name();
  j["point"] = {x, y};
  const auto size = gauge_size(module);
  j["size"] = size ? Json{size->first, size->second} : Json(nullptr);
  // When the size is unknown, every point counts as inside. The far edges are exclusive: a width
  // of 100 takes x from 0 to 99.
  const bool inside = !size || (x >= 0 && y >= 0 && x < size->first && y < size->second);
  j["inside"] = inside;
  // Set before the early return, so that the three keys are present in every answer.
  j["zone"] = nullptr;
  j["event"] = nullptr;
  j["help"] = nullptr;
  if (!inside) return j;
  const gaugehost::MouseHit hit = module.mouse_at(x, y);
  // Help comes from mouse_at() and not from the loop below, so it is filled in even if no child
  // zone holds the point.
  j["help"] = hit.help_id;
  // The last child zone that holds the point, as the host picks it.
  for_each_zone(module, [&](const gaugehost::MouseRectRecord& r, uint32_t help) {
    // The far edges are added in 64 bits: a corner at 2147483000 with a width of 1000 ends at
    // 2147484000, more than a signed 32-bit number holds. The walk has no early exit, so where
    // zones overlap a later match replaces both the zone and the event.
    if (x >= r.gauge_x && y >= r.gauge_y && x < int64_t{r.gauge_x} + r.width &&
        y < int64_t{r.gauge_y} + r.height) {
      j["zone"] = zone_json(r, help);
      j["event"] = r.event_id;
    }
  });
  return j;
}

// Only "instruction" and "source" turn from empty into null; the other fields are written as they
// stand.
Json fault(const common::GuestFault& f) {
  auto text_or_null = [](const std::string& t) { return t.empty() ? Json(nullptr) : Json(t); };
  return {{"kind", common::name(f.kind)},
          {"eip", f.eip},
          {"instruction", text_or_null(f.instruction)},
          {"source", text_or_null(f.source)},
          {"address", f.address},
          {"access", f.access},
          {"region", f.region},
          {"activity", f.activity},
          {"last_service", f.last_service},
          {"text", f.describe()}};
}

// The "guest" key is present either way, and the fault is dereferenced only when there is one.
Json failure(const common::Error& e) {
  return {{"message", e.message}, {"guest", e.fault ? fault(*e.fault) : Json(nullptr)}};
}

}  // namespace json
