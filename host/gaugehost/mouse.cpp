#include "mouse.h"

#include "layout.h"

namespace gaugehost {

using host::hex;

host::Result<std::vector<MouseRectRecord>> read_mouse_list(const guest::Machine& machine,
                                                           uint32_t address) {
  constexpr uint32_t kMaxRecords = 256;
  namespace M = layout::MouseRect;
  std::vector<MouseRectRecord> list;
  struct Open {
    int32_t x, y;
  };
  std::vector<Open> open;
  for (uint32_t i = 0; i < kMaxRecords; ++i) {
    uint32_t base = address + i * M::size;
    uint32_t words[11];
    for (uint32_t w = 0; w < 11; ++w) {
      auto v = machine.read_u32(base + 4 * w);
      if (!v) return v.error().within("mouse list record " + std::to_string(i + 1));
      words[w] = v.value();
    }
    MouseRectRecord r;
    r.type = words[M::type / 4];
    r.x = static_cast<int32_t>(words[M::x / 4]);
    r.y = static_cast<int32_t>(words[M::y / 4]);
    r.width = static_cast<int32_t>(words[M::width / 4]);
    r.height = static_cast<int32_t>(words[M::height / 4]);
    r.cursor = static_cast<int32_t>(words[M::cursor / 4]);
    r.help_id = words[M::help_id / 4];
    r.trigger_flags = words[M::trigger_flags / 4];
    r.event_id = words[M::event_id / 4];
    r.reserved[0] = words[9];
    r.reserved[1] = words[10];
    const std::string where = "mouse list at " + hex(address) + ", record " + std::to_string(i + 1);
    // Positions add up through the open parents; a sum that leaves the
    // 32-bit range is a broken list, not a place on the gauge.
    const int64_t gx = int64_t{open.empty() ? 0 : open.back().x} + r.x;
    const int64_t gy = int64_t{open.empty() ? 0 : open.back().y} + r.y;
    if (gx != static_cast<int32_t>(gx) || gy != static_cast<int32_t>(gy))
      return host::make_error(where + ": position (" + std::to_string(gx) + ", " +
                              std::to_string(gy) + ") inside its parents is out of range");
    r.gauge_x = static_cast<int32_t>(gx);
    r.gauge_y = static_cast<int32_t>(gy);
    r.depth = static_cast<int>(open.size());
    switch (r.type) {
      case layout::kMouseParent:
        if (i > 0 && open.empty())
          return host::make_error(where + ": a second outermost parent");
        open.push_back({r.gauge_x, r.gauge_y});
        break;
      case layout::kMouseChild:
        if (open.empty()) return host::make_error(where + ": child outside any parent");
        break;
      case layout::kMouseEndOfParent:
        if (open.empty()) return host::make_error(where + ": end of parent with no open parent");
        open.pop_back();
        r.depth = static_cast<int>(open.size());
        break;
      case layout::kMouseEndOfList:
        if (!open.empty())
          return host::make_error(where + ": list ends with " + std::to_string(open.size()) +
                                  " parent(s) still open");
        list.push_back(r);
        return list;
      default:
        return host::make_error(where + ": type " + std::to_string(r.type) + " is not 0 to 3");
    }
    if (i == 0 && r.type != layout::kMouseParent)
      return host::make_error(where + ": the list does not open with a parent");
    list.push_back(r);
  }
  return host::make_error("mouse list at " + hex(address) + ": no end record within " +
                          std::to_string(kMaxRecords) + " records");
}

MouseHit mouse_at(const std::vector<MouseRectRecord>& list, int32_t x, int32_t y) {
  MouseHit hit;
  if (!list.empty()) hit.help_id = list.front().help_id;
  for (const MouseRectRecord& r : list) {
    if (r.type != layout::kMouseChild) continue;
    if (x >= r.gauge_x && y >= r.gauge_y && x < int64_t{r.gauge_x} + r.width &&
        y < int64_t{r.gauge_y} + r.height)
      hit.child = r;
  }
  return hit;
}

}  // namespace gaugehost
