// What render and sweep share: the picture options, the zoom a picture gets,
// and writing the PNG file.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Whether two paths name one file: the same file on disk (a link or another
// spelling of the path), or, where one does not exist yet, the same path
// once made absolute and normal.
bool same_file(const std::string& a, const std::string& b);

// A file being written: the bytes go to a hidden file beside its final name
// ("." NAME ".XXXXXX"), which commit() renames over the name once complete;
// until then whatever was at the name is untouched. Destroyed without a
// commit, and when the program is interrupted (SIGINT, SIGTERM, SIGHUP)
// while it is open, the hidden file is removed. "-" writes to standard
// output as the bytes come.
class OutputFile {
 public:
  // Makes the hidden file; the Error ("cannot write the <what>: ...") says
  // why not (a missing or read-only folder), before anything is written.
  static common::Result<std::unique_ptr<OutputFile>> open(const std::string& path,
                                                        const std::string& what = "file");
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  common::Status append(std::span<const uint8_t> bytes);
  common::Status append(std::string_view text) {
    return append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // Rewrites bytes already written, at offset from the start (not for "-").
  common::Status overwrite(uint64_t offset, std::span<const uint8_t> bytes);
  // Closes the file and renames it over its name.
  common::Status commit();

 private:
  OutputFile() = default;
  common::Error error(int err) const;
  std::string path_, what_, temp_;
  int fd_ = -1;
  int slot_ = -1;  // its place among the files an interrupt removes
};

// Writes the PNG to path, or to standard output for "-": 0, or 1 after
// printing the error against the path. A file is written beside its final
// name first and renamed over it only when complete, so a failed write (a
// full disk, a file size limit) leaves whatever was there untouched and no
// partial file.
int save(const render::Image& image, const std::string& path);
// The same for bytes already encoded (a WebP, a JSON log).
int save_bytes(const std::vector<uint8_t>& bytes, const std::string& path);

}  // namespace cli
