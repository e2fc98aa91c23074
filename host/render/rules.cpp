/*
 * Turns a sprite's shift, turn and texture scale into a fixed mapping between gauge points and
 * texture points. place_sprite rounds the shifts through whole_pixels, refuses values the mapping
 * cannot use, and stores the anchor, scales, cosine and sine. to_texture and to_gauge then apply
 * those stored numbers in opposite directions.
 */
#include "rules.h"

#include <algorithm>
#include <cmath>

namespace render::rules {

std::optional<int32_t> whole_pixels(double displacement) {
  // Must come before the clamp, which would turn an infinity into kFarAway; the clamp in turn
  // keeps the cast within int32_t.
  if (!std::isfinite(displacement)) return std::nullopt;
  return static_cast<int32_t>(std::round(std::clamp(displacement, -kFarAway, kFarAway)));
}

void SpritePlacement::to_texture(double gx, double gy, double& tx, double& ty) const {
  const double dx = gx - anchor_x, dy = gy - anchor_y;
  // Undo the turn (rotate by minus the angle), then the scale.
  tx = origin_x + (cos_turn * dx + sin_turn * dy) / scale_x;
  ty = origin_y + (-sin_turn * dx + cos_turn * dy) / scale_y;
}

// Reverses to_texture step by step: scale first, then turn, so a change to either must be mirrored
// in the other.
void SpritePlacement::to_gauge(double tx, double ty, double& gx, double& gy) const {
  const double sx = (tx - origin_x) * scale_x, sy = (ty - origin_y) * scale_y;
  // With rows counting downward this rotation runs clockwise on the panel.
  gx = anchor_x + cos_turn * sx - sin_turn * sy;
  gy = anchor_y + sin_turn * sx + cos_turn * sy;
}

std::optional<SpritePlacement> place_sprite(const Placement& place, const Sprite& sprite) {
  const auto shift_x = whole_pixels(sprite.x.displacement());
  const auto shift_y = whole_pixels(sprite.y.displacement());
  const double turn = sprite.turn.displacement();
  const double scale_x = sprite.texture_scale_x, scale_y = sprite.texture_scale_y;
  if (!shift_x || !shift_y || !std::isfinite(turn)) return std::nullopt;
  // to_texture divides by both scales, so zero is refused here; negative scales pass and mirror
  // the texture.
  if (!std::isfinite(scale_x) || !std::isfinite(scale_y) || scale_x == 0 || scale_y == 0) {
    return std::nullopt;
  }
  SpritePlacement p;
  // The cast makes the sum run in double, so large record values cannot overflow int32_t. Position
  // 10, origin 5 and shift 2.5 (rounded to 3) give 18.
  p.anchor_x = static_cast<double>(place.position_x) + place.origin_x + *shift_x;
  p.anchor_y = static_cast<double>(place.position_y) + place.origin_y + *shift_y;
  p.origin_x = place.origin_x;
  p.origin_y = place.origin_y;
  p.scale_x = scale_x;
  p.scale_y = scale_y;
  p.cos_turn = std::cos(turn);
  p.sin_turn = std::sin(turn);
  return p;
}

}  // namespace render::rules
