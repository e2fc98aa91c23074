#include "server.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "gauge_queue.h"
#include "page_assets.h"
#include "watch.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// How long a connection may wait for its next request, and how long a
// request may take to arrive whole once its first byte has: a client that
// sends one byte a second is let go when the second runs out.
constexpr auto kIdleTime = std::chrono::seconds(30);
constexpr auto kRequestTime = std::chrono::seconds(10);
constexpr auto kWriteTime = std::chrono::seconds(10);
// After refusing a request whose body is still coming, the server reads
// (and drops) a little more for a while, so that the client sees the answer
// before the connection closes under it.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr size_t kDrainBytes = 1 << 20;
// The jobs one gauge may have waiting for its worker.
constexpr size_t kQueueCapacity = 64;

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

// "%XX" escapes decoded; nullopt for a broken escape or a NUL.
std::optional<std::string> decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      unsigned value = 0;
      if (i + 2 >= text.size()) return std::nullopt;
      auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (r.ec != std::errc() || r.ptr != text.data() + i + 3 || value == 0) return std::nullopt;
      c = static_cast<char>(value);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    out += c;
  }
  return out;
}

// A Reply (or an error) as an HTTP answer.
Response answer(const Reply& reply) {
  Response res{static_cast<http::status>(reply.status), 11};
  res.set(http::field::cache_control, "no-store");
  if (!reply.bytes.empty()) {
    res.set(http::field::content_type, "image/png");
    res.body().assign(reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size());
  } else {
    res.set(http::field::content_type, "application/json");
    res.body() = reply.body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return res;
}

Response error(int status, const std::string& message) {
  return answer(Reply::error(status, message));
}

// nlohmann's message without its "[json.exception.parse_error.101] " tag.
std::string json_message(const std::exception& e) {
  std::string what = e.what();
  if (const size_t tag = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos)
    what.erase(0, tag + 2);
  return what;
}

}  // namespace

common::Result<ListenAddress> parse_listen(const std::string& text) {
  ListenAddress address;
  std::pair<std::string, int> parts;
  if (!text.empty() && text[0] == ':') {
    parts = split_host_port("127.0.0.1" + text);
  } else {
    parts = split_host_port(text);
  }
  auto& [host, port] = parts;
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

struct Server::Impl {
  using Done = std::function<void(Response)>;

  Workbench& workbench;
  ListenAddress address;
  int port = 0;
  std::atomic<size_t> connections{0};
  size_t max_connections = 0;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  GaugeQueues queues;
  std::thread thread;

  PanelBench* panel = nullptr;

  Impl(Workbench& w, ListenAddress a, PanelBench* p)
      : workbench(w), address(std::move(a)), queues(w.size() + (p ? 1 : 0), kQueueCapacity),
        panel(p) {
    // What the open-file limit leaves after the modules, the listening
    // socket and the program's own files.
    rlimit limit{};
    const size_t files = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? static_cast<size_t>(limit.rlim_cur)
                             : 1024;
    max_connections = std::clamp<size_t>(files > 64 ? files - 64 : 16, 16, kMaxConnections);
  }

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

  // Refuses what no route should see: an error answer, or nullopt when the
  // request may go on.
  std::optional<Response> refuse(const Request& req) const {
    const std::string host(req[http::field::host]);
    if (!host_allowed(host)) return error(403, "the Host header does not name this server");
    // A browser names the page a request comes from; only this server's own
    // page may drive it.
    if (req.find(http::field::origin) != req.end() &&
        req[http::field::origin] != "http://" + host)
      return error(403, "requests from other sites are refused");
    if (req.method() == http::verb::post &&
        lower(std::string(req[http::field::content_type])).rfind("application/json", 0) != 0)
      return error(415, "a POST body must be application/json");
    return std::nullopt;
  }

  // Answers a request through done, on the connections' thread: at once, or
  // once the gauge's worker has run it.
  void handle(const Request& req, const Done& done) {
    if (auto refused = refuse(req)) return done(std::move(*refused));
    const std::string_view target(req.target().data(), req.target().size());
    const size_t question = target.find('?');
    const auto path = decode(target.substr(0, question), false);
    const std::string method(req.method_string());
    if (!path || path->empty() || (*path)[0] != '/')
      return done(error(400, "the request's path '" + std::string(target.substr(0, question)) +
                                 "' is not a path"));
    std::optional<std::string> zoom;
    if (question != std::string_view::npos) {
      std::string_view query = target.substr(question + 1);
      while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == "zoom" && !zoom)
          zoom = decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true).value_or("?");
      }
    }
    const bool get = req.method() == http::verb::get, post = req.method() == http::verb::post;
    const auto no_route = [&] { return error(404, "no such route: " + method + " " + *path); };

    if (get) {
      for (size_t i = 0; i < kPageAssetCount; ++i) {
        const PageAsset& asset = kPageAssets[i];
        if (*path != (asset.name == "index.html" ? std::string("/") : "/" + std::string(asset.name)))
          continue;
        Response res{http::status::ok, 11};
        res.set(http::field::content_type, std::string(asset.content_type));
        res.set(http::field::cache_control, "no-cache");
        res.body().assign(asset.body.data(), asset.body.size());
        return done(std::move(res));
      }
      if (*path == "/api/gauges") return done(answer(workbench.list()));
      if (*path == "/api/changes") return done(answer(workbench.changes()));
    }
    if (panel && (*path == "/api/panel" || path->rfind("/api/panel/", 0) == 0))
      return handle_panel(req, *path, zoom, done);
    const std::string prefix = "/api/gauges/";
    if (path->rfind(prefix, 0) != 0) return done(no_route());
    const size_t slash = path->find('/', prefix.size());
    const std::string ref = path->substr(prefix.size(), slash - prefix.size());
    const std::string action = slash == std::string::npos ? "" : path->substr(slash);
    if (ref.empty()) return done(no_route());
    enum class Route { State, Variables, Picture, Click, Reload, Reset };
    Route route;
    if (get && action.empty()) route = Route::State;
    else if (post && action == "/variables") route = Route::Variables;
    else if (get && action == "/picture.png") route = Route::Picture;
    else if (post && action == "/click") route = Route::Click;
    else if (post && action == "/reload") route = Route::Reload;
    else if (post && action == "/reset") route = Route::Reset;
    else return done(no_route());

    const auto gauge = workbench.find(ref);
    if (!gauge)
      return done(error(404, "no gauge '" + ref + "' (use an index from 0 or a gauge name)"));
    // The state is the gauge's last published one: no guest work, no wait.
    if (route == Route::State) return done(answer(workbench.state(*gauge)));

    Json body;  // null for an empty body
    if (post && !req.body().empty()) {
      try {
        body = Json::parse(req.body());
      } catch (const Json::out_of_range& e) {
        return done(error(400, "the body holds a number out of range (" + json_message(e) + ")"));
      } catch (const Json::exception& e) {
        return done(error(400, "the body is not JSON (" + json_message(e) + ")"));
      }
    }
    // Guest work and drawing run on the gauge's worker; the answer comes
    // back to this thread.
    const size_t g = *gauge;
    auto job = [this, g, route, body = std::move(body), zoom, done] {
      Reply reply;
      try {
        switch (route) {
          case Route::Variables: reply = workbench.set_variables(g, body); break;
          case Route::Click: reply = workbench.click(g, body); break;
          case Route::Reload: reply = workbench.reload(g); break;
          case Route::Reset: reply = workbench.reset(g); break;
          case Route::Picture: reply = picture(g, zoom); break;
          case Route::State: break;
        }
      } catch (const std::exception& e) {
        reply = Reply::error(500, std::string("the server failed: ") + e.what());
      }
      asio::post(io, [done, reply = std::move(reply)] { done(answer(reply)); });
    };
    if (!queues.post(g, std::move(job)))
      done(error(503, "the gauge " + ref + " is busy: " + std::to_string(queues.capacity()) +
                          " requests are waiting for it already"));
  }

  Reply picture(size_t g, const std::optional<std::string>& text) {
    int zoom = 0;
    if (text) {
      auto r = std::from_chars(text->data(), text->data() + text->size(), zoom);
      if (text->empty() || r.ec != std::errc() || r.ptr != text->data() + text->size() || zoom < 1)
        return Reply::error(400, "zoom '" + *text + "' is not a whole number from 1 to " +
                                     std::to_string(workbench.max_zoom(g)));
    }
    return workbench.picture(g, zoom);
  }

  // The panel's routes: its state at once, everything else on its worker
  // (the queue after the gauges').
  void handle_panel(const Request& req, const std::string& path,
                    const std::optional<std::string>& zoom_text, const Done& done) {
    const bool get = req.method() == http::verb::get, post = req.method() == http::verb::post;
    if (get && path == "/api/panel") return done(answer(panel->state()));
    enum class Route { Variables, Time, Picture, Click };
    Route route;
    if (post && path == "/api/panel/variables") route = Route::Variables;
    else if (post && path == "/api/panel/time") route = Route::Time;
    else if (get && path == "/api/panel/picture.png") route = Route::Picture;
    else if (post && path == "/api/panel/click") route = Route::Click;
    else return done(error(404, "no such route: " + std::string(req.method_string()) + " " + path));
    int zoom = 0;
    if (zoom_text) {
      auto r = std::from_chars(zoom_text->data(), zoom_text->data() + zoom_text->size(), zoom);
      if (zoom_text->empty() || r.ec != std::errc() ||
          r.ptr != zoom_text->data() + zoom_text->size() || zoom < 1)
        return done(error(400, "zoom '" + *zoom_text + "' is not a whole number from 1"));
    }
    Json body;
    if (post && !req.body().empty()) {
      try {
        body = Json::parse(req.body());
      } catch (const Json::exception& e) {
        return done(error(400, "the body is not JSON (" + json_message(e) + ")"));
      }
    }
    auto job = [this, route, body = std::move(body), zoom, done] {
      Reply reply;
      try {
        switch (route) {
          case Route::Variables: reply = panel->set_variables(body); break;
          case Route::Time: reply = panel->seek(body); break;
          case Route::Picture: reply = panel->picture(zoom); break;
          case Route::Click: reply = panel->click(body); break;
        }
      } catch (const std::exception& e) {
        reply = Reply::error(500, std::string("the server failed: ") + e.what());
      }
      asio::post(io, [done, reply = std::move(reply)] { done(answer(reply)); });
    };
    if (!queues.post(workbench.size(), std::move(job)))
      done(error(503, "the panel is busy: " + std::to_string(queues.capacity()) +
                          " requests are waiting for it already"));
  }

  void accept();
};

namespace {

// One client connection: requests read one at a time and answered in the
// order they came, each within its time limits.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server::Impl& server)
      : stream_(std::move(socket)), server_(server) {
    ++server_.connections;
  }
  ~Connection() { --server_.connections; }

  void start() { next(); }

 private:
  // Waits for the next request: the first byte within the idle time, then
  // the whole header within the request time.
  void next() {
    if (buffer_.size() > 0) return read_header();
    stream_.expires_after(kIdleTime);
    stream_.async_read_some(buffer_.prepare(512),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_header();
                            });
  }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBody);
    stream_.expires_after(kRequestTime);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec) return refuse(ec);
    const Request& req = parser_->get();
    if (static_cast<size_t>(std::distance(req.begin(), req.end())) > kMaxHeaderFields)
      return send(error(431, "the request has more than " + std::to_string(kMaxHeaderFields) +
                                 " header fields"),
                  false);
    if (lower(std::string(req[http::field::expect])) == "100-continue" && !parser_->is_done()) {
      auto go_on = std::make_shared<Response>(http::status::continue_, 11);
      return http::async_write(stream_, *go_on,
                               [self = shared_from_this(), go_on](beast::error_code ec, size_t) {
                                 if (ec) return self->close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->on_request(ec);
                     });
  }

  void on_request(beast::error_code ec) {
    if (ec) return refuse(ec);
    // No time limit while the gauge's worker has the request.
    stream_.expires_never();
    const bool keep_alive = parser_->get().keep_alive();
    auto done = [self = shared_from_this(), keep_alive](Response res) {
      self->send(std::move(res), keep_alive);
    };
    try {
      server_.handle(parser_->get(), done);
    } catch (const std::exception& e) {
      done(error(500, std::string("the server failed: ") + e.what()));
    }
  }

  // A request that could not be read whole: answered when it broke a limit
  // or was not HTTP, dropped when the client went away or took too long.
  void refuse(beast::error_code ec) {
    if (ec == http::error::body_limit)
      return send(error(413, "the body is over the limit of " + std::to_string(kMaxBody) + " bytes"),
                  false);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return send(error(431, "the request line and header fields are over the limit of " +
                                 std::to_string(kMaxHeaderBytes) + " bytes"),
                  false);
    if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
        ec == http::error::partial_message ||
        ec.category() != http::make_error_code(http::error::end_of_stream).category())
      return close();
    send(error(400, "the request is not HTTP/1.1 (" + ec.message() + ")"), false);
  }

  void send(Response res, bool keep_alive) {
    res_ = std::make_shared<Response>(std::move(res));
    res_->keep_alive(keep_alive);
    res_->prepare_payload();
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      if (!self->res_->keep_alive()) return self->drain();
      self->res_.reset();
      self->next();
    });
  }

  // Closes our side for sending, then reads and drops what the client still
  // sends for a short while, so that it reads our answer before the close.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (drained_ == 0) stream_.expires_after(kDrainTime);
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  Server::Impl& server_;
  // Room for one request whole and the start of the next, pipelined.
  beast::flat_buffer buffer_{kMaxHeaderBytes + kMaxBody + 16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> res_;
  size_t drained_ = 0;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of files for now (EMFILE): the waiting client stays queued, and
      // accepting starts again a moment later instead of spinning.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    if (connections >= max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(std::move(socket), *this)->start();
    }
    accept();
  });
}

Server::Server(Workbench& workbench, ListenAddress address, PanelBench* panel)
    : impl_(std::make_unique<Impl>(workbench, std::move(address), panel)) {}

Server::~Server() { stop(); }

common::Result<int> Server::bind() {
  Impl& s = *impl_;
  const ListenAddress& a = s.address;
  const std::string where = host_port();
  beast::error_code ec;
  const auto ip = asio::ip::make_address(a.host == "localhost" ? "127.0.0.1" : a.host, ec);
  if (ec) return common::make_error("cannot listen on " + where + ": " + ec.message());
  const tcp::endpoint endpoint(ip, static_cast<uint16_t>(a.port));
  // Address reuse lets a restart bind while old connections linger; two
  // servers can never share the port (no SO_REUSEPORT).
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return common::make_error("cannot listen on " + where + ": " + ec.message());
  }
  s.port = s.acceptor.local_endpoint().port();
  return s.port;
}

void Server::serve() {
  impl_->accept();
  impl_->io.run();
}

void Server::start() {
  impl_->thread = std::thread([this] { serve(); });
}

void Server::stop() {
  Impl& s = *impl_;
  asio::post(s.io, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
  });
  s.io.stop();
  if (s.thread.joinable()) s.thread.join();
  s.queues.stop();
}

std::string Server::host_port() const {
  const ListenAddress& a = impl_->address;
  const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  return host + ":" + std::to_string(impl_->port ? impl_->port : a.port);
}

std::string Server::url() const { return "http://" + host_port() + "/"; }

common::Result<std::unique_ptr<Watcher>> watch(Workbench& workbench,
                                             const std::vector<std::string>& files,
                                             const WatchOptions& options, std::ostream& err) {
  // Only the folders of the modules served, under the project given at the
  // start, each with its fixed build command.
  std::vector<Watcher::Folder> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string folder = gauge_folder(options.source_dir, files[i]);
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
    if (!written.empty() && served != std::filesystem::weakly_canonical(written, ec))
      err << "gaugehost: serve: warning: " << files[f.gauge] << " is not where " << options.build_dir
          << " writes its module (" << written << "/): a rebuild will not change it\n";
  }
  for (const Watcher::Folder& f : folders) {
    workbench.watch(f.gauge, f.path);
    std::string command;
    for (const std::string& a : f.command) command += (command.empty() ? "" : " ") + a;
    err << "gaugehost: serve: watching " << f.path << "/ (rebuilt with " << command << ")\n";
  }
  return Watcher::start(
      std::move(folders),
      [&workbench](size_t g, const std::string& changed) { workbench.building(g, changed); },
      [&workbench](size_t g, const BuildResult& r) {
        workbench.built(g, r.ok, r.changed, r.seconds, r.log);
      });
}

int run(const std::vector<std::string>& files, const ListenAddress& address,
        const gaugehost::LoadOptions& load, std::ostream& out, std::ostream& err,
        const PanelServe& panel_files, const std::optional<WatchOptions>& watch_options) {
  // Every client holds a file; many idle ones must not starve the others.
  raise_open_file_limit();
  WorkbenchOptions options;
  options.load = load;
#ifdef GAUGEHOST_SOURCE_DIR
  options.source_dir = GAUGEHOST_SOURCE_DIR;
#endif
  // The project watched is also the one the data files come from.
  if (watch_options) options.source_dir = watch_options->source_dir;
  auto workbench = Workbench::open(files, options);
  if (!workbench) {
    err << "gaugehost: serve: " << workbench.error().message << '\n';
    return 1;
  }
  std::unique_ptr<PanelBench> panel;
  if (!panel_files.panel.empty()) {
    auto opened = PanelBench::open(panel_files, options);
    if (!opened) {
      err << "gaugehost: serve: " << opened.error().message << '\n';
      return 1;
    }
    panel = std::move(opened).value();
  }
  Server server(**workbench, address, panel.get());
  auto port = server.bind();
  if (!port) {
    err << "gaugehost: serve: " << port.error().message << '\n';
    return 1;
  }
  std::unique_ptr<Watcher> watcher;
  if (watch_options) {
    auto started = watch(**workbench, files, *watch_options, err);
    if (!started) {
      err << "gaugehost: serve: " << started.error().message << '\n';
      return 1;
    }
    watcher = std::move(started).value();
  }
  if (!is_loopback(address.host))
    err << "gaugehost: serve: warning: listening on " << server.url()
        << ", which other machines may reach; the page has no login, and anyone who reaches "
           "it can drive the gauges\n";
  out << server.url() << (panel ? "panel.html" : "") << std::endl;
  server.serve();
  return 0;
}

}  // namespace serve
