// gaugehost panel and replay as a user meets them, on the built modules: the
// panel picture is each gauge's own render where it sits; the WebP reads
// back with libwebp's decoder to the frames and durations asked for, its
// first frame the panel at the flight's first values; a bad flight writes
// nothing; a guest fault stops the replay naming the frame and the time;
// and the demo flight's frame log matches its golden file frame by frame.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "render/image.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  int exit = -1;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Each gauge on the test panel, the variables it reads and their values.
struct Placed {
  const char* module;
  int x, y;
  std::vector<std::pair<int, double>> values;
};
const Placed kPlaced[] = {
    {"bexomar", 4, 4, {{328, 8192}}},
    {"pilwen", 120, 4, {{3, 12}, {337, 2.5}, {336, 0.25}, {318, 8192}, {325, 16383}}},
    {"tarnok", 4, 200, {{65, 1000}}},
    {"mivoru", 300, 200, {{304, 1234.5}, {303, 2000}, {305, 345}}},
    {"zunep", 4, 420, {{14, 16383}}},
    {"hesparno", 300, 420, {{78, 10}, {80, 0.3}}},
};

class PanelCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gaugehost_panel_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(const std::vector<std::string>& words) {
    std::string command = quoted(GAUGEHOST);
    for (const std::string& w : words) command += " " + quoted(w);
    command += " >" + quoted((dir_ / "out").string()) + " 2>" + quoted((dir_ / "err").string()) +
               " </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  // The six gauges at their own sizes, on a panel large enough for all.
  std::string six_gauge_panel() {
    json gauges = json::array();
    for (const Placed& p : kPlaced)
      gauges.push_back({{"module", std::string(GAU_DIR) + "/" + p.module + ".gau"}, {"at", {p.x, p.y}}});
    return write("panel.json", json{{"name", "six"}, {"size", {640, 720}}, {"background", "#203040"},
                                    {"gauges", gauges}}
                                   .dump());
  }

  fs::path dir_;
};

render::Image read_png(const fs::path& path) {
  auto image = render::read_png(path.string(), 1 << 14);
  EXPECT_TRUE(image.ok()) << path << ": " << (image ? "" : image.error().message);
  return image ? image.value() : render::Image();
}

TEST_F(PanelCommand, PanelPictureHoldsEachGaugesOwnRenderWhereItSits) {
  std::vector<std::string> words{"panel", six_gauge_panel(), "-o", (dir_ / "panel.png").string()};
  for (const Placed& p : kPlaced)
    for (auto [id, value] : p.values) {
      std::ostringstream s;
      s << id << '=' << value;
      words.insert(words.end(), {"--set", s.str()});
    }
  const Outcome o = run(words);
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const render::Image panel = read_png(dir_ / "panel.png");
  ASSERT_EQ(panel.width, 640);
  ASSERT_EQ(panel.height, 720);
  EXPECT_EQ(panel.at(639, 719), (pe::Rgb{0x20, 0x30, 0x40}));
  for (const Placed& p : kPlaced) {
    SCOPED_TRACE(p.module);
    std::vector<std::string> one{"render", std::string(GAU_DIR) + "/" + p.module + ".gau", "--zoom",
                                 "1", "-o", (dir_ / "one.png").string()};
    for (auto [id, value] : p.values) {
      std::ostringstream s;
      s << id << '=' << value;
      one.insert(one.end(), {"--set", s.str()});
    }
    const Outcome r = run(one);
    ASSERT_EQ(r.exit, 0) << r.err;
    const render::Image gauge = read_png(dir_ / "one.png");
    ASSERT_GT(gauge.width, 0);
    int differ = 0;
    for (int y = 0; y < gauge.height; ++y)
      for (int x = 0; x < gauge.width; ++x)
        if (panel.contains(p.x + x, p.y + y)) differ += !(panel.at(p.x + x, p.y + y) == gauge.at(x, y));
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(PanelCommand, JsonGivesEveryGaugeAndItsZonesAtPanelPositions) {
  const Outcome o = run({"panel", six_gauge_panel(), "--set", "14=16383", "--json", "-o",
                         (dir_ / "p.png").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  const json doc = json::parse(o.out);
  ASSERT_EQ(doc["gauges"].size(), 6u);
  EXPECT_EQ(doc["gauges"][5]["gauge"], "lorvid");
  EXPECT_EQ(doc["variables"]["14"], 16383);
  // zunep's one zone, moved to where the panel puts zunep.
  bool zunep_zone = false;
  for (const json& z : doc["zones"])
    if (z["gauge"] == 4) zunep_zone = z["x"].get<int>() >= 4 && z["y"].get<int>() >= 420;
  EXPECT_TRUE(zunep_zone) << doc["zones"].dump();
}

struct Decoded {
  std::vector<render::Image> frames;
  std::vector<int> timestamps;  // each frame's end, ms
  int width = 0, height = 0;
};

// The animation as libwebp's own decoder reads it.
Decoded decode_webp(const std::string& bytes) {
  Decoded d;
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return d;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  d.width = int(info.canvas_width), d.height = int(info.canvas_height);
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) break;
    render::Image frame(d.width, d.height);
    for (size_t i = 0; i < size_t(d.width) * d.height; ++i)
      for (int c = 0; c < 3; ++c) frame.rgb[i * 3 + c] = rgba[i * 4 + c];
    d.frames.push_back(std::move(frame));
    d.timestamps.push_back(timestamp);
  }
  WebPAnimDecoderDelete(decoder);
  return d;
}

// tarnok's pointer moves every frame, so no two frames are alike and the
// encoder folds none of them.
TEST_F(PanelCommand, WebpHasTheFramesAndDurationsAndStartsAtThePanelsPicture) {
  const std::string panel = six_gauge_panel();
  const std::string flight = write("flight.csv",
                                   "time,65,328:step,80\n10,-1800,0,0\n12,1800,8192,0.6\n");
  const Outcome o = run({"replay", panel, flight, "--fps", "6", "-o", (dir_ / "f.webp").string(),
                         "--json", (dir_ / "log.json").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  const Decoded d = decode_webp(slurp(dir_ / "f.webp"));
  ASSERT_EQ(d.frames.size(), 13u);  // 10 s to 12 s at 6 a second, both ends
  EXPECT_EQ(d.width, 640);
  for (size_t i = 0; i < d.timestamps.size(); ++i)
    EXPECT_EQ(d.timestamps[i], std::lround((i + 1) * 1000.0 / 6)) << "frame " << i;

  const Outcome first = run({"panel", panel, "--set", "65=-1800", "--set", "328=0", "--set", "80=0",
                             "-o", (dir_ / "first.png").string()});
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_TRUE(d.frames[0] == read_png(dir_ / "first.png"));
  EXPECT_FALSE(d.frames[0] == d.frames[1]);

  const json log = json::parse(slurp(dir_ / "log.json"));
  ASSERT_EQ(log["frames"].size(), 13u);
  EXPECT_EQ(log["fps"], 6);
  EXPECT_EQ(log["frames"][12]["time"], 12);
  // The stepped flaps column holds 0 until its second row.
  EXPECT_EQ(log["frames"][11]["gauges"][0]["texts"][0], "00");
  EXPECT_EQ(log["frames"][12]["gauges"][0]["texts"][0], "10");
}

TEST_F(PanelCommand, PngFramesAndAPartOfTheFlight) {
  const std::string flight = write("flight.csv", "time,65\n0,0\n100,2000\n");
  const Outcome o = run({"replay", six_gauge_panel(), flight, "--fps", "2", "--from", "50", "--to",
                         "51.9", "-o", (dir_ / "frames").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "frames")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame-0.png", "frame-1.png", "frame-2.png", "frame-3.png"}));
}

TEST_F(PanelCommand, BadFilesWriteNothingAndSayWhere) {
  struct Row {
    const char* name;
    std::string flight;
    std::string error;  // the message after "gaugehost: "
  };
  const std::string flight_path = (dir_ / "f.csv").string();
  const Row rows[] = {
      {"time goes back", "time,65\n0,0\n5,1\n4,2\n",
       flight_path + ":4:1: time '4' does not rise (the row before is at 5.000000)"},
      {"a word for a number", "time,65\n0,zero\n", flight_path + ":2:3: 'zero' is not a number"},
      {"empty", "", flight_path + ":1:1: the file is empty: no header \"time,ID,...\""},
  };
  const std::string panel = six_gauge_panel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("f.csv", row.flight);
    const Outcome o = run({"replay", panel, flight_path, "-o", (dir_ / "x.webp").string(), "--json",
                           (dir_ / "x.json").string()});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.err, "gaugehost: " + row.error + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "x.webp"));
    EXPECT_FALSE(fs::exists(dir_ / "x.json"));
  }
  const std::string bad_panel = write("bad.json", "{\"name\": \"p\",\n \"size\": [10, 10],\n \"gauges\": 3}");
  const Outcome o = run({"panel", bad_panel, "-o", (dir_ / "p.png").string()});
  EXPECT_EQ(o.exit, 1);
  EXPECT_EQ(o.err, "gaugehost: " + bad_panel + ":3:12: \"gauges\" must be a list of 1 to 64 gauges\n");
  EXPECT_FALSE(fs::exists(dir_ / "p.png"));
  const Outcome big = run({"panel", panel, "--zoom", "32", "-o", (dir_ / "p.png").string()});
  EXPECT_EQ(big.exit, 2);
  EXPECT_EQ(big.err, "gaugehost: --zoom: the panel at zoom 32 would be over 64 megapixels\n");
  EXPECT_FALSE(fs::exists(dir_ / "p.png"));
}

// The hostile module reads outside its image when variable 1 is 666: the
// second frame at 2 frames a second.
TEST_F(PanelCommand, AGuestFaultStopsTheReplayWithTheFrameAndTheTime) {
  const std::string panel = write(
      "hostile.json", json{{"name", "h"}, {"size", {200, 100}},
                           {"gauges", {{{"module", std::string(HOSTILE_DIR) + "/read_outside.gau"},
                                        {"at", {0, 0}}}}}}
                          .dump());
  const std::string flight = write("f.csv", "time,1\n0,0\n0.5,666\n1,0\n");
  const Outcome o = run({"replay", panel, flight, "--fps", "2", "-o", (dir_ / "x.webp").string()});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("frame 1 at 0.5 s of the flight: gauge read_outside.gau at [0, 0]: "), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("guest fault"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.webp"));
}

// The demo flight's frame log against the golden file: the first frame and
// gauge that differ, with both versions. GAUGEHOST_UPDATE_GOLDEN=1 writes the
// golden file anew (on purpose only, after a change the log should show).
TEST_F(PanelCommand, DemoFlightFrameLogMatchesTheGoldenFile) {
  const fs::path golden = fs::path(GOLDEN_DIR) / "demo_frames.json";
  // The demo panel with its modules taken from this build.
  json demo = json::parse(slurp(fs::path(SOURCE_DIR) / "panels/demo/panel.json"));
  for (json& g : demo["gauges"])
    g["module"] = std::string(GAU_DIR) + "/" + fs::path(g["module"].get<std::string>()).filename().string();
  const std::string panel = write("demo.json", demo.dump());
  const Outcome o = run({"replay", panel, std::string(SOURCE_DIR) + "/panels/demo/flight.csv",
                         "--fps", "6", "--json", (dir_ / "log.json").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  if (std::getenv("GAUGEHOST_UPDATE_GOLDEN")) fs::copy_file(dir_ / "log.json", golden, fs::copy_options::overwrite_existing);
  const json got = json::parse(slurp(dir_ / "log.json"));
  const json want = json::parse(slurp(golden));
  ASSERT_EQ(got["frames"].size(), want["frames"].size());
  int reported = 0;
  for (size_t f = 0; f < want["frames"].size() && reported < 5; ++f) {
    const json& a = got["frames"][f];
    const json& b = want["frames"][f];
    ASSERT_EQ(a["time"], b["time"]) << "frame " << f;
    for (size_t g = 0; g < b["gauges"].size(); ++g)
      if (a["gauges"][g] != b["gauges"][g] && reported++ < 5)
        ADD_FAILURE() << "frame " << f << " at " << b["time"] << " s, gauge " << g << " ("
                      << b["gauges"][g]["module"].get<std::string>() << "):\n  golden "
                      << b["gauges"][g].dump() << "\n  now    " << a["gauges"][g].dump();
  }
}

}  // namespace
