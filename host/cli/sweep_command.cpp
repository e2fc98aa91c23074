// gaugehost sweep FILE --var ID --from A --to B --steps N -o SHEET.png: one
// refresh a step, every step drawn on one contact sheet.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "command.h"
#include "format.h"
#include "json/module_json.h"
#include "picture_file.h"
#include "progress.h"

namespace cli {

namespace {

// Each sweep frame fits within this side when no zoom is given, so the sheet
// stays on a screen.
constexpr int kSweepSide = 160;
constexpr int kMaxSteps = 1000;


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

// 0 when a sheet of this size may be drawn; else says so against the module.
int check_sheet(const render::SheetSize& size, const std::string& file) {
  if (!render::too_large_to_draw(size.width, size.height)) return 0;
  return fail(file, "the sheet would be " + std::to_string(size.width) + " x " +
                        std::to_string(size.height) + " pixels (" +
                        std::to_string(size.pixels()) + "), over the limit of " +
                        std::to_string(render::kMaxPicturePixels) +
                        " pixels; use fewer --steps or a smaller --zoom");
}

struct Sweep {
  Common c;
  Picture p;
  std::string var, from, to;
  int steps = 0;
  int columns = 0;

  int run() const;
};

int Sweep::run() const {
  if (int refused = check_output(p.out, c.file)) return refused;
  if (c.json && p.out == "-")
    return usage_error("--json",
                       "standard output cannot hold both the sheet and the JSON; write the "
                       "sheet to a file");
  // The validators have accepted these already.
  const uint32_t id = parse_variable_id(var).value();
  const double a = parse_number(from).value(), b = parse_number(to).value();
  auto module = open(c);
  if (!module) return 1;
  auto at = [&](double value, const std::string& message) {
    return fail(c.file, "at " + std::to_string(id) + "=" + number(value) + ": " + message);
  };
  render::SheetOptions sheet;
  sheet.columns = columns;
  // The sheet's size before any frame is drawn: every frame is the gauge's
  // size at the zoom; captions can only make it larger.
  module->set_variable(id, a);
  if (auto first = module->refresh(); !first) return at(a, first.error().message);
  // A variable the gauge does not read would give a sheet of identical
  // frames.
  bool read = false;
  std::string reads;
  for (const gaugehost::VariableUse& u : module->variable_uses()) {
    read |= u.id == id;
    reads += (reads.empty() ? "" : ", ") + std::to_string(u.id);
  }
  if (!read)
    return usage_error("--var", "the gauge " + quoted(module->header().name) +
                                    " does not read variable " + std::to_string(id) +
                                    " (it reads " + (reads.empty() ? std::string("none") : reads) +
                                    ")");
  warn_unread(*module, c);
  auto frame_size = draw_size(*module, p, kSweepSide);
  if (!frame_size) return fail(c.file, frame_size.error().message);
  if (int refused = check_sheet(render::sheet_size(steps, static_cast<int>(frame_size->width),
                                                   static_cast<int>(frame_size->height), 0,
                                                   false, sheet),
                                c.file))
    return refused;
  std::vector<render::Image> frames;
  std::vector<std::string> captions;
  int widest_caption = 0;
  nlohmann::json frames_json = nlohmann::json::array();
  Progress progress("sweep", true, std::chrono::milliseconds(400));
  for (int i = 0; i < steps; ++i) {
    const double value = frame_value(a, b, i, steps);
    module->set_variable(id, value);
    if (auto done = module->refresh(); !done) {
      progress.clear();
      return at(value, done.error().message);
    }
    auto image = draw(*module, p, kSweepSide);
    if (!image) {
      progress.clear();
      return at(value, image.error().message);
    }
    frames.push_back(std::move(image).value());
    captions.push_back(sweep_caption(id, value, *module));
    if (c.json) {
      nlohmann::json texts = nlohmann::json::array();
      for (const gaugehost::ElementState& e : module->elements())
        if (e.is<gaugehost::Text>()) texts.push_back(e.as<gaugehost::Text>().state.text);
      frames_json.push_back({{"value", json::number(value)}, {"texts", texts}});
    }
    widest_caption = std::max(widest_caption, render::caption_width(captions.back(), sheet));
    progress.show(std::to_string(i + 1) + " of " + std::to_string(steps) + " frames");
  }
  const render::SheetSize size =
      render::sheet_size(steps, static_cast<int>(frame_size->width),
                         static_cast<int>(frame_size->height), widest_caption,
                         widest_caption > 0, sheet);
  if (render::too_large_to_draw(size.width, size.height)) progress.clear();
  if (int refused = check_sheet(size, c.file)) return refused;
  if (progress.shown()) progress.show("drawing and encoding the sheet");
  const int saved = save(render::contact_sheet(frames, captions, sheet), p.out);
  progress.clear();
  if (saved != 0) return saved;
  if (c.json)
    std::cout << common::json_text({{"file", module->name()}, {"variable", id}, {"frames", frames_json}}, 2)
              << '\n';
  return 0;
}

RunCommand add(CLI::App& sub) {
  auto s = std::make_shared<Sweep>();
  add_file(&sub, s->c);
  sub.add_option("--var", s->var, "the variable to sweep")
      ->type_name("ID")
      ->required()
      ->check(variable_id());
  sub.add_option("--from", s->from, "its first value")
      ->type_name("A")
      ->required()
      ->check(finite_number());
  sub.add_option("--to", s->to, "its last value")->type_name("B")->required()->check(finite_number());
  sub.add_option("--steps", s->steps,
                 "how many frames, evenly spaced from A to B (1 to " + std::to_string(kMaxSteps) +
                     "; 1 draws A alone)")
      ->type_name("N")
      ->required()
      ->check(whole_number(1, kMaxSteps));
  sub.add_option("--columns", s->columns, "frames per row of the sheet (default: near-square)")
      ->type_name("N")
      ->check(whole_number(1, kMaxSteps));
  add_sets(&sub, s->c);
  add_picture(&sub, s->p, "the PNG file to write the sheet to (- for standard output)");
  add_json(&sub, s->c, "each frame's value and texts");
  return [s]() { return s->run(); };
}

}  // namespace

extern const Command sweep_command{
    "sweep",
    "refresh the gauge once per step while one variable goes from A to B, and draw every step "
    "on one contact sheet, captioned with the value and the texts",
    "build/gau/tarnok.gau --var 65 --from -2000 --to 2000 --steps 9 -o tape.png", add};

}  // namespace cli
