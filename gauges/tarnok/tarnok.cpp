// tarnok: vertical-speed tape.
//
// A 7 x 60 tape along which a green pointer slides with variable 65. The
// pointer's callback fetches the variable itself through the host's lookup
// service and clamps it to -1900 .. 1950, which keeps the pointer on the tape.
#include "fpu.h"
#include "gauge.h"

extern "C" {

static double GAUGE_CALL TapeValueCallback(ModuleVariable* variable);

// ---------------------------------------------------------------------------
// Variable fetched by the callback: belongs to no element.
// ---------------------------------------------------------------------------

static constinit ModuleVariable tape_variable = {
    .id = 65,      // vertical speed
    .value = 0.0,  // host field, filled by the lookup; the callback stores the clamped value
};

// ---------------------------------------------------------------------------
// Element tree: the tape, and the pointer sliding on it.
// ---------------------------------------------------------------------------

static constinit SliderElement pointer = {
    .header = {
        .kind = layout::kSlider,
        .resource_id = layout::kFirstMovingPicture,  // 5 x 3, green middle row
        .position_x = 1,   // pixels: fills the tape's inner columns 1 .. 5
        .position_y = 29,  // pixels: green row on row 30 at zero displacement
        .gauge = &gauge_header,
        .image_flags = gauge_flags::kMovingImageFlags,
    },
    .x = {.variable = {.id = 0}, .callback = nullptr, .scale = 0.0},  // empty: never moves sideways
    .y = {
        .variable = {.id = 0},            // names no variable; the callback fetches 65
        .callback = TapeValueCallback,
        .scale = -15.0 / 1024.0,          // pixels per unit, upward for positive values
    },
};

static constinit void* tape_children[] = {&pointer, nullptr};  // null ends the list

static constinit StaticImageElement tape = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,  // 7 x 60 tape
        .position_x = 0,
        .position_y = 0,
        .gauge = &gauge_header,
        .children = tape_children,
        .image_flags = gauge_flags::kPlainRootImageFlags,
    },
    .image_word = 0,  // host field
};

constinit void* gauge_elements[2] = {&tape, nullptr};  // root, then null

// ---------------------------------------------------------------------------
// Gauge header and mouse list
// ---------------------------------------------------------------------------

constinit GaugeHeader gauge_header = gauge_header_named(GAUGE_NAME);

// Help number only; no click zones.
constinit MouseRect gauge_mouse_rects[] = {
    {.type = layout::kMouseParent, .cursor = -1, .help_id = 0xA133},
    {.type = layout::kMouseEndOfParent, .cursor = -1},
    {.type = layout::kMouseEndOfList, .cursor = -1},
};

// ---------------------------------------------------------------------------
// Callback
// ---------------------------------------------------------------------------

// The host's variable lookup: on return the record's value holds the
// variable's current value. Its result is not used.
typedef uint32_t(GAUGE_CALL* LookupVariableService)(ModuleVariable* variable);

// Called by the host on every refresh of the pointer, with the address of the
// y group's own variable record, which names no variable and is not used.
// Asks the host to fill tape_variable with variable 65 (if the host has not
// yet written its services table there is nothing to call, and the last
// value stays), clamps that value to -1900 .. 1950 in place and returns it.
//
// Out of range: above 1950 (and +infinity) gives 1950; below -1900 (and
// -infinity) gives -1900; a value that is not a number fails the lower test
// and gives -1900. The clamped value stays in tape_variable until the next
// lookup replaces it.
static double GAUGE_CALL TapeValueCallback(ModuleVariable* /*variable*/) {
  HostServicesTable table = host_services();
  if (table)
    reinterpret_cast<LookupVariableService>(table[layout::kLookupVariable])(&tape_variable);
  // The lookup is the host's own code and runs under the host's control
  // word; the clamp under the callback's.
  FpuGuard guard;
  fpu_enter(guard);
  if (tape_variable.value > 1950.0) tape_variable.value = 1950.0;
  if (!(tape_variable.value >= -1900.0)) tape_variable.value = -1900.0;
  return fpu_leave(guard, tape_variable.value);
}

}  // extern "C"
