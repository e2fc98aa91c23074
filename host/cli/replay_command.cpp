// gaugehost replay PANEL.json FLIGHT.csv -o OUT.webp: a panel through a
// recorded flight. Each frame sets the flight's values at its time, refreshes
// every gauge once and draws the panel; the frames become an animated WebP
// or a folder of PNG files, and --json writes the frame log.
#include <unistd.h>

#include <cmath>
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

namespace cli {

namespace {

// More frames than this is a mistake (an hour at 60 frames a second).
constexpr int64_t kMaxFrames = 216'000;

struct ReplayOptions {
  std::string flight;
  std::string out;   // .webp, or a folder for PNG frames
  std::string json;  // the frame log; - for standard output
  int fps = 18;
  std::optional<double> from, to;
};

std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

// A progress bar on standard error, redrawn when a whole percent passes;
// nothing when standard error is not a terminal.
class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), shown_(isatty(STDERR_FILENO) && total > 0) {}
  void step(int64_t done, double time) {
    if (!shown_) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_ && done != total_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(done * kWidth / total_);
    std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
              << done << '/' << total_ << " frames, " << number(std::round(time * 10) / 10)
              << " s " << std::flush;
  }
  void end() {
    if (shown_) std::cerr << "\r" << std::string(80, ' ') << "\r" << std::flush;
  }

 private:
  int64_t total_;
  bool shown_;
  int last_ = -1;
};

int run(const PanelOptions& o, const ReplayOptions& r) {
  if (r.out.empty() && r.json.empty())
    return usage_error("--output", "give -o (a .webp file or a folder for PNG frames), --json, or both");
  const bool webp = !r.out.empty() && lower_extension(r.out) == ".webp";
  if (!r.out.empty() && !webp && !lower_extension(r.out).empty())
    return usage_error("--output", quoted(r.out) + " is neither a .webp file nor a folder");
  if (r.out == "-") return usage_error("--output", "the animation goes to a file or a folder, not to standard output");
  auto flight = panel::read_flight_file(r.flight);
  if (!flight) {
    std::cerr << "gaugehost: " << flight.error().message << '\n';
    return 1;
  }
  const double from = r.from.value_or(flight->start()), to = r.to.value_or(flight->end());
  if (to < from) return usage_error("--to", "ends before --from");
  const double span = (to - from) * r.fps;
  if (span >= kMaxFrames)
    return usage_error("--to", "the replay would be over " + std::to_string(kMaxFrames) + " frames");
  const int64_t frames = static_cast<int64_t>(std::floor(span + 1e-9)) + 1;

  auto panel = open_panel(o);
  if (!panel) return 1;
  const auto readers = panel->readers();
  for (const panel::FlightColumn& c : flight->columns)
    if (!readers.count(c.id))
      std::cerr << "gaugehost: " << quoted(r.flight) << ": warning: no gauge on the panel reads variable "
                << c.id << '\n';

  std::unique_ptr<panel::WebpAnimation> animation;
  if (webp) {
    auto started = panel::WebpAnimation::start(panel->file().width, panel->file().height);
    if (!started) return fail(r.out, started.error().message);
    animation = std::move(started).value();
  } else if (!r.out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(r.out, ec);
    if (ec) return fail(r.out, "cannot make the folder: " + ec.message());
  }
  std::ostringstream log;
  if (!r.json.empty()) {
    log << "{\"panel\": " << nlohmann::json(panel->file().name).dump()
        << ", \"flight\": " << nlohmann::json(std::filesystem::path(r.flight).filename().string()).dump()
        << ", \"fps\": " << r.fps << ", \"frames\": [\n";
  }
  const int digits = static_cast<int>(std::to_string(frames - 1).size());
  Progress progress(frames);
  for (int64_t i = 0; i < frames; ++i) {
    const double t = from + static_cast<double>(i) / r.fps;
    for (const auto& [id, value] : flight->values_at(t)) panel->set(id, value);
    if (auto done = panel->refresh(); !done) {
      progress.end();
      return fail(o.file, "frame " + std::to_string(i) + " at " + number(t) +
                              " s of the flight: " + done.error().message);
    }
    if (!r.json.empty()) {
      nlohmann::json gauges = nlohmann::json::array();
      for (const panel::PanelGauge& g : panel->gauges()) gauges.push_back(panel::gauge_frame(g));
      log << (i ? ",\n" : "")
          << nlohmann::json{{"frame", i}, {"time", json::number(t)}, {"gauges", gauges}}.dump();
    }
    if (!r.out.empty()) {
      auto image = panel->draw();
      if (!image) {
        progress.end();
        return fail(o.file, "frame " + std::to_string(i) + ": " + image.error().message);
      }
      const int ms = static_cast<int>(std::lround(i * 1000.0 / r.fps));
      if (animation) {
        if (auto added = animation->add(image.value(), ms); !added) {
          progress.end();
          return fail(r.out, added.error().message);
        }
      } else {
        std::string name = std::to_string(i);
        name = "frame-" + std::string(digits - name.size(), '0') + name + ".png";
        if (int failed = save(image.value(), (std::filesystem::path(r.out) / name).string())) {
          progress.end();
          return failed;
        }
      }
    }
    progress.step(i + 1, t);
  }
  progress.end();
  if (animation) {
    auto bytes = animation->finish(static_cast<int>(std::lround(frames * 1000.0 / r.fps)));
    if (!bytes) return fail(r.out, bytes.error().message);
    if (int failed = save_bytes(bytes.value(), r.out)) return failed;
  }
  if (!r.json.empty()) {
    log << "\n]}\n";
    const std::string text = log.str();
    if (r.json == "-") {
      std::cout << text << std::flush;
    } else if (int failed = save_bytes(std::vector<uint8_t>(text.begin(), text.end()), r.json)) {
      return failed;
    }
  }
  return 0;
}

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
  return [o, r]() { return run(*o, *r); };
}

}  // namespace

extern const Command replay_command{
    "replay",
    "play a flight file through a panel: refresh and draw every gauge each frame, into an "
    "animated WebP, PNG frames or a frame log",
    "panels/demo/panel.json panels/demo/flight.csv -o demo.webp", add};

}  // namespace cli
