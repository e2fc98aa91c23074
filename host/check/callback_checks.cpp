// The callbacks: each one on its table of values and seeded random ones,
// under every x87 control word the host may leave, stopped early when it
// never returns.
#include "check/checks.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <span>

#include "check/trial.h"
#include "gaugehost/symbols.h"

namespace check {

using gaugehost::Module;
using gaugehost::Routine;

namespace {

// The most problems shown by their input for one callback under one control
// word; the rest are counted.
constexpr size_t kShownPerWord = 3;

// A callback's run ends early, so that a module of callbacks that never
// return is judged in seconds: at its first budget fault, at this many guest
// faults of any one kind (under all the words together), or once its calls
// have run this many guest instructions each on average (or its budget, if
// lower) over the values planned: the host calls every callback on every
// frame.
constexpr uint64_t kFaultsOfAKind = 5;
constexpr uint64_t kWorkPerCall = 20'000;

// How far a callback's run went: the values run (each under every word) and,
// when it stopped early, why.
struct Ran {
  uint64_t values = 0;
  std::string stopped;       // why the whole callback stopped early, or ""
  std::string words_stopped; // the words stopped at kFaultsOfAKind faults, or ""
};

uint64_t work(std::span<const check::Runner> runners) {
  uint64_t n = 0;
  for (const check::Runner& r : runners) n += r.instructions();
  return n;
}

// Whether a word's runner should stop now: at kFaultsOfAKind guest faults
// of one kind under that word (another word may still find the callback's
// own fault: an unmasked word faults on every signalling NaN).
bool word_done(const check::Tally& t) {
  for (const auto& [kind, n] : t.fault_kinds)
    if (n >= kFaultsOfAKind) return true;
  return false;
}

// The callback on its table of values, then on options.values random ones,
// each under every word, until a stop: the whole callback at its first budget
// fault, a word at a handful of faults of one kind, all of it past the work
// bound.
Ran run_values(std::span<check::Runner> runners, std::span<check::Tally> tallies, const check::Callback& cb,
               const std::vector<check::Input>& table, const Options& options) {
  const uint64_t planned = table.size() + options.values;
  const uint64_t per_call = std::min(options.budget, kWorkPerCall);
  const uint64_t bound = planned * runners.size() * per_call;
  const uint64_t start = work(runners);
  std::vector<uint64_t> faults_seen(runners.size(), 0);
  // std::vector<bool> has no span; one flag a word.
  std::unique_ptr<bool[]> stopped(new bool[runners.size()]());
  size_t words_left = runners.size();
  std::string why_words;
  for (uint64_t n = 0; n < planned; ++n) {
    check::run_under_every_word(runners, tallies,
                                n < table.size() ? table[n] : check::random_input(cb, options.seed, n - table.size()),
                                std::span<const bool>(stopped.get(), runners.size()));
    for (size_t i = 0; i < runners.size(); ++i) {
      const check::Tally& t = tallies[i];
      const uint64_t faults = t.faults + t.overruns;
      if (stopped[i] || faults == faults_seen[i]) continue;
      faults_seen[i] = faults;
      if (t.fault_kinds.count(common::FaultKind::kBudget)) return {n + 1, "stopped at its first budget fault"};
      if (word_done(t)) {
        stopped[i] = true;
        --words_left;
        why_words += (why_words.empty() ? "" : ", ") + std::string(check::kControlWords[i].name);
      }
    }
    if (words_left == 0)
      return {n + 1, "stopped at " + std::to_string(kFaultsOfAKind) + " guest faults of one kind under every word",
              why_words};
    if (const uint64_t done = work(runners) - start; done > bound)
      return {n + 1,
              "stopped: its calls ran " + std::to_string(done) + " guest instructions, over " +
                  std::to_string(per_call) + " a call on average",
              why_words};
  }
  return {planned, "", why_words};
}

}  // namespace

// Every callback of the tree as an installed copy of the module reads it.
std::vector<Outcome> callbacks(const Context& ctx, const std::string& debug_copy) {
  std::vector<Outcome> out;
  auto loaded = ctx.open();
  if (!loaded) {
    Checking c("callbacks", "callbacks");
    c.fail("load", loaded.error());
    out.push_back(c.outcome);
    return out;
  }
  Module& installed = *loaded.value();
  if (auto r = installed.call_routine(Routine::kInstall, 0); !r) {
    Checking c("callbacks", "callbacks");
    c.fail("InstallRoutine", r.error());
    out.push_back(c.outcome);
    return out;
  }
  auto planned = check::plan_module(installed, ctx.file, ctx.options->gauge);
  if (!planned) {
    Checking c("callbacks", "callbacks");
    c.fail("gauge.json", planned.error());
    out.push_back(c.outcome);
    return out;
  }
  const std::string dir = std::filesystem::path(ctx.path).parent_path().string();
  for (check::Callback& cb : planned.value()) {
    // Without gauge.json, a debug copy names the callback by its function.
    std::string name = cb.name;
    if (!ctx.options->gauge && !debug_copy.empty()) {
      for (const gaugehost::ElementCallback& e : gaugehost::callbacks_of(installed.elements()[cb.element].element)) {
        if (e.role != cb.role || !e.callback) continue;
        const uint32_t linked = e.callback - installed.load_base() + installed.image().image_base;
        auto place = ctx.load.source_places ? ctx.load.source_places->place(debug_copy, linked)
                                            : gaugehost::source_place(debug_copy, linked);
        if (place) {
          const std::string& p = place.value();
          name = p.substr(0, p.find(' ')) + " (" + cb.name + ")";
        }
      }
    }
    cb.bounds.insert(cb.bounds.end(), ctx.options->edges.begin(), ctx.options->edges.end());
    if (const gaugedata::GaugeData* g = ctx.options->gauge) {
      for (uint32_t id : cb.variables)
        if (const gaugedata::Variable* v = g->find(id)) cb.bounds.insert(cb.bounds.end(), {v->min, v->max});
      for (const gaugedata::CallbackData& d : g->callbacks)
        if (d.name == cb.name) cb.bounds.insert(cb.bounds.end(), d.representative.begin(), d.representative.end());
    }
    if (ctx.options->progress) ctx.options->progress(name);
    Checking c("callback " + name, "callbacks");
    std::vector<check::Runner> runners;
    for (const check::ControlWord& control : check::kControlWords) {
      auto runner = check::Runner::open(dir.empty() ? "." : dir, cb, control.word, ctx.load);
      if (!runner) {
        c.fail(std::string("under ") + control.name, runner.error());
        break;
      }
      runners.push_back(std::move(runner).value());
    }
    if (runners.size() == std::size(check::kControlWords)) {
      std::vector<check::Tally> tallies(runners.size());
      const std::vector<check::Input> table = check::value_table(cb);
      const Ran ran = run_values(runners, tallies, cb, table, *ctx.options);
      // Each distinct problem once, at its first input; then what each word
      // counted, words that counted the same said together.
      std::set<std::string> said;
      std::vector<std::pair<std::string, std::string>> counted;  // counts, words
      for (size_t i = 0; i < tallies.size(); ++i) {
        const check::Tally& t = tallies[i];
        const std::string word = check::kControlWords[i].name;
        size_t shown = 0;
        for (const check::Mismatch& mm : t.first)
          if (shown < kShownPerWord && said.insert(mm.what).second) {
            c.fail("under " + word + ", " + check::describe(cb, mm.input), mm.what, mm.fault);
            ++shown;
          }
        if (t.problems() == 0) continue;
        std::string counts;
        auto add = [&](uint64_t n, const std::string& what) {
          if (n) counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        };
        add(t.overruns, "overruns");
        add(t.faults, "faults");
        add(t.wrong_text, "wrong texts");
        add(t.wrong_number, "wrong results");
        add(t.bad_state, "states out of range");
        add(t.differs, "outcomes other than under " + std::string(check::kControlWords[0].name));
        counts += " in " + std::to_string(t.values) + " values";
        auto same = std::find_if(counted.begin(), counted.end(),
                                 [&](const auto& e) { return e.first == counts; });
        if (same == counted.end()) counted.push_back({counts, word});
        else same->second += ", " + word;
      }
      for (const auto& [counts, words] : counted) c.fail("under " + words, counts);
      const uint64_t planned = table.size() + ctx.options->values;
      if (!ran.stopped.empty())
        c.fail("after " + std::to_string(ran.values) + " of " + std::to_string(planned) + " values", ran.stopped);
      c.outcome.note = std::to_string(runners.size()) + " control words x " +
                       (ran.stopped.empty() ? "" : std::to_string(ran.values) + " of ") +
                       std::to_string(planned) + " values" + (cb.has_rule() ? ", against its rule" : "") +
                       (ran.words_stopped.empty() || !ran.stopped.empty()
                            ? ""
                            : "; stopped under " + ran.words_stopped + " at " + std::to_string(kFaultsOfAKind) +
                                  " guest faults of one kind");
    }
    out.push_back(c.outcome);
  }
  if (planned->empty()) {
    Checking c("callbacks", "callbacks");
    c.outcome.note = "the gauge has no callback";
    out.push_back(c.outcome);
  }
  return out;
}

}  // namespace check
