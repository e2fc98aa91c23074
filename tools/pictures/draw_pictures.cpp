// Draws every gauge picture and writes it into the gauge's folder.
//
//   draw_pictures ROOT      writes ROOT/gauges/<gauge>/<picture>.bmp
//
// The .bmp files under gauges/ are committed; this program is how they were
// made, and a test runs it into a scratch folder to show that it still makes
// them byte for byte.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bitmap_writer.h"

namespace pictures {
namespace {

// A plain black plate: every pixel palette index 0.
Picture black_plate(int width, int height) { return Picture(width, height); }

struct Output {
  const char* gauge;
  const char* file;
  std::function<Picture()> draw;
};

const std::vector<Output>& outputs() {
  static const std::vector<Output> list = {
      {"mivoru", "background.bmp", [] { return black_plate(60, 30); }},
  };
  return list;
}

}  // namespace
}  // namespace pictures

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_pictures ROOT\n");
    return 2;
  }
  namespace fs = std::filesystem;
  try {
    for (const auto& out : pictures::outputs()) {
      fs::path dir = fs::path(argv[1]) / "gauges" / out.gauge;
      fs::create_directories(dir);
      pictures::write_bmp((dir / out.file).string(), out.draw());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "draw_pictures: %s\n", e.what());
    return 1;
  }
  return 0;
}
