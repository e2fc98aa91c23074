// The coverage report's readers of objdump's line table, addr2line's answers
// and the allow-list files, on text as those tools print it.
#include "lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coverage {
namespace {

using ::testing::HasSubstr;

// Headings, blank lines and the column titles don't match the row pattern and must leave no trace
// in the result. The table also has a row without the "x" mark, which still counts as a row.
TEST(LineTable, RangesEndAtTheNextRowAndSequencesLeaveGaps) {
  const char* table = R"(
Contents of the .debug_line section:

zunep.cpp:
File name                            Line number    Starting address    View    Stmt
zunep.cpp                                     84          0x10001000               x
zunep.cpp                                     85          0x10001000       1       x

/work/tree/framework/fpu.h:
fpu.h                                         51          0x10001009               x
fpu.h                                         52          0x10001013
zunep.cpp                                      -          0x10001020

boundary.cpp:
File name                            Line number    Starting address    View    Stmt
boundary.cpp                                  10          0x10001024               x
boundary.cpp                                   -          0x1000102a
)";
  const std::vector<LineRange> expected = {
      {0x10001000, 0x10001009, "zunep.cpp", 85},  // the row before it at the same address gives way
      {0x10001009, 0x10001013, "fpu.h", 51},
      {0x10001013, 0x10001020, "fpu.h", 52},
      {0x10001024, 0x1000102a, "boundary.cpp", 10},  // 0x10001020..24 lies between sequences
  };
  const auto ranges = parse_line_table(table);
  // Stops here on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(ranges.size(), expected.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ranges[i].begin, expected[i].begin);
    EXPECT_EQ(ranges[i].end, expected[i].end);
    EXPECT_EQ(ranges[i].file, expected[i].file);
    EXPECT_EQ(ranges[i].line, expected[i].line);
  }
}

// The second address has two name and location pairs, the inlined function first and its caller
// after it. The later pair overwrites the earlier one, so both addresses end up in
// Callback(double).
TEST(Addr2line, TheOutermostFrameNamesTheFunction) {
  const char* output =
      "0x10001000\nCallback(double)\n/tree/gauges/zunep/zunep.cpp:84\n"
      "0x10001009\nfpu::round(double)\n/tree/framework/fpu.h:51\n"
      "Callback(double)\n/tree/gauges/zunep/zunep.cpp:87 (discriminator 1)\n";
  auto frames = parse_addr2line(output, 2);
  ASSERT_TRUE(frames.ok()) << frames.error().message;
  EXPECT_EQ((*frames)[0].function, "Callback(double)");
  EXPECT_EQ((*frames)[1].function, "Callback(double)");
  EXPECT_EQ((*frames)[1].file, "/tree/gauges/zunep/zunep.cpp");
  // The text after the number, " (discriminator 1)", must not spoil the line.
  EXPECT_EQ((*frames)[1].line, 87);

  // The same text with one address more than it answers has to fail, not return a short list.
  auto short_answer = parse_addr2line(output, 3);
  ASSERT_FALSE(short_answer.ok());
  EXPECT_THAT(short_answer.error().message, HasSubstr("2 answers for 3 addresses"));
}

// One entry is split by spaces, the other is indented and split by a tab; the comment and the
// blank line give no entries.
TEST(AllowList, EntriesNeedAReason) {
  auto entries = parse_allow_list(
      "# comment\n\nframework/boundary.cpp:33  the loader never calls it with that reason\n"
      "  Unreached(int)\tkept for the host's other versions\n",
      "framework/coverage-allow.txt");
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].where, "framework/boundary.cpp:33");
  EXPECT_EQ((*entries)[0].reason, "the loader never calls it with that reason");
  EXPECT_EQ((*entries)[1].where, "Unreached(int)");
  EXPECT_EQ((*entries)[1].origin, "framework/coverage-allow.txt:4");

  auto bare = parse_allow_list("\nframework/boundary.cpp:33\n", "x.txt");
  ASSERT_FALSE(bare.ok());
  EXPECT_THAT(bare.error().message, HasSubstr("x.txt:2"));
}

}  // namespace
}  // namespace coverage
