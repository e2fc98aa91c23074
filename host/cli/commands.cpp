#include "commands.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>

#include "format.h"
#include "gaugedata/gauge_data.h"
#include "json.h"
#include "gaugehost/module.h"
#include "module_scene.h"
#include "render.h"
#include "server.h"

namespace cli {

namespace {

int g_exit = 0;
constexpr int kUsageError = 2;

// What every subcommand that loads a module takes.
struct Common {
  std::string file;
  bool json = false;
  std::vector<std::string> sets;
  uint64_t budget = 1'000'000;
  std::string fpu_control = "0x027F";
};

// What render and sweep take on top: zoom 0 picks one (see fit_zoom).
struct Picture {
  int zoom = 0;
  bool zones = false;
  std::string out;
};

// One line on stderr, "gaugehost: "FILE": what is wrong"; the exit code. The
// name is quoted, so that a name with a newline in it cannot break the line.
int fail(const std::string& file, const std::string& message) {
  std::cerr << "gaugehost: " << quoted(file) << ": " << message << '\n';
  return 1;
}

// Option checks run while CLI11 parses, so a bad value stops the command
// before any module is loaded. CLI11 reports the returned text as
// "OPTION: text", which main prints as one line.
CLI::Validator whole_number(int64_t min, int64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < min ||
            v > max)
          return "'" + text + "' is not a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max);
        return {};
      },
      "", "whole number");
}

CLI::Validator finite_number() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto v = parse_number(text);
        if (!v) return v.error().message;
        if (!std::isfinite(v.value())) return "'" + text + "' is not a finite number";
        return {};
      },
      "", "finite number");
}

// A check that a value parses with one of the command's own parsers.
template <class Parse>
CLI::Validator parses_with(Parse parse, const char* description) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        auto v = parse(text);
        return v ? std::string() : v.error().message;
      },
      "", description);
}

CLI::Validator variable_id() { return parses_with(parse_variable_id, "variable id"); }

CLI::Validator assignment() { return parses_with(parse_assignment, "ID=VALUE"); }

void add_file(CLI::App* sub, Common& c) {
  sub->add_option("FILE", c.file, "the gauge module (.gau)")->required();
}

void add_json(CLI::App* sub, Common& c, const char* what) {
  sub->add_flag("--json", c.json, std::string("print ") + what +
                                      " as one JSON document (shape in the README)");
}

// A warning on stderr for each --set variable the gauge did not read in its
// last refresh: neither its element records nor its variable lookups name
// it, so setting it changed nothing.
void warn_unread(const gaugehost::Module& module, const Common& c) {
  const auto uses = module.variable_uses();
  for (const std::string& s : c.sets) {
    const uint32_t id = parse_assignment(s).value().first;
    bool read = false;
    for (const gaugehost::VariableUse& u : uses) read |= u.id == id;
    if (!read)
      std::cerr << "gaugehost: " << quoted(c.file) << ": warning: the gauge does not read variable "
                << id << " (--set " << s << " changes nothing)\n";
  }
}

void add_sets(CLI::App* sub, Common& c) {
  sub->add_option("--set", c.sets, "set a host variable before the refresh (ID=VALUE)")
      ->type_name("ID=VALUE")
      ->check(assignment());
  sub->add_option("--budget", c.budget, "guest instructions allowed per call")
      ->capture_default_str()
      ->check(whole_number(1, std::numeric_limits<int64_t>::max()));
  sub->add_option("--fpcw", c.fpu_control,
                  "the x87 control word the host leaves for every call, as 0x027F (Windows' "
                  "default); 0x007F is 24-bit precision, as many 3D drivers leave it")
      ->type_name("WORD")
      ->capture_default_str()
      ->check(parses_with(parse_control_word, "x87 control word"));
}

void add_picture(CLI::App* sub, Picture& p, const char* out_help) {
  sub->add_option("--zoom", p.zoom,
                  "whole factor, 1 to " + std::to_string(render::kMaxZoom) +
                      "; without it, the largest that keeps the picture readable and small")
      ->type_name("N")
      ->check(whole_number(1, render::kMaxZoom));
  sub->add_flag("--zones", p.zones,
                "outline the mouse list's click zones and label them with their event numbers");
  sub->add_option("-o,--output", p.out, out_help)->type_name("OUT.png")->required();
}

// Loads the module and sets the variables; on error prints it and returns null.
std::unique_ptr<gaugehost::Module> open(const Common& c) {
  gaugehost::LoadOptions options;
  options.budget = c.budget;
  options.fpu_control = parse_control_word(c.fpu_control).value();  // checked while parsing
  auto module = gaugehost::Module::load(c.file, options);
  if (!module) {
    g_exit = fail(c.file, module.error().message);
    return nullptr;
  }
  // The validator has already accepted every assignment.
  for (const std::string& s : c.sets) {
    auto [id, value] = parse_assignment(s).value();
    module.value()->set_variable(id, value);
  }
  return std::move(module).value();
}

// The zoom a picture gets when none is asked for: the largest whole factor
// that keeps its longer side within `side` pixels, at least 1.
int fit_zoom(const render::Image& gauge_size, int side) {
  const int longer = std::max({gauge_size.width, gauge_size.height, 1});
  return std::clamp(side / longer, 1, render::kMaxZoom);
}

// The zoom a picture is drawn at: the one asked for, or one that fits the
// gauge within `side` (from a drawing at zoom 1).
host::Result<int> zoom_for(const render::Scene& scene, const Picture& p, int side) {
  if (p.zoom > 0) return p.zoom;
  HOST_TRY_ASSIGN(plain, render::render_scene(scene));
  return fit_zoom(plain, side);
}

// The size of the picture draw() makes, without drawing it at that size.
host::Result<render::SheetSize> draw_size(const gaugehost::Module& module, const Picture& p,
                                          int side) {
  const render::Scene scene = render::scene_of(module);
  HOST_TRY_ASSIGN(plain, render::render_scene(scene));
  const int zoom = p.zoom > 0 ? p.zoom : fit_zoom(plain, side);
  return render::SheetSize{int64_t{plain.width} * zoom, int64_t{plain.height} * zoom};
}

// Renders the module's last refresh; zoom 0 fits the picture within `side`.
host::Result<render::Image> draw(const gaugehost::Module& module, const Picture& p, int side) {
  const render::Scene scene = render::scene_of(module);
  render::RenderOptions options;
  options.zones = p.zones;
  HOST_TRY_ASSIGN(zoom, zoom_for(scene, p, side));
  options.zoom = zoom;
  return render::render_scene(scene, options);
}

// Writes all of bytes to fd; false with errno set on failure.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the PNG to path, or to standard output for "-". A file is written
// beside its final name first and renamed over it only when complete, so a
// failed write (a full disk, a file size limit) leaves whatever was there
// untouched and no partial file. On error prints it against the path.
bool save(const render::Image& image, const std::string& path) {
  auto bytes = render::encode_png(image);
  if (!bytes) {
    g_exit = fail(path, bytes.error().message);
    return false;
  }
  auto failed = [&](const std::string& what, int err) {
    g_exit = fail(path, what + (err ? std::string(": ") + std::strerror(err) : std::string()));
    return false;
  };
  if (path == "-") {
    if (!write_all(STDOUT_FILENO, bytes.value())) return failed("cannot write the picture", errno);
    return true;
  }
  const std::filesystem::path target(path);
  std::string temp = (target.parent_path().empty() ? std::filesystem::path(".")
                                                   : target.parent_path()) /
                     ("." + target.filename().string() + ".XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed("cannot write the picture", errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  const bool written = write_all(fd, bytes.value());
  const int write_err = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return failed("cannot write the picture", written ? errno : write_err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return failed("cannot write the picture", err);
  }
  return true;
}

// The output is "-" or a .png file that is not the module itself; else a
// usage error, before anything is loaded.
bool output_allowed(const std::string& out, const std::string& module_file) {
  if (out == "-") return true;
  std::string ext = std::filesystem::path(out).extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != ".png") {
    std::cerr << "gaugehost: --output: " << quoted(out)
              << " does not end in .png (use - for standard output)\n";
    g_exit = kUsageError;
    return false;
  }
  struct stat a {}, b {};
  if (::stat(out.c_str(), &a) == 0 && ::stat(module_file.c_str(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    std::cerr << "gaugehost: --output: " << quoted(out)
              << " is the module being read; write the picture elsewhere\n";
    g_exit = kUsageError;
    return false;
  }
  return true;
}

// A progress line on a terminal, for work that takes more than a moment.
class Progress {
 public:
  explicit Progress(int total)
      : total_(total), shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
  ~Progress() { done(); }
  void step(int done_count) {
    if (!shown_) return;
    if (!drawn_ && Clock::now() - start_ < std::chrono::milliseconds(400)) return;
    drawn_ = true;
    std::cerr << "\rgaugehost: sweep: " << done_count << " of " << total_ << " frames"
              << std::flush;
  }
  // The last stage, shown where the frames were: drawing and encoding a
  // large sheet takes a while too.
  void stage(const char* what) {
    if (!drawn_) return;
    std::cerr << "\rgaugehost: sweep: " << what << "\033[K" << std::flush;
  }
  void done() {
    if (drawn_) std::cerr << "\r\033[K" << std::flush;
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  int total_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_;
};

// The value of frame i of n from a to b: a and b exactly at the ends, the
// others evenly spaced between them. A weighted sum, which stays between a
// and b for any finite a and b (a + (b - a) * t overflows when b - a does),
// kept to 12 significant digits where that stays between them too, so that
// -1.2 to 1.2 in 4 steps sets (and captions) 0.4, not 0.39999999999999997.
double frame_value(double a, double b, int i, int n) {
  if (i == 0 || n < 2) return a;
  if (i == n - 1) return b;
  const double t = static_cast<double>(i) / (n - 1);
  const double exact = a * (1.0 - t) + b * t;
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", exact);
  const double tidy = std::strtod(text, nullptr);
  return tidy >= std::min(a, b) && tidy <= std::max(a, b) ? tidy : exact;
}

// The largest sheet sweep draws: 64 megapixels.
constexpr int64_t kMaxSheetPixels = int64_t{64} << 20;

// True when a sheet of this size may be drawn; else says so against the
// module.
bool sheet_allowed(const render::SheetSize& size, const std::string& file) {
  if (size.pixels() <= kMaxSheetPixels) return true;
  g_exit = fail(file, "the sheet would be " + std::to_string(size.width) + " x " +
                          std::to_string(size.height) + " pixels (" +
                          std::to_string(size.pixels()) + "), over the limit of " +
                          std::to_string(kMaxSheetPixels) +
                          " pixels; use fewer --steps or a smaller --zoom");
  return false;
}

// Gauge pixels fit within these sides when no zoom is given: one render is
// shown large, each sweep frame smaller so the sheet stays on a screen.
constexpr int kRenderSide = 480;
constexpr int kSweepSide = 160;
constexpr int kMaxSteps = 1000;

// Opens each of files in turn and hands it to each (index, file, module),
// which returns an exit code; a file that does not open is reported and
// skipped. The worst exit code of all; with --json, the documents each
// pushed into `documents` are printed as one array at the end.
template <class Each>
int for_each_module(const std::vector<std::string>& files, const Common& c, Each each) {
  nlohmann::json documents = nlohmann::json::array();
  int worst = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Common one = c;
    one.file = files[i];
    auto module = open(one);
    worst = std::max(worst, module ? each(i, one.file, *module, documents) : g_exit);
  }
  if (c.json) std::cout << documents.dump(2) << '\n';
  return worst;
}

}  // namespace

void add_commands(CLI::App& app) {
  {
    auto c = std::make_shared<Common>();
    auto files = std::make_shared<std::vector<std::string>>();
    CLI::App* sub = app.add_subcommand("info",
                                       "show what each module declares: header, element "
                                       "tree, mouse list, pictures, version, variables read");
    sub->add_option("FILE", *files, "the gauge modules (.gau)")->required();
    add_json(sub, *c, "what each module declares (an array with one document a module)");
    sub->callback([c, files]() {
      g_exit = for_each_module(*files, *c, [&](size_t i, const std::string& file,
                                               gaugehost::Module& module,
                                               nlohmann::json& documents) {
        // The mouse list reaches the host only when the gauge installs it.
        auto installed = module.call_routine(gaugehost::Routine::kInstall, 0);
        if (c->json) {
          documents.push_back(info_json(module));
        } else {
          if (i > 0) std::cout << '\n';
          print_info(std::cout, module);
          if (installed) print_mouse_list(std::cout, module);
        }
        return installed ? 0 : fail(file, installed.error().message);
      });
    });
  }
  {
    auto c = std::make_shared<Common>();
    auto files = std::make_shared<std::vector<std::string>>();
    auto gauges = std::make_shared<std::string>(GAUGES_DIR);
    CLI::App* sub = app.add_subcommand(
        "vars",
        "list every host variable each gauge reads, and where (element, group, lookup), "
        "with the description and range from the gauge's data file");
    sub->add_option("FILE", *files, "the gauge modules (.gau)")->required();
    sub->add_option("--gauges", *gauges,
                    "the folder of the gauge folders, whose gauge.json files describe the "
                    "variables")
        ->capture_default_str();
    add_json(sub, *c, "the variables (an array with one document a module)");
    sub->callback([c, files, gauges]() {
      g_exit = for_each_module(*files, *c, [&](size_t, const std::string& file,
                                               gaugehost::Module& module,
                                               nlohmann::json& documents) {
        // One refresh, so that the variables the gauge's code looks up show too.
        if (auto done = module.refresh(); !done) return fail(file, done.error().message);
        const std::string stem = std::filesystem::path(file).stem().string();
        auto data = gaugedata::read_gauge(std::filesystem::path(*gauges) / stem);
        nlohmann::json vars = nlohmann::json::array();
        if (!c->json) std::cout << module.name() << " (gauge " << quoted(module.header().name)
                                << "):\n";
        for (const gaugehost::VariableUse& u : module.variable_uses()) {
          const gaugedata::Variable* v = data ? data->find(u.id) : nullptr;
          nlohmann::json row{{"id", u.id}, {"where", u.where}};
          if (v) {
            row["description"] = v->description;
            row["min"] = json_number(v->min);
            row["max"] = json_number(v->max);
          }
          vars.push_back(row);
          if (!c->json) {
            std::cout << "  " << u.id << "  " << u.where;
            if (v) std::cout << ": " << v->description << " (" << number(v->min) << " to "
                             << number(v->max) << ")";
            std::cout << '\n';
          }
        }
        if (!c->json && !data)
          std::cout << "  (no data file at " << quoted((std::filesystem::path(*gauges) / stem /
                                                        "gauge.json").string())
                    << ")\n";
        documents.push_back({{"file", module.name()}, {"variables", vars}});
        return 0;
      });
    });
  }
  {
    auto c = std::make_shared<Common>();
    auto trace = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand(
        "run",
        "install the gauge, refresh it once and show each element's text, numbers "
        "and state");
    add_file(sub, *c);
    add_sets(sub, *c);
    sub->add_flag("--trace", *trace, "also show every service call the module made");
    add_json(sub, *c, "each element's state, the variables read and (--trace) the service calls");
    sub->callback([c, trace]() {
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        if (*trace) print_trace(std::cerr, *module);
        g_exit = fail(c->file, done.error().message);
        return;
      }
      warn_unread(*module, *c);
      if (c->json) {
        std::cout << run_json(*module, *trace).dump(2) << '\n';
      } else {
        print_run(std::cout, *module);
        if (*trace) print_trace(std::cout, *module);
      }
      g_exit = 0;
    });
  }
  {
    auto c = std::make_shared<Common>();
    auto x = std::make_shared<int32_t>(0);
    auto y = std::make_shared<int32_t>(0);
    CLI::App* sub = app.add_subcommand(
        "click",
        "show what the mouse list holds at a gauge pixel: the click zone's cursor and "
        "event, and the help number");
    add_file(sub, *c);
    const auto int32 = whole_number(INT32_MIN, INT32_MAX);
    sub->add_option("X", *x, "column, gauge pixels")->required()->check(int32);
    sub->add_option("Y", *y, "row, gauge pixels")->required()->check(int32);
    add_sets(sub, *c);
    add_json(sub, *c, "the point, the gauge's size and the zone and help number there");
    sub->callback([c, x, y]() {
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        g_exit = fail(c->file, done.error().message);
        return;
      }
      warn_unread(*module, *c);
      if (c->json) {
        std::cout << click_json(*module, *x, *y).dump(2) << '\n';
        g_exit = 0;
        return;
      }
      if (module->mouse_list().empty()) {
        std::cout << "the gauge " << quoted(module->header().name) << " has no mouse list\n";
        g_exit = 0;
        return;
      }
      print_click(std::cout, *module, *x, *y);
      g_exit = 0;
    });
  }
  {
    auto c = std::make_shared<Common>();
    auto p = std::make_shared<Picture>();
    CLI::App* sub = app.add_subcommand(
        "render", "install the gauge, refresh it once and draw it to a PNG file");
    add_file(sub, *c);
    add_sets(sub, *c);
    add_picture(sub, *p, "the PNG file to write (- for standard output)");
    sub->callback([c, p]() {
      if (!output_allowed(p->out, c->file)) return;
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        g_exit = fail(c->file, done.error().message);
        return;
      }
      warn_unread(*module, *c);
      auto image = draw(*module, *p, kRenderSide);
      if (!image) {
        g_exit = fail(c->file, image.error().message);
        return;
      }
      if (!save(image.value(), p->out)) return;
      g_exit = 0;
    });
  }
  {
    auto c = std::make_shared<Common>();
    auto p = std::make_shared<Picture>();
    auto var = std::make_shared<std::string>();
    auto from = std::make_shared<std::string>();
    auto to = std::make_shared<std::string>();
    auto steps = std::make_shared<int>(0);
    auto columns = std::make_shared<int>(0);
    CLI::App* sub = app.add_subcommand(
        "sweep",
        "refresh the gauge once per step while one variable goes from A to B, and "
        "draw every step on one contact sheet, captioned with the value and the texts");
    add_file(sub, *c);
    sub->add_option("--var", *var, "the variable to sweep")
        ->type_name("ID")
        ->required()
        ->check(variable_id());
    sub->add_option("--from", *from, "its first value")
        ->type_name("A")
        ->required()
        ->check(finite_number());
    sub->add_option("--to", *to, "its last value")
        ->type_name("B")
        ->required()
        ->check(finite_number());
    sub->add_option("--steps", *steps,
                    "how many frames, evenly spaced from A to B (1 to " +
                        std::to_string(kMaxSteps) + "; 1 draws A alone)")
        ->type_name("N")
        ->required()
        ->check(whole_number(1, kMaxSteps));
    sub->add_option("--columns", *columns, "frames per row of the sheet (default: near-square)")
        ->type_name("N")
        ->check(whole_number(1, kMaxSteps));
    add_sets(sub, *c);
    add_picture(sub, *p, "the PNG file to write the sheet to (- for standard output)");
    add_json(sub, *c, "each frame's value and texts");
    sub->callback([c, p, var, from, to, steps, columns]() {
      if (!output_allowed(p->out, c->file)) return;
      if (c->json && p->out == "-") {
        std::cerr << "gaugehost: --json: standard output cannot hold both the sheet and the "
                     "JSON; write the sheet to a file\n";
        g_exit = kUsageError;
        return;
      }
      // The validators have accepted these already.
      const uint32_t id = parse_variable_id(*var).value();
      const double a = parse_number(*from).value(), b = parse_number(*to).value();
      auto module = open(*c);
      if (!module) return;
      render::SheetOptions sheet;
      sheet.columns = *columns;
      // The sheet's size before any frame is drawn: every frame is the
      // gauge's size at the zoom; captions can only make it larger.
      module->set_variable(id, a);
      if (auto first = module->refresh(); !first) {
        g_exit = fail(c->file, "at " + std::to_string(id) + "=" + number(a) + ": " +
                                   first.error().message);
        return;
      }
      // A variable the gauge does not read would give a sheet of identical
      // frames.
      bool read = false;
      std::string reads;
      for (const gaugehost::VariableUse& u : module->variable_uses()) {
        read |= u.id == id;
        reads += (reads.empty() ? "" : ", ") + std::to_string(u.id);
      }
      if (!read) {
        std::cerr << "gaugehost: --var: the gauge " << quoted(module->header().name)
                  << " does not read variable " << id << " (it reads "
                  << (reads.empty() ? std::string("none") : reads) << ")\n";
        g_exit = kUsageError;
        return;
      }
      warn_unread(*module, *c);
      auto frame_size = draw_size(*module, *p, kSweepSide);
      if (!frame_size) {
        g_exit = fail(c->file, frame_size.error().message);
        return;
      }
      if (!sheet_allowed(render::sheet_size(*steps, static_cast<int>(frame_size->width),
                                            static_cast<int>(frame_size->height), 0, false, sheet),
                         c->file))
        return;
      std::vector<render::Image> frames;
      std::vector<std::string> captions;
      int widest_caption = 0;
      nlohmann::json frames_json = nlohmann::json::array();
      Progress progress(*steps);
      for (int i = 0; i < *steps; ++i) {
        const double value = frame_value(a, b, i, *steps);
        module->set_variable(id, value);
        auto done = module->refresh();
        if (!done) {
          progress.done();
          g_exit = fail(c->file, "at " + std::to_string(id) + "=" + number(value) + ": " +
                                     done.error().message);
          return;
        }
        auto image = draw(*module, *p, kSweepSide);
        if (!image) {
          progress.done();
          g_exit = fail(c->file, "at " + std::to_string(id) + "=" + number(value) + ": " +
                                     image.error().message);
          return;
        }
        frames.push_back(std::move(image).value());
        captions.push_back(sweep_caption(id, value, *module));
        if (c->json) {
          nlohmann::json texts = nlohmann::json::array();
          for (const gaugehost::ElementState& e : module->elements())
            if (e.is<gaugehost::Text>()) texts.push_back(e.as<gaugehost::Text>().state.text);
          frames_json.push_back({{"value", json_number(value)}, {"texts", texts}});
        }
        widest_caption = std::max(widest_caption, render::caption_width(captions.back(), sheet));
        progress.step(i + 1);
      }
      const render::SheetSize size =
          render::sheet_size(*steps, static_cast<int>(frame_size->width),
                             static_cast<int>(frame_size->height), widest_caption,
                             widest_caption > 0, sheet);
      if (size.pixels() > kMaxSheetPixels) progress.done();
      if (!sheet_allowed(size, c->file)) return;
      progress.stage("drawing and encoding the sheet");
      const bool saved = save(render::contact_sheet(frames, captions, sheet), p->out);
      progress.done();
      if (!saved) return;
      if (c->json)
        std::cout << nlohmann::json{{"file", module->name()}, {"variable", id}, {"frames", frames_json}}
                         .dump(2)
                  << '\n';
      g_exit = 0;
    });
  }
  {
    auto files = std::make_shared<std::vector<std::string>>();
    auto listen = std::make_shared<std::string>("127.0.0.1:" + std::to_string(serve::kDefaultPort));
    CLI::App* sub = app.add_subcommand(
        "serve",
        "serve a live workbench page for the gauges: drag their variables, watch them "
        "redraw, hover and click their zones, see what they asked of the host");
    sub->add_option("FILE", *files, "the gauge modules (.gau)")->required();
    sub->add_option("--listen", *listen,
                    "the address to serve on, ADDR:PORT (port 0: any free port; the address "
                    "is printed on standard output)")
        ->type_name("ADDR:PORT")
        ->capture_default_str()
        ->check(parses_with(serve::parse_listen, "ADDR:PORT"));
    sub->callback([files, listen]() {
      g_exit = serve::run(*files, serve::parse_listen(*listen).value(), {}, std::cout, std::cerr);
    });
  }
}

namespace {

constexpr const char* kExamples = R"(Examples:
  gaugehost info build/gau/mivoru.gau
  gaugehost run build/gau/bexomar.gau --set 328=1638.3
  gaugehost render build/gau/pilwen.gau --zones -o pilwen.png
  gaugehost sweep build/gau/tarnok.gau --var 65 --from -2000 --to 2000 --steps 9 -o tape.png
  gaugehost click build/gau/zunep.gau 11 11
  gaugehost serve build/gau/*.gau

Exit codes: 0 success, 1 a module or guest error, 2 a usage error.
)";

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
  app.footer(kExamples);
  add_commands(app);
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
      std::string names;
      for (const CLI::App* sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
      what = "'" + std::string(argv[1]) + "' is not a subcommand (" + names + ")";
    } else if (!words.empty() && words[0] == '-') {
      what = "unknown option '" + words.substr(0, words.find(' ')) + "' (see --help)";
    } else {
      what = "unexpected argument '" + (words.empty() ? std::string(e.what()) : words) +
             "' (see --help)";
    }
    std::cerr << "gaugehost: " << what << '\n';
    return kUsageError;
  } catch (const CLI::ParseError& e) {
    const std::string what = e.what();
    std::cerr << "gaugehost: " << (what.empty() ? e.get_name() : what) << '\n';
    return kUsageError;
  }
  if (app.get_subcommands().empty()) {
    std::cerr << "gaugehost: a subcommand is required (info, run, click, render, sweep, serve); "
                 "see --help\n";
    return kUsageError;
  }
  return g_exit;
}

}  // namespace cli
