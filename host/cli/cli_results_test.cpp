// What the subcommands write and report on the built modules: render and
// sweep write the pictures they say, run and vars read back what the gauge
// computed, a click and a fault are named, check passes the modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include <nlohmann/json.hpp>

#include "render/image.h"

namespace {

using namespace cli_test;

TEST_F(Gaugehost, RenderWritesTheGaugeAtTheZoomAsked) {
  const Outcome o =
      run({"render", module("tarnok.gau"), "--set", "65=1000", "--zoom", "8", "-o", path("t.png")});
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(o.err, "");
  auto image = render::read_png(path("t.png"), 1 << 14);
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->width, 7 * 8);
  EXPECT_EQ(image->height, 60 * 8);
  // The green row of the pointer is row 15 at 1000: gauge rows 15 are image rows 120 to 127.
  EXPECT_EQ(image->at(3 * 8, 15 * 8), (pe::Rgb{0, 255, 0}));
  EXPECT_EQ(image->at(3 * 8, 16 * 8 - 1), (pe::Rgb{0, 255, 0}));
}

TEST_F(Gaugehost, RenderWithoutZoomPicksOneThatFitsAndZonesAreDrawn) {
  const Outcome plain = run({"render", module("pilwen.gau"), "-o", path("plain.png")});
  ASSERT_EQ(plain.exit, 0) << plain.err;
  const Outcome zones = run({"render", module("pilwen.gau"), "--zones", "-o", path("zones.png")});
  ASSERT_EQ(zones.exit, 0) << zones.err;
  auto a = render::read_png(path("plain.png"), 1 << 14);
  auto b = render::read_png(path("zones.png"), 1 << 14);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->width % 76, 0);
  EXPECT_GT(a->width, 76) << "a gauge this small is drawn larger than its pixels";
  EXPECT_LE(std::max(a->width, a->height), 480);
  EXPECT_EQ(a->width, b->width);
  EXPECT_NE(a.value(), b.value()) << "the zones are outlined";
  // The zone outline is magenta at the zones' top-left corner.
  EXPECT_EQ(b->at(0, 0), (pe::Rgb{255, 0, 255}));
}

TEST_F(Gaugehost, SweepWritesOneSheetWithAFramePerStep) {
  const Outcome o =
      run({"sweep", module("bexomar.gau"), "--var", "328", "--from", "0", "--to", "16383",
           "--steps", "9", "--zoom", "2", "--columns", "9", "-o", path("s.png")});
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(o.err, "") << "no progress line when stderr is not a terminal";
  auto sheet = render::read_png(path("s.png"), 1 << 14);
  ASSERT_TRUE(sheet.ok()) << sheet.error().message;
  // Nine cells side by side, each at least a frame (80 wide) plus gaps.
  EXPECT_GE(sheet->width, 9 * 80 + 10 * 8);
  EXPECT_GT(sheet->height, 60 + 2 * 8) << "room for the captions";
}

// A write that fails (here the file size limit) leaves the picture that was
// there untouched and no partial file beside it.
TEST_F(Gaugehost, FailedWriteLeavesTheOldPictureAlone) {
  const std::string picture = path("t.png");
  std::ofstream(picture) << "the old picture";
  const std::string command = "ulimit -f 1; " + shell_quoted(GAUGEHOST) + " render " +
                              shell_quoted(module("hesparno.gau")) + " --zoom 8 -o " +
                              shell_quoted(picture) + " 2>" + shell_quoted(path("err"));
  const int status = std::system(("sh -c " + shell_quoted(command)).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(slurp(path("err")).find("cannot write the picture: File too large"),
            std::string::npos)
      << slurp(path("err"));
  EXPECT_EQ(slurp(picture), "the old picture");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"err", "t.png"}));
}

TEST_F(Gaugehost, DashWritesThePictureToStandardOutput) {
  const Outcome o = run({"render", module("zunep.gau"), "--zoom", "1", "-o", "-"});
  ASSERT_EQ(o.exit, 0) << o.err;
  std::ofstream(path("z.png"), std::ios::binary) << o.out;
  auto image = render::read_png(path("z.png"), 1 << 14);
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->width, 22);
}

// Frames between the two ends of the double range are finite: the middle of
// -1.79e308 .. 1.79e308 is 0. The per-frame JSON says so.
TEST_F(Gaugehost, SweepFramesStayBetweenTheEnds) {
  const Outcome o = run({"sweep", module("bexomar.gau"), "--var", "328", "--from", "-1.79e308",
                         "--to", "1.79e308", "--steps", "3", "--zoom", "1", "--json", "-o",
                         path("s.png")});
  ASSERT_EQ(o.exit, 0) << o.err;
  const auto doc = nlohmann::json::parse(o.out);
  ASSERT_EQ(doc["frames"].size(), 3u);
  EXPECT_EQ(doc["frames"][0]["value"], -1.79e308);
  EXPECT_EQ(doc["frames"][1]["value"], 0.0);
  EXPECT_EQ(doc["frames"][1]["texts"][0], "00");
  EXPECT_EQ(doc["frames"][2]["texts"][0], "99");
}

// The JSON of run reads back to the same doubles, NaN and infinities as
// strings, and agrees with the text output.
TEST_F(Gaugehost, RunJsonReadsBackExactly) {
  struct Row {
    const char* set;
    const char* text;
    nlohmann::json result;
    nlohmann::json value;  // the source's value: the one the text was made from
  };
  const Row rows[] = {
      {"328=1638.3", "03", 3.9999999999999996, 1638.3},
      {"328=nan", "--", "nan", "nan"},
      {"328=inf", "99", "inf", "inf"},
      {"328=-1e300", "-9", -1e300 / 16383.0 * 40.0, -1e300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set);
    const Outcome o = run({"run", module("bexomar.gau"), "--set", row.set, "--json"});
    ASSERT_EQ(o.exit, 0) << o.err;
    const auto doc = nlohmann::json::parse(o.out);
    const auto& text = doc["elements"][1];
    EXPECT_EQ(text["kind"], "string");
    EXPECT_EQ(text["text"], row.text);
    EXPECT_EQ(text["result"], row.result);
    EXPECT_EQ(text["sources"][0]["id"], 328);
    EXPECT_EQ(text["sources"][0]["value"], row.value);
    EXPECT_EQ(doc["variables"][0]["id"], 328);
    const Outcome plain = run({"run", module("bexomar.gau"), "--set", row.set});
    EXPECT_NE(plain.out.find(std::string("text \"") + row.text + "\""), std::string::npos);
  }
  const Outcome exact = run({"run", module("bexomar.gau"), "--set", "328=1638.3", "--json"});
  const double result = nlohmann::json::parse(exact.out)["elements"][1]["result"];
  EXPECT_EQ(result, 3.9999999999999996);
}

// What the variables are: --set of one the gauge never reads warns, a sweep
// of one is refused, and vars lists each with where it is read.
TEST_F(Gaugehost, VariablesTheGaugeDoesNotReadAreNamed) {
  const Outcome warned = run({"run", module("bexomar.gau"), "--set", "999=1"});
  EXPECT_EQ(warned.exit, 0);
  EXPECT_NE(warned.err.find("does not read variable 999"), std::string::npos) << warned.err;
  const Outcome read = run({"run", module("bexomar.gau"), "--set", "328=1"});
  EXPECT_EQ(read.err, "");

  const Outcome sweep = run({"sweep", module("bexomar.gau"), "--var", "999", "--from", "0", "--to",
                             "1", "--steps", "2", "-o", path("s.png")});
  EXPECT_EQ(sweep.exit, 2);
  EXPECT_NE(sweep.err.find("does not read variable 999 (it reads 328)"), std::string::npos)
      << sweep.err;
  EXPECT_FALSE(fs::exists(path("s.png")));

  const Outcome vars = run({"vars", module("tarnok.gau"), module("pilwen.gau"), "--json"});
  ASSERT_EQ(vars.exit, 0) << vars.err;
  const auto doc = nlohmann::json::parse(vars.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["variables"][0]["id"], 65);
  EXPECT_EQ(doc[0]["variables"][0]["where"], "variable lookup");
  EXPECT_EQ(doc[0]["variables"][0]["min"], -2000.0);
  EXPECT_EQ(doc[1]["variables"].size(), 5u);
}

// A click outside the gauge says so and gives the gauge's size, with no help
// number (null in JSON); inside, the zone and help number, in text and JSON.
TEST_F(Gaugehost, ClickInsideAndOutside) {
  const Outcome outside = run({"click", module("zunep.gau"), "30", "5"});
  ASSERT_EQ(outside.exit, 0) << outside.err;
  EXPECT_NE(outside.out.find("outside the gauge, which is 22 x 22 pixels"), std::string::npos)
      << outside.out;
  EXPECT_EQ(outside.out.find("help"), std::string::npos);
  const auto out_json = nlohmann::json::parse(run({"click", module("zunep.gau"), "30", "5",
                                                   "--json"}).out);
  EXPECT_FALSE(out_json["inside"]);
  EXPECT_TRUE(out_json["zone"].is_null());
  EXPECT_TRUE(out_json["event"].is_null());
  EXPECT_TRUE(out_json["help"].is_null()) << "the same fields inside and out, help null";

  const auto in_json =
      nlohmann::json::parse(run({"click", module("zunep.gau"), "11", "11", "--json"}).out);
  EXPECT_TRUE(in_json["inside"]);
  EXPECT_EQ(in_json["zone"]["event"], 0x100D7);
  EXPECT_EQ(in_json["zone"]["cursor"], 5);
  EXPECT_EQ(in_json["event"], 0x100D7);
  EXPECT_EQ(in_json["help"], 0xA13A);
}

// A fault names its instruction and, with the module's debug copy (found
// beside it, or named with --debug), its function and source line. The
// copy of zunep here has one x87 load rewritten into a whole-number load
// from an unmapped page.
TEST_F(Gaugehost, FaultNamesItsInstructionAndSourceLine) {
  std::ifstream in(module("zunep.gau"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  bool patched = false;
  for (size_t i = 0; i + 6 <= bytes.size() && !patched; ++i) {
    // fld dword ptr [imm32] into the image (0x1000xxxx) -> fild dword ptr [0x1154]
    if (uint8_t(bytes[i]) == 0xD9 && bytes[i + 1] == 0x05 && bytes[i + 5] == 0x10) {
      const char fild[] = {char(0xDB), 0x05, 0x54, 0x11, 0x00, 0x00};
      std::copy(std::begin(fild), std::end(fild), bytes.begin() + static_cast<ptrdiff_t>(i));
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  const std::string broken = path("zunep.gau");
  std::ofstream(broken, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  const Outcome bare = run({"run", broken});
  EXPECT_EQ(bare.exit, 1);
  EXPECT_NE(bare.err.find("(fild dword ptr [0x1154])"), std::string::npos) << bare.err;
  EXPECT_EQ(bare.err.find(" in LightStateCallback at "), std::string::npos) << bare.err;

  const Outcome named = run({"run", broken, "--debug", module("debug/zunep.gau")});
  EXPECT_EQ(named.exit, 1);
  EXPECT_NE(named.err.find("(fild dword ptr [0x1154]) in LightStateCallback at "), std::string::npos)
      << named.err;
  EXPECT_NE(named.err.find("gauges/zunep/zunep.cpp:"), std::string::npos) << named.err;

  EXPECT_EQ(run({"run", broken, "--debug", path("none.gau")}).exit, 2);

  // The trace ends with the faulting instruction and its source line.
  const std::string debug = module("debug/zunep.gau");
  const Outcome traced = run({"run", broken, "--trace", "--debug", debug});
  EXPECT_EQ(traced.exit, 1);
  EXPECT_NE(traced.err.find("fault (read) at 0x"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find(": fild dword ptr [0x1154]\n  in LightStateCallback at "),
            std::string::npos) << traced.err;

  // The JSON names the fault field by field, and the exit code stays 1.
  const Outcome json = run({"run", broken, "--json", "--debug", debug});
  EXPECT_EQ(json.exit, 1);
  const auto fault = nlohmann::json::parse(json.out)["fault"]["guest"];
  EXPECT_EQ(fault["kind"], "read");
  EXPECT_EQ(fault["instruction"], "fild dword ptr [0x1154]");
  EXPECT_EQ(fault["address"], 0x1154);
  EXPECT_EQ(fault["source"].get<std::string>().rfind("LightStateCallback at ", 0), 0u) << fault;
  EXPECT_TRUE(nlohmann::json::parse(run({"run", module("zunep.gau"), "--json"}).out)["fault"].is_null());

  // check fails the callback, with the same place, in its table and its JSON.
  const Outcome checked = run({"check", broken, "--values", "10", "--debug", debug});
  EXPECT_EQ(checked.exit, 1);
  EXPECT_NE(checked.out.find("1 of 10 checks failed"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("(fild dword ptr [0x1154]) in LightStateCallback at "), std::string::npos)
      << checked.out;
  const auto report = nlohmann::json::parse(run({"check", broken, "--values", "10", "--json"}).out);
  bool found = false;
  for (const auto& c : report[0]["checks"])
    for (const auto& p : c["problems"])
      found |= !p["fault"].is_null() && p["fault"]["instruction"] == "fild dword ptr [0x1154]";
  EXPECT_TRUE(found) << report.dump(2);
}

// check on sound modules: a table with every check passed, the share of code
// run by function from the debug copies, exit 0; the same in JSON.
TEST_F(Gaugehost, CheckPassesTheBuiltModules) {
  const Outcome o = run({"check", module("zunep.gau"), module("mivoru.gau"), "--values", "50"});
  ASSERT_EQ(o.exit, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("zunep.gau: passed"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("mivoru.gau: passed"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("callback LightStateCallback"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("code run by the checks: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("    FuelTotalCallback "), std::string::npos) << o.out;
  const auto doc = nlohmann::json::parse(run({"check", module("tarnok.gau"), "--json", "--values", "50"}).out);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["passed"], true);
  std::vector<std::string> names;
  for (const auto& c : doc[0]["checks"]) {
    names.push_back(c["name"]);
    EXPECT_EQ(c["result"], "passed") << c;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"load", "exports", "version", "relocation", "header",
                                             "tree", "pictures", "routines", "mouse",
                                             "callback TapeValueCallback (element1_y)"}));
  EXPECT_GT(doc[0]["coverage"]["executed"].get<int>(), 0);
  EXPECT_EQ(run({"check", module("tarnok.gau"), module("zunep.gau"), "--debug", module("debug/zunep.gau")}).exit, 2);
}

// An installed module, with its data file beside it as the package puts it:
// check names the callbacks as the file does; without the file, by their
// place in the tree.
TEST_F(Gaugehost, CheckNamesCallbacksAsTheDataFileBesideTheModuleDoes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "installed_check";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(module("zunep.gau"), dir / "zunep.gau");
  std::string said;
  auto names = [&] {
    const Outcome o = run({"check", (dir / "zunep.gau").string(), "--json", "--values", "10"});
    said = o.out + o.err;
    std::vector<std::string> callbacks;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    for (const auto& c : doc[0]["checks"])
      if (c["name"].get<std::string>().rfind("callback ", 0) == 0) callbacks.push_back(c["name"]);
    return callbacks;
  };
  const std::vector<std::string> by_place = names();
  ASSERT_EQ(by_place.size(), 1u) << said;
  EXPECT_EQ(by_place[0].rfind("callback element", 0), 0u) << by_place[0];
  fs::copy_file(fs::path(GAUGES_DIR) / "zunep" / "gauge.json", dir / "zunep.json");
  EXPECT_EQ(names(), std::vector<std::string>{"callback LightStateCallback"});
}
}  // namespace
