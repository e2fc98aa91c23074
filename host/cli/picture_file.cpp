#include "picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "command.h"
#include "format.h"
#include "render/module_scene.h"

namespace cli {

void add_picture(CLI::App* sub, Picture& p, const char* out_help) {
  sub->add_option("--zoom", p.zoom,
                  "whole factor, 1 to " + std::to_string(render::kMaxZoom) +
                      "; without it, the largest that keeps the picture readable and small")
      ->type_name("N")
      ->check(whole_number(1, render::kMaxZoom));
  sub->add_flag("--zones", p.zones,
                "outline the mouse list's click zones and label them with their event numbers");
  sub->add_option("-o,--output", p.out, out_help)->type_name("OUT.png")->required();
}

int check_output(const std::string& out, const std::string& module_file) {
  if (out == "-") return 0;
  std::string ext = std::filesystem::path(out).extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != ".png")
    return usage_error("--output",
                       quoted(out) + " does not end in .png (use - for standard output)");
  struct stat a {}, b {};
  if (::stat(out.c_str(), &a) == 0 && ::stat(module_file.c_str(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return usage_error("--output",
                       quoted(out) + " is the module being read; write the picture elsewhere");
  return 0;
}

int fit_zoom(const render::Image& gauge_size, int side) {
  const int longer = std::max({gauge_size.width, gauge_size.height, 1});
  return std::clamp(side / longer, 1, render::kMaxZoom);
}

namespace {

// The zoom a picture is drawn at: the one asked for, or one that fits the
// gauge within `side` (from a drawing at zoom 1).
common::Result<int> zoom_for(const render::Scene& scene, const Picture& p, int side) {
  if (p.zoom > 0) return p.zoom;
  HOST_TRY_ASSIGN(plain, render::render_scene(scene));
  return fit_zoom(plain, side);
}

// Writes all of bytes to fd; false with errno set on failure.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

common::Result<render::SheetSize> draw_size(const gaugehost::Module& module, const Picture& p,
                                          int side) {
  const render::Scene scene = render::scene_of(module);
  HOST_TRY_ASSIGN(plain, render::render_scene(scene));
  const int zoom = p.zoom > 0 ? p.zoom : fit_zoom(plain, side);
  return render::SheetSize{int64_t{plain.width} * zoom, int64_t{plain.height} * zoom};
}

common::Result<render::Image> draw(const gaugehost::Module& module, const Picture& p, int side) {
  const render::Scene scene = render::scene_of(module);
  render::RenderOptions options;
  options.zones = p.zones;
  HOST_TRY_ASSIGN(zoom, zoom_for(scene, p, side));
  options.zoom = zoom;
  return render::render_scene(scene, options);
}

int save(const render::Image& image, const std::string& path) {
  auto bytes = render::encode_png(image);
  if (!bytes) return fail(path, bytes.error().message);
  return save_bytes(bytes.value(), path);
}

int save_bytes(const std::vector<uint8_t>& bytes, const std::string& path) {
  auto failed = [&](int err) {
    return fail(path, std::string("cannot write the picture") +
                          (err ? std::string(": ") + std::strerror(err) : std::string()));
  };
  if (path == "-") return write_all(STDOUT_FILENO, bytes) ? 0 : failed(errno);
  const std::filesystem::path target(path);
  std::string temp = (target.parent_path().empty() ? std::filesystem::path(".")
                                                   : target.parent_path()) /
                     ("." + target.filename().string() + ".XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed(errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  const bool written = write_all(fd, bytes);
  const int write_err = errno;
  if (::close(fd) != 0 || !written) {
    const int err = written ? errno : write_err;
    ::unlink(temp.c_str());
    return failed(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return failed(err);
  }
  return 0;
}

}  // namespace cli
