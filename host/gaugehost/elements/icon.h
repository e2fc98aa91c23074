// Icons: one of state_count pictures, the state a callback returns for the
// icon's variable.
#pragma once

#include <array>

#include "gaugehost/elements/callbacks.h"
#include "gaugehost/elements/refresh.h"
#include "gaugehost/record_reader.h"

namespace gaugehost {

struct Icon {
  static constexpr uint32_t kKind = layout::kIcon;
  static constexpr uint32_t kSize = layout::IconElement::size;
  static constexpr std::array<ListField, 0> kLists{};

  ElementHeaderRecord header;
  VariableRecord variable;
  uint32_t callback = 0;
  int32_t state_count = 0;
  struct State {
    int32_t state = 0;
    double state_value = 0.0;  // the callback's result as returned
    bool called = false;
  } state;
};

common::Status read_fields(const RecordReader& r, Icon& e);
// An answer that is not a whole state from 0 to state_count - 1 is an Error.
common::Status refresh(Icon& e, RefreshContext& c);
// The state callback on the icon's variable.
std::vector<ElementCallback> callbacks(const Icon& e);

}  // namespace gaugehost
