// callback_trial: runs every value callback of the listed gauges in the
// stand-in host on the hand-picked table and on COUNT random doubles from a
// fixed seed, and reports per callback how many values gave an overrun, a
// fault, a wrong text, a wrong number or an icon state out of range. A
// callback without a rule (gauges/<name>/test/callback_rules.cpp, by the name
// its gauge.json gives it) is tried for overruns, faults and states only, and
// marked "no rule" in the report.
//
//   callback_trial [--gau-dir DIR] [--gauges DIR] [--count N] [--seed S]
//                  [--only NAME]... [--fpcw WORD]...
//
// Each callback is tried under every x87 control word the host may leave
// (all six of check::kControlWords unless --fpcw names some), with the same
// values and the same expected texts and results each time; and each call's
// text and result bits must be those the same call gave under the first
// word ("differs" counts those that are not).
//
// Exits 0 when every figure is zero, 1 otherwise. A benchmark-style command:
// a million values per callback take minutes, so the test suite runs a few
// thousand instead (trial_test).
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "check/trial.h"
#include "coverage/recording.h"

int main(int argc, char** argv) {
  CLI::App app{"callback_trial: every value callback of the listed gauges on hand-picked and "
               "random doubles, in the stand-in host with guarded text buffers"};
  std::string gau_dir = GAU_DIR;
  std::string gauges_dir = std::string(SOURCE_DIR) + "/gauges";
  uint64_t count = 1'000'000;
  uint64_t seed = 0x6A75676531393938ull;
  std::vector<std::string> only;
  std::vector<std::string> control_texts;
  app.add_option("--gau-dir", gau_dir, "folder holding the built .gau files")->capture_default_str();
  app.add_option("--gauges", gauges_dir, "folder of the gauge folders (the gauge list)")
      ->capture_default_str();
  app.add_option("--count", count, "random values per callback")->capture_default_str();
  app.add_option("--seed", seed, "seed of the random values")->capture_default_str();
  app.add_option("--only", only, "try only callbacks or modules of this name (repeatable)");
  app.add_option("--fpcw", control_texts,
                 "try under this x87 control word only, as 0x007F (repeatable; default: "
                 "0x027F 0x007F 0x0C7F 0x037F 0x0F7F 0x0260)");
  CLI11_PARSE(app, argc, argv);

  std::vector<uint16_t> controls;
  for (const std::string& text : control_texts) {
    unsigned long word = 0;
    size_t used = 0;
    try {
      word = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
      used = 0;
    }
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0 || used != text.size() || word > 0xFFFF) {
      std::cerr << "callback_trial: --fpcw: '" << text << "' is not 0x0000 to 0xFFFF\n";
      return 2;
    }
    controls.push_back(static_cast<uint16_t>(word));
  }
  if (controls.empty())
    for (const check::ControlWord& c : check::kControlWords) controls.push_back(c.word);

  auto gauges = gaugedata::read_gauges(gauges_dir);
  if (!gauges) {
    std::cerr << "callback_trial: " << gauges.error().message << '\n';
    return 1;
  }
  // What the modules run goes to the coverage recording, when the
  // environment asks for one.
  const gaugehost::LoadOptions load = gaugehost::recording_to(coverage::from_environment());
  auto planned = check::plan(gauges.value(), gau_dir, load);
  if (!planned) {
    std::cerr << "callback_trial: " << planned.error().message << '\n';
    return 1;
  }
  auto named = [](const std::string& o, const check::Callback& c) {
    return o == c.name || o == c.module || o + ".gau" == c.module;
  };
  for (const std::string& o : only) {
    bool known = false;
    for (const check::Callback& c : planned.value()) known |= named(o, c);
    if (!known) {
      std::cerr << "callback_trial: --only: no callback or module is named '" << o << "'\n";
      return 2;
    }
  }
  for (const std::string& rule : check::rules_without_gauge(gauges.value()))
    std::printf("a rule for %s, which no gauge.json names: not tried\n", rule.c_str());

  std::printf("seed %llu, %llu random values per callback, modules from %s\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(count),
              gau_dir.c_str());
  std::printf("%-6s  %-13s %-21s %9s %9s %8s %7s %10s %12s %9s %8s %8s\n", "fpcw", "module",
              "callback", "table", "values", "overruns", "faults", "wrong text", "wrong number",
              "bad state", "differs", "seconds");
  bool clean = true;
  for (const check::Callback& c : planned.value()) {
    if (!only.empty()) {
      bool wanted = false;
      for (const std::string& o : only) wanted |= named(o, c);
      if (!wanted) continue;
    }
    // One runner per control word, each input through all of them in turn:
    // every later word's texts and result bits are held against the first's.
    std::vector<check::Runner> runners;
    for (const uint16_t control : controls) {
      auto runner = check::Runner::open(gau_dir, c, control, load);
      if (!runner) {
        std::cerr << "callback_trial: " << c.module << ": " << runner.error().message << '\n';
        return 1;
      }
      runners.push_back(std::move(runner).value());
    }
    std::vector<check::Tally> tallies(runners.size());
    const auto start = std::chrono::steady_clock::now();
    const std::vector<check::Input> table = check::value_table(c);
    for (const check::Input& in : table) check::run_under_every_word(runners, tallies, in);
    for (uint64_t n = 0; n < count; ++n)
      check::run_under_every_word(runners, tallies, check::random_input(c, seed, n));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; i < runners.size(); ++i) {
      const check::Tally& tally = tallies[i];
      std::printf("0x%04X  %-13s %-21s %9zu %9llu %8llu %7llu %10s %12s %9llu %8s %8.1f\n",
                  controls[i], c.module.c_str(), c.name.c_str(), table.size(),
                  static_cast<unsigned long long>(tally.values),
                  static_cast<unsigned long long>(tally.overruns),
                  static_cast<unsigned long long>(tally.faults),
                  c.has_rule() ? std::to_string(tally.wrong_text).c_str() : "no rule",
                  c.has_rule() ? std::to_string(tally.wrong_number).c_str() : "no rule",
                  static_cast<unsigned long long>(tally.bad_state),
                  i == 0 ? "-" : std::to_string(tally.differs).c_str(),
                  seconds / static_cast<double>(runners.size()));
      for (const check::Mismatch& m : tally.first)
        std::printf("    %s: %s\n", check::describe(c, m.input).c_str(), m.what.c_str());
      clean &= tally.problems() == 0;
    }
    std::fflush(stdout);
  }
  std::printf(clean ? "no problems\n" : "PROBLEMS FOUND\n");
  return clean ? 0 : 1;
}
