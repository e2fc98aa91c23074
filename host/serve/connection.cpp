// The connections' side of the server: one thread reads every request
// within its time and size limits, passes it through the policy, finds its
// route and answers it, at once or once a worker has run the handler.
// Connections that wait for their next request are kept oldest first, so
// that a new client finds room when every slot is taken.
#include <sys/resource.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "common/json_text.h"
#include "page_assets.h"
#include "request.h"
#include "routes.h"
#include "server_impl.h"

namespace serve {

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
// The most an event stream may have written and not yet taken by its client;
// a client that reads slower than that is let go.
constexpr size_t kMaxStreamBacklog = 1 << 20;
// Connections beyond the limit while the idle ones closed for them finish
// closing (the open-file limit keeps 64 files spare).
constexpr size_t kSpareSlots = 32;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A Reply as an HTTP answer.
Response answer(const Reply& reply) {
  Response res{static_cast<http::status>(reply.status), 11};
  res.set(http::field::cache_control, "no-store");
  if (!reply.bytes.empty()) {
    res.set(http::field::content_type, "image/png");
    res.body().assign(reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size());
  } else {
    res.set(http::field::content_type, "application/json");
    res.body() = common::json_text(reply.body);
  }
  return res;
}

Response error(int status, const std::string& message) {
  return answer(Reply::error(status, message));
}

std::optional<std::string> field(const Request& req, http::field name) {
  const auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

}  // namespace

// One client connection: requests read one at a time and answered in the
// order they came, each within its time limits; or, once it asked for an
// event stream, that stream until either side ends it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Done = std::function<void(Response)>;

  Connection(tcp::socket socket, Server::Impl& server)
      : stream_(std::move(socket)), server_(server) {
    ++server_.connections;
  }
  ~Connection();

  void start() { next(); }

  void close() {
    leave_idle();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  class Events;

  void enter_idle() {
    if (idle_) return;
    server_.idle.push_back(this);
    idle_ = std::prev(server_.idle.end());
  }
  void leave_idle() {
    if (!idle_) return;
    server_.idle.erase(*idle_);
    idle_.reset();
  }

  // Waits for the next request: the first byte within the idle time, then
  // the whole header within the request time. Meanwhile the connection is
  // idle, and may be closed to make room for a new client.
  void next() {
    if (buffer_.size() > 0) return read_header();
    enter_idle();
    stream_.expires_after(kIdleTime);
    stream_.async_read_some(buffer_.prepare(512),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->leave_idle();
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
    // No time limit while a worker has the request.
    stream_.expires_never();
    const Request& req = parser_->get();
    const bool keep_alive = req.keep_alive();
    const bool head = req.method() == http::verb::head;
    auto done = [self = shared_from_this(), keep_alive, head](Response res) {
      if (head) {
        // Answered as GET would be, the length with it, without the body.
        res.prepare_payload();
        const auto length = res.body().size();
        res.body().clear();
        res.content_length(length);
        return self->send(std::move(res), keep_alive, false);
      }
      self->send(std::move(res), keep_alive);
    };
    try {
      handle(req, done);
    } catch (const std::exception& e) {
      done(error(500, std::string("the server failed: ") + e.what()));
    }
  }

  // Answers a request through done: the policy, then the page's files, then
  // the route table.
  void handle(const Request& req, const Done& done) {
    Server::Impl& s = server_;
    RequestOrigin origin{req.method() == http::verb::post, std::string(req[http::field::host]),
                         field(req, http::field::origin), std::nullopt,
                         std::string(req[http::field::content_type])};
    if (const auto it = req.find("Sec-Fetch-Site"); it != req.end())
      origin.fetch_site = std::string(it->value());
    if (auto refused = s.policy->check(origin)) return done(error(refused->status, refused->message));

    const std::string_view target(req.target().data(), req.target().size());
    const size_t question = target.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    const auto path = decode_path(target.substr(0, question));
    if (!path || path->empty() || (*path)[0] != '/')
      return done(error(400, "the request's path '" + std::string(target.substr(0, question)) +
                                 "' is not a path"));
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    const bool post = req.method() == http::verb::post;
    const std::string method(req.method_string());

    for (size_t i = 0; i < kPageAssetCount; ++i) {
      const PageAsset& asset = kPageAssets[i];
      if (*path != (asset.name == "index.html" ? std::string("/") : "/" + std::string(asset.name)))
        continue;
      if (!get) return done(not_allowed(method, *path, "GET, HEAD"));
      Response res{http::status::ok, 11};
      res.set(http::field::content_type, std::string(asset.content_type));
      res.set(http::field::cache_control, "no-cache");
      res.body().assign(asset.body.data(), asset.body.size());
      return done(std::move(res));
    }

    // The rows the path fits; a panel's rows only when there is a panel.
    std::vector<Match> fits = match_path(*path);
    std::erase_if(fits, [&](const Match& m) { return m.route->target == Target::kPanel && !s.panel; });
    if (fits.empty()) return done(error(404, "no such route: " + method + " " + *path));
    // HEAD is answered as GET, but for a stream, which has no end to leave
    // out.
    const Match* match = nullptr;
    std::string allowed;
    for (const Match& m : fits) {
      const bool stream = m.route->runs == Runs::kStream;
      if ((m.route->method == Method::kGet && get &&
           (req.method() == http::verb::get || !stream)) ||
          (m.route->method == Method::kPost && post))
        match = &m;
      allowed += std::string(allowed.empty() ? "" : ", ") +
                 (m.route->method == Method::kGet ? (stream ? "GET" : "GET, HEAD") : "POST");
    }
    if (!match) return done(not_allowed(method, *path, allowed));
    const Route& route = *match->route;

    Call call{s.workbench, route.target == Target::kPanel ? s.panel : nullptr, 0, nullptr, 0};
    if (route.target == Target::kGauge) {
      const auto gauge = s.workbench.find(match->gauge);
      if (!gauge) return done(error(404, gauge.error().message));
      call.gauge = *gauge;
    }
    if (route.zoom) {
      auto zoom = parse_zoom(query_field(query, "zoom"));
      if (!zoom) return done(error(400, zoom.error().message));
      call.zoom = *zoom;
    }
    if (route.body) {
      auto body = parse_body(req.body());
      if (!body) return done(error(400, body.error().message));
      call.body = std::move(body).value();
    }

    switch (route.runs) {
      case Runs::kAtOnce: return done(answer(route.handler(call)));
      case Runs::kStream: return start_events(route, call);
      case Runs::kOnWorker: break;
    }
    // Guest work and drawing run on the worker of the gauge or the panel;
    // the answer comes back to this thread.
    const size_t worker = route.target == Target::kPanel ? s.workbench.size() : call.gauge;
    asio::io_context& io = s.io;
    auto job = [&io, &route, call = std::move(call), done] {
      Reply reply;
      try {
        reply = route.handler(call);
      } catch (const std::exception& e) {
        reply = Reply::error(500, std::string("the server failed: ") + e.what());
      }
      asio::post(io, [done, reply = std::move(reply)] { done(answer(reply)); });
    };
    if (!s.queues.post(worker, std::move(job)))
      done(error(503, (route.target == Target::kPanel ? std::string("the panel")
                                                       : "the gauge " + match->gauge) +
                          " is busy: " + std::to_string(s.queues.capacity()) +
                          " requests are waiting for it already"));
  }

  static Response not_allowed(const std::string& method, const std::string& path,
                              const std::string& allowed) {
    Response res = error(405, method + " is not served at " + path + " (" + allowed + " is)");
    res.set(http::field::allow, allowed);
    return res;
  }

  // The connection becomes the stream's: the answer's header now, then
  // each event as it is sent, until the client goes.
  void start_events(const Route& route, const Call& call);
  void queue_event(std::string text);
  void write_events();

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

  void send(Response res, bool keep_alive, bool prepare = true) {
    res_ = std::make_shared<Response>(std::move(res));
    res_->keep_alive(keep_alive);
    if (prepare) res_->prepare_payload();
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

  beast::tcp_stream stream_;
  Server::Impl& server_;
  std::optional<std::list<Connection*>::iterator> idle_;  // its place among the idle
  // Room for one request whole and the start of the next, pipelined.
  beast::flat_buffer buffer_{kMaxHeaderBytes + kMaxBody + 16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> res_;
  size_t drained_ = 0;

  // An event stream's state, on the io thread: what is waiting to be
  // written, and what is being written now.
  std::shared_ptr<Events> events_;
  std::deque<std::string> backlog_;
  size_t backlog_bytes_ = 0;
  std::string writing_;
  bool header_written_ = false;
};

// The handle a streaming route's handler keeps. It outlives the connection
// harmlessly: once the client is gone, send() says so.
class Connection::Events : public EventStream {
 public:
  Events(asio::io_context& io, std::weak_ptr<Connection> connection)
      : io_(io), connection_(std::move(connection)) {}

  bool send(const std::string& event, const std::string& data) override {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    // One event: its name, then its data one line a "data:" field.
    std::string text = "event: " + event + "\n";
    size_t start = 0;
    for (size_t end; (end = data.find('\n', start)) != std::string::npos; start = end + 1)
      text += "data: " + data.substr(start, end - start) + "\n";
    text += "data: " + data.substr(start) + "\n\n";
    asio::post(io_, [connection = connection_, text = std::move(text)]() mutable {
      if (auto c = connection.lock()) c->queue_event(std::move(text));
    });
    return true;
  }
  bool open() const override { return open_; }
  // Once ended nothing more is posted to the io loop, which may be gone.
  void end() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  asio::io_context& io_;
  std::weak_ptr<Connection> connection_;
  std::mutex mutex_;
  std::atomic<bool> open_{true};
};

Connection::~Connection() {
  leave_idle();
  if (events_) {
    events_->end();
    --server_.streams;
  }
  --server_.connections;
}

void Connection::start_events(const Route& route, const Call& call) {
  if (server_.streams >= kMaxStreams)
    return send(error(503, "the server holds " + std::to_string(kMaxStreams) +
                               " event streams already"),
                false);
  ++server_.streams;
  events_ = std::make_shared<Events>(server_.io, weak_from_this());
  // No length: the answer runs until the connection closes.
  auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
  header->set(http::field::content_type, "text/event-stream");
  header->set(http::field::cache_control, "no-store");
  header->keep_alive(false);
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
  stream_.expires_after(kWriteTime);
  http::async_write_header(
      stream_, *serializer,
      [self = shared_from_this(), header, serializer](beast::error_code ec, size_t) {
        if (ec) {
          self->events_->end();
          return self->close();
        }
        self->stream_.expires_never();
        self->header_written_ = true;
        // The client says nothing more; its side closing ends the stream.
        self->buffer_.consume(self->buffer_.size());
        self->stream_.async_read_some(self->buffer_.prepare(512),
                                      [self](beast::error_code, size_t) {
                                        self->events_->end();
                                        self->close();
                                      });
        self->write_events();
      });
  route.stream(call, events_);
}

void Connection::queue_event(std::string text) {
  if (!events_ || !events_->open()) return;
  backlog_bytes_ += text.size();
  backlog_.push_back(std::move(text));
  if (backlog_bytes_ > kMaxStreamBacklog) {
    events_->end();
    return close();
  }
  if (writing_.empty()) write_events();
}

void Connection::write_events() {
  if (!header_written_ || !writing_.empty() || backlog_.empty() || !stream_.socket().is_open())
    return;
  writing_ = std::move(backlog_.front());
  backlog_.pop_front();
  backlog_bytes_ -= writing_.size();
  stream_.expires_after(kWriteTime);
  asio::async_write(stream_.socket(), asio::buffer(writing_),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->writing_.clear();
                      if (ec) {
                        self->events_->end();
                        return self->close();
                      }
                      self->stream_.expires_never();
                      self->write_events();
                    });
}

Server::Impl::Impl(Workbench& w, ListenAddress a, PanelBench* p, size_t most)
    : workbench(w), panel(p), address(std::move(a)),
      queues(w.size() + (p ? 1 : 0), kQueueCapacity) {
  // What the open-file limit leaves after the modules, the listening
  // socket and the program's own files.
  rlimit limit{};
  const size_t files = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? static_cast<size_t>(limit.rlim_cur)
                           : 1024;
  max_connections = std::clamp<size_t>(files > 64 ? files - 64 : 16, 1,
                                       std::min(most, kMaxConnections));
}

bool Server::Impl::make_room() {
  if (idle.empty()) return false;
  Connection* oldest = idle.front();
  oldest->close();  // leaves the idle list; its slot is free once its read ends
  return true;
}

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
    // The slot of an idle connection closed for it is free a moment later;
    // the new client is served meanwhile, within the files kept spare.
    if (connections >= max_connections + kSpareSlots ||
        (connections >= max_connections && !make_room())) {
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

}  // namespace serve
