/*
 * Flattens a guest gauge's nested mouse records into a vector whose entries carry absolute gauge
 * positions, and answers hit tests from that vector alone. The reader makes one pass through
 * walk_list, keeping a stack of open parents that supplies the offset and the depth of the record
 * at hand. Because positions are resolved while reading, the hit test needs neither a stack nor
 * guest memory.
 */
#include "mouse.h"

#include "gaugehost/records.h"
#include "framework/layout.h"

namespace gaugehost {

using common::hex;

common::Result<std::vector<MouseRectRecord>> read_mouse_list(const guest::Machine& machine,
                                                           uint32_t address) {
  namespace M = layout::MouseRect;
  std::vector<MouseRectRecord> list;
  struct Open {
    int32_t x, y;
  };
  // Origins of the parents still open, innermost last, already in gauge pixels. Kept outside the
  // lambda because nesting carries over from one record to the next.
  std::vector<Open> open;
  auto take = [&](std::span<const uint8_t> entry, uint32_t i) -> common::Result<bool> {
    MouseRectRecord r;
    r.type = word_at(entry, M::type);
    r.x = static_cast<int32_t>(word_at(entry, M::x));
    r.y = static_cast<int32_t>(word_at(entry, M::y));
    r.width = static_cast<int32_t>(word_at(entry, M::width));
    r.height = static_cast<int32_t>(word_at(entry, M::height));
    r.cursor = static_cast<int32_t>(word_at(entry, M::cursor));
    r.help_id = word_at(entry, M::help_id);
    r.trigger_flags = word_at(entry, M::trigger_flags);
    r.event_id = word_at(entry, M::event_id);
    r.reserved[0] = word_at(entry, M::reserved[0].begin);
    r.reserved[1] = word_at(entry, M::reserved[0].begin + 4);
    auto error = [&](const std::string& what) {
      return common::make_error("mouse list at " + hex(address) + ", record " +
                              std::to_string(i + 1) + ": " + what);
    };
    // Positions add up through the open parents; a sum that leaves the
    // 32-bit range is a broken list, not a place on the gauge.
    const int64_t gx = int64_t{open.empty() ? 0 : open.back().x} + r.x;
    const int64_t gy = int64_t{open.empty() ? 0 : open.back().y} + r.y;
    if (gx != static_cast<int32_t>(gx) || gy != static_cast<int32_t>(gy))
      return error("position (" + std::to_string(gx) + ", " + std::to_string(gy) +
                   ") inside its parents is out of range");
    r.gauge_x = static_cast<int32_t>(gx);
    r.gauge_y = static_cast<int32_t>(gy);
    r.depth = static_cast<int>(open.size());
    switch (r.type) {
      case layout::kMouseParent:
        if (i > 0 && open.empty()) return error("a second outermost parent");
        open.push_back({r.gauge_x, r.gauge_y});
        break;
      case layout::kMouseChild:
        if (open.empty()) return error("child outside any parent");
        break;
      case layout::kMouseEndOfParent:
        if (open.empty()) return error("end of parent with no open parent");
        open.pop_back();
        // Taken after the pop, so the closing record gets the depth of the parent it closes: 0 for
        // the parent, 1 for its children, 0 again here.
        r.depth = static_cast<int>(open.size());
        break;
      case layout::kMouseEndOfList:
        if (!open.empty())
          return error("list ends with " + std::to_string(open.size()) +
                       " parent(s) still open");
        list.push_back(r);
        return false;
      default:
        return error("type " + std::to_string(r.type) + " is not 0 to 3");
    }
    if (i == 0 && r.type != layout::kMouseParent)
      return error("the list does not open with a parent");
    list.push_back(r);
    return true;
  };
  // The limit counts the records before the end one: 255 and the end record make 256.
  HOST_TRY(walk_list(machine, address, M::size, kMaxMouseRecords - 1, "mouse list",
                     "end record", take));
  return list;
}

MouseHit mouse_at(const std::vector<MouseRectRecord>& list, int32_t x, int32_t y) {
  MouseHit hit;
  if (!list.empty()) hit.help_id = list.front().help_id;
  for (const MouseRectRecord& r : list) {
    if (r.type != layout::kMouseChild) continue;
    // The box is half-open: a child at gauge x 7 with width 10 covers 7 to 16, and a width or
    // height of zero or less holds no pixel. The 64-bit sums keep a box near the 32-bit limit from
    // wrapping.
    if (x >= r.gauge_x && y >= r.gauge_y && x < int64_t{r.gauge_x} + r.width &&
        y < int64_t{r.gauge_y} + r.height)
      hit.child = r;
  }
  return hit;
}

}  // namespace gaugehost
