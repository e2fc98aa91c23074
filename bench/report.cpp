// Tables, number formatting, the timing loop and the table of callbacks.
#include "report.h"

#include "gaugedata/gauge_data.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

namespace bench {

// Formats figures as Markdown tables, times functions, and turns the gauge list into callbacks
// that can be called one by one. callback_cases reads which callbacks to measure and checks each
// against its module's element tree; find_site then resolves such a case to addresses in a loaded
// module, and prepare_call uses that site to bring the module's records up to date and build the
// argument words. Nothing is shared between these steps but the values passed along, so the site
// must come from the same module and case as the call.
std::string module_path(const std::string& directory, const std::string& module) {
  return directory + "/" + module + ".gau";
}

// --- Table -------------------------------------------------------------------

Table::Table(std::vector<std::string> header, std::string right_aligned)
    : header_(std::move(header)), right_(std::move(right_aligned)) {
  // One flag per column, so print can index by column: missing flags become spaces, which align
  // left, and surplus ones are cut. Three headers with "r" right-align only the first.
  right_.resize(header_.size(), ' ');
}

void Table::row(std::vector<std::string> cells) {
  // Short rows gain empty cells and surplus cells are dropped, because print reads one cell per
  // header column from every row.
  cells.resize(header_.size());
  rows_.push_back(std::move(cells));
}

void Table::print(std::ostream& out) const {
  // The minimum of 3 leaves room for a Markdown separator even under a one-letter header, and
  // keeps width - 1 below from wrapping.
  std::vector<size_t> width(header_.size(), 3);
  for (size_t c = 0; c < header_.size(); ++c) {
    width[c] = std::max(width[c], header_[c].size());
    for (const auto& r : rows_) width[c] = std::max(width[c], r[c].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    out << '|';
    for (size_t c = 0; c < cells.size(); ++c) {
      // Cannot wrap below zero: the width is the maximum over the header and all rows.
      const size_t pad = width[c] - cells[c].size();
      if (right_[c] == 'r')
        out << ' ' << std::string(pad, ' ') << cells[c] << " |";
      else
        out << ' ' << cells[c] << std::string(pad, ' ') << " |";
    }
    out << '\n';
  };
  line(header_);
  out << '|';
  // The colon takes the place of one dash, so both forms are equally long: width 3 gives "--:" or
  // "---".
  for (size_t c = 0; c < header_.size(); ++c)
    out << (right_[c] == 'r' ? " " + std::string(width[c] - 1, '-') + ": |"
                             : " " + std::string(width[c], '-') + " |");
  out << '\n';
  for (const auto& r : rows_) line(r);
  out << '\n';
}

// --- numbers -----------------------------------------------------------------

std::string fixed(double value, int decimals) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(decimals) << value;
  return s.str();
}

std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come. For 12345678 a space goes in at i = 2 (6 left) and i = 5 (3
    // left); i > 0 keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

// The unit is chosen before rounding, so 999999 prints as "1000.0 k/s".
std::string rate(double per_second) {
  if (per_second >= 1e6) return fixed(per_second / 1e6, 2) + " M/s";
  if (per_second >= 1e3) return fixed(per_second / 1e3, 1) + " k/s";
  return fixed(per_second, 1) + " /s";
}

std::string value_text(double value) {
  // signbit is used because comparing a NaN with zero is false whatever its sign.
  if (std::isnan(value)) return std::signbit(value) ? "-NaN" : "NaN";
  if (std::isinf(value)) return value > 0 ? "+inf" : "-inf";
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back to the same double,
  // well within 64 bytes. It adds no terminator, hence the string is built from the end pointer.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// --- timing ------------------------------------------------------------------

std::vector<double> best_ns_per_call(const std::vector<std::function<void()>>& functions,
                                     const Options& options) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

  // Calibrate: how many calls fill one round.
  std::vector<uint64_t> calls(functions.size());
  for (size_t i = 0; i < functions.size(); ++i) {
    // A fifth of a round is enough for an estimate: 0.01 s for a round of 0.05 s.
    const double calibrate = options.round_seconds / 5;
    uint64_t n = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      for (int k = 0; k < 8; ++k) functions[i]();
      n += 8;
      elapsed = seconds(Clock::now() - start);
    } while (elapsed < calibrate);
    // Scales the count to a whole round: 800 calls in 0.01 s become 4000 for 0.05 s. Slow
    // functions still get at least 8 calls.
    calls[i] = std::max<uint64_t>(8, static_cast<uint64_t>(n * options.round_seconds / elapsed));
  }

  // Infinity lets the first round set the figure; with zero rounds it stays infinite.
  std::vector<double> best(functions.size(), std::numeric_limits<double>::infinity());
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t i = 0; i < functions.size(); ++i) {
      const auto start = Clock::now();
      for (uint64_t k = 0; k < calls[i]; ++k) functions[i]();
      // Includes the cost of the loop and of calling through std::function, which matters for very
      // short functions.
      const double ns = seconds(Clock::now() - start) * 1e9 / static_cast<double>(calls[i]);
      best[i] = std::min(best[i], ns);
    }
  }
  return best;
}

std::vector<std::string> module_names(const Options& options) {
  auto gauges = gaugedata::read_gauges(options.gauges);
  if (!gauges) throw Failure("the gauge list: " + gauges.error().message);
  std::vector<std::string> names;
  for (const gaugedata::GaugeData& g : gauges.value()) names.push_back(g.module);
  return names;
}

// --- the callbacks ---------------------------------------------------------

std::vector<CallbackCase> callback_cases(const Options& options) {
  auto gauges = gaugedata::read_gauges(options.gauges);
  if (!gauges) throw Failure("the gauge list: " + gauges.error().message);
  std::vector<CallbackCase> cases;
  for (const gaugedata::GaugeData& g : gauges.value()) {
    std::unique_ptr<gaugehost::Module> module;
    for (const gaugedata::CallbackData& d : g.callbacks) {
      if (!d.bench) continue;
      // Loaded at the first callback to be measured and reused for the gauge's others, so a gauge
      // without any is never loaded.
      if (!module) module = load_installed(options, g.module);
      CallbackCase c;
      c.module = g.module;
      c.name = d.name;
      c.element = d.element;
      const auto& elements = module->elements();
      bool found = false;
      // An index past the end skips the search and ends in the Failure below, rather than reading
      // outside the list.
      if (d.element < elements.size())
        for (const gaugehost::ElementCallback& e : gaugehost::callbacks_of(elements[d.element].element))
          if (gaugehost::role_name(e.role) == d.role && e.callback) {
            found = true;
            c.role = e.role;
            for (const gaugehost::VariableRecord& v : e.variables)
              if (v.id) c.variables.push_back(v.id);
          }
      if (!found)
        throw Failure(g.module + ": element " + std::to_string(d.element) + " has no " + d.role +
                      " callback for " + d.name);
      const bool looked_up = !d.variables.empty();
      // A list in the gauge data replaces the ids gathered from the element's records.
      if (looked_up) c.variables = d.variables;
      std::string ids;
      for (uint32_t id : c.variables) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
      // With the single id 328 this reads "variable 328"; with 14 and 15, "each of variables 14,
      // 15".
      c.input = c.variables.size() == 1 ? "variable " + ids : "each of variables " + ids;
      if (looked_up) c.input += " (looked up)";
      c.representative = d.representative;
      c.search_low = d.search_low;
      c.search_high = d.search_high;
      c.speed_value = d.speed;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

CallbackSite find_site(const gaugehost::Module& module, const CallbackCase& c) {
  const auto& elements = module.elements();
  if (c.element >= elements.size())
    throw Failure(c.module + ": no element " + std::to_string(c.element) + " for " + c.name);
  const gaugehost::ElementState& e = elements[c.element];
  CallbackSite site;
  // There is no early exit, so if several callbacks share the role, the last one gives the
  // address.
  for (const gaugehost::ElementCallback& walked : gaugehost::callbacks_of(e.element))
    if (walked.role == c.role) {
      site.address = walked.callback;
      // A variable callback is handed its one record; a text callback its value.
      if (walked.variables.size() == 1) site.variable_record = walked.variables[0].address;
    }
  if (const auto* text = std::get_if<gaugehost::Text>(&e.element)) site.text_buffer = text->text_buffer;
  // Address 0 stands for both no match and a matching role without a callback.
  if (site.address == 0)
    throw Failure(c.module + ": element " + std::to_string(c.element) + " has no callback for " +
                  c.name);
  return site;
}

std::vector<uint32_t> prepare_call(gaugehost::Module& module, const CallbackCase& c,
                                   const CallbackSite& site, double value) {
  // Must come before run_element, which carries the values into the element's records.
  for (uint32_t id : c.variables) module.set_variable(id, value);
  const bool text = c.role == gaugehost::CallbackRole::kText;
  must(module.run_element(c.element, text ? std::optional<double>(value) : std::nullopt),
       c.module + ": " + c.name + " with " + value_text(value));
  if (text) {
    // The double travels as two 32-bit argument words; other roles get the address of their record
    // instead.
    const auto words = guest::double_args(value);
    return {words[0], words[1]};
  }
  return {site.variable_record};
}

std::unique_ptr<gaugehost::Module> load_installed(const Options& options,
                                                  const std::string& module) {
  auto loaded = must(gaugehost::Module::load(module_path(options.modules, module)),
                     "loading " + module_path(options.modules, module));
  // The module is handed out only after a refresh has succeeded; a failed load or refresh throws
  // Failure.
  must(loaded->refresh(), module + ": the first refresh");
  return loaded;
}

}  // namespace bench
