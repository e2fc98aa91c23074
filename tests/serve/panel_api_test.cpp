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

class PanelApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("panel_api_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string gau = GAU_DIR;
    std::ofstream(dir_ / "panel.json") << R"({"name": "two", "size": [200, 100], "gauges": [
        {"module": ")" << gau << R"(/bexomar.gau", "at": [0, 0]},
        {"module": ")" << gau << R"(/zunep.gau", "at": [100, 10], "size": [44, 44]}]})";
    std::ofstream(dir_ / "flight.csv") << "time,328:step,14:step\n0,0,0\n10,8192,16383\n";
    serve::WorkbenchOptions options;
    options.load = gaugehost::LoadOptions{.coverage = coverage::from_environment()};
    auto none = serve::Workbench::open({}, options);
    ASSERT_TRUE(none.ok());
    workbench_ = std::move(none).value().release();
    auto bench = serve::PanelBench::open({(dir_ / "panel.json").string(), (dir_ / "flight.csv").string()},
                                         options);
    ASSERT_TRUE(bench.ok()) << bench.error().message;
    bench_ = std::move(bench).value().release();
    server_ = new serve::Server(*workbench_, serve::ListenAddress{"127.0.0.1", 0}, bench_);
    port_ = server_->bind().value();
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete bench_;
    delete workbench_;
    std::filesystem::remove_all(dir_);
  }

  http_client::Answer ask(const std::string& method, const std::string& path,
                          const std::string& body = "") {
    return http_client::ask(port_, method, path, body, method == "GET" ? "" : "application/json", {});
  }
  static Json json(const http_client::Answer& a) { return Json::parse(a.body, nullptr, false); }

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

  // The stepped flaps column holds its first row's value until the second.
  Json at = json(ask("POST", "/api/panel/time", R"({"time": 9.9})"));
  EXPECT_EQ(at["frame"][0]["texts"][0], "00");
  at = json(ask("POST", "/api/panel/time", R"({"time": 25})"));
  EXPECT_EQ(at["time"], 10);  // clamped to the flight
  EXPECT_EQ(at["frame"][0]["texts"][0], "10");
  EXPECT_EQ(at["frame"][1]["states"][0], 0);  // zunep lit

  const Json set = json(ask("POST", "/api/panel/variables", R"({"values": {"328": 2048}})"));
  EXPECT_EQ(set["frame"][0]["texts"][0], "01");
  EXPECT_EQ(json(ask("GET", "/api/panel"))["refreshes"], set["refreshes"]);

  // zunep is drawn at twice its size: panel pixel (122, 32) is its (11, 11).
  const Json click = json(ask("POST", "/api/panel/click", R"({"x": 122, "y": 32})"));
  EXPECT_EQ(click["name"], "zunep");
  EXPECT_EQ(click["gauge_point"], Json::parse("[11, 11]"));
  EXPECT_TRUE(click["event"].is_number());
  EXPECT_TRUE(json(ask("POST", "/api/panel/click", R"({"x": 199, "y": 99})"))["gauge"].is_null());

  const http_client::Answer png = ask("GET", "/api/panel/picture.png?zoom=2");
  ASSERT_EQ(png.status, 200);
  auto image = render::decode_png({reinterpret_cast<const uint8_t*>(png.body.data()), png.body.size()}, 1 << 14);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 400);
  EXPECT_EQ(image->height, 200);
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
      {"not JSON", "POST", "/api/panel/time", "{", 400, "the body is not JSON"},
      {"a click off the grid", "POST", "/api/panel/click", R"({"x": 1.5, "y": 2})", 400,
       "x and y must be whole numbers of panel pixels"},
      {"a zoom too large", "GET", "/api/panel/picture.png?zoom=99", "", 400, "zoom 99 is too large"},
      {"no such route", "GET", "/api/panel/nothing", "", 404, "no such route: GET /api/panel/nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const http_client::Answer a = ask(row.method, row.path, row.body);
    EXPECT_EQ(a.status, row.status);
    EXPECT_NE(json(a)["error"].get<std::string>().find(row.error), std::string::npos) << a.body;
  }
}

}  // namespace
