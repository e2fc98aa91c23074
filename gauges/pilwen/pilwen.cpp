// pilwen: four-box readout.
//
// A 76 x 63 panel of four boxes and a scale strip: three two-character texts
// formatted from variables 3, 337 and 336, a yellow lamp driven by 325, a
// pointer sliding along the strip with 318, and two click zones over the
// top-left box that fire events 0x10079 and 0x1007A.
#include "gauge.h"
#include "fpu.h"
#include "wsprintf.h"

extern "C" {

static double GAUGE_CALL WholeTextCallback(double value);
static double GAUGE_CALL DoubledTextCallback(double value);
static double GAUGE_CALL FractionTextCallback(double value);
static double GAUGE_CALL LampStateCallback(ModuleVariable* variable);

// ---------------------------------------------------------------------------
// Highlight lists of the bottom-left and top-right boxes
// ---------------------------------------------------------------------------

static constinit HighlightRange bottom_left_highlights[] = {
    {.selector = 2, .range_start = 0, .range_end = 1},
    {.selector = 0, .range_start = 0, .range_end = 0},  // all zero: ends the list
};

static constinit HighlightRange top_right_highlights[] = {
    {.selector = 23, .range_start = 0, .range_end = 1},
    {.selector = 0, .range_start = 0, .range_end = 0},  // all zero: ends the list
};

// ---------------------------------------------------------------------------
// Element tree: the panel; three text boxes, the strip's pointer and the lamp
// on it, in the host's drawing order.
// ---------------------------------------------------------------------------

// The three text boxes share every field but the position, the variable,
// the callback and the highlight list: 26 x 25 pixels, one pixel inside their
// box's fill.
static constexpr StringElement pilwen_text_box(int32_t x, int32_t y, uint32_t variable,
                                               StringCallback callback,
                                               HighlightRange* highlights) {
  return text_box({
      .x = x,
      .y = y,
      .variables = {variable},
      .callback = callback,
      .width = 26,
      .height = 25,
      .text_color = 0x0090BDE1,        // red 225, green 189, blue 144
      .background_color = 0x00080808,  // the box fill of the background
      .highlight_color = 0x0000FFFF,   // the lamp's yellow
      .font_face = "Courier New",
      .max_chars = 2,
      .highlights = highlights,
  });
}

static constinit StringElement top_left_text = pilwen_text_box(2, 2, 3, WholeTextCallback, nullptr);
static constinit StringElement bottom_left_text =
    pilwen_text_box(2, 34, 337, DoubledTextCallback, bottom_left_highlights);
static constinit StringElement top_right_text =
    pilwen_text_box(32, 2, 336, FractionTextCallback, top_right_highlights);

static constinit SliderElement scale_pointer = {
    .header = {
        .kind = layout::kSlider,
        .resource_id = layout::kFirstMovingPicture,  // 5 x 9 triangle
        .position_x = 63,  // pixels
        .position_y = 28,  // pixels: tip on row 32 at zero displacement
        .gauge = &gauge_header,
        .image_flags = gauge_flags::kMovingImageFlags,
    },
    .x = {.variable = {.id = 0}, .callback = nullptr, .scale = 0.0},  // empty: never moves sideways
    .y = {
        .variable = {.id = 318},
        .callback = nullptr,       // the variable's value is the number
        .scale = -3.0 / 2048.0,    // pixels per unit, upward for positive values
    },
};

static constinit IconElement lamp = {
    .header = {
        .kind = layout::kIcon,
        .resource_id = layout::kSecondMovingPicture,  // 25 x 27 yellow; companion 12291
        .position_x = 32,  // pixels
        .position_y = 34,  // pixels
        .gauge = &gauge_header,
        .image_flags = gauge_flags::kMovingImageFlags,
    },
    .variable = {.id = 325},
    .callback = LampStateCallback,
    .state_count = 2,
};

static constinit void* panel_children[] = {
    &top_left_text, &bottom_left_text, &top_right_text, &scale_pointer, &lamp,
    nullptr,  // ends the list
};

static constinit StaticImageElement panel = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,  // 76 x 63 boxes and strip
        .position_x = 0,
        .position_y = 0,
        .gauge = &gauge_header,
        .children = panel_children,
        .image_flags = gauge_flags::kRootImageFlags,
    },
    .image_word = 0,  // host field
};

constinit void* gauge_elements[2] = {&panel, nullptr};  // root, then null

// ---------------------------------------------------------------------------
// Gauge header and mouse list
// ---------------------------------------------------------------------------

constinit GaugeHeader gauge_header = gauge_header_named(GAUGE_NAME);

// No help number; two click zones side by side over the top-left box.
constinit MouseRect gauge_mouse_rects[] = {
    {.type = layout::kMouseParent, .cursor = -1, .help_id = 0},
    {.type = layout::kMouseParent, .x = 0, .y = 0, .width = 95, .height = 29, .cursor = -1},
    {.type = layout::kMouseChild, .x = 0, .y = 0, .width = 15, .height = 29, .cursor = 2,
     .trigger_flags = gauge_flags::kChildTrigger, .event_id = 0x10079},
    {.type = layout::kMouseChild, .x = 16, .y = 0, .width = 15, .height = 29, .cursor = 1,
     .trigger_flags = gauge_flags::kChildTrigger, .event_id = 0x1007A},
    {.type = layout::kMouseEndOfParent, .cursor = -1},  // closes the inner parent
    {.type = layout::kMouseEndOfParent, .cursor = -1},  // closes the outermost parent
    {.type = layout::kMouseEndOfList, .cursor = -1},
};

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// True when a and b have the same 64 bits: -0.5 is not 0.5, nor is any
// value merely close to it.
static inline bool same_bits(double a, double b) {
  return __builtin_bit_cast(uint64_t, a) == __builtin_bit_cast(uint64_t, b);
}

// Writes v cut toward zero with "%2d", within the box's two characters:
// 100 and above (and +infinity) show "99", -10 and below (and -infinity)
// show "-9", a value that is not a number shows "--".
static void put_whole(char* text, double v) {
  if (v != v) {
    wsprintfA(text, "--");
    return;
  }
  int32_t whole;
  if (v >= 100.0)
    whole = 99;
  else if (v <= -10.0)
    whole = -9;
  else
    whole = fpu_truncate(v);  // in range
  wsprintfA(text, "%2d", whole);
}

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

// Called by the host on every refresh of the top-left box, with the current
// value of variable 3. Writes the value cut toward zero with "%2d" on every
// call and returns the value unchanged.
//
// Out of range: 100 and above (and +infinity) show "99"; -10 and below (and
// -infinity) show "-9"; a value that is not a number shows "--".
static double GAUGE_CALL WholeTextCallback(double argument) {
  FpuGuard guard;
  const double value = fpu_enter(guard, argument);
  put_whole(top_left_text.text_buffer, value);
  return fpu_leave(guard, value);
}

// Called by the host on every refresh of the bottom-left box, with the
// current value of variable 337. Doubles it; writes ".5" when the double is
// exactly +0.5, the double cut toward zero with "%2d" when it is 1 or more,
// and nothing otherwise (the box keeps its text). Returns the double, also
// when it writes nothing.
//
// Out of range: a double of 100 and above (and +infinity) shows "99"; a
// double below 1 other than +0.5, -infinity and a value that is not a
// number (which fails both tests) write nothing.
static double GAUGE_CALL DoubledTextCallback(double argument) {
  FpuGuard guard;
  const double value = fpu_enter(guard, argument);
  const double d = fpu_double(value * 2.0);  // exact, or an infinity
  char* text = bottom_left_text.text_buffer;
  if (same_bits(d, 0.5)) wsprintfA(text, ".5");
  if (d >= 1.0) put_whole(text, d);
  return fpu_leave(guard, d);
}

// Called by the host on every refresh of the top-right box, with the current
// value of variable 336. Writes ".5" for exactly +0.5, ".2" for exactly
// +0.25, the value cut toward zero with "%2d" when it is 1 or more, and
// nothing otherwise (the box keeps its text). Returns the value unchanged.
//
// Out of range: 100 and above (and +infinity) show "99"; a value below 1
// other than +0.5 and +0.25, -infinity and a value that is not a number
// write nothing.
static double GAUGE_CALL FractionTextCallback(double argument) {
  FpuGuard guard;
  const double value = fpu_enter(guard, argument);
  char* text = top_right_text.text_buffer;
  // Comparing bits is no x87 work: the argument as the host passed it.
  if (same_bits(argument, 0.5)) wsprintfA(text, ".5");
  if (same_bits(argument, 0.25)) wsprintfA(text, ".2");
  if (value >= 1.0) put_whole(text, value);
  return fpu_leave(guard, value);
}

// Called by the host on every refresh of the lamp, with the address of the
// lamp's own variable record (variable 325), whose value it has just stored.
// Returns the icon state: 0.0 (lit) for exactly 16383, 1.0 (dark) otherwise,
// a value that is not a number included. Writes nothing.
static double GAUGE_CALL LampStateCallback(ModuleVariable* variable) {
  FpuGuard guard;
  fpu_enter(guard);
  return fpu_leave(guard, variable->value == 16383.0 ? 0.0 : 1.0);
}

}  // extern "C"
