// The workbench over HTTP: the page (built into the program) and the JSON
// API under /api/ that the page and scripts use. Every request is treated as
// untrusted: its Host (and Origin, where sent) must name this server, a
// POST must carry a small JSON body, and gauges are addressed by index or
// gauge name only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "workbench.h"

namespace serve {

// The port the page is served on when --listen gives none.
inline constexpr int kDefaultPort = 8380;
// The largest request body accepted, in bytes.
inline constexpr size_t kMaxBody = 16 * 1024;

struct ListenAddress {
  std::string host = "127.0.0.1";  // an IP address or "localhost"; IPv6 without brackets
  int port = kDefaultPort;         // 0: any free port
  bool operator==(const ListenAddress&) const = default;
};

// "ADDR:PORT", "ADDR", ":PORT" or "[V6]:PORT"; ADDR an IP address or localhost.
host::Result<ListenAddress> parse_listen(const std::string& text);
// True for localhost, 127.0.0.0/8 and ::1.
bool is_loopback(const std::string& host);

class Server {
 public:
  Server(Workbench& workbench, ListenAddress address);
  ~Server();  // stops serving and waits for the requests in progress

  // Binds the socket; the port is the one bound (the free one for port 0).
  host::Result<int> bind();
  // Serves on the bound socket until stop(): in this thread, or in one of its
  // own.
  void serve();
  void start();
  void stop();
  // "http://HOST:PORT/", once bound.
  std::string url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// gaugehost serve: loads the modules, binds, prints the page's address on
// out (and on err a warning when the address is reachable from other
// machines), then serves until the process ends. The exit code: 1 when a
// module does not load or the address cannot be bound.
int run(const std::vector<std::string>& files, const ListenAddress& address,
        const gaugehost::LoadOptions& load, std::ostream& out, std::ostream& err);

}  // namespace serve
