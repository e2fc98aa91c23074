// Who may talk to the server: the listening address a command line gives,
// and the rule every request passes before any route sees it. A request must
// name this server in its Host header, and, when a browser says where it
// comes from (Origin, Sec-Fetch-Site), come from this server's own page or
// from the user (an address typed, a bookmark). A POST carries JSON.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace serve {

// The port the page is served on when --listen gives none.
inline constexpr int kDefaultPort = 8380;

struct ListenAddress {
  std::string host = "127.0.0.1";  // an IP address or "localhost"; IPv6 without brackets
  int port = kDefaultPort;         // 0: any free port
  bool operator==(const ListenAddress&) const = default;
};

// "ADDR:PORT", "ADDR", ":PORT" or "[V6]:PORT"; ADDR an IP address or localhost.
common::Result<ListenAddress> parse_listen(const std::string& text);
// True for localhost, 127.0.0.0/8 and ::1.
bool is_loopback(const std::string& host);

// The header fields the rule reads; nullopt where the request has none.
struct RequestOrigin {
  bool post = false;
  std::string host;
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;  // Sec-Fetch-Site
  std::string content_type;
};

// A refusal: its status and what to tell the client.
struct Refusal {
  int status = 403;
  std::string message;
};

class Policy {
 public:
  Policy(ListenAddress address, int port) : address_(std::move(address)), port_(port) {}
  // nullopt when the request may go on to its route.
  std::optional<Refusal> check(const RequestOrigin& request) const;
  // The Host header names this server: localhost or the listening address
  // (any IP address when listening on all), at the bound port.
  bool host_allowed(const std::string& header) const;

 private:
  ListenAddress address_;
  int port_;
};

}  // namespace serve
