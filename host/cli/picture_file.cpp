/*
 * Checks picture options, chooses a zoom, renders a module and writes the result so that a failed
 * write leaves the old file in place. save encodes the image and passes it to save_bytes, which
 * drives an OutputFile through open, append and commit. Each open hidden file can hold a slot in
 * the global temp_slots table, which the signal handler walks to remove unfinished files. The
 * destructor frees the slot and, when commit was not reached, deletes the hidden file.
 */
#include "picture_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  // Lower-cased so that OUT.PNG is accepted too; the cast to unsigned char keeps tolower defined
  // for bytes above 127.
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != ".png")
    return usage_error("--output",
                       common::quote(out, '"') + " does not end in .png (use - for standard output)");
  struct stat a {}, b {};
  // Comparing device and inode catches links and other spellings of the path. An output that does
  // not exist yet makes stat fail and passes.
  if (::stat(out.c_str(), &a) == 0 && ::stat(module_file.c_str(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return usage_error("--output",
                       common::quote(out, '"') + " is the module being read; write the picture elsewhere");
  return 0;
}

int fit_zoom(const render::Image& gauge_size, int side) {
  // The 1 in the list keeps the division below from dividing by zero when the image is empty.
  const int longer = std::max({gauge_size.width, gauge_size.height, 1});
  // Integer division rounds down: side 600 and a 250 by 180 gauge give 600 / 250 = 2. A gauge
  // longer than side gives 0, which the clamp raises to 1.
  return std::clamp(side / longer, 1, render::kMaxZoom);
}

namespace {

// The zoom a picture is drawn at: the one asked for, or one that fits the
// gauge within `side` (from a drawing at zoom 1).
common::Result<int> zoom_for(const render::Scene& scene, const Picture& p, int side) {
  if (p.zoom > 0) return p.zoom;
  // Drawn at zoom 1 only to learn the gauge's size; the image itself is dropped.
  HOST_TRY_ASSIGN(plain, render::render_scene(scene));
  return fit_zoom(plain, side);
}

}  // namespace

common::Result<render::SheetSize> draw_size(const gaugehost::Module& module, const Picture& p,
                                          int side) {
  const render::Scene scene = render::scene_of(module);
  HOST_TRY_ASSIGN(plain, render::render_scene(scene));
  const int zoom = p.zoom > 0 ? p.zoom : fit_zoom(plain, side);
  // Widened before multiplying, so that the caller can compare an oversized picture with its limit
  // instead of an overflowed int.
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

namespace {

// The hidden files being written now, which an interrupt removes before the
// program ends as the signal would have ended it. The handler reads only
// these fixed buffers; a slot's path is complete before it is marked used.
constexpr int kTempSlots = 8;
struct TempSlot {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
TempSlot temp_slots[kTempSlots];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Uses only calls that are allowed in a signal handler. With the default action restored, the
// raised signal stays pending until the handler returns and then ends the program, so the parent
// sees a death by that signal.
extern "C" void remove_temps_and_end(int sig) {
  for (TempSlot& slot : temp_slots)
    if (slot.used.load()) ::unlink(slot.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Installs the handler once, for each signal nothing else has claimed.
void install_cleanup() {
  // A function-local static runs its initializer once, even when several threads arrive together.
  static const bool installed = [] {
    for (int sig : kCleanupSignals) {
      struct sigaction old {};
      // A signal that is ignored, as SIGHUP is under nohup, or already handled is left as it was.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = remove_temps_and_end;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
      }
    }
    return true;
  }();
  (void)installed;
}

// The cleanup signals held back while a hidden file is made and recorded,
// so that none is made without being recorded.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  // Restores the saved mask rather than unblocking, so signals the caller had already blocked stay
  // blocked.
  ~HoldSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Reached when either path cannot be examined, usually an output not made yet. weakly_canonical
  // resolves the part that exists and normalizes the rest, so "a/../x.png" and "x.png" compare
  // equal when a is a plain folder.
  std::error_code ea, eb;
  const auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
  const auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
  return !ea && !eb && pa == pb;
}

common::Result<std::unique_ptr<OutputFile>> OutputFile::open(const std::string& path,
                                                          const std::string& what) {
  std::unique_ptr<OutputFile> f(new OutputFile);
  f->path_ = path;
  f->what_ = what;
  if (path == "-") {
    // Standard output gets no hidden file and no slot, so temp_ stays empty and slot_ stays -1.
    f->fd_ = STDOUT_FILENO;
    return f;
  }
  const std::filesystem::path target(path);
  // Kept in the target's own folder because rename cannot cross file systems: "out.png" becomes
  // "./.out.png.XXXXXX".
  f->temp_ = ((target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
              ("." + target.filename().string() + ".XXXXXX"))
                 .string();
  // The slot's buffer also needs the terminating null, so 4095 characters is the longest path that
  // fits.
  if (f->temp_.size() >= sizeof(TempSlot::path)) return common::make_error("the path is too long");
  install_cleanup();
  {
    HoldSignals hold;
    // mkstemp replaces the X's inside temp_ itself, so from here temp_ holds the real name.
    f->fd_ = ::mkstemp(f->temp_.data());
    if (f->fd_ < 0) return f->error(errno);
    for (int i = 0; i < kTempSlots && f->slot_ < 0; ++i) {
      if (temp_slots[i].used.load()) continue;
      std::memcpy(temp_slots[i].path, f->temp_.c_str(), f->temp_.size() + 1);
      temp_slots[i].used.store(true);
      f->slot_ = i;
    }
  }
  // The mask can only be read by setting it, hence the second call. mkstemp makes the file private
  // to its owner; with a mask of 022 the fchmod below gives the usual 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(f->fd_, 0666 & ~mask);
  return f;
}

OutputFile::~OutputFile() {
  // commit sets fd_ to -1, so this runs only for a file that was given up.
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
  // Released after the unlink, so that an interrupt in between still finds the path.
  if (slot_ >= 0) temp_slots[slot_].used.store(false);
}

common::Error OutputFile::error(int err) const {
  return common::make_error("cannot write the " + what_ +
                          (err ? std::string(": ") + std::strerror(err) : std::string()));
}

common::Status OutputFile::append(std::span<const uint8_t> bytes) {
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done until all are out.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so the error is then worded without a system reason.
    if (n <= 0) return error(n < 0 ? errno : 0);
    done += static_cast<size_t>(n);
  }
  return common::Ok{};
}

common::Status OutputFile::overwrite(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite leaves the file position alone, so a later append still continues where the last one
    // ended.
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return error(n < 0 ? errno : 0);
    done += static_cast<size_t>(n);
  }
  return common::Ok{};
}

common::Status OutputFile::commit() {
  if (fd_ == STDOUT_FILENO) return common::Ok{};
  const int fd = fd_;
  // Cleared before closing so that the destructor neither closes the descriptor again nor unlinks
  // the path.
  fd_ = -1;
  // close can report a write error that was delayed until now, so it must succeed before the
  // rename replaces the old file.
  if (::close(fd) != 0) {
    // Saved first because unlink may change errno.
    const int err = errno;
    ::unlink(temp_.c_str());
    return error(err);
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    return error(err);
  }
  return common::Ok{};
}

int save(const render::Image& image, const std::string& path) {
  auto bytes = render::encode_png(image);
  if (!bytes) return fail(path, bytes.error().message);
  return save_bytes(bytes.value(), path);
}

int save_bytes(const std::vector<uint8_t>& bytes, const std::string& path) {
  // On the early returns below, destroying file removes the hidden file.
  auto file = OutputFile::open(path, "picture");
  if (!file) return fail(path, file.error().message);
  if (auto done = file.value()->append(bytes); !done) return fail(path, done.error().message);
  if (auto done = file.value()->commit(); !done) return fail(path, done.error().message);
  return 0;
}

}  // namespace cli
