// bexomar: flap-setting readout.
//
// A two-character white number on a 40 x 30 black plate: flap position 328
// scaled from 16383 to 40, with nine bands shown as their detent labels.
// The module imports nothing: it formats its two characters itself.
#include "fpu.h"
#include "gauge.h"

extern "C" {

static double GAUGE_CALL FlapSettingCallback(double value);

// ---------------------------------------------------------------------------
// Element tree: the plate, and the flap number drawn over the whole of it.
// ---------------------------------------------------------------------------

static constinit StringElement flap_text = text_box({
    .variables = {328},  // flap position; two empty sources
    .callback = FlapSettingCallback,
    .width = 40,  // the whole plate
    .height = 30,
    .text_color = 0x00FFFFFF,        // white
    .background_color = 0x00000000,  // the plate's black
    .highlight_color = 0x005C5C5C,   // grey 92, 92, 92
    .font_face = "Courier New Bold",  // normal weight despite "Bold" in the face
    .max_chars = 2,
});

static constinit void* plate_children[] = {&flap_text, nullptr};  // null ends the list

static constinit StaticImageElement plate = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,  // 40 x 30, all black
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
    {.type = layout::kMouseParent, .cursor = -1, .help_id = 0xA015},
    {.type = layout::kMouseEndOfParent, .cursor = -1},
    {.type = layout::kMouseEndOfList, .cursor = -1},
};

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// One detent band: x becomes the label when lower <= x <= upper, both bounds
// included; otherwise x is left as it is.
static inline double band(double x, double lower, double upper, double label) {
  return (lower <= x && x <= upper) ? label : x;
}

// Writes two characters and the NUL.
static inline void put_text(char* text, char first, char second) {
  text[0] = first;
  text[1] = second;
  text[2] = '\0';
}

// Writes n as "%02d" does, for n from -9 to 99 only, where that is always
// exactly two characters: "07", "42", "-3".
static inline void put_two_digits(char* text, int32_t n) {
  if (n < 0)
    put_text(text, '-', static_cast<char>('0' - n));
  else
    put_text(text, static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10));
}

// ---------------------------------------------------------------------------
// Callback
// ---------------------------------------------------------------------------

// Called by the host on every refresh of the flap number, with the current
// value of variable 328. Scales it to the 0 .. 40 flap scale (dividing
// first, then multiplying), replaces a value inside one of the nine detent
// bands by the band's label, writes the result cut toward zero as "%02d"
// into the element's own text buffer and returns the uncut number: the label,
// or the scaled value where no band applies. The bands are tested in this
// order, each on x as the tests before it left it, so a shared bound goes to
// the earlier band (14 shows "08", 26 shows "15").
//
// The box holds two characters. Numbers that would need more are pinned to
// the nearest text that fits: 100 and above (and +infinity) show "99",
// -10 and below (and -infinity) show "-9". A number that is not a number
// shows "--". Every other number is cut toward zero and written as "%02d":
// "00" to "99", and "-1" to "-9" below zero (-0.5 shows "00").
static double GAUGE_CALL FlapSettingCallback(double argument) {
  FpuGuard guard;
  const double value = fpu_enter(guard, argument);
  double x = fpu_mul(fpu_div(value, 16383.0), 40.0);
  x = band(x, 4.0, 6.0, 1.0);
  x = band(x, 9.0, 11.0, 2.0);
  x = band(x, 13.0, 14.0, 8.0);
  x = band(x, 19.0, 21.0, 10.0);
  x = band(x, 14.0, 16.0, 5.0);
  x = band(x, 24.0, 26.0, 15.0);
  x = band(x, 26.0, 27.0, 20.0);
  x = band(x, 29.0, 31.0, 25.0);
  x = band(x, 34.0, 36.0, 30.0);

  char* text = flap_text.text_buffer;
  if (x != x) {
    put_text(text, '-', '-');
  } else {
    int32_t whole;
    if (x >= 100.0)
      whole = 99;
    else if (x <= -10.0)
      whole = -9;
    else
      whole = fpu_truncate(x);  // in range
    put_two_digits(text, whole);
  }
  return fpu_leave(guard, x);
}

}  // extern "C"
