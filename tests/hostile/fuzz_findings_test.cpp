// Inputs that once crashed the loader or tripped a sanitizer, kept as they
// were found (fuzz_findings/), each run the way the loader fuzz target runs
// it: load with the attach call, install and one refresh on a small budget.
// Each must end in one clean error line. Under the sanitizer build a
// relapse stops the test outright.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gaugehost/module.h"

namespace {

struct Finding {
  const char* file;     // in fuzz_findings/
  const char* message;  // what the error says
};

const Finding kFindings[] = {
    // A parent at x 0x7fffffff and a record inside it at x 1: the sum
    // overflowed a 32-bit int.
    {"mouse_position_overflow.gau", "inside its parents is out of range"},
};

void PrintTo(const Finding& f, std::ostream* os) { *os << f.file; }

class FuzzFinding : public testing::TestWithParam<Finding> {};

TEST_P(FuzzFinding, EndsInOneErrorLine) {
  const Finding& f = GetParam();
  std::ifstream in(std::string(FINDINGS_DIR) + "/" + f.file, std::ios::binary);
  ASSERT_TRUE(in) << f.file;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  gaugehost::LoadOptions options;
  options.budget = 20'000;
  auto module = gaugehost::Module::load_bytes(bytes, f.file, options);
  common::Status outcome = module.ok() ? (*module)->refresh() : common::Status(module.error());
  ASSERT_FALSE(outcome.ok());
  const std::string& message = outcome.error().message;
  EXPECT_NE(message.find(f.message), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Kept, FuzzFinding, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<Finding>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

}  // namespace
