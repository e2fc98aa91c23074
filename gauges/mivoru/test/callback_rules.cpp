// mivoru's callback rule for the callback trial.
#include <cmath>

#include "check/rule.h"

namespace {

// The sum of the three sources, "%05d" of it cut toward zero; >= 100000 and
// +inf "99999", <= -10000 and -inf "-9999", NaN "-----".
check::Expected fuel_total(const check::Input& in) {
  const double total = in[0] + in[1] + in[2];
  check::Expected e;
  e.number = total;
  if (std::isnan(total))
    e.text = "-----";
  else if (total >= 100000.0)
    e.text = "99999";
  else if (total <= -10000.0)
    e.text = "-9999";
  else
    e.text = check::format_int("%05d", static_cast<int32_t>(total));
  return e;
}

}  // namespace

CALLBACK_RULE(FuelTotalCallback, fuel_total, {100000.0, 99999.0, 10000.0, 9999.0, 1.0, 0.0},
           200000.0);
