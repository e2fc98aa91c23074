// gaugehost panel and replay as a user meets them, on the built modules: the
// panel picture is each gauge's own render where it sits; the WebP reads
// back with libwebp's decoder to the frames and durations asked for, its
// first frame the panel at the flight's first values, and shows each PNG
// frame at its time; frame folders are never mixed; no output lands on an
// input; the frame limits say what would help; a bad flight writes nothing;
// a guest fault stops the replay naming the frame and the time; an
// interrupt leaves no hidden file; and the demo flight's frame log matches
// its golden file frame by frame.
#include <gtest/gtest.h>
#include <signal.h>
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

// One finished command: its exit status and what it wrote to each stream. run() stores -1 when the
// shell itself did not exit normally, a number no real exit status (0 to 255) can equal.
struct Outcome {
  int exit = -1;
  std::string out, err;
};

// Binary mode keeps WebP bytes as they are. A file that cannot be opened reads as an empty string,
// so a missing file shows up later, when the caller parses or decodes it.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wraps a word for the shell in single quotes, inside which nothing is expanded. A quote within
// the word closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Each gauge on the test panel, the variables it reads and their values.
struct Placed {
  const char* module;
  // Top-left corner on the panel, written to the panel file as "at".
  int x, y;
  // Variable id and value, passed to the command as --set id=value.
  std::vector<std::pair<int, double>> values;
};
// The order is the gauge index the tests below rely on: 0 is bexomar, 4 zunep, 5 hesparno. The
// gauges must not overlap or cover the bottom-right pixel, because each picture is compared whole
// and that pixel is checked for the background colour. No variable id appears twice, so one
// gauge's values cannot disturb another's.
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
  // The process id and test name keep the directories of tests running at the same time apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gaugehost_panel_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Runs after a failed ASSERT too, so the files of a failed test are gone afterwards; what is
  // needed to explain a failure has to go into its message.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the built command through the shell with each word quoted. The output goes to "out" and
  // "err" in the test's directory, which the next run overwrites, so both are read back before
  // returning. With stdin at /dev/null the command cannot wait for input.
  Outcome run(const std::vector<std::string>& words) {
    std::string command = quoted(GAUGEHOST);
    for (const std::string& w : words) command += " " + quoted(w);
    command += " >" + quoted((dir_ / "out").string()) + " 2>" + quoted((dir_ / "err").string()) +
               " </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

  // The temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before the path is returned. An existing file of the same name is replaced.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  // The six gauges at their own sizes, on a panel large enough for all.
  std::string six_gauge_panel() {
    json gauges = json::array();
    for (const Placed& p : kPlaced)
      gauges.push_back({{"module", std::string(GAU_DIR) + "/" + p.module + ".gau"}, {"at", {p.x, p.y}}});
    // The background #203040 is the colour the picture test expects as 0x20, 0x30, 0x40.
    return write("panel.json", json{{"name", "six"}, {"size", {640, 720}}, {"background", "#203040"},
                                    {"gauges", gauges}}
                                   .dump());
  }

  // One gauge that reads outside its image when variable 1 is 666.
  std::string hostile_panel() {
    return write("hostile.json",
                 json{{"name", "h"}, {"size", {200, 100}},
                      {"gauges", {{{"module", std::string(HOSTILE_DIR) + "/read_outside.gau"}, {"at", {0, 0}}}}}}
                     .dump());
  }

  fs::path dir_;
};

// A name as the program's messages quote it.
std::string q(const std::string& name) { return "\"" + name + "\""; }

render::Image read_png(const fs::path& path) {
  auto image = render::read_png(path.string(), 1 << 14);
  EXPECT_TRUE(image.ok()) << path << ": " << (image ? "" : image.error().message);
  return image ? image.value() : render::Image();
}

// Renders the panel once with the values of all six gauges, then each gauge alone with its own
// values, and compares the two pixel by pixel at the gauge's position.
TEST_F(PanelCommand, PanelPictureHoldsEachGaugesOwnRenderWhereItSits) {
  std::vector<std::string> words{"panel", six_gauge_panel(), "-o", (dir_ / "panel.png").string()};
  for (const Placed& p : kPlaced)
    for (auto [id, value] : p.values) {
      // Default stream formatting keeps six significant digits, enough for the values in kPlaced:
      // 1234.5 and 16383 come out whole.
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
  // The last pixel lies outside the gauges, so it must show the background.
  EXPECT_EQ(panel.at(639, 719), (pe::Rgb{0x20, 0x30, 0x40}));
  for (const Placed& p : kPlaced) {
    SCOPED_TRACE(p.module);
    // Zoom 1 is given outright because the comparison needs one picture pixel for each panel
    // pixel.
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
    // Mismatches are counted and checked once, so a misplaced gauge gives one failure instead of
    // one per pixel. Pixels that would fall off the panel are skipped.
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
  // zunep's lamp reports the value it was refreshed with.
  bool lamp = false;
  for (const json& e : doc["gauges"][4]["elements"])
    if (e.contains("variable") && e["variable"]["id"] == 14) {
      EXPECT_EQ(e["variable"]["value"], 16383) << e;
      lamp = true;
    }
  EXPECT_TRUE(lamp);
  // zunep's one zone, moved to where the panel puts zunep.
  bool zunep_zone = false;
  for (const json& z : doc["zones"])
    if (z["gauge"] == 4) zunep_zone = z["x"].get<int>() >= 4 && z["y"].get<int>() >= 420;
  EXPECT_TRUE(zunep_zone) << doc["zones"].dump();
}

// An animation unpacked to plain RGB images; frames[i] and timestamps[i] belong together.
struct Decoded {
  std::vector<render::Image> frames;
  std::vector<int> timestamps;  // each frame's end, ms
  int width = 0, height = 0;
};

// The animation as libwebp's own decoder reads it.
Decoded decode_webp(const std::string& bytes) {
  Decoded d;
  // Only points into bytes, which must therefore outlive the decoder.
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  // Bytes that are no WebP give an empty result, and the caller's frame count check then fails.
  if (!decoder) return d;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  d.width = int(info.canvas_width), d.height = int(info.canvas_height);
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    // The decoder owns this buffer and reuses it for the next frame, so the pixels are copied out
    // before the loop goes on.
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) break;
    render::Image frame(d.width, d.height);
    // Drops the alpha byte: pixel 1 moves from rgba[4..6] to rgb[3..5].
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
  // Column 328 is stepped while 65 and 80 are interpolated between the two rows.
  const std::string flight = write("flight.csv",
                                   "time,65,328:step,80\n10,-1800,0,0\n12,1800,8192,0.6\n");
  const Outcome o = run({"replay", panel, flight, "--fps", "6", "-o", (dir_ / "f.webp").string(),
                         "--json", (dir_ / "log.json").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  const Decoded d = decode_webp(slurp(dir_ / "f.webp"));
  ASSERT_EQ(d.frames.size(), 13u);  // 10 s to 12 s at 6 a second, both ends
  EXPECT_EQ(d.width, 640);
  // Each end time is rounded from the exact total, not summed from rounded durations: 167, 333,
  // 500 ms. Adding 167 each time would drift to 334 and 501.
  for (size_t i = 0; i < d.timestamps.size(); ++i)
    EXPECT_EQ(d.timestamps[i], std::lround((i + 1) * 1000.0 / 6)) << "frame " << i;

  // Sets the flight's first row by hand. The exact comparison with frame 0 holds only if the
  // encoding loses no colour.
  const Outcome first = run({"panel", panel, "--set", "65=-1800", "--set", "328=0", "--set", "80=0",
                             "-o", (dir_ / "first.png").string()});
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_TRUE(d.frames[0] == read_png(dir_ / "first.png"));
  // Catches a replay that repeats its first picture.
  EXPECT_FALSE(d.frames[0] == d.frames[1]);

  const json log = json::parse(slurp(dir_ / "log.json"));
  ASSERT_EQ(log["frames"].size(), 13u);
  EXPECT_EQ(log["fps"], 6);
  EXPECT_EQ(log["frames"][12]["time"], 12);
  // The stepped flaps column holds 0 until its second row.
  EXPECT_EQ(log["frames"][11]["gauges"][0]["texts"][0], "00");
  // Frame 12 is at 10 + 12/6 = 12 s, exactly on the second row, so the column jumps to 8192 there.
  // Interpolated, it would already have been about 7509 in frame 11.
  EXPECT_EQ(log["frames"][12]["gauges"][0]["texts"][0], "10");
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Frames are named in four digits at least; a folder that holds another
// replay's frames is refused unless --replace says to replace them, and
// nothing else in it is touched either way.
TEST_F(PanelCommand, PngFramesAndAPartOfTheFlight) {
  const std::string flight = write("flight.csv", "time,65\n0,0\n100,2000\n");
  const std::string panel = six_gauge_panel();
  const std::string frames = (dir_ / "frames").string();
  Outcome o = run({"replay", panel, flight, "--fps", "2", "--from", "50", "--to", "51.9", "-o", frames});
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(names_in(frames), (std::vector<std::string>{"frame-0000.png", "frame-0001.png",
                                                        "frame-0002.png", "frame-0003.png"}));
  std::ofstream(dir_ / "frames" / "notes.txt") << "mine";
  std::ofstream(dir_ / "frames" / "frame-x.png") << "not a frame";

  o = run({"replay", panel, flight, "--fps", "2", "--from", "10", "--to", "10.5", "-o", frames});
  EXPECT_EQ(o.exit, 2);
  EXPECT_EQ(o.err, "gaugehost: --output: " + q(frames) +
                       " holds 4 frames already (frame-0000.png, ...); give --replace to replace "
                       "them, or another folder\n");
  const std::string before = slurp(dir_ / "frames" / "frame-0003.png");
  EXPECT_FALSE(before.empty());

  o = run({"replay", panel, flight, "--fps", "2", "--from", "10", "--to", "10.5", "-o", frames,
           "--replace"});
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(names_in(frames), (std::vector<std::string>{"frame-0000.png", "frame-0001.png",
                                                        "frame-x.png", "notes.txt"}));
  EXPECT_EQ(slurp(dir_ / "frames" / "notes.txt"), "mine");

  o = run({"replay", panel, flight, "--replace", "-o", (dir_ / "a.webp").string()});
  EXPECT_EQ(o.exit, 2);
  EXPECT_EQ(o.err, "gaugehost: --replace: replaces the frames in a folder; give -o FOLDER\n");
}

// The animation against the same replay's PNG frames: at every frame's time
// the WebP shows that frame's pixels, through still stretches (folded into
// one frame), one gauge changing alone (a small rectangle over the frame
// before) and several at once.
TEST_F(PanelCommand, WebpShowsEachPngFrameAtItsTime) {
  const std::string panel = six_gauge_panel();
  // tarnok (65) moves, then everything holds, then flaps step and the
  // lorvid face turns (80) while tarnok holds.
  const std::string flight = write("flight.csv",
                                   "time,65,328:step,80\n0,-1800,0,0\n1,1800,0,0\n2,1800,0,0\n"
                                   "2.5,1800,8192,0\n3.5,1800,8192,0.6\n");
  const int fps = 6;
  Outcome o = run({"replay", panel, flight, "--fps", std::to_string(fps), "-o", (dir_ / "frames").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  o = run({"replay", panel, flight, "--fps", std::to_string(fps), "-o", (dir_ / "f.webp").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  const Decoded d = decode_webp(slurp(dir_ / "f.webp"));
  const std::vector<std::string> pngs = names_in(dir_ / "frames");
  ASSERT_EQ(pngs.size(), 22u);
  // Still stretches are folded: fewer frames in the file than in the replay.
  EXPECT_LT(d.frames.size(), pngs.size());
  EXPECT_GT(d.frames.size(), 10u);
  size_t shown = 0;  // the WebP frame showing at frame i's time
  for (size_t i = 0; i < pngs.size(); ++i) {
    SCOPED_TRACE(pngs[i]);
    const long at = std::lround(i * 1000.0 / fps);
    while (shown < d.timestamps.size() && d.timestamps[shown] <= at) ++shown;
    ASSERT_LT(shown, d.frames.size());
    EXPECT_TRUE(d.frames[shown] == read_png(dir_ / "frames" / pngs[i]));
  }
  EXPECT_EQ(d.timestamps.back(), std::lround(22 * 1000.0 / fps));
}

// An output that is an input, or the other output, is refused before
// anything is read or written, and the file is left as it was.
TEST_F(PanelCommand, AnOutputThatIsAnInputIsRefused) {
  const std::string flight = write("flight.csv", "time,65\n0,0\n1,100\n");
  fs::create_directories(dir_ / "frames");
  const std::string background = (dir_ / "frames" / "frame-0000.png").string();
  ASSERT_TRUE(render::write_png(render::Image(8, 8, {1, 2, 3}), background).ok());
  const std::string module = (dir_ / "bexomar.gau").string();
  fs::copy_file(std::string(GAU_DIR) + "/bexomar.gau", module);
  const std::string panel = write(
      "panel.json", json{{"name", "p"}, {"size", {100, 100}}, {"background", "frames/frame-0000.png"},
                         {"gauges", {{{"module", "bexomar.gau"}, {"at", {0, 0}}}}}}
                        .dump());
  const std::string webp = (dir_ / "a.webp").string();
  struct Row {
    const char* name;
    std::vector<std::string> output;  // the options that name the outputs
    std::string error;
    std::string untouched;  // a file that must keep its bytes
  } rows[] = {
      {"the log over the flight", {"--json", flight},
       "--json: " + q(flight) + " is the flight; write the log elsewhere", flight},
      {"the log over the panel", {"--json", panel},
       "--json: " + q(panel) + " is the panel file; write the log elsewhere", panel},
      {"the log over a module, spelled another way", {"--json", (dir_ / "." / "bexomar.gau").string()},
       "--json: " + q((dir_ / "." / "bexomar.gau").string()) + " is a module of the panel; write the log elsewhere",
       module},
      {"the log over the animation", {"-o", webp, "--json", webp},
       "--json: " + q(webp) + " is where --output goes; write the log elsewhere", ""},
      {"a frame over the background", {"-o", (dir_ / "frames").string(), "--replace"},
       "--output: " + q((dir_ / "frames").string()) + " holds " + q(background) +
           ", which is the panel's background; write the frames elsewhere",
       background},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = row.untouched.empty() ? "" : slurp(row.untouched);
    std::vector<std::string> words{"replay", panel, flight};
    words.insert(words.end(), row.output.begin(), row.output.end());
    const Outcome o = run(words);
    EXPECT_EQ(o.exit, 2);
    EXPECT_EQ(o.err, "gaugehost: " + row.error + "\n");
    if (!row.untouched.empty()) EXPECT_EQ(slurp(row.untouched), before);
    EXPECT_FALSE(fs::exists(webp));
  }
  // The panel's own picture over its background.
  const std::string before = slurp(background);
  const Outcome o = run({"panel", panel, "-o", background});
  EXPECT_EQ(o.exit, 2);
  EXPECT_EQ(o.err, "gaugehost: --output: " + q(background) +
                       " is read by the panel (its background); write the picture elsewhere\n");
  EXPECT_EQ(slurp(background), before);
}

// The hostile module faults when variable 1 is 666, at 0.5 s of the day's
// flight: a fault at frame 30 shows that a whole day at 60 frames a second
// was accepted and that its outputs were ready before the first frame.
TEST_F(PanelCommand, FrameLimitsSayTheCountTheRateTheSpanAndWhatHelps) {
  const std::string panel = hostile_panel();
  const std::string day = write("day.csv", "time,1\n0,0\n0.5,666\n86400,0\n");
  struct Row {
    const char* name;
    std::vector<std::string> options;
    int exit;
    std::string error;  // the start of standard error
  } rows[] = {
      {"a day at 60 a second to a log", {"--fps", "60", "--json", (dir_ / "log.json").string()}, 1,
       "gaugehost: " + q(panel) + ": frame 30 at 0.5 s of the flight: gauge read_outside.gau at [0, 0]: "},
      {"a day at 60 a second to a folder", {"--fps", "60", "-o", (dir_ / "frames").string()}, 1,
       "gaugehost: " + q(panel) + ": frame 30 at 0.5 s of the flight: "},
      {"past a day", {"--fps", "60", "--to", "86400.5", "--json", (dir_ / "log.json").string()}, 2,
       "gaugehost: --to: the replay would be over 5184001 frames: 86400.5 s of the flight (from 0 "
       "to 86400.5 s) at 60 frames a second, over the limit of 5184001 (24 hours at 60 frames a "
       "second); give --from and --to for a part of the flight, or a lower --fps\n"},
      {"a day in a WebP", {"--fps", "18", "-o", (dir_ / "day.webp").string()}, 2,
       "gaugehost: --output: the replay would be 1555201 frames: 86400 s of the flight (from 0 to "
       "86400 s) at 18 frames a second; a WebP animation holds at most 1000000 frames and "
       "4294967294 bytes: write PNG frames to a folder (-o FOLDER), or give --from and --to for a "
       "part of the flight, or a lower --fps\n"},
      {"a folder that cannot be made", {"--fps", "60", "-o", "/proc/frames"}, 1,
       "gaugehost: \"/proc/frames\": cannot make the folder: "},
      {"a log in a missing folder", {"--fps", "60", "--json", (dir_ / "no" / "log.json").string()}, 1,
       "gaugehost: " + q((dir_ / "no" / "log.json").string()) + ": cannot write the log: No such file or directory\n"},
      {"an animation in a missing folder", {"--fps", "6", "-o", (dir_ / "no" / "a.webp").string()}, 1,
       "gaugehost: " + q((dir_ / "no" / "a.webp").string()) +
           ": cannot write the animation: No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> words{"replay", panel, day};
    words.insert(words.end(), row.options.begin(), row.options.end());
    const Outcome o = run(words);
    EXPECT_EQ(o.exit, row.exit);
    EXPECT_EQ(o.err.substr(0, row.error.size()), row.error) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "log.json"));
    EXPECT_FALSE(fs::exists(dir_ / "day.webp"));
  }
  // Nothing hidden is left behind by the replays that stopped.
  for (const std::string& name : names_in(dir_)) EXPECT_NE(name[0], '.') << name;
}

// An interrupt while the animation and the log are being written removes
// both hidden files; the program ends as the signal ends it.
TEST_F(PanelCommand, AnInterruptLeavesNoHiddenFile) {
  const std::string panel = hostile_panel();
  const std::string flight = write("long.csv", "time,1\n0,0\n40000,1\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);
    ::execl(GAUGEHOST, GAUGEHOST, "replay", panel.c_str(), flight.c_str(), "-o",
            (dir_ / "a.webp").c_str(), "--json", (dir_ / "log.json").c_str(), nullptr);
    ::_exit(127);
  }
  // Wait (a bounded number of looks) for both hidden files to be there.
  auto hidden = [&] {
    int n = 0;
    for (const std::string& name : names_in(dir_)) n += name[0] == '.';
    return n;
  };
  for (int look = 0; look < 1000 && hidden() < 2; ++look) ::usleep(10'000);
  EXPECT_EQ(hidden(), 2);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(hidden(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "a.webp"));
  EXPECT_FALSE(fs::exists(dir_ / "log.json"));
}

TEST_F(PanelCommand, BadFilesWriteNothingAndSayWhere) {
  struct Row {
    const char* name;
    std::string text;   // the file's
    std::string error;  // the message after "gaugehost: "
  };
  const std::string flight_path = (dir_ / "f.csv").string();
  const Row rows[] = {
      {"time goes back", "time,65\n0,0\n5,1\n4,2\n",
       flight_path + ":4:1: time '4' does not rise (the row before is at 5.000000)"},
      {"a word for a number", "time,65\n0,zero\n", flight_path + ":2:3: 'zero' is not a number (column 65)"},
      {"empty", "", flight_path + ":1:1: the file is empty: no header \"time,ID,...\""},
      {"old Mac line ends after a byte-order mark", "\xEF\xBB\xBFtime;fuel=65\r0;1\r1;zero\r",
       flight_path + ":3:3: 'zero' is not a number (column fuel=65)"},
      {"a binary file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       flight_path + ":1:1: the first column must be \"time\", not '\\x89PNG'"},
  };
  const std::string panel = six_gauge_panel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("f.csv", row.text);
    const Outcome o = run({"replay", panel, flight_path, "-o", (dir_ / "x.webp").string(), "--json",
                           (dir_ / "x.json").string()});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.err, "gaugehost: " + row.error + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "x.webp"));
    EXPECT_FALSE(fs::exists(dir_ / "x.json"));
  }
  const std::string bad_panel = (dir_ / "bad.json").string();
  const Row panels[] = {
      {"gauges not a list", "{\"name\": \"p\",\n \"size\": [10, 10],\n \"gauges\": 3}",
       bad_panel + ":3:12: \"gauges\" must be a list of 1 to 64 gauges"},
      {"48,000 nested arrays", std::string(48000, '['),
       bad_panel + ":1:65: arrays and objects nest deeper than 64 levels"},
      {"a number beyond a double", "{\"name\": \"p\", \"size\": [10, 10],\n \"gauges\": [{\"at\": [1e400, 0]}]}",
       bad_panel + ":2:21: the number '1e400' is beyond the range of a double"},
  };
  for (const Row& row : panels) {
    SCOPED_TRACE(row.name);
    write("bad.json", row.text);
    const Outcome o = run({"panel", bad_panel, "-o", (dir_ / "p.png").string()});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.err, "gaugehost: " + row.error + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "p.png"));
  }
  const Outcome big = run({"panel", panel, "--zoom", "32", "-o", (dir_ / "p.png").string()});
  EXPECT_EQ(big.exit, 2);
  EXPECT_EQ(big.err, "gaugehost: --zoom: the panel at zoom 32 would be over 64 megapixels\n");
  EXPECT_FALSE(fs::exists(dir_ / "p.png"));
}

// A flight as a spreadsheet saves it (byte-order mark, CR line ends,
// semicolons, quoted and named header cells, empty cells) replays, and its
// frames land on its rows: from 0.7 s at 10 frames a second, frame 1 is at
// the row of 0.8 s (mivoru shows 3000, not 2999.99...) and frame 2 at the
// row of 0.9 s, where the stepped flaps column has moved.
TEST_F(PanelCommand, ASpreadsheetsFlightReplaysWithFramesOnItsRows) {
  const std::string flight =
      write("f.csv", "\xEF\xBB\xBF\"time\";\"fuel=304\";\"flaps=328:step\"\r0.7;0;0\r0.8;3000;\r"
                     "0.9;;16383\r1.0;5000;\r");
  const Outcome o = run({"replay", six_gauge_panel(), flight, "--fps", "10", "--json", "-"});
  ASSERT_EQ(o.exit, 0) << o.err;
  const json log = json::parse(o.out);
  ASSERT_EQ(log["frames"].size(), 4u);
  const json& frames = log["frames"];
  EXPECT_EQ(frames[1]["time"], 0.8);
  EXPECT_EQ(frames[2]["time"], 0.9);
  const auto text = [&](int frame, int gauge) { return frames[frame]["gauges"][gauge]["texts"][0]; };
  EXPECT_EQ(text(1, 3), "03000");
  EXPECT_NE(text(2, 0), text(1, 0)) << "flaps moved at 0.9 s";
  EXPECT_EQ(text(2, 0), text(3, 0));
}

// A hostile module faults when variable 1 is 666, the second frame at 2
// frames a second: read_outside reads outside its image, wsprintf_overrun
// has wsprintfA write past its text (named at its call, with the line).
TEST_F(PanelCommand, AGuestFaultStopsTheReplayWithTheFrameAndTheTime) {
  struct Row {
    const char* module;
    std::vector<std::string> says;
  };
  static const Row rows[] = {{"read_outside", {"guest fault (read)"}},
                             {"wsprintf_overrun", {"(call dword ptr [0x", "wsprintf_overrun.cpp:"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.module);
    const std::string module = std::string(row.module) + ".gau";
    const std::string panel = write(
        "hostile.json", json{{"name", "h"}, {"size", {200, 100}},
                             {"gauges", {{{"module", std::string(HOSTILE_DIR) + "/" + module},
                                          {"at", {0, 0}}}}}}
                            .dump());
    const std::string flight = write("f.csv", "time,1\n0,0\n0.5,666\n1,0\n");
    const Outcome o = run({"replay", panel, flight, "--fps", "2", "-o", (dir_ / "x.webp").string()});
    EXPECT_EQ(o.exit, 1);
    EXPECT_NE(o.err.find("frame 1 at 0.5 s of the flight: gauge " + module + " at [0, 0]: "), std::string::npos)
        << o.err;
    for (const std::string& said : row.says) EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.webp"));
  }
}

// The demo flight's frame log against the golden file: the first frame and
// gauge that differ, with both versions. GAUGEHOST_UPDATE_GOLDEN=1 writes the
// golden file anew (on purpose only, after a change the log should show).
TEST_F(PanelCommand, DemoFlightFrameLogMatchesTheGoldenFile) {
  const fs::path golden = fs::path(GOLDEN_DIR) / "demo_frames.json";
  // The demo panel with its modules taken from this build.
  json demo = json::parse(slurp(fs::path(SOURCE_DIR) / "panels/demo/panel.json"));
  // Keeps the file name of each module path and puts this build's directory before it.
  for (json& g : demo["gauges"])
    g["module"] = std::string(GAU_DIR) + "/" + fs::path(g["module"].get<std::string>()).filename().string();
  const std::string panel = write("demo.json", demo.dump());
  const Outcome o = run({"replay", panel, std::string(SOURCE_DIR) + "/panels/demo/flight.csv",
                         "--fps", "6", "--json", (dir_ / "log.json").string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  // The variable counts as set whatever its value. The new log is copied before both files are
  // read, so the comparison below passes in that run.
  if (std::getenv("GAUGEHOST_UPDATE_GOLDEN")) fs::copy_file(dir_ / "log.json", golden, fs::copy_options::overwrite_existing);
  const json got = json::parse(slurp(dir_ / "log.json"));
  const json want = json::parse(slurp(golden));
  // The loop below indexes both logs by the golden file's frame number, so the counts must agree
  // first.
  ASSERT_EQ(got["frames"].size(), want["frames"].size());
  // Counts differing gauges. Reporting stops after five, so a change that touches the whole flight
  // stays readable.
  int reported = 0;
  for (size_t f = 0; f < want["frames"].size() && reported < 5; ++f) {
    const json& a = got["frames"][f];
    const json& b = want["frames"][f];
    // Ends the test, since comparing gauges at different times would say nothing.
    ASSERT_EQ(a["time"], b["time"]) << "frame " << f;
    for (size_t g = 0; g < b["gauges"].size(); ++g)
      if (a["gauges"][g] != b["gauges"][g] && reported++ < 5)
        ADD_FAILURE() << "frame " << f << " at " << b["time"] << " s, gauge " << g << " ("
                      << b["gauges"][g]["module"].get<std::string>() << "):\n  golden "
                      << b["gauges"][g].dump() << "\n  now    " << a["gauges"][g].dump();
  }
}

}  // namespace
