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

std::string module_path(const std::string& directory, const std::string& module) {
  return directory + "/" + module + ".gau";
}

// --- Table -------------------------------------------------------------------

Table::Table(std::vector<std::string> header, std::string right_aligned)
    : header_(std::move(header)), right_(std::move(right_aligned)) {
  right_.resize(header_.size(), ' ');
}

void Table::row(std::vector<std::string> cells) {
  cells.resize(header_.size());
  rows_.push_back(std::move(cells));
}

void Table::print(std::ostream& out) const {
  std::vector<size_t> width(header_.size(), 3);
  for (size_t c = 0; c < header_.size(); ++c) {
    width[c] = std::max(width[c], header_[c].size());
    for (const auto& r : rows_) width[c] = std::max(width[c], r[c].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    out << '|';
    for (size_t c = 0; c < cells.size(); ++c) {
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
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string rate(double per_second) {
  if (per_second >= 1e6) return fixed(per_second / 1e6, 2) + " M/s";
  if (per_second >= 1e3) return fixed(per_second / 1e3, 1) + " k/s";
  return fixed(per_second, 1) + " /s";
}

std::string value_text(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-NaN" : "NaN";
  if (std::isinf(value)) return value > 0 ? "+inf" : "-inf";
  char buffer[64];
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
    const double calibrate = options.round_seconds / 5;
    uint64_t n = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      for (int k = 0; k < 8; ++k) functions[i]();
      n += 8;
      elapsed = seconds(Clock::now() - start);
    } while (elapsed < calibrate);
    calls[i] = std::max<uint64_t>(8, static_cast<uint64_t>(n * options.round_seconds / elapsed));
  }

  std::vector<double> best(functions.size(), std::numeric_limits<double>::infinity());
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t i = 0; i < functions.size(); ++i) {
      const auto start = Clock::now();
      for (uint64_t k = 0; k < calls[i]; ++k) functions[i]();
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

const std::vector<CallbackCase>& callback_cases() {
  static const std::vector<CallbackCase> cases = {
      {"bexomar", "FlapSettingCallback", 1, Group::kText, {328}, "variable 328",
       {0, 4096, 8192, 16383}, -20000, 60000, 8192},
      {"pilwen", "WholeTextCallback", 1, Group::kText, {3}, "variable 3",
       {0, 7.6, 42, 150}, -50, 150, 42},
      {"pilwen", "DoubledTextCallback", 2, Group::kText, {337}, "variable 337",
       {0.25, 3, 0}, -50, 150, 3},
      {"pilwen", "FractionTextCallback", 3, Group::kText, {336}, "variable 336",
       {0.5, 0.25, 12, 0.1}, -50, 150, 12},
      {"pilwen", "LampStateCallback", 5, Group::kIcon, {325}, "variable 325",
       {0, 16383}, 0, 32767, 16383},
      {"tarnok", "TapeValueCallback", 1, Group::kY, {65}, "variable 65 (looked up)",
       {0, 1000, -2500, 3000}, -5000, 5000, 1000},
      {"mivoru", "FuelTotalCallback", 1, Group::kText, {304, 303, 305},
       "each of variables 304, 303, 305", {0, 1234.5, 40000}, -50000, 50000, 1234.5},
      {"zunep", "LightStateCallback", 1, Group::kIcon, {14}, "variable 14",
       {0, 16383, 1}, 0, 32767, 16383},
      {"hesparno", "ScaledValueCallback", 1, Group::kY, {78}, "variable 78",
       {0, 10}, -1000, 1000, 10},
      {"hesparno", "PlainValueCallback", 1, Group::kTurn, {80}, "variable 80",
       {0, 0.5}, -1000, 1000, 0.5},
  };
  return cases;
}

CallbackSite find_site(const gaugehost::Module& module, const CallbackCase& c) {
  const auto& elements = module.elements();
  if (c.element >= elements.size())
    throw Failure(c.module + ": no element " + std::to_string(c.element) + " for " + c.name);
  const gaugehost::ElementRecord& r = elements[c.element].record;
  CallbackSite site;
  switch (c.group) {
    case Group::kText:
      site.address = r.callback;
      site.text_buffer = r.text_buffer;
      break;
    case Group::kIcon:
      site.address = r.callback;
      site.variable_record = r.variable.address;
      break;
    case Group::kX:
    case Group::kY:
    case Group::kTurn: {
      const gaugehost::MotionGroupRecord& g =
          c.group == Group::kX ? r.x : c.group == Group::kY ? r.y : r.turn;
      site.address = g.callback;
      site.variable_record = g.variable.address;
      break;
    }
  }
  if (site.address == 0)
    throw Failure(c.module + ": element " + std::to_string(c.element) + " has no callback for " +
                  c.name);
  return site;
}

std::vector<uint32_t> prepare_call(gaugehost::Module& module, const CallbackCase& c,
                                   const CallbackSite& site, double value) {
  for (uint32_t id : c.variables) module.set_variable(id, value);
  const bool text = c.group == Group::kText;
  must(module.run_element(c.element, text ? std::optional<double>(value) : std::nullopt),
       c.module + ": " + c.name + " with " + value_text(value));
  if (text) {
    const auto words = guest::double_args(value);
    return {words[0], words[1]};
  }
  return {site.variable_record};
}

std::unique_ptr<gaugehost::Module> load_installed(const Options& options,
                                                  const std::string& module) {
  auto loaded = must(gaugehost::Module::load(module_path(options.modules, module)),
                     "loading " + module_path(options.modules, module));
  must(loaded->refresh(), module + ": the first refresh");
  return loaded;
}

}  // namespace bench
