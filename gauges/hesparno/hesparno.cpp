// lorvid, shipped as hesparno.gau: attitude sprite.
//
// A texture with a cartoon face, drawn at 0.4 of its size on a black 256 x 256
// field: shifted up and down by 1.2 times variable 78 and turned about its
// centre by variable 80 with the sign reversed. No click zones, no mouse list.
#include "fpu.h"
#include "gauge.h"

extern "C" {

static double GAUGE_CALL ScaledValueCallback(ModuleVariable* variable);
static double GAUGE_CALL PlainValueCallback(ModuleVariable* variable);

// The texture's scale on both axes: the float nearest 0.4, as the host reads it.
constexpr float kTextureScale = 0.4f;
static_assert(__builtin_bit_cast(uint32_t, kTextureScale) == 0x3ECCCCCDu,
              "texture scale must be the 32-bit float nearest 0.4");

// ---------------------------------------------------------------------------
// Element tree: the black field, and the texture turned about its centre.
// ---------------------------------------------------------------------------

static constinit SpriteElement texture = {
    .header = {
        .kind = layout::kSprite,
        .resource_id = layout::kFirstMovingPicture,  // 256 x 256 face on a band; 8195 is its companion
        .position_x = 0,                             // gauge pixels
        .position_y = 0,
        .origin_x = 128,  // texture pixels: the centre, on the nose; the turn's pivot
        .origin_y = 128,
        .gauge = &gauge_header,
        .children = nullptr,
        .failures = nullptr,
        .image_flags = gauge_flags::kMovingImageFlags,
    },
    // Group 1: empty, the texture never moves sideways.
    .x = {.variable = {.id = 0}, .callback = nullptr, .scale = 0.0},
    // Group 2: vertical shift, 1.2 times variable 78.
    .y = {.variable = {.id = 78, .value = 0.0}, .callback = ScaledValueCallback, .scale = 1.0},
    // Group 3: turn, variable 80 with its sign reversed by the scale.
    .turn = {.variable = {.id = 80, .value = 0.0}, .callback = PlainValueCallback, .scale = -1.0},
    .texture_scale_x = kTextureScale,
    .texture_scale_y = kTextureScale,
};

static constinit void* field_children[] = {&texture, nullptr};  // null ends the list

static constinit StaticImageElement field = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,  // 256 x 256, all black
        .position_x = 0,
        .position_y = 0,
        .gauge = &gauge_header,
        .children = field_children,
        .failures = nullptr,
        .image_flags = gauge_flags::kSpriteFieldImageFlags,
    },
    .image_word = 0,  // host field
};

constinit void* gauge_elements[2] = {&field, nullptr};  // root, then null

// ---------------------------------------------------------------------------
// Gauge header (no mouse list: the routines are built without one)
// ---------------------------------------------------------------------------

constinit GaugeHeader gauge_header = gauge_header_named(GAUGE_NAME);

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

// Called by the host on every refresh of the texture, after it has stored
// variable 78 in group 2's variable record. Returns the value times 1.2 (one
// 64-bit multiply); the host then applies the group's scale of 1.0.
static double GAUGE_CALL ScaledValueCallback(ModuleVariable* variable) {
  FpuGuard guard;
  fpu_enter(guard);
  return fpu_leave(guard, fpu_mul(variable->value, 1.2));
}

// Called by the host on every refresh of the texture, after it has stored
// variable 80 in group 3's variable record. Returns the value unchanged; the
// sign is reversed by the group's scale of -1.0, not here.
static double GAUGE_CALL PlainValueCallback(ModuleVariable* variable) {
  FpuGuard guard;
  fpu_enter(guard);
  return fpu_leave(guard, variable->value);
}

}  // extern "C"
