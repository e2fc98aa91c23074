#include "policy.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <utility>

namespace serve {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool is_ipv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

bool is_wildcard(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

// Splits "HOST[:PORT]" or "[V6][:PORT]"; the port is -1 when absent, -2
// when it is not a number.
std::pair<std::string, int> split_host_port(const std::string& text) {
  std::string host = text, port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return {"", -2};
    host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return {"", -2};
    if (!rest.empty()) port = rest.substr(1);
    else return {host, -1};
  } else if (const size_t colon = text.find(':'); colon != std::string::npos) {
    if (text.find(':', colon + 1) != std::string::npos) return {text, -1};  // bare IPv6
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  } else {
    return {host, -1};
  }
  int value = 0;
  auto r = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || value < 0 ||
      value > 65535)
    return {host, -2};
  return {host, value};
}

// The media type of a Content-Type field, without its parameters.
std::string media_type(const std::string& field) {
  std::string type = lower(field.substr(0, field.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  size_t start = 0;
  while (start < type.size() && (type[start] == ' ' || type[start] == '\t')) ++start;
  return type.substr(start);
}

}  // namespace

common::Result<ListenAddress> parse_listen(const std::string& text) {
  ListenAddress address;
  auto [host, port] = split_host_port(!text.empty() && text[0] == ':' ? "127.0.0.1" + text : text);
  const std::string what = "'" + text + "' is not ADDR:PORT";
  if (port == -2) return common::make_error(what + " (PORT is 0 to 65535)");
  if (host == "localhost" || is_ipv4(host) || is_ipv6(host)) {
    address.host = host;
  } else {
    return common::make_error(what + " (ADDR is an IP address or localhost)");
  }
  if (port >= 0) address.port = port;
  return address;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// A name anything else resolves to is refused, so that a page elsewhere
// cannot reach this server by pointing its own name at 127.0.0.1.
bool Policy::host_allowed(const std::string& header) const {
  auto [host, p] = split_host_port(lower(header));
  if (p == -2 || (p == -1 ? 80 : p) != port_) return false;
  if (host == "localhost" || host == lower(address_.host)) return true;
  return is_wildcard(address_.host) && (is_ipv4(host) || is_ipv6(host));
}

std::optional<Refusal> Policy::check(const RequestOrigin& r) const {
  if (!host_allowed(r.host)) return Refusal{403, "the Host header does not name this server"};
  // A browser names the page a request comes from; only this server's own
  // page may drive it. Sec-Fetch-Site is sent where Origin is not (a
  // picture, a link): "same-site" is another port or name of this machine,
  // "cross-site" anywhere else.
  if (r.origin && *r.origin != "http://" + r.host)
    return Refusal{403, "requests from other sites are refused"};
  if (r.fetch_site) {
    const std::string site = lower(*r.fetch_site);
    if (site != "same-origin" && site != "none")
      return Refusal{403, "requests from other sites are refused (Sec-Fetch-Site: " + site + ")"};
  }
  if (r.post && media_type(r.content_type) != "application/json")
    return Refusal{415, "a POST body must be application/json"};
  return std::nullopt;
}

}  // namespace serve
