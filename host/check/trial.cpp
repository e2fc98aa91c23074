/*
 * Turns gauge modules into a list of callbacks to try, makes the inputs for each and judges what
 * the guest code does with them. plan loads and installs each gauge and lets plan_module join its
 * element tree with its data and registered rules. value_table and random_input then supply inputs
 * shaped by a callback's bounds and span. Runner::open loads a fresh module under one x87 control
 * word, and Runner::run makes one call and books its problems in a Tally. run_under_every_word
 * feeds the same input to several runners and holds their results against the first runner's.
 */
#include "trial.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <algorithm>


namespace check {

namespace {

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

// Values every callback gets, whatever its rule.
std::vector<double> common_values() {
  // The NaNs are spelled as bit patterns because a plain literal fixes neither sign nor payload.
  // Bit 51 set makes a NaN quiet and clear makes it signalling: 0x7FF8000000000000 is quiet,
  // 0x7FF4000000000000 signalling.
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
  // The loop above reaches -2147483648, the lowest 32-bit integer, but not the value one below it,
  // which is the first negative that no longer fits.
  v.push_back(-2147483649.0);
  return v;
}

// Unsigned arithmetic wraps modulo 2^64, so the result is the same on every machine. Neighbouring
// inputs such as n and n + 1 come out unrelated, which is what lets random_input hash plain
// counters.
uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// v moved by k ulps (negative: down).
double ulps(double v, int k) {
  // Stepping with nextafter crosses zero and binades correctly, which adding a fixed epsilon would
  // not. One step up from DBL_MAX gives infinity, further steps stay there, and k = 0 returns v
  // untouched.
  const double toward = k < 0 ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
  for (int i = 0; i < std::abs(k); ++i) v = std::nextafter(v, toward);
  return v;
}

// One random double for a callback, from 64 random bits r and a selector.
double random_value(const Callback& c, uint64_t r, uint64_t pick) {
  // Dropping 11 bits leaves 53, which a double holds exactly, so unit never rounds up to 1. For r
  // = 2^63 unit is 0.5 and the span cases below give (2 * 0.5 - 1) * span = 0.
  const double unit = static_cast<double>(r >> 11) * 0x1.0p-53;  // [0, 1)
  switch (pick % 5) {
    case 0:
      return from_bits(r);  // any pattern: NaNs, subnormals, huge values
    case 1:
    case 2:
      return (2.0 * unit - 1.0) * c.span;
    case 3: {
      // A callback without bounds gets a raw bit pattern instead, which also keeps the modulo
      // below from dividing by zero.
      if (c.bounds.empty()) return from_bits(r);
      // Separate bits of r make separate choices: bit 0 the sign, bits 1 to 5 the distance, bits 8
      // and up the bound. The distance runs from -16 to 15 ulps, so 16 in those five bits means
      // the bound itself.
      const double b = c.bounds[(r >> 8) % c.bounds.size()];
      return ulps((r & 1) ? -b : b, static_cast<int>(r >> 1 & 31) - 16);
    }
    default: {
      // The whole part comes from the high bits of r and the quarter from its lowest two, so they
      // vary independently. With whole = 7 the results are 7, 7.25, 7.5 and 7.75; with whole = -3
      // the quarter moves towards zero, as in -2.75.
      const double whole = std::trunc((2.0 * unit - 1.0) * c.span);
      return whole + 0.25 * static_cast<double>(r & 3);
    }
  }
}

std::string quoted(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("nothing");
}

// The number the element's callback of role gave on the last refresh, read
// from its state without building the element's list of callbacks (this
// runs for every value).
double result_of(const gaugehost::Element& element, gaugehost::CallbackRole role) {
  using gaugehost::CallbackRole;
  // Each kind of element keeps its numbers in its own state struct, so the role is only looked up
  // within the kind found. A pair of kind and role not listed here reads as 0.0.
  if (const auto* e = std::get_if<gaugehost::Icon>(&element))
    return role == CallbackRole::kState ? e->state.state_value : 0.0;
  if (const auto* e = std::get_if<gaugehost::Text>(&element))
    return role == CallbackRole::kText ? e->state.result : 0.0;
  if (const auto* e = std::get_if<gaugehost::Slider>(&element))
    return role == CallbackRole::kX ? e->state.x_number
         : role == CallbackRole::kY ? e->state.y_number : 0.0;
  if (const auto* e = std::get_if<gaugehost::Sprite>(&element))
    return role == CallbackRole::kX ? e->state.x_number
         : role == CallbackRole::kY ? e->state.y_number
         : role == CallbackRole::kTurn ? e->state.turn_number : 0.0;
  return 0.0;
}

bool same_number(double got, double want) {
  // NaN compares unequal to itself, so it needs a branch of its own. The test is on want: a rule
  // that gives NaN accepts any payload or sign, while a NaN where a number was expected goes on to
  // the bit comparison.
  if (std::isnan(want)) return std::isnan(got);
  return same_bits(got, want);
}

}  // namespace

// ---------------------------------------------------------------------------
// The plan
// ---------------------------------------------------------------------------

common::Result<std::vector<Callback>> plan_module(const gaugehost::Module& installed,
                                                const std::string& file,
                                                const gaugedata::GaugeData* data) {
  std::vector<Callback> out;
  const auto& elements = installed.elements();
  // Holds the data entries that matched a callback in the tree, by address, so two entries with
  // equal names still count as two. The pointers stay good because data is not changed here.
  std::vector<const gaugedata::CallbackData*> named;
  for (size_t i = 0; i < elements.size(); ++i) {
    for (const gaugehost::ElementCallback& e : gaugehost::callbacks_of(elements[i].element)) {
      // Roles left without a callback are skipped. The element index i still counts every element,
      // since the runner later uses it to find the element again.
      if (!e.callback) continue;
      const std::string role = gaugehost::role_name(e.role);
      Callback c;
      c.module = file;
      // This name stands unless a data entry below replaces it.
      c.name = "element" + std::to_string(i) + "_" + role;
      c.element = i;
      c.role = e.role;
      // A record whose id is 0 takes no input, so it must not use up one of the input's places.
      for (const gaugehost::VariableRecord& v : e.variables)
        if (v.id) c.variables.push_back(v.id);
      if (data) {
        for (const gaugedata::CallbackData& d : data->callbacks) {
          if (d.element != i || d.role != role) continue;
          named.push_back(&d);
          c.name = d.name;
          // Variables listed in the data replace those read from the tree, order included, since
          // the order decides which input value goes to which variable. An empty list leaves the
          // tree's in place.
          if (!d.variables.empty()) c.variables = d.variables;
          // With no rule found, reference stays empty, has_rule() is false and the span keeps its
          // default of 1e6.
          if (const Rule* rule = find_rule(data->module, d.name)) {
            c.reference = rule->reference;
            c.bounds = rule->bounds;
            c.span = rule->span;
          }
        }
      }
      out.push_back(std::move(c));
    }
  }
  // An entry that matched nothing names an element or role the tree does not have. Reporting it as
  // an error keeps a renumbered element from silently losing its rule.
  if (data)
    for (const gaugedata::CallbackData& d : data->callbacks)
      if (std::find(named.begin(), named.end(), &d) == named.end())
        return common::make_error((data->folder / "gauge.json").string() + ": callback " + d.name +
                                ": element " + std::to_string(d.element) + " has no " + d.role +
                                " callback");
  return out;
}

common::Result<std::vector<Callback>> plan(const std::vector<gaugedata::GaugeData>& gauges,
                                         const std::string& gau_dir,
                                         const gaugehost::LoadOptions& options) {
  std::vector<Callback> out;
  for (const gaugedata::GaugeData& g : gauges) {
    HOST_TRY_ASSIGN(module, gaugehost::Module::load(gau_dir + "/" + g.file(), options));
    // The install routine runs before the element tree is read, just as Runner::open does it, so
    // that the element indexes found here hold there too.
    HOST_TRY(module->call_routine(gaugehost::Routine::kInstall, 0));
    HOST_TRY_ASSIGN(callbacks, plan_module(*module, g.file(), &g));
    // The callbacks own their strings, vectors and reference functions and point to nothing in the
    // module, which goes away at the end of each turn of the loop.
    for (Callback& c : callbacks) out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> rules_without_gauge(const std::vector<gaugedata::GaugeData>& gauges) {
  // Keyed by module and callback together, so a callback name used by two gauges does not hide a
  // rule that only one of them lacks.
  std::set<std::pair<std::string, std::string>> named;
  for (const gaugedata::GaugeData& g : gauges)
    for (const gaugedata::CallbackData& d : g.callbacks) named.insert({g.module, d.name});
  std::vector<std::string> missing;
  for (const auto& rule : registered_rules())
    if (!named.count(rule)) missing.push_back(rule.first + " " + rule.second);
  return missing;
}

std::vector<Input> value_table(const Callback& callback) {
  std::vector<double> values = common_values();
  // Each bound adds 14 values: b and -b, each with three neighbours on either side. As
  // common_values gives 45, a rule with two bounds has 45 + 28 = 73 values, and a callback of
  // three variables 3 * 73 + 9 = 228 inputs.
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
    const double inf = std::numeric_limits<double>::infinity();
    // These combinations matter where the three sources are added up. Infinity and its negative
    // give NaN, and two DBL_MAX overflow a double. 50000 + 49999 + 1 lands exactly on 100000,
    // while 99999 + 0.5 + 0.4999999 stays just below it. 1e16 + 1 - 1e16 is 0 when rounded to 53
    // bits but 1 with 64, so it shows a dependence on the control word.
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
  // n is hashed before the seed is mixed in, so that seeds and positions differing in a few bits
  // do not share streams. Each source then draws from base + i, and the selector is a further hash
  // of r, so the kind of value is not tied to its bits.
  const uint64_t base = splitmix(seed ^ splitmix(n));
  for (size_t i = 0; i < callback.variables.size() && i < in.size(); ++i) {
    const uint64_t r = splitmix(base + i);
    in[i] = random_value(callback, r, splitmix(r) >> 7);
  }
  return in;
}

std::string describe(double value) {
  char text[64];
  // 17 significant digits identify every finite double, and the bits tell NaN payloads apart. The
  // longest output is 24 characters for the number and 21 for the rest, which fits with its NUL.
  std::snprintf(text, sizeof text, "%.17g [0x%016llx]", value,
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
  return text;
}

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

common::Result<Runner> Runner::open(const std::string& gau_dir, const Callback& callback,
                                  uint16_t fpu_control, gaugehost::LoadOptions options) {
  // options came by value, so the control word set here stays with this runner.
  options.fpu_control = fpu_control;
  HOST_TRY_ASSIGN(module, gaugehost::Module::load(gau_dir + "/" + callback.module, options));
  HOST_TRY(module->call_routine(gaugehost::Routine::kInstall, 0));
  const auto& elements = module->elements();
  const size_t i = callback.element;
  // The module is loaded afresh, so the planned element and role are looked up again before
  // anything relies on them; the index is checked first because the tree may be shorter.
  bool found = false;
  if (i < elements.size())
    for (const gaugehost::ElementCallback& e : gaugehost::callbacks_of(elements[i].element))
      found |= e.role == callback.role && e.callback != 0;
  if (!found)
    return common::make_error(callback.module + ": no element " + std::to_string(i) + " with a " +
                            gaugehost::role_name(callback.role) + " callback for " +
                            callback.name);
  std::string prefill;
  // The filler covers all max_chars characters, so a write anywhere in the text shows. Elements of
  // other kinds leave it empty, which makes run skip the prefill.
  if (const auto* text = std::get_if<gaugehost::Text>(&elements[i].element))
    prefill.assign(static_cast<size_t>(text->max_chars), '#');
  // The runner keeps a pointer to callback, not a copy, so the caller's Callback must outlive it
  // and must not move, as it would in a growing vector.
  Runner runner(callback, std::move(module), i);
  runner.prefill_ = prefill;
  runner.prefill_bytes_.assign(prefill.begin(), prefill.end());
  // The closing NUL belongs to the comparison: for max_chars = 4 run expects five bytes back, four
  // '#' and a zero.
  if (!prefill.empty()) runner.prefill_bytes_.push_back(0);
  return runner;
}

uint16_t Runner::fpu_control() const { return module_->machine().fpu_control(); }

uint64_t Runner::instructions() const { return module_->machine().total_instructions(); }

std::optional<CallResult> Runner::run(const Input& input, Tally& tally) {
  ++tally.values;
  // Books one problem and returns nullopt. Where run writes "return note(...)" the call counts as
  // failed and gives no result; where it calls note alone, checking goes on and the result is
  // still compared across control words. Counters keep counting after the first eight problems
  // have been kept in detail.
  auto note = [&](uint64_t& counter, std::string what,
                  std::optional<common::GuestFault> fault = std::nullopt) -> std::optional<CallResult> {
    ++counter;
    if (fault) ++tally.fault_kinds[fault->kind];
    if (tally.first.size() < 8) tally.first.push_back({input, std::move(what), std::move(fault)});
    return std::nullopt;
  };
  for (size_t i = 0; i < callback_->variables.size(); ++i)
    module_->set_variable(callback_->variables[i], input[i]);
  // The buffer is refilled before every call, since the previous call may have left its own text
  // in it.
  if (!prefill_.empty()) {
    auto filled = module_->prefill_text(element_, prefill_);
    if (!filled) return note(tally.faults, "prefill: " + filled.error().message);
  }
  const bool ruled = callback_->has_rule();
  const Expected want = ruled ? callback_->reference(input) : Expected{};
  // The state is read in place: copying the element for every value cost
  // more than the guest's call.
  const common::Status ran = module_->update_element(element_);
  if (!ran.ok()) {
    const common::Error& e = ran.error();
    // The order of these tests sorts the failure: an overrun fault first, then an error without a
    // guest fault on a state callback, which counts as a bad state, and all else as a fault.
    if (e.fault && e.fault->kind == common::FaultKind::kOverrun)
      return note(tally.overruns, e.message, e.fault);
    if (!e.fault && callback_->role == gaugehost::CallbackRole::kState) return note(tally.bad_state, e.message);
    return note(tally.faults, e.message, e.fault);
  }
  const gaugehost::ElementState& state = module_->elements()[element_];
  const double got = result_of(state.element, callback_->role);
  std::string shown;
  if (const auto* text = std::get_if<gaugehost::Text>(&state.element)) shown = text->state.text;
  if (const auto* text = std::get_if<gaugehost::Text>(&state.element); text && ruled) {
    if (want.text) {
      if (text->state.text != *want.text)
        note(tally.wrong_text, "text \"" + text->state.text + "\", expected " + quoted(want.text));
    } else {
      // Nothing to write: the buffer must hold the prefill, byte for byte.
      readback_.resize(prefill_bytes_.size());
      auto read = module_->machine().read(text->text_buffer, readback_);
      if (!read) return note(tally.faults, read.error().message);
      if (readback_ != prefill_bytes_)
        note(tally.wrong_text, "text \"" + text->state.text + "\" written, expected nothing");
    }
  }
  // Checked with or without a rule. With state_count = 3 the states 0, 1 and 2 pass; any other
  // ends the call before its number is compared.
  if (const auto* icon = std::get_if<gaugehost::Icon>(&state.element);
      icon && (icon->state.state < 0 || icon->state.state >= icon->state_count))
    return note(tally.bad_state, "state " + std::to_string(icon->state.state) + " of " +
                                     std::to_string(icon->state_count));
  if (ruled && !same_number(got, want.number))
    note(tally.wrong_number, "result " + describe(got) + ", expected " + describe(want.number));
  // Keeps the raw bits, so two NaNs that both satisfy the rule still differ between control words
  // if their payloads do.
  return CallResult{std::move(shown), std::bit_cast<uint64_t>(got)};
}

void run_under_every_word(std::span<Runner> runners, std::span<Tally> tallies,
                          const Input& input, std::span<const bool> stopped) {
  std::optional<CallResult> reference;
  for (size_t i = 0; i < runners.size(); ++i) {
    // stopped may be shorter than runners, or empty as by default; runners past its end all run.
    if (i < stopped.size() && stopped[i]) continue;
    std::optional<CallResult> got = runners[i].run(input, tallies[i]);
    if (i == 0) {
      reference = std::move(got);
      continue;
    }
    // A failed call was already booked by run, so it is not counted a second time as a difference.
    if (!got || !reference || *got == *reference) continue;
    ++tallies[i].differs;
    if (tallies[i].first.size() < 8) {
      char what[160];
      // snprintf cuts the message to 159 characters, so long texts may lose the tail of the line
      // but cannot overflow the buffer.
      std::snprintf(what, sizeof what, "text \"%s\" [0x%016llx], under 0x%04X \"%s\" [0x%016llx]",
                    got->text.c_str(), static_cast<unsigned long long>(got->bits),
                    runners[0].fpu_control(), reference->text.c_str(),
                    static_cast<unsigned long long>(reference->bits));
      tallies[i].first.push_back({input, what, std::nullopt});
    }
  }
}

}  // namespace check
