/*
 * Registers the panel options and turns a panel file into a loaded panel. The one-argument
 * open_panel reads the file and hands it to the overload that loads the gauges. Either failure is
 * printed here and becomes a null pointer, so callers have only to return their exit code.
 */
#include "panel_open.h"

#include <limits>

#include "command.h"

namespace cli {

void add_panel_file(CLI::App* sub, PanelOptions& o) {
  sub->add_option("PANEL", o.file, "the panel file (.json; its format is in the README)")
      ->required();
  sub->add_option("--budget", o.budget, "guest instructions allowed per call")
      ->capture_default_str()
      ->check(whole_number(1, std::numeric_limits<int64_t>::max()));
}

std::unique_ptr<panel::Panel> open_panel(const PanelOptions& o) {
  auto file = panel::read_panel_file(o.file);
  if (!file) {
    // The message names the file itself, with the line and column where it can.
    say(file.error().message);
    return nullptr;
  }
  return open_panel(o, file.value());
}

std::unique_ptr<panel::Panel> open_panel(const PanelOptions& o, const panel::PanelFile& file) {
  // Only the budget comes from the panel options; the other fields keep Common's defaults.
  Common c;
  c.budget = o.budget;
  auto loaded = panel::Panel::load(file, load_options(c));
  if (!loaded) {
    say(loaded.error().message);
    return nullptr;
  }
  return std::move(loaded).value();
}

}  // namespace cli
