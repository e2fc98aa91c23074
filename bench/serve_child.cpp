/*
 * Forks a child process, learns its port from the first line it prints, and samples it through
 * /proc while it runs. pid and err_fd carry the state between calls: start sets them, wait_exit
 * reaps the child and sets pid to -1, and stop reads pid to see whether SIGKILL is still needed.
 * Samples must be taken before the child is reaped.
 */
#include "serve_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

ServeChild ServeChild::start(const std::string& program, const std::vector<std::string>& args,
                             Options options) {
  ServeChild c;
  int out[2], err[2] = {-1, -1};
  if (pipe(out) != 0 || (options.keep_stderr && pipe(err) != 0)) return c;
  c.pid = fork();
  if (c.pid == 0) {
    if (options.first_core) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(0, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    dup2(out[1], 1);
    close(out[0]);
    if (options.keep_stderr) {
      dup2(err[1], 2);
      close(err[0]);
    } else {
      dup2(open("/dev/null", O_WRONLY), 2);
    }
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With the parent's write ends closed, a child that exits gives end of file here and in
  // wait_exit's stderr loop.
  close(out[1]);
  if (options.keep_stderr) close(err[1]);
  std::string line;
  char ch;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 20000) == 1 && read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  c.err_fd = err[0];
  // The number after the last colon is the port: a line ending in ":8080/" gives 8080, as atoi
  // stops at the slash.
  const size_t colon = line.rfind(':');
  if (line.rfind("http://", 0) == 0 && colon != std::string::npos)
    c.port = std::atoi(line.c_str() + colon + 1);
  return c;
}

int ServeChild::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      char buffer[4096];
      if (err_fd >= 0) {
        for (ssize_t n; (n = read(err_fd, buffer, sizeof buffer)) > 0;) err.append(buffer, n);
      }
      // Death by a signal also gives -1, but pid is then -1, while after a timeout it is
      // unchanged.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void ServeChild::stop() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    wait_exit(std::chrono::seconds(10));
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  }
  if (err_fd >= 0) close(err_fd);
  err_fd = -1;
}

double ServeChild::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name, field 2, may itself hold spaces or parentheses, so counting starts at field
  // 3, past the last one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Both counts are in clock ticks: 250 + 50 at 100 ticks a second is 3.0.
  return double(utime + stime) / sysconf(_SC_CLK_TCK);
}

long ServeChild::status_kib(const char* key) const {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  long value = 0;
  while (in >> word) {
    // The key must include the colon, since whole words are compared.
    if (word == key) {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

long ServeChild::open_files() const {
  long n = 0;
  std::error_code ec;
  // With the error code, a directory that cannot be opened counts as 0 instead of throwing.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace bench
