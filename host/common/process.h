// Running another program and reading what it prints: no shell, the program
// looked up on PATH, standard input from /dev/null.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace common {

struct ProcessOptions {
  bool with_stderr = false;      // standard error read too (else it goes to /dev/null)
  size_t max_output = 1u << 20;  // bytes of output kept
  bool keep_last = false;        // keep the last max_output bytes (else the first)
  int stop_fd = -1;              // when readable, the program is killed
};

struct ProcessResult {
  bool started = false;  // false: it could not be run (start_error says why)
  bool succeeded = false;  // it ran to its end and exited 0
  bool stopped = false;    // killed because stop_fd became readable
  std::string output;
  std::string start_error;
};

// Runs argv to its end (or until stop_fd stops it) and gives its output.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace common
