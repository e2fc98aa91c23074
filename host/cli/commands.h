// The subcommands of gaugehost, each a thin layer over the host library.
#pragma once

#include <CLI/CLI.hpp>

namespace cli {

void add_commands(CLI::App& app);
// The exit code the chosen subcommand left.
int exit_code();

}  // namespace cli
