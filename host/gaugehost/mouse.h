// The mouse list a gauge hands over at install: read, checked for structure,
// and asked what lies under a gauge pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "guest/machine.h"

namespace gaugehost {

struct MouseRectRecord {
  uint32_t type = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t cursor = 0;
  uint32_t help_id = 0;
  uint32_t trigger_flags = 0;
  uint32_t event_id = 0;
  uint32_t reserved[2] = {0, 0};
  // Computed while reading: the box in gauge pixels (a child's or inner
  // parent's box is taken relative to the parent that holds it).
  int32_t gauge_x = 0, gauge_y = 0;
  int depth = 0;  // 0 for the outermost parent
};

// The most records a mouse list may hold, its end record with them.
inline constexpr uint32_t kMaxMouseRecords = 256;

// Reads the list at address up to and including its end record. Parents must
// nest and be closed before the end; more than kMaxMouseRecords records is an
// Error.
common::Result<std::vector<MouseRectRecord>> read_mouse_list(const guest::Machine& machine,
                                                           uint32_t address);

struct MouseHit {
  std::optional<MouseRectRecord> child;  // the child zone under the point, if any
  uint32_t help_id = 0;                  // the outermost parent's help number
};

// The last child (in list order) whose box holds the pixel, and the help
// number of the outermost parent.
MouseHit mouse_at(const std::vector<MouseRectRecord>& list, int32_t x, int32_t y);

}  // namespace gaugehost
