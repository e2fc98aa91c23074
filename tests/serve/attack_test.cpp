// What a careful attacker sends the workbench on 127.0.0.1, each with the
// answer it must get: bodies and headers past the limits (chunked as well as
// sized), slow and idle clients beside a normal one, pipelined requests, a
// gauge at its instruction budget beside a healthy one, a bodiless POST and
// values and zooms out of range. Counts and times are small and bounded;
// nothing here depends on how fast the machine is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "serve_fixture.h"

namespace {

using http_client::Connection;
using serve::Json;
using serve_test::Served;

std::string hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// The value of a variable as a gauge's state reports it.
Json value_of(const Served& served, const std::string& gauge, uint32_t id) {
  const Json state = served.get("/api/gauges/" + gauge);
  for (const Json& v : state["controls"])
    if (v["id"] == id) return v["value"];
  return nullptr;
}

class Attack : public serve_test::SharedServer {
 protected:
  std::string head(const std::string& request_line) const {
    return request_line + " HTTP/1.1\r\nHost: " + served_->host() + "\r\n";
  }
};

// Each row is sent on a connection of its own as raw bytes, in pieces until
// the server answers or stops reading; the answer must be the status given,
// with a JSON error, and zunep's variable 14 must keep its value.
TEST_F(Attack, OversizedRequestsAreRefusedBeforeTheyAreReadWhole) {
  const std::string json = R"({"values": {"14": 77}})";
  const std::string post = "POST /api/gauges/zunep/variables";
  const std::string spaces(64 * 1024, ' ');
  struct Row {
    const char* name;
    std::string first;  // then `piece` up to `pieces` times, then `last`
    std::string piece;
    int pieces;
    std::string last;
    int status;
  };
  std::string many_headers;
  for (int i = 0; i < 50; ++i) many_headers += "X-" + std::to_string(i) + ": y\r\n";
  const Row rows[] = {
      {"a JSON body then 10 MiB of spaces, chunked",
       head(post) + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           hex(json.size()) + "\r\n" + json + "\r\n",
       hex(spaces.size()) + "\r\n" + spaces + "\r\n", 160, "0\r\n\r\n", 413},
      {"a chunked body over the limit in one chunk",
       head(post) + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           hex(serve::kMaxBody + 1) + "\r\n" + json + std::string(serve::kMaxBody + 1 - json.size(), ' ') +
           "\r\n0\r\n\r\n",
       "", 0, "", 413},
      {"a Content-Length of 10 MiB", head(post) + "Content-Type: application/json\r\n"
                                                  "Content-Length: 10485760\r\n\r\n" + json,
       spaces, 160, "", 413},
      {"two million short headers", head("GET /api/gauges/zunep"), many_headers, 40000, "\r\n", 431},
      {"one header field of 1 MiB", head("GET /api/gauges/zunep") + "X-Long: ", spaces, 16, "\r\n\r\n", 431},
      {"a request line of 1 MiB", "GET /api/gauges/zunep?", std::string(spaces.size(), 'a'), 16,
       " HTTP/1.1\r\n\r\n", 431},
      {"more header fields than allowed, in few bytes",
       head("GET /api/gauges/zunep") + [] {
         std::string fields;
         for (size_t i = 0; i <= serve::kMaxHeaderFields; ++i) fields += "a:\r\n";
         return fields;
       }() + "\r\n",
       "", 0, "", 431},
      {"not HTTP", "GARBAGE\r\n\r\n", "", 0, "", 400},
  };
  const Json before = value_of(*served_, "zunep", 14);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Connection c(served_->port());
    ASSERT_TRUE(c.ok());
    bool sending = c.send(row.first);
    size_t sent = row.first.size();
    for (int i = 0; sending && i < row.pieces; ++i) {
      pollfd p{c.fd(), POLLIN, 0};
      if (poll(&p, 1, 0) == 1) break;  // answered already
      sending = c.send(row.piece);
      sent += row.piece.size();
    }
    if (sending) c.send(row.last);
    const http_client::Answer a = c.read();
    EXPECT_EQ(a.status, row.status) << "after " << sent << " bytes sent";
    // A flood is cut short: the server stops reading a little past the limit,
    // so the client cannot send much more than the sockets hold.
    const size_t whole = row.first.size() + row.piece.size() * row.pieces + row.last.size();
    if (whole > 8u << 20) EXPECT_LT(sent, whole);
    EXPECT_EQ(a.header("content-type"), "application/json");
    const Json error = Json::parse(a.body, nullptr, false);
    EXPECT_TRUE(error.is_object() && error.contains("error")) << a.body;
    EXPECT_TRUE(c.closed_by_server());
  }
  EXPECT_EQ(value_of(*served_, "zunep", 14), before);

  // Within the limits, a chunked body is as good as a sized one.
  Connection c(served_->port());
  c.send(head(post) + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
         hex(json.size()) + "\r\n" + json + "\r\n0\r\n\r\n");
  EXPECT_EQ(c.read().status, 200);
  EXPECT_EQ(value_of(*served_, "zunep", 14), 77.0);
}

// Slow clients (a header byte at a time) and idle keep-alive connections
// hold nothing a normal client needs: its GET and POST are answered while
// they stay, and every one of them is let go when they leave.
TEST_F(Attack, SlowAndIdleClientsDoNotHoldUpOthers) {
  constexpr int kSlow = 32, kIdle = 200;
  std::vector<Connection> slow, idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(served_->port());
    ASSERT_EQ(idle.back().request("GET", "/api/gauges/0", "", "", {}, served_->port()).status, 200);
  }
  const std::string request = head("GET /api/gauges/0");
  for (int i = 0; i < kSlow; ++i) slow.emplace_back(served_->port());
  for (size_t byte = 0; byte < 8; ++byte) {
    for (Connection& c : slow) c.send(request.substr(byte, 1));
    const serve_test::Answer get = served_->ask("GET", "/api/gauges/bexomar");
    EXPECT_EQ(get.status, 200);
    const serve_test::Answer set = served_->post("/api/gauges/bexomar/variables",
                                                 {{"values", {{"328", 100.0 * static_cast<double>(byte)}}}});
    EXPECT_EQ(set.status, 200) << set.body;
  }
  // The idle ones still work, and a slow one finished is answered.
  EXPECT_EQ(idle.front().request("GET", "/api/gauges/1", "", "", {}, served_->port()).status, 200);
  slow.front().send(request.substr(8) + "\r\n");
  EXPECT_EQ(slow.front().read().status, 200);
}

// Requests written together are answered together, in order; a POST's
// change is seen by the GET behind it.
TEST_F(Attack, PipelinedRequestsAreAnsweredInOrder) {
  Connection c(served_->port());
  const std::string body = R"({"values": {"328": 4000}})";
  std::string requests;
  for (const char* gauge : {"0", "1", "2", "3"}) requests += head(std::string("GET /api/gauges/") + gauge) + "\r\n";
  requests += head("POST /api/gauges/bexomar/variables") + "Content-Type: application/json\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  requests += head("GET /api/gauges/bexomar/picture.png?zoom=1") + "\r\n";
  requests += head("GET /api/gauges/bexomar") + "Connection: close\r\n\r\n";
  ASSERT_TRUE(c.send(requests));
  for (int gauge = 0; gauge < 4; ++gauge) {
    const http_client::Answer a = c.read();
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(Json::parse(a.body)["index"], gauge);
  }
  EXPECT_EQ(c.read().status, 200);
  const http_client::Answer picture = c.read();
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("content-type"), "image/png");
  const http_client::Answer last = c.read();
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(Json::parse(last.body)["controls"][0]["value"], 4000.0);
  EXPECT_TRUE(c.closed_by_server());
}

// Requests that the old server answered wrongly or late: each row's status
// and a piece of its message.
TEST_F(Attack, EdgeRequestsGetAnExactAnswer) {
  struct Row {
    const char* name;
    std::string request;  // sent whole, with the Host line after the first
    int status;
    const char* says;  // in the body
  };
  const auto with_host = [this](const std::string& line, const std::string& rest) {
    return head(line) + rest;
  };
  const auto with_json = [this](const std::string& line, const std::string& body) {
    return head(line) + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const Row rows[] = {
      {"reload with no body and no length",
       with_host("POST /api/gauges/zunep/reload", "Content-Type: application/json\r\n\r\n"), 200,
       "\"fault\":null"},
      {"reload with no body and no type", with_host("POST /api/gauges/zunep/reload", "\r\n"), 415,
       "application/json"},
      {"zoom just past the renderer's", with_host("GET /api/gauges/zunep/picture.png?zoom=33", "\r\n"),
       400, "zoom 33 is outside 1 to 32"},
      {"zoom at the renderer's largest", with_host("GET /api/gauges/zunep/picture.png?zoom=32", "\r\n"),
       200, ""},
      {"zoom a word", with_host("GET /api/gauges/zunep/picture.png?zoom=abc", "\r\n"), 400,
       "zoom 'abc' is not a whole number from 1"},
      {"a number past a double",
       with_json("POST /api/gauges/zunep/variables", R"({"values":{"14":1e400}})"),
       400, "the body:1:17: the number '1e400' is beyond the range of a double"},
      {"nesting past the bound",
       with_json("POST /api/gauges/zunep/variables", std::string(5000, '[') + std::string(5000, ']')),
       400, "the body:1:65: "},
      {"JSON cut short",
       with_json("POST /api/gauges/zunep/variables", R"({"values":{"14":)"),
       400, "not JSON"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Connection c(served_->port());
    ASSERT_TRUE(c.send(row.request));
    const http_client::Answer a = c.read();
    EXPECT_EQ(a.status, row.status) << a.body;
    EXPECT_NE(a.body.find(row.says), std::string::npos) << a.body;
  }
}

// HEAD is answered as GET is, the same header fields and no body: the
// answer behind it on the same connection reads whole. A route that exists
// for another method says which it takes.
TEST_F(Attack, HeadIsAnsweredAsGetWithoutABody) {
  struct Row {
    const char* name;
    std::string path;
    int status;
  };
  const Row rows[] = {
      {"a gauge's state", "/api/gauges/zunep", 200},
      {"a picture", "/api/gauges/zunep/picture.png?zoom=2", 200},
      {"the page", "/", 200},
      {"no such route", "/api/nothing", 404},
      {"a POST route", "/api/gauges/zunep/reload", 405},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const http_client::Answer get = http_client::ask(served_->port(), "GET", row.path);
    Connection c(served_->port());
    ASSERT_TRUE(c.send(head("HEAD " + row.path) + "\r\n" + head("GET /api/gauges/0") + "\r\n"));
    const http_client::Answer a = c.read(false);
    EXPECT_EQ(a.status, row.status);
    // An error's message names the method, so only a good answer's length
    // is GET's to the byte.
    if (row.status == 200) EXPECT_EQ(a.header("content-length"), get.header("content-length"));
    EXPECT_NE(a.header("content-length"), "0");
    EXPECT_EQ(a.header("content-type"), get.header("content-type"));
    if (row.status == 405) EXPECT_EQ(a.header("allow"), "POST");
    const http_client::Answer next = c.read();
    ASSERT_EQ(next.status, 200) << "the HEAD answer carried a body";
    EXPECT_EQ(Json::parse(next.body)["index"], 0);
  }
}

// With every slot taken, a new client is served in the slot of the
// connection idle longest; one part way through its request keeps its slot.
TEST(AttackSlots, ANewClientTakesTheSlotOfTheOldestIdleConnection) {
  constexpr size_t kSlots = 16;
  Served served({std::string(GAU_DIR) + "/bexomar.gau"}, kSlots);
  const std::string host = "Host: " + served.host() + "\r\n";
  Connection partway(served.port());
  ASSERT_TRUE(partway.send("GET /api/gauges/0 HTTP/1.1\r\n"));
  std::vector<Connection> idle;
  for (size_t i = 1; i < kSlots; ++i) {
    idle.emplace_back(served.port());
    ASSERT_EQ(idle.back().request("GET", "/api/gauges/0", "", "", {}, served.port()).status, 200);
  }
  EXPECT_EQ(served.ask("GET", "/api/gauges").status, 200) << "a new client was shut out";
  EXPECT_TRUE(idle.front().closed_by_server()) << "the oldest idle connection stays";
  for (size_t i = 1; i < idle.size(); ++i)
    EXPECT_EQ(idle[i].request("GET", "/api/gauges/0", "", "", {}, served.port()).status, 200) << i;
  ASSERT_TRUE(partway.send(host + "\r\n"));
  EXPECT_EQ(partway.read().status, 200);
}

// A gauge whose callback runs to the instruction budget, with 16 clients
// on it, leaves the others answering: its guest work runs on its own queue.
TEST(AttackBudget, AGaugeAtItsBudgetDoesNotStopTheOthers) {
  Served served({std::string(GAU_DIR) + "/bexomar.gau", std::string(HOSTILE_DIR) + "/loop_forever.gau"});
  std::atomic<bool> burning{true};
  std::atomic<int> burned{0}, unexpected{0};
  std::vector<std::thread> burners;
  for (int i = 0; i < 16; ++i)
    burners.emplace_back([&] {
      Connection c(served.port());
      for (int k = 0; k < 50 && burning; ++k) {
        const http_client::Answer a = c.request("POST", "/api/gauges/1/variables",
                                                R"({"values": {"1": 666}})", "application/json", {},
                                                served.port());
        // A fault at the budget, or the queue full.
        if (a.status == 200 && a.body.find("budget") != std::string::npos) ++burned;
        else if (a.status != 503) ++unexpected;
      }
    });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(served.ask("GET", "/api/gauges/bexomar").status, 200);
    EXPECT_EQ(served.ask("GET", "/api/gauges").status, 200);
    const serve_test::Answer set =
        served.post("/api/gauges/bexomar/variables", {{"values", {{"328", 10.0 * i}}}});
    EXPECT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(served.ask("GET", "/api/gauges/bexomar/picture.png?zoom=1").status, 200);
  }
  burning = false;
  for (std::thread& t : burners) t.join();
  EXPECT_GT(burned, 0);
  EXPECT_EQ(unexpected, 0);
}

// The port of a running server cannot be had by a second one; the error
// names the address and gives the system's words.
TEST(AttackListen, APortInUseIsRefused) {
  Served first({std::string(GAU_DIR) + "/zunep.gau"});
  auto opened = serve::Workbench::open({std::string(GAU_DIR) + "/zunep.gau"});
  ASSERT_TRUE(opened.ok());
  serve::Server second(**opened, {"127.0.0.1", first.port()});
  auto bound = second.bind();
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message,
            "cannot listen on " + first.host() + ": Address already in use");
  EXPECT_EQ(first.ask("GET", "/api/gauges/0").status, 200);
}

}  // namespace
