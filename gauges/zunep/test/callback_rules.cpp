// zunep's callback rule for the callback trial.
#include "check/rule.h"

namespace {

// The light: state 0 (its picture, lit) for exactly 16383, else 1 (dark).
check::Expected lit_at_16383(const check::Input& in) {
  return {std::nullopt, in[0] == 16383.0 ? 0.0 : 1.0};
}

}  // namespace

CALLBACK_RULE(LightStateCallback, lit_at_16383, {16383.0, 0.0}, 40000.0);
