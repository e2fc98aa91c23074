/*
 * Reads an icon's variable, callback and state count, turns the number a refresh gets into a
 * state, and maps states to picture numbers.
 */
#include "gaugehost/elements/icon.h"

#include <algorithm>
#include <cmath>

namespace gaugehost {

common::Status read_fields(const RecordReader& r, Icon& e) {
  namespace I = layout::IconElement;
  HOST_TRY_ASSIGN(v, r.variable(I::variable));
  HOST_TRY_ASSIGN(callback, r.u32(I::callback));
  HOST_TRY_ASSIGN(count, r.i32(I::state_count));
  e.variable = v;
  e.callback = callback;
  e.state_count = count;
  return r.reserved(I::reserved, e.header.reserved_nonzero);
}

common::Status refresh(Icon& e, RefreshContext& c) {
  HOST_TRY_ASSIGN(value, c.number(e.header, e.variable, e.callback, "state"));
  // Kept before the check, so callbacks() reports a rejected number too, while state keeps its
  // last accepted value.
  e.state.state_value = value;
  // Written as a negated range so that NaN, which fails every comparison, is rejected before the
  // cast. With state_count 3, 2.0 passes but 3.0 and 1.5 do not; with 0 nothing passes.
  if (!(value >= 0.0 && value <= e.state_count - 1.0) || value != std::floor(value))
    return common::make_error(c.where(e.header) + ": state " + std::to_string(value) +
                            " is not a whole number from 0 to " +
                            std::to_string(e.state_count - 1));
  e.state.state = static_cast<int32_t>(value);
  e.state.called = true;
  return common::Ok{};
}

std::vector<ElementCallback> callbacks(const Icon& e) {
  return {{CallbackRole::kState, "icon", e.callback, {e.variable}, e.state.state_value}};
}

int64_t picture_of_state(const Icon& e, int32_t state) {
  // Widened first, as a resource_id near INT32_MAX would overflow 32 bits.
  return int64_t{e.header.resource_id} + int64_t{layout::kCompanionOffset} * state;
}

std::vector<ElementPicture> pictures(const Icon& e) {
  std::vector<ElementPicture> out;
  // A zero or negative count lists nothing.
  for (int32_t s = 0; s < std::min(e.state_count, kMaxIconStates); ++s)
    out.push_back({picture_of_state(e, s), "state " + std::to_string(s)});
  return out;
}

bool host_fields_clear(const Icon& e) { return value_clear(e.variable); }

}  // namespace gaugehost
