// The stand-in host's drawing rules: each choice the element records leave
// to the host, made once here. docs/host-rules.md states them for readers;
// keep the two in step.
#pragma once

#include <cstdint>
#include <optional>

#include "pe/bitmap.h"
#include "scene.h"

namespace render::rules {

// Transparency. Pixels of pure black (0, 0, 0), whatever their palette
// index, are left out when a slider, icon or sprite picture is drawn. Static
// pictures (the root among them) are drawn whole, black included.
inline constexpr pe::Rgb kTransparent{0, 0, 0};
inline bool is_transparent(pe::Rgb colour) { return colour == kTransparent; }
inline constexpr bool keys_black(const StaticImage&) { return false; }
inline constexpr bool keys_black(const Slider&) { return true; }
inline constexpr bool keys_black(const Icon&) { return true; }
inline constexpr bool keys_black(const Sprite&) { return true; }

// Icon pictures: which picture a state shows is the icon's own rule
// (gaugehost/elements/icon.h, picture_of_state); the scene names it.

// Rounding. A displacement (slider movement, sprite shift) becomes whole
// gauge pixels by rounding to the nearest, halves away from zero, so equal
// movements up and down travel equally far. Beyond +-kFarAway it is held
// there (off any picture either way); a displacement that is not a number or
// infinite gives nothing, and the element is left out of the picture.
inline constexpr double kFarAway = 1 << 20;
std::optional<int32_t> whole_pixels(double displacement);

// Sprite placement. Shifts are gauge pixels, rows counting downward; the
// turn is in radians, positive clockwise as the panel is seen. The texture's
// origin point (origin_x, origin_y), in texture pixels from its top-left
// corner, lands on the gauge point position + origin + rounded shift; about
// that point the texture is scaled by texture_scale_x/y and then turned.
// Gauge and texture pixel (i, j) cover the square [i, i+1) x [j, j+1).
struct SpritePlacement {
  double anchor_x = 0, anchor_y = 0;  // gauge point under the texture's origin
  double origin_x = 0, origin_y = 0;  // texture point
  double scale_x = 1, scale_y = 1;
  double cos_turn = 1, sin_turn = 0;

  // Texture point shown at gauge point (gx, gy).
  void to_texture(double gx, double gy, double& tx, double& ty) const;
  // Gauge point where texture point (tx, ty) lands.
  void to_gauge(double tx, double ty, double& gx, double& gy) const;
};

// Nothing when the sprite is not drawn: a shift or turn that is not finite,
// or a texture scale that is zero or not finite.
std::optional<SpritePlacement> place_sprite(const Placement& place, const Sprite& sprite);

}  // namespace render::rules
