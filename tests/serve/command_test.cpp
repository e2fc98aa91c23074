// `gaugehost serve` as users run it: it prints the address it serves on and
// answers there; a bad address is a usage error, a module that does not load
// a module error, each one line on stderr.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.h"

extern char** environ;

namespace {

// Starts gaugehost with the arguments; returns its pid, with its stdout and
// stderr on the two file descriptors given back.
pid_t start(const std::vector<std::string>& args, int& out_fd, int& err_fd) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> all = {GAUGEHOST};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, GAUGEHOST, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fd);
  return text;
}

// Reads up to and including the first newline.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// On a loopback address it says nothing else; on any other it warns that
// the page has no login.
TEST(ServeCommand, PrintsItsAddressAndServesThere) {
  struct Row {
    const char* listen;
    const char* url_prefix;
    bool warns;
  };
  static const Row rows[] = {
      {"127.0.0.1:0", "http://127.0.0.1:", false},
      {"0.0.0.0:0", "http://0.0.0.0:", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listen);
    int out = -1, err = -1;
    const pid_t pid = start({"serve", "--listen", row.listen, std::string(GAU_DIR) + "/zunep.gau",
                             std::string(GAU_DIR) + "/bexomar.gau"},
                            out, err);
    ASSERT_GT(pid, 0);
    const std::string url = read_line(out);
    const std::string prefix = row.url_prefix;
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const int port = std::stoi(url.substr(prefix.size()));
    const http_client::Answer answer = http_client::ask(port, "GET", "/api/gauges/bexomar");
    EXPECT_EQ(answer.status, 200);
    // The command reads the gauges' data files from the source tree.
    const nlohmann::json state = nlohmann::json::parse(answer.body);
    EXPECT_EQ(state["index"], 1);
    EXPECT_EQ(state["data_file"], std::string(SOURCE_DIR) + "/gauges/bexomar/gauge.json");
    EXPECT_FALSE(state["controls"][0]["description"].get<std::string>().empty());
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    const std::string said = read_all(err);
    if (row.warns) {
      EXPECT_NE(said.find("warning"), std::string::npos) << said;
      EXPECT_NE(said.find("no login"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

TEST(ServeCommand, ErrorsAreOneLineWithTheirExitCode) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const std::string zunep = std::string(GAU_DIR) + "/zunep.gau";
  // A port another program listens on.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  const std::string in_use_said = "cannot listen on " + in_use + ": Address already in use";
  // Text where a module should be: a small file, so that the reader, not
  // the size limit, refuses it.
  const std::string not_a_module = testing::TempDir() + "serve_not_a_module.gau";
  {
    std::FILE* f = std::fopen(not_a_module.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text(1024, 'x');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const Row rows[] = {
      {"an address in use", {"serve", "--listen", in_use, zunep}, 1, in_use_said.c_str()},
      // 192.0.2.1 is kept for documentation: never this machine's.
      {"an address not this machine's", {"serve", "--listen", "192.0.2.1:0", zunep}, 1,
       "cannot listen on 192.0.2.1:0: Cannot assign requested address"},
      {"a name for an address", {"serve", "--listen", "example.com:80", zunep}, 2, "--listen"},
      {"a port past 65535", {"serve", "--listen", "127.0.0.1:70000", zunep}, 2, "PORT"},
      {"no module", {"serve"}, 2, "FILE"},
      {"a module that is not there", {"serve", "--listen", "127.0.0.1:0", "/nonexistent.gau"}, 1,
       "\"/nonexistent.gau\": "},
      {"not a module", {"serve", "--listen", "127.0.0.1:0", not_a_module}, 1, "DOS header"},
      {"nothing to watch",
       {"serve", "--watch", "--listen", "127.0.0.1:0",
        std::string(HOSTILE_DIR) + "/read_outside.gau"},
       1, "--watch: no module served has a folder under"},
      {"a project with no gauges to watch",
       {"serve", "--watch", "--source", "/nonexistent", "--listen", "127.0.0.1:0", zunep}, 1,
       "--watch: no module served has a folder under /nonexistent/gauges/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int out = -1, err = -1;
    const pid_t pid = start(row.args, out, err);
    ASSERT_GT(pid, 0);
    const std::string printed = read_all(out);
    const std::string said = read_all(err);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.exit_code) << said;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(said.rfind("gaugehost: ", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_NE(said.find(row.message), std::string::npos) << said;
  }
  close(taken);
}

}  // namespace
