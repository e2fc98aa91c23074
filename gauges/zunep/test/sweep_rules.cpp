// zunep's callback rule for the callback sweep.
#include "rule.h"

namespace {

// The light: state 0 (its picture, lit) for exactly 16383, else 1 (dark).
sweep::Expected lit_at_16383(const sweep::Input& in) {
  return {std::nullopt, in[0] == 16383.0 ? 0.0 : 1.0};
}

}  // namespace

SWEEP_RULE(LightStateCallback, lit_at_16383, {16383.0, 0.0}, 40000.0);
