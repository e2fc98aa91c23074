// The panel's routes of a server opened with a panel and a flight: the
// state, seeking the flight, setting a shared variable, the picture, a
// click at panel pixels, and the requests refused with what is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "coverage/recording.h"
#include "http_client.h"
#include "render/image.h"
#include "serve/panel_bench.h"
#include "serve/server.h"

namespace {

using serve::Json;

// Serves a panel of two gauges and a two-row flight from one server, which the fixture's tests
// share. Each test sends HTTP requests and checks the JSON that comes back, going to the bench
// directly only for its zoom limit and draw count. Settings carry over from test to test: the
// first one reads the state as the bench opened it, so it must run before the tests that set
// variable 328, while the later ones set what they need or compare refresh counts. The fault test
// at the end runs its own server, so a faulting gauge never touches the shared panel.
class PanelApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("panel_api_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string gau = GAU_DIR;
    // The second gauge is given a size and the first is not, so the click test has one scaled
    // gauge to map panel pixels through.
    std::ofstream(dir_ / "panel.json") << R"({"name": "two", "size": [200, 100], "gauges": [
        {"module": ")" << gau << R"(/bexomar.gau", "at": [0, 0]},
        {"module": ")" << gau << R"(/zunep.gau", "at": [100, 10], "size": [44, 44]}]})";
    // The header names variable 328 "flaps" and leaves 14 without a name; both are stepped. The
    // rows at 0 and 10 seconds give the flight its end, 10.
    std::ofstream(dir_ / "flight.csv") << "time,flaps=328:step,14:step\n0,0,0\n10,8192,16383\n";
    serve::WorkbenchOptions options;
    options.load = gaugehost::recording_to(coverage::from_environment());
    options.load.source_places = std::make_shared<gaugehost::SourcePlaces>();
    // The server's constructor takes a workbench by reference even when only the panel's routes
    // are asked for, so one with no gauges is opened for it.
    auto none = serve::Workbench::open({}, options);
    ASSERT_TRUE(none.ok());
    // The raw pointer takes over ownership, because a static member has to outlive this function;
    // TearDownTestSuite deletes it.
    workbench_ = std::move(none).value().release();
    auto bench = serve::PanelBench::open({(dir_ / "panel.json").string(), (dir_ / "flight.csv").string()},
                                         options);
    ASSERT_TRUE(bench.ok()) << bench.error().message;
    bench_ = std::move(bench).value().release();
    server_ = new serve::Server(*workbench_, serve::ListenAddress{"127.0.0.1", 0}, bench_);
    // Port 0 above lets the system choose a free port, and bind() returns the one chosen, which
    // every request needs.
    port_ = server_->bind().value();
    server_->start();
  }
  static void TearDownTestSuite() {
    // The server goes first, since it was given both the bench and the workbench.
    delete server_;
    delete bench_;
    delete workbench_;
    std::filesystem::remove_all(dir_);
  }

  // A body's type is sent with every method but GET; the server's policy answers 415 to a POST
  // that is not declared as JSON.
  http_client::Answer ask(const std::string& method, const std::string& path,
                          const std::string& body = "") {
    return http_client::ask(port_, method, path, body, method == "GET" ? "" : "application/json", {});
  }
  // With exceptions turned off, text that is not JSON gives a discarded value rather than a throw
  // from the parser.
  static Json json(const http_client::Answer& a) { return Json::parse(a.body, nullptr, false); }

  // These are static because gtest makes a new fixture object for each test while the server lives
  // for the whole suite.
  static inline std::filesystem::path dir_;
  static inline serve::Workbench* workbench_ = nullptr;
  static inline serve::PanelBench* bench_ = nullptr;
  static inline serve::Server* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(PanelApi, SeekSetClickAndPicture) {
  const Json start = json(ask("GET", "/api/panel"));
  EXPECT_EQ(start["time"], 0);
  EXPECT_EQ(start["frame"][0]["texts"][0], "00");
  EXPECT_EQ(start["flight"]["end"], 10);
  // A control carries the name its flight column gives the variable.
  for (const Json& c : start["controls"])
    EXPECT_EQ(c["name"], c["id"] == 328 ? Json("flaps") : Json(nullptr)) << c.dump();

  // The stepped flaps column holds its first row's value until the second.
  Json at = json(ask("POST", "/api/panel/time", R"({"time": 9.9})"));
  // 9.9 is just short of the second row at 10, so 328 is still 0; interpolation would have given
  // about 8110.
  EXPECT_EQ(at["frame"][0]["texts"][0], "00");
  at = json(ask("POST", "/api/panel/time", R"({"time": 25})"));
  EXPECT_EQ(at["time"], 10);  // clamped to the flight
  EXPECT_EQ(at["frame"][0]["texts"][0], "10");
  EXPECT_EQ(at["frame"][1]["states"][0], 0);  // zunep lit

  // The answer to a POST is the state after its own refresh, so the new text is in it already and
  // a GET that follows reports the same refresh count.
  const Json set = json(ask("POST", "/api/panel/variables", R"({"values": {"328": 2048}})"));
  EXPECT_EQ(set["frame"][0]["texts"][0], "01");
  EXPECT_EQ(json(ask("GET", "/api/panel"))["refreshes"], set["refreshes"]);

  // zunep is drawn at twice its size: panel pixel (122, 32) is its (11, 11).
  const Json click = json(ask("POST", "/api/panel/click", R"({"x": 122, "y": 32})"));
  EXPECT_EQ(click["name"], "zunep");
  EXPECT_EQ(click["place"], "zunep.gau at [100, 10]");
  // The gauge's place is taken off before the scale: (122 - 100) / 2 = 11 and (32 - 10) / 2 = 11.
  EXPECT_EQ(click["gauge_point"], Json::parse("[11, 11]"));
  EXPECT_TRUE(click["event"].is_number());
  // zunep covers x 100 to 143 and y 10 to 53, so this corner is outside it. A click that meets no
  // gauge is still answered, with a null gauge.
  EXPECT_TRUE(json(ask("POST", "/api/panel/click", R"({"x": 199, "y": 99})"))["gauge"].is_null());

  const http_client::Answer png = ask("GET", "/api/panel/picture.png?zoom=2");
  ASSERT_EQ(png.status, 200);
  auto image = render::decode_png({reinterpret_cast<const uint8_t*>(png.body.data()), png.body.size()}, 1 << 14);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 400);
  EXPECT_EQ(image->height, 200);
}

// The work one picture request asks of the panel's worker is bounded: a
// zoom is refused past the panel's largest, and a picture asked for again
// is not drawn again until the next refresh.
TEST_F(PanelApi, APictureIsDrawnOnceARefreshAndNoLargerThanTheBound) {
  const int largest = bench_->max_zoom();
  // The largest zoom here is 20, as the refusal of zoom 99 below spells out: a side of 200 * 20 =
  // 4000 and 4000 * 2000 = 8,000,000 pixels. The products start from int64_t so that they cannot
  // overflow an int.
  EXPECT_LE(int64_t{200} * largest, serve::kMaxPanelPictureSide);
  EXPECT_LE(int64_t{200} * 100 * largest * largest, serve::kMaxPanelPicturePixels);
  EXPECT_EQ(ask("GET", "/api/panel/picture.png?zoom=" + std::to_string(largest + 1)).status, 400);
  // This refresh makes any picture kept from an earlier test out of date, so the first request
  // below has to draw.
  ASSERT_EQ(ask("POST", "/api/panel/variables", R"({"values": {"328": 100}})").status, 200);
  // Read after the refresh and before the first picture, so the difference counts only the draws
  // of the loop.
  const uint64_t before = bench_->draws();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ask("GET", "/api/panel/picture.png?zoom=3").status, 200);
  EXPECT_EQ(bench_->draws(), before + 1);
}

// /api/panel/events: the state at once, then each state published after
// a change, on one connection held open.
TEST_F(PanelApi, TheEventStreamSendsEachNewState) {
  http_client::Connection events(port_);
  // The request is written by hand, so it must carry the Host with its port that the server's
  // policy compares.
  ASSERT_TRUE(events.send("GET /api/panel/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port_) + "\r\n\r\n"));
  // The stream's body has no end to wait for, so the head is read alone and the events are taken
  // one by one afterwards.
  const http_client::Answer head = events.read(false);
  ASSERT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  auto next_state = [&] {
    // A blank line ends an event. The parser skips the newlines left after the data as white
    // space.
    const std::string event = events.read_until("\n\n");
    EXPECT_EQ(event.rfind("event: state\ndata: ", 0), 0u) << event;
    // The min keeps substr from throwing when the event is shorter than its prefix, as when the
    // connection gave nothing.
    return Json::parse(event.substr(std::min(event.size(), std::string("event: state\ndata: ").size())),
                       nullptr, false);
  };
  const Json first = next_state();
  EXPECT_EQ(first["refreshes"], json(ask("GET", "/api/panel"))["refreshes"]);
  // Each event is read before the next value is posted, so every state sent is paired with the
  // POST that caused it.
  for (double flaps : {2048.0, 4096.0}) {
    SCOPED_TRACE(flaps);
    const Json set = json(ask("POST", "/api/panel/variables",
                              Json({{"values", {{"328", flaps}}}}).dump()));
    const Json sent = next_state();
    EXPECT_EQ(sent["refreshes"], set["refreshes"]);
    EXPECT_EQ(sent["frame"], set["frame"]);
  }
  // HEAD has no end of a stream to leave out.
  http_client::Connection c(port_);
  ASSERT_TRUE(c.send("HEAD /api/panel/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\n\r\n"));
  const http_client::Answer refused = c.read(false);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.header("allow"), "GET");
}

TEST_F(PanelApi, RefusedRequestsSayWhatIsWrong) {
  struct Row {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* error;
  };
  const Row rows[] = {
      {"a variable no gauge reads", "POST", "/api/panel/variables", R"({"values": {"65": 1}})", 400,
       "'65' is not a variable of this panel"},
      {"values not an object", "POST", "/api/panel/variables", R"({"values": 3})", 400,
       "expected {\"values\": {\"ID\": number, ...}}"},
      {"time not a number", "POST", "/api/panel/time", R"({"time": "soon"})", 400,
       "expected {\"time\": seconds}"},
      {"not JSON", "POST", "/api/panel/time", "{", 400, "the body:1:2: not JSON"},
      {"a click off the grid", "POST", "/api/panel/click", R"({"x": 1.5, "y": 2})", 400,
       "x and y must be whole numbers of panel pixels"},
      {"a zoom too large", "GET", "/api/panel/picture.png?zoom=99", "", 400, "zoom 99 is outside 1 to 20 for this panel"},
      {"a time past a double", "POST", "/api/panel/time", R"({"time": 1e400})", 400, "beyond the range of a double"},
      {"a GET route posted to", "POST", "/api/panel", "{}", 405, "POST is not served at /api/panel"},
      {"no such route", "GET", "/api/panel/nothing", "", 404, "no such route: GET /api/panel/nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const http_client::Answer a = ask(row.method, row.path, row.body);
    EXPECT_EQ(a.status, row.status);
    // The expected text need only be part of the message, so wording around it may change without
    // breaking a row.
    EXPECT_NE(json(a)["error"].get<std::string>().find(row.error), std::string::npos) << a.body;
  }
}

// A gauge that faults: the fault names it by module and place, the panel
// gives no new picture, and it and the gauges after it are marked as not
// current, keeping what they showed, until a good refresh.
TEST(PanelFault, AFaultNamesTheGaugeAndMarksWhatIsNotCurrent) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("panel_fault_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The faulting gauge comes first on purpose: gauges are refreshed in order, and the fault must
  // leave bexomar after it without a refresh.
  std::ofstream(dir / "panel.json") << R"({"name": "fault", "size": [200, 100], "gauges": [
      {"module": ")" << HOSTILE_DIR << R"(/read_outside.gau", "at": [0, 0]},
      {"module": ")" << GAU_DIR << R"(/bexomar.gau", "at": [100, 0]}]})";
  serve::WorkbenchOptions options;
  auto none = serve::Workbench::open({}, options);
  ASSERT_TRUE(none.ok());
  // An empty flight path opens the panel with no flight.
  auto bench = serve::PanelBench::open({(dir / "panel.json").string(), ""}, options);
  ASSERT_TRUE(bench.ok()) << bench.error().message;
  // The server borrows the bench and the workbench. Being declared last, it is also destroyed
  // first.
  serve::Server server(**none, serve::ListenAddress{"127.0.0.1", 0}, bench->get());
  const int port = server.bind().value();
  server.start();
  auto post = [&](const std::string& values) {
    return Json::parse(http_client::ask(port, "POST", "/api/panel/variables",
                                        R"({"values": )" + values + "}", "application/json").body);
  };
  const Json good = post(R"({"328": 2048})");
  ASSERT_TRUE(good["fault"].is_null()) << good["fault"];
  // 666 in variable 1 makes the hostile module read unmapped memory. 328 changes in the same
  // request, so bexomar's text would differ from the good state had it been refreshed.
  const Json faulted = post(R"({"1": 666, "328": 4096})");
  ASSERT_TRUE(faulted["fault"].is_object()) << faulted;
  const std::string message = faulted["fault"]["message"];
  EXPECT_NE(message.find("read_outside.gau at [0, 0]"), std::string::npos) << message;
  EXPECT_EQ(faulted["fault"]["guest"]["kind"], "read");
  EXPECT_EQ(faulted["fault_gauge"], 0);
  EXPECT_EQ(faulted["frame"][0]["current"], false);
  EXPECT_EQ(faulted["frame"][1]["current"], false) << "bexomar was not refreshed after the fault";
  EXPECT_EQ(faulted["frame"][1]["texts"], good["frame"][1]["texts"]);
  // 409 rather than the last good picture, since the panel as a whole is no longer current.
  EXPECT_EQ(http_client::ask(port, "GET", "/api/panel/picture.png").status, 409);

  // Only variable 1 is sent. 328 keeps the 4096 of the request that faulted, which is why
  // bexomar's text now differs from the one at 2048.
  const Json again = post(R"({"1": 0})");
  EXPECT_TRUE(again["fault"].is_null()) << again["fault"];
  EXPECT_TRUE(again["fault_gauge"].is_null());
  EXPECT_EQ(again["frame"][1]["current"], true);
  EXPECT_NE(again["frame"][1]["texts"], good["frame"][1]["texts"]) << "bexomar shows 4096 now";
  EXPECT_EQ(http_client::ask(port, "GET", "/api/panel/picture.png").status, 200);
  // Stopped while the bench and workbench still exist, and before the panel's directory is
  // removed.
  server.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
