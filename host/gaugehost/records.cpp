#include "records.h"

#include <array>
#include <cstring>
#include <set>

#include "layout.h"

namespace gaugehost {

namespace {

using host::hex;

// Guest reads that fail name the record being read. After load(), fields
// inside the loaded bytes come from one copy of the record taken in a single
// guest read; the host reads every element on every update, and a guest read
// per field was most of the cost of a callback's update.
struct Reader {
  Reader(const guest::Machine& machine, uint32_t base, const char* what)
      : machine(machine), base(base), what(what) {}

  const guest::Machine& machine;
  uint32_t base;
  const char* what;           // names the record in errors, with what_suffix
  const char* what_suffix = "";
  std::array<uint8_t, kLargestRecord> buffer;
  uint32_t loaded = 0;        // bytes of the record in buffer, from base

  // Copies size bytes from base. When they are not all readable nothing is
  // loaded, and each field is read (and fails) on its own as before.
  void load(uint32_t size) {
    loaded = 0;
    if (size <= buffer.size() && machine.read(base, {buffer.data(), size})) loaded = size;
  }
  template <class T>
  bool cached(uint32_t offset, T& out) const {
    if (uint64_t{offset} + sizeof(T) > loaded) return false;
    std::memcpy(&out, buffer.data() + offset, sizeof(T));  // guest and host are little-endian
    return true;
  }
  std::string name() const { return std::string(what) + what_suffix + " at " + hex(base); }

  host::Result<uint32_t> u32(uint32_t offset) const {
    if (uint32_t v; cached(offset, v)) return v;
    auto v = machine.read_u32(base + offset);
    if (!v) return v.error().within(name());
    return v;
  }
  host::Result<int32_t> i32(uint32_t offset) const {
    auto v = u32(offset);
    if (!v) return v.error();
    return static_cast<int32_t>(v.value());
  }
  host::Result<double> f64(uint32_t offset) const {
    if (double v; cached(offset, v)) return v;
    auto v = machine.read_f64(base + offset);
    if (!v) return v.error().within(name());
    return v;
  }
  host::Result<float> f32(uint32_t offset) const {
    if (float v; cached(offset, v)) return v;
    auto v = machine.read_f32(base + offset);
    if (!v) return v.error().within(name());
    return v;
  }
  // Records the offsets of reserved words in [from, to) that are not zero.
  host::Status reserved(uint32_t from, uint32_t to, std::vector<uint32_t>& nonzero) const {
    for (uint32_t off = from; off < to; off += 4) {
      HOST_TRY_ASSIGN(w, u32(off));
      if (w != 0) nonzero.push_back(off);
    }
    return host::Ok{};
  }
};

host::Result<VariableRecord> read_variable(const Reader& r, uint32_t offset) {
  VariableRecord v;
  v.address = r.base + offset;
  HOST_TRY_ASSIGN(id, r.u32(offset + layout::ModuleVariable::id));
  HOST_TRY_ASSIGN(value, r.f64(offset + layout::ModuleVariable::value));
  v.id = id;
  v.value = value;
  return v;
}

host::Result<MotionGroupRecord> read_group(const Reader& r, uint32_t offset) {
  MotionGroupRecord g;
  HOST_TRY_ASSIGN(variable, read_variable(r, offset + layout::MotionGroup::variable));
  HOST_TRY_ASSIGN(callback, r.u32(offset + layout::MotionGroup::callback));
  HOST_TRY_ASSIGN(scale, r.f64(offset + layout::MotionGroup::scale));
  g.variable = variable;
  g.callback = callback;
  g.scale = scale;
  return g;
}


static_assert(layout::StaticImageElement::size <= kLargestRecord &&
              layout::StringElement::size <= kLargestRecord &&
              layout::SliderElement::size <= kLargestRecord &&
              layout::IconElement::size <= kLargestRecord &&
              layout::SpriteElement::size <= kLargestRecord &&
              layout::GaugeHeader::size <= kLargestRecord);

uint32_t record_size(uint32_t kind) {
  switch (kind) {
    case layout::kStaticImage: return layout::StaticImageElement::size;
    case layout::kString: return layout::StringElement::size;
    case layout::kSlider: return layout::SliderElement::size;
    case layout::kIcon: return layout::IconElement::size;
    case layout::kSprite: return layout::SpriteElement::size;
    default: return layout::ElementHeader::size;
  }
}

}  // namespace

const char* kind_name(uint32_t kind) { return layout::element_kind_name(kind); }

uint32_t element_record_size(uint32_t kind) { return record_size(kind); }

host::Result<std::vector<uint32_t>> read_address_list(const guest::Machine& machine,
                                                      uint32_t address, uint32_t max_entries,
                                                      const std::string& what) {
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i <= max_entries; ++i) {
    auto entry = machine.read_u32(address + 4 * i);
    if (!entry) return entry.error().within(what + " at " + hex(address));
    if (entry.value() == 0) return list;
    list.push_back(entry.value());
  }
  return host::make_error(what + " at " + hex(address) + ": no null entry within " +
                          std::to_string(max_entries) + " entries");
}

host::Result<ElementRecord> read_element(const guest::Machine& machine, uint32_t address) {
  Reader r{machine, address, "element"};
  ElementRecord e;
  e.address = address;
  namespace H = layout::ElementHeader;
  HOST_TRY_ASSIGN(kind, r.u32(H::kind));
  e.kind = kind;
  if (std::strcmp(kind_name(kind), "unknown kind") == 0)
    return host::make_error("element at " + hex(address) + ": kind " + std::to_string(kind) +
                            " is not one this host draws");
  r.what = kind_name(kind);
  r.what_suffix = " element";
  r.load(record_size(kind));
  HOST_TRY_ASSIGN(resource_id, r.i32(H::resource_id));
  HOST_TRY_ASSIGN(px, r.i32(H::position_x));
  HOST_TRY_ASSIGN(py, r.i32(H::position_y));
  HOST_TRY_ASSIGN(ox, r.i32(H::origin_x));
  HOST_TRY_ASSIGN(oy, r.i32(H::origin_y));
  HOST_TRY_ASSIGN(gauge, r.u32(H::gauge));
  HOST_TRY_ASSIGN(children, r.u32(H::children));
  HOST_TRY_ASSIGN(failures, r.u32(H::failures));
  HOST_TRY_ASSIGN(flags, r.u32(H::image_flags));
  e.resource_id = resource_id;
  e.position_x = px;
  e.position_y = py;
  e.origin_x = ox;
  e.origin_y = oy;
  e.gauge = gauge;
  e.children = children;
  e.failures = failures;
  e.image_flags = flags;
  HOST_TRY(r.reserved(16, 24, e.reserved_nonzero));
  HOST_TRY(r.reserved(36, 40, e.reserved_nonzero));
  HOST_TRY(r.reserved(52, 60, e.reserved_nonzero));

  if (failures != 0) {
    for (uint32_t i = 0;; ++i) {
      if (i > kMaxListEntries)
        return host::make_error("failure list at " + hex(failures) + ": no (0, 0) entry within " +
                                std::to_string(kMaxListEntries) + " entries");
      Reader fr{machine, failures + i * layout::FailureEntry::size, "failure list"};
      fr.load(layout::FailureEntry::size);
      HOST_TRY_ASSIGN(key, fr.u32(layout::FailureEntry::key));
      HOST_TRY_ASSIGN(action, fr.u32(layout::FailureEntry::action));
      if (key == 0 && action == 0) break;
      e.failure_list.push_back({key, action});
    }
  }

  switch (kind) {
    case layout::kStaticImage: {
      HOST_TRY_ASSIGN(word, r.u32(layout::StaticImageElement::image_word));
      e.image_word = word;
      HOST_TRY(r.reserved(64, layout::StaticImageElement::size, e.reserved_nonzero));
      break;
    }
    case layout::kString: {
      namespace S = layout::StringElement;
      for (uint32_t i = 0; i < S::source_count; ++i) {
        HOST_TRY_ASSIGN(v, read_variable(r, S::sources + i * layout::ModuleVariable::size));
        e.sources[i] = v;
      }
      HOST_TRY_ASSIGN(callback, r.u32(S::callback));
      HOST_TRY_ASSIGN(buffer, r.u32(S::text_buffer));
      HOST_TRY_ASSIGN(bw, r.i32(S::box_width));
      HOST_TRY_ASSIGN(bh, r.i32(S::box_height));
      HOST_TRY_ASSIGN(tc, r.u32(S::text_color));
      HOST_TRY_ASSIGN(bc, r.u32(S::background_color));
      HOST_TRY_ASSIGN(hc, r.u32(S::highlight_color));
      HOST_TRY_ASSIGN(weight, r.i32(S::font_weight));
      HOST_TRY_ASSIGN(charset, r.u32(S::font_charset));
      HOST_TRY_ASSIGN(lf, r.u32(S::layout_flags));
      HOST_TRY_ASSIGN(max_chars, r.i32(S::max_chars));
      HOST_TRY_ASSIGN(hl, r.u32(S::highlight_list));
      std::array<uint8_t, S::font_face_size> face{};
      if (r.loaded >= S::font_face + face.size())
        std::memcpy(face.data(), r.buffer.data() + S::font_face, face.size());
      else
        HOST_TRY(machine.read(address + S::font_face, face));
      size_t len = 0;
      while (len < face.size() && face[len] != 0) ++len;
      if (len == face.size())
        return host::make_error("string element at " + hex(address) +
                                ": font face has no NUL within its 32 bytes");
      e.font_face.assign(face.begin(), face.begin() + static_cast<long>(len));
      e.callback = callback;
      e.text_buffer = buffer;
      e.box_width = bw;
      e.box_height = bh;
      e.text_color = tc;
      e.background_color = bc;
      e.highlight_color = hc;
      e.font_weight = weight;
      e.font_charset = charset;
      e.layout_flags = lf;
      e.max_chars = max_chars;
      e.highlight_list = hl;
      if (max_chars < 0 || max_chars > 256)
        return host::make_error("string element at " + hex(address) + ": max_chars " +
                                std::to_string(max_chars) + " is outside 0 .. 256");
      HOST_TRY(r.reserved(144, 180, e.reserved_nonzero));
      HOST_TRY(r.reserved(188, 192, e.reserved_nonzero));
      HOST_TRY(r.reserved(200, 208, e.reserved_nonzero));
      HOST_TRY(r.reserved(220, 248, e.reserved_nonzero));
      HOST_TRY(r.reserved(296, 300, e.reserved_nonzero));
      HOST_TRY(r.reserved(304, 312, e.reserved_nonzero));
      if (hl != 0) {
        for (uint32_t i = 0;; ++i) {
          if (i > kMaxListEntries)
            return host::make_error("highlight list at " + hex(hl) +
                                    ": no all-zero record within " +
                                    std::to_string(kMaxListEntries) + " records");
          Reader hr{machine, hl + i * layout::HighlightRange::size, "highlight list"};
          hr.load(layout::HighlightRange::size);
          HOST_TRY_ASSIGN(sel, hr.u32(layout::HighlightRange::selector));
          HOST_TRY_ASSIGN(start, hr.i32(layout::HighlightRange::range_start));
          HOST_TRY_ASSIGN(end, hr.i32(layout::HighlightRange::range_end));
          if (sel == 0 && start == 0 && end == 0) break;
          e.highlights.push_back({sel, start, end});
        }
      }
      break;
    }
    case layout::kSlider: {
      HOST_TRY_ASSIGN(x, read_group(r, layout::SliderElement::x));
      HOST_TRY_ASSIGN(y, read_group(r, layout::SliderElement::y));
      e.x = x;
      e.y = y;
      HOST_TRY(r.reserved(60, 64, e.reserved_nonzero));
      HOST_TRY(r.reserved(144, layout::SliderElement::size, e.reserved_nonzero));
      break;
    }
    case layout::kIcon: {
      HOST_TRY_ASSIGN(v, read_variable(r, layout::IconElement::variable));
      HOST_TRY_ASSIGN(callback, r.u32(layout::IconElement::callback));
      HOST_TRY_ASSIGN(count, r.i32(layout::IconElement::state_count));
      e.variable = v;
      e.callback = callback;
      e.state_count = count;
      HOST_TRY(r.reserved(92, 112, e.reserved_nonzero));
      HOST_TRY(r.reserved(116, layout::IconElement::size, e.reserved_nonzero));
      break;
    }
    case layout::kSprite: {
      HOST_TRY_ASSIGN(x, read_group(r, layout::SpriteElement::x));
      HOST_TRY_ASSIGN(y, read_group(r, layout::SpriteElement::y));
      HOST_TRY_ASSIGN(turn, read_group(r, layout::SpriteElement::turn));
      HOST_TRY_ASSIGN(sx, r.f32(layout::SpriteElement::texture_scale_x));
      HOST_TRY_ASSIGN(sy, r.f32(layout::SpriteElement::texture_scale_y));
      e.x = x;
      e.y = y;
      e.turn = turn;
      e.texture_scale_x = sx;
      e.texture_scale_y = sy;
      HOST_TRY(r.reserved(188, layout::SpriteElement::size, e.reserved_nonzero));
      break;
    }
  }
  return e;
}

host::Result<std::vector<ElementRecord>> read_tree(const guest::Machine& machine, uint32_t root) {
  constexpr size_t kMaxElements = 256;
  constexpr int kMaxDepth = 8;
  std::vector<ElementRecord> out;
  std::set<uint32_t> seen;
  // Depth-first, in list order, without recursion.
  struct Pending {
    uint32_t address;
    int depth;
  };
  std::vector<Pending> stack{{root, 0}};
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    if (!seen.insert(p.address).second)
      return host::make_error("element tree: element at " + hex(p.address) +
                              " is reached twice (the tree loops)");
    if (out.size() >= kMaxElements)
      return host::make_error("element tree: more than " + std::to_string(kMaxElements) +
                              " elements");
    if (p.depth > kMaxDepth)
      return host::make_error("element tree: deeper than " + std::to_string(kMaxDepth) +
                              " levels at " + hex(p.address));
    HOST_TRY_ASSIGN(e, read_element(machine, p.address));
    uint32_t children = e.children;
    out.push_back(std::move(e));
    if (children != 0) {
      HOST_TRY_ASSIGN(list, read_address_list(machine, children, kMaxListEntries,
                                              "child list of element " + hex(p.address)));
      for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back({*it, p.depth + 1});
    }
  }
  return out;
}

host::Result<GaugeHeaderRecord> read_gauge_header(const guest::Machine& machine, uint32_t address) {
  Reader r{machine, address, "gauge header"};
  r.load(layout::GaugeHeader::size);
  GaugeHeaderRecord h;
  namespace G = layout::GaugeHeader;
  h.address = address;
  HOST_TRY_ASSIGN(version, r.u32(G::version));
  HOST_TRY_ASSIGN(name, r.u32(G::name));
  HOST_TRY_ASSIGN(elements, r.u32(G::elements));
  HOST_TRY_ASSIGN(host_value, r.u32(G::host_value));
  h.version = version;
  h.name_address = name;
  h.elements = elements;
  h.host_value = host_value;
  for (int i = 0; i < 7; ++i) {
    HOST_TRY_ASSIGN(routine, r.u32(G::query_routine + 4 * i));
    h.routines[i] = routine;
  }
  HOST_TRY(r.reserved(40, 44, h.reserved_nonzero));
  HOST_TRY(r.reserved(48, G::size, h.reserved_nonzero));
  auto text = machine.read_cstring(name, 255);
  if (!text) return text.error().within("gauge header at " + hex(address) + ": name");
  h.name = text.value();
  HOST_TRY_ASSIGN(list, read_address_list(machine, elements, 16, "element list"));
  if (list.empty())
    return host::make_error("element list at " + hex(elements) + ": no root element");
  h.root = list[0];
  return h;
}

}  // namespace gaugehost
