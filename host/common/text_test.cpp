// The text reader, the quoting of messages and the JSON reader and writer
// that every file and every command goes through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/json_text.h"
#include "common/text.h"

namespace common {
namespace {

// Checks the text and JSON helpers through tables of named rows, with SCOPED_TRACE putting the
// row's name in a failure. The text tests compare as_text(), printable() and quote() with exact
// strings, and one real file goes through read_text_file(). The JSON tests compare whole error
// messages, place included, so a change of wording or of column counting shows up here as well as
// a change of behaviour.
TEST(TextTest, ByteOrderMarkAndEveryLineEndReadAlike) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // In the mixed row, "\r\r\n\n\r" is a CR, a CR LF, an LF and a CR: four line ends, so four LFs.
  const Row rows[] = {
      {"LF", "a,b\n1,2\n", "a,b\n1,2\n"},
      {"CR LF", "a,b\r\n1,2\r\n", "a,b\n1,2\n"},
      {"CR alone", "a,b\r1,2\r", "a,b\n1,2\n"},
      {"mixed, and a blank line of each", "a\r\r\n\n\rb", "a\n\n\n\nb"},
      {"byte-order mark", "\xEF\xBB\xBF# note\r\ntime", "# note\ntime"},
      {"a mark later is text", "a\n\xEF\xBB\xBF", "a\n\xEF\xBB\xBF"},
      {"only a mark", "\xEF\xBB\xBF", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(as_text(row.bytes), row.text);
  }
  // The file reader reads through the same.
  const std::string path = ::testing::TempDir() + "text_test_" + std::to_string(::getpid()) + ".csv";
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before it is read.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFtime\r0\r";
  auto read = read_text_file(path, 100);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value(), "time\n0\n");
  auto small = read_text_file(path, 4);
  ASSERT_FALSE(small.ok());
  // The limit applies to the raw bytes: 3 for the mark, 4 for "time", two CRs and the "0" make 10,
  // though the text read above has only 7.
  EXPECT_EQ(small.error().message, "is 10 bytes, over the limit of 4 bytes");
  std::filesystem::remove(path);
}

// Each row gives one input and its two outputs, because printable() and quote() differ on the mark
// and the backslash: only quote() puts a backslash before them.
TEST(TextTest, MessagesQuotePrintableUtf8Only) {
  struct Row {
    const char* name;
    std::string text;
    std::string printable;  // printable(text)
    std::string quoted;     // quote(text)
  };
  // U+0085 in the C1 row is well-formed UTF-8 and is escaped for being a control, while the rows
  // from the stray bytes to the cut sequence fail to decode and are escaped byte by byte. The NUL
  // row passes a length because a std::string made from a bare literal would stop at the NUL.
  const Row rows[] = {
      {"plain", "flaps", "flaps", "'flaps'"},
      {"UTF-8 kept", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x9B\xA9", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x9B\xA9",
       "'caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x9B\xA9'"},
      {"control characters", "a\nb\tc\rd\x1B[31m\x7F", "a\\nb\\tc\\rd\\x1b[31m\\x7f", "'a\\nb\\tc\\rd\\x1b[31m\\x7f'"},
      {"C1 control", "x\xC2\x85y", "x\\xc2\\x85y", "'x\\xc2\\x85y'"},
      {"stray bytes", "\xFF\xFE\x80z", "\\xff\\xfe\\x80z", "'\\xff\\xfe\\x80z'"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf", "'\\xc0\\xaf'"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "'\\xed\\xa0\\x80'"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "'\\xf4\\x90\\x80\\x80'"},
      {"cut sequence", "\xE2\x86", "\\xe2\\x86", "'\\xe2\\x86'"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "'a\\x00b'"},
      {"mark and backslash", "it's a\\b", "it's a\\b", "'it\\'s a\\\\b'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printable(row.text), row.printable);
    EXPECT_EQ(quote(row.text), row.quoted);
  }
  // Cut after whole characters, never inside one.
  EXPECT_EQ(quote("\xC3\xA9\xC3\xA9\xC3\xA9", '"', 2), "\"\xC3\xA9\xC3\xA9...\"");
  // A module's bytes are of no known code page: only ASCII shows as it is.
  EXPECT_EQ(quote("\xC3\xA9\"\n", '"', SIZE_MAX, Encoding::kBytes), "\"\\xc3\\xa9\\\"\\x0a\"");
}

// Every row must fail with exactly the given message, where the place is file:line:column, both
// counted from 1.
TEST(JsonTextTest, EveryBadFileIsOneLineWithItsPlace) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  // Never closed, so the expected message also shows that the depth limit is reported at bracket
  // 65, ahead of the missing end.
  std::string deep;
  for (int i = 0; i < 48000; ++i) deep += '[';
  // Balanced brackets, so nothing but the depth is wrong with it.
  std::string just_too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  const Row rows[] = {
      {"syntax", "{\"a\": [1 2]}", "f.json:1:10: not JSON: syntax error while parsing array - unexpected "
                                   "number literal; expected ']'"},
      {"cut short", "{\"a\": ", "f.json:1:7: not JSON: syntax error while parsing value - unexpected "
                                "end of input; expected '[', '{', or a literal"},
      {"48,000 arrays", deep, "f.json:1:65: arrays and objects nest deeper than 64 levels"},
      {"one level too deep", just_too_deep, "f.json:1:65: arrays and objects nest deeper than 64 levels"},
      {"objects too deep, on a later line", "{\"a\":\n" + std::string(64, '[') + "{}" + std::string(64, ']') + "}",
       "f.json:2:64: arrays and objects nest deeper than 64 levels"},
      {"number beyond a double", "{\"at\": [1e400, 0]}",
       "f.json:1:9: the number '1e400' is beyond the range of a double"},
      {"integer beyond a double", "[0, -" + std::string(400, '9') + "]",
       "f.json:1:5: the number '-" + std::string(39, '9') + "...' is beyond the range of a double"},
      {"bytes that are not UTF-8", "[\"\xFF\x1B\"]",
       "f.json:1:3: not JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte; last read: '\"\\xff'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_json(row.text, "f.json");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, row.message);
  }
  // As deep as allowed reads, and reads as nlohmann's own reader reads it.
  const std::string deepest = "{\"k\": " + std::string(kMaxJsonDepth - 1, '[') + "1.5e3, \"x\"" +
                              std::string(kMaxJsonDepth - 1, ']') + ", \"n\": null, \"b\": [true, -2, 3]}";
  // The outer object is one level and the arrays are kMaxJsonDepth - 1, which together just reach
  // the limit.
  auto parsed = parse_json(deepest, "f.json");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed.value(), nlohmann::json::parse(deepest));
  // A byte-order mark in front must not make the document fail.
  auto marked = parse_json("\xEF\xBB\xBF{\"a\": 1}", "f.json");
  ASSERT_TRUE(marked.ok()) << marked.error().message;
  EXPECT_EQ(marked.value()["a"], 1);
}

// nlohmann's dump() throws by default on a string that is not UTF-8, so json_text() has to escape
// such bytes first, in keys and nested arrays as well as in plain values.
TEST(JsonTextTest, NamesThatAreNotUtf8AreEscapedNotThrown) {
  const nlohmann::json doc = {{"file", "build/t\xFF\xFE.gau"}, {"ok", "caf\xC3\xA9"},
                              {"list", {"a\x80", 1}}, {"k\xC0", nullptr}};
  // The backslash of each \xNN is itself escaped by JSON, hence the two in the raw string. Keys
  // come out sorted, not in the order given above.
  EXPECT_EQ(json_text(doc),
            R"({"file":"build/t\\xff\\xfe.gau","k\\xc0":null,"list":["a\\x80",1],"ok":"café"})");
  // With nothing to escape, the output must equal nlohmann's own, and the newline is left to
  // JSON's escaping.
  const nlohmann::json good = {{"file", "a\nb"}};
  EXPECT_EQ(json_text(good, 2), good.dump(2));
}

}  // namespace
}  // namespace common
