// tarnok's callback rule for the callback trial.
#include "check/rule.h"

namespace {

// Variable 65 clamped to -1900 .. 1950; NaN gives -1900.
check::Expected tape_value(const check::Input& in) {
  double v = in[0];
  if (v > 1950.0) v = 1950.0;
  if (!(v >= -1900.0)) v = -1900.0;
  return {std::nullopt, v};
}

}  // namespace

CALLBACK_RULE(TapeValueCallback, tape_value, {1950.0, 1900.0, 0.0}, 5000.0);
