/*
 * Starts a program with its output tied to a pipe, gathers that output up to a limit, then waits
 * for the program to exit. The loop ends at end of file, on an error, or when the caller's stop
 * descriptor becomes readable, which kills the child. Once started, the child is waited for
 * whichever way the loop ended.
 */
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace common {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.start_error = "no program named";
    return result;
  }
  int out[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copies dup2 makes on its
  // standard streams do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.start_error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.with_stderr)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or read would never report end of file.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    result.start_error = std::strerror(spawned);
    return result;
  }
  result.started = true;

  const size_t limit = options.max_output;
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {options.stop_fd, POLLIN, 0}};
    if (poll(fds, options.stop_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before the pipe, so output still waiting there is dropped on a stop.
    if (options.stop_fd >= 0 && (fds[1].revents & POLLIN)) {
      kill(pid, SIGKILL);
      result.stopped = true;
      break;
    }
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (options.keep_last) {
      result.output.append(chunk, static_cast<size_t>(n));
      // Trimmed only past twice the limit, so the front is not erased at every chunk: with 1048576
      // bytes, the text grows beyond 2097152 before it is cut back. The final cut comes after the
      // loop.
      if (result.output.size() > 2 * limit) result.output.erase(0, result.output.size() - limit);
    } else if (result.output.size() < limit) {
      // Beyond the limit the loop still reads and discards, since a full pipe would block the
      // child.
      result.output.append(chunk, std::min(static_cast<size_t>(n), limit - result.output.size()));
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (options.keep_last && result.output.size() > limit)
    result.output.erase(0, result.output.size() - limit);
  // Death by a signal fails WIFEXITED, so it does not count as success.
  result.succeeded = !result.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace common
