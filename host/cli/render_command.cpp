// gaugehost render FILE -o OUT.png: one refresh, drawn.
#include "command.h"
#include "picture_file.h"

namespace cli {

namespace {

// Gauge pixels fit within this side when no zoom is given.
constexpr int kRenderSide = 480;

RunCommand add(CLI::App& sub) {
  auto c = std::make_shared<Common>();
  auto p = std::make_shared<Picture>();
  add_file(&sub, *c);
  add_sets(&sub, *c);
  add_picture(&sub, *p, "the PNG file to write (- for standard output)");
  return [c, p]() {
    if (int refused = check_output(p->out, c->file)) return refused;
    auto module = open_refreshed(*c);
    if (!module) return 1;
    auto image = draw(*module, *p, kRenderSide);
    if (!image) return fail(c->file, image.error().message);
    return save(image.value(), p->out);
  };
}

}  // namespace

extern const Command render_command{
    "render", "install the gauge, refresh it once and draw it to a PNG file",
    "build/gau/pilwen.gau --zones -o pilwen.png", add};

}  // namespace cli
