// pilwen's callback rules for the callback trial.
#include <cmath>

#include "check/rule.h"

namespace {

using check::Expected, check::Input, check::same_bits;

// "%2d" of v cut toward zero, within two characters: >= 100 "99", <= -10
// "-9", NaN "--".
std::string whole(double v) {
  if (std::isnan(v)) return "--";
  if (v >= 100.0) return "99";
  if (v <= -10.0) return "-9";
  return check::format_int("%2d", static_cast<int32_t>(v));
}

// Top left: "%2d" of the value on every call; returns the value.
Expected whole_text(const Input& in) { return {whole(in[0]), in[0]}; }

// Bottom left: d = 2 x; ".5" for exactly +0.5, "%2d" for d >= 1 (>= 100
// "99"), nothing otherwise; returns d.
Expected doubled_text(const Input& in) {
  const double d = in[0] * 2.0;
  Expected e;
  e.number = d;
  if (same_bits(d, 0.5)) e.text = ".5";
  if (d >= 1.0) e.text = whole(d);
  return e;
}

// Top right: ".5" and ".2" for exactly +0.5 and +0.25, "%2d" for 1 and
// above (>= 100 "99"), nothing otherwise; returns the value.
Expected fraction_text(const Input& in) {
  const double v = in[0];
  Expected e;
  e.number = v;
  if (same_bits(v, 0.5)) e.text = ".5";
  if (same_bits(v, 0.25)) e.text = ".2";
  if (v >= 1.0) e.text = whole(v);
  return e;
}

// The lamp: state 0 (its picture, lit) for exactly 16383, else 1 (dark).
Expected lit_at_16383(const Input& in) { return {std::nullopt, in[0] == 16383.0 ? 0.0 : 1.0}; }

}  // namespace

CALLBACK_RULE(WholeTextCallback, whole_text, {0.0, 1.0, 9.0, 10.0, 99.0, 100.0, 0.5}, 200.0);
CALLBACK_RULE(DoubledTextCallback, doubled_text, {0.25, 0.5, 49.5, 50.0, 0.125, 5.0}, 100.0);
CALLBACK_RULE(FractionTextCallback, fraction_text, {0.25, 0.5, 1.0, 99.0, 100.0, 10.0}, 200.0);
CALLBACK_RULE(LampStateCallback, lit_at_16383, {16383.0, 0.0}, 40000.0);
