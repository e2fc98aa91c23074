// gaugehost: runs a real .gau module the way the panel host would, on Linux.
//
//   gaugehost info FILE
//   gaugehost run FILE [--set ID=VALUE]... [--trace]
//   gaugehost click FILE X Y [--set ID=VALUE]...
//   gaugehost render FILE [--set ID=VALUE]... [--zoom N] [--zones] -o OUT.png
//   gaugehost sweep FILE --var ID --from A --to B --steps N [--set ID=VALUE]...
//                   [--zoom N] [--zones] [--columns N] -o SHEET.png
//
// Errors go to stderr as one line, "gaugehost: FILE: what is wrong" (or
// "gaugehost: --option: what is wrong" for a bad option), with a non-zero
// exit.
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
    // A first word that names no subcommand says so, rather than asking for one.
    if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
      std::string names;
      for (const CLI::App* sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
      what = "'" + std::string(argv[1]) + "' is not a subcommand (" + names + ")";
    }
    std::cerr << "gaugehost: " << (what.empty() ? e.get_name() : what) << '\n';
    return e.get_exit_code() ? e.get_exit_code() : 2;
  }
  return cli::exit_code();
}
