// gaugehost feed FEED.json --flightgear NAME -o NAME.xml: the open
// simulator's protocol file for a feed, so that nobody writes it by hand,
// and the option that starts the simulator sending it.
#include <iostream>

#include "command.h"
#include "feed/feed_file.h"
#include "feed/flightgear.h"
#include "format.h"
#include "picture_file.h"
#include "feed/receiver.h"

namespace cli {

namespace {

// Filled by CLI11 while parsing and read by run afterwards; an initial value here is what run sees
// when the option is not given.
struct FeedOptions {
  std::string feed;
  std::string name;
  std::string out;  // empty: NAME.xml
  std::string to = "udp:127.0.0.1:5500";
};

int run(const FeedOptions& o) {
  // The name and the address are checked before the feed is read, so a bad option returns 2 even
  // when the feed file is bad as well.
  if (auto ok = feed::check_protocol_name(o.name); !ok) return usage_error("--flightgear", ok.error().message);
  auto to = feed::parse_live(o.to);
  if (!to) return usage_error("--to", to.error().message);
  auto f = feed::read_feed_file(o.feed);
  if (!f) {
    say(f.error().message);
    return 1;
  }
  const std::string out = o.out.empty() ? o.name + ".xml" : o.out;
  const std::string xml = feed::flightgear_protocol(*f);
  // With "-" the XML alone goes to stdout; the confirmation and the simulator's option are left
  // out so as not to mix with it.
  if (out == "-") {
    std::cout << xml;
    return 0;
  }
  // A nonzero result is the exit code of a failed write and is passed on, so the option is printed
  // only after a successful one.
  if (int failed = save_bytes(std::vector<uint8_t>(xml.begin(), xml.end()), out)) return failed;
  say("wrote " + common::quote(out, '"') + " (" + std::to_string(f->fields.size()) +
      " fields); the simulator reads it as Protocol/" + o.name +
      ".xml in its data folder (/usr/share/games/flightgear)");
  // The only line on stdout in this case, since say writes to stderr, so a script can capture it.
  std::cout << feed::flightgear_option(o.name, *f, *to) << '\n';
  return 0;
}

RunCommand add(CLI::App& sub) {
  auto o = std::make_shared<FeedOptions>();
  sub.add_option("FEED", o->feed, "the feed file (.json; its format is in the README)")->required();
  sub.add_option("--flightgear", o->name,
                 "write the open simulator's generic protocol file of this name (letters, digits, "
                 "'-', '_')")
      ->type_name("NAME")
      ->required();
  sub.add_option("-o,--output", o->out, "where to write it (default NAME.xml; - for standard output)")
      ->type_name("NAME.xml");
  sub.add_option("--to", o->to, "where the printed option makes the simulator send its lines")
      ->type_name("udp:HOST:PORT")
      ->capture_default_str();
  return [o]() { return run(*o); };
}

}  // namespace

extern const Command feed_command{
    "feed",
    "write the open simulator's protocol file for a feed and print the option that makes it "
    "send the feed's lines",
    "panels/demo/flightgear.json --flightgear gaugehost-demo -o gaugehost-demo.xml", add};

}  // namespace cli
