// gaugehost feed and gaugehost record run as programs: the protocol file a
// feed gives, a recording of synthetic datagrams that replay plays, and
// the recordings that must leave no file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program. start() passes it to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened reads as an empty string, so callers can poll for output or put it
// in a failure message without checking first.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs one program at a time in a directory of its own. A positive child is a process not yet
// reaped; ended() and wait() reap it and set child back to -1. Reap it before the next start(),
// which overwrites the pid.
class FeedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel apart; removing the directory
    // first clears leftovers from an earlier process with the same id.
    dir = fs::temp_directory_path() / ("feed_e2e_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The guard matters: kill with -1 would signal every process the user is allowed to signal.
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  // Starts gaugehost with the words, its output in dir/out and dir/err.
  void start(std::vector<std::string> words) {
    // The program name must go in before the pointers are collected, since inserting into words
    // can move the strings that argv points to.
    words.insert(words.begin(), GAUGEHOST);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating on each start means out and err hold only the latest program's text, so port()
    // can't pick up the port of an earlier recording.
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&child, GAUGEHOST, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The exit code, once the program ended by itself; -1 while it runs.
  int ended() {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs. Once a code is returned the child
    // is reaped, so wait() must not be called for it again.
    if (waitpid(child, &status, WNOHANG) != child) return -1;
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int wait() {
    int status = 0;
    waitpid(child, &status, 0);
    child = -1;
    // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The port record printed it listens on ("recording udp:127.0.0.1:PORT").
  int port() {
    static const std::regex line("recording udp:127\\.0\\.0\\.1:([0-9]+)");
    // Up to 500 tries 10 ms apart, so about five seconds. On a timeout the test is marked failed
    // but goes on with port 0.
    for (int attempt = 0; attempt < 500; ++attempt) {
      std::smatch m;
      const std::string err = slurp(dir / "err");
      if (std::regex_search(err, m, line)) return std::stoi(m[1]);
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "record did not say where it listens: " << slurp(dir / "err");
    return 0;
  }
  // Sends the text as one datagram from a fresh socket. The result is not checked, so a line sent
  // just as record ends is lost without failing the test.
  void send(int port, const std::string& text) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
  }

  fs::path dir;
  pid_t child = -1;
  const std::string feed = std::string(SOURCE_DIR) + "/panels/demo/flightgear.json";
};

TEST_F(FeedCommands, FeedWritesTheProtocolFileAndPrintsTheOption) {
  const std::string xml = (dir / "demo.xml").string();
  start({"feed", feed, "--flightgear", "demo", "-o", xml, "--to", "udp:127.0.0.1:5600"});
  ASSERT_EQ(wait(), 0) << slurp(dir / "err");
  // The address and port come from --to and the last word from the name given to --flightgear.
  EXPECT_EQ(slurp(dir / "out"), "--generic=socket,out,10,127.0.0.1,5600,udp,demo\n");
  const std::string text = slurp(xml);
  // One chunk a field of the feed, in its order.
  size_t at = 0, chunks = 0;
  // Each search starts at the previous hit, so a node that appears out of order is not found.
  for (const char* node : {"/surface-positions/flap-pos-norm", "/velocities/vertical-speed-fps", "/orientation/roll-deg"}) {
    const size_t found = text.find(std::string("<node>") + node + "</node>", at);
    ASSERT_NE(found, std::string::npos) << node;
    at = found;
  }
  // Stepping p past each hit keeps find from returning the same chunk forever.
  for (size_t p = 0; (p = text.find("<chunk>", p)) != std::string::npos; ++p) ++chunks;
  EXPECT_EQ(chunks, 13u);
  // A name that climbs out of its directory is refused with exit code 2, not the 1 of a recording
  // that got no line.
  start({"feed", feed, "--flightgear", "../up", "-o", xml});
  EXPECT_EQ(wait(), 2);
}

// Lines sent to record until --for ends it: a flight file whose rows are
// the lines (a bad one among them refused), which replay plays.
TEST_F(FeedCommands, ARecordingOfALiveFeedReplays) {
  const std::string flight = (dir / "flight.csv").string();
  // Port 0 lets the system choose a free port, which port() then reads from err.
  start({"record", feed, "--live", "udp:127.0.0.1:0", "-o", flight, "--for", "1"});
  const int p = port();
  int sent = 0, code = -1;
  // 400 sends 20 ms apart last at least eight seconds, well beyond the one second of --for, so
  // lines keep coming until record ends.
  for (int i = 0; i < 400 && (code = ended()) < 0; ++i) {
    // Flaps are 0 for the first five lines and 1 afterwards, which gives the replay different
    // first and last texts to check, "00" and "40".
    const double flaps = i < 5 ? 0 : 1;
    send(p, std::to_string(flaps) + ",5,40,40,0.05,2300,12,0.75,0.1,0," + (i % 2 ? "1" : "0") + ",2," +
                std::to_string(i) + "\n");
    // Three fields instead of 13, sent once and early, so exactly one refusal is counted while
    // recording is under way.
    if (i == 3) send(p, "1,2,3\n");
    ++sent;
    std::this_thread::sleep_for(20ms);
  }
  // Only wait if the loop ran out first; otherwise ended() has already reaped the child.
  if (code < 0) code = wait();
  ASSERT_EQ(code, 0) << slurp(dir / "err");
  EXPECT_NE(slurp(dir / "err").find("1 lines refused (the last: field count, 3 fields, the feed has 13)"),
            std::string::npos)
      << slurp(dir / "err");
  const std::string csv = slurp(flight);
  // The column names must be followed directly by the first row, whose time is 0. Its vertical
  // speed was sent as 5 and is recorded as 300, 60 times as much, while the fuel's 40 is
  // unchanged.
  EXPECT_NE(csv.find("\ntime,flaps=328,vertical-speed=65,fuel-left=304,fuel-right=303,fuel-carburettor=305,rpm-hundreds=3,"
                     "manifold-half=337,throttle=336,elevator=318,stall-warning=325:step,landing-light=14:step,"
                     "pitch=78,bank=80\n0,0,300,40,"), std::string::npos)
      << csv.substr(0, 400);
  // A panel with the built modules, and the recording through it.
  auto demo = nlohmann::json::parse(slurp(std::string(SOURCE_DIR) + "/panels/demo/panel.json"));
  // Only the module's file name is kept and put under the build directory, so the replay uses the
  // modules just built.
  for (auto& g : demo["gauges"])
    g["module"] = std::string(GAU_DIR) + "/" + fs::path(g["module"].get<std::string>()).filename().string();
  std::ofstream(dir / "panel.json") << demo.dump();
  start({"replay", (dir / "panel.json").string(), flight, "--fps", "10", "--json", "-"});
  ASSERT_EQ(wait(), 0) << slurp(dir / "err");
  const auto log = nlohmann::json::parse(slurp(dir / "out"));
  // About one second at 10 frames a second; the bound of 9 leaves room for timing.
  ASSERT_GE(log["frames"].size(), 9u);
  EXPECT_EQ(log["frames"][0]["gauges"][0]["texts"][0], "00");
  EXPECT_EQ(log["frames"].back()["gauges"][0]["texts"][0], "40");
}

TEST_F(FeedCommands, ARecordingWithoutALineOrKilledLeavesNoFile) {
  const std::string flight = (dir / "flight.csv").string();
  start({"record", feed, "--live", "udp:127.0.0.1:0", "-o", flight, "--wait", "0.3"});
  EXPECT_EQ(wait(), 1);
  EXPECT_NE(slurp(dir / "err").find("no line in 0.3 s; nothing was written"), std::string::npos) << slurp(dir / "err");
  // Killed while lines arrive: nothing at the name, nothing beside it.
  start({"record", feed, "--live", "udp:127.0.0.1:0", "-o", flight});
  const int p = port();
  for (int i = 0; i < 20; ++i) send(p, "0,0,0,0,0,0,0,0,0,0,0,0," + std::to_string(i) + "\n");
  // Gives record time to take the lines in, so that the kill lands on a recording that has
  // something to lose.
  std::this_thread::sleep_for(200ms);
  kill(child, SIGKILL);
  // Reaping first means the process can no longer touch the directory when it is listed.
  EXPECT_EQ(wait(), 128 + SIGKILL);
  // Only the two output files may remain, so a temporary file under any other name fails as well.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_TRUE(entry.path().filename() == "out" || entry.path().filename() == "err") << entry.path();
  // Interrupted (SIGINT): a whole file of what arrived.
  start({"record", feed, "--live", "udp:127.0.0.1:0", "-o", flight});
  const int q = port();
  for (int i = 0; i < 20; ++i) {
    send(q, "0,0,0,0,0,0,0,0,0,0,0," + std::to_string(i) + ",0\n");  // the pitch field
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(200ms);
  kill(child, SIGINT);
  // Exit code 0 means record handled the signal and ended by itself; dying from SIGINT would give
  // 130.
  EXPECT_EQ(wait(), 0) << slurp(dir / "err");
  // Pitch 19 and bank 0 end the last line sent, so the interrupt must not drop the newest data.
  EXPECT_NE(slurp(flight).find(",19,0\n"), std::string::npos) << slurp(flight);
}

}  // namespace
