// A panel served with a live feed of synthetic datagrams: each well-formed
// line sets the panel and reaches the event stream, a bad line changes
// nothing and is counted, a flood ends on its newest line, the feed falls
// silent with its values kept, and the recording is the lines received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "coverage/recording.h"
#include "http_client.h"
#include "panel/flight.h"
#include "serve/live.h"
#include "serve/panel_bench.h"
#include "serve/server.h"

namespace {

namespace fs = std::filesystem;
using serve::Json;

class LiveFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("live_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::ifstream in(std::string(SOURCE_DIR) + "/panels/demo/panel.json");
    Json demo = Json::parse(in);
    for (Json& g : demo["gauges"])
      g["module"] = std::string(GAU_DIR) + "/" + fs::path(g["module"].get<std::string>()).filename().string();
    std::ofstream(dir_ / "panel.json") << demo.dump();
    serve::WorkbenchOptions options;
    options.load = gaugehost::LoadOptions{.coverage = coverage::from_environment()};
    workbench_ = serve::Workbench::open({}, options).value();
    auto bench = serve::PanelBench::open({(dir_ / "panel.json").string(), ""}, options);
    ASSERT_TRUE(bench.ok()) << bench.error().message;
    bench_ = std::move(bench).value();
    server_ = std::make_unique<serve::Server>(*workbench_, serve::ListenAddress{"127.0.0.1", 0}, bench_.get());
    port_ = server_->bind().value();
    auto live = serve::LiveFeed::open({"udp:127.0.0.1:0", std::string(SOURCE_DIR) + "/panels/demo/flightgear.json",
                                       {}, (dir_ / "recorded.csv").string()},
                                      *bench_, [this](std::function<void()> job) {
                                        return server_->post_to_panel(std::move(job));
                                      });
    ASSERT_TRUE(live.ok()) << live.error().message;
    live_ = std::move(live).value();
    feed_port_ = std::stoi(live_->where().substr(live_->where().rfind(':') + 1));
    server_->start();
    live_->start();
  }
  void TearDown() override {
    server_->stop();
    live_.reset();
    server_.reset();
    fs::remove_all(dir_);
  }

  void send(const std::string& line) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(feed_port_));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
  }
  // A line of the demo feed: flaps (0 to 1), pitch in degrees, bank in degrees.
  static std::string line(double flaps, double pitch, double bank) {
    std::ostringstream s;
    s << flaps << ",5,40,40,0.05,2300,12,0.75,0.1,0,1," << pitch << "," << bank << "\n";
    return s.str();
  }
  Json state() { return Json::parse(http_client::ask(port_, "GET", "/api/panel", "", "", {}).body, nullptr, false); }
  static const Json& gauge(const Json& state, const std::string& name) {
    for (const Json& g : state["frame"])
      if (g["gauge"] == name) return g;
    static const Json none;
    return none;
  }

  // The event stream, read event by event.
  struct Events {
    explicit Events(int port) : c(port) {
      EXPECT_TRUE(c.send("GET /api/panel/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
      EXPECT_EQ(c.read(false).status, 200);
    }
    // The next event's name and data.
    std::pair<std::string, Json> next() {
      const std::string e = c.read_until("\n\n");
      const size_t data = e.find("\ndata: ");
      if (e.rfind("event: ", 0) != 0 || data == std::string::npos) return {"", nullptr};
      return {e.substr(7, data - 7), Json::parse(e.substr(data + 7), nullptr, false)};
    }
    // The first event (of at most `most`) for which done(name, data) holds.
    template <class F>
    Json until(F done, int most = 200) {
      for (int i = 0; i < most; ++i) {
        auto [name, data] = next();
        if (name.empty()) break;
        if (done(name, data)) return data;
      }
      ADD_FAILURE() << "no such event";
      return nullptr;
    }
    http_client::Connection c;
  };

  fs::path dir_;
  std::unique_ptr<serve::Workbench> workbench_;
  std::unique_ptr<serve::PanelBench> bench_;
  std::unique_ptr<serve::Server> server_;
  std::unique_ptr<serve::LiveFeed> live_;
  int port_ = 0, feed_port_ = 0;
};

TEST_F(LiveFeed, EachLineSetsThePanelAndTheStreamFollowsIt) {
  Events events(port_);
  const Json first = events.until([](const std::string& name, const Json&) { return name == "state"; });
  EXPECT_EQ(first["live"]["lines"], 0);
  EXPECT_TRUE(first["live"]["silent"]);
  EXPECT_EQ(first["live"]["source"], live_->where());
  for (double flaps : {1.0, 0.0}) {
    SCOPED_TRACE(flaps);
    send(line(flaps, 2, 30));
    const Json s = events.until([&](const std::string& name, const Json& d) {
      return name == "state" && d["live"]["values"]["flaps"] == flaps * 16383;
    });
    EXPECT_EQ(gauge(s, "bexomar")["texts"][0], flaps == 1.0 ? "40" : "00");
    // The face turns against the bank, in radians.
    EXPECT_NEAR(gauge(s, "lorvid")["positions"][0][2].get<double>(), -30 * M_PI / 180, 1e-9);
    EXPECT_EQ(s["live"]["sender"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  }
  // A bad line: counted with its reason; the panel stays as it was.
  const Json before = state();
  send("0,0,x\n");
  const Json f = events.until([](const std::string& name, const Json& d) {
    return name == "feed" && d["refused"]["total"] == 1;
  });
  EXPECT_EQ(f["refused"]["field count"], 1);
  EXPECT_EQ(f["last_refused"]["detail"], "3 fields, the feed has 13");
  const Json after = state();
  EXPECT_EQ(after["frame"], before["frame"]);
  EXPECT_EQ(after["refreshes"], before["refreshes"]);
}

// Lines far faster than the panel refreshes: it refreshes fewer times than
// lines came, and ends on the newest; then the feed falls silent and the
// panel keeps that line's values.
TEST_F(LiveFeed, AFloodEndsOnTheNewestLineAndSilenceKeepsIt) {
  Events events(port_);
  const uint64_t refreshes = state()["refreshes"];
  for (int i = 1; i <= 3000; ++i) send(line(0, i % 90, 0));
  // The last, sent until it is shown (the socket may drop some of a flood).
  Json shown;
  for (int attempt = 0; attempt < 50; ++attempt) {
    send(line(1, 45, -10));
    usleep(20'000);
    shown = state();
    if (shown["live"]["values"]["pitch"] == 45 && gauge(shown, "bexomar")["texts"][0] == "40") break;
  }
  ASSERT_EQ(gauge(shown, "bexomar")["texts"][0], "40");
  EXPECT_NEAR(gauge(shown, "lorvid")["positions"][0][1].get<double>(), 45 * 1.2, 1e-9);
  const uint64_t lines = shown["live"]["lines"];
  EXPECT_LT(shown["refreshes"].get<uint64_t>() - refreshes, lines);
  const Json quiet = events.until([](const std::string& name, const Json& d) { return name == "feed" && d["silent"]; });
  EXPECT_FALSE(quiet["silent_since"].is_null());
  EXPECT_GE(quiet["age"].get<double>(), 1.0);
  EXPECT_EQ(state()["frame"], shown["frame"]);
  // Stopped, the recording holds every line received, the last one last.
  auto rows = live_->stop();
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  auto flight = panel::read_flight_file((dir_ / "recorded.csv").string());
  ASSERT_TRUE(flight.ok()) << flight.error().message;
  EXPECT_EQ(flight->times.size(), *rows);
  EXPECT_LE(*rows, lines);
  EXPECT_GE(*rows + 50, lines);  // a few lines may share a microsecond
  EXPECT_EQ(flight->columns[11].values.back(), 45);  // the pitch column
}

}  // namespace
