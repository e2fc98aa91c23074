#include "commands.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <utility>

#include "command.h"
#include "common/locations.h"

namespace cli {

// Each subcommand's row, defined in its own file (<name>_command.cpp).
extern const Command info_command, vars_command, run_command, click_command, render_command,
    sweep_command, serve_command, check_command, panel_command, replay_command, new_command,
    feed_command, record_command;

namespace {

// The command table: --help lists the subcommands in this order, and the
// usage's examples and the "a subcommand is required" line are made from it.
const Command* const kCommands[] = {&info_command,   &vars_command,  &run_command,
                                    &click_command,  &render_command, &sweep_command,
                                    &serve_command,  &check_command,  &panel_command,
                                    &replay_command, &new_command,   &feed_command,
                                    &record_command};

std::string command_names() {
  std::string names;
  for (const Command* command : kCommands) names += (names.empty() ? "" : ", ") + std::string(command->name);
  return names;
}

// An example's files as the program finds them: the build tree's (build/gau/,
// panels/demo/ from the project's top folder), or, installed, the copies in
// the share folder. release/man_page.cmake writes the manual's examples for
// the package's share folder the same way.
std::string example_files(std::string example) {
  const std::filesystem::path& share = common::locations().share_dir;
  if (share.empty()) return example;
  for (const auto& [built, installed] : {std::pair{"build/gau/", "gauges/"},
                                         std::pair{"panels/demo/", "panels/demo/"}}) {
    const std::string to = (share / installed).string();
    for (size_t at = 0; (at = example.find(built, at)) != std::string::npos; at += to.size())
      example.replace(at, std::string(built).size(), to);
  }
  return example;
}

std::string examples() {
  std::string text = "Examples:\n";
  for (const Command* command : kCommands)
    text += std::string("  gaugehost ") + command->name + " " + example_files(command->example) + "\n";
  return text + "\nExit codes: 0 success, 1 a module or guest error, 2 a usage error.\n";
}

// The words CLI11 did not take, as the user typed them.
std::string unexpected(CLI::App& app) {
  std::string words;
  for (const std::string& w : app.remaining(true)) words += (words.empty() ? "" : " ") + w;
  return words;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{"gaugehost: loads a gauge module (.gau), runs it as the panel host would, "
               "and shows what it declares, computes and draws",
               "gaugehost"};
  app.require_subcommand(0, 1);
  app.set_help_all_flag("--help-all", "all subcommands' help");
  app.set_version_flag("--version", std::string("gaugehost ") + GAUGEHOST_VERSION);
  app.footer(examples());
  // The chosen subcommand's run function, set by its callback after a
  // successful parse.
  RunCommand chosen;
  for (const Command* command : kCommands) {
    CLI::App* sub = app.add_subcommand(command->name, command->summary);
    sub->callback([&chosen, run = command->add(*sub)]() { chosen = run; });
  }
  if (argc <= 1) {
    std::cerr << app.help() << std::flush;
    return kUsageError;
  }
  // A file size limit makes a write fail (EFBIG) instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    const std::string words = unexpected(app);
    std::string what;
    if (app.get_subcommands().empty() && argv[1][0] != '-') {
      // A first word that names no subcommand says so.
      what = "'" + std::string(argv[1]) + "' is not a subcommand (" + command_names() + ")";
    } else if (!words.empty() && words[0] == '-') {
      what = "unknown option '" + words.substr(0, words.find(' ')) + "' (see --help)";
    } else {
      what = "unexpected argument '" + (words.empty() ? std::string(e.what()) : words) +
             "' (see --help)";
    }
    say(what);
    return kUsageError;
  } catch (const CLI::ParseError& e) {
    const std::string what = e.what();
    say(what.empty() ? e.get_name() : what);
    return kUsageError;
  }
  if (!chosen) {
    say("a subcommand is required (" + command_names() + "); see --help");
    return kUsageError;
  }
  return chosen();
}

}  // namespace cli
