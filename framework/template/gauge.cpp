// @GAUGE@: one number on a plate.
//
// The value of variable @VARIABLE@ cut toward zero, as up to five white
// characters on a 60 x 20 black plate. The smallest gauge that works: a
// background picture, one text box over it and a mouse list with a help
// number only. The module imports nothing: it writes its text itself.
#include "fpu.h"
#include "gauge.h"

extern "C" {

static double GAUGE_CALL ValueCallback(double value);

// ---------------------------------------------------------------------------
// Element tree: the plate, and the number drawn over the whole of it.
// ---------------------------------------------------------------------------

static constinit StringElement value_text = text_box({
    .variables = {@VARIABLE@},  // the value shown; two empty sources
    .callback = ValueCallback,
    .width = 60,  // the whole plate
    .height = 20,
    .text_color = 0x00FFFFFF,        // white
    .background_color = 0x00000000,  // the plate's black
    .highlight_color = 0x005C5C5C,   // grey 92, 92, 92
    .font_face = "Courier New",
    .max_chars = 5,
});

static constinit void* plate_children[] = {&value_text, nullptr};  // null ends the list

static constinit StaticImageElement plate = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,  // 60 x 20, all black
        .position_x = 0,
        .position_y = 0,
        .gauge = &gauge_header,
        .children = plate_children,
        .image_flags = gauge_flags::kRootImageFlags,
    },
    .image_word = 0,  // host field
};

constinit void* gauge_elements[2] = {&plate, nullptr};  // root, then null

// ---------------------------------------------------------------------------
// Gauge header and mouse list
// ---------------------------------------------------------------------------

constinit GaugeHeader gauge_header = gauge_header_named(GAUGE_NAME);

// Help number only; no click zones.
constinit MouseRect gauge_mouse_rects[] = {
    {.type = layout::kMouseParent, .cursor = -1, .help_id = 0},
    {.type = layout::kMouseEndOfParent, .cursor = -1},
    {.type = layout::kMouseEndOfList, .cursor = -1},
};

// ---------------------------------------------------------------------------
// Callback
// ---------------------------------------------------------------------------

// Writes n, from -9999 to 99999, in decimal with a leading '-' below zero,
// and the NUL: at most five characters.
static inline void put_number(char* text, int32_t n) {
  char digits[5];
  int count = 0;
  uint32_t left = static_cast<uint32_t>(n < 0 ? -n : n);
  do {
    digits[count++] = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left != 0);
  int at = 0;
  if (n < 0) text[at++] = '-';
  while (count > 0) text[at++] = digits[--count];
  text[at] = '\0';
}

// Called by the host on every refresh of the number, with the current value
// of variable @VARIABLE@. Writes it cut toward zero into the element's own
// text buffer and returns it as it came. The box holds five characters:
// 99999 and above (and +infinity) show "99999", -9999 and below (and
// -infinity) show "-9999", a value that is not a number shows "-----".
static double GAUGE_CALL ValueCallback(double argument) {
  FpuGuard guard;
  const double value = fpu_enter(guard, argument);
  char* text = value_text.text_buffer;
  if (value != value) {
    for (int i = 0; i < 5; ++i) text[i] = '-';
    text[5] = '\0';
  } else {
    int32_t whole;
    if (value >= 99999.0)
      whole = 99999;
    else if (value <= -9999.0)
      whole = -9999;
    else
      whole = fpu_truncate(value);  // in range
    put_number(text, whole);
  }
  return fpu_leave(guard, value);
}

}  // extern "C"
