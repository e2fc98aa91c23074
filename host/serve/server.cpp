#include "server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ostream>
#include <thread>

#include "page_assets.h"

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

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  res.set_header("Cache-Control", "no-store");
}

void send_reply(httplib::Response& res, const Reply& reply) {
  if (!reply.bytes.empty()) {
    res.status = reply.status;
    res.set_content(reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size(),
                    "image/png");
    res.set_header("Cache-Control", "no-store");
    return;
  }
  send_json(res, reply.status, reply.body);
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, {{"error", message}});
}

}  // namespace

host::Result<ListenAddress> parse_listen(const std::string& text) {
  ListenAddress address;
  std::pair<std::string, int> parts;
  if (!text.empty() && text[0] == ':') {
    parts = split_host_port("127.0.0.1" + text);
  } else {
    parts = split_host_port(text);
  }
  auto& [host, port] = parts;
  const std::string what = "'" + text + "' is not ADDR:PORT";
  if (port == -2) return host::make_error(what + " (PORT is 0 to 65535)");
  if (host == "localhost" || is_ipv4(host) || is_ipv6(host)) {
    address.host = host;
  } else {
    return host::make_error(what + " (ADDR is an IP address or localhost)");
  }
  if (port >= 0) address.port = port;
  return address;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

struct Server::Impl {
  Workbench& workbench;
  ListenAddress address;
  int port = 0;
  httplib::Server http;
  std::thread thread;

  Impl(Workbench& w, ListenAddress a) : workbench(w), address(std::move(a)) {}

  // The Host header names this server: localhost or the listening address
  // (any IP address when listening on all), at the bound port. A name
  // anything else resolves to is refused, so that a page elsewhere cannot
  // reach this one by pointing its own name at 127.0.0.1.
  bool host_allowed(const std::string& header) const {
    auto [host, p] = split_host_port(lower(header));
    if (p == -2 || (p == -1 ? 80 : p) != port) return false;
    if (host == "localhost" || host == lower(address.host)) return true;
    return is_wildcard(address.host) && (is_ipv4(host) || is_ipv6(host));
  }

  // Refuses what no route should see; true when the request may go on.
  bool admit(const httplib::Request& req, httplib::Response& res) const {
    if (!host_allowed(req.get_header_value("Host"))) {
      send_error(res, 403, "the Host header does not name this server");
      return false;
    }
    // A browser names the page a request comes from; only this server's own
    // page may drive it.
    if (req.has_header("Origin") &&
        req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
      send_error(res, 403, "requests from other sites are refused");
      return false;
    }
    if (req.method == "POST") {
      const std::string type = lower(req.get_header_value("Content-Type"));
      if (type.rfind("application/json", 0) != 0) {
        send_error(res, 415, "a POST body must be application/json");
        return false;
      }
    }
    return true;
  }

  // Runs a gauge route: the gauge named in the path, and the body parsed as
  // JSON for a POST.
  template <class Handler>
  httplib::Server::Handler gauge_route(Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      const auto gauge = workbench.find(req.matches[1]);
      if (!gauge) {
        send_error(res, 404, "no gauge '" + std::string(req.matches[1]) +
                                 "' (use an index from 0 or a gauge name)");
        return;
      }
      Json body;  // null for an empty body
      if (req.method == "POST" && !req.body.empty()) {
        body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded()) {
          send_error(res, 400, "the body is not JSON");
          return;
        }
      }
      send_reply(res, handler(*gauge, req, body));
    };
  }

  void routes() {
    for (size_t i = 0; i < kPageAssetCount; ++i) {
      const PageAsset& asset = kPageAssets[i];
      const std::string path =
          asset.name == "index.html" ? std::string("/") : "/" + std::string(asset.name);
      http.Get(path, [&asset](const httplib::Request&, httplib::Response& res) {
        res.set_content(asset.body.data(), asset.body.size(), std::string(asset.content_type).c_str());
        res.set_header("Cache-Control", "no-cache");
      });
    }
    http.Get("/api/gauges", [this](const httplib::Request&, httplib::Response& res) {
      send_reply(res, workbench.list());
    });
    const std::string gauge = "/api/gauges/([^/]+)";
    http.Get(gauge, gauge_route([this](size_t g, const httplib::Request&, const Json&) {
               return workbench.state(g);
             }));
    http.Post(gauge + "/variables",
              gauge_route([this](size_t g, const httplib::Request&, const Json& body) {
                return workbench.set_variables(g, body);
              }));
    http.Get(gauge + "/picture\\.png",
             gauge_route([this](size_t g, const httplib::Request& req, const Json&) {
               int zoom = 0;
               if (req.has_param("zoom")) {
                 const std::string text = req.get_param_value("zoom");
                 auto r = std::from_chars(text.data(), text.data() + text.size(), zoom);
                 if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
                     zoom < 1)
                   return Reply::error(400, "zoom '" + text + "' is not a whole number from 1");
               }
               return workbench.picture(g, zoom);
             }));
    http.Post(gauge + "/click",
              gauge_route([this](size_t g, const httplib::Request&, const Json& body) {
                return workbench.click(g, body);
              }));
    http.Post(gauge + "/reload",
              gauge_route([this](size_t g, const httplib::Request&, const Json&) {
                return workbench.reload(g);
              }));
  }

  void configure() {
    http.set_payload_max_length(kMaxBody);
    // Small answers go out at once: a dragged slider waits on each of them.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(5);
    http.set_write_timeout(5);
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
    });
    // What the library answers on its own (no route, a body over the limit)
    // becomes a JSON error too.
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      std::string message = "no such route: " + req.method + " " + req.path;
      if (res.status == 413)
        message = "the body is over the limit of " + std::to_string(kMaxBody) + " bytes";
      else if (res.status != 404)
        message = "the request was refused (HTTP " + std::to_string(res.status) + ")";
      send_error(res, res.status, message);
      return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
          std::string what = "unknown";
          try {
            if (e) std::rethrow_exception(e);
          } catch (const std::exception& x) {
            what = x.what();
          } catch (...) {
          }
          send_error(res, 500, "the server failed: " + what);
        });
    routes();
  }
};

Server::Server(Workbench& workbench, ListenAddress address)
    : impl_(std::make_unique<Impl>(workbench, std::move(address))) {
  impl_->configure();
}

Server::~Server() {
  stop();
}

host::Result<int> Server::bind() {
  const ListenAddress& a = impl_->address;
  if (a.host.find(':') != std::string::npos) impl_->http.set_address_family(AF_INET6);
  const int port = a.port == 0 ? impl_->http.bind_to_any_port(a.host)
                               : (impl_->http.bind_to_port(a.host, a.port) ? a.port : -1);
  if (port < 0)
    return host::make_error("cannot listen on " + url().substr(7) + " (is the port in use?)");
  impl_->port = port;
  return port;
}

void Server::serve() { impl_->http.listen_after_bind(); }

void Server::start() {
  impl_->thread = std::thread([this] { serve(); });
  // The socket is bound and queues connections already; waiting for the
  // loop keeps a quick stop() from coming before it.
  for (int i = 0; i < 2000 && !impl_->http.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() {
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string Server::url() const {
  const ListenAddress& a = impl_->address;
  const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  return "http://" + host + ":" + std::to_string(impl_->port ? impl_->port : a.port) + "/";
}

int run(const std::vector<std::string>& files, const ListenAddress& address,
        const gaugehost::LoadOptions& load, std::ostream& out, std::ostream& err) {
  WorkbenchOptions options;
  options.load = load;
#ifdef GAUGEHOST_SOURCE_DIR
  options.source_dir = GAUGEHOST_SOURCE_DIR;
#endif
  auto workbench = Workbench::open(files, options);
  if (!workbench) {
    err << "gaugehost: serve: " << workbench.error().message << '\n';
    return 1;
  }
  Server server(**workbench, address);
  auto port = server.bind();
  if (!port) {
    err << "gaugehost: serve: " << port.error().message << '\n';
    return 1;
  }
  if (!is_loopback(address.host))
    err << "gaugehost: serve: warning: listening on " << server.url()
        << ", which other machines may reach; the page has no login, and anyone who reaches "
           "it can drive the gauges\n";
  out << server.url() << std::endl;
  server.serve();
  return 0;
}

}  // namespace serve
