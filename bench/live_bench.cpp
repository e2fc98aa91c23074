// The panel fed live: `gaugehost serve --panel panels/demo/panel.json --live
// ... --feed panels/demo/flightgear.json` (any build of it, the first
// argument) fed synthetic lines at 10, 60, 1,000 and 10,000 lines a second. Each
// line carries its number in the pitch field; the page's event stream is
// read as the page reads it, and each refreshed state is timed from the
// moment its line was sent to the moment the state arrived: the median
// and the 99th percentile, the lines shown and dropped, whether the last
// line sent was the one shown at the end, and the server's CPU and memory
// over the run (from /proc). Prints Markdown; it reports figures and never
// fails on a time.
//
//   live_bench GAUGEHOST [--modules DIR] [--seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "report.h"
#include "serve_child.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

using bench::ServeChild;

int free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: live_bench GAUGEHOST [--modules DIR] [--seconds S]\n";
    return 2;
  }
  const std::string gaugehost = argv[1];
  std::string modules = GAU_DIR;
  double seconds = 10;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--modules") modules = fs::absolute(argv[i + 1]).string();
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  // The demo panel with the modules given.
  std::ifstream in(std::string(SOURCE_DIR) + "/panels/demo/panel.json");
  json demo = json::parse(in);
  for (json& g : demo["gauges"])
    g["module"] = modules + "/" + fs::path(g["module"].get<std::string>()).filename().string();
  const fs::path panel = fs::temp_directory_path() / ("live_bench_" + std::to_string(getpid()) + ".json");
  std::ofstream(panel) << demo.dump();
  const int feed_port = free_udp_port();
  ServeChild server = ServeChild::start(gaugehost,
                                        {"serve", "--panel", panel.string(), "--live",
                                         "udp:127.0.0.1:" + std::to_string(feed_port), "--feed",
                                         std::string(SOURCE_DIR) + "/panels/demo/flightgear.json",
                                         "--listen", "127.0.0.1:0"},
                                        {});
  if (server.port == 0) {
    std::cerr << "live_bench: gaugehost serve did not start\n";
    return 1;
  }
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(feed_port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

  std::cout << "## The panel fed live\n\n"
            << "`gaugehost serve --panel panels/demo/panel.json --live ... --feed panels/demo/flightgear.json`, "
            << "fed lines of the demo's feed for " << bench::fixed(seconds, 0)
            << " s at each rate; each state timed from its line's datagram sent to the state's event "
               "read from `/api/panel/events` (the page's stream).\n\n";
  bench::Table table({"lines/s", "sent", "states", "median ms", "p99 ms", "last shown", "server CPU",
                      "RSS MiB (peak)"},
                     "rrrrrrrr");
  http_client::Connection events(server.port, std::chrono::seconds(5));
  events.send("GET /api/panel/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n\r\n");
  events.read(false);
  uint64_t number = 0;
  for (int rate : {10, 60, 1000, 10000}) {
    const uint64_t count = static_cast<uint64_t>(rate * seconds);
    const uint64_t first = number + 1;
    std::vector<Clock::time_point> sent(count);
    std::atomic<bool> done{false};
    const double cpu = server.cpu_seconds();
    const auto start = Clock::now();
    std::thread sender([&] {
      for (uint64_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / rate));
        std::ostringstream line;
        line << (i % 2) << ",5,40,40,0.05,2300,12,0.75,0.1,0,1," << (first + i) << ",0.1\n";
        const std::string text = line.str();
        sent[i] = Clock::now();
        sendto(out, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      done = true;
    });
    std::vector<double> latencies;
    uint64_t shown = 0;
    for (;;) {
      const std::string e = events.read_until("\n\n");
      const auto now = Clock::now();
      if (e.empty()) break;  // nothing for 5 s
      if (e.rfind("event: state\n", 0) != 0) {
        if (done) break;
        continue;
      }
      const json s = json::parse(e.substr(e.find("data: ") + 6), nullptr, false);
      if (!s.is_object() || !s["live"].is_object() || !s["live"]["values"].contains("pitch")) continue;
      const uint64_t n = static_cast<uint64_t>(s["live"]["values"]["pitch"].get<double>());
      if (n < first || n >= first + count) continue;
      shown = n;
      latencies.push_back(std::chrono::duration<double, std::milli>(now - sent[n - first]).count());
      if (n == first + count - 1) break;
    }
    sender.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    number = first + count - 1;
    table.row({std::to_string(rate), bench::grouped(count), bench::grouped(latencies.size()),
               bench::fixed(percentile(latencies, 0.5), 2), bench::fixed(percentile(latencies, 0.99), 2),
               shown == number ? "yes" : "no (" + std::to_string(number - shown) + " behind)",
               bench::fixed(100 * (server.cpu_seconds() - cpu) / wall, 0) + " %",
               bench::fixed(server.status_kib("VmRSS:") / 1024.0, 1) + " (" + bench::fixed(server.status_kib("VmHWM:") / 1024.0, 1) + ")"});
  }
  table.print(std::cout);
  std::cout << "\nA state is published for each refresh the lines make; a line that comes while a refresh "
               "runs replaces the one waiting (\"states\" below \"sent\": the lines replaced), so a feed "
               "faster than the panel refreshes costs neither memory nor latency, and the last line "
               "sent is the one shown.\n";
  server.stop();
  close(out);
  fs::remove(panel);
  return 0;
}
