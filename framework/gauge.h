// Records a gauge module hands to the host, in the host's own layout.
//
// Built only by the 32-bit module toolchain. Every record is plain data with
// fixed-width fields, packed at 4 bytes (a double inside a record may sit on
// any 4-byte boundary), and checked below against framework/layout.h, which
// the stand-in host reads guest memory with. Host fields and reserved fields
// are declared zero and left to the host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "layout.h"

#if !defined(__i386__)
#error "gauge records describe the 32-bit module boundary; build them with the i686 toolchain"
#endif

// Every routine, host service and value callback uses the callee-clears
// (stdcall) convention.
#define GAUGE_CALL __attribute__((stdcall))

extern "C" {

#pragma pack(push, 4)

struct GaugeHeader;
struct ModuleVariable;

// ---------------------------------------------------------------------------
// Routines and callbacks
// ---------------------------------------------------------------------------

// ModuleInit and ModuleDeinit: called by the host around the module's life.
typedef void(GAUGE_CALL* ModuleRoutine)(void);
// Query, Initialize, Update, Draw, Kill: no argument, the last service's result.
typedef uint32_t(GAUGE_CALL* GaugeRoutine)(void);
// Install and Generate: one word from the host, passed on unchanged.
typedef uint32_t(GAUGE_CALL* GaugeArgRoutine)(uint32_t host_arg);
// Text element callback: source 0's value in, the shown number out.
typedef double(GAUGE_CALL* StringCallback)(double value);
// Moving element callback: the group's or icon's variable record in, its
// number (or icon state) out.
typedef double(GAUGE_CALL* VariableCallback)(ModuleVariable* variable);

// ---------------------------------------------------------------------------
// Boundary records
// ---------------------------------------------------------------------------

struct Linkage {
  uint32_t module_id;                // 0x13 in every module
  ModuleRoutine module_init;         // does nothing
  ModuleRoutine module_deinit;       // does nothing
  uint32_t reserved[3];              // zero
  GaugeHeader* gauge_headers[2];     // one header, then null
};

struct ImportEntry {
  uint32_t id;       // request identifier; 0 ends the list
  void* address;     // host field: what the host hands back for the request
};

struct ImportTable {
  ImportEntry entries[2];  // the services request, then the (0, 0) terminator
};

struct GaugeHeader {
  uint32_t version;                       // 610
  const char* name;                       // gauge name, NUL-terminated
  void** elements;                        // element list: root, then null
  GaugeRoutine query_routine;
  GaugeArgRoutine install_routine;
  GaugeRoutine initialize_routine;
  GaugeRoutine update_routine;
  GaugeArgRoutine generate_routine;
  GaugeRoutine draw_routine;
  GaugeRoutine kill_routine;
  uint32_t reserved0;                     // zero
  uint32_t host_value;                    // 100; never read by the module
  uint32_t reserved1[10];                 // zero
};

// ---------------------------------------------------------------------------
// Element records
// ---------------------------------------------------------------------------

struct ElementHeader {
  uint32_t kind;            // layout::ElementKind
  int32_t resource_id;      // bitmap resource number; -1 for a text box
  int32_t position_x;       // gauge pixels from the background's left edge
  int32_t position_y;       // gauge pixels from its top edge, downward
  uint32_t reserved0[2];
  int32_t origin_x;         // reference point inside the picture, pixels
  int32_t origin_y;
  GaugeHeader* gauge;       // the module's one GaugeHeader
  uint32_t reserved1;
  void** children;          // child list ending in null, or null
  struct FailureEntry* failures;  // failure list, or null
  uint32_t image_flags;     // the host's image flags
  uint32_t reserved2[2];
};

struct ModuleVariable {
  uint32_t id;              // host variable number; 0 names none
  uint32_t reserved0[2];
  double value;             // host field: the variable's current value
  uint32_t reserved1[2];
};

struct FailureEntry {
  uint32_t key;             // host numbers; (0, 0) ends the list
  uint32_t action;
};

struct HighlightRange {
  uint32_t selector;        // host number; an all-zero record ends the list
  int32_t range_start;
  int32_t range_end;
};

struct StaticImageElement {
  ElementHeader header;
  uint32_t image_word;      // host field, stored while installing
  uint32_t reserved[4];
};

struct StringElement {
  ElementHeader header;
  ModuleVariable sources[3];     // sources[0]'s value is the callback's argument
  uint32_t reserved0[9];
  StringCallback callback;
  char* text_buffer;             // host field: the buffer the callback writes
  uint32_t reserved1;
  int32_t box_width;             // pixels
  int32_t box_height;            // pixels
  uint32_t reserved2[2];
  uint32_t text_color;           // 0x00BBGGRR
  uint32_t background_color;     // 0x00BBGGRR
  uint32_t highlight_color;      // 0x00BBGGRR
  uint32_t reserved3[7];
  char font_face[32];            // NUL-padded
  int32_t font_weight;           // 400
  uint32_t font_charset;         // 1, DEFAULT_CHARSET
  uint32_t layout_flags;         // DT_CENTER | DT_VCENTER | DT_SINGLELINE
  int32_t max_chars;             // characters before the NUL
  uint32_t reserved4;
  HighlightRange* highlight_list;  // or null
  uint32_t reserved5[2];
};

struct MotionGroup {
  ModuleVariable variable;
  VariableCallback callback;     // or null: the variable's value is the number
  double scale;                  // movement per unit of the number
};

struct SliderElement {
  ElementHeader header;
  uint32_t reserved0;
  MotionGroup x;                 // horizontal displacement, pixels
  MotionGroup y;                 // vertical displacement, pixels (down)
  uint32_t reserved1[6];
};

struct IconElement {
  ElementHeader header;
  ModuleVariable variable;
  VariableCallback callback;     // returns the state, 0 .. state_count - 1
  uint32_t reserved0[5];
  int32_t state_count;
  uint32_t reserved1[5];
};

struct SpriteElement {
  ElementHeader header;
  MotionGroup x;                 // horizontal shift
  MotionGroup y;                 // vertical shift
  MotionGroup turn;              // turn about the origin
  float texture_scale_x;         // 32-bit floats, not one double
  float texture_scale_y;
  uint32_t reserved[33];
};

// ---------------------------------------------------------------------------
// Mouse list
// ---------------------------------------------------------------------------

struct MouseRect {
  uint32_t type;            // layout::MouseRectType
  int32_t x, y, width, height;
  int32_t cursor;           // -1 except on children
  uint32_t help_id;         // outermost parent only
  uint32_t trigger_flags;   // children only
  uint32_t event_id;        // children only
  uint32_t reserved[2];
};

#pragma pack(pop)

}  // extern "C"

// ---------------------------------------------------------------------------
// Layout checks: these are the layout tests.
// ---------------------------------------------------------------------------

#define GAUGE_CHECK_SIZE(T) \
  static_assert(sizeof(T) == layout::T::size, #T ": size differs from the host layout")
#define GAUGE_CHECK_FIELD(T, f) \
  static_assert(offsetof(T, f) == layout::T::f, #T "." #f ": offset differs from the host layout")
// Reserved member m covers exactly the host's reserved range i, and the host
// lists n ranges for the record.
#define GAUGE_CHECK_RESERVED(T, i, m)                                                   \
  static_assert(offsetof(T, m) == layout::T::reserved[i].begin &&                      \
                    offsetof(T, m) + sizeof(T::m) == layout::T::reserved[i].end,       \
                #T "." #m ": reserved range differs from the host layout")
#define GAUGE_CHECK_RESERVED_COUNT(T, n)                                  \
  static_assert(sizeof(layout::T::reserved) / sizeof(layout::Range) == n, \
                #T ": the host lists another number of reserved ranges")

GAUGE_CHECK_SIZE(Linkage);
GAUGE_CHECK_FIELD(Linkage, module_id);
GAUGE_CHECK_FIELD(Linkage, module_init);
GAUGE_CHECK_FIELD(Linkage, module_deinit);
GAUGE_CHECK_FIELD(Linkage, gauge_headers);
static_assert(sizeof(Linkage::gauge_headers) / 4 == layout::Linkage::gauge_header_count,
              "Linkage.gauge_headers: entry count differs from the host layout");
GAUGE_CHECK_RESERVED_COUNT(Linkage, 1);
GAUGE_CHECK_RESERVED(Linkage, 0, reserved);

GAUGE_CHECK_SIZE(ImportTable);
static_assert(offsetof(ImportTable, entries[0].address) == layout::ImportTable::services,
              "ImportTable: services address offset differs from the host layout");

GAUGE_CHECK_SIZE(GaugeHeader);
GAUGE_CHECK_FIELD(GaugeHeader, version);
GAUGE_CHECK_FIELD(GaugeHeader, name);
GAUGE_CHECK_FIELD(GaugeHeader, elements);
GAUGE_CHECK_FIELD(GaugeHeader, query_routine);
GAUGE_CHECK_FIELD(GaugeHeader, install_routine);
GAUGE_CHECK_FIELD(GaugeHeader, initialize_routine);
GAUGE_CHECK_FIELD(GaugeHeader, update_routine);
GAUGE_CHECK_FIELD(GaugeHeader, generate_routine);
GAUGE_CHECK_FIELD(GaugeHeader, draw_routine);
GAUGE_CHECK_FIELD(GaugeHeader, kill_routine);
static_assert(layout::GaugeHeader::kill_routine - layout::GaugeHeader::query_routine ==
                  4 * (layout::GaugeHeader::routine_count - 1),
              "GaugeHeader: routine count differs from the host layout");
GAUGE_CHECK_FIELD(GaugeHeader, host_value);
GAUGE_CHECK_RESERVED_COUNT(GaugeHeader, 2);
GAUGE_CHECK_RESERVED(GaugeHeader, 0, reserved0);
GAUGE_CHECK_RESERVED(GaugeHeader, 1, reserved1);

GAUGE_CHECK_SIZE(ElementHeader);
GAUGE_CHECK_FIELD(ElementHeader, kind);
GAUGE_CHECK_FIELD(ElementHeader, resource_id);
GAUGE_CHECK_FIELD(ElementHeader, position_x);
GAUGE_CHECK_FIELD(ElementHeader, position_y);
GAUGE_CHECK_FIELD(ElementHeader, origin_x);
GAUGE_CHECK_FIELD(ElementHeader, origin_y);
GAUGE_CHECK_FIELD(ElementHeader, gauge);
GAUGE_CHECK_FIELD(ElementHeader, children);
GAUGE_CHECK_FIELD(ElementHeader, failures);
GAUGE_CHECK_FIELD(ElementHeader, image_flags);
GAUGE_CHECK_RESERVED_COUNT(ElementHeader, 3);
GAUGE_CHECK_RESERVED(ElementHeader, 0, reserved0);
GAUGE_CHECK_RESERVED(ElementHeader, 1, reserved1);
GAUGE_CHECK_RESERVED(ElementHeader, 2, reserved2);

GAUGE_CHECK_SIZE(ModuleVariable);
GAUGE_CHECK_FIELD(ModuleVariable, id);
GAUGE_CHECK_FIELD(ModuleVariable, value);

GAUGE_CHECK_SIZE(FailureEntry);
GAUGE_CHECK_FIELD(FailureEntry, key);
GAUGE_CHECK_FIELD(FailureEntry, action);

GAUGE_CHECK_SIZE(HighlightRange);
GAUGE_CHECK_FIELD(HighlightRange, selector);
GAUGE_CHECK_FIELD(HighlightRange, range_start);
GAUGE_CHECK_FIELD(HighlightRange, range_end);

GAUGE_CHECK_SIZE(StaticImageElement);
GAUGE_CHECK_FIELD(StaticImageElement, image_word);
GAUGE_CHECK_RESERVED_COUNT(StaticImageElement, 1);
GAUGE_CHECK_RESERVED(StaticImageElement, 0, reserved);

GAUGE_CHECK_SIZE(StringElement);
GAUGE_CHECK_FIELD(StringElement, sources);
static_assert(offsetof(StringElement, sources[0].value) == 72, "StringElement: source 0 value");
static_assert(offsetof(StringElement, sources[1].value) == 100, "StringElement: source 1 value");
static_assert(offsetof(StringElement, sources[2].value) == 128, "StringElement: source 2 value");
GAUGE_CHECK_FIELD(StringElement, callback);
GAUGE_CHECK_FIELD(StringElement, text_buffer);
GAUGE_CHECK_FIELD(StringElement, box_width);
GAUGE_CHECK_FIELD(StringElement, box_height);
GAUGE_CHECK_FIELD(StringElement, text_color);
GAUGE_CHECK_FIELD(StringElement, background_color);
GAUGE_CHECK_FIELD(StringElement, highlight_color);
GAUGE_CHECK_FIELD(StringElement, font_face);
GAUGE_CHECK_FIELD(StringElement, font_weight);
GAUGE_CHECK_FIELD(StringElement, font_charset);
GAUGE_CHECK_FIELD(StringElement, layout_flags);
GAUGE_CHECK_FIELD(StringElement, max_chars);
GAUGE_CHECK_FIELD(StringElement, highlight_list);
GAUGE_CHECK_RESERVED_COUNT(StringElement, 6);
GAUGE_CHECK_RESERVED(StringElement, 0, reserved0);
GAUGE_CHECK_RESERVED(StringElement, 1, reserved1);
GAUGE_CHECK_RESERVED(StringElement, 2, reserved2);
GAUGE_CHECK_RESERVED(StringElement, 3, reserved3);
GAUGE_CHECK_RESERVED(StringElement, 4, reserved4);
GAUGE_CHECK_RESERVED(StringElement, 5, reserved5);

GAUGE_CHECK_SIZE(MotionGroup);
GAUGE_CHECK_FIELD(MotionGroup, variable);
GAUGE_CHECK_FIELD(MotionGroup, callback);
GAUGE_CHECK_FIELD(MotionGroup, scale);

GAUGE_CHECK_SIZE(SliderElement);
GAUGE_CHECK_FIELD(SliderElement, x);
GAUGE_CHECK_FIELD(SliderElement, y);
static_assert(offsetof(SliderElement, x.scale) == 96, "SliderElement: x scale");
static_assert(offsetof(SliderElement, y.scale) == 136, "SliderElement: y scale");
GAUGE_CHECK_RESERVED_COUNT(SliderElement, 2);
GAUGE_CHECK_RESERVED(SliderElement, 0, reserved0);
GAUGE_CHECK_RESERVED(SliderElement, 1, reserved1);

GAUGE_CHECK_SIZE(IconElement);
GAUGE_CHECK_FIELD(IconElement, variable);
GAUGE_CHECK_FIELD(IconElement, callback);
GAUGE_CHECK_FIELD(IconElement, state_count);
GAUGE_CHECK_RESERVED_COUNT(IconElement, 2);
GAUGE_CHECK_RESERVED(IconElement, 0, reserved0);
GAUGE_CHECK_RESERVED(IconElement, 1, reserved1);

GAUGE_CHECK_SIZE(SpriteElement);
GAUGE_CHECK_FIELD(SpriteElement, x);
GAUGE_CHECK_FIELD(SpriteElement, y);
GAUGE_CHECK_FIELD(SpriteElement, turn);
static_assert(offsetof(SpriteElement, x.callback) == 88, "SpriteElement: x callback");
static_assert(offsetof(SpriteElement, y.callback) == 128, "SpriteElement: y callback");
static_assert(offsetof(SpriteElement, turn.callback) == 168, "SpriteElement: turn callback");
static_assert(offsetof(SpriteElement, x.scale) == 92, "SpriteElement: x scale");
static_assert(offsetof(SpriteElement, y.scale) == 132, "SpriteElement: y scale");
static_assert(offsetof(SpriteElement, turn.scale) == 172, "SpriteElement: turn scale");
GAUGE_CHECK_FIELD(SpriteElement, texture_scale_x);
GAUGE_CHECK_FIELD(SpriteElement, texture_scale_y);
GAUGE_CHECK_RESERVED_COUNT(SpriteElement, 1);
GAUGE_CHECK_RESERVED(SpriteElement, 0, reserved);

GAUGE_CHECK_SIZE(MouseRect);
GAUGE_CHECK_FIELD(MouseRect, type);
GAUGE_CHECK_FIELD(MouseRect, x);
GAUGE_CHECK_FIELD(MouseRect, y);
GAUGE_CHECK_FIELD(MouseRect, width);
GAUGE_CHECK_FIELD(MouseRect, height);
GAUGE_CHECK_FIELD(MouseRect, cursor);
GAUGE_CHECK_FIELD(MouseRect, help_id);
GAUGE_CHECK_FIELD(MouseRect, trigger_flags);
GAUGE_CHECK_FIELD(MouseRect, event_id);
GAUGE_CHECK_RESERVED_COUNT(MouseRect, 1);
GAUGE_CHECK_RESERVED(MouseRect, 0, reserved);

#undef GAUGE_CHECK_SIZE
#undef GAUGE_CHECK_FIELD
#undef GAUGE_CHECK_RESERVED
#undef GAUGE_CHECK_RESERVED_COUNT

// ---------------------------------------------------------------------------
// What every gauge declares and the framework's routines use
// ---------------------------------------------------------------------------

// Defined by the gauge: its header, its element list (root, then null) and,
// in every module but the one without click zones, its mouse list.
extern "C" GaugeHeader gauge_header;
extern "C" void* gauge_elements[2];
extern "C" MouseRect gauge_mouse_rects[];

// The framework's routine set; the gauge names them in its GaugeHeader.
extern "C" {
uint32_t GAUGE_CALL QueryRoutine(void);
uint32_t GAUGE_CALL InstallRoutine(uint32_t host_arg);
uint32_t GAUGE_CALL InitializeRoutine(void);
uint32_t GAUGE_CALL UpdateRoutine(void);
uint32_t GAUGE_CALL GenerateRoutine(uint32_t host_arg);
uint32_t GAUGE_CALL DrawRoutine(void);
uint32_t GAUGE_CALL KillRoutine(void);
}

// The gauge header every module declares: its name, its element list and
// the framework's seven routines, which the host calls through it. The
// build passes the gauge's name from its gauge.json as GAUGE_NAME, so a
// gauge declares its header as gauge_header_named(GAUGE_NAME).
constexpr GaugeHeader gauge_header_named(const char* name) {
  return GaugeHeader{
      .version = layout::kGaugeHeaderVersion,
      .name = name,
      .elements = gauge_elements,
      .query_routine = QueryRoutine,
      .install_routine = InstallRoutine,
      .initialize_routine = InitializeRoutine,
      .update_routine = UpdateRoutine,
      .generate_routine = GenerateRoutine,
      .draw_routine = DrawRoutine,
      .kill_routine = KillRoutine,
      .host_value = layout::kGaugeHostValue,
  };
}

// The services table the host writes into ImportTable. Gauges call the one
// service that is theirs (variable lookup) through this; the routines use it
// for everything else.
extern "C" struct ImportTable ImportTable;
using HostServicesTable = void* const*;

// The services table as it stands now, or null before the host has written it.
inline HostServicesTable host_services() {
  return static_cast<HostServicesTable>(
      *static_cast<void* volatile*>(&ImportTable.entries[0].address));
}

// The image flags, kinds and constants gauges use in their records.
namespace gauge_flags {
inline constexpr uint32_t kStringImageFlags = 6;
inline constexpr uint32_t kMovingImageFlags = 7;
inline constexpr uint32_t kTextLayout = 0x25;  // DT_CENTER | DT_VCENTER | DT_SINGLELINE
inline constexpr int32_t kNormalWeight = 400;
inline constexpr uint32_t kDefaultCharset = 1;
inline constexpr uint32_t kChildTrigger = 0x20000000;
// The root background's image flags: the plates and panels with text or a
// light over them, the plain tapes and plates, and the field under a sprite.
inline constexpr uint32_t kRootImageFlags = 1;
inline constexpr uint32_t kPlainRootImageFlags = 0;
inline constexpr uint32_t kSpriteFieldImageFlags = 3;
}  // namespace gauge_flags

// ---------------------------------------------------------------------------
// Text boxes
// ---------------------------------------------------------------------------

// What tells one text box from another; text_box() fills in the rest.
struct TextBoxFields {
  int32_t x = 0, y = 0;                 // pixels from the background's top-left corner
  uint32_t variables[3] = {0, 0, 0};    // source ids; 0 names none
  StringCallback callback = nullptr;
  int32_t width = 0, height = 0;        // the box, pixels
  uint32_t text_color = 0;              // 0x00BBGGRR
  uint32_t background_color = 0;
  uint32_t highlight_color = 0;
  const char* font_face = "";           // at most 31 characters
  int32_t max_chars = 0;                // characters before the NUL
  HighlightRange* highlights = nullptr; // or null
};

// A text box: no picture, the string image flags, normal weight, the default
// character set and centred single-line layout; host fields zero.
constexpr StringElement text_box(const TextBoxFields& f) {
  StringElement e{
      .header = {
          .kind = layout::kString,
          .resource_id = -1,  // a text box has no picture
          .position_x = f.x,
          .position_y = f.y,
          .gauge = &gauge_header,
          .image_flags = gauge_flags::kStringImageFlags,
      },
      .sources = {{.id = f.variables[0]}, {.id = f.variables[1]}, {.id = f.variables[2]}},
      .callback = f.callback,
      .text_buffer = nullptr,  // host field
      .box_width = f.width,
      .box_height = f.height,
      .text_color = f.text_color,
      .background_color = f.background_color,
      .highlight_color = f.highlight_color,
      .font_face = {},
      .font_weight = gauge_flags::kNormalWeight,
      .font_charset = gauge_flags::kDefaultCharset,
      .layout_flags = gauge_flags::kTextLayout,
      .max_chars = f.max_chars,
      .highlight_list = f.highlights,
  };
  for (size_t i = 0; f.font_face[i] != '\0'; ++i) e.font_face[i] = f.font_face[i];
  return e;
}
