// Panel and flight files: each bad file and the one message it gets, the
// values a flight gives between its rows, smooth and pixel scaling, one
// shared simulator state for a panel of real modules, memory that stays
// flat over a long play, and the WebP written frame by frame.
#include <gtest/gtest.h>
#include <malloc.h>
#include <webp/demux.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "animation.h"
#include "common/text.h"
#include "flight.h"
#include "panel.h"
#include "panel_file.h"

namespace panel {
namespace {

// Shared by the panel and the flight table. text is a std::string, not a const char*, because rows
// are put together at run time from a common gauge entry or a long run of digits.
struct BadFile {
  const char* name;
  std::string text;
  const char* message;  // the whole error
};

TEST(PanelFileTest, BadFilesSayWhereAndWhat) {
  const std::string gauge = R"({"module": "a.gau", "at": [0, 0]})";
  const BadFile rows[] = {
      {"not json", "{\"name\": \"p\",\n  \"size\": [1 2]}",
       "p.json:2:14: not JSON: syntax error while parsing array - unexpected number literal; "
       "expected ']'"},
      {"not an object", "[]", "p.json:1:1: the panel must be a JSON object"},
      {"no name", R"({"size": [4, 4], "gauges": [)" + gauge + "]}", "p.json:1:1: \"name\" is missing"},
      {"size not a pair", R"({"name": "p", "size": [4], "gauges": [)" + gauge + "]}",
       "p.json:1:23: \"size\" must be a pair [width, height]"},
      {"size too large", R"({"name": "p", "size": [4, 5000], "gauges": [)" + gauge + "]}",
       "p.json:1:27: \"size\"[1] must be a whole number from 1 to 4096"},
      {"size not whole", R"({"name": "p", "size": [4.5, 4], "gauges": [)" + gauge + "]}",
       "p.json:1:24: \"size\"[0] must be a whole number from 1 to 4096"},
      {"bad colour", R"({"name": "p", "size": [4, 4], "background": "#12345g", "gauges": [)" +
                         gauge + "]}",
       "p.json:1:45: \"background\": '#12345g' is not a colour #rrggbb"},
      {"no gauges", R"({"name": "p", "size": [4, 4], "gauges": []})",
       "p.json:1:41: \"gauges\" must be a list of 1 to 64 gauges"},
      {"gauge without module", R"({"name": "p", "size": [4, 4], "gauges": [{"at": [0, 0]}]})",
       "p.json:1:42: \"gauges\"[0]: \"module\" is missing"},
      {"gauge far off", R"({"name": "p", "size": [4, 4], "gauges": [{"module": "a.gau", "at": [0, -9000]}]})",
       "p.json:1:72: \"gauges\"[0].at[1] must be a whole number from -4096 to 4096"},
      {"gauge size zero",
       R"({"name": "p", "size": [4, 4], "gauges": [{"module": "a.gau", "at": [0, 0], "size": [0, 3]}]})",
       "p.json:1:85: \"gauges\"[0].size[0] must be a whole number from 1 to 4096"},
      {"a later line", "{\"name\": \"p\", \"size\": [4, 4],\n \"gauges\": [\n  {\"module\": \"a.gau\", \"at\": [0, 0]},\n  {\"module\": \"b.gau\", \"at\": [0]}]}",
       "p.json:4:29: \"gauges\"[1].at must be a pair [x, y]"},
      {"unknown key", R"({"name": "p", "size": [4, 4], "gauges": [)" + gauge + R"(], "zoom": 2})",
       "p.json:1:86: \"zoom\" is not a panel key"},
      {"a key with a control character",
       R"({"name": "p", "size": [4, 4], "gauges": [)" + gauge + R"(], "z\u001b[2J": 2})",
       "p.json: \"z\\x1b[2J\" is not a panel key"},
      {"48,000 nested arrays", std::string(48000, '['), "p.json:1:65: arrays and objects nest deeper than 64 levels"},
      {"a number beyond a double",
       R"({"name": "p", "size": [4, 4], "gauges": [{"module": "a.gau", "at": [1e400, 0]}]})",
       "p.json:1:69: the number '1e400' is beyond the range of a double"},
      {"background a word", R"({"name": "p", "size": [4, 4], "background": "red", "gauges": [)" +
                                gauge + "]}",
       "p.json:1:45: \"background\": 'red' is neither a colour \"#rrggbb\" nor a PNG file (.png)"},
      {"scaling unknown", R"({"name": "p", "size": [4, 4], "scaling": "crisp", "gauges": [)" + gauge + "]}",
       "p.json:1:42: \"scaling\" must be \"auto\", \"smooth\" or \"pixels\""},
  };
  for (const BadFile& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_panel(row.text, "p.json", "dir");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, row.message);
  }
}

TEST(PanelFileTest, GoodFileResolvesPathsAgainstItsFolder) {
  // The background is written with capital hex digits and the first gauge hangs over the left edge
  // at x = -10; both must be accepted.
  auto parsed = parse_panel(
      R"({"name": "demo", "size": [640, 360], "background": "#1C2026",
          "gauges": [{"module": "../gau/a.gau", "at": [-10, 5]},
                     {"module": "/abs/b.gau", "at": [100, 0], "size": [32, 48]}]})",
      "panels/demo/panel.json", "panels/demo");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const PanelFile& p = parsed.value();
  EXPECT_EQ(p.name, "demo");
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 360);
  EXPECT_EQ(p.colour, (pe::Rgb{0x1c, 0x20, 0x26}));
  EXPECT_TRUE(p.picture.empty());
  ASSERT_EQ(p.gauges.size(), 2u);
  // The ".." is folded away rather than kept: panels/demo plus ../gau/a.gau becomes
  // panels/gau/a.gau. The absolute path of the second gauge ignores the folder.
  EXPECT_EQ(p.gauges[0].module, "panels/gau/a.gau");
  EXPECT_EQ(p.gauges[0].x, -10);
  // Without "size" the width stays unset, which is different from zero: it leaves the gauge at its
  // own size.
  EXPECT_FALSE(p.gauges[0].width.has_value());
  EXPECT_EQ(p.gauges[1].module, "/abs/b.gau");
  EXPECT_EQ(p.gauges[1].width, 32);
  EXPECT_EQ(p.gauges[1].height, 48);
}

TEST(FlightFileTest, BadFilesSayLineAndColumn) {
  const BadFile rows[] = {
      {"empty", "", "f.csv:1:1: the file is empty: no header \"time,ID,...\""},
      {"only comments", "# nothing\n\n", "f.csv:2:1: the file is empty: no header \"time,ID,...\""},
      {"header only", "time,328\n", "f.csv:2:1: no rows after the header"},
      {"time not first", "328,time\n0,0\n", "f.csv:1:1: the first column must be \"time\", not '328'"},
      {"unknown column", "time,328,flaps\n0,0,0\n",
       "f.csv:1:10: unknown column 'flaps': is not a variable id (1 to 4294967295), NAME=ID, or "
       "either with :step"},
      {"bad marker", "time, 328:hold\n0,0\n",
       "f.csv:1:7: unknown column '328:hold': is not a variable id (1 to 4294967295), NAME=ID, or "
       "either with :step"},
      {"a name and no id", "time,flaps=\n0,0\n",
       "f.csv:1:6: unknown column 'flaps=': is not a variable id (1 to 4294967295), NAME=ID, or "
       "either with :step"},
      {"an id and no name", "time, =328\n0,0\n",
       "f.csv:1:7: unknown column '=328': has no name before '=': it is not a variable id (1 to "
       "4294967295), NAME=ID, or either with :step"},
      {"column twice", "time,328,65,328:step\n0,0,0,0\n",
       "f.csv:1:13: variable 328 has a column already"},
      {"column twice, by name", "time,328,\"flaps; left=328\"\n0,0,0\n",
       "f.csv:1:10: variable 328 (flaps; left) has a column already"},
      {"no variables", "time\n0\n", "f.csv:1:1: no variable columns after \"time\""},
      {"not a number", "time,328,65\n0,0,0\n1,1e3,fast\n", "f.csv:3:7: 'fast' is not a number (column 65)"},
      {"not a number, named", "time;flaps=328\n0;1,5\n",
       "f.csv:2:3: '1,5' is not a number (column flaps=328; decimals take a point, not a comma)"},
      {"nan", "time,328\n0,nan\n", "f.csv:2:3: 'nan' is not a number (column 328)"},
      {"bytes that are not text", "time,328\n0,\xFF\xFE\x1B[2J\n",
       "f.csv:2:3: '\\xff\\xfe\\x1b[2J' is not a number (column 328)"},
      {"a column with no value", "time,328,65\n0,,1\n1,,2\n", "f.csv:1:6: variable 328 has no value in any row"},
      {"a row without a time", "time,328\n0,1\n,2\n", "f.csv:3:1: the row has no time"},
      {"a quote that does not end", "time,328\n0,\"5\n", "f.csv:2:3: the quoted cell does not end on its line"},
      {"text after a quoted cell", "time,328\n0,\"5\" x\n",
       "f.csv:2:7: a quoted cell ends at its closing quote, but 'x' follows it"},
      {"rows split by another separator", "time;328;65\n0,1,2\n", "f.csv:2:6: the row has 1 cells, the header 3"},
      {"time not rising", "time,328\n0,0\n2,1\n2,5\n",
       "f.csv:4:1: time '2' does not rise (the row before is at 2.000000)"},
      {"negative time", "time,328\n-1,0\n", "f.csv:2:1: time '-1' is outside 0 to 86400 seconds"},
      {"too few cells", "time,328,65\n0,1\n", "f.csv:2:4: the row has 2 cells, the header 3"},
      {"too many cells", "time,328\n0,1,2\n", "f.csv:2:5: the row has 3 cells, the header 2"},
      {"line too long", "time,328\n0," + std::string(5000, '1') + "\n",
       "f.csv:2:4097: the line is 5002 characters long, over the limit of 4096"},
  };
  for (const BadFile& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_flight(row.text, "f.csv");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, row.message);
  }
}

TEST(FlightFileTest, ValuesMoveInStraightLinesAndSteppedColumnsAtTheirRows) {
  auto parsed = parse_flight("# a comment\ntime, 65 ,14:step\n\n0,0,0\n10,1000,16383\n30,-1000,0\n",
                             "f.csv");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Flight& f = parsed.value();
  EXPECT_EQ(f.start(), 0);
  EXPECT_EQ(f.end(), 30);
  struct At {
    double t, v65, v14;
  };
  const At rows[] = {{-5, 0, 0},     {0, 0, 0},       {2.5, 250, 0}, {9.99, 999, 0},
                     {10, 1000, 16383}, {20, 0, 16383}, {30, -1000, 0}, {99, -1000, 0}};
  for (const At& row : rows) {
    SCOPED_TRACE(row.t);
    auto values = f.values_at(row.t);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].first, 65u);
    EXPECT_NEAR(values[0].second, row.v65, 1e-9);
    EXPECT_EQ(values[1].first, 14u);
    EXPECT_EQ(values[1].second, row.v14);
  }
}

// What spreadsheets and recorders write, each read as the same flight.
TEST(FlightFileTest, SpreadsheetExportsReadAsTheSameFlight) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"commas", "time,65,flaps=14:step\n0,0,0\n10,1000,16383\n"},
      {"semicolons, quoted header", "\"time\";\"65\";\"flaps=14:step\"\n0;0;0\n10;1000;16383\n"},
      {"tabs, spaces in cells", "time\t65\t flaps = 14:step\n0\t 0 \t0\n10\t1000\t16383\n"},
      {"quoted cells", "time,\"65\",flaps=14:step\n\"0\",\"0\", \"0\" \n\"10\",\"1000\",\"16383\"\n"},
      {"byte-order mark, CR LF", "\xEF\xBB\xBFtime,65,flaps=14:step\r\n0,0,0\r\n10,1000,16383\r\n"},
      {"mark, CR alone, a comment first", "\xEF\xBB\xBF# recorded\rtime,65,flaps=14:step\r0,0,0\r10,1000,16383"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_flight(common::as_text(row.bytes), "f.csv");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const Flight& f = parsed.value();
    EXPECT_EQ(f.times, (std::vector<double>{0, 10}));
    ASSERT_EQ(f.columns.size(), 2u);
    EXPECT_EQ(f.columns[0].id, 65u);
    EXPECT_EQ(f.columns[0].name, "");
    EXPECT_FALSE(f.columns[0].stepped);
    EXPECT_EQ(f.columns[0].values, (std::vector<double>{0, 1000}));
    EXPECT_EQ(f.columns[1].id, 14u);
    EXPECT_EQ(f.columns[1].name, "flaps");
    EXPECT_EQ(f.columns[1].label(), "variable 14 (flaps)");
    EXPECT_TRUE(f.columns[1].stepped);
    EXPECT_EQ(f.columns[1].values, (std::vector<double>{0, 16383}));
  }
}

// An empty cell is no new value: a column interpolates across its gap, a
// stepped one holds its last value, each from its own rows.
TEST(FlightFileTest, EmptyCellsLeaveEachColumnToItsOwnRows) {
  auto parsed = parse_flight("time,65,14:step\n0,0,\n5,,1\n10,1000,\n20,,0\n", "f.csv");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Flight& f = parsed.value();
  EXPECT_EQ(f.start(), 0);
  EXPECT_EQ(f.end(), 20);
  struct At {
    double t, v65, v14;
  };
  const At rows[] = {{0, 0, 1}, {2.5, 250, 1}, {5, 500, 1}, {10, 1000, 1}, {15, 1000, 1}, {20, 1000, 0}};
  for (const At& row : rows) {
    SCOPED_TRACE(row.t);
    auto values = f.values_at(row.t);
    EXPECT_EQ(values[0].second, row.v65);
    EXPECT_EQ(values[1].second, row.v14);
  }
}

// A row's value is exact at its own time, a column that does not move does
// not move, and a value from one end of the doubles to the other overflows
// nowhere.
TEST(FlightFileTest, InterpolationIsExactAtRowsAndNeverOverflows) {
  struct Row {
    double a, b, share, value;
  };
  const Row rows[] = {
      {1e308, -1e308, 0, 1e308},        {1e308, -1e308, 0.5, 0},
      {-1.7e308, 1.7e308, 0.25, -8.5e307}, {0.1, 0.1, 0.3, 0.1},
      {0, 3000, 0, 0},                  {2000, 3000, 0.5, 2500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.a << " to " << row.b << " at " << row.share);
    EXPECT_DOUBLE_EQ(interpolate(row.a, row.b, row.share), row.value);
  }
  auto parsed = parse_flight("time,65\n0,1e308\n1,-1e308\n", "f.csv");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->values_at(0)[0].second, 1e308);
  EXPECT_EQ(parsed->values_at(1)[0].second, -1e308);
  for (double t = 0; t <= 1; t += 1.0 / 64) EXPECT_TRUE(std::isfinite(parsed->values_at(t)[0].second)) << t;
}

// Frame k is at from + k / fps as the decimals say it, so a frame meets the
// row written at its time; the last frame is the last at or before --to.
TEST(FrameClockTest, FramesLandOnTheDecimalTimesTheyShareWithRows) {
  struct Time {
    double from;
    int fps;
    int64_t frame;
    const char* time;  // the exact time, rounded once
  };
  const Time times[] = {
      {0.7, 10, 1, "0.8"},
      {0.7, 10, 3, "1"},
      {0, 18, 18, "1"},
      {40, 6, 7, "41.1666666666666666666666666667"},
      {0.1, 3, 3, "1.1"},
      {12.345, 60, 59, "13.328333333333333333333333"},
      {86399.9, 10, 1, "86400"},
      {0, 60, 5183999, "86399.983333333333333333333"},
      {-0.5, 4, 3, "0.25"},
  };
  for (const Time& row : times) {
    SCOPED_TRACE(testing::Message() << row.from << " + " << row.frame << "/" << row.fps);
    EXPECT_EQ(frame_time(row.from, row.frame, row.fps), std::strtod(row.time, nullptr));
  }
  struct Count {
    double from, to;
    int fps;
    int64_t frames;
  };
  const Count counts[] = {
      {0.7, 1.0, 10, 4}, {0, 0.3, 10, 4},          {0.7, 0.79, 10, 1},
      {5, 4, 10, 0},     {0, 86400, 60, 5184001}, {0, 1e300, 60, kMaxFrameCount},
  };
  for (const Count& row : counts) {
    SCOPED_TRACE(testing::Message() << row.from << " to " << row.to << " at " << row.fps);
    EXPECT_EQ(frame_count(row.from, row.to, row.fps), row.frames);
  }
}

TEST(ScaleTest, SmoothScalingKeepsFlatColoursAndBlendsEdges) {
  // Two flat halves: columns 0 and 1 dark, columns 2 and 3 light.
  render::Image image(4, 2, {10, 20, 30});
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x) image.set(x, y, {210, 220, 230});
  // Scaling to the same size must change no pixel.
  EXPECT_EQ(scale_smooth(image, 4, 2), image);
  const render::Image big = scale_smooth(image, 8, 4);
  EXPECT_EQ(big.at(0, 0), (pe::Rgb{10, 20, 30}));
  EXPECT_EQ(big.at(7, 3), (pe::Rgb{210, 220, 230}));
  // Across the edge the colour moves in steps between the two.
  const pe::Rgb mid = big.at(4, 1);
  // Both bounds are strict, so picking the nearest source pixel is not enough: column 4 would then
  // take source column 2 and be exactly 210.
  EXPECT_GT(mid.r, 10);
  EXPECT_LT(mid.r, 210);
  // Halving maps each result pixel onto a 2 x 2 block of one colour, so averaging must not let the
  // other half bleed in.
  const render::Image small = scale_smooth(image, 2, 1);
  EXPECT_EQ(small.at(0, 0), (pe::Rgb{10, 20, 30}));
  EXPECT_EQ(small.at(1, 0), (pe::Rgb{210, 220, 230}));
}

// A two-colour picture with a one-pixel chequer, the hardest case for a
// scaler to keep sharp.
render::Image chequer(int width, int height) {
  render::Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.set(x, y, (x + y) % 2 ? pe::Rgb{250, 240, 230} : pe::Rgb{5, 10, 15});
  return image;
}

// Whether every pixel of scaled is the source pixel its block comes from.
bool replicated(const render::Image& source, const render::Image& scaled) {
  const int kx = scaled.width / source.width, ky = scaled.height / source.height;
  for (int y = 0; y < scaled.height; ++y)
    for (int x = 0; x < scaled.width; ++x)
      if (!(scaled.at(x, y) == source.at(x / kx, y / ky))) return false;
  return true;
}

TEST(ScaleTest, WholeMultiplesReplicatePixelsUnlessSmoothIsAsked) {
  const render::Image source = chequer(7, 5);
  struct Row {
    const char* name;
    int width, height;
    Scaling how;
    bool sharp;  // every pixel a copy of its source pixel
  } rows[] = {
      {"auto, 3 x 3", 21, 15, Scaling::kAuto, true},
      {"auto, 4 x 1", 28, 5, Scaling::kAuto, true},
      {"auto, not whole", 22, 15, Scaling::kAuto, false},
      {"smooth, 3 x 3", 21, 15, Scaling::kSmooth, false},
      {"pixels, 3 x 3", 21, 15, Scaling::kPixels, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const render::Image scaled = scale(source, row.width, row.height, row.how);
    ASSERT_EQ(scaled.width, row.width);
    ASSERT_EQ(scaled.height, row.height);
    if (row.width % source.width == 0) EXPECT_EQ(replicated(source, scaled), row.sharp);
    // Blending makes colours the chequer does not hold.
    bool blended = false;
    for (int y = 0; y < scaled.height; ++y)
      for (int x = 0; x < scaled.width; ++x)
        blended |= !(scaled.at(x, y) == source.at(0, 0)) && !(scaled.at(x, y) == source.at(1, 0));
    EXPECT_EQ(blended, !row.sharp);
  }
  // Nearest pixels at any size: the corners keep their colours, nothing blends.
  const render::Image odd = scale_pixels(source, 10, 4);
  EXPECT_EQ(odd.at(0, 0), source.at(0, 0));
  EXPECT_EQ(odd.at(9, 3), source.at(6, 4));
}

// Two copies of one module and a second module on one panel: one set()
// reaches both copies; a variable only one gauge reads leaves the other as
// it was.
TEST(PanelTest, OneVariableSetOnceReachesEveryGaugeThatReadsIt) {
  // The module folder comes from the build as a macro; the raw string below is cut at each gauge
  // so that it can be spliced in.
  const std::string gau = GAU_DIR;
  auto file = parse_panel(R"({"name": "t", "size": [400, 200], "gauges": [
      {"module": ")" + gau + R"(/bexomar.gau", "at": [0, 0]},
      {"module": ")" + gau + R"(/mivoru.gau", "at": [100, 0]},
      {"module": ")" + gau + R"(/bexomar.gau", "at": [200, 0], "size": [30, 20]}]})",
                          "t.json", "");
  ASSERT_TRUE(file.ok()) << file.error().message;
  auto loaded = Panel::load(file.value());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  Panel& p = *loaded.value();
  // The first text a gauge shows in its frame, used as a visible sign of whether the gauge
  // reacted.
  auto text = [&](size_t gauge) { return gauge_frame(p.gauges()[gauge])["texts"][0].get<std::string>(); };
  // This refresh, before any set(), gives the texts the later ones are compared with.
  ASSERT_TRUE(p.refresh().ok());
  const std::string flaps_up = text(0), fuel_empty = text(1);
  p.set(328, 16383);
  ASSERT_TRUE(p.refresh().ok());
  EXPECT_NE(text(0), flaps_up);
  EXPECT_EQ(text(2), text(0));
  EXPECT_EQ(text(1), fuel_empty);
  // readers() maps a variable id to the indexes of the gauges that read it, in file order: both
  // copies for 328, only the middle gauge for 304.
  EXPECT_EQ(p.readers().at(328), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(p.readers().at(304), (std::vector<size_t>{1}));
  // The third copy is drawn at its own size; the panel is what its file says.
  auto image = p.draw();
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->width, 400);
  EXPECT_EQ(image->height, 200);
  EXPECT_EQ(p.gauges()[2].width, 30);
  // Gauge 2 covers x 200 to 229 and y 0 to 19 at its drawn size, so (215, 10) hits it; the far
  // corner lies on no gauge and gives -1.
  EXPECT_EQ(p.gauge_at(215, 10).gauge, 2);
  EXPECT_EQ(p.gauge_at(399, 199).gauge, -1);
}

// bexomar is 40 x 30: a gauge that covers no pixel of the panel is a
// mistake in the file; one that shows even a pixel of itself is not.
TEST(PanelTest, AGaugeWhollyOffThePanelIsAnError) {
  struct Row {
    const char* name;
    int x, y;
    const char* size;  // the gauge's "size" key, or empty
    bool loads;
  } rows[] = {
      {"inside", 10, 10, "", true},
      {"one column showing on the left", -39, 0, "", true},
      {"one row showing at the bottom", 0, 99, "", true},
      {"just off the left", -40, 0, "", false},
      {"just off the right", 100, 0, "", false},
      {"below", 0, 100, "", false},
      {"drawn small above", 0, -10, R"(, "size": [4, 10])", false},
      {"drawn large, reaching in", -100, 0, R"(, "size": [101, 30])", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = parse_panel(R"({"name": "t", "size": [100, 100], "gauges": [{"module": ")" +
                                std::string(GAU_DIR) + R"(/bexomar.gau", "at": [)" +
                                std::to_string(row.x) + ", " + std::to_string(row.y) + "]" +
                                row.size + "}]}",
                            "t.json", "");
    ASSERT_TRUE(file.ok()) << file.error().message;
    auto loaded = Panel::load(file.value());
    EXPECT_EQ(loaded.ok(), row.loads);
    if (!loaded.ok())
      EXPECT_EQ(loaded.error().message.find("t.json: gauge bexomar.gau at [" + std::to_string(row.x) +
                                            ", " + std::to_string(row.y) + "]: the gauge ("),
                0u)
          << loaded.error().message;
  }
}

// Refreshing and drawing a panel for a long play keeps its memory flat:
// after a warm-up, a thousand more frames allocate nothing they keep (the
// heap's bytes in use, counted by the allocator), and no gauge's service
// trace holds more than its last refresh.
TEST(PanelTest, MemoryStaysFlatOverALongPlay) {
  const std::string gau = GAU_DIR;
  std::string gauges;
  for (const char* m : {"bexomar", "mivoru", "hesparno", "tarnok", "pilwen", "zunep"})
    gauges += std::string(gauges.empty() ? "" : ",") + R"({"module": ")" + gau + "/" + m +
              R"(.gau", "at": [0, 0], "size": [64, 64]})";
  auto file = parse_panel(R"({"name": "t", "size": [64, 64], "gauges": [)" + gauges + "]}", "t.json", "");
  ASSERT_TRUE(file.ok()) << file.error().message;
  auto loaded = Panel::load(file.value());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  Panel& p = *loaded.value();
  auto frame = [&](int i) {
    // Values that change every frame, so every gauge works every time.
    p.set(328, (i * 977) % 16384);
    p.set(304, 1000 + i % 500);
    p.set(65, (i % 400) * 10 - 2000);
    p.set(80, (i % 100) / 100.0);
    p.set(14, (i % 2) * 16383);
    ASSERT_TRUE(p.refresh().ok());
    ASSERT_TRUE(p.draw().ok());
  };
  for (int i = 0; i < 200; ++i) frame(i);
  size_t one_refresh = 0;
  for (const PanelGauge& g : p.gauges()) one_refresh = std::max(one_refresh, g.module->trace().size());
  const size_t before = mallinfo2().uordblks;
  for (int i = 200; i < 1200; ++i) frame(i);
  const size_t after = mallinfo2().uordblks;
  // 1000 frames at the 760 bytes a frame once kept would be 760,000 bytes.
  EXPECT_LT(after, before + 16 * 1024) << before << " bytes in use before, " << after << " after";
  for (const PanelGauge& g : p.gauges()) EXPECT_LE(g.module->trace().size(), one_refresh);
}

// What libwebp's own decoder makes of an animation: each frame's canvas (RGB)
// and the time it ends, ms.
std::vector<std::pair<render::Image, int>> decode(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<render::Image, int>> frames;
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return frames;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) break;
    render::Image frame(int(info.canvas_width), int(info.canvas_height));
    for (size_t i = 0; i < frame.rgb.size() / 3; ++i)
      for (int c = 0; c < 3; ++c) frame.rgb[i * 3 + c] = rgba[i * 4 + c];
    frames.push_back({std::move(frame), timestamp});
  }
  WebPAnimDecoderDelete(decoder);
  return frames;
}

// Frames go out as they come: one changed pixel at an odd place is a small
// rectangle over the frame before, a repeated frame lengthens the one
// before, and a still stretch longer than a frame's duration field holds
// (about 4.7 hours) goes on in further frames; the decoder shows each
// frame's pixels until its end.
TEST(WebpAnimationTest, FramesGoOutAsTheyComeAndReadBackExactly) {
  MemorySink sink;
  auto started = WebpAnimation::start(9, 7, sink);
  ASSERT_TRUE(started.ok()) << started.error().message;
  WebpAnimation& a = *started.value();
  render::Image first = chequer(9, 7), second = first, third = first;
  second.set(5, 3, {0, 200, 0});
  third.set(8, 6, {0, 0, 200});
  third.set(1, 1, {0, 0, 200});
  const uint64_t header = a.bytes_written();
  ASSERT_TRUE(a.add(first, 0).ok());
  ASSERT_TRUE(a.add(first, 100).ok());  // the same: folded into the first
  EXPECT_EQ(a.bytes_written(), header);  // the first waits for its duration
  ASSERT_TRUE(a.add(second, 200).ok());
  EXPECT_EQ(a.frames_written(), 1);
  ASSERT_TRUE(a.add(third, 300).ok());
  ASSERT_TRUE(a.add(second, 400).ok());
  ASSERT_TRUE(a.finish(400 + 20'000'000).ok());
  EXPECT_EQ(a.frames_written(), 5);  // the last lasts 20,000,000 ms: two frames
  EXPECT_EQ(a.bytes_written(), sink.bytes.size());
  const auto frames = decode(sink.bytes);
  ASSERT_EQ(frames.size(), 5u);
  const std::pair<const render::Image*, int> want[] = {
      {&first, 200}, {&second, 300}, {&third, 400}, {&second, 400 + 0xFFFFFF}, {&second, 20'000'400}};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(frames[i].first == *want[i].first);
    EXPECT_EQ(frames[i].second, want[i].second);
  }

  struct Bad {
    const char* name;
    render::Image frame;
    int64_t timestamp;
    const char* error;
  } bad[] = {
      {"another size", chequer(8, 7), 1000, "a frame of another size than the animation's"},
      {"a time that does not rise", first, 300, "frame timestamps must rise (300 ms after 400 ms)"},
  };
  MemorySink other;
  auto b = WebpAnimation::start(9, 7, other);
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE(b.value()->add(first, 400).ok());
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.name);
    auto added = b.value()->add(row.frame, row.timestamp);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message, row.error);
  }
  auto huge = WebpAnimation::start(16384, 1, other);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message, "an animation of 16384 x 1 pixels; a WebP frame is 1 to 16383 pixels a side");
}

TEST(PanelTest, AModuleThatDoesNotLoadNamesThePanelAndTheGauge) {
  auto file = parse_panel(R"({"name": "t", "size": [10, 10], "gauges": [{"module": "missing.gau", "at": [0, 0]}]})",
                          "t.json", "/nonexistent");
  ASSERT_TRUE(file.ok());
  auto loaded = Panel::load(file.value());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message.rfind("t.json: gauge missing.gau at [0, 0]: /nonexistent/missing.gau: ", 0), 0u)
      << loaded.error().message;
}

}  // namespace
}  // namespace panel
