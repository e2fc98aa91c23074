// A panel file: several gauge modules laid out on one background, read from
// our own JSON form (documented in the README):
//
//   {"name": "demo", "size": [640, 360], "background": "#1c2026",
//    "gauges": [{"module": "../../build/gau/bexomar.gau", "at": [12, 16]},
//               {"module": "../../build/gau/hesparno.gau", "at": [300, 16],
//                "size": [160, 160]}]}
//
// "background" is a colour "#rrggbb" or a PNG file; module and picture paths
// are relative to the panel file. A gauge's "size" draws it larger or smaller
// than its pictures; "scaling" says how (see Scaling). Everything is checked before anything
// is loaded: a bad file is one Error naming the file, the line and column
// of the value at fault and what is wrong ("p.json:4:29: "gauges"[1].at must
// be a pair [x, y]").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "pe/bitmap.h"

namespace panel {

// Bounds on what a panel file may ask for.
inline constexpr uint64_t kMaxPanelFile = 1 << 20;  // bytes
inline constexpr int kMaxPanelSide = 4096;          // pixels, panel and drawn gauge alike
inline constexpr size_t kMaxGauges = 64;

// How a gauge drawn at another size than its own (and a background picture
// of another size than the panel) is scaled.
enum class Scaling {
  kAuto,    // "auto": pixel replication at a whole multiple of the size, else smooth
  kSmooth,  // "smooth": bilinear at every size
  kPixels,  // "pixels": nearest pixel at every size
};

struct GaugePlace {
  std::string module;             // the module file, resolved against the panel's folder
  int32_t x = 0, y = 0;           // top-left corner on the panel
  std::optional<int32_t> width;   // drawn size; unset: the gauge's own size
  std::optional<int32_t> height;
};

struct PanelFile {
  std::string path;               // the file as named
  std::string name;
  int32_t width = 0, height = 0;
  pe::Rgb colour{0, 0, 0};        // the background when there is no picture
  std::string picture;            // the background picture (PNG), resolved; empty: colour
  Scaling scaling = Scaling::kAuto;
  std::vector<GaugePlace> gauges;
};

// A gauge as messages name it: its module file's name and where it sits,
// "bexomar.gau at [24, 40]".
std::string describe(const GaugePlace& place);

// Reads and checks a panel file.
common::Result<PanelFile> read_panel_file(const std::string& path);
// The same from text already read; relative paths resolve against folder.
common::Result<PanelFile> parse_panel(const std::string& text, const std::string& path,
                                    const std::string& folder);

}  // namespace panel
