#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "gaugehost/module.h"
#include "module_scene.h"
#include "render.h"

namespace cli {

namespace {

int g_exit = 0;

// What every subcommand that loads a module takes.
struct Common {
  std::string file;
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

// One line on stderr, "gaugehost: FILE: what is wrong"; the exit code.
int fail(const std::string& file, const std::string& message) {
  std::cerr << "gaugehost: " << file << ": " << message << '\n';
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
  std::error_code ec;
  if (!std::filesystem::exists(c.file, ec)) {
    g_exit = fail(c.file, "no such file");
    return nullptr;
  }
  if (std::filesystem::is_directory(c.file, ec)) {
    g_exit = fail(c.file, "is a folder, not a gauge module");
    return nullptr;
  }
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

// Renders the module's last refresh; zoom 0 fits the picture within `side`.
host::Result<render::Image> draw(const gaugehost::Module& module, const Picture& p, int side) {
  const render::Scene scene = render::scene_of(module);
  render::RenderOptions options;
  options.zones = p.zones;
  if (p.zoom > 0) {
    options.zoom = p.zoom;
  } else {
    HOST_TRY_ASSIGN(plain, render::render_scene(scene));
    options.zoom = fit_zoom(plain, side);
  }
  return render::render_scene(scene, options);
}

// Writes the PNG; on error prints it against the output path.
bool save(const render::Image& image, const std::string& path) {
  auto bytes = render::encode_png(image);
  if (!bytes) {
    g_exit = fail(path, bytes.error().message);
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (out) out.close();
  if (!out) {
    const int err = errno;
    g_exit = fail(path, std::string("cannot write the picture") +
                            (err ? std::string(": ") + std::strerror(err) : std::string()));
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

// A value kept to 12 significant digits.
double tidy(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", value);
  return std::strtod(text, nullptr);
}

// Gauge pixels fit within these sides when no zoom is given: one render is
// shown large, each sweep frame smaller so the sheet stays on a screen.
constexpr int kRenderSide = 480;
constexpr int kSweepSide = 160;
constexpr int kMaxSteps = 1000;

}  // namespace

int exit_code() { return g_exit; }

void add_commands(CLI::App& app) {
  {
    auto c = std::make_shared<Common>();
    CLI::App* sub = app.add_subcommand("info",
                                       "show what the module declares: header, element "
                                       "tree, mouse list, pictures, version");
    add_file(sub, *c);
    sub->callback([c]() {
      auto module = open(*c);
      if (!module) return;
      print_info(std::cout, *module);
      // The mouse list reaches the host only when the gauge installs it.
      auto installed = module->call_routine(gaugehost::Routine::kInstall, 0);
      if (!installed) {
        g_exit = fail(c->file, installed.error().message);
        return;
      }
      print_mouse_list(std::cout, *module);
      g_exit = 0;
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
    sub->callback([c, trace]() {
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        if (*trace) print_trace(std::cerr, *module);
        g_exit = fail(c->file, done.error().message);
        return;
      }
      print_run(std::cout, *module);
      if (*trace) print_trace(std::cout, *module);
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
    sub->callback([c, x, y]() {
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        g_exit = fail(c->file, done.error().message);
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
    add_picture(sub, *p, "the PNG file to write");
    sub->callback([c, p]() {
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        g_exit = fail(c->file, done.error().message);
        return;
      }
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
    add_picture(sub, *p, "the PNG file to write the sheet to");
    sub->callback([c, p, var, from, to, steps, columns]() {
      // The validators have accepted these already.
      const uint32_t id = parse_variable_id(*var).value();
      const double a = parse_number(*from).value(), b = parse_number(*to).value();
      auto module = open(*c);
      if (!module) return;
      std::vector<render::Image> frames;
      std::vector<std::string> captions;
      Progress progress(*steps);
      for (int i = 0; i < *steps; ++i) {
        // The first frame is A and the last B exactly; the others are spaced
        // evenly between them and kept to 12 significant digits, so that
        // -1.2 to 1.2 in 4 steps sets (and captions) 0.4, not 0.39999999999999997.
        double value = a;
        if (i > 0) value = i == *steps - 1 ? b : tidy(a + (b - a) * i / (*steps - 1));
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
        progress.step(i + 1);
      }
      progress.done();
      render::SheetOptions sheet;
      sheet.columns = *columns;
      if (!save(render::contact_sheet(frames, captions, sheet), p->out)) return;
      g_exit = 0;
    });
  }
}

}  // namespace cli
