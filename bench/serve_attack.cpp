// The workbench under attack: a live `gaugehost serve` (the program given,
// so that two builds can be compared), pinned to one core, and on another
// core the attacks of a careful client on 127.0.0.1: slow clients and idle
// connections while a normal client times its requests, a gauge that runs to
// its instruction budget under 16 clients while another is timed, bodies
// and headers past the limits, pipelined requests, more keep-alive
// connections than the server has slots, the demo panel's picture loaded
// by another site's page and by its own, a second server on the same port.
// Prints Markdown; it reports figures and never fails on one.
//
//   serve_attack GAUGEHOST [--modules DIR] [--hostile DIR] [--slow N] [--idle N]
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gaugedata/gauge_data.h"
#include "http_client.h"
#include "report.h"
#include "serve_child.h"

namespace {

using Clock = std::chrono::steady_clock;
using http_client::Connection;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void pin_to_core(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

using bench::ServeChild;

// The server on core 0 (the clients elsewhere), its stderr kept for what a
// refused start says.
constexpr ServeChild::Options kServerOptions{.first_core = true, .keep_stderr = true};

// Latencies in ms; a request with no answer counts as the client's timeout.
struct Sample {
  std::vector<double> ms;
  int failed = 0;
  void add(double t, bool ok) {
    ms.push_back(t);
    failed += !ok;
  }
  double at(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
  }
  std::string text() const {
    return bench::fixed(at(0.5), 1) + " / " + bench::fixed(at(0.99), 1) + " / " +
           bench::fixed(at(1.0), 1) + " ms (" + std::to_string(ms.size()) + " requests" +
           (failed ? ", " + std::to_string(failed) + " unanswered or failed" : "") + ")";
  }
};

constexpr auto kClientTimeout = std::chrono::seconds(10);

// count requests, each on a connection of its own (as a script or a new
// page would), GET or POST alternately, spread over `spread` at least and
// stopped when `allowed` has gone.
void time_normal(int port, int count, std::chrono::seconds spread, std::chrono::seconds allowed,
                 Sample& get, Sample& post, const std::string& gauge = "0",
                 const std::string& variable = "328") {
  const auto begin = Clock::now(), end = begin + allowed;
  for (int i = 0; i < count && Clock::now() < end; ++i) {
    std::this_thread::sleep_until(begin + spread * i / count);
    const auto start = Clock::now();
    Connection c(port, kClientTimeout);
    http_client::Answer a;
    if (i % 2 == 0) {
      a = c.request("GET", "/api/gauges/" + gauge, "", "", {}, port);
      get.add(ms_since(start), a.status == 200);
    } else {
      a = c.request("POST", "/api/gauges/" + gauge + "/variables",
                    "{\"values\": {\"" + variable + "\": " + std::to_string(i % 100) + "}}",
                    "application/json", {}, port);
      post.add(ms_since(start), a.status == 200);
    }
  }
}

// Slow clients (one byte of a request a second each) and idle keep-alive
// connections (one request answered, then nothing), each opened again when
// the server closes it, until stopped.
class Siege {
 public:
  Siege(int port, int slow, int idle) : port_(port), slow_(slow), idle_(idle) {
    thread_ = std::thread([this] { run(); });
  }
  ~Siege() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int reopened() const { return reopened_; }
  int held() const { return held_; }

 private:
  struct Client {
    Connection c;
    bool slow;
    size_t sent = 0;
  };
  void run() {
    const std::string slow_request =
        "GET /api/gauges/0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nUser-Agent: one-byte-a-second\r\n" + std::string(2000, 'x') + "\r\n\r\n";
    std::list<Client> clients;
    auto open = [&](bool slow) {
      Client client{Connection(port_, std::chrono::milliseconds(2000)), slow};
      if (!client.c.ok()) return false;
      // One request (its answer read and dropped below) leaves the
      // connection alive and idle.
      if (!slow)
        client.c.send("GET /api/gauges/0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\n\r\n");
      clients.push_back(std::move(client));
      return true;
    };
    int slow_missing = slow_, idle_missing = idle_;
    auto next_byte = Clock::now();
    while (!stopping_) {
      // Opens what is missing, a fifth of a second at a time.
      const auto opening = Clock::now() + std::chrono::milliseconds(200);
      while (idle_missing > 0 && !stopping_ && Clock::now() < opening && open(false)) --idle_missing;
      while (slow_missing > 0 && !stopping_ && Clock::now() < opening && open(true)) --slow_missing;
      // Reopens what the server closed; the slow ones get their next byte.
      std::vector<pollfd> fds;
      for (Client& c : clients) fds.push_back({c.c.fd(), POLLIN | POLLRDHUP, 0});
      poll(fds.data(), fds.size(), 100);
      size_t i = 0;
      for (auto it = clients.begin(); it != clients.end(); ++i) {
        if (fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
          char buffer[4096];
          if (recv(it->c.fd(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0 || it->slow) {
            (it->slow ? slow_missing : idle_missing)++;
            it = clients.erase(it);
            ++reopened_;
            continue;
          }
        }
        ++it;
      }
      if (Clock::now() >= next_byte) {
        next_byte += std::chrono::seconds(1);
        for (Client& c : clients)
          if (c.slow && c.sent < slow_request.size()) {
            if (::send(c.c.fd(), slow_request.data() + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
              ++c.sent;
          }
      }
      held_ = static_cast<int>(clients.size());
    }
  }

  int port_, slow_, idle_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> reopened_{0}, held_{0};
  std::thread thread_;
};

std::string mib(long kib) { return bench::fixed(static_cast<double>(kib) / 1024.0, 1) + " MiB"; }

// Sends a request in pieces while watching for an answer; the status (0:
// none), the bytes sent and the time.
struct Flood {
  int status = 0;
  size_t sent = 0;
  double ms = 0;
};
Flood flood(int port, const std::string& head, const std::string& piece, size_t pieces,
            const std::string& tail) {
  Flood f;
  const auto start = Clock::now();
  Connection c(port, std::chrono::seconds(20));
  if (!c.ok()) return f;
  bool ok = c.send(head);
  for (size_t i = 0; ok && i < pieces; ++i) {
    ok = c.send(piece);
    if (ok) f.sent += piece.size();
    pollfd p{c.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) == 1) break;  // answered before the end
    if (ms_since(start) > 30000) break;
  }
  if (ok) c.send(tail);
  f.status = c.read().status;
  f.ms = ms_since(start);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: serve_attack GAUGEHOST [--modules DIR] [--hostile DIR] [--slow N] [--idle N]\n";
    return 2;
  }
  const std::string program = argv[1];
  std::string modules = GAU_DIR, hostile = HOSTILE_DIR;
  int slow = 256, idle = 1000;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--modules")) modules = argv[i + 1];
    else if (!std::strcmp(argv[i], "--hostile")) hostile = argv[i + 1];
    else if (!std::strcmp(argv[i], "--slow")) slow = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--idle")) idle = std::atoi(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  // The clients on the other core, with files enough for all of them.
  pin_to_core(std::thread::hardware_concurrency() > 1 ? 1 : 0);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  // Every gauge of the list, then the one at its budget.
  auto gauges = gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges");
  if (!gauges) {
    std::cerr << "serve_attack: " << gauges.error().message << "\n";
    return 1;
  }
  std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0"};
  for (const gaugedata::GaugeData& g : gauges.value()) args.push_back(modules + "/" + g.file());
  args.push_back(hostile + "/loop_forever.gau");
  const std::string burner = std::to_string(gauges->size());

  ServeChild server = ServeChild::start(program, args, kServerOptions);
  if (server.port == 0) {
    std::cerr << "serve_attack: " << program << " did not print its address\n";
    server.stop();
    return 1;
  }
  const int port = server.port;
  bench::Table table({"attack", "figure"}, " ");

  // Quiet: the normal client alone.
  Sample get0, post0;
  time_normal(port, 200, std::chrono::seconds(2), std::chrono::seconds(30), get0, post0);
  const long idle_rss = server.status_kib("VmRSS:"), idle_files = server.open_files();
  table.row({"quiet: GET / POST median / p99 / max", get0.text() + "; " + post0.text()});
  table.row({"quiet: RSS, open files", mib(idle_rss) + ", " + std::to_string(idle_files)});

  // Slow and idle clients held open while the normal client is timed.
  {
    Siege siege(port, slow, idle);
    // Every attacker connected (or 20 s gone) before the timing starts.
    const auto ready = Clock::now() + std::chrono::seconds(20);
    while (siege.held() < slow + idle && Clock::now() < ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long peak = 0;
    int fewest = slow + idle, most = 0;
    std::atomic<bool> timing{true};
    std::thread rss([&] {
      while (timing) {
        peak = std::max(peak, server.status_kib("VmRSS:"));
        fewest = std::min(fewest, siege.held());
        most = std::max(most, siege.held());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    // Long enough for the slow clients to be let go and come back.
    Sample get, post;
    time_normal(port, 300, std::chrono::seconds(20), std::chrono::seconds(90), get, post);
    timing = false;
    rss.join();
    const int reopened = siege.reopened();
    const std::string what = std::to_string(slow) + " slow + " + std::to_string(idle) + " idle";
    table.row({what + ": GET median / p99 / max", get.text()});
    table.row({what + ": POST median / p99 / max", post.text()});
    table.row({what + ": connections held while timed (fewest to most), reopened in all",
               std::to_string(fewest) + " to " + std::to_string(most) + ", " +
                   std::to_string(reopened)});
    table.row({what + ": peak RSS (over quiet)",
               mib(peak) + " (+" + mib(std::max(0L, peak - idle_rss)) + ")"});
    siege.stop();
  }
  // After the attackers leave: the open files back where they were.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  table.row({"2 s after they stop: open files (quiet)",
             std::to_string(server.open_files()) + " (" + std::to_string(idle_files) + ")"});

  // A gauge at its budget under 16 clients; another gauge timed meanwhile.
  {
    std::atomic<bool> burning{true};
    std::atomic<int> burns{0};
    std::vector<std::thread> burners;
    for (int i = 0; i < 16; ++i)
      burners.emplace_back([&] {
        Connection c(port, std::chrono::seconds(30));
        while (burning) {
          auto a = c.request("POST", "/api/gauges/" + burner + "/variables",
                             R"({"values": {"1": 666}})", "application/json", {}, port);
          if (a.status == 0) c = Connection(port, std::chrono::seconds(30));
          if (a.status == 200) ++burns;
        }
      });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Sample get, post;
    time_normal(port, 200, std::chrono::seconds(5), std::chrono::seconds(60), get, post);
    burning = false;
    for (std::thread& t : burners) t.join();
    table.row({"16 clients on a gauge at its budget: another gauge's GET", get.text()});
    table.row({"16 clients on a gauge at its budget: another gauge's POST", post.text()});
    table.row({"16 clients on a gauge at its budget: their requests answered 200", std::to_string(burns.load())});
  }

  // Bodies and headers past the limits.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  {
    const long before = server.status_kib("VmRSS:");
    const std::string spaces(64 * 1024, ' ');
    std::string chunk;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", spaces.size());
    chunk = size + spaces + "\r\n";
    const std::string json = R"({"values": {"14": 77}})";
    std::snprintf(size, sizeof size, "%zx\r\n", json.size());
    const Flood f = flood(port,
                          "POST /api/gauges/4/variables HTTP/1.1\r\n" + host +
                              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              size + json + "\r\n",
                          chunk, 10 * 16, "0\r\n\r\n");
    const long after = server.status_kib("VmRSS:");
    // Whether the value in front of the spaces was taken.
    const std::string state = http_client::ask(port, "GET", "/api/gauges/4").body;
    const bool changed = state.find(R"("value":77.0)") != std::string::npos;
    table.row({"10 MiB chunked body: status, bytes sent, time, RSS, value taken",
               std::to_string(f.status) + ", " + bench::grouped(f.sent) + ", " +
                   bench::fixed(f.ms, 0) + " ms, " + mib(before) + " to " + mib(after) + ", " +
                   (changed ? "yes" : "no")});
  }
  {
    const long before = server.status_kib("VmRSS:");
    const Flood f = flood(port, "GET /api/gauges/0 HTTP/1.1\r\n" + host,
                          [] {
                            std::string many;
                            for (int i = 0; i < 1000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
                            return many;
                          }(),
                          2000, "\r\n");
    const long after = server.status_kib("VmRSS:");
    table.row({"two million short headers: status, bytes sent, time, RSS",
               std::to_string(f.status) + ", " + bench::grouped(f.sent) + ", " +
                   bench::fixed(f.ms, 0) + " ms, " + mib(before) + " to " + mib(after)});
  }

  // Three requests in one write.
  {
    Connection c(port, std::chrono::seconds(5));
    std::string three;
    for (const char* g : {"0", "1", "2"})
      three += std::string("GET /api/gauges/") + g + " HTTP/1.1\r\n" + host + "\r\n";
    c.send(three);
    std::string order;
    for (int i = 0; i < 3; ++i) {
      const auto a = c.read();
      if (a.status == 0) break;
      const auto index = a.body.rfind("\"index\":");
      order += (order.empty() ? "" : ", ") +
               (index == std::string::npos ? std::string("?") : a.body.substr(index + 8, 1));
    }
    table.row({"three pipelined GETs (gauges 0, 1, 2): answered", order.empty() ? "none" : order});
  }

  // More keep-alive connections than the server has slots: each made one
  // request and waits. The normal client then takes the slot of the one
  // idle longest.
  {
    constexpr int kFlood = 8300;
    std::vector<Connection> held;
    held.reserve(kFlood);
    const auto start = Clock::now();
    int answered = 0;
    for (int i = 0; i < kFlood; ++i) {
      held.emplace_back(port, std::chrono::seconds(2));
      answered += held.back().request("GET", "/api/changes", "", "", {}, port).status == 200;
    }
    const double opening = ms_since(start);
    Sample get, post;
    time_normal(port, 100, std::chrono::seconds(2), std::chrono::seconds(30), get, post);
    int closed = 0;
    for (Connection& c : held) {
      pollfd p{c.fd(), POLLIN, 0};
      if (poll(&p, 1, 0) == 1) closed += c.closed_by_server();
    }
    table.row({std::to_string(kFlood) + " keep-alive connections: answered, opened in",
               std::to_string(answered) + ", " + bench::fixed(opening / 1000, 1) + " s"});
    table.row({std::to_string(kFlood) + " keep-alive connections: then GET median / p99 / max",
               get.text()});
    table.row({std::to_string(kFlood) + " keep-alive connections: then POST median / p99 / max",
               post.text()});
    table.row({std::to_string(kFlood) + " keep-alive connections: closed by the server to make room",
               std::to_string(closed)});
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The demo panel's picture as another site's page would load it (70
  // images at zoom 11), then as the panel's own page asks at its largest
  // zoom.
  {
    ServeChild panel = ServeChild::start(program, {"serve", "--listen", "127.0.0.1:0", "--panel",
                                                   std::string(SOURCE_DIR) + "/panels/demo/panel.json"},
                                         kServerOptions);
    if (panel.port != 0) {
      auto pictures = [&](const std::string& zoom, const http_client::Headers& headers) {
        std::vector<std::thread> loaders;
        std::mutex mutex;
        std::map<int, int> statuses;
        const auto start = Clock::now();
        for (int i = 0; i < 70; ++i)
          loaders.emplace_back([&, i] {
            const auto a = http_client::ask(panel.port, "GET",
                                            "/api/panel/picture.png?zoom=" + zoom + "&n=" + std::to_string(i),
                                            "", "", headers);
            std::lock_guard lock(mutex);
            ++statuses[a.status];
          });
        for (std::thread& t : loaders) t.join();
        std::string counts;
        for (auto [status, n] : statuses)
          counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(status);
        return counts + "; all answered in " + bench::fixed(ms_since(start), 0) + " ms";
      };
      table.row({"70 cross-site panel pictures at zoom 11",
                 pictures("11", {{"Sec-Fetch-Site", "cross-site"}})});
      table.row({"70 of the panel's own pictures at zoom 11", pictures("11", {{"Sec-Fetch-Site", "same-origin"}})});
      table.row({"70 of the panel's own pictures at its largest zoom (5)",
                 pictures("5", {{"Sec-Fetch-Site", "same-origin"}})});
    }
    panel.stop();
  }

  // A second server on the same port.
  {
    std::vector<std::string> again = {"serve", "--listen", "127.0.0.1:" + std::to_string(port),
                                      modules + "/zunep.gau"};
    ServeChild second = ServeChild::start(program, again, kServerOptions);
    int code = second.wait_exit(std::chrono::seconds(3));
    std::string said = second.err;
    if (code == -1) {
      said = "still running after 3 s";
      second.stop();
    }
    while (!said.empty() && said.back() == '\n') said.pop_back();
    table.row({"a second server on the port: exit code, words",
               std::to_string(code) + ", `" + said + "`"});
  }

  std::cout << "### Under attack\n\n`serve_attack " << program
            << "`: the server (every gauge's module and `loop_forever.gau`, whose callback "
               "runs to the instruction budget at 666) pinned to one core, the clients on the "
               "other. The normal client's times run from connect to the whole answer, each "
               "request on a new connection: GET /api/gauges/0 and POST a value of 328 to it, "
               "alternately, spread over 2 s (quiet), 20 s (slow and idle clients) and 5 s "
               "(a gauge at its budget). Slow clients send a request's bytes one a second; "
               "idle ones make one request and then wait; each is opened again when the "
               "server closes it. Unanswered requests count as the client's 10 s "
               "timeout.\n\n";
  table.print(std::cout);
  server.stop();
  return 0;
}
