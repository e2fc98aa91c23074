// gaugehost: runs a real .gau module the way the panel host would, on Linux.
//
//   gaugehost info FILE
//   gaugehost run FILE [--set ID=VALUE]... [--trace]
//   gaugehost click FILE X Y [--set ID=VALUE]...
//
// Errors go to stderr as one line, "gaugehost: FILE: what is wrong", with a
// non-zero exit.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"gaugehost: loads a gauge module (.gau), runs it as the panel host would, "
               "and shows what it declares, computes and draws"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "all subcommands' help");
  cli::add_commands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    std::cerr << "gaugehost: " << (what.empty() ? e.get_name() : what) << '\n';
    return e.get_exit_code() ? e.get_exit_code() : 2;
  }
  return cli::exit_code();
}
