// The gauge every broken test module shares: a black plate with one
// two-character text box fed by variable 1, and a mouse list with a help
// number. The including file defines the text callback, HostileText, which
// writes "ok" for every value except kTrigger, where it does the one wrong
// thing its module is built to show.
//
// A module that needs more than a different callback body sets, before
// including this header:
//   HOSTILE_EXTRA_CHILD  one more entry (with its comma) for the plate's child list
#pragma once

#include "gauge.h"

// The value of variable 1 at which a callback misbehaves.
inline constexpr double kTrigger = 666.0;

#ifndef HOSTILE_EXTRA_CHILD
#define HOSTILE_EXTRA_CHILD
#endif

extern "C" {

// Defined by the including file. A module whose callback has another
// convention or result defines it under this one's decorated name instead.
double GAUGE_CALL HostileText(double value);

extern StaticImageElement hostile_plate;

constinit StringElement hostile_text = {
    .header = {
        .kind = layout::kString,
        .resource_id = -1,
        .gauge = &gauge_header,
        .image_flags = gauge_flags::kStringImageFlags,
    },
    .sources = {{.id = 1}, {.id = 0}, {.id = 0}},
    .callback = HostileText,
    .text_buffer = nullptr,  // host field
    .box_width = 60,
    .box_height = 30,
    .text_color = 0x00FFFFFF,
    .font_face = "Courier New",
    .font_weight = gauge_flags::kNormalWeight,
    .font_charset = gauge_flags::kDefaultCharset,
    .layout_flags = gauge_flags::kTextLayout,
    .max_chars = 2,
};

constinit void* hostile_children[] = {&hostile_text, HOSTILE_EXTRA_CHILD nullptr};

constinit StaticImageElement hostile_plate = {
    .header = {
        .kind = layout::kStaticImage,
        .resource_id = layout::kBackgroundPicture,
        .gauge = &gauge_header,
        .children = hostile_children,
    },
    .image_word = 0,  // host field
};

constinit void* gauge_elements[2] = {&hostile_plate, nullptr};

constinit GaugeHeader gauge_header = gauge_header_named("hostile");

constinit MouseRect gauge_mouse_rects[] = {
    {.type = layout::kMouseParent, .cursor = -1, .help_id = 1},
    {.type = layout::kMouseEndOfParent, .cursor = -1},
    {.type = layout::kMouseEndOfList, .cursor = -1},
};

}  // extern "C"

// What every callback shows for a value it handles: "ok".
inline void write_ok() {
  char* text = hostile_text.text_buffer;
  text[0] = 'o';
  text[1] = 'k';
  text[2] = '\0';
}
