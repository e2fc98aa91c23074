// The module's records as the host reads them from guest memory, at the
// offsets in framework/layout.h. Host-side copies only: nothing here holds a
// host pointer into the guest or reuses the module's own structs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "guest/machine.h"

namespace gaugehost {

struct VariableRecord {
  uint32_t address = 0;   // guest address of the ModuleVariable
  uint32_t id = 0;
  double value = 0.0;
};

struct MotionGroupRecord {
  VariableRecord variable;
  uint32_t callback = 0;  // guest address, or 0
  double scale = 0.0;
};

struct HighlightRecord {
  uint32_t selector = 0;
  int32_t range_start = 0;
  int32_t range_end = 0;
};

struct FailureRecord {
  uint32_t key = 0;
  uint32_t action = 0;
};

struct ElementRecord {
  uint32_t address = 0;
  uint32_t kind = 0;
  int32_t resource_id = 0;
  int32_t position_x = 0, position_y = 0;
  int32_t origin_x = 0, origin_y = 0;
  uint32_t gauge = 0;
  uint32_t children = 0;
  uint32_t failures = 0;
  uint32_t image_flags = 0;
  std::vector<uint32_t> reserved_nonzero;  // offsets of reserved words that are not zero
  std::vector<FailureRecord> failure_list;

  // StaticImageElement
  uint32_t image_word = 0;
  // StringElement
  std::array<VariableRecord, 3> sources{};
  uint32_t callback = 0;        // string and icon callback
  uint32_t text_buffer = 0;
  int32_t box_width = 0, box_height = 0;
  uint32_t text_color = 0, background_color = 0, highlight_color = 0;
  std::string font_face;
  int32_t font_weight = 0;
  uint32_t font_charset = 0;
  uint32_t layout_flags = 0;
  int32_t max_chars = 0;
  uint32_t highlight_list = 0;
  std::vector<HighlightRecord> highlights;
  // SliderElement (x, y) and SpriteElement (x, y, turn)
  MotionGroupRecord x, y, turn;
  float texture_scale_x = 0.0f, texture_scale_y = 0.0f;
  // IconElement
  VariableRecord variable;
  int32_t state_count = 0;
};

const char* kind_name(uint32_t kind);

// The most entries a list a record points to (failures, highlights,
// children) may hold before its end.
inline constexpr uint32_t kMaxListEntries = 64;

// No element record is larger than this.
inline constexpr uint32_t kLargestRecord = 512;
// The size of the record of an element of this kind (the common header's for
// a kind the host does not draw).
uint32_t element_record_size(uint32_t kind);

// Reads one element record at address (its kind decides how much); checks the
// kind is one the host knows, and reads its failure and highlight lists
// (bounded: a list without its terminator is an Error).
host::Result<ElementRecord> read_element(const guest::Machine& machine, uint32_t address);

// Reads a null-terminated list of 32-bit addresses, at most max_entries long
// before the null.
host::Result<std::vector<uint32_t>> read_address_list(const guest::Machine& machine,
                                                      uint32_t address, uint32_t max_entries,
                                                      const std::string& what);

// Walks the element tree from the root through every child list, depth
// first, in list order. A cycle, a list without its null, more than 256
// elements or more than 8 levels is an Error.
host::Result<std::vector<ElementRecord>> read_tree(const guest::Machine& machine, uint32_t root);

struct GaugeHeaderRecord {
  uint32_t address = 0;
  uint32_t version = 0;
  uint32_t name_address = 0;
  std::string name;
  uint32_t elements = 0;
  uint32_t root = 0;
  uint32_t routines[7] = {};    // query, install, initialize, update, generate, draw, kill
  uint32_t host_value = 0;
  std::vector<uint32_t> reserved_nonzero;
};

inline constexpr const char* kRoutineNames[7] = {"QueryRoutine",  "InstallRoutine",
                                                 "InitializeRoutine", "UpdateRoutine",
                                                 "GenerateRoutine", "DrawRoutine",
                                                 "KillRoutine"};

host::Result<GaugeHeaderRecord> read_gauge_header(const guest::Machine& machine, uint32_t address);

}  // namespace gaugehost
