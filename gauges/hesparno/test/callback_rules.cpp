// lorvid's callback rules for the callback trial.
#include "check/rule.h"

namespace {

// The shift is variable 78 times 1.2; the turn is variable 80 as is.
check::Expected scaled_value(const check::Input& in) { return {std::nullopt, in[0] * 1.2}; }
check::Expected plain_value(const check::Input& in) { return {std::nullopt, in[0]}; }

}  // namespace

CALLBACK_RULE(ScaledValueCallback, scaled_value, {0.0, 1.0, 90.0}, 1000.0);
CALLBACK_RULE(PlainValueCallback, plain_value, {0.0, 180.0, 360.0}, 1000.0);
