// zunep: lit push-button.
//
// A round 22 x 22 button with a pale light laid over it. The light follows
// variable 14: state 0 (lit) at exactly 16383, state 1 (dark) otherwise. One
// click zone over the whole button fires event 0x100D7.
#include "fpu.h"
#include "gauge.h"

extern "C" {

static double GAUGE_CALL LightStateCallback(ModuleVariable* variable);

// ---------------------------------------------------------------------------
// Element tree: the button, and the light drawn over its face.
// ---------------------------------------------------------------------------

// The light's one failure entry, handed to the host as data.
static constinit FailureEntry light_failures[] = {
    {.key = 1, .action = 3},
    {.key = 0, .action = 0},  // ends the list
};

static constinit IconElement light = {
    .header = {
        .kind = layout::kIcon,
        .resource_id = layout::kFirstMovingPicture,  // 22 x 22 grey octagon; 8195 is its companion
        .position_x = 0,                             // gauge pixels
        .position_y = 0,
        .origin_x = 0,
        .origin_y = 0,
        .gauge = &gauge_header,
        .children = nullptr,
        .failures = light_failures,
        .image_flags = gauge_flags::kMovingImageFlags,
    },
    .variable = {.id = 14, .value = 0.0},  // value: host field
    .callback = LightStateCallback,
    .state_count = 2,  // 0 the light's picture 8192, 1 its black companion 8195
};

static constinit void* button_children[] = {&light, nullptr};  // null ends the list

static constinit StaticImageElement button = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,  // 22 x 22 round button
        .position_x = 0,
        .position_y = 0,
        .gauge = &gauge_header,
        .children = button_children,
        .failures = nullptr,
        .image_flags = gauge_flags::kRootImageFlags,
    },
    .image_word = 0,  // host field
};

constinit void* gauge_elements[2] = {&button, nullptr};  // root, then null

// ---------------------------------------------------------------------------
// Gauge header and mouse list
// ---------------------------------------------------------------------------

constinit GaugeHeader gauge_header = gauge_header_named(GAUGE_NAME);

// Help number on the outer parent; one zone over the whole 22 x 22 button.
constinit MouseRect gauge_mouse_rects[] = {
    {.type = layout::kMouseParent, .cursor = -1, .help_id = 0xA13A},
    {.type = layout::kMouseParent, .x = 0, .y = 0, .width = 22, .height = 22, .cursor = -1},
    {.type = layout::kMouseChild, .x = 0, .y = 0, .width = 22, .height = 22, .cursor = 5,
     .trigger_flags = gauge_flags::kChildTrigger, .event_id = 0x100D7},
    {.type = layout::kMouseEndOfParent, .cursor = -1},  // closes the button's parent
    {.type = layout::kMouseEndOfParent, .cursor = -1},  // closes the outer parent
    {.type = layout::kMouseEndOfList, .cursor = -1},
};

// ---------------------------------------------------------------------------
// Callback
// ---------------------------------------------------------------------------

// Called by the host on every refresh of the light, after it has stored
// variable 14 in the light's variable record. Returns the light's state:
// 0.0 (lit) when the value is exactly 16383, 1.0 (dark) for everything else,
// 0 and -0 included; a value that is not a number also gives 1.0.
static double GAUGE_CALL LightStateCallback(ModuleVariable* variable) {
  FpuGuard guard;
  fpu_enter(guard);
  const double value = variable->value;
  double state = 1.0;
  if (value == 0.0)
    state = 1.0;
  else if (value == 16383.0)
    state = 0.0;
  return fpu_leave(guard, state);
}

}  // extern "C"
