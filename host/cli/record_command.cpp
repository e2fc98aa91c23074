// gaugehost record FEED.json --live udp:127.0.0.1:PORT -o FLIGHT.csv: a
// live feed written as a flight file, one row a well-formed line, until
// --for seconds have passed since the first line or the recording is
// interrupted (Ctrl-C, SIGTERM), which ends it as a whole file.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <iostream>

#include "command.h"
#include "feed/feed_file.h"
#include "format.h"
#include "feed/receiver.h"
#include "feed/recorder.h"

namespace cli {

namespace {

// The handler does nothing but store into this flag, because very little else may be done inside a
// signal handler; the loop in run() reads it between receives.
std::atomic<bool> interrupted{false};
extern "C" void on_signal(int) { interrupted = true; }

struct RecordOptions {
  std::string feed;
  std::string live;
  std::vector<std::string> from;
  std::string out;
  // The two limits count from different moments: seconds from the first well-formed line, wait
  // from the start of listening. Unset means no limit.
  std::optional<double> seconds;
  std::optional<double> wait;
};

// Inputs are checked before the output is opened, so a bad address, an unreadable feed file or a
// port that cannot be bound ends the command without touching the flight file.
int run(const RecordOptions& o) {
  auto address = feed::parse_live(o.live);
  if (!address) return usage_error("--live", address.error().message);
  if (o.out == "-") return usage_error("--output", "a recording goes to a file, not to standard output");
  auto f = feed::read_feed_file(o.feed);
  if (!f) {
    say(f.error().message);
    return 1;
  }
  auto receiver = feed::Receiver::bind(*address, o.from);
  if (!receiver) {
    say(receiver.error().message);
    return 1;
  }
  const std::string where = (*receiver)->where();
  auto recorder = feed::Recorder::open(
      o.out, *f, "recorded by gaugehost record " + o.feed + " --live " + where);
  if (!recorder) {
    say(recorder.error().message);
    return 1;
  }
  feed::Intake intake(*f, where);
  // Cleared before the handlers go in; the other way round, a Ctrl-C arriving between the two
  // steps would be lost.
  interrupted = false;
  // The braces zero the whole structure, so SA_RESTART is not set and a blocking system call
  // returns early on a signal instead of resuming.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  say("recording " + where + " into " + common::quote(o.out, '"') +
      (o.seconds ? " for " + number(*o.seconds) + " s" : std::string(" until interrupted")));
  const bool progress = isatty(STDERR_FILENO);
  const auto started = feed::Clock::now();
  std::optional<feed::Clock::time_point> first;
  std::optional<common::Error> full;
  // Called for the lines of a receive. The first failure to add a row is kept in full and the
  // lines after it are dropped, so the message reported later is the original cause.
  const feed::OnLine record = [&](const feed::Line& line, feed::Clock::time_point at) {
    if (full) return;
    if (!first) first = at;
    if (auto added = (*recorder)->add(line, at); !added) full = added.error();
  };
  // Starts at -1 so that the count at 0 s is drawn too, even before a line has come.
  int last_shown = -1;
  while (!interrupted && !full) {
    (*receiver)->receive(intake, std::chrono::milliseconds(100), record);
    const auto now = feed::Clock::now();
    // Applies only while no line has come; after that, a silent feed no longer ends the recording
    // through --wait.
    if (!first && o.wait && std::chrono::duration<double>(now - started).count() >= *o.wait) {
      say(where + ": no line in " + number(*o.wait) + " s; nothing was written");
      return 1;
    }
    const double done = first ? std::chrono::duration<double>(now - *first).count() : 0;
    if (o.seconds && first && done >= *o.seconds) break;
    if (progress && static_cast<int>(done) != last_shown) {
      last_shown = static_cast<int>(done);
      std::cerr << "\r" << intake.lines() << " lines, " << last_shown << " s   " << std::flush;
    }
  }
  // Overwrites the counter with blanks and returns to column one, so the next message starts on an
  // empty line.
  if (progress) std::cerr << "\r" << std::string(40, ' ') << "\r";
  // From here a second Ctrl-C has its default effect and ends the process, even while the file is
  // being finished.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // Not a failure of the command: the rows added before the error are still finished below, and
  // the exit code depends on finish().
  if (full) say(full->message + "; the recording ends there");
  auto rows = (*recorder)->finish();
  if (!rows) {
    say(rows.error().message);
    return 1;
  }
  const auto status = intake.status(feed::Clock::now());
  // The length is rounded to a tenth of a second: 12.345 becomes 123.45, then 123, and is shown as
  // 12.3.
  std::string wrote = "wrote " + common::quote(o.out, '"') + ": " + std::to_string(*rows) + " rows over " +
                      number(std::round((*recorder)->seconds() * 10) / 10) + " s; " +
                      std::to_string(status["refused"]["total"].get<uint64_t>()) + " lines refused";
  if (!status["last_refused"].is_null())
    wrote += " (the last: " + status["last_refused"]["reason"].get<std::string>() + ", " +
             status["last_refused"]["detail"].get<std::string>() + ")";
  say(wrote);
  return 0;
}

RunCommand add(CLI::App& sub) {
  auto o = std::make_shared<RecordOptions>();
  sub.add_option("FEED", o->feed, "the feed file (.json; its format is in the README)")->required();
  sub.add_option("--live", o->live, "where to receive the simulator's lines (port 0: any free port)")
      ->type_name("udp:HOST:PORT")
      ->required();
  sub.add_option("--from", o->from,
                 "also take lines from this address (only loopback addresses are taken otherwise)")
      ->type_name("ADDR");
  sub.add_option("-o,--output", o->out, "the flight file to write")->type_name("FLIGHT.csv")->required();
  sub.add_option("--for", o->seconds, "stop this many seconds after the first line")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 86400.0));
  sub.add_option("--wait", o->wait, "give up, writing nothing, when no line came in this many seconds")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 86400.0));
  // The callback shares ownership of the options, since the parser fills them in after add() has
  // returned.
  return [o]() { return run(*o); };
}

}  // namespace

extern const Command record_command{
    "record",
    "record a live feed into a flight file that replay and serve --flight play",
    "panels/demo/flightgear.json --live udp:127.0.0.1:5500 -o flight.csv --for 300", add};

}  // namespace cli
