/*
 * Builds a running panel out of a parsed panel file and turns it into pictures and JSON.
 * Panel::load() makes the background and the gauges once; after that a caller changes variables
 * with set(), calls refresh() so the modules take them up, and then reads the result through
 * draw(), zones(), gauge_frame() or panel_state(). The order of the gauge list is shared by all of
 * this: it is the refresh order, the paint order and the meaning of every gauge index handed out.
 * Sizes come in two kinds, a gauge's own and the one drawn on the panel, and zones() and
 * gauge_at() convert between them in opposite directions.
 */
#include "panel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "json/module_json.h"
#include "render/module_scene.h"
#include "render/render.h"

namespace panel {

namespace {

std::string base_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Copies src onto dst with its top-left corner at (x, y), clipped.
void blit(render::Image& dst, const render::Image& src, int x, int y) {
  // Columns [x0, x1) are the part of src that lies on dst. A picture 100 wide at x = -30 on a
  // panel 640 wide gives 0 and 70, and copying starts at source column x0 - x = 30.
  const int x0 = std::max(0, x), x1 = std::min(dst.width, x + src.width);
  // Without an overlap x1 - x0 is zero or negative, which must not reach the copy as a length.
  if (x0 >= x1) return;
  for (int row = std::max(0, y); row < std::min(dst.height, y + src.height); ++row) {
    const uint8_t* from = &src.rgb[(static_cast<size_t>(row - y) * src.width + (x0 - x)) * 3];
    uint8_t* to = &dst.rgb[(static_cast<size_t>(row) * dst.width + x0) * 3];
    std::copy(from, from + (x1 - x0) * 3, to);
  }
}

}  // namespace

render::Image scale_smooth(const render::Image& image, int width, int height) {
  if (image.width == width && image.height == height) return image;
  render::Image out(width, height);
  // An empty source has no pixel to sample, and the clamp in taps needs an upper bound of at least
  // 0.
  if (image.width <= 0 || image.height <= 0) return out;
  // Each output pixel's centre mapped into the picture: the two source
  // columns (rows) around it and the second one's weight, in 1/256ths.
  struct Tap {
    int a, b, w;
  };
  auto taps = [](int from, int to) {
    std::vector<Tap> t(to);
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
      // From 2 pixels to 4, step is 0.5 and f is 0 (clamped from -0.25), 0.25, 0.75 and 1 (clamped
      // from 1.25). That gives the taps {0,1,0}, {0,1,64}, {0,1,192} and {1,1,0}. The clamp
      // repeats the edge pixels instead of reading outside the picture.
      const double f = std::clamp((i + 0.5) * step - 0.5, 0.0, double(from - 1));
      const int a = int(f);
      t[i] = {a, std::min(a + 1, from - 1), int(std::lround((f - a) * 256))};
    }
    return t;
  };
  const std::vector<Tap> xs = taps(image.width, width), ys = taps(image.height, height);
  const size_t stride = static_cast<size_t>(image.width) * 3;
  uint8_t* p = out.rgb.data();
  for (const Tap& ty : ys) {
    const uint8_t* top = &image.rgb[ty.a * stride];
    const uint8_t* bottom = &image.rgb[ty.b * stride];
    for (const Tap& tx : xs) {
      for (int c = 0; c < 3; ++c) {
        // The blend across leaves t and b 256 times too large and the blend down does so again,
        // hence the final shift by 16; the added 1 << 15 makes it round to nearest. The largest
        // sum, 255 * 65536 + 32768, fits an int.
        const int t = top[tx.a * 3 + c] * (256 - tx.w) + top[tx.b * 3 + c] * tx.w;
        const int b = bottom[tx.a * 3 + c] * (256 - tx.w) + bottom[tx.b * 3 + c] * tx.w;
        *p++ = static_cast<uint8_t>((t * (256 - ty.w) + b * ty.w + (1 << 15)) >> 16);
      }
    }
  }
  return out;
}

render::Image scale_pixels(const render::Image& image, int width, int height) {
  if (image.width == width && image.height == height) return image;
  render::Image out(width, height);
  if (image.width <= 0 || image.height <= 0) return out;
  // (i + 0.5) * from / to, rounded down: at a whole multiple k, i / k.
  auto nearest = [](int from, int to) {
    std::vector<int> at(to);
    // From 2 pixels to 4 the indexes are 2/8, 6/8, 10/8 and 14/8, cut to 0, 0, 1, 1. As 2 * i + 1
    // is below 2 * to, the result stays below from. The product is taken in 64 bits so that large
    // sizes cannot overflow it.
    for (int i = 0; i < to; ++i)
      at[i] = static_cast<int>((int64_t{2} * i + 1) * from / (int64_t{2} * to));
    return at;
  };
  const std::vector<int> xs = nearest(image.width, width), ys = nearest(image.height, height);
  uint8_t* p = out.rgb.data();
  for (const int sy : ys) {
    const uint8_t* row = &image.rgb[static_cast<size_t>(sy) * image.width * 3];
    for (const int sx : xs) {
      std::copy(row + sx * 3, row + sx * 3 + 3, p);
      p += 3;
    }
  }
  return out;
}

render::Image scale(const render::Image& image, int width, int height, Scaling how) {
  switch (how) {
    case Scaling::kAuto: {
      // The tests for a positive size come first because they guard the remainders against a zero
      // divisor. Both sides must be whole multiples, though not the same one: 100 x 50 to 200 x
      // 150 takes blocks, to 150 x 100 it is smoothed.
      const bool whole = image.width > 0 && image.height > 0 && width % image.width == 0 &&
                         height % image.height == 0;
      return whole ? scale_pixels(image, width, height) : scale_smooth(image, width, height);
    }
    case Scaling::kSmooth:
      return scale_smooth(image, width, height);
    case Scaling::kPixels:
      return scale_pixels(image, width, height);
  }
  return scale_smooth(image, width, height);
}

common::Result<std::unique_ptr<Panel>> Panel::load(const PanelFile& file,
                                                 const gaugehost::LoadOptions& options) {
  // The constructor is private, so std::make_unique could not call it. An early return below
  // destroys the panel along with the gauges loaded so far.
  std::unique_ptr<Panel> p(new Panel);
  p->file_ = file;
  p->background_ = render::Image(file.width, file.height, file.colour);
  if (!file.picture.empty()) {
    // A background is never larger than the largest panel.
    auto picture = render::read_png(file.picture, kMaxPanelSide);
    if (!picture)
      return common::make_error(file.path + ": background: " + picture.error().message +
                              " (a background is a colour \"#rrggbb\" or a PNG file)");
    p->background_ = scale(picture.value(), file.width, file.height, file.scaling);
  }
  for (const GaugePlace& place : file.gauges) {
    const std::string where = file.path + ": gauge " + describe(place);
    auto module = gaugehost::Module::load(place.module, options);
    if (!module) return module.error().within(where + ": " + place.module);
    if (auto done = module.value()->refresh(); !done) return done.error().within(where);
    auto size = json::gauge_size(*module.value());
    if (!size) return common::make_error(where + ": the gauge's root names no picture");
    PanelGauge g;
    g.place = place;
    g.own_width = size->first, g.own_height = size->second;
    g.width = place.width.value_or(g.own_width);
    g.height = place.height.value_or(g.own_height);
    // The sums are 64-bit so that a large place plus a large size cannot wrap. A gauge 100 wide at
    // x = -100 ends at 0 and is refused; at x = -99 one column shows and it is accepted.
    if (int64_t{place.x} + g.width <= 0 || int64_t{place.y} + g.height <= 0 ||
        place.x >= file.width || place.y >= file.height)
      return common::make_error(where + ": the gauge (" + std::to_string(g.width) + " x " +
                              std::to_string(g.height) + ") lies wholly off the " +
                              std::to_string(file.width) + " x " + std::to_string(file.height) +
                              " panel");
    g.module = std::move(module).value();
    p->gauges_.push_back(std::move(g));
  }
  return p;
}

// An id that no gauge reads is stored as well, so it still appears in variables() and
// panel_state().
void Panel::set(uint32_t id, double value) {
  variables_[id] = value;
  for (PanelGauge& g : gauges_) g.module->set_variable(id, value);
}

std::map<uint32_t, std::vector<size_t>> Panel::readers() const {
  std::map<uint32_t, std::vector<size_t>> by_id;
  for (size_t i = 0; i < gauges_.size(); ++i)
    for (const gaugehost::VariableUse& use : gauges_[i].module->variable_uses()) {
      // A gauge may list the same variable several times. Gauges are visited in rising order, so
      // comparing with the last entry is enough to keep each index once: two uses in gauge 0 and
      // one in gauge 2 give {0, 2}.
      auto& list = by_id[use.id];
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  return by_id;
}

common::Status Panel::refresh() {
  failed_.reset();
  for (size_t i = 0; i < gauges_.size(); ++i) {
    PanelGauge& g = gauges_[i];
    // Cleared just before the gauge runs, so gauges behind a failed one keep the trace of their
    // earlier refresh.
    g.module->clear_trace();
    if (auto done = g.module->refresh(); !done) {
      failed_ = i;
      return done.error().within("gauge " + describe(g.place));
    }
  }
  return common::Ok{};
}

// Although const, this updates the mutable pictures in each gauge's drawn, so two draws of one
// panel must not run at the same time.
common::Result<render::Image> Panel::draw(int zoom, bool zones) const {
  render::Image image = background_;
  for (const PanelGauge& g : gauges_) {
    auto own = render::render_scene(render::scene_of(*g.module));
    if (!own) return own.error().within("gauge " + describe(g.place));
    // A gauge drawn as it was last time keeps its scaled picture.
    if (own.value() != g.drawn.own) {
      // Scaling has to come before the move, which takes the picture out of own. Only the gauge's
      // own picture decides whether to rescale, so the drawn size and the scaling must stay as
      // load() set them.
      g.drawn.scaled = scale(own.value(), g.width, g.height, file_.scaling);
      g.drawn.own = std::move(own).value();
    }
    blit(image, g.drawn.scaled, g.place.x, g.place.y);
  }
  // Zones are outlined after the enlargement, with the zoom passed along, so the outlines are not
  // enlarged with the picture.
  if (zoom > 1) image = render::zoom(image, zoom);
  if (zones) {
    std::vector<render::MouseZone> all;
    // The parameter zones hides the method of that name, hence this->.
    for (const PanelZone& z : this->zones()) all.push_back(z.zone);
    render::draw_zones(image, all, std::max(zoom, 1));
  }
  return image;
}

std::vector<PanelZone> Panel::zones() const {
  std::vector<PanelZone> out;
  for (size_t i = 0; i < gauges_.size(); ++i) {
    const PanelGauge& g = gauges_[i];
    // A gauge 200 wide drawn at 300 has sx = 1.5, so a zone at x = 10 with width 21 lands 15
    // pixels into the gauge and is 32 wide (31.5 rounded).
    const double sx = double(g.width) / g.own_width, sy = double(g.height) / g.own_height;
    for (const render::MouseZone& z : render::scene_of(*g.module).zones) {
      render::MouseZone at = z;
      at.x = g.place.x + int32_t(std::lround(z.x * sx));
      at.y = g.place.y + int32_t(std::lround(z.y * sy));
      at.width = int32_t(std::lround(z.width * sx));
      at.height = int32_t(std::lround(z.height * sy));
      out.push_back({i, at});
    }
  }
  return out;
}

Panel::Hit Panel::gauge_at(int32_t x, int32_t y) const {
  // The last gauge drawn is the one on top.
  for (size_t k = gauges_.size(); k-- > 0;) {
    const PanelGauge& g = gauges_[k];
    const int64_t dx = int64_t{x} - g.place.x, dy = int64_t{y} - g.place.y;
    if (dx < 0 || dy < 0 || dx >= g.width || dy >= g.height) continue;
    // The reverse of the scaling in zones(), rounded down: in a gauge 200 wide drawn at 300, panel
    // column 10 is own column 6 and the last one, 299, is 199, so a hit stays inside the gauge's
    // own size.
    return {int(k), int32_t(dx * g.own_width / g.width), int32_t(dy * g.own_height / g.height)};
  }
  return {};
}

nlohmann::json gauge_frame(const PanelGauge& gauge) {
  nlohmann::json texts = nlohmann::json::array(), states = nlohmann::json::array(),
                 positions = nlohmann::json::array();
  const render::Scene scene = render::scene_of(*gauge.module);
  for (const render::SceneElement& e : scene.elements) {
    // An element holds one kind of drawing, so at most one of these tests matches it, and other
    // kinds leave no entry. Sliders and sprites share the positions list and differ by entry
    // length, two numbers or three.
    if (auto* t = std::get_if<render::TextBox>(&e.drawn)) texts.push_back(t->text);
    if (auto* i = std::get_if<render::Icon>(&e.drawn)) states.push_back(i->state);
    if (auto* s = std::get_if<render::Slider>(&e.drawn))
      positions.push_back({json::number(s->x.displacement()),
                           json::number(s->y.displacement())});
    if (auto* s = std::get_if<render::Sprite>(&e.drawn))
      positions.push_back({json::number(s->x.displacement()),
                           json::number(s->y.displacement()),
                           json::number(s->turn.displacement())});
  }
  return {{"module", base_name(gauge.place.module)},
          {"gauge", scene.gauge_name},
          {"at", {gauge.place.x, gauge.place.y}},
          {"texts", texts},
          {"states", states},
          {"positions", positions}};
}

nlohmann::json panel_state(const Panel& panel) {
  // Starting from an object rather than a null value makes a panel with no variables set give {}.
  nlohmann::json variables = nlohmann::json::object();
  for (const auto& [id, value] : panel.variables()) variables[std::to_string(id)] = json::number(value);
  nlohmann::json gauges = nlohmann::json::array();
  for (const PanelGauge& g : panel.gauges()) {
    nlohmann::json state = json::state(*g.module, false);
    state["at"] = {g.place.x, g.place.y};
    state["size"] = {g.width, g.height};
    gauges.push_back(std::move(state));
  }
  nlohmann::json zones = nlohmann::json::array();
  // The gauge number of a zone is an index into the gauges list built above, which has the same
  // order.
  for (const PanelZone& z : panel.zones())
    zones.push_back({{"gauge", z.gauge},
                     {"x", z.zone.x},
                     {"y", z.zone.y},
                     {"width", z.zone.width},
                     {"height", z.zone.height},
                     {"event", z.zone.event_id}});
  return {{"file", panel.file().path},
          {"name", panel.file().name},
          {"size", {panel.file().width, panel.file().height}},
          {"variables", variables},
          {"gauges", gauges},
          {"zones", zones}};
}

}  // namespace panel
