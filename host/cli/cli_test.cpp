// The gaugehost command as a user meets it: the built program run on the
// built modules. Every subcommand answers a bad command line, a missing or
// foreign file, a bad number and an out-of-range variable id with one line on
// stderr and a non-zero exit; render and sweep write the pictures they say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "coverage/recording.h"
#include "gaugehost/module.h"
#include <nlohmann/json.hpp>

#include "render/image.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Gaugehost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gaugehost_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs gaugehost with the words; stdout and stderr go to files.
  Outcome run(const std::vector<std::string>& words) {
    std::string command = shell_quoted(GAUGEHOST);
    for (const std::string& w : words) command += " " + shell_quoted(w);
    command += " >" + shell_quoted((dir_ / "out").string()) + " 2>" +
               shell_quoted((dir_ / "err").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    Outcome o;
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = slurp(dir_ / "out");
    o.err = slurp(dir_ / "err");
    return o;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string module(const std::string& file) { return std::string(GAU_DIR) + "/" + file; }

  fs::path dir_;
};

// One row: a command line that must fail, and a piece of the one line it
// must print.
struct BadLine {
  const char* name;
  std::vector<std::string> words;
  const char* says;
  int exit;  // 1: the module or the output failed; 2: the command line is wrong
};

TEST_F(Gaugehost, EveryBadCommandLineGivesOneLineAndAFailingExit) {
  const std::string tarnok = module("tarnok.gau");
  const std::string foreign = path("notes.gau");
  std::ofstream(foreign) << "these are notes, not a gauge module\n";
  const std::string missing = path("missing.gau");
  const std::string out = path("o.png");
  // The module under a .png name, a FIFO that would never end, a link to
  // itself and a file over the size limit.
  const std::string self = path("self.png");
  fs::copy_file(tarnok, self);
  const std::string fifo = path("pipe.gau");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = path("loop.gau");
  fs::create_symlink(loop, loop);
  const std::string huge = path("huge.gau");
  fs::resize_file((std::ofstream(huge), huge), (64u << 20) + 1);
  // An installed module whose data file beside it holds a number no double holds.
  fs::create_directories(path("installed"));
  const std::string installed = path("installed/tarnok.gau");
  fs::copy_file(tarnok, installed);
  std::ofstream(path("installed/tarnok.json"))
      << R"({"module": "tarnok", "gauge": "tarnok", "variables": [{"id": 65, "description": "v", "min": 0, "max": 1e400}]})";

  const BadLine rows[] = {
      // info
      {"info: missing file", {"info", missing}, "missing.gau\": No such file or directory", 1},
      {"info: unknown option", {"info", tarnok, "--bogus"}, "--bogus", 2},
      {"info: not a module", {"info", foreign}, "notes.gau\": ", 1},
      {"info: no file", {"info"}, "FILE is required", 2},
      {"info: a name that is not UTF-8", {"info", path("m\xff\x1b[2J.gau")},
       "m\\xff\\x1b[2J.gau\": No such file or directory", 1},
      // run
      {"run: missing file", {"run", missing}, "missing.gau\": No such file or directory", 1},
      {"run: unknown option", {"run", tarnok, "--bogus"}, "--bogus", 2},
      {"run: bad number", {"run", tarnok, "--set", "65=fast"}, "'fast' is not a number", 2},
      {"run: id too large", {"run", tarnok, "--set", "4294967296=1"}, "4294967295", 2},
      {"run: negative id", {"run", tarnok, "--set", "-1=1"}, "4294967295", 2},
      {"run: not ID=VALUE", {"run", tarnok, "--set", "65"}, "is not ID=VALUE", 2},
      {"run: bad budget", {"run", tarnok, "--budget", "lots"}, "--budget", 2},
      {"run: not a module", {"run", foreign}, "notes.gau\": ", 1},
      {"run: past the double range", {"run", tarnok, "--set", "65=1e999"}, "outside the range", 2},
      {"run: below the smallest double", {"run", tarnok, "--set", "65=1e-400"}, "too small", 2},
      {"run: leading space", {"run", tarnok, "--set", "65= 5"}, "' 5' is not a number", 2},
      {"run: trailing space", {"run", tarnok, "--set", "65=5 "}, "'5 ' is not a number", 2},
      {"run: hexadecimal", {"run", tarnok, "--set", "65=0x10"}, "'0x10' is not a number", 2},
      {"run: bad control word", {"run", tarnok, "--fpcw", "127"}, "0x0000 to 0xFFFF", 2},
      {"run: FIFO", {"run", fifo}, "pipe.gau\": is a FIFO, not a regular file", 1},
      {"run: folder", {"run", dir_.string()}, "is a folder", 1},
      {"run: link loop", {"run", loop}, "Too many levels of symbolic links", 1},
      {"run: too large", {"run", huge}, "is 67108865 bytes, over the limit of 67108864 bytes", 1},
      // vars
      {"vars: a data file beyond a double", {"vars", installed},
       "tarnok.json:1:103: the number '1e400' is beyond the range of a double", 1},
      // check
      {"check: no file", {"check"}, "FILE is required", 2},
      {"check: unknown option", {"check", tarnok, "--bogus"}, "--bogus", 2},
      {"check: negative values", {"check", tarnok, "--values", "-1"}, "--values", 2},
      {"check: missing debug copy", {"check", tarnok, "--debug", missing}, "--debug", 2},
      // new
      {"new: not a module name", {"new", "Vendra", "--gauges", path("g")}, "is not a module name", 2},
      {"new: a name the build keeps", {"new", "all", "--gauges", path("g")}, "the build keeps", 2},
      {"new: not a gauge name",
       {"new", "vendra", "--gauge", "a\"b", "--gauges", path("g")},
       "is not a gauge name", 2},
      {"new: bad variable", {"new", "vendra", "--variable", "0", "--gauges", path("g")}, "4294967295", 2},
      {"new: gauges a file", {"new", "vendra", "--gauges", foreign}, "notes.gau\": is not a folder", 1},
      // click
      {"click: missing file", {"click", missing, "1", "2"}, "missing.gau\": No such file or directory", 1},
      {"click: unknown option", {"click", tarnok, "1", "2", "--bogus"}, "--bogus", 2},
      {"click: bad number", {"click", tarnok, "one", "2"}, "'one' is not a whole number", 2},
      {"click: id too large", {"click", tarnok, "1", "2", "--set", "4294967296=1"}, "4294967295", 2},
      {"click: not a module", {"click", foreign, "1", "2"}, "notes.gau\": ", 1},
      // render
      {"render: missing file", {"render", missing, "-o", out}, "missing.gau\": No such file or directory", 1},
      {"render: unknown option", {"render", tarnok, "-o", out, "--bogus"}, "--bogus", 2},
      {"render: bad zoom", {"render", tarnok, "--zoom", "big", "-o", out}, "--zoom", 2},
      {"render: zoom too large", {"render", tarnok, "--zoom", "33", "-o", out}, "from 1 to 32", 2},
      {"render: bad value",
       {"render", tarnok, "--set", "65=1e", "-o", out},
       "'1e' is not a number", 2},
      {"render: id too large",
       {"render", tarnok, "--set", "4294967296=1", "-o", out},
       "4294967295", 2},
      {"render: no output", {"render", tarnok}, "--output is required", 2},
      {"render: unwritable output",
       {"render", tarnok, "-o", path("no/such/dir/t.png")},
       "cannot write the picture: No such file or directory", 1},
      {"render: not a .png", {"render", tarnok, "-o", path("t.jpg")}, "does not end in .png", 2},
      {"render: over the module", {"render", tarnok, "-o", tarnok}, "does not end in .png", 2},
      {"render: over the module named .png",
       {"render", self, "-o", self},
       "is the module being read", 2},
      {"render: not a module", {"render", foreign, "-o", out}, "notes.gau\": ", 1},
      // sweep
      {"sweep: missing file",
       {"sweep", missing, "--var", "65", "--from", "0", "--to", "1", "--steps", "2", "-o", out},
       "missing.gau\": No such file or directory", 1},
      {"sweep: unknown option",
       {"sweep", tarnok, "--var", "65", "--from", "0", "--to", "1", "--steps", "2", "-o", out,
        "--bogus"},
       "--bogus", 2},
      {"sweep: bad from",
       {"sweep", tarnok, "--var", "65", "--from", "low", "--to", "1", "--steps", "2", "-o", out},
       "'low' is not a number", 2},
      {"sweep: infinite to",
       {"sweep", tarnok, "--var", "65", "--from", "0", "--to", "inf", "--steps", "2", "-o", out},
       "'inf' is not a finite number", 2},
      {"sweep: no steps",
       {"sweep", tarnok, "--var", "65", "--from", "0", "--to", "1", "--steps", "0", "-o", out},
       "--steps", 2},
      {"sweep: id too large",
       {"sweep", tarnok, "--var", "4294967296", "--from", "0", "--to", "1", "--steps", "2", "-o",
        out},
       "4294967295", 2},
      {"sweep: missing var",
       {"sweep", tarnok, "--from", "0", "--to", "1", "--steps", "2", "-o", out},
       "--var is required", 2},
      {"sweep: sheet too large",
       {"sweep", module("hesparno.gau"), "--var", "78", "--from", "0", "--to", "1", "--steps",
        "1000", "--zoom", "32", "-o", out},
       "over the limit of 67108864 pixels", 1},
      {"sweep: not a module",
       {"sweep", foreign, "--var", "65", "--from", "0", "--to", "1", "--steps", "2", "-o", out},
       "notes.gau\": ", 1},
      // the command itself
      {"options but no subcommand", {"--zoom", "2"}, "unknown option '--zoom'", 2},
      {"unknown option before the subcommand", {"--bogus"}, "unknown option '--bogus'", 2},
      {"unknown subcommand", {"paint", tarnok}, "paint", 2},
  };
  for (const BadLine& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = run(row.words);
    EXPECT_EQ(o.exit, row.exit);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("gaugehost: ", 0), 0u) << o.err;
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
    const std::string line = o.err.substr(0, o.err.size() - 1);
    EXPECT_EQ(line, common::printable(line)) << "only printable UTF-8";
  }
  EXPECT_FALSE(fs::exists(out)) << "no failing command leaves a picture";
}

// A file name that is not UTF-8 (a name can be any bytes) is escaped in
// every --json document, which stays JSON.
TEST_F(Gaugehost, JsonEscapesANameThatIsNotUtf8) {
  const std::string odd = path("t\xff\xfe.gau");
  fs::copy_file(module("tarnok.gau"), odd);
  const std::string panel = path("p\xff.json");
  std::ofstream(panel) << nlohmann::json{{"name", "p"}, {"size", {200, 200}},
                                         {"gauges", {{{"module", module("tarnok.gau")}, {"at", {0, 0}}}}}}
                              .dump();
  const std::string flight = path("f\xff.csv");
  std::ofstream(flight) << "time,65\n0,0\n1,100\n";
  struct Row {
    const char* name;
    std::vector<std::string> words;
    int exit;
    const char* says;  // in the document, as JSON writes it
  };
  const Row rows[] = {
      {"info", {"info", odd, "--json"}, 0, R"("t\\xff\\xfe.gau")"},
      {"run", {"run", odd, "--json"}, 0, R"("t\\xff\\xfe.gau")"},
      {"vars", {"vars", odd, "--json"}, 0, R"("t\\xff\\xfe.gau")"},
      // The name differs from the module's own, which check reports.
      {"check", {"check", odd, "--values", "10", "--json"}, 1, R"(file name \"t\\xff\\xfe.gau\")"},
      {"click", {"click", odd, "5", "5", "--json"}, 0, R"("t\\xff\\xfe.gau")"},
      {"panel", {"panel", panel, "-o", path("p.png"), "--json"}, 0, R"(p\\xff.json")"},
      {"replay", {"replay", panel, flight, "--json", "-"}, 0, R"("flight": "f\\xff.csv")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = run(row.words);
    EXPECT_EQ(o.exit, row.exit) << o.err;
    EXPECT_NO_THROW(static_cast<void>(nlohmann::json::parse(o.out))) << o.out;
    EXPECT_NE(o.out.find(row.says), std::string::npos) << o.out;
  }
}

// info warns of a text box that does not fit inside the background: the
// built modules give no warning, a copy of mivoru with its box widened gives
// one.
TEST_F(Gaugehost, InfoWarnsOfATextBoxOutsideTheBackground) {
  for (const fs::directory_entry& entry : fs::directory_iterator(GAU_DIR)) {
    if (entry.path().extension() != ".gau") continue;
    const Outcome o = run({"info", entry.path().string()});
    EXPECT_EQ(o.exit, 0) << entry.path() << ": " << o.err;
    EXPECT_EQ(o.out.find("warning:"), std::string::npos) << entry.path() << ":\n" << o.out;
  }

  auto mivoru = gaugehost::Module::load(module("mivoru.gau"),
                                        gaugehost::recording_to(coverage::from_environment()));
  ASSERT_TRUE(mivoru.ok()) << mivoru.error().message;
  const gaugehost::Module& m = **mivoru;
  auto tree = gaugehost::read_tree(m.machine(), m.header().root);
  ASSERT_TRUE(tree.ok() && tree->size() == 2 && std::holds_alternative<gaugehost::Text>((*tree)[1]));
  const uint32_t rva = gaugehost::header_of((*tree)[1]).address +
                       layout::StringElement::box_width - m.load_base();
  std::string bytes = slurp(module("mivoru.gau"));
  bool patched = false;
  for (const pe::SectionHeader& s : m.image().sections) {
    if (rva < s.virtual_address || rva + 4 > s.virtual_address + s.raw_size) continue;
    const uint32_t wide = 1000;
    std::memcpy(bytes.data() + s.raw_offset + (rva - s.virtual_address), &wide, 4);
    patched = true;
  }
  ASSERT_TRUE(patched) << "box_width lies in no section's file bytes";
  const std::string wide = path("wide.gau");
  std::ofstream(wide, std::ios::binary) << bytes;

  const Outcome o = run({"info", wide});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("warning: text box of element 1"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("1000 x 30 at (0, 0), does not fit inside the 60 x 30 background"),
            std::string::npos)
      << o.out;
}

TEST_F(Gaugehost, HelpOnTheCommandAndEverySubcommand) {
  for (const char* sub : {"", "info", "run", "click", "render", "sweep", "check"}) {
    SCOPED_TRACE(sub);
    std::vector<std::string> words;
    if (*sub) words.push_back(sub);
    words.push_back("--help");
    const Outcome o = run(words);
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("Usage"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(*sub ? sub : "sweep"), std::string::npos) << o.out;
  }
}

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

// The command's own conventions: bare, it shows its usage and examples;
// --version; a refused command line exits 2, a failing module 1.
TEST_F(Gaugehost, UsageVersionAndExitCodes) {
  const Outcome bare = run({});
  EXPECT_EQ(bare.exit, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("Examples:"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("Exit codes"), std::string::npos) << bare.err;

  const Outcome version = run({"--version"});
  EXPECT_EQ(version.exit, 0);
  EXPECT_EQ(version.out.rfind("gaugehost ", 0), 0u) << version.out;

  const Outcome help = run({"run", "--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("--fpcw"), std::string::npos);
}

// The usage's examples and the list in the "not a subcommand" line come from
// the command table: each names every subcommand --help lists.
TEST_F(Gaugehost, UsageNamesEverySubcommand) {
  const Outcome help = run({"--help"});
  ASSERT_EQ(help.exit, 0);
  const size_t from = help.out.find("Subcommands:");
  ASSERT_NE(from, std::string::npos) << help.out;
  std::vector<std::string> names;
  std::istringstream lines(help.out.substr(from));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    std::string name;
    if (line.rfind("  ", 0) == 0 && words >> name) names.push_back(name);
  }
  ASSERT_GE(names.size(), 7u) << help.out;
  const Outcome bare = run({});
  const Outcome wrong = run({"frobnicate"});
  EXPECT_EQ(wrong.exit, 2);
  for (const std::string& name : names) {
    EXPECT_NE(bare.err.find("  gaugehost " + name + " "), std::string::npos)
        << "no example of " << name << ":\n" << bare.err;
    EXPECT_NE(wrong.err.find(name), std::string::npos) << wrong.err;
  }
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

// info takes several modules; its JSON is an array with one document each.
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

TEST_F(Gaugehost, InfoOnSeveralModules) {
  std::vector<std::string> words = {"info", "--json"};
  for (const char* m : {"bexomar.gau", "pilwen.gau", "tarnok.gau"}) words.push_back(module(m));
  const Outcome o = run(words);
  ASSERT_EQ(o.exit, 0) << o.err;
  const auto doc = nlohmann::json::parse(o.out);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[1]["header"]["name"], "pilwen");
  EXPECT_EQ(doc[1]["mouse_list"].size(), 7u);  // outer parent, inner parent, two zones, two ends, end of list
  const Outcome text = run({"info", module("bexomar.gau"), module("zunep.gau")});
  EXPECT_NE(text.out.find("module bexomar.gau"), std::string::npos);
  EXPECT_NE(text.out.find("module zunep.gau"), std::string::npos);
}

}  // namespace
