/*
 * Reads a slider's two motion groups and, on refresh, asks the context for each group's number,
 * which callbacks() then reports beside the group's variable.
 */
#include "gaugehost/elements/slider.h"

namespace gaugehost {

common::Status read_fields(const RecordReader& r, Slider& e) {
  namespace S = layout::SliderElement;
  HOST_TRY_ASSIGN(x, r.group(S::x));
  HOST_TRY_ASSIGN(y, r.group(S::y));
  e.x = x;
  e.y = y;
  return r.reserved(S::reserved, e.header.reserved_nonzero);
}

common::Status refresh(Slider& e, RefreshContext& c) {
  // Both numbers are fetched before either is kept, so a failing y group leaves the state of the
  // last good refresh, though the x variable may already be stored.
  HOST_TRY_ASSIGN(x, c.number(e.header, e.x, "x group"));
  HOST_TRY_ASSIGN(y, c.number(e.header, e.y, "y group"));
  e.state.x_number = x;
  e.state.y_number = y;
  e.state.called = true;
  return common::Ok{};
}

std::vector<ElementCallback> callbacks(const Slider& e) {
  return {{CallbackRole::kX, "slider x group", e.x.callback, {e.x.variable}, e.state.x_number},
          {CallbackRole::kY, "slider y group", e.y.callback, {e.y.variable}, e.state.y_number}};
}

std::vector<ElementPicture> pictures(const Slider& e) { return {{e.header.resource_id, "the record"}}; }

bool host_fields_clear(const Slider& e) { return value_clear(e.x.variable) && value_clear(e.y.variable); }

}  // namespace gaugehost
