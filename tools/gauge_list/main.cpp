// gauge_list: the list of gauges, read from their folders' gauge.json, for
// scripts.
//
//   gauge_list [--gauges DIR]              one module name a line
//   gauge_list [--gauges DIR] --previews   MODULE|RENDER OPTIONS|SWEEP OPTIONS a line,
//                                          the gaugehost options of its pictures
//
// DIR defaults to the source tree's gauges/. Exits 1 when a gauge.json does
// not read, 2 on a usage error.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "gaugedata/gauge_data.h"

namespace {

// The shortest text that reads back to the same double.
std::string number(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string set_options(const std::map<uint32_t, double>& values) {
  std::string options;
  for (const auto& [id, value] : values)
    options += (options.empty() ? "" : " ") + std::string("--set ") + std::to_string(id) + "=" + number(value);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::string gauges_dir = std::string(SOURCE_DIR) + "/gauges";
  bool previews = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--previews") == 0) {
      previews = true;
    } else if (std::strcmp(argv[i], "--gauges") == 0 && i + 1 < argc) {
      gauges_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: gauge_list [--gauges DIR] [--previews]\n");
      return 2;
    }
  }
  auto gauges = gaugedata::read_gauges(gauges_dir);
  if (!gauges) {
    std::fprintf(stderr, "gauge_list: %s\n", gauges.error().message.c_str());
    return 1;
  }
  for (const gaugedata::GaugeData& g : *gauges) {
    if (!previews) {
      std::printf("%s\n", g.module.c_str());
      continue;
    }
    std::string render = set_options(g.preview_values);
    if (g.preview_zones) render += (render.empty() ? "" : " ") + std::string("--zones");
    std::string sweep = "--var " + std::to_string(g.sweep.variable) + " --from " + number(g.sweep.from) +
                        " --to " + number(g.sweep.to) + " --steps " + std::to_string(g.sweep.steps);
    if (!g.sweep.values.empty()) sweep += " " + set_options(g.sweep.values);
    std::printf("%s|%s|%s\n", g.module.c_str(), render.c_str(), sweep.c_str());
  }
  return 0;
}
