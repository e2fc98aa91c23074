// lorvid's callback rules for the callback sweep.
#include "rule.h"

namespace {

// The shift is variable 78 times 1.2; the turn is variable 80 as is.
sweep::Expected scaled_value(const sweep::Input& in) { return {std::nullopt, in[0] * 1.2}; }
sweep::Expected plain_value(const sweep::Input& in) { return {std::nullopt, in[0]}; }

}  // namespace

SWEEP_RULE(ScaledValueCallback, scaled_value, {0.0, 1.0, 90.0}, 1000.0);
SWEEP_RULE(PlainValueCallback, plain_value, {0.0, 180.0, 360.0}, 1000.0);
