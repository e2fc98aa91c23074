// A small blocking HTTP/1.1 client over a loopback socket, for the tests and
// the benchmarks: well-formed requests, and raw bytes for the ones an
// attacker would send. It reads answers with a Content-Length, which is how
// the workbench answers everything.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace http_client {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One connection to 127.0.0.1:PORT; every wait is bounded by the timeout.
class Connection {
 public:
  explicit Connection(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : timeout_(timeout) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects without blocking past the timeout (a server whose queue of
    // connections is full leaves a connect waiting).
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int failed = 0;
    socklen_t length = sizeof failed;
    if ((::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
         (errno != EINPROGRESS || !wait(POLLOUT) ||
          getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failed, &length) != 0 || failed != 0))) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    fcntl(fd_, F_SETFL, flags);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept { *this = std::move(other); }
  Connection& operator=(Connection&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(eof_, other.eof_);
    std::swap(pending_, other.pending_);
    timeout_ = other.timeout_;
    return *this;
  }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends every byte; false when the server stopped taking them.
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      if (!wait(POLLOUT)) return false;
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }

  // Reads one answer; status 0 when none came (closed, timed out, garbled).
  // An answer to HEAD has the header fields of GET's and no body: read it
  // with body false.
  Answer read(bool body = true) {
    Answer a;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {};
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) return {};
    a.status = std::atoi(status_line.c_str() + 9);
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                                 : line_end - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      a.headers[lower(line.substr(0, colon))] = line.substr(value);
    }
    if (!body) return a;
    const size_t length = std::strtoull(a.header("content-length").c_str(), nullptr, 10);
    while (pending_.size() < length)
      if (!fill()) return {};
    a.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return a;
  }

  // The bytes up to and with the first `end` (an event of an event stream:
  // "\n\n"); empty when it did not come.
  std::string read_until(const std::string& end) {
    size_t at;
    while ((at = pending_.find(end)) == std::string::npos)
      if (!fill()) return {};
    std::string text = pending_.substr(0, at + end.size());
    pending_.erase(0, at + end.size());
    return text;
  }

  // True when the server closed the connection (within the timeout).
  bool closed_by_server() {
    while (fill()) {
    }
    return eof_;
  }

  Answer request(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& type, const Headers& headers, int port) {
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [name, value] : headers) host |= lower(name) == "host";
    if (!host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (!type.empty()) text += "Content-Type: " + type + "\r\n";
    if (method == "POST" || !body.empty())
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (!send(text)) return {};
    return read();
  }

 private:
  bool wait(short events) {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, static_cast<int>(timeout_.count())) == 1;
  }
  bool fill() {
    if (fd_ < 0 || eof_ || !wait(POLLIN)) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  std::string pending_;
  std::chrono::milliseconds timeout_;
};

// One request on a connection of its own.
inline Answer ask(int port, const std::string& method, const std::string& path,
                  const std::string& body = "", const std::string& type = "",
                  const Headers& headers = {}) {
  Connection c(port);
  if (!c.ok()) return {};
  return c.request(method, path, body, type, headers, port);
}

}  // namespace http_client
