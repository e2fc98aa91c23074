#include "watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "common/locations.h"
#include "common/process.h"

namespace serve {

namespace {

using Clock = std::chrono::steady_clock;

// After a change the watcher waits this long for the folder to go quiet, so
// that an editor's save (a temporary file, a rename, a second write) starts
// one build, not several.
constexpr auto kQuiet = std::chrono::milliseconds(30);

// What an editor or the file system leaves beside the sources: no build.
bool ignored(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '#' || name.back() == '~') return true;
  for (const char* suffix : {".swp", ".swx", ".tmp"})
    if (name.size() > std::strlen(suffix) &&
        name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
      return true;
  return name == "4913";  // vim's probe of whether it may write the folder
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::string gauge_folder(const std::string& source_dir, const std::string& module_path) {
  namespace fs = std::filesystem;
  if (source_dir.empty()) return "";
  const fs::path folder = fs::path(source_dir) / "gauges" / fs::path(module_path).stem();
  std::error_code ec;
  return fs::is_regular_file(folder / "gauge.json", ec) ? folder.string() : "";
}

WatchOptions built_watch_options() {
  WatchOptions options;
  const common::Locations& found = common::locations();
  options.source_dir = found.source_dir.string();
  options.build_dir = found.modules_build_dir.string();
  options.cmake = found.cmake;
  return options;
}

std::string build_output_dir(const std::string& build_dir) {
  std::ifstream cache(std::filesystem::path(build_dir) / "CMakeCache.txt");
  const std::string key = "GAU_OUTPUT_DIR:";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const size_t eq = line.find('=');
    return eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return "";
}

std::vector<std::string> build_command(const WatchOptions& options, const std::string& module) {
  // A gauge's build has two links that may run side by side (the module and
  // its debug copy) and nothing else in parallel.
  const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
  return {options.cmake, "--build", options.build_dir, "-j", std::to_string(jobs),
          "--target", "module_" + module};
}

BuildResult run_build(const std::vector<std::string>& argv, int stop_fd) {
  common::ProcessOptions options;
  options.with_stderr = true;
  options.max_output = kMaxBuildLog;
  options.keep_last = true;
  options.stop_fd = stop_fd;
  common::ProcessResult run = common::run_process(argv, options);
  BuildResult result;
  if (!run.started) {
    result.log = "cannot run " + argv[0] + ": " + run.start_error;
    return result;
  }
  result.ok = run.succeeded;
  result.log = std::move(run.output);
  if (run.stopped) result.log += "\n(the build was stopped)\n";
  return result;
}

struct Watcher::Impl {
  std::vector<Folder> folders;
  Started started;
  Built built;
  int inotify = -1;
  int stop = -1;  // an eventfd: readable once the watcher is to stop
  std::map<int, size_t> by_watch;  // inotify watch descriptor -> index in folders
  std::thread thread;

  struct Pending {
    Clock::time_point first, last;
    std::string changed, latest;  // the first file seen, and the last
  };
  std::map<size_t, Pending> pending;  // by index in folders

  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] auto n = write(stop, &one, sizeof one);
      thread.join();
    }
    if (inotify >= 0) close(inotify);
    if (stop >= 0) close(stop);
  }

  // Reads what the kernel reports; each change to a file of a folder marks
  // that folder's gauge for a build.
  void read_events() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(inotify, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const auto folder = by_watch.find(event->wd);
        if (folder == by_watch.end() || (event->mask & IN_ISDIR)) continue;
        const std::string name = event->len ? event->name : "";
        if (ignored(name)) continue;
        const auto now = Clock::now();
        // The first file seen names the build; later ones join it.
        auto [it, fresh] = pending.try_emplace(folder->second, Pending{now, now, name, name});
        it->second.last = now;
        it->second.latest = name;
      }
    }
  }

  void run() {
    for (;;) {
      // Wait for events, or until the first pending folder has been quiet
      // long enough.
      int timeout = -1;
      std::optional<size_t> due;
      for (const auto& [index, p] : pending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            p.last + kQuiet - Clock::now());
        const int ms = static_cast<int>(std::max<int64_t>(0, left.count()));
        if (timeout < 0 || ms < timeout) timeout = ms, due = index;
      }
      pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (fds[0].revents & POLLIN) {
        read_events();
        continue;
      }
      if (!due) continue;
      const Pending p = pending[*due];
      if (Clock::now() < p.last + kQuiet) continue;
      pending.erase(*due);
      const Folder& folder = folders[*due];
      // A tool that writes a temporary file and renames it over the source
      // (sed -i) is named by the file it wrote last.
      std::error_code ec;
      const std::string changed =
          std::filesystem::exists(std::filesystem::path(folder.path) / p.changed, ec) ? p.changed
                                                                                     : p.latest;
      started(folder.gauge, changed);
      BuildResult result = run_build(folder.command, stop);
      result.changed = changed;
      result.seconds = std::chrono::duration<double>(Clock::now() - p.first).count();
      built(folder.gauge, result);
    }
  }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::~Watcher() = default;

common::Result<std::unique_ptr<Watcher>> Watcher::start(std::vector<Folder> folders, Started started,
                                                      Built built) {
  auto impl = std::make_unique<Impl>();
  impl->folders = std::move(folders);
  impl->started = std::move(started);
  impl->built = std::move(built);
  impl->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl->stop = eventfd(0, EFD_CLOEXEC);
  if (impl->inotify < 0 || impl->stop < 0)
    return common::make_error("cannot watch the gauge folders: " + errno_text());
  for (size_t i = 0; i < impl->folders.size(); ++i) {
    const std::string& path = impl->folders[i].path;
    const int wd = inotify_add_watch(impl->inotify, path.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_CREATE | IN_ONLYDIR);
    if (wd < 0) return common::make_error("cannot watch " + path + ": " + errno_text());
    impl->by_watch[wd] = i;
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

}  // namespace serve
