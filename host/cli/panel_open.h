// What the panel and replay commands share: the panel file and its options,
// and the step that reads the file and loads its modules.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "panel/panel.h"

namespace cli {

struct PanelOptions {
  std::string file;
  uint64_t budget = guest::kDefaultBudget;
};

// PANEL (the panel file) and --budget.
void add_panel_file(CLI::App* sub, PanelOptions& o);

// Reads the panel file and loads its gauges; on error prints it against the
// panel file and returns null (exit code 1).
std::unique_ptr<panel::Panel> open_panel(const PanelOptions& o);
// The same for a panel file already read.
std::unique_ptr<panel::Panel> open_panel(const PanelOptions& o, const panel::PanelFile& file);

}  // namespace cli
