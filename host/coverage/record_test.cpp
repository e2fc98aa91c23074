// The coverage record: merging runs, its text form, and a folder of files
// written by several processes read back as one record.
#include "coverage/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace coverage {
namespace {

using ::testing::HasSubstr;
using Runs = std::vector<guest::ByteRun>;

// Covers the merging of runs, the text form and the folder reader, using literal records and real
// files. Each merge row feeds two run lists for one build through merge() and compares the joined
// result. The later tests go through format() and parse(), so a change to the text form has to
// keep both in step.
TEST(CoverageRecord, MergesRunsOfTheSameBuildOnly) {
  struct Row {
    const char* name;
    Runs first, second;
    Runs joined;
  };
  // In the out-of-order row, 0x10 size 0x12 ends at 0x22 and 0x20 size 8 at 0x28, so the joined
  // run is 0x28 - 0x10 = 0x18 long. The empty row still leaves a record for the module, one
  // without runs.
  const Row rows[] = {
      {"apart", {{0x10, 4}}, {{0x20, 2}}, {{0x10, 4}, {0x20, 2}}},
      {"touching", {{0x10, 4}}, {{0x14, 2}}, {{0x10, 6}}},
      {"overlapping, out of order", {{0x20, 8}}, {{0x10, 0x12}}, {{0x10, 0x18}}},
      {"one inside the other", {{0x10, 0x20}}, {{0x14, 2}}, {{0x10, 0x20}}},
      {"empty runs dropped", {{0x10, 0}}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ModuleRecord> records;
    merge(records, {"a.gau", 1, row.first});
    merge(records, {"a.gau", 1, row.second});
    merge(records, {"a.gau", 2, {{0x100, 1}}});  // another build of a.gau stays apart
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].runs, row.joined);
    EXPECT_EQ(records[1].runs, (Runs{{0x100, 1}}));
  }
}

TEST(CoverageRecord, TextFormRoundTripsAndBadTextIsNamed) {
  // The runs are already in order and apart, since 0x1000 + 0x58 ends before 0x10a0; parse()
  // normalises, so others would not come back equal. The first hash uses the top bit of 64, and
  // the second module has no runs.
  const std::vector<ModuleRecord> records = {
      {"zunep.gau", 0xfedcba9876543210ull, {{0x1000, 0x58}, {0x10a0, 3}}},
      {"a name with spaces.gau", 7, {}},
  };
  auto back = parse(format(records));
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(back->size(), 2u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ((*back)[i].name, records[i].name);
    EXPECT_EQ((*back)[i].hash, records[i].hash);
    EXPECT_EQ((*back)[i].runs, records[i].runs);
  }

  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {
      {"", "not a coverage record"},
      {"gaugehost coverage 1\nrun 10 4\n", "line 2: a run needs a module"},
      {"gaugehost coverage 1\nmodule 12\n", "line 2: a module needs a hash and a name"},
      {"gaugehost coverage 1\nmodule 12 a.gau\nrun 10\n", "line 3: a run needs"},
      {"gaugehost coverage 1\nwhat\n", "line 2: \"what\""},
  };
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.text);
    auto parsed = parse(row.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error().message, HasSubstr(row.message));
  }
}

TEST(CoverageRecord, AFolderOfProcessFilesReadsAsOneRecord) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("coverage-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 0x10 to 0x14 here meets 0x14 to 0x18 in the next file, giving one run of 8. Directory order is
  // unspecified, but both files list a.gau first, so it is record 0 either way.
  std::ofstream(dir / "coverage-1-a.txt") << format({{"a.gau", 1, {{0x10, 4}}}});
  std::ofstream(dir / "coverage-2-b.txt") << format({{"a.gau", 1, {{0x14, 4}}}, {"b.gau", 3, {{0, 1}}}});
  // Has no .txt extension; if it were read, the missing header would fail the whole folder.
  std::ofstream(dir / "notes.log") << "not a record";
  auto merged = read_folder(dir.string());
  // Removed before the assertions, because a failed ASSERT returns at once and would leave the
  // folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(merged.ok()) << merged.error().message;
  ASSERT_EQ(merged->size(), 2u);
  EXPECT_EQ((*merged)[0].runs, (Runs{{0x10, 8}}));
  EXPECT_EQ((*merged)[1].name, "b.gau");
}

}  // namespace
}  // namespace coverage
