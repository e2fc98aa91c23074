// A panel at run time: its gauge modules loaded, one simulator state that
// they all read, and the panel drawn from the gauges' scenes.
//
// As in the host, a variable is set once for the whole panel: set() stores
// it in the panel's table and hands it to every gauge, so each gauge that
// reads it sees the same value on its next refresh.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "gaugehost/module.h"
#include "render/image.h"
#include "panel_file.h"
#include "render/scene.h"

namespace panel {

struct PanelGauge {
  GaugePlace place;
  std::unique_ptr<gaugehost::Module> module;
  int32_t width = 0, height = 0;  // drawn size on the panel
  int32_t own_width = 0, own_height = 0;  // the gauge's own size (its root picture)
  // The last picture drawn at the gauge's own size and scaled to the panel's.
  struct Drawn {
    render::Image own, scaled;
  };
  mutable Drawn drawn;
};

// A click zone of one gauge where it lies on the panel (panel pixels).
struct PanelZone {
  size_t gauge = 0;               // index into gauges()
  render::MouseZone zone;         // x, y, width, height in panel pixels
};

class Panel {
 public:
  // Loads every module of the file (and the background picture) and
  // installs each gauge with one refresh at all variables zero; the first
  // that fails is the Error, naming the panel file and the module.
  static common::Result<std::unique_ptr<Panel>> load(const PanelFile& file,
                                                   const gaugehost::LoadOptions& options = {});

  const PanelFile& file() const { return file_; }
  std::vector<PanelGauge>& gauges() { return gauges_; }
  const std::vector<PanelGauge>& gauges() const { return gauges_; }

  // The shared simulator state.
  void set(uint32_t id, double value);
  const std::map<uint32_t, double>& variables() const { return variables_; }
  // Every variable some gauge reads, with the gauges that read it, by id.
  std::map<uint32_t, std::vector<size_t>> readers() const;

  // Refreshes every gauge once (update, generate, draw) in panel order; a
  // failure is the Error of the first gauge that failed, named by its
  // module and place. Each gauge's trace then holds this refresh's service
  // calls only, so a panel played for hours keeps no more than one frame's.
  common::Status refresh();
  // The gauge (index) whose refresh failed in the last refresh(): it and
  // those after it hold what they showed before. nullopt after a good one.
  std::optional<size_t> failed() const { return failed_; }

  // The panel after the last refresh, zoom 1 to render::kMaxZoom; with
  // zones, every gauge's click zones outlined where they lie.
  common::Result<render::Image> draw(int zoom = 1, bool zones = false) const;
  std::vector<PanelZone> zones() const;
  // The gauge (index) under a panel pixel and the pixel in that gauge's own
  // coordinates; -1 when no gauge is there.
  struct Hit {
    int gauge = -1;
    int32_t x = 0, y = 0;
  };
  Hit gauge_at(int32_t x, int32_t y) const;

 private:
  Panel() = default;
  PanelFile file_;
  render::Image background_;
  std::vector<PanelGauge> gauges_;
  std::map<uint32_t, double> variables_;
  std::optional<size_t> failed_;
};

// The picture smoothly scaled to width x height (bilinear, pixel centres
// aligned); the same picture when the size is its own.
render::Image scale_smooth(const render::Image& image, int width, int height);
// The picture scaled to width x height by taking the source pixel under
// each output pixel's centre: at a whole multiple of the size, each pixel
// becomes a block of the same colour.
render::Image scale_pixels(const render::Image& image, int width, int height);
// The picture at width x height as the panel's scaling says.
render::Image scale(const render::Image& image, int width, int height, Scaling how);

// What a frame log records of one gauge after a refresh: its text elements'
// texts, its icons' states and its sliders' and sprites' displacements, in
// element order:
//   {"module", "gauge", "at": [x, y], "texts": [...], "states": [...],
//    "positions": [[x, y] or [x, y, turn], ...]}
nlohmann::json gauge_frame(const PanelGauge& gauge);

// The whole panel's state for --json and the workbench: name, size, the
// shared variables, and each gauge's place, size and full state.
nlohmann::json panel_state(const Panel& panel);

}  // namespace panel
