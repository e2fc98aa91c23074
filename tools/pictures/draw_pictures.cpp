// Draws every gauge picture and writes it into the gauge's folder.
//
//   draw_pictures ROOT      writes ROOT/gauges/<gauge>/<picture>.bmp
//
// Each gauge folder's pictures.cpp draws that gauge's pictures. The .bmp
// files under gauges/ are committed; this program is how they are made. The
// build runs it on the source tree before the modules, and a test runs it
// into a scratch folder to show it still makes them byte for byte. A file
// whose bytes would not change is left alone (its time stamp too, so nothing
// that depends on it rebuilds); each file written is named on stdout.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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
      const fs::path path = dir / out.file;
      const pictures::Picture picture = out.draw();
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), {});
      if (now == pictures::encode_bmp(picture)) continue;
      pictures::write_bmp(path.string(), picture);
      std::printf("draw_pictures: wrote %s\n", path.string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "draw_pictures: %s\n", e.what());
    return 1;
  }
  return 0;
}
