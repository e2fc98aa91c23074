// bexomar's callback rule for the callback trial.
#include <cmath>

#include "check/rule.h"

namespace {

using check::Expected, check::Input;

// Variable 328 scaled from 16383 to 40 (divide, then multiply), the nine
// detent bands in their order (bounds included, each band on what the ones
// before left), then "%02d" of the result cut toward zero; NaN "--", >= 100
// "99", <= -10 "-9".
Expected flap_setting(const Input& in) {
  struct Band {
    double lower, upper, label;
  };
  static constexpr Band kBands[] = {{4, 6, 1},    {9, 11, 2},   {13, 14, 8},
                                    {19, 21, 10}, {14, 16, 5},  {24, 26, 15},
                                    {26, 27, 20}, {29, 31, 25}, {34, 36, 30}};
  double x = (in[0] / 16383.0) * 40.0;
  for (const Band& b : kBands)
    if (b.lower <= x && x <= b.upper) x = b.label;
  Expected e;
  e.number = x;
  if (std::isnan(x))
    e.text = "--";
  else if (x >= 100.0)
    e.text = "99";
  else if (x <= -10.0)
    e.text = "-9";
  else
    e.text = check::format_int("%02d", static_cast<int32_t>(x));
  return e;
}

// The band bounds and text limits, in input units.
std::vector<double> flap_bounds() {
  std::vector<double> b;
  for (double x : {0.0, 1.0, 4.0, 6.0, 9.0, 11.0, 13.0, 14.0, 16.0, 19.0, 21.0, 24.0, 26.0,
                   27.0, 29.0, 31.0, 34.0, 36.0, 40.0, 99.0, 100.0, -9.0, -10.0})
    b.push_back(x * 16383.0 / 40.0);
  b.push_back(16383.0);
  return b;
}

}  // namespace

CALLBACK_RULE(FlapSettingCallback, flap_setting, flap_bounds(), 70000.0);
