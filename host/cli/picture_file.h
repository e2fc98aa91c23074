// What render and sweep share: the picture options, the zoom a picture gets,
// and writing the PNG file.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "common/result.h"
#include "gaugehost/module.h"
#include "render/image.h"
#include "render/render.h"

namespace cli {

// The picture options; zoom 0 picks one (see fit_zoom).
struct Picture {
  int zoom = 0;
  bool zones = false;
  std::string out;
};

void add_picture(CLI::App* sub, Picture& p, const char* out_help);

// 0 when the output is "-" or a .png file that is not the module itself;
// else says why and returns the usage error's code, before anything is
// loaded.
int check_output(const std::string& out, const std::string& module_file);

// The zoom a picture gets when none is asked for: the largest whole factor
// that keeps the gauge's longer side within `side` pixels, at least 1.
int fit_zoom(const render::Image& gauge_size, int side);

// The size of the picture draw() makes, without drawing it at that size.
common::Result<render::SheetSize> draw_size(const gaugehost::Module& module, const Picture& p,
                                          int side);
// Renders the module's last refresh; zoom 0 fits the picture within `side`.
common::Result<render::Image> draw(const gaugehost::Module& module, const Picture& p, int side);

// Writes the PNG to path, or to standard output for "-": 0, or 1 after
// printing the error against the path. A file is written beside its final
// name first and renamed over it only when complete, so a failed write (a
// full disk, a file size limit) leaves whatever was there untouched and no
// partial file.
int save(const render::Image& image, const std::string& path);
// The same for bytes already encoded (a WebP, a JSON log).
int save_bytes(const std::vector<uint8_t>& bytes, const std::string& path);

}  // namespace cli
