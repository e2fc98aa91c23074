// Draws every gauge picture and writes it into the gauge's folder.
//
//   draw_pictures ROOT      writes ROOT/gauges/<gauge>/<picture>.bmp
//
// Each gauge folder's pictures.cpp draws that gauge's pictures. The .bmp
// files under gauges/ are committed; this program is how they were made, and
// a test runs it into a scratch folder to show it still makes them byte for
// byte.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "bitmap_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_pictures ROOT\n");
    return 2;
  }
  namespace fs = std::filesystem;
  try {
    for (const auto& out : pictures::registered_pictures()) {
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
