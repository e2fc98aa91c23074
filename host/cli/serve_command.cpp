// gaugehost serve FILE...: the workbench page.
#include <iostream>

#include "command.h"
#include "feed/receiver.h"
#include "serve/server.h"

namespace cli {

namespace {

// Sets up the options and returns the callback that checks them together and starts the server.
// The values live in shared objects because the parser fills them in after this function has
// returned.
RunCommand add(CLI::App& sub) {
  auto files = std::make_shared<std::vector<std::string>>();
  auto listen =
      std::make_shared<std::string>("127.0.0.1:" + std::to_string(serve::kDefaultPort));
  auto panel = std::make_shared<serve::PanelServe>();
  // Not marked as required, since a panel alone is enough; the callback refuses the case where
  // neither is given.
  sub.add_option("FILE", *files, "the gauge modules (.gau); none are needed with --panel");
  sub.add_option("--panel", panel->panel,
                 "also serve a panel file: its gauges live at their layout, their shared "
                 "variables as controls (the printed address is the panel's page)")
      ->type_name("PANEL.json");
  sub.add_option("--flight", panel->flight,
                 "with --panel, a flight file to play, pause and scrub on a timeline")
      ->type_name("FLIGHT.csv");
  auto live = std::make_shared<serve::LiveServe>();
  sub.add_option("--live", live->live,
                 "with --panel and --feed, take the simulator's lines from this UDP address: each "
                 "well-formed line sets the panel's variables and the page follows")
      ->type_name("udp:HOST:PORT")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // In a CLI11 validator an empty string means accepted and other text is the error
            // shown. The address is parsed here just for that error; the option keeps its text.
            auto v = feed::parse_live(text);
            return v ? std::string() : v.error().message;
          },
          "", "udp:HOST:PORT"));
  sub.add_option("--feed", live->feed, "with --live, the feed file: the fields of a line and the "
                                       "variables they set (its format is in the README)")
      ->type_name("FEED.json");
  sub.add_option("--from", live->from,
                 "with --live, also take lines from this address (only loopback addresses are "
                 "taken otherwise)")
      ->type_name("ADDR");
  sub.add_option("--record", live->record,
                 "with --live, record the feed into this flight file, written whole when serving "
                 "ends (Ctrl-C, SIGTERM)")
      ->type_name("FLIGHT.csv");
  auto watch = std::make_shared<bool>(false);
  // The defaults come from the build gaugehost runs from. They can be empty, which matters only
  // with --watch and is checked in the callback.
  auto watch_options = std::make_shared<serve::WatchOptions>(serve::built_watch_options());
  sub.add_flag("--watch", *watch,
               "rebuild a gauge when a file in its folder (gauges/<module>/ under --source) "
               "changes, reload it and its gauge.json; the page follows by itself");
  sub.add_option("--source", watch_options->source_dir,
                 "with --watch: the project whose gauges/<module>/ folders are watched and "
                 "their gauge.json read (default: the source tree of the build gaugehost runs "
                 "from, BUILD/bin/gaugehost; none when installed)")
      ->type_name("DIR");
  sub.add_option("--build", watch_options->build_dir,
                 "with --watch: the modules' build tree a changed gauge is built in, with "
                 "`cmake --build DIR --target module_<module>`; serve the modules it writes "
                 "(default: BUILD/module-build of that build; none when installed)")
      ->type_name("DIR");
  sub.add_option("--listen", *listen,
                 "the address to serve on, ADDR:PORT (port 0: any free port; the address is "
                 "printed on standard output)")
      ->type_name("ADDR:PORT")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // A malformed address stops at parsing, so the callback can take value() from the same
            // parse of an address given on the command line.
            auto v = serve::parse_listen(text);
            return v ? std::string() : v.error().message;
          },
          "", "ADDR:PORT"));
  // These checks depend on more than one option, which a validator on a single option cannot see.
  // The first broken rule is reported, so their order decides which message the user gets.
  return [files, listen, panel, watch, watch_options, live]() {
    if (!live->live.empty() && panel->panel.empty())
      return usage_error("--live", "a feed sets a panel's variables: give --panel too");
    if (!live->live.empty() && live->feed.empty())
      return usage_error("--live", "give the feed file with --feed");
    // The reverse of the two checks above: --feed, --record and --from mean nothing without
    // --live. If several were given, the error names the first of them in that order.
    if (live->live.empty() && (!live->feed.empty() || !live->record.empty() || !live->from.empty()))
      return usage_error(!live->feed.empty() ? "--feed" : !live->record.empty() ? "--record" : "--from",
                         "goes with a live feed: give --live udp:HOST:PORT too");
    if (!live->live.empty() && !panel->flight.empty())
      return usage_error("--flight", "a flight and a live feed would both set the panel: give one");
    // Gauge modules and a panel may be given together; only having neither is refused.
    if (files->empty() && panel->panel.empty())
      return usage_error("FILE", "give the gauge modules, or a panel with --panel");
    // Reached with modules but no panel, as in "serve a.gau --flight f.csv"; with no modules
    // either, the check above has already answered.
    if (!panel->flight.empty() && panel->panel.empty())
      return usage_error("--flight", "a flight plays on a panel: give --panel too");
    // Both folders are needed: one to notice and read changed sources, the other to build them.
    // Without --watch they may stay empty.
    if (*watch && (watch_options->source_dir.empty() || watch_options->build_dir.empty()))
      return usage_error("--watch", "gaugehost does not run from a build tree here: give the "
                                    "project with --source DIR and its modules' build with "
                                    "--build DIR");
    // This command has no options that fill a Common, so the load options come from a default one.
    // Watching is switched off by passing no watch options at all, while the panel and live
    // settings are passed even when empty.
    return serve::run(*files, serve::parse_listen(*listen).value(), load_options(Common{}),
                      std::cout, std::cerr, *panel,
                      *watch ? std::optional(*watch_options) : std::nullopt, *live);
  };
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern is what lets
// other files refer to this one.
extern const Command serve_command{
    "serve",
    "serve a live workbench page for the gauges: drag their variables, watch them redraw, "
    "hover and click their zones, see what they asked of the host",
    "--listen 127.0.0.1:0 build/gau/*.gau", add};

}  // namespace cli
