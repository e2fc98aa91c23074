/*
 * Checks format_wsprintf without a guest, with lambdas standing in for the stack and guest memory.
 * A table covers number, character and plain text output; a second test covers strings, an
 * unsupported conversion and the length limit.
 */
#include "gaugehost/wsprintf.h"

#include <gtest/gtest.h>

#include <vector>

namespace gaugehost {
namespace {

// One formatting case; words holds the argument words in the order the conversions take them.
struct Row {
  const char* name;
  const char* format;
  std::vector<uint32_t> words;
  const char* expected;
};

// Negative values are given as their 32-bit words, as a guest would push them.
const Row kRows[] = {
    {"zero padded five", "%05d", {31}, "00031"},
    {"zero padded negative keeps sign first", "%05d", {static_cast<uint32_t>(-42)}, "-0042"},
    {"five digits fill the width", "%05d", {99999}, "99999"},
    {"width never cuts", "%05d", {123456}, "123456"},
    {"space padded two", "%2d", {3}, " 3"},
    {"space padded negative", "%2d", {static_cast<uint32_t>(-3)}, "-3"},
    {"zero padded two", "%02d", {7}, "07"},
    {"format without conversion", ".5", {}, ".5"},
    {"percent sign", "100%%", {}, "100%"},
    {"left aligned", "%-4d|", {12}, "12  |"},
    {"unsigned and hex", "%u %x %X %#x", {4000000000u, 255, 255, 255}, "4000000000 ff FF 0xff"},
    {"precision pads digits", "%.3d", {5}, "005"},
    {"character", "[%c]", {'A'}, "[A]"},
    {"int minimum", "%d", {0x80000000u}, "-2147483648"},
};

TEST(Wsprintf, FormatsTheConversionsGaugesUse) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    size_t next = 0;
    WsprintfArgs args{[&]() -> common::Result<uint32_t> {
                        // A conversion that takes more words than the row supplies fails here
                        // instead of reading past the vector.
                        if (next >= row.words.size()) return common::make_error("no more arguments");
                        return row.words[next++];
                      },
                      [](uint32_t, size_t) -> common::Result<std::string> { return std::string(); }};
    auto text = format_wsprintf(row.format, args);
    // The assertion comes first because value() is meaningful only after success; it ends the test
    // at the first row that fails to format.
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(), row.expected);
  }
}

TEST(Wsprintf, StringsAndErrors) {
  WsprintfArgs args{[]() -> common::Result<uint32_t> { return 0x1000u; },
                    [](uint32_t address, size_t max) -> common::Result<std::string> {
                      // The argument word must arrive at read_string unchanged as the address.
                      EXPECT_EQ(address, 0x1000u);
                      return std::string("gauge").substr(0, max);
                    }};
  EXPECT_EQ(format_wsprintf("<%s>", args).value(), "<gauge>");
  // The precision of 2 cuts "gauge" to "ga".
  EXPECT_EQ(format_wsprintf("<%.2s>", args).value(), "<ga>");
  auto bad = format_wsprintf("%f", args);
  ASSERT_FALSE(bad.ok());
  // The message has to name the conversion, so that a failing module shows which one it used.
  EXPECT_NE(bad.error().message.find("%f"), std::string::npos);
  // Output stops at the documented maximum.
  std::string long_format(5000, 'x');
  // Plain characters alone reach the limit: 5000 go in, 1024 come out.
  EXPECT_EQ(format_wsprintf(long_format, args).value().size(), kWsprintfMaxOutput);
}

}  // namespace
}  // namespace gaugehost
