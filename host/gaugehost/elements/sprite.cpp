/*
 * Reads a sprite's three motion groups and two texture scales, and on refresh turns each group
 * into a number through the context. The numbers land in the state, from which callbacks() reports
 * them; the scales come from the record alone and no refresh changes them.
 */
#include "gaugehost/elements/sprite.h"

namespace gaugehost {

common::Status read_fields(const RecordReader& r, Sprite& e) {
  namespace S = layout::SpriteElement;
  HOST_TRY_ASSIGN(x, r.group(S::x));
  HOST_TRY_ASSIGN(y, r.group(S::y));
  HOST_TRY_ASSIGN(turn, r.group(S::turn));
  HOST_TRY_ASSIGN(sx, r.f32(S::texture_scale_x));
  HOST_TRY_ASSIGN(sy, r.f32(S::texture_scale_y));
  // Assigned only once every read above has succeeded, so a failed read leaves these fields as
  // they were.
  e.x = x;
  e.y = y;
  e.turn = turn;
  e.texture_scale_x = sx;
  e.texture_scale_y = sy;
  return r.reserved(S::reserved, e.header.reserved_nonzero);
}

common::Status refresh(Sprite& e, RefreshContext& c) {
  HOST_TRY_ASSIGN(x, c.number(e.header, e.x, "x group"));
  HOST_TRY_ASSIGN(y, c.number(e.header, e.y, "y group"));
  // An error here returns before the state changes, so x, y and turn always come from the same
  // refresh.
  HOST_TRY_ASSIGN(turn, c.number(e.header, e.turn, "turn group"));
  e.state.x_number = x;
  e.state.y_number = y;
  e.state.turn_number = turn;
  e.state.called = true;
  return common::Ok{};
}

std::vector<ElementCallback> callbacks(const Sprite& e) {
  return {{CallbackRole::kX, "sprite x group", e.x.callback, {e.x.variable}, e.state.x_number},
          {CallbackRole::kY, "sprite y group", e.y.callback, {e.y.variable}, e.state.y_number},
          {CallbackRole::kTurn, "sprite turn group", e.turn.callback, {e.turn.variable},
           e.state.turn_number}};
}

std::vector<ElementPicture> pictures(const Sprite& e) {
  // The companion's number is added in 64 bits, so a large resource_id cannot overflow: 8192 gives
  // 8192 and 8195.
  return {{e.header.resource_id, "the sprite"},
          {int64_t{e.header.resource_id} + layout::kCompanionOffset, "the sprite's companion"}};
}

bool host_fields_clear(const Sprite& e) {
  return value_clear(e.x.variable) && value_clear(e.y.variable) && value_clear(e.turn.variable);
}

}  // namespace gaugehost
