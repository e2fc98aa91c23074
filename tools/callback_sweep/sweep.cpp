/*
 * Restates the gauges' callback rules as native C++ functions, builds input values that press on
 * those rules, and runs the hosted callbacks against them. plan() turns the gauge list into
 * Callback records, either from the built-in table or by walking a module's elements.
 * value_table() and random_input() supply inputs for a record, and Runner::open() binds it to a
 * loaded module. Runner::run() then performs one call, compares it with the reference if there is
 * one, and adds to a Tally. run_under_every_word() repeats the same input over several runners and
 * compares each outcome with the first runner's, so runners and tallies must be in the same order.
 */
#include "sweep.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "coverage/recording.h"
#include "layout.h"

namespace sweep {

namespace {

// ---------------------------------------------------------------------------
// The gauges' documented rules, natively
// ---------------------------------------------------------------------------

std::string format_int(const char* format, int32_t n) {
  // The longest int32_t, -2147483648, takes 11 characters, so the short formats used here fit
  // without being cut.
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// Unlike ==, this tells +0.0 from -0.0 and lets a NaN equal itself when the payload is the same.
bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// "%2d" of v cut toward zero, within two characters: >= 100 "99", <= -10
// "-9", NaN "--" (pilwen's boxes).
std::string pilwen_whole(double v) {
  // The NaN test and both limits come before the cast, because converting a NaN or an out-of-range
  // double to int32_t is undefined. Inside the limits the cast cuts toward zero: 99.9 gives "99",
  // -9.9 gives "-9" and -0.5 gives " 0".
  if (std::isnan(v)) return "--";
  if (v >= 100.0) return "99";
  if (v <= -10.0) return "-9";
  return format_int("%2d", static_cast<int32_t>(v));
}

// mivoru: the sum of the three sources, "%05d" of it cut toward zero;
// >= 100000 and +inf "99999", <= -10000 and -inf "-9999", NaN "-----".
Expected fuel_total(const Input& in) {
  // The sum runs left to right and its bits are compared later, so regrouping the terms could
  // change the expected number. Infinities of opposite sign add up to NaN and so take the "-----"
  // branch.
  const double total = in[0] + in[1] + in[2];
  Expected e;
  e.number = total;
  if (std::isnan(total))
    e.text = "-----";
  else if (total >= 100000.0)
    e.text = "99999";
  else if (total <= -10000.0)
    e.text = "-9999";
  else
    e.text = format_int("%05d", static_cast<int32_t>(total));
  return e;
}

// bexomar: variable 328 scaled from 16383 to 40 (divide, then multiply), the
// nine detent bands in their order (bounds included, each band on what the
// ones before left), then "%02d" of the result cut toward zero; NaN "--",
// >= 100 "99", <= -10 "-9".
Expected flap_setting(const Input& in) {
  struct Band {
    double lower, upper, label;
  };
  static constexpr Band kBands[] = {{4, 6, 1},    {9, 11, 2},   {13, 14, 8},
                                    {19, 21, 10}, {14, 16, 5},  {24, 26, 15},
                                    {26, 27, 20}, {29, 31, 25}, {34, 36, 30}};
  // Keep the two steps apart: a single combined factor can round differently in the last bit, and
  // the result is compared bit for bit.
  double x = (in[0] / 16383.0) * 40.0;
  // x is overwritten as the loop goes, so order decides the shared bounds. 14 lies in 13..14 and
  // becomes 8 before 14..16 is tried, and 26 becomes 15 before 26..27 is tried.
  for (const Band& b : kBands)
    if (b.lower <= x && x <= b.upper) x = b.label;
  Expected e;
  // The expected number is the band's label where a band matched, not the scaled position: a
  // scaled 35 is returned as 30.
  e.number = x;
  if (std::isnan(x))
    e.text = "--";
  else if (x >= 100.0)
    e.text = "99";
  else if (x <= -10.0)
    e.text = "-9";
  else
    e.text = format_int("%02d", static_cast<int32_t>(x));
  return e;
}

// pilwen, top left: "%2d" of the value on every call; returns the value.
Expected whole_text(const Input& in) { return {pilwen_whole(in[0]), in[0]}; }

// pilwen, bottom left: d = 2 x; ".5" for exactly +0.5, "%2d" for d >= 1
// (>= 100 "99"), nothing otherwise; returns d.
Expected doubled_text(const Input& in) {
  const double d = in[0] * 2.0;
  Expected e;
  e.number = d;
  // A text left unset means that the callback must not write at all, which differs from writing an
  // empty string. An input of 0.25 gives d = 0.5 and ".5", while 0.3 gives 0.6 and leaves the text
  // unset.
  if (same_bits(d, 0.5)) e.text = ".5";
  // NaN fails this comparison and so writes nothing; the "--" and "-9" branches of pilwen_whole
  // are not reached from here. An input of 49.5 gives "99" from d = 99, and 50 gives "99" through
  // the limit.
  if (d >= 1.0) e.text = pilwen_whole(d);
  return e;
}

// pilwen, top right: ".5" and ".2" for exactly +0.5 and +0.25, "%2d" for
// 1 and above (>= 100 "99"), nothing otherwise; returns the value.
Expected fraction_text(const Input& in) {
  const double v = in[0];
  Expected e;
  e.number = v;
  if (same_bits(v, 0.5)) e.text = ".5";
  if (same_bits(v, 0.25)) e.text = ".2";
  if (v >= 1.0) e.text = pilwen_whole(v);
  return e;
}

// pilwen's lamp and zunep's light: state 0 for exactly 16383, else 1.
Expected dark_at_16383(const Input& in) { return {std::nullopt, in[0] == 16383.0 ? 0.0 : 1.0}; }

// tarnok: variable 65 clamped to -1900 .. 1950; NaN gives -1900.
Expected tape_value(const Input& in) {
  double v = in[0];
  if (v > 1950.0) v = 1950.0;
  // The negated comparison is what catches NaN: v < -1900.0 would be false for it and let it
  // through unclamped.
  if (!(v >= -1900.0)) v = -1900.0;
  return {std::nullopt, v};
}

// lorvid: the shift is variable 78 times 1.2; the turn is variable 80 as is.
Expected scaled_value(const Input& in) { return {std::nullopt, in[0] * 1.2}; }
Expected plain_value(const Input& in) { return {std::nullopt, in[0]}; }

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

// Values every callback gets, whatever its rule.
std::vector<double> common_values() {
  std::vector<double> v = {
      0.0, -0.0,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      // NaNs: quiet and signalling, both signs, several payloads.
      from_bits(0x7FF8000000000000), from_bits(0xFFF8000000000000),
      from_bits(0x7FF0000000000001), from_bits(0xFFF0000000000001),
      from_bits(0x7FF4000000000000), from_bits(0x7FFFFFFFFFFFFFFF),
      from_bits(0xFFFFFFFFFFFFFFFF), from_bits(0x7FF8DEADBEEF0001),
      from_bits(0x7FF7FFFFFFFFFFFF), from_bits(0xFFF0000080000000),
      // Subnormals and the smallest normals: the smallest and the largest
      // subnormal and their negatives, the smallest normal.
      from_bits(1), from_bits(0x8000000000000001), from_bits(0x000FFFFFFFFFFFFF),
      from_bits(0x800FFFFFFFFFFFFF), from_bits(0x0008000000000000), DBL_MIN, -DBL_MIN,
      DBL_TRUE_MIN * 3, DBL_EPSILON, -DBL_EPSILON,
      // The largest values.
      DBL_MAX, -DBL_MAX, 1e300, -1e300, 1e20, -1e20,
  };
  // The 32-bit integer range and past it.
  for (double b : {2147483647.0, 2147483648.0, 4294967295.0, 4294967296.0, 9007199254740992.0,
                   9223372036854775808.0, 18446744073709551616.0})
    for (double s : {1.0, -1.0}) v.push_back(s * b);
  // The loop above already yields -2147483648, the lowest int32_t; this is the first whole number
  // below it.
  v.push_back(-2147483649.0);
  return v;
}

// The SplitMix64 step, used as a stateless hash: unsigned arithmetic wraps, and each stage can be
// inverted, so distinct inputs give distinct outputs.
uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// v moved by k ulps (negative: down).
double ulps(double v, int k) {
  // Stepping passes through zero into the subnormals of the other sign, and k = 0 returns v
  // untouched, so a -0.0 stays -0.0.
  const double toward = k < 0 ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
  for (int i = 0; i < std::abs(k); ++i) v = std::nextafter(v, toward);
  return v;
}

// One random double for a callback, from 64 random bits r and a selector.
double random_value(const Callback& c, uint64_t r, uint64_t pick) {
  // The top 53 bits of r fit a double exactly, so the largest result is 1 - 2^-53 and never rounds
  // up to 1.
  const double unit = static_cast<double>(r >> 11) * 0x1.0p-53;  // [0, 1)
  // One fifth of the draws are raw bit patterns, two fifths are spread evenly over the span, one
  // fifth sit next to a rule's bound and one fifth are quarter steps.
  switch (pick % 5) {
    case 0:
      return from_bits(r);  // any pattern: NaNs, subnormals, huge values
    case 1:
    case 2:
      return (2.0 * unit - 1.0) * c.span;
    case 3: {
      // Callbacks planned without a rule have no bounds; returning here also keeps the modulo
      // below from dividing by zero.
      if (c.bounds.empty()) return from_bits(r);
      // Separate bits of r make separate choices: bit 0 the sign, bits 1 to 5 the offset, and bits
      // 8 and up the bound. The offset runs from -16 to +15 ulps.
      const double b = c.bounds[(r >> 8) % c.bounds.size()];
      return ulps((r & 1) ? -b : b, static_cast<int>(r >> 1 & 31) - 16);
    }
    default: {
      // The low two bits of r have no part in unit, so the added 0, 0.25, 0.5 or 0.75 is
      // independent of the whole part. Such steps can hit values like exactly 0.25 and 0.5, which
      // an even spread would hardly ever produce.
      const double whole = std::trunc((2.0 * unit - 1.0) * c.span);
      return whole + 0.25 * static_cast<double>(r & 3);
    }
  }
}

// Quotes keep an empty text, shown as "", apart from no text at all.
std::string quoted(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("nothing");
}

// Where NaN is expected any NaN will do, whatever its sign or payload. Everything else must match
// to the bit, so -0.0 does not pass for 0.0.
bool same_number(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  return same_bits(got, want);
}

}  // namespace

// ---------------------------------------------------------------------------
// The table of callbacks
// ---------------------------------------------------------------------------

const std::vector<Callback>& callbacks() {
  // bexomar's band bounds and text limits, in input units.
  static const std::vector<double> flap_bounds = [] {
    // Each limit is mapped back through the rule's scaling: 4 becomes 4 * 16383 / 40 = 1638.3.
    // Rounding may put the real switch an ulp or so away, which the neighbours added by
    // value_table() and random_value() cover.
    std::vector<double> b;
    for (double x : {0.0, 1.0, 4.0, 6.0, 9.0, 11.0, 13.0, 14.0, 16.0, 19.0, 21.0, 24.0, 26.0,
                     27.0, 29.0, 31.0, 34.0, 36.0, 40.0, 99.0, 100.0, -9.0, -10.0})
      b.push_back(x * 16383.0 / 40.0);
    b.push_back(16383.0);
    return b;
  }();
  using layout::kIcon, layout::kSlider, layout::kSprite, layout::kString;
  // The fields after the watch are the variable ids, the reference, the bounds and the span of
  // random values. The ids are in input order, and for a text box the first must be its first
  // source, since Runner::open() finds the box by it. The span should reach past the rule's
  // limits: 70000 for the flaps scales to about 171, beyond the limit of 100. No entry sets an
  // element, so open() searches for one.
  static const std::vector<Callback> all = {
      {"bexomar.gau", "FlapSettingCallback", kString, Watch::kText, {328}, flap_setting,
       flap_bounds, 70000.0},
      {"pilwen.gau", "WholeTextCallback", kString, Watch::kText, {3}, whole_text,
       {0.0, 1.0, 9.0, 10.0, 99.0, 100.0, 0.5}, 200.0},
      {"pilwen.gau", "DoubledTextCallback", kString, Watch::kText, {337}, doubled_text,
       {0.25, 0.5, 49.5, 50.0, 0.125, 5.0}, 100.0},
      {"pilwen.gau", "FractionTextCallback", kString, Watch::kText, {336}, fraction_text,
       {0.25, 0.5, 1.0, 99.0, 100.0, 10.0}, 200.0},
      {"pilwen.gau", "LampStateCallback", kIcon, Watch::kState, {325}, dark_at_16383,
       {16383.0, 0.0}, 40000.0},
      {"tarnok.gau", "TapeValueCallback", kSlider, Watch::kYGroup, {65}, tape_value,
       {1950.0, 1900.0, 0.0}, 5000.0},
      {"mivoru.gau", "FuelTotalCallback", kString, Watch::kText, {304, 303, 305}, fuel_total,
       {100000.0, 99999.0, 10000.0, 9999.0, 1.0, 0.0}, 200000.0},
      {"zunep.gau", "LightStateCallback", kIcon, Watch::kState, {14}, dark_at_16383,
       {16383.0, 0.0}, 40000.0},
      {"hesparno.gau", "ScaledValueCallback", kSprite, Watch::kYGroup, {78}, scaled_value,
       {0.0, 1.0, 90.0}, 1000.0},
      {"hesparno.gau", "PlainValueCallback", kSprite, Watch::kTurn, {80}, plain_value,
       {0.0, 180.0, 360.0}, 1000.0},
  };
  return all;
}

// Gauge order is kept. A module with at least one entry in rules takes just those entries, in
// their order, and is not loaded here; other modules are loaded and have their callbacks collected
// from their elements.
host::Result<std::vector<Callback>> plan(const std::vector<gaugedata::GaugeData>& gauges,
                                         const std::string& gau_dir,
                                         const std::vector<Callback>& rules) {
  std::vector<Callback> out;
  for (const gaugedata::GaugeData& g : gauges) {
    bool ruled = false;
    for (const Callback& c : rules)
      if (c.module == g.file()) {
        out.push_back(c);
        ruled = true;
      }
    if (ruled) continue;
    HOST_TRY_ASSIGN(module, gaugehost::Module::load(gau_dir + "/" + g.file(), recording::recorded()));
    // Elements are read only after the install routine has run, here and in Runner::open(), so
    // that an index recorded here is looked up in a list built the same way.
    HOST_TRY(module->call_routine(gaugehost::Routine::kInstall, 0));
    const auto& elements = module->elements();
    for (size_t i = 0; i < elements.size(); ++i) {
      const uint32_t kind = elements[i].kind();
      // Builds a record with no reference and no bounds, named by position, such as
      // "element1_text". The stored index i pins the element, which matters because one sprite can
      // give up to three records that differ only in their watch.
      auto add = [&](Watch watch, std::vector<uint32_t> variables, const char* what) {
        Callback c{g.file(), "element" + std::to_string(i) + "_" + what, kind, watch,
                   std::move(variables), {}, {}, 1e6, i};
        // Ids of 0 are dropped, so a text box with source ids 3, 0, 0 is planned with the single
        // variable 3. The list can end up empty; open() does not read variables[0] for such a
        // record because its element is set.
        std::erase(c.variables, 0u);
        out.push_back(std::move(c));
      };
      auto groups = [&](const gaugehost::MotionGroupRecord& x, const gaugehost::MotionGroupRecord& y) {
        if (x.callback) add(Watch::kXGroup, {x.variable.id}, "x");
        if (y.callback) add(Watch::kYGroup, {y.variable.id}, "y");
      };
      // std::visit needs a handler for every alternative, hence the empty one for static images. A
      // new element type will not compile until it is handled here.
      std::visit(gaugehost::overloaded{
                     [](const gaugehost::StaticImage&) {},
                     [&](const gaugehost::Text& r) {
                       if (r.callback)
                         add(Watch::kText, {r.sources[0].id, r.sources[1].id, r.sources[2].id},
                             "text");
                     },
                     [&](const gaugehost::Icon& r) {
                       if (r.callback) add(Watch::kState, {r.variable.id}, "state");
                     },
                     [&](const gaugehost::Slider& r) { groups(r.x, r.y); },
                     [&](const gaugehost::Sprite& r) {
                       groups(r.x, r.y);
                       if (r.turn.callback) add(Watch::kTurn, {r.turn.variable.id}, "turn");
                     },
                 },
                 elements[i].element);
    }
  }
  return out;
}

std::vector<std::string> rules_without_gauge(const std::vector<gaugedata::GaugeData>& gauges) {
  // Sets make the result sorted and free of repeats: a module with several rules is reported once,
  // by its file name.
  std::set<std::string> listed, missing;
  for (const gaugedata::GaugeData& g : gauges) listed.insert(g.file());
  for (const Callback& c : callbacks())
    if (!listed.count(c.module)) missing.insert(c.module);
  return {missing.begin(), missing.end()};
}

std::vector<Input> value_table(const Callback& callback) {
  std::vector<double> values = common_values();
  // Each bound gives 14 values: both signs, each with three neighbours on either side. For a bound
  // of 0 those neighbours are the smallest subnormals.
  for (double b : callback.bounds)
    for (double s : {1.0, -1.0})
      for (int k = -3; k <= 3; ++k) values.push_back(ulps(s * b, k));
  std::vector<Input> inputs;
  for (double v : values) {
    inputs.push_back({v, 0.0, 0.0});
    if (callback.variables.size() == 3) {  // each source in turn
      inputs.push_back({0.0, v, 0.0});
      inputs.push_back({0.0, 0.0, v});
    }
  }
  if (callback.variables.size() == 3) {
    // Sums that single-source rows cannot reach. 99999 + 0.5 + 0.4999999 stays just under the
    // upper limit, while 50000 + 49999 + 1 lands on it; the two rows near -10000 do the same
    // below. 1e16 + 1 needs 54 bits, so in double precision the last row sums to 0, while a 64-bit
    // significand would keep the 1.
    const double inf = std::numeric_limits<double>::infinity();
    for (const Input& in : std::vector<Input>{{inf, -inf, 0.0},
                                              {DBL_MAX, DBL_MAX, 0.0},
                                              {-DBL_MAX, -DBL_MAX, -DBL_MAX},
                                              {99999.0, 0.5, 0.4999999},
                                              {50000.0, 49999.0, 1.0},
                                              {-5000.0, -4999.0, -1.0},
                                              {-5000.0, -4999.0, -0.9999999},
                                              {0.1, 0.2, -0.3},
                                              {1e16, 1.0, -1e16}})
      inputs.push_back(in);
  }
  return inputs;
}

Input random_input(const Callback& callback, uint64_t seed, uint64_t n) {
  Input in{0.0, 0.0, 0.0};
  // n is hashed before it meets the seed. With a plain seed ^ n, changing the same bit in both
  // would give the same inputs again. No state is carried between calls, so a single input can be
  // reproduced from the seed and n.
  const uint64_t base = splitmix(seed ^ splitmix(n));
  for (size_t i = 0; i < callback.variables.size() && i < in.size(); ++i) {
    const uint64_t r = splitmix(base + i);
    // The selector is a second hash of r, so the kind of value chosen is not tied directly to the
    // bits that form the value. Slots beyond the callback's variables stay 0.0.
    in[i] = random_value(callback, r, splitmix(r) >> 7);
  }
  return in;
}

// 17 significant digits identify any finite double, and the bit pattern adds what they cannot
// show, such as a NaN's payload.
std::string describe(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g [0x%016llx]", value,
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
  return text;
}

// The callback may have at most as many variables as Input has slots, since the loop is bounded by
// the variables alone.
std::string describe(const Callback& callback, const Input& input) {
  std::string s;
  for (size_t i = 0; i < callback.variables.size(); ++i) {
    if (i) s += ", ";
    s += "var " + std::to_string(callback.variables[i]) + " = " + describe(input[i]);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

Runner::Runner(const Callback& callback, std::unique_ptr<gaugehost::Module> module, size_t element)
    : callback_(&callback), module_(std::move(module)), element_(element) {}

// The runner keeps the address of callback, not a copy, so the caller must keep that object alive
// and in place for as long as the runner is used. Every call loads a module of its own, so runners
// for different control words do not share one.
host::Result<Runner> Runner::open(const std::string& gau_dir, const Callback& callback,
                                  uint16_t fpu_control) {
  gaugehost::LoadOptions options = recording::recorded();
  options.fpu_control = fpu_control;
  HOST_TRY_ASSIGN(module, gaugehost::Module::load(gau_dir + "/" + callback.module, options));
  HOST_TRY(module->call_routine(gaugehost::Routine::kInstall, 0));
  const auto& elements = module->elements();
  for (size_t i = 0; i < elements.size(); ++i) {
    const gaugehost::ElementState& e = elements[i];
    if (e.kind() != callback.element_kind) continue;
    // Records made by plan() from a module's elements name their element; table entries do not.
    // For those, texts and icons are matched by their first variable, and the first slider or
    // sprite of the module is taken.
    if (callback.element && *callback.element != i) continue;
    // The element whose callback (or one of whose group callbacks) is ours:
    // for text boxes, the one fed by the first input variable.
    const bool ours = callback.element ? true
                      : e.is<gaugehost::Text>()
                          ? e.as<gaugehost::Text>().sources[0].id == callback.variables[0]
                      : e.is<gaugehost::Icon>()
                          ? e.as<gaugehost::Icon>().variable.id == callback.variables[0]
                          : true;
    if (!ours) continue;
    // Only the owning pointer moves; the module itself stays where it is, so the reference e is
    // still good below.
    Runner runner(callback, std::move(module), i);
    if (e.is<gaugehost::Text>()) {
      // The prefill takes up the whole text length, and prefill_bytes_ is the same with its
      // closing zero, the memory image expected when nothing is written. Both stay empty for other
      // elements, which is how run() knows to skip the prefill.
      runner.prefill_.assign(static_cast<size_t>(e.as<gaugehost::Text>().max_chars), '#');
      runner.prefill_bytes_.assign(runner.prefill_.begin(), runner.prefill_.end());
      runner.prefill_bytes_.push_back(0);
    }
    return runner;
  }
  return host::make_error(callback.module + ": no element for " + callback.name);
}

uint16_t Runner::fpu_control() const { return module_->machine().fpu_control(); }

// Returns no outcome when the call faulted, overran or gave a bad state. A wrong text or number is
// counted but still returns an outcome, so it can be compared between control words.
std::optional<Outcome> Runner::run(const Input& input, Tally& tally) {
  ++tally.values;
  // Returns nullopt so that a failing branch can count and leave in one statement; the text and
  // number checks ignore the return value and carry on. The first eight notes are kept whichever
  // counter they belong to, while the counters go on.
  auto note = [&](uint64_t& counter, std::string what) -> std::optional<Outcome> {
    ++counter;
    if (tally.first.size() < 8) tally.first.push_back({input, std::move(what)});
    return std::nullopt;
  };
  for (size_t i = 0; i < callback_->variables.size(); ++i)
    module_->set_variable(callback_->variables[i], input[i]);
  // The box is refilled before each call; otherwise a text left by the previous input could pass
  // for this one's.
  if (!prefill_.empty()) {
    auto filled = module_->prefill_text(element_, prefill_);
    if (!filled) return note(tally.faults, "prefill: " + filled.error().message);
  }
  const bool ruled = callback_->has_rule();
  const Expected want = ruled ? callback_->reference(input) : Expected{};
  auto ran = module_->run_element(element_);
  if (!ran) {
    // An overrun is told from other faults by its kind. An error without a fault counts as a bad
    // state when an icon is watched, and everything else goes to faults.
    const host::Error& e = ran.error();
    if (e.fault && e.fault->kind == host::FaultKind::kOverrun)
      return note(tally.overruns, e.message);
    if (!e.fault && callback_->watch == Watch::kState) return note(tally.bad_state, e.message);
    return note(tally.faults, e.message);
  }
  const gaugehost::ElementState& state = ran.value();
  double got = 0.0;
  std::string shown;
  switch (callback_->watch) {
    case Watch::kText: {
      const gaugehost::Text& text = state.as<gaugehost::Text>();
      // Result and text are taken before the rule check, so callbacks without a rule are still
      // compared between control words.
      got = text.state.result;
      shown = text.state.text;
      if (!ruled) break;
      if (want.text) {
        if (text.state.text != *want.text)
          note(tally.wrong_text, "text \"" + text.state.text + "\", expected " + quoted(want.text));
        break;
      }
      // Nothing to write: the buffer must hold the prefill, byte for byte.
      std::vector<uint8_t> now(prefill_bytes_.size());
      // The raw buffer is read because a change need not show in the text alone; the closing zero
      // is compared as well.
      auto read = module_->machine().read(text.text_buffer, now);
      if (!read) return note(tally.faults, read.error().message);
      if (now != prefill_bytes_)
        note(tally.wrong_text, "text \"" + text.state.text + "\" written, expected nothing");
      break;
    }
    case Watch::kXGroup:
      got = state.is<gaugehost::Slider>() ? state.as<gaugehost::Slider>().state.x_number
                                          : state.as<gaugehost::Sprite>().state.x_number;
      break;
    case Watch::kYGroup:
      got = state.is<gaugehost::Slider>() ? state.as<gaugehost::Slider>().state.y_number
                                          : state.as<gaugehost::Sprite>().state.y_number;
      break;
    case Watch::kTurn:
      got = state.as<gaugehost::Sprite>().state.turn_number;
      break;
    case Watch::kState: {
      const gaugehost::Icon& icon = state.as<gaugehost::Icon>();
      got = icon.state.state_value;
      // Valid states are 0 to state_count - 1. Returning here keeps the same call from also being
      // counted as a wrong number.
      if (icon.state.state < 0 || icon.state.state >= icon.state_count)
        return note(tally.bad_state, "state " + std::to_string(icon.state.state) + " of " +
                                         std::to_string(icon.state_count));
      break;
    }
  }
  // Independent of the text check, so one call can add to both wrong_text and wrong_number.
  if (ruled && !same_number(got, want.number))
    note(tally.wrong_number, "result " + describe(got) + ", expected " + describe(want.number));
  // The result travels as bits so that equal NaNs compare equal. This is stricter than
  // same_number(): a NaN with another payload satisfies a rule that expects NaN but differs
  // between control words.
  return Outcome{std::move(shown), std::bit_cast<uint64_t>(got)};
}

// tallies must have at least as many entries as runners. Runner 0 is the yardstick, so its own
// differs count is not raised here.
void run_under_every_word(std::span<Runner> runners, std::span<Tally> tallies,
                          const Input& input) {
  std::optional<Outcome> reference;
  for (size_t i = 0; i < runners.size(); ++i) {
    const std::optional<Outcome> got = runners[i].run(input, tallies[i]);
    if (i == 0) {
      reference = got;
      continue;
    }
    // If either call gave no outcome there is nothing to compare, and run() has already counted
    // that failure in the tally it belongs to.
    if (!got || !reference || *got == *reference) continue;
    ++tallies[i].differs;
    if (tallies[i].first.size() < 8) {
      // snprintf cuts a longer message to 159 characters, which affects only the report and not
      // the count.
      char what[160];
      std::snprintf(what, sizeof what, "text \"%s\" [0x%016llx], under 0x%04X \"%s\" [0x%016llx]",
                    got->text.c_str(), static_cast<unsigned long long>(got->bits),
                    runners[0].fpu_control(), reference->text.c_str(),
                    static_cast<unsigned long long>(reference->bits));
      tallies[i].first.push_back({input, what});
    }
  }
}

}  // namespace sweep
