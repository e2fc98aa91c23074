// Receiving a feed over UDP. The socket is bound to loopback unless told
// otherwise, and a datagram from an address that is not loopback is refused
// (counted, never judged) unless that address was named.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "line.h"

namespace feed {

// "udp:HOST:PORT": HOST an IP address (IPv6 in brackets) or localhost; PORT
// 0 binds any free port.
struct LiveAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string text() const;  // "udp:127.0.0.1:5500"
};
common::Result<LiveAddress> parse_live(const std::string& text);

// What a receiver calls with each well-formed line, on its own thread.
using OnLine = std::function<void(const Line& line, Clock::time_point at)>;

class Receiver {
 public:
  // Binds the socket. allowed: the addresses beside loopback ones whose
  // datagrams are taken (each an IP address). The error names the address
  // and the system's words.
  static common::Result<std::unique_ptr<Receiver>> bind(const LiveAddress& address,
                                                      const std::vector<std::string>& allowed);
  ~Receiver();

  int port() const { return port_; }
  // The address bound, with the port bound: "udp:127.0.0.1:5500".
  std::string where() const;

  // Waits up to timeout for a datagram, then takes every datagram waiting
  // into intake; each well-formed line goes to on_line (when set). Returns
  // the datagrams read.
  size_t receive(Intake& intake, std::chrono::milliseconds timeout, const OnLine& on_line = {});

  // Receives on a thread of its own until stop() (or destruction).
  void start(Intake& intake, OnLine on_line = {});
  void stop();

 private:
  Receiver() = default;
  int fd_ = -1;
  int port_ = 0;
  LiveAddress address_;
  std::vector<std::string> allowed_;  // in the form inet_ntop writes
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace feed
