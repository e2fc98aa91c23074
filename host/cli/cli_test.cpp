// The gaugehost command as a user meets it: the built program run on the
// built modules. Every subcommand answers a bad command line, a missing or
// foreign file, a bad number and an out-of-range variable id with one line on
// stderr and a non-zero exit; usage, help and info say what they should.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "common/text.h"
#include "coverage/recording.h"
#include "gaugehost/module.h"
#include <nlohmann/json.hpp>

namespace {

using namespace cli_test;

// One row: a command line that must fail, and a piece of the one line it
// must print.
struct BadLine {
  const char* name;
  std::vector<std::string> words;
  // Searched for as a substring of stderr, so a row pins just the part that tells its failure
  // apart, such as 4294967295 for an id that is out of range.
  const char* says;
  int exit;  // 1: the module or the output failed; 2: the command line is wrong
};

// Builds the bad files first, then runs a table of command lines through one loop of checks. run()
// quotes each word for the shell, so words such as "65= 5" or a name with an escape byte reach the
// program as one unchanged argument.
TEST_F(Gaugehost, EveryBadCommandLineGivesOneLineAndAFailingExit) {
  const std::string tarnok = module("tarnok.gau");
  // Exists and can be read, so the rows using it as a module fail on its content and not on a
  // missing file.
  const std::string foreign = path("notes.gau");
  std::ofstream(foreign) << "these are notes, not a gauge module\n";
  const std::string missing = path("missing.gau");
  // The test itself never creates this file. The render and sweep rows share it as their output,
  // and the check after the loop relies on finding nothing there.
  const std::string out = path("o.png");
  // The module under a .png name, a FIFO that would never end, a link to
  // itself and a file over the size limit.
  const std::string self = path("self.png");
  // render refuses an output that does not end in .png, as the row writing over tarnok shows. A
  // copy with that ending gets past this refusal and reaches the one for writing over the module
  // being read.
  fs::copy_file(tarnok, self);
  const std::string fifo = path("pipe.gau");
  // Nothing ever opens the other end, so a plain blocking open for reading would wait for ever and
  // run() with it. The row passes only if the kind of file is found out first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = path("loop.gau");
  // The target of a link need not exist when the link is made. Following this one leads back to
  // itself until the system gives up with "Too many levels of symbolic links".
  fs::create_symlink(loop, loop);
  const std::string huge = path("huge.gau");
  // resize_file needs an existing file, so the left side of the comma creates an empty one and the
  // right side hands on its name. 64 << 20 is 67108864, the limit; one more byte gives the
  // 67108865 that the row expects.
  fs::resize_file((std::ofstream(huge), huge), (64u << 20) + 1);
  // An installed module whose data file beside it holds a number no double holds.
  fs::create_directories(path("installed"));
  const std::string installed = path("installed/tarnok.gau");
  fs::copy_file(tarnok, installed);
  // Has to stay on one line with its exact spacing: the row expects the error at 1:103, and column
  // 103 is where 1e400 starts. A character added before it moves that column. The largest double
  // is about 1.8e308.
  std::ofstream(path("installed/tarnok.json"))
      << R"({"module": "tarnok", "gauge": "tarnok", "variables": [{"id": 65, "description": "v", "min": 0, "max": 1e400}]})";

  // Where there is a limit, several rows sit just past it: id 4294967296 is one over the largest
  // 32-bit number, and zoom 33 one over 32. In the row with the odd name, the words hold the raw
  // bytes 0xFF and 0x1B, while the expected text holds a backslash, an x and two digits for each.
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
    // The complaint goes to stderr alone, so a reader of stdout never takes an error for a picture
    // or JSON.
    EXPECT_EQ(o.out, "");
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    EXPECT_EQ(o.err.rfind("gaugehost: ", 0), 0u) << o.err;
    // Needed before the next check: on an empty string find gives npos, and size() - 1 wraps round
    // to the same value, so silence would count as one line. Being an ASSERT, it also ends the
    // whole test, leaving later rows unrun.
    ASSERT_FALSE(o.err.empty());
    // The first newline must be the last character, which rules out both a second line and a line
    // left unfinished.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
    const std::string line = o.err.substr(0, o.err.size() - 1);
    // A line that printable() returns unchanged had nothing left to escape. The info row with
    // bytes 0xFF and 0x1B in its name puts this to the test.
    EXPECT_EQ(line, common::printable(line)) << "only printable UTF-8";
  }
  // Checked once after all rows, so a failure here does not say which row left the file.
  EXPECT_FALSE(fs::exists(out)) << "no failing command leaves a picture";
}

// A file name that is not UTF-8 (a name can be any bytes) is escaped in
// every --json document, which stays JSON.
TEST_F(Gaugehost, JsonEscapesANameThatIsNotUtf8) {
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this name cannot go into a JSON
  // string as it is.
  const std::string odd = path("t\xff\xfe.gau");
  fs::copy_file(module("tarnok.gau"), odd);
  const std::string panel = path("p\xff.json");
  // The nested braces give an object whose "gauges" is an array of one object, and whose "size"
  // and "at" are arrays of two numbers. The module is named by its usual path because dump()
  // throws on a string that is not UTF-8; just the panel's own file name is odd.
  std::ofstream(panel) << nlohmann::json{{"name", "p"}, {"size", {200, 200}},
                                         {"gauges", {{{"module", module("tarnok.gau")}, {"at", {0, 0}}}}}}
                              .dump();
  const std::string flight = path("f\xff.csv");
  // The first column is the time and the second is headed by a variable id, here 65, which tarnok
  // reads.
  std::ofstream(flight) << "time,65\n0,0\n1,100\n";
  struct Row {
    const char* name;
    std::vector<std::string> words;
    // Not 0 throughout: check exits 1 here, and its output must still be a whole JSON document.
    int exit;
    // The byte 0xFF is shown as \xff, and JSON doubles that backslash, so the raw output holds
    // \\xff. These are raw strings, so they read just as the output does.
    const char* says;  // in the document, as JSON writes it
  };
  // Where a piece begins with a quote, as for info, the document must give the bare file name. The
  // panel piece has no opening quote, so a folder may stand before the name.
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
    // parse() throws on malformed JSON and on bytes that are not UTF-8, so this one call checks
    // both. The parsed value is dropped because the next check needs the text as written, before
    // the escapes are undone.
    EXPECT_NO_THROW(static_cast<void>(nlohmann::json::parse(o.out))) << o.out;
    EXPECT_NE(o.out.find(row.says), std::string::npos) << o.out;
  }
}

// info warns of a text box that does not fit inside the background: the
// built modules give no warning, a copy of mivoru with its box widened gives
// one.
TEST_F(Gaugehost, InfoWarnsOfATextBoxOutsideTheBackground) {
  // The iterator does not go into subfolders, so the copies under debug are not looked at here.
  for (const fs::directory_entry& entry : fs::directory_iterator(GAU_DIR)) {
    if (entry.path().extension() != ".gau") continue;
    const Outcome o = run({"info", entry.path().string()});
    EXPECT_EQ(o.exit, 0) << entry.path() << ": " << o.err;
    EXPECT_EQ(o.out.find("warning:"), std::string::npos) << entry.path() << ":\n" << o.out;
  }

  // Loaded only to learn where the box width lies, so that the test holds no fixed file offset
  // that a rebuild could move.
  auto mivoru = gaugehost::Module::load(module("mivoru.gau"),
                                        gaugehost::recording_to(coverage::from_environment()));
  ASSERT_TRUE(mivoru.ok()) << mivoru.error().message;
  const gaugehost::Module& m = **mivoru;
  auto tree = gaugehost::read_tree(m.machine(), m.header().root);
  // The order matters: the tree may be read only once ok() holds, and element 1 only once the size
  // is known. It must be a Text because the offset used next is that of a field of a string
  // element.
  ASSERT_TRUE(tree.ok() && tree->size() == 2 && std::holds_alternative<gaugehost::Text>((*tree)[1]));
  // The element's address plus the field's offset is an address in the loaded module. Taking off
  // the load base gives the position relative to the image, which is how the section table counts.
  const uint32_t rva = gaugehost::header_of((*tree)[1]).address +
                       layout::StringElement::box_width - m.load_base();
  std::string bytes = slurp(module("mivoru.gau"));
  bool patched = false;
  for (const pe::SectionHeader& s : m.image().sections) {
    // All four bytes must come from the file. A section can be larger in memory than on disk, so
    // the end is taken from raw_size. A field filling the last four bytes still passes, since rva
    // + 4 then equals the end.
    if (rva < s.virtual_address || rva + 4 > s.virtual_address + s.raw_size) continue;
    const uint32_t wide = 1000;
    // Turns the position in memory into one in the file: with a section at 0x3000 whose bytes
    // start at 0x1A00 in the file, rva 0x3024 is file offset 0x1A24. memcpy is used because the
    // field may lie at any alignment in the bytes.
    std::memcpy(bytes.data() + s.raw_offset + (rva - s.virtual_address), &wide, 4);
    patched = true;
  }
  ASSERT_TRUE(patched) << "box_width lies in no section's file bytes";
  const std::string wide = path("wide.gau");
  std::ofstream(wide, std::ios::binary) << bytes;

  const Outcome o = run({"info", wide});
  // The warning is advice on stdout and not a failure, so the exit code stays 0.
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("warning: text box of element 1"), std::string::npos) << o.out;
  // Only the width was overwritten, so the height of 30 and the place (0, 0) are still the
  // module's own. 1000 against a background 60 wide is what brings the warning.
  EXPECT_NE(o.out.find("1000 x 30 at (0, 0), does not fit inside the 60 x 30 background"),
            std::string::npos)
      << o.out;
}

TEST_F(Gaugehost, HelpOnTheCommandAndEverySubcommand) {
  // The empty string stands for the command itself, with no subcommand.
  for (const char* sub : {"", "info", "run", "click", "render", "sweep", "check"}) {
    SCOPED_TRACE(sub);
    std::vector<std::string> words;
    // Skipped for the empty string, which run() would otherwise pass on as an empty argument
    // before --help.
    if (*sub) words.push_back(sub);
    words.push_back("--help");
    const Outcome o = run(words);
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("Usage"), std::string::npos) << o.out;
    // An empty string is found in any text, so the command's own help is searched for "sweep"
    // instead, one of the subcommands it lists.
    EXPECT_NE(o.out.find(*sub ? sub : "sweep"), std::string::npos) << o.out;
  }
}

// The command's own conventions: bare, it shows its usage and examples;
// --version; a refused command line exits 2, a failing module 1.
TEST_F(Gaugehost, UsageVersionAndExitCodes) {
  const Outcome bare = run({});
  // Usage shown for want of a subcommand counts as a refusal: it exits 2 and goes to stderr, while
  // --help exits 0 and writes to stdout.
  EXPECT_EQ(bare.exit, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("Examples:"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("Exit codes"), std::string::npos) << bare.err;

  const Outcome version = run({"--version"});
  EXPECT_EQ(version.exit, 0);
  // Only the program's name is fixed, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("gaugehost ", 0), 0u) << version.out;

  const Outcome help = run({"run", "--help"});
  EXPECT_EQ(help.exit, 0);
  // --fpcw is an option of run, so finding it shows that --help after a subcommand describes that
  // subcommand's options.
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
  // Drops the "Subcommands:" heading; the loop then reads up to the first empty line, which ends
  // the list.
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    std::string name;
    // Takes the first word of each line indented by two spaces or more, so the help must keep to
    // one line for each subcommand: a wrapped description would add its first word as a name.
    if (line.rfind("  ", 0) == 0 && words >> name) names.push_back(name);
  }
  // Without a lower bound, a change in the help's layout could leave the list empty, and the loop
  // below would pass having checked nothing.
  ASSERT_GE(names.size(), 7u) << help.out;
  const Outcome bare = run({});
  const Outcome wrong = run({"frobnicate"});
  EXPECT_EQ(wrong.exit, 2);
  for (const std::string& name : names) {
    // The space after the name keeps a longer name with the same beginning from matching, and
    // means that an example must go on with at least one argument.
    EXPECT_NE(bare.err.find("  gaugehost " + name + " "), std::string::npos)
        << "no example of " << name << ":\n" << bare.err;
    EXPECT_NE(wrong.err.find(name), std::string::npos) << wrong.err;
  }
}

// info takes several modules; its JSON is an array with one document each.
TEST_F(Gaugehost, InfoOnSeveralModules) {
  std::vector<std::string> words = {"info", "--json"};
  for (const char* m : {"bexomar.gau", "pilwen.gau", "tarnok.gau"}) words.push_back(module(m));
  const Outcome o = run(words);
  ASSERT_EQ(o.exit, 0) << o.err;
  const auto doc = nlohmann::json::parse(o.out);
  ASSERT_EQ(doc.size(), 3u);
  // pilwen was the second module named, so finding it at index 1 shows that the documents keep the
  // order of the command line.
  EXPECT_EQ(doc[1]["header"]["name"], "pilwen");
  EXPECT_EQ(doc[1]["mouse_list"].size(), 7u);  // outer parent, inner parent, two zones, two ends, end of list
  // Without --json, each module gets a heading with its file name and no folder. The two are
  // looked for separately, so their order is not checked here.
  const Outcome text = run({"info", module("bexomar.gau"), module("zunep.gau")});
  EXPECT_NE(text.out.find("module bexomar.gau"), std::string::npos);
  EXPECT_NE(text.out.find("module zunep.gau"), std::string::npos);
}
}  // namespace
