// gaugehost replay PANEL.json FLIGHT.csv -o OUT.webp: a panel through a
// recorded flight. Each frame sets the flight's values at its time, refreshes
// every gauge once and draws the panel; the frames become an animated WebP
// or a folder of PNG files, and --json writes the frame log.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "panel/animation.h"
#include "command.h"
#include "panel/flight.h"
#include "format.h"
#include "json/module_json.h"
#include "panel_open.h"
#include "picture_file.h"
#include "progress.h"

namespace cli {

namespace {

// The most frames one replay makes: a whole day of flight, the longest a
// flight file holds, at the highest frame rate.
constexpr int64_t kMaxFrames = int64_t{86'400} * 60 + 1;

// What the command line gave for one replay. An unset from or to stands for the flight's own start
// or end, and an empty out or json means that output is not made.
struct ReplayOptions {
  std::string flight;
  std::string out;   // .webp, or a folder for PNG frames
  std::string json;  // the frame log; - for standard output
  int fps = 18;
  std::optional<double> from, to;
  bool replace = false;  // replace the frames an earlier replay left in the folder
};

// The extension with its dot, in lower case: "Demo.WEBP" gives ".webp" and a plain folder name
// gives an empty string. The cast to unsigned char is needed because tolower is undefined for
// negative values.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

// A frame file's name: "frame-" and the frame's number in at least four
// digits (more when the replay has more frames), so that the names sort in
// frame order.
std::string frame_name(int64_t i, int digits) {
  // With digits 4, frame 7 becomes "frame-0007.png". The size test keeps the padding count from
  // going below zero when the number is already wider.
  std::string n = std::to_string(i);
  if (static_cast<int>(n.size()) < digits) n.insert(0, digits - n.size(), '0');
  return "frame-" + n + ".png";
}

// The shortest name has 11 characters: six for "frame-", one digit and four for ".png". Without
// that test "frame-.png" would pass, since all_of holds for an empty range. Any number of digits
// is accepted, so frames from a replay with wider numbers are found as well.
bool is_frame_name(const std::string& name) {
  if (name.size() < 11 || name.rfind("frame-", 0) != 0 || name.substr(name.size() - 4) != ".png")
    return false;
  return std::all_of(name.begin() + 6, name.end() - 4,
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The frame files already in a folder, by name.
std::vector<std::filesystem::path> frames_in(const std::string& folder) {
  std::vector<std::filesystem::path> found;
  // With an error code instead of exceptions, a folder that does not exist yet simply gives an
  // empty list.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (is_frame_name(it->path().filename().string())) found.push_back(it->path());
  // Directory order is unspecified; sorting makes the first entry, which run() quotes in its
  // message, the lowest name.
  std::sort(found.begin(), found.end());
  return found;
}

// The files a replay reads, each with what it is for messages.
std::vector<std::pair<std::string, std::string>> inputs_of(const PanelOptions& o,
                                                           const ReplayOptions& r,
                                                           const panel::PanelFile& file) {
  // The background is optional and is listed only when the panel names one. A module placed
  // several times appears several times, which merely repeats a comparison.
  std::vector<std::pair<std::string, std::string>> in{{o.file, "the panel file"},
                                                      {r.flight, "the flight"}};
  if (!file.picture.empty()) in.push_back({file.picture, "the panel's background"});
  for (const panel::GaugePlace& g : file.gauges) in.push_back({g.module, "a module of the panel"});
  return in;
}

// 0 when no output is an input or the other output; else the usage error.
int check_outputs(const PanelOptions& o, const ReplayOptions& r, const panel::PanelFile& file) {
  const auto inputs = inputs_of(o, r, file);
  // An output without the .webp extension is taken as a folder here; run() has already refused
  // other extensions.
  const bool folder = !r.out.empty() && lower_extension(r.out) != ".webp";
  for (const auto& [path, what] : inputs) {
    if (!r.json.empty() && r.json != "-" && same_file(r.json, path))
      return usage_error("--json", common::quote(r.json, '"') + " is " + what + "; write the log elsewhere");
    if (!r.out.empty() && !folder && same_file(r.out, path))
      return usage_error("--output", common::quote(r.out, '"') + " is " + what + "; write the animation elsewhere");
    // A frame would land on an input that is named like one.
    if (folder && is_frame_name(std::filesystem::path(path).filename().string()) &&
        same_file(std::filesystem::path(path).parent_path().string(), r.out))
      return usage_error("--output", common::quote(r.out, '"') + " holds " + common::quote(path, '"') + ", which is " + what +
                                         "; write the frames elsewhere");
  }
  // For a folder, the log clashes if it is the folder itself, or if it lies directly inside under
  // a frame's name. A log called frame-0003.png there could be overwritten by frame 3, while
  // log.json in the same folder is fine.
  if (!r.json.empty() && r.json != "-" && !r.out.empty()) {
    const bool clash = folder ? same_file(r.json, r.out) ||
                                    (is_frame_name(std::filesystem::path(r.json).filename().string()) &&
                                     same_file(std::filesystem::path(r.json).parent_path().string(), r.out))
                              : same_file(r.json, r.out);
    if (clash) return usage_error("--json", common::quote(r.json, '"') + " is where --output goes; write the log elsewhere");
  }
  return 0;
}

// "90 s of the flight (from 0 to 90 s)".
std::string span_text(double from, double to) {
  return number(to - from) + " s of the flight (from " + number(from) + " to " + number(to) + " s)";
}

// The progress line's bar, redrawn when a whole percent passes.
class ProgressBar {
 public:
  // A total of zero turns the line off, and step() returns on that before it divides by the total.
  explicit ProgressBar(int64_t total) : total_(total), line_("replay", total > 0) {}
  void step(int64_t done, double time) {
    if (!line_.shown()) return;
    // With 1000 frames, step 1 draws 0 percent, steps 2 to 9 draw nothing and step 10 draws 1
    // percent. The final step is drawn whatever the percentage, so the bar ends full.
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_ && done != total_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    // Integer division rounds down: 250 of 1000 frames fill 10 of the 40 places.
    const int filled = static_cast<int>(done * kWidth / total_);
    line_.show("[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
               std::to_string(done) + "/" + std::to_string(total_) + " frames, " +
               number(std::round(time * 10) / 10) + " s");
  }
  void end() { line_.clear(); }

 private:
  int64_t total_;
  Progress line_;
  int last_ = -1;
};

// The animation's bytes go to its output file as they are made.
class FileSink : public panel::ByteSink {
 public:
  // Holds a reference and does not own the file, so the OutputFile must outlive the sink.
  explicit FileSink(OutputFile& file) : file_(file) {}
  common::Status append(std::span<const uint8_t> bytes) override { return file_.append(bytes); }
  common::Status overwrite(uint64_t offset, std::span<const uint8_t> bytes) override {
    return file_.overwrite(offset, bytes);
  }

 private:
  OutputFile& file_;
};

// The frame log, written a block at a time as the frames come.
class Log {
 public:
  explicit Log(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  // Text collects until the buffer reaches 65536 bytes and is then written in one go. What is
  // below that stays in memory, so a last flush() is needed before the file is committed.
  common::Status add(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() < (1 << 16)) return common::Ok{};
    return flush();
  }
  common::Status flush() {
    HOST_TRY(file_->append(buffer_));
    // Emptied after the append has succeeded, so that the same text is not written twice.
    buffer_.clear();
    return common::Ok{};
  }
  OutputFile& file() { return *file_; }

 private:
  std::unique_ptr<OutputFile> file_;
  std::string buffer_;
};

// Runs in stages: check the options, read the flight and count the frames, read the panel file and
// compare paths, open the panel, prepare the outputs, remove earlier frames, then play. The order
// matters because a refusal in the early stages must leave the user's existing files as they were;
// nothing is created or removed until the panel has opened.
int run(const PanelOptions& o, const ReplayOptions& r) {
  if (r.out.empty() && r.json.empty())
    return usage_error("--output", "give -o (a .webp file or a folder for PNG frames), --json, or both");
  const bool webp = !r.out.empty() && lower_extension(r.out) == ".webp";
  // "out.gif" is refused here, whereas "out" passes as a folder. A lone "-" has no extension
  // either and is caught by the next check.
  if (!r.out.empty() && !webp && !lower_extension(r.out).empty())
    return usage_error("--output", common::quote(r.out, '"') + " is neither a .webp file nor a folder");
  if (r.out == "-") return usage_error("--output", "the animation goes to a file or a folder, not to standard output");
  if (r.replace && (r.out.empty() || webp))
    return usage_error("--replace", "replaces the frames in a folder; give -o FOLDER");
  auto flight = panel::read_flight_file(r.flight);
  if (!flight) {
    say(flight.error().message);
    return 1;
  }
  const double from = r.from.value_or(flight->start()), to = r.to.value_or(flight->end());
  // Equal times are allowed and give a replay of a single moment.
  if (to < from) return usage_error("--to", "ends before --from");
  // The limit is 86400 * 60 + 1 = 5184001 frames, the extra one being the frame at the very end.
  // Capping at one above it keeps the number small while still showing that the limit was passed,
  // which is why the message then says "over".
  const int64_t frames = std::min(panel::frame_count(from, to, r.fps), kMaxFrames + 1);
  const std::string whole = "the replay would be " +
                            (frames > kMaxFrames ? "over " + std::to_string(kMaxFrames)
                                                 : std::to_string(frames)) +
                            " frames: " + span_text(from, to) + " at " + std::to_string(r.fps) +
                            " frames a second";
  const std::string fewer = "give --from and --to for a part of the flight, or a lower --fps";
  if (frames > kMaxFrames)
    return usage_error(r.to ? "--to" : r.from ? "--from" : "--fps",
                       whole + ", over the limit of " + std::to_string(kMaxFrames) +
                           " (24 hours at 60 frames a second); " + fewer);
  // Checked before the panel is opened, so a flight too long for one animation is refused without
  // drawing a frame.
  if (webp && frames > panel::kMaxWebpFrames)
    return usage_error("--output", whole + "; a WebP animation holds at most " +
                                       std::to_string(panel::kMaxWebpFrames) + " frames and " +
                                       std::to_string(panel::kMaxWebpBytes) +
                                       " bytes: write PNG frames to a folder (-o FOLDER), or " + fewer);

  auto file = panel::read_panel_file(o.file);
  if (!file) {
    say(file.error().message);
    return 1;
  }
  // Must come before the outputs are opened and the old frames removed, because either could
  // destroy a file this replay still has to read.
  if (int refused = check_outputs(o, r, file.value())) return refused;
  std::vector<std::filesystem::path> old_frames;
  if (!r.out.empty() && !webp) {
    // Only listed at this point. The files are removed further down, once the panel and the
    // outputs are ready, so a failure before then keeps the earlier frames.
    old_frames = frames_in(r.out);
    if (!old_frames.empty() && !r.replace)
      return usage_error("--output", common::quote(r.out, '"') + " holds " + std::to_string(old_frames.size()) +
                                         " frames already (" + old_frames.front().filename().string() +
                                         ", ...); give --replace to replace them, or another folder");
  }

  auto panel = open_panel(o, file.value());
  if (!panel) return 1;
  // A column that no gauge reads is worth a warning, not an error: the replay goes on without it
  // having an effect on the gauges.
  const auto readers = panel->readers();
  for (const panel::FlightColumn& c : flight->columns)
    if (!readers.count(c.id))
      say(common::quote(r.flight, '"') + ": warning: no gauge on the panel reads " + c.label());

  // Every output is ready before the first frame: a folder that cannot be
  // made or written, or a file that cannot be made beside its name, is
  // reported now, not after the whole flight.
  std::unique_ptr<OutputFile> webp_file;
  // The animation writes to the sink and the sink to the file. Locals are destroyed in reverse
  // order of declaration, so each goes before the one it refers to; keep the three in this order.
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<panel::WebpAnimation> animation;
  if (webp) {
    auto opened = OutputFile::open(r.out, "animation");
    if (!opened) return fail(r.out, opened.error().message);
    webp_file = std::move(opened).value();
    sink = std::make_unique<FileSink>(*webp_file);
    auto started = panel::WebpAnimation::start(panel->file().width, panel->file().height, *sink);
    if (!started) return fail(r.out, started.error().message);
    animation = std::move(started).value();
  } else if (!r.out.empty()) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(r.out, ec);
    if (ec) return fail(r.out, "cannot make the folder: " + ec.message());
    // Making a file in a folder takes both write and search permission on it, hence the two flags.
    if (::access(r.out.c_str(), W_OK | X_OK) != 0)
      return fail(r.out, std::string("cannot write frames into the folder: ") + std::strerror(errno));
  }
  std::unique_ptr<Log> log;
  if (!r.json.empty()) {
    auto opened = OutputFile::open(r.json, "log");
    if (!opened) return fail(r.json, opened.error().message);
    log = std::make_unique<Log>(std::move(opened).value());
    // The opening of the document is written by hand so that frames can be appended one at a time,
    // without holding the whole log in memory. It stays incomplete JSON until the closing brackets
    // are added after the loop.
    if (auto done = log->add("{\"panel\": " + common::json_text(panel->file().name) +
                             ", \"flight\": " +
                             common::json_text(std::filesystem::path(r.flight).filename().string()) +
                             ", \"fps\": " + std::to_string(r.fps) + ", \"frames\": [\n");
        !done)
      return fail(r.json, done.error().message);
  }
  for (const std::filesystem::path& old : old_frames) {
    std::error_code ec;
    // remove() also returns false when the file is already gone, in which case ec is clear and the
    // replay goes on; a real error stops it.
    if (!std::filesystem::remove(old, ec) && ec)
      return fail(old.string(), "cannot remove the earlier frame: " + ec.message());
  }

  // The width comes from the highest frame number, which is one below the count: 10000 frames end
  // at 9999 and need four digits, 10001 frames end at 10000 and need five.
  const int digits = std::max(4, static_cast<int>(std::to_string(frames - 1).size()));
  ProgressBar progress(frames);
  // The panel is refreshed once a frame, and the log entry and the picture are both taken after
  // that refresh, so they describe the same state. A failure clears the progress line before it is
  // reported, or the message would land on the bar.
  for (int64_t i = 0; i < frames; ++i) {
    const double t = panel::frame_time(from, i, r.fps);
    for (const auto& [id, value] : flight->values_at(t)) panel->set(id, value);
    if (auto done = panel->refresh(); !done) {
      progress.end();
      return fail(o.file, "frame " + std::to_string(i) + " at " + number(t) +
                              " s of the flight: " + done.error().message);
    }
    if (log) {
      nlohmann::json gauges = nlohmann::json::array();
      for (const panel::PanelGauge& g : panel->gauges()) gauges.push_back(panel::gauge_frame(g));
      const std::string line =
          common::json_text({{"frame", i}, {"time", json::number(t)}, {"gauges", gauges}});
      // The separator goes before each entry except the first, which leaves no trailing comma for
      // JSON to reject.
      if (auto done = log->add((i ? ",\n" : "") + line); !done) {
        progress.end();
        return fail(r.json, done.error().message);
      }
    }
    if (!r.out.empty()) {
      auto image = panel->draw();
      if (!image) {
        progress.end();
        return fail(o.file, "frame " + std::to_string(i) + ": " + image.error().message);
      }
      // Computed from the frame number, not by adding up rounded steps, so errors do not build up.
      // At 18 frames a second, frames 1, 2 and 3 fall at 56, 111 and 167 ms and frame 18 at
      // exactly 1000; adding 56 each time would give 1008.
      const int64_t ms = std::llround(static_cast<double>(i) * 1000.0 / r.fps);
      if (animation) {
        if (auto added = animation->add(image.value(), ms); !added) {
          progress.end();
          return fail(r.out, added.error().message);
        }
      } else if (int failed = save(image.value(), (std::filesystem::path(r.out) / frame_name(i, digits)).string())) {
        progress.end();
        return failed;
      }
    }
    progress.step(i + 1, t);
  }
  progress.end();
  if (animation) {
    // The end time gives the last frame its duration: 18 frames at 18 a second end at 1000 ms, so
    // the last one, which starts at 944, is shown for 56 ms.
    if (auto done = animation->finish(std::llround(static_cast<double>(frames) * 1000.0 / r.fps)); !done)
      return fail(r.out, done.error().message);
    // Committed after finish(), since whatever the animation still writes passes through the sink
    // into this file.
    if (auto done = webp_file->commit(); !done) return fail(r.out, done.error().message);
  }
  if (log) {
    if (auto done = log->add("\n]}\n"); !done) return fail(r.json, done.error().message);
    // add() may have left the closing brackets in the buffer, so they are flushed before the
    // commit.
    if (auto done = log->flush(); !done) return fail(r.json, done.error().message);
    if (auto done = log->file().commit(); !done) return fail(r.json, done.error().message);
  }
  return 0;
}

// Both option objects are shared with the returned callback, because the parser writes into them
// after this function has returned. Rules that involve several options, such as --replace needing
// a folder, are left to run().
RunCommand add(CLI::App& sub) {
  auto o = std::make_shared<PanelOptions>();
  auto r = std::make_shared<ReplayOptions>();
  add_panel_file(&sub, *o);
  sub.add_option("FLIGHT", r->flight, "the flight file (.csv; its format is in the README)")
      ->required();
  sub.add_option("-o,--output", r->out,
                 "the animation to write: a .webp file, or a folder that gets one PNG file a frame")
      ->type_name("OUT.webp|FOLDER");
  sub.add_option("--json", r->json, "write the frame log (every frame's time and every gauge's "
                                    "texts, states and positions) to this file; - for standard output")
      ->type_name("LOG.json");
  sub.add_option("--fps", r->fps, "frames a second of flight time")
      ->capture_default_str()
      ->check(whole_number(1, 60));
  sub.add_option("--from", r->from, "the flight time of the first frame, seconds (default: its first row)")
      ->type_name("T")
      ->check(finite_number());
  sub.add_option("--to", r->to, "the flight time the last frame may reach, seconds (default: its last row)")
      ->type_name("T")
      ->check(finite_number());
  sub.add_flag("--replace", r->replace,
               "with -o FOLDER: replace the frames an earlier replay left there (frame-*.png); "
               "nothing else in the folder is touched");
  return [o, r]() { return run(*o, *r); };
}

}  // namespace

extern const Command replay_command{
    "replay",
    "play a flight file through a panel: refresh and draw every gauge each frame, into an "
    "animated WebP, PNG frames or a frame log",
    "panels/demo/panel.json panels/demo/flight.csv -o demo.webp", add};

}  // namespace cli
