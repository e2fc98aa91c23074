// The workbench over HTTP: the page (built into the program) and the JSON
// API under /api/ that the page and scripts use (routes.h). Every request
// is treated as untrusted: it must pass the policy (policy.h), a POST must
// carry a small JSON body, and gauges are addressed by index or gauge name
// only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "live.h"
#include "panel_bench.h"
#include "policy.h"
#include "watch.h"
#include "workbench.h"

namespace serve {

// The largest request body accepted, in bytes, sized or chunked.
inline constexpr size_t kMaxBody = 16 * 1024;
// The most a request's line and header fields may take together, in bytes,
// and the most header fields it may have.
inline constexpr size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr size_t kMaxHeaderFields = 100;
// The most connections served at once (fewer when the open-file limit
// leaves fewer). A new client beyond them takes the slot of the connection
// idle longest; with none idle it is closed as it comes.
inline constexpr size_t kMaxConnections = 8192;
// The most connections that may hold an event stream open at once (503
// beyond).
inline constexpr size_t kMaxStreams = 64;
// Raises the soft limit on open files to the hard one; the limit now.
size_t raise_open_file_limit();

// One thread handles every connection, event-driven: a slow or idle client
// costs a socket and a small buffer, never a thread. Each request is read
// whole within its time and size limits, then answered on that thread (the
// page, refusals, a gauge's last state) or queued on its gauge's worker
// (anything that runs guest code or draws), one worker a gauge. Requests
// on one connection are answered in the order they came.
class Server {
 public:
  // With a panel, its page and its routes (/api/panel...) are served too,
  // its guest work on a worker of its own.
  // max_connections: at most kMaxConnections, and fewer when the open-file
  // limit leaves fewer.
  Server(Workbench& workbench, ListenAddress address, PanelBench* panel = nullptr,
         size_t max_connections = kMaxConnections);
  ~Server();  // stops serving; a request a worker runs is finished first

  // Binds the socket; the port is the one bound (the free one for port 0).
  // The error gives the address and the system's words.
  common::Result<int> bind();
  // Serves on the bound socket until stop(): in this thread, or in one of its
  // own.
  void serve();
  void start();
  void stop();
  // "HOST:PORT" and "http://HOST:PORT/", once bound.
  std::string host_port() const;
  std::string url() const;
  // The connections open now.
  size_t connections() const;
  // Queues a job on the panel's worker, where its requests run; false when
  // there is no panel, or its queue is full or stopped.
  bool post_to_panel(std::function<void()> job);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// gaugehost serve: loads the modules, binds, prints the page's address on
// out (and on err a warning when the address is reachable from other
// machines), then serves until the process ends. The exit code: 1 when a
// module does not load or the address cannot be bound (in use, or not this
// machine's), or when watching was asked for and nothing can be watched.
// It raises the open-file limit first.
// With panel.panel set, the panel (and its flight) is served beside the
// files, and the address printed is the panel's page. With watch options each
// served module with a gauges/<module>/ folder in the project is rebuilt and
// reloaded when a file there changes (watch()). With live.live set (and a
// panel), the feed's lines set the panel's variables (LiveFeed); SIGINT and
// SIGTERM then end serving cleanly, the recording (live.record) written
// whole, and the exit code is 1 when the recording could not be written.
int run(const std::vector<std::string>& files, const ListenAddress& address,
        const gaugehost::LoadOptions& load, std::ostream& out, std::ostream& err,
        const PanelServe& panel = {},
        const std::optional<WatchOptions>& watch_options = std::nullopt,
        const LiveServe& live = {});

// Starts the live loop for the served files: each that has a folder under
// options.source_dir/gauges/ is watched, and its state notes each build.
common::Result<std::unique_ptr<Watcher>> watch(Workbench& workbench,
                                             const std::vector<std::string>& files,
                                             const WatchOptions& options, std::ostream& err);

}  // namespace serve
