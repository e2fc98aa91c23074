// The gaugehost command as a user meets it: the built program run on the
// built modules. Every subcommand answers a bad command line, a missing or
// foreign file, a bad number and an out-of-range variable id with one line on
// stderr and a non-zero exit; render and sweep write the pictures they say.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gaugehost/module.h"
#include "image.h"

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
};

TEST_F(Gaugehost, EveryBadCommandLineGivesOneLineAndAFailingExit) {
  const std::string tarnok = module("tarnok.gau");
  const std::string foreign = path("notes.gau");
  std::ofstream(foreign) << "these are notes, not a gauge module\n";
  const std::string missing = path("missing.gau");
  const std::string out = path("o.png");

  const BadLine rows[] = {
      // info
      {"info: missing file", {"info", missing}, "missing.gau: no such file"},
      {"info: unknown option", {"info", tarnok, "--bogus"}, "--bogus"},
      {"info: not a module", {"info", foreign}, "notes.gau: "},
      {"info: no file", {"info"}, "FILE is required"},
      // run
      {"run: missing file", {"run", missing}, "missing.gau: no such file"},
      {"run: unknown option", {"run", tarnok, "--bogus"}, "--bogus"},
      {"run: bad number", {"run", tarnok, "--set", "65=fast"}, "'fast' is not a number"},
      {"run: id too large", {"run", tarnok, "--set", "4294967296=1"}, "4294967295"},
      {"run: negative id", {"run", tarnok, "--set", "-1=1"}, "4294967295"},
      {"run: not ID=VALUE", {"run", tarnok, "--set", "65"}, "is not ID=VALUE"},
      {"run: bad budget", {"run", tarnok, "--budget", "lots"}, "--budget"},
      {"run: not a module", {"run", foreign}, "notes.gau: "},
      // click
      {"click: missing file", {"click", missing, "1", "2"}, "missing.gau: no such file"},
      {"click: unknown option", {"click", tarnok, "1", "2", "--bogus"}, "--bogus"},
      {"click: bad number", {"click", tarnok, "one", "2"}, "'one' is not a whole number"},
      {"click: id too large", {"click", tarnok, "1", "2", "--set", "4294967296=1"}, "4294967295"},
      {"click: not a module", {"click", foreign, "1", "2"}, "notes.gau: "},
      // render
      {"render: missing file", {"render", missing, "-o", out}, "missing.gau: no such file"},
      {"render: unknown option", {"render", tarnok, "-o", out, "--bogus"}, "--bogus"},
      {"render: bad zoom", {"render", tarnok, "--zoom", "big", "-o", out}, "--zoom"},
      {"render: zoom too large", {"render", tarnok, "--zoom", "33", "-o", out}, "from 1 to 32"},
      {"render: bad value",
       {"render", tarnok, "--set", "65=1e", "-o", out},
       "'1e' is not a number"},
      {"render: id too large",
       {"render", tarnok, "--set", "4294967296=1", "-o", out},
       "4294967295"},
      {"render: no output", {"render", tarnok}, "--output is required"},
      {"render: unwritable output",
       {"render", tarnok, "-o", path("no/such/dir/t.png")},
       "cannot write the picture"},
      {"render: not a module", {"render", foreign, "-o", out}, "notes.gau: "},
      // sweep
      {"sweep: missing file",
       {"sweep", missing, "--var", "65", "--from", "0", "--to", "1", "--steps", "2", "-o", out},
       "missing.gau: no such file"},
      {"sweep: unknown option",
       {"sweep", tarnok, "--var", "65", "--from", "0", "--to", "1", "--steps", "2", "-o", out,
        "--bogus"},
       "--bogus"},
      {"sweep: bad from",
       {"sweep", tarnok, "--var", "65", "--from", "low", "--to", "1", "--steps", "2", "-o", out},
       "'low' is not a number"},
      {"sweep: infinite to",
       {"sweep", tarnok, "--var", "65", "--from", "0", "--to", "inf", "--steps", "2", "-o", out},
       "'inf' is not a finite number"},
      {"sweep: no steps",
       {"sweep", tarnok, "--var", "65", "--from", "0", "--to", "1", "--steps", "0", "-o", out},
       "--steps"},
      {"sweep: id too large",
       {"sweep", tarnok, "--var", "4294967296", "--from", "0", "--to", "1", "--steps", "2", "-o",
        out},
       "4294967295"},
      {"sweep: missing var",
       {"sweep", tarnok, "--from", "0", "--to", "1", "--steps", "2", "-o", out},
       "--var is required"},
      {"sweep: not a module",
       {"sweep", foreign, "--var", "65", "--from", "0", "--to", "1", "--steps", "2", "-o", out},
       "notes.gau: "},
      // the command itself
      {"no subcommand", {}, "subcommand"},
      {"unknown subcommand", {"paint", tarnok}, "paint"},
  };
  for (const BadLine& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = run(row.words);
    EXPECT_NE(o.exit, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("gaugehost: ", 0), 0u) << o.err;
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(out)) << "no failing command leaves a picture";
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

  auto mivoru = gaugehost::Module::load(module("mivoru.gau"));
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
  for (const char* sub : {"", "info", "run", "click", "render", "sweep"}) {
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
  auto image = render::read_png(path("t.png"));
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
  auto a = render::read_png(path("plain.png"));
  auto b = render::read_png(path("zones.png"));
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
  auto sheet = render::read_png(path("s.png"));
  ASSERT_TRUE(sheet.ok()) << sheet.error().message;
  // Nine cells side by side, each at least a frame (80 wide) plus gaps.
  EXPECT_GE(sheet->width, 9 * 80 + 10 * 8);
  EXPECT_GT(sheet->height, 60 + 2 * 8) << "room for the captions";
}

}  // namespace
