// Byte offsets and sizes of every record that crosses the module boundary.
//
// This header is the one place both sides agree on: the 32-bit module build
// static_asserts its structs against these numbers, and the 64-bit stand-in
// host reads guest memory through them. It holds no pointers and no record
// structs, so it compiles the same under both compilers.
//
// Each record lists its fields' offsets and, in `reserved`, the byte ranges
// the host expects zero: the host's reader takes both from here and the
// module build checks both against its structs.
#pragma once

#include <stdint.h>

namespace layout {

// A byte range [begin, end) inside a record.
struct Range {
  uint32_t begin;
  uint32_t end;
};

// Identifiers the host and the module share.
inline constexpr uint32_t kModuleId = 0x13;           // Linkage.module_id
inline constexpr uint32_t kGaugeHeaderVersion = 610;  // GaugeHeader.version
inline constexpr uint32_t kGaugeHostValue = 100;      // GaugeHeader.host_value
inline constexpr uint32_t kImportHostServices = 0x0F; // ImportTable request id

// Resource numbers of the pictures.
inline constexpr int32_t kBackgroundPicture = 4096;
inline constexpr int32_t kFirstMovingPicture = 8192;
inline constexpr int32_t kSecondMovingPicture = 12288;
inline constexpr int32_t kCompanionOffset = 3;

// Element kinds (ElementHeader.kind).
enum ElementKind : uint32_t {
  kStaticImage = 0,
  kString = 2,
  kSlider = 3,
  kIcon = 4,
  kSprite = 6,
};

// The host's name for an element kind.
constexpr const char* element_kind_name(uint32_t kind) {
  switch (kind) {
    case kStaticImage: return "static image";
    case kString: return "string";
    case kSlider: return "slider";
    case kIcon: return "icon";
    case kSprite: return "sprite";
    default: return "unknown kind";
  }
}

// Mouse rectangle types (MouseRect.type).
enum MouseRectType : uint32_t {
  kMouseEndOfList = 0,
  kMouseParent = 1,
  kMouseChild = 2,
  kMouseEndOfParent = 3,
};

// Slots of the host's services table; slot n lies at byte 4 * n.
enum ServiceSlot : uint32_t {
  kQueryElements = 24,
  kInstallElements = 25,
  kInitializeElements = 26,
  kUpdateElements = 27,
  kGenerateElements = 28,
  kDrawElements = 29,
  kKillElements = 31,
  kInstallMouseRects = 32,
  kRegisterMouseRects = 33,
  kUnregisterMouseRects = 34,
  kLookupVariable = 40,
};
inline constexpr uint32_t kServiceSlotCount = 41;

namespace Linkage {
inline constexpr uint32_t module_id = 0;
inline constexpr uint32_t module_init = 4;
inline constexpr uint32_t module_deinit = 8;
inline constexpr uint32_t gauge_headers = 24;  // two entries, the second null
inline constexpr uint32_t gauge_header_count = 2;
inline constexpr uint32_t size = 32;
inline constexpr Range reserved[] = {{12, 24}};
}  // namespace Linkage

namespace ImportTable {
inline constexpr uint32_t request_id = 0;
inline constexpr uint32_t services = 4;  // host field: HostServices address
inline constexpr uint32_t size = 16;
}  // namespace ImportTable

namespace GaugeHeader {
inline constexpr uint32_t version = 0;
inline constexpr uint32_t name = 4;
inline constexpr uint32_t elements = 8;
inline constexpr uint32_t query_routine = 12;
inline constexpr uint32_t install_routine = 16;
inline constexpr uint32_t initialize_routine = 20;
inline constexpr uint32_t update_routine = 24;
inline constexpr uint32_t generate_routine = 28;
inline constexpr uint32_t draw_routine = 32;
inline constexpr uint32_t kill_routine = 36;
inline constexpr uint32_t routine_count = 7;  // query_routine .. kill_routine, one word each
inline constexpr uint32_t host_value = 44;
inline constexpr uint32_t size = 88;
inline constexpr Range reserved[] = {{40, 44}, {48, 88}};
}  // namespace GaugeHeader

namespace ElementHeader {
inline constexpr uint32_t kind = 0;
inline constexpr uint32_t resource_id = 4;
inline constexpr uint32_t position_x = 8;
inline constexpr uint32_t position_y = 12;
inline constexpr uint32_t origin_x = 24;
inline constexpr uint32_t origin_y = 28;
inline constexpr uint32_t gauge = 32;
inline constexpr uint32_t children = 40;
inline constexpr uint32_t failures = 44;
inline constexpr uint32_t image_flags = 48;
inline constexpr uint32_t size = 60;
inline constexpr Range reserved[] = {{16, 24}, {36, 40}, {52, 60}};
}  // namespace ElementHeader

namespace ModuleVariable {
inline constexpr uint32_t id = 0;
inline constexpr uint32_t value = 12;
inline constexpr uint32_t size = 28;
}  // namespace ModuleVariable

namespace FailureEntry {
inline constexpr uint32_t key = 0;
inline constexpr uint32_t action = 4;
inline constexpr uint32_t size = 8;
}  // namespace FailureEntry

namespace HighlightRange {
inline constexpr uint32_t selector = 0;
inline constexpr uint32_t range_start = 4;
inline constexpr uint32_t range_end = 8;
inline constexpr uint32_t size = 12;
}  // namespace HighlightRange

namespace StaticImageElement {
inline constexpr uint32_t image_word = 60;
inline constexpr uint32_t size = 80;
inline constexpr Range reserved[] = {{64, 80}};
}  // namespace StaticImageElement

namespace StringElement {
inline constexpr uint32_t sources = 60;  // three ModuleVariable records
inline constexpr uint32_t source_count = 3;
inline constexpr uint32_t callback = 180;
inline constexpr uint32_t text_buffer = 184;
inline constexpr uint32_t box_width = 192;
inline constexpr uint32_t box_height = 196;
inline constexpr uint32_t text_color = 208;
inline constexpr uint32_t background_color = 212;
inline constexpr uint32_t highlight_color = 216;
inline constexpr uint32_t font_face = 248;
inline constexpr uint32_t font_face_size = 32;
inline constexpr uint32_t font_weight = 280;
inline constexpr uint32_t font_charset = 284;
inline constexpr uint32_t layout_flags = 288;
inline constexpr uint32_t max_chars = 292;
inline constexpr uint32_t highlight_list = 300;
inline constexpr uint32_t size = 312;
inline constexpr Range reserved[] = {{144, 180}, {188, 192}, {200, 208},
                                     {220, 248}, {296, 300}, {304, 312}};
}  // namespace StringElement

namespace MotionGroup {
inline constexpr uint32_t variable = 0;
inline constexpr uint32_t callback = 28;
inline constexpr uint32_t scale = 32;
inline constexpr uint32_t size = 40;
}  // namespace MotionGroup

namespace SliderElement {
inline constexpr uint32_t x = 64;
inline constexpr uint32_t y = 104;
inline constexpr uint32_t size = 168;
inline constexpr Range reserved[] = {{60, 64}, {144, 168}};
}  // namespace SliderElement

namespace IconElement {
inline constexpr uint32_t variable = 60;
inline constexpr uint32_t callback = 88;
inline constexpr uint32_t state_count = 112;
inline constexpr uint32_t size = 136;
inline constexpr Range reserved[] = {{92, 112}, {116, 136}};
}  // namespace IconElement

namespace SpriteElement {
inline constexpr uint32_t x = 60;
inline constexpr uint32_t y = 100;
inline constexpr uint32_t turn = 140;
inline constexpr uint32_t texture_scale_x = 180;
inline constexpr uint32_t texture_scale_y = 184;
inline constexpr uint32_t size = 320;
inline constexpr Range reserved[] = {{188, 320}};
}  // namespace SpriteElement

namespace MouseRect {
inline constexpr uint32_t type = 0;
inline constexpr uint32_t x = 4;
inline constexpr uint32_t y = 8;
inline constexpr uint32_t width = 12;
inline constexpr uint32_t height = 16;
inline constexpr uint32_t cursor = 20;
inline constexpr uint32_t help_id = 24;
inline constexpr uint32_t trigger_flags = 28;
inline constexpr uint32_t event_id = 32;
inline constexpr uint32_t size = 44;
inline constexpr Range reserved[] = {{36, 44}};
}  // namespace MouseRect

}  // namespace layout
