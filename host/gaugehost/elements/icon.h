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

// The host's rule for an icon's pictures: state s shows picture
// resource_id + 3 s (kCompanionOffset), state 0 the picture the record
// names, state 1 its companion.
int64_t picture_of_state(const Icon& e, int32_t state);
// The most states whose pictures pictures() lists; state_count is the
// module's word and may be anything.
inline constexpr int32_t kMaxIconStates = 64;
// Each state's picture, "state 0" first, for at most kMaxIconStates states.
std::vector<ElementPicture> pictures(const Icon& e);
// The variable's value.
bool host_fields_clear(const Icon& e);

}  // namespace gaugehost
