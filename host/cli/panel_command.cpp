// gaugehost panel PANEL.json -o OUT.png: every gauge of a panel refreshed
// once with one shared set of variables, drawn where the panel puts it.
#include <iostream>

#include "command.h"
#include "format.h"
#include "panel_open.h"
#include "picture_file.h"

namespace cli {

namespace {

RunCommand add(CLI::App& sub) {
  // The option targets live in shared pointers because CLI11 writes to them while parsing, after
  // add has returned. The copies held by the returned lambda keep them alive until the command
  // runs.
  auto o = std::make_shared<PanelOptions>();
  auto sets = std::make_shared<std::vector<std::string>>();
  auto p = std::make_shared<Picture>();
  auto json = std::make_shared<bool>(false);
  add_panel_file(&sub, *o);
  sub.add_option("--set", *sets, "set a host variable for every gauge before the refresh (ID=VALUE)")
      ->type_name("ID=VALUE")
      ->check(assignment());
  sub.add_flag("--json", *json,
               "also print every gauge's state and the panel's click zones as one JSON document");
  add_picture(&sub, *p, "the PNG file to write (- for standard output)");
  return [o, sets, p, json]() {
    if (int refused = check_output(p->out, o->file)) return refused;
    if (*json && p->out == "-")
      return usage_error("--json", "the picture already goes to standard output");
    // Read here rather than inside open_panel, because the module and background paths are needed
    // for the comparison below before any gauge is loaded.
    auto file = panel::read_panel_file(o->file);
    if (!file) {
      say(file.error().message);
      return 1;
    }
    // The picture must not land on a file the panel reads.
    std::vector<std::string> inputs{file->picture};
    for (const panel::GaugePlace& g : file->gauges) inputs.push_back(g.module);
    for (const std::string& in : inputs)
      if (!in.empty() && p->out != "-" && same_file(p->out, in))
        return usage_error("--output", cli::quoted(p->out) + " is read by the panel (" +
                                           (in == file->picture ? "its background" : "a module") +
                                           "); write the picture elsewhere");
    auto panel = open_panel(*o, file.value());
    if (!panel) return 1;
    // With no --zoom the panel is drawn at 1; the fitting that draw() does for a single gauge is
    // not used here.
    const int zoom = p->zoom > 0 ? p->zoom : 1;
    // Widened to 64 bits before multiplying, so that a wide panel times the zoom cannot overflow
    // an int. The panel's declared size is enough to refuse it before any refresh or drawing.
    if (render::too_large_to_draw(int64_t{panel->file().width} * zoom, int64_t{panel->file().height} * zoom))
      return usage_error("--zoom", "the panel at zoom " + std::to_string(zoom) + " would be over " +
                                       std::to_string(render::kMaxPicturePixels >> 20) + " megapixels");
    // The values go in before refresh() so that the single refresh works with all of them:
    // "328=8192" sets variable 328 to 8192.0.
    for (const std::string& s : *sets) {
      auto [id, value] = parse_assignment(s).value();  // checked while parsing
      panel->set(id, value);
    }
    if (auto done = panel->refresh(); !done) return fail(o->file, done.error().message);
    const auto readers = panel->readers();
    // An id that nothing reads only earns a warning; the picture is still drawn and the exit code
    // does not change.
    for (const std::string& s : *sets)
      if (!readers.count(parse_assignment(s).value().first))
        say(common::quote(o->file, '"') + ": warning: no gauge on the panel reads variable " +
            std::to_string(parse_assignment(s).value().first) + " (--set " + s + " changes nothing)");
    auto image = panel->draw(zoom, p->zones);
    if (!image) return fail(o->file, image.error().message);
    const int saved = save(image.value(), p->out);
    // The state is printed whether or not the picture could be saved; the exit code is save's
    // alone.
    if (*json) std::cout << common::json_text(panel::panel_state(*panel), 2) << '\n';
    return saved;
  };
}

}  // namespace

extern const Command panel_command{
    "panel", "load every gauge of a panel file, set their shared variables, refresh and draw the panel",
    "panels/demo/panel.json --set 328=8192 --zones -o panel.png", add};

}  // namespace cli
