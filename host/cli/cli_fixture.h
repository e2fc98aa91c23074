// The built gaugehost program run on the built modules, for the command's
// tests: each test gets its own folder, and a run gives its exit code,
// stdout and stderr.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string shell_quoted(const std::string& word) {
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

}  // namespace cli_test
