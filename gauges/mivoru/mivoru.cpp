// mivoru: total-fuel readout.
//
// A five-digit yellow number on a 60 x 30 black plate: the sum of fuel
// quantities 304, 303 and 305, cut toward zero and written with "%05d".
#include "gauge.h"
#include "fpu.h"
#include "wsprintf.h"

extern "C" {

static double GAUGE_CALL FuelTotalCallback(double value);

// ---------------------------------------------------------------------------
// Element tree: the plate, and the total drawn over the whole of it.
// ---------------------------------------------------------------------------

static constinit StringElement total_text = text_box({
    .variables = {304, 303, 305},  // the three fuel quantities, summed
    .callback = FuelTotalCallback,
    .width = 60,  // the whole plate
    .height = 30,
    .text_color = 0x0000FFFF,        // yellow
    .background_color = 0x00000000,  // the plate's black
    .highlight_color = 0x005C5C5C,
    .font_face = "Courier New Bold",
    .max_chars = 5,
});

static constinit void* plate_children[] = {&total_text, nullptr};  // null ends the list

static constinit StaticImageElement plate = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,  // 60 x 30, all black
        .position_x = 0,
        .position_y = 0,
        .gauge = &gauge_header,
        .children = plate_children,
        .image_flags = gauge_flags::kPlainRootImageFlags,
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
    {.type = layout::kMouseParent, .cursor = -1, .help_id = 0xA204},
    {.type = layout::kMouseEndOfParent, .cursor = -1},
    {.type = layout::kMouseEndOfList, .cursor = -1},
};

// ---------------------------------------------------------------------------
// Callback
// ---------------------------------------------------------------------------

// Called by the host on every refresh of the total, after it has stored the
// three fuel quantities in the sources; the argument (source 0) is not used.
// Writes the total cut toward zero as five digits and returns the uncut total.
//
// The box holds five characters. Totals that would need more are pinned to
// the nearest text that fits: 100000 and above (and +infinity) show "99999",
// -10000 and below (and -infinity) show "-9999". A total that is not a
// number shows "-----". Every other total is cut toward zero and formatted
// with "%05d", which gives exactly five characters between -9999 and 99999.
static double GAUGE_CALL FuelTotalCallback(double /*value*/) {
  FpuGuard guard;
  fpu_enter(guard);
  // Added in order, each sum a double: the first may overflow to infinity.
  const double total = fpu_double(
      fpu_double(total_text.sources[0].value + total_text.sources[1].value) +
      total_text.sources[2].value);
  char* text = total_text.text_buffer;
  if (total != total) {
    wsprintfA(text, "-----");
  } else {
    int32_t whole;
    if (total >= 100000.0)
      whole = 99999;
    else if (total <= -10000.0)
      whole = -9999;
    else
      whole = fpu_truncate(total);  // in range
    wsprintfA(text, "%05d", whole);
  }
  return fpu_leave(guard, total);
}

}  // extern "C"
