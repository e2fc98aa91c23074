/*
 * Receives feed datagrams on a UDP socket, decides by the sender's address whether they may count,
 * and passes those that may to an Intake. parse_live turns text into a LiveAddress, bind opens the
 * socket for one, and receive drains the socket, with datagrams from other senders going to
 * refuse_source. start runs receive in a loop on its own thread until stop sets a flag and joins
 * it. That thread holds the Intake by reference, so the Intake must outlive it.
 */
#include "receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace feed {

namespace {

// An address in the form inet_ntop writes; empty when it is none.
std::string canonical(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  char text[INET6_ADDRSTRLEN] = {};
  // Going to binary and back gives one spelling per address, so that plain string comparison works
  // later: "0:0:0:0:0:0:0:1" becomes "::1".
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, text, sizeof text);
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return inet_ntop(AF_INET6, &v6, text, sizeof text);
  return "";
}

bool loopback(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(from);
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  }
  if (from.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    if (IN6_IS_ADDR_LOOPBACK(&a.sin6_addr)) return true;
    // An IPv4 loopback address mapped into IPv6.
    return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr) && a.sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// "ADDR" and "ADDR:PORT" of a sender.
std::pair<std::string, std::string> describe(const sockaddr_storage& from) {
  char text[INET6_ADDRSTRLEN] = {};
  if (from.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(from);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return {text, std::string(text) + ":" + std::to_string(ntohs(a.sin_port))};
  }
  if (from.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return {text, "[" + std::string(text) + "]:" + std::to_string(ntohs(a.sin6_port))};
  }
  // "?" can't equal an entry of allowed_, which holds what inet_ntop wrote, so a sender of another
  // family is refused.
  return {"?", "?"};
}

}  // namespace

std::string LiveAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return "udp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

common::Result<LiveAddress> parse_live(const std::string& text) {
  auto bad = [&](const std::string& what) {
    return common::make_error("'" + text.substr(0, 80) + "' " + what +
                            " (udp:HOST:PORT, HOST an IP address or localhost)");
  };
  if (text.rfind("udp:", 0) != 0) return bad("is not a UDP address");
  std::string rest = text.substr(4);
  LiveAddress a;
  std::string port;
  // For "[::1]:5500" the bracket closes at index 4, the host is the 3 characters from index 1, and
  // the port starts at index 6.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return bad("has no port");
    a.host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    // The last colon separates host and port, so colons further left stay in the host and are
    // judged by canonical below.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return bad("has no port");
    a.host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (a.host == "localhost") a.host = "127.0.0.1";
  if (canonical(a.host).empty()) return bad("does not name an IP address");
  // The tests run in this order so that stoi gets 1 to 5 digits: it can then neither throw nor
  // overflow, and 99999 is turned down by the range test.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535)
    return bad("has no port from 0 to 65535");
  a.port = std::stoi(port);
  return a;
}

common::Result<std::unique_ptr<Receiver>> Receiver::bind(const LiveAddress& address,
                                                       const std::vector<std::string>& allowed) {
  // From here on r owns the socket, so an early return with an error closes it through the
  // destructor.
  std::unique_ptr<Receiver> r(new Receiver);
  r->address_ = address;
  for (const std::string& a : allowed) {
    // receive compares senders as strings in inet_ntop's form, so the allowed addresses have to be
    // brought into that form first.
    const std::string c = canonical(a);
    if (c.empty()) return common::make_error("'" + a + "' is not an IP address to take a feed from");
    r->allowed_.push_back(c);
  }
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family = AF_INET;
  // The family follows from which inet_pton call accepts the host. The call writes the address
  // bytes straight into storage; family, port and size are filled in after.
  if (inet_pton(AF_INET, address.host.c_str(), &reinterpret_cast<sockaddr_in&>(storage).sin_addr) == 1) {
    auto& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(address.port));
    size = sizeof a;
  } else if (inet_pton(AF_INET6, address.host.c_str(), &reinterpret_cast<sockaddr_in6&>(storage).sin6_addr) == 1) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(address.port));
    family = AF_INET6;
    size = sizeof a;
  } else {
    return common::make_error(address.text() + ": not an IP address");
  }
  // receive reads until nothing is waiting. On a blocking socket its last recvfrom would hang, and
  // stop() would wait for the next datagram.
  r->fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (r->fd_ < 0) return common::make_error(address.text() + ": cannot open a socket: " + std::strerror(errno));
  if (::bind(r->fd_, reinterpret_cast<sockaddr*>(&storage), size) != 0)
    return common::make_error(address.text() + ": cannot listen there: " + std::strerror(errno));
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  // With port 0 the system picks a free port, so the real one is read back for port() and where().
  getsockname(r->fd_, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  r->port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                              : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  return r;
}

Receiver::~Receiver() {
  // The thread must be joined before the descriptor is closed, because it may still be polling it.
  stop();
  if (fd_ >= 0) close(fd_);
}

std::string Receiver::where() const {
  LiveAddress a = address_;
  a.port = port_;
  return a.text();
}

size_t Receiver::receive(Intake& intake, std::chrono::milliseconds timeout, const OnLine& on_line) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout and a failed poll, such as one interrupted by a signal, both return 0; the loop in
  // start then simply tries again.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
  // One byte more than the limit, and MSG_TRUNC for the datagram's whole
  // length, so that an oversized datagram is known for one.
  char buffer[kMaxDatagram + 1];
  size_t read = 0;
  // Bounded, so that a flood still lets stop() be seen.
  while (read < 4096) {
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) break;  // EAGAIN: nothing more waiting
    ++read;
    // One time serves all lines of a datagram. Recorder::add, given these times, keeps at most one
    // row of them and counts the rest as skipped.
    const auto at = Clock::now();
    const auto [address, sender] = describe(from);
    bool allowed = loopback(from);
    for (const std::string& a : allowed_) allowed |= a == address;
    if (!allowed) {
      intake.refuse_source(sender, at);
      continue;
    }
    const size_t length = static_cast<size_t>(n);
    // n can be larger than the buffer: for a datagram of 6000 bytes length is 6000 but 4097 bytes
    // are here to view. parse_datagram refuses it by its length.
    const std::string_view bytes(buffer, std::min(length, sizeof buffer));
    // take has returned and released the Intake's mutex before on_line runs, so the callback may
    // itself call the Intake.
    for (const Line& line : intake.take(bytes, length, sender, at))
      if (on_line) on_line(line, at);
  }
  return read;
}

void Receiver::start(Intake& intake, OnLine on_line) {
  // Cleared before the thread exists, or a receiver that was stopped earlier would end its new
  // loop at once. A running thread must be stopped first: assigning over a joinable std::thread
  // ends the program.
  stopping_ = false;
  thread_ = std::thread([this, &intake, on_line = std::move(on_line)] {
    while (!stopping_) receive(intake, std::chrono::milliseconds(50), on_line);
  });
}

void Receiver::stop() {
  // The thread sees the flag after its current receive, so the join can take the 50 ms poll plus
  // one batch. A second call does nothing more. It must not be called from on_line, where the
  // thread would join itself.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace feed
