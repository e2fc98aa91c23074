// A `gaugehost serve` child for the benches that drive a live server
// (serve_attack, live_bench): started with its arguments, its page's port
// read from its first line, watched through /proc, stopped at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct ServeChild {
  struct Options {
    bool first_core = false;   // pinned to core 0, the bench's clients elsewhere
    bool keep_stderr = false;  // stderr kept for `err`; otherwise discarded
  };

  // The child running program with args; port stays 0 when it printed no
  // address within 20 s.
  static ServeChild start(const std::string& program, const std::vector<std::string>& args,
                          Options options);

  // Waits for the end (at most the timeout); the exit code, or -1.
  int wait_exit(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL if it has not ended within 10 s.
  void stop();

  // CPU seconds (user and system) the child has used.
  double cpu_seconds() const;
  // A line of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"); 0 if absent.
  long status_kib(const char* key) const;
  long open_files() const;

  pid_t pid = -1;
  int port = 0;
  std::string err;  // what it said on stderr, once it ended (with keep_stderr)
  int err_fd = -1;
};

}  // namespace bench
