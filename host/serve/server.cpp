/*
 * Starts, runs and stops the HTTP server, and wires it to the gauges, the optional panel, the
 * folder watcher and the live feed. run() opens the modules and the panel, binds the socket,
 * prints the address and then serves in its own thread. bind() must succeed before serve() or
 * start(), since it opens the listening socket and builds the policy from the port really bound.
 * stop() ends the event loop first and the work queues after it. With a live feed, a signal thread
 * calls stop(), and run() then closes the feed and reports on the recording.
 */
#include "server.h"

#include <pthread.h>
#include <signal.h>

#include <sys/resource.h>

#include <boost/beast/core.hpp>
#include <filesystem>
#include <ostream>

#include "common/locations.h"
#include "common/text.h"
#include "server_impl.h"
#include "watch.h"

namespace serve {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// With a soft limit of 1024 and a hard one of 4096 this returns 4096. If raising fails, the old
// soft limit is returned; if the limit cannot even be read, 1024 is assumed. An unlimited value
// becomes 1048576, so callers get an ordinary number.
size_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(limit.rlim_cur);
}

Server::Server(Workbench& workbench, ListenAddress address, PanelBench* panel,
               size_t max_connections)
    : impl_(std::make_unique<Impl>(workbench, std::move(address), panel, max_connections)) {}

// May follow an earlier stop(), as it does at the end of run() with a feed, so stop() has to bear
// being called again.
Server::~Server() { stop(); }

common::Result<int> Server::bind() {
  Impl& s = *impl_;
  const ListenAddress& a = s.address;
  const std::string where = host_port();
  beast::error_code ec;
  // make_address reads only numeric addresses, so "localhost" is replaced by hand and means IPv4
  // loopback here.
  const auto ip = asio::ip::make_address(a.host == "localhost" ? "127.0.0.1" : a.host, ec);
  if (ec) return common::make_error("cannot listen on " + where + ": " + ec.message());
  const tcp::endpoint endpoint(ip, static_cast<uint16_t>(a.port));
  // Address reuse lets a restart bind while old connections linger; two
  // servers can never share the port (no SO_REUSEPORT).
  s.acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first failure when it
  // is tested below.
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    // Closing reports into its own variable, so that ec keeps the cause for the message.
    s.acceptor.close(ignored);
    return common::make_error("cannot listen on " + where + ": " + ec.message());
  }
  // For port 0 the system picks a free port, and this is where it becomes known.
  s.port = s.acceptor.local_endpoint().port();
  // The policy compares the port in the Host header with the bound one, so it cannot be built any
  // earlier.
  s.policy.emplace(s.address, s.port);
  return s.port;
}

void Server::serve() {
  // Accepting is set up before run(), because an io_context with no work returns from run() at
  // once.
  impl_->accept();
  impl_->io.run();
}

void Server::start() {
  impl_->thread = std::thread([this] { serve(); });
}

// Must not be called on the thread start() made, which would then join itself.
void Server::stop() {
  Impl& s = *impl_;
  asio::post(s.io, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
  });
  s.io.stop();
  // Only start() leaves a thread to join. It is joined before the queues stop, so that its
  // connections can no longer queue requests.
  if (s.thread.joinable()) s.thread.join();
  s.queues.stop();
}

std::string Server::host_port() const {
  const ListenAddress& a = impl_->address;
  // A colon marks an IPv6 address, which needs brackets to keep the port apart: "::1" becomes
  // "[::1]:8380".
  const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  // Before bind() the port is still 0 and the requested one is shown, which is what the bind
  // errors print.
  return host + ":" + std::to_string(impl_->port ? impl_->port : a.port);
}

std::string Server::url() const { return "http://" + host_port() + "/"; }

size_t Server::connections() const { return impl_->connections; }

bool Server::post_to_panel(std::function<void()> job) {
  // Gauges are numbered from 0, so the panel's queue takes the next number: with three gauges it
  // is 3.
  return impl_->panel && impl_->queues.post(impl_->workbench.size(), std::move(job));
}

common::Result<std::unique_ptr<Watcher>> watch(Workbench& workbench,
                                             const std::vector<std::string>& files,
                                             const WatchOptions& options, std::ostream& err) {
  // Only the folders of the modules served, under the project given at the
  // start, each with its fixed build command.
  std::vector<Watcher::Folder> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string folder = gauge_folder(options.source_dir, files[i]);
    // Files without a folder are skipped but the others keep their index: if only the second of
    // three is skipped, gauges 0 and 2 are watched.
    if (folder.empty()) continue;
    const std::string module = std::filesystem::path(files[i]).stem().string();
    folders.push_back({i, folder, build_command(options, module)});
  }
  if (folders.empty())
    return common::make_error("--watch: no module served has a folder under " + options.source_dir +
                            "/gauges/");
  // A rebuild reloads the file served: one the build does not write stays
  // as it was.
  const std::string written = build_output_dir(options.build_dir);
  for (const Watcher::Folder& f : folders) {
    std::error_code ec;
    const auto served = std::filesystem::weakly_canonical(files[f.gauge], ec).parent_path();
    // A mismatch is only a warning, and watching goes on. Both sides are made canonical so that a
    // symlink or ".." does not make one folder look like two.
    if (!written.empty() && served != std::filesystem::weakly_canonical(written, ec))
      err << "gaugehost: serve: warning: "
          << common::printable(files[f.gauge] + " is not where " + options.build_dir + " writes its module (" +
                               written + "/): a rebuild will not change it")
          << '\n';
  }
  for (const Watcher::Folder& f : folders) {
    // This loop has to come before Watcher::start, which takes the folders by move and may report
    // builds from then on.
    workbench.watch(f.gauge, f.path);
    std::string command;
    for (const std::string& a : f.command) command += (command.empty() ? "" : " ") + a;
    err << "gaugehost: serve: watching " << common::printable(f.path + "/ (rebuilt with " + command + ")")
        << '\n';
  }
  // Both callbacks hold the workbench by reference, so it must outlive the watcher; run() declares
  // the watcher later and so destroys it first.
  return Watcher::start(
      std::move(folders),
      [&workbench](size_t g, const std::string& changed) { workbench.building(g, changed); },
      [&workbench](size_t g, const BuildResult& r) {
        workbench.built(g, r.ok, r.changed, r.seconds, r.log);
      });
}

// Locals are declared in order of dependence: workbench, panel, server, feed, watcher. They are
// destroyed in reverse, so each goes before what it refers to, also on the early error returns.
int run(const std::vector<std::string>& files, const ListenAddress& address,
        const gaugehost::LoadOptions& load, std::ostream& out, std::ostream& err,
        const PanelServe& panel_files, const std::optional<WatchOptions>& watch_options,
        const LiveServe& live_options) {
  // With a live feed, SIGINT and SIGTERM are taken by a thread of their
  // own, which stops the server; the feed and its recording are then ended
  // in order. They are blocked here, before any thread starts (the
  // modules' watchdogs among them), so that every thread inherits the mask.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  if (!live_options.live.empty() && !panel_files.panel.empty())
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  // Every client holds a file; many idle ones must not starve the others.
  raise_open_file_limit();
  WorkbenchOptions options;
  options.load = load;
  // The source tree's gauge.json files, when run from its build tree.
  options.source_dir = common::locations().source_dir.string();
  // The project watched is also the one the data files come from.
  if (watch_options) options.source_dir = watch_options->source_dir;
  auto workbench = Workbench::open(files, options);
  if (!workbench) {
    err << "gaugehost: serve: " << common::printable(workbench.error().message) << '\n';
    return 1;
  }
  std::unique_ptr<PanelBench> panel;
  if (!panel_files.panel.empty()) {
    auto opened = PanelBench::open(panel_files, options);
    if (!opened) {
      err << "gaugehost: serve: " << common::printable(opened.error().message) << '\n';
      return 1;
    }
    panel = std::move(opened).value();
  }
  // The signals were blocked on the panel's file name, not on this flag. The two agree, because a
  // named panel that failed to open has already returned.
  const bool live = !live_options.live.empty() && panel;
  Server server(**workbench, address, panel.get());
  std::unique_ptr<LiveFeed> feed;
  if (live) {
    // Feed jobs go through the server's queue to the panel's worker, so they take turns with the
    // panel's HTTP requests rather than running beside them.
    auto opened = LiveFeed::open(live_options, *panel, [&server](std::function<void()> job) {
      return server.post_to_panel(std::move(job));
    });
    if (!opened) {
      err << "gaugehost: serve: " << common::printable(opened.error().message) << '\n';
      return 1;
    }
    feed = std::move(opened).value();
  }
  // Binding precedes watching, so an address in use ends the program before any watcher starts,
  // and the warning and address below show the real port.
  auto port = server.bind();
  if (!port) {
    err << "gaugehost: serve: " << common::printable(port.error().message) << '\n';
    return 1;
  }
  std::unique_ptr<Watcher> watcher;
  if (watch_options) {
    auto started = watch(**workbench, files, *watch_options, err);
    if (!started) {
      err << "gaugehost: serve: " << common::printable(started.error().message) << '\n';
      return 1;
    }
    watcher = std::move(started).value();
  }
  if (!is_loopback(address.host))
    err << "gaugehost: serve: warning: listening on " << server.url()
        << ", which other machines may reach; the page has no login, and anyone who reaches "
           "it can drive the gauges\n";
  // The socket already listens, so a client may connect as soon as it reads this line; endl
  // flushes it for a reader on a pipe.
  out << server.url() << (panel ? "panel.html" : "") << std::endl;
  if (!feed) {
    server.serve();
    return 0;
  }
  err << "gaugehost: serve: the panel follows the feed on " << feed->where()
      << (live_options.record.empty() ? "" : ", recorded into " + common::printable(live_options.record))
      << '\n';
  feed->start();
  // A signal that came earlier is not lost: being blocked, it stays pending until sigwaitinfo
  // takes it.
  std::thread signals([&server, &err, stopping] {
    siginfo_t info{};
    // sigwaitinfo can fail when another signal's handler interrupts it, so the wait is repeated.
    while (sigwaitinfo(&stopping, &info) < 0) {
    }
    err << "gaugehost: serve: stopping on " << (info.si_signo == SIGINT ? "SIGINT" : "SIGTERM")
        << " (from process " << info.si_pid << ")\n";
    // Makes serve() return in the main thread. If it comes before serve() has begun, run() still
    // returns at once, because a stopped io_context stays stopped.
    server.stop();
  });
  server.serve();
  signals.join();
  // The event loop has returned by now, so the queues are stopped with no connection left to add
  // to them.
  server.stop();
  // The feed ends after the queues; a line that arrives in between gets false from post_to_panel.
  auto rows = feed->stop();
  if (!rows) {
    err << "gaugehost: serve: " << common::printable(rows.error().message) << '\n';
    return 1;
  }
  if (!live_options.record.empty())
    err << "gaugehost: serve: wrote " << common::printable(live_options.record) << ": " << *rows << " rows\n";
  return 0;
}

}  // namespace serve
