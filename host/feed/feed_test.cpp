// The feed layer on synthetic input: the feed file's errors, every kind of
// bad line counted under its reason and setting nothing, a flood through
// the socket, the silent feed, and a recording that replays as the live
// frames were.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "feed_file.h"
#include "panel/flight.h"
#include "flightgear.h"
#include "line.h"
#include "panel/panel.h"
#include "panel/panel_file.h"
#include "receiver.h"
#include "recorder.h"

namespace feed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One faulty file; message is the whole error text expected, place included.
struct BadFile {
  const char* name;
  std::string text;
  const char* message;
};

// Lines and columns count from 1 and name the first character of the faulty value: in "id zero"
// column 51 is the 0 itself. A missing key has no value, so the object's opening brace is named
// instead, as in 2:3 for "field without id". For an unknown key it is the key's value, the 5500 at
// column 72.
TEST(FeedFileTest, BadFilesSayWhereAndWhat) {
  // A correct field, 48 characters long, so that a row built on it has only the fault it is named
  // for. The two duplicate rows use it as the first holder of the name and id.
  const std::string flaps = R"({"name": "flaps", "property": "/a/b", "id": 328})";
  const BadFile rows[] = {
      {"not json", "{\"fields\": [\n  {\"name\": 1,}]}",
       "f.json:2:14: not JSON: syntax error while parsing object key - unexpected '}'; expected "
       "string literal"},
      {"no fields", R"({"rate": 10})", "f.json:1:1: \"fields\" is missing"},
      {"empty fields", R"({"fields": []})", "f.json:1:12: \"fields\" must be a list of 1 to 255 fields"},
      {"unknown key", R"({"fields": [)" + flaps + R"(], "port": 5500})",
       "f.json:1:72: \"port\" is not a feed key"},
      {"rate too high", R"({"rate": 5000, "fields": [)" + flaps + "]}",
       "f.json:1:10: \"rate\" must be a whole number of lines a second from 1 to 1000"},
      {"field without id", "{\"fields\": [\n  {\"name\": \"a\", \"property\": \"/a\"}]}",
       "f.json:2:3: \"fields\"[0]: \"id\" is missing"},
      {"id zero", R"({"fields": [{"name": "a", "property": "/a", "id": 0}]})",
       "f.json:1:51: \"fields\"[0].id must be a host variable id from 1 to 4294967295"},
      {"bad name", R"({"fields": [{"name": "a b", "property": "/a", "id": 1}]})",
       "f.json:1:22: \"fields\"[0].name must be 1 to 32 letters, digits, '-' or '_'"},
      {"bad property", R"({"fields": [{"name": "a", "property": "/a/<b>", "id": 1}]})",
       "f.json:1:39: \"fields\"[0].property must be a property path like \"/a/b[1]/c\" (at most 200 characters)"},
      {"unclosed index", R"({"fields": [{"name": "a", "property": "/a[1", "id": 1}]})",
       "f.json:1:39: \"fields\"[0].property must be a property path like \"/a/b[1]/c\" (at most 200 characters)"},
      {"scale a string", R"({"fields": [{"name": "a", "property": "/a", "id": 1, "scale": "2"}]})",
       "f.json:1:63: \"fields\"[0].scale must be a number"},
      {"step not a flag", R"({"fields": [{"name": "a", "property": "/a", "id": 1, "step": 1}]})",
       "f.json:1:62: \"fields\"[0].step must be true or false"},
      {"same name twice", "{\"fields\": [" + flaps + ",\n " + R"({"name": "flaps", "property": "/c", "id": 3}]})",
       "f.json:2:11: \"fields\"[1].name: \"flaps\" names another field already"},
      {"same id twice", "{\"fields\": [" + flaps + ",\n " + R"({"name": "b", "property": "/c", "id": 328}]})",
       "f.json:2:40: \"fields\"[1].id: variable 328 is set by another field already"},
  };
  for (const BadFile& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_feed(row.text, "f.json");
    // ASSERT, as there is no error to read from a feed that parsed; it ends the test, so later
    // rows do not run.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, row.message);
  }
}

// A feed of three fields: flaps (stepped), a scaled and offset one, and one
// that takes NaN and infinity.
Feed small_feed() {
  // No "rate" is given, so the feed has the default of 10, which the FlightGear test relies on.
  auto f = parse_feed(R"({"fields": [
      {"name": "flaps", "property": "/flaps", "id": 328, "scale": 16383, "step": true},
      {"name": "vs", "property": "/vs", "id": 65, "scale": 60, "offset": -5},
      {"name": "raw", "property": "/raw", "id": 7, "finite": false}]})",
                      "small.json");
  // EXPECT, because ASSERT can be used only in functions that return void.
  EXPECT_TRUE(f.ok()) << f.error().message;
  return f.value();
}

TEST(LineTest, AWellFormedLineGivesEachFieldItsHostValue) {
  const Feed feed = small_feed();
  struct Row {
    const char* name;
    std::string datagram;
    std::vector<double> values;
  };
  // The expected values are already scaled: 0.5 * 16383 = 8191.5 for flaps, 2 * 60 - 5 = 115 for
  // vs, and raw unchanged. A vs of 0 therefore gives -5.
  const Row rows[] = {
      {"as sent", "0.500000,2.000000,1\n", {8191.5, 115, 1}},
      {"spaces, CR LF", " 1 , -1.5 ,\t0 \r\n", {16383, -95, 0}},
      {"no newline", "0,0,1e3", {0, -5, 1000}},
      {"NaN where allowed", "0,0,nan\n", {0, -5, NAN}},
      {"infinity where allowed", "0,0,-inf\n", {0, -5, -INFINITY}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto judged = parse_datagram(feed, row.datagram, row.datagram.size());
    ASSERT_EQ(judged.size(), 1u);
    // The text after << is evaluated only on failure, so std::get<Refused> is not tried on a good
    // Line.
    ASSERT_TRUE(std::holds_alternative<Line>(judged[0])) << std::get<Refused>(judged[0]).detail;
    const auto& values = std::get<Line>(judged[0]).values;
    ASSERT_EQ(values.size(), row.values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // NaN is not equal to itself and needs its own test; infinities compare equal and go through
      // EXPECT_EQ.
      if (std::isnan(row.values[i])) EXPECT_TRUE(std::isnan(values[i]));
      else EXPECT_EQ(values[i], row.values[i]) << "field " << i;
    }
  }
}

// Each bad datagram is counted once under its reason, with the reason's
// words kept, and changes nothing: the newest line stays the good one sent
// before it.
TEST(LineTest, BadLinesAreCountedWithTheirReasonAndSetNothing) {
  struct Row {
    const char* name;
    std::string datagram;
    // The length the datagram had when sent, which can be more than the bytes held: 4097 held of
    // 70000 in the cut row.
    size_t length;  // 0: the datagram's size
    Refusal reason;
    const char* detail;
  };
  // "1e400" does not fit a double at all, while "1e307" does and overflows only when multiplied by
  // 60, so the two have different details. The NUL row gives its length of 7, since a string built
  // from the bare literal would end at the NUL and be the good line "1,2,3". An empty datagram
  // counts as one empty field, hence "1 field".
  const Row rows[] = {
      {"too few fields", "1,2\n", 0, Refusal::kFieldCount, "2 fields, the feed has 3"},
      {"too many fields", "1,2,3,4\n", 0, Refusal::kFieldCount, "4 fields, the feed has 3"},
      {"empty datagram", "", 0, Refusal::kFieldCount, "1 field, the feed has 3"},
      {"a word", "1,up,3\n", 0, Refusal::kNotNumber, "field \"vs\": 'up' is not a number"},
      {"an empty field", "1,,3\n", 0, Refusal::kNotNumber, "field \"vs\": '' is not a number"},
      {"a number and more", "1,2x,3\n", 0, Refusal::kNotNumber, "field \"vs\": '2x' is not a number"},
      {"hex", "0x1,2,3\n", 0, Refusal::kNotNumber, "field \"flaps\": '0x1' is not a number"},
      {"NaN where not allowed", "nan,2,3\n", 0, Refusal::kNotFinite,
       "field \"flaps\": 'nan' where the field takes finite numbers only"},
      {"infinity where not allowed", "1,-inf,3\n", 0, Refusal::kNotFinite,
       "field \"vs\": '-inf' where the field takes finite numbers only"},
      {"beyond a double", "1,1e400,3\n", 0, Refusal::kNotFinite, "field \"vs\": '1e400' is out of range"},
      {"infinite once scaled", "1,1e307,3\n", 0, Refusal::kNotFinite,
       "field \"vs\": '1e307' is out of range once scaled"},
      {"oversized", std::string(5000, '1'), 0, Refusal::kOversized, "5000 bytes, over the limit of 4096"},
      {"oversized, cut by the buffer", std::string(4097, '1'), 70000, Refusal::kOversized,
       "70000 bytes, over the limit of 4096"},
      {"NUL", std::string("1,2,3\0\n", 7), 0, Refusal::kBinary, "byte 0x00 at offset 5"},
      {"high bytes", "1,2,\xff\xfe\n", 0, Refusal::kBinary, "byte 0xff at offset 4"},
      {"escape", "\x1b[2J1,2,3\n", 0, Refusal::kBinary, "byte 0x1b at offset 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Intake for each row, so every count starts at zero and the checks below can use exact
    // numbers.
    Intake intake(small_feed(), "udp:127.0.0.1:1");
    const auto t0 = Clock::now();
    ASSERT_EQ(intake.take("1,1,1\n", 6, "127.0.0.1:9", t0).size(), 1u);
    // newest() hands the waiting line over and leaves none waiting, so a line found by the later
    // call could only have come from the bad datagram. last() can be asked again and again.
    ASSERT_TRUE(intake.newest().has_value());
    // A copy, so that it can be compared with last() after the bad datagram.
    const auto good = intake.last()->line;
    const std::string_view bytes(row.datagram);
    EXPECT_TRUE(intake.take(bytes, row.length ? row.length : bytes.size(), "127.0.0.1:9", t0 + 1ms).empty());
    // Goes through every reason, so a datagram counted under a second reason as well would show.
    for (size_t r = 0; r < kRefusals; ++r)
      EXPECT_EQ(intake.refused(Refusal(r)), Refusal(r) == row.reason ? 1u : 0u) << name(Refusal(r));
    EXPECT_EQ(intake.lines(), 1u);
    EXPECT_FALSE(intake.newest().has_value());
    EXPECT_EQ(intake.last()->line, good);
    const auto status = intake.status(t0 + 2ms);
    EXPECT_EQ(status["last_refused"]["reason"], name(row.reason));
    EXPECT_EQ(status["last_refused"]["detail"], row.detail);
    EXPECT_EQ(status["refused"]["total"], 1);
  }
}

TEST(LineTest, ADatagramOfSeveralLinesJudgesEachAlone) {
  Intake intake(small_feed(), "udp:127.0.0.1:1");
  // Of the four lines, the first and the last are good, "1,x,3" is refused for its word, and the
  // empty one gives no line.
  const auto good = intake.take("1,2,3\n1,x,3\n\n0,0,0\n", 20, "127.0.0.1:9", Clock::now());
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(intake.refused(Refusal::kNotNumber), 1u);
  // The later of the two good lines is the one kept, so flaps is 0 and not 16383.
  EXPECT_EQ(intake.newest()->line.values[0], 0);
  EXPECT_EQ(intake.dropped(), 1u);  // the first line, replaced before it was taken
}

// A feed that stops: silent once a second has passed without a line, since
// the last line; its values are kept, and the first line after it ends the
// silence.
TEST(IntakeTest, TheSilentFeedSaysSinceWhenAndKeepsItsValues) {
  // Times are passed in by hand, so the test moves through seconds of silence without sleeping.
  Intake intake(small_feed(), "udp:127.0.0.1:5500");
  const auto t0 = Clock::now();
  auto status = intake.status(t0);
  EXPECT_TRUE(status["silent"]);
  EXPECT_TRUE(status["age"].is_null());
  EXPECT_TRUE(status["silent_since"].is_null());  // never heard from
  // Ten lines at t0, t0 + 100 ms and so on up to t0 + 900 ms, which is the time named last below.
  for (int i = 0; i < 10; ++i) intake.take("0.5,1,2\n", 8, "127.0.0.1:40000", t0 + i * 100ms);
  const auto last = t0 + 900ms;
  // At t0 + 950 ms all ten lines are less than a second old, so the rate is 10.
  status = intake.status(last + 50ms);
  EXPECT_FALSE(status["silent"]);
  EXPECT_EQ(status["per_second"], 10);
  EXPECT_EQ(status["sender"], "127.0.0.1:40000");
  EXPECT_EQ(status["source"], "udp:127.0.0.1:5500");
  status = intake.status(last + 5s);
  EXPECT_TRUE(status["silent"]);
  EXPECT_DOUBLE_EQ(status["age"].get<double>(), 5.0);
  EXPECT_EQ(status["per_second"], 0);
  // silent_since is in system clock seconds, while the age comes from the times passed in. The
  // system clock has hardly moved during the test, so since should lie about 5 s before now; the
  // second of tolerance covers the time between the two readings.
  const double since = status["silent_since"].get<double>();
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(now - since, 5.0, 1.0);
  // From the last line, "0.5,1,2": 0.5 * 16383 = 8191.5 and 1 * 60 - 5 = 55.
  EXPECT_EQ(status["values"]["flaps"], 8191.5);
  EXPECT_EQ(status["values"]["vs"], 55);
  intake.take("1,1,1\n", 6, "127.0.0.1:40000", last + 6s);
  EXPECT_FALSE(intake.status(last + 6s)["silent"]);
}

// A socket that sends to the receiver.
struct Sender {
  // Owned by this object and closed in its destructor, so a Sender must not be copied.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  explicit Sender(int port, const char* address = "127.0.0.1") {
    to.sin_family = AF_INET;
    // The port goes into the address in network byte order.
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &to.sin_addr);
  }
  ~Sender() { close(fd); }
  bool send(const std::string& text) {
    // True only when the whole datagram was handed to the system; it does not say that the
    // receiver got it.
    return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(text.size());
  }
};

// Ten thousand lines sent as fast as the socket takes them while the
// panel's side takes the newest only every 20 ms: what it takes is never
// older than the newest line received, every line received is seen once on
// the receiving side (a recorder's), and the rest are counted as dropped.
TEST(ReceiverTest, AFloodKeepsOnlyTheNewestLine) {
  // Port 0 lets the system pick a free port, which port() then reports, so tests running side by
  // side do not collide.
  auto receiver = Receiver::bind({"127.0.0.1", 0}, {});
  ASSERT_TRUE(receiver.ok()) << receiver.error().message;
  Intake intake(small_feed(), (*receiver)->where());
  // Atomic, since the callback may add to it on another thread while this one sends.
  std::atomic<uint64_t> seen{0};
  (*receiver)->start(intake, [&](const Line&, Clock::time_point) { ++seen; });
  Sender sender((*receiver)->port());
  uint64_t taken = 0;
  for (int i = 1; i <= 10000; ++i) {
    ASSERT_TRUE(sender.send("0," + std::to_string(i) + ",0\n"));
    // Ten pauses in all, after every thousandth line, each followed by one take.
    if (i % 1000 == 0) {
      std::this_thread::sleep_for(20ms);
      // Adds 1 when a line was waiting and 0 when not; the sum is needed for the dropped count at
      // the end.
      taken += intake.newest().has_value();
    }
  }
  // The last line and an oversized datagram, sent again until they are
  // seen (the socket may have dropped them in the flood).
  auto until = [&](const std::string& datagram, auto done) {
    // At most 50 sends 20 ms apart, about a second in all. done() is asked before each send, so
    // nothing more is sent once it holds.
    for (int attempt = 0; attempt < 50 && !done(); ++attempt) {
      ASSERT_TRUE(sender.send(datagram));
      std::this_thread::sleep_for(20ms);
    }
    // Inside a lambda ASSERT leaves only the lambda, so the test itself goes on after a failure
    // here.
    ASSERT_TRUE(done());
  };
  until(std::string(9000, '7'), [&] { return intake.refused(Refusal::kOversized) > 0; });
  // Looks with last(), since newest() would take the line away before the checks below. The value
  // is 10001 * 60 - 5 = 600055.
  until("0,10001,0\n", [&] { return intake.last() && intake.last()->line.values[1] == 10001 * 60 - 5; });
  (*receiver)->stop();
  // Read after stop(), so that the counts compared below belong to one settled state.
  const auto newest = intake.newest();
  ASSERT_TRUE(newest.has_value());
  ++taken;
  EXPECT_EQ(newest->line.values[1], 10001 * 60 - 5);
  // Lines are numbered from 1, so the newest line's number is the count of lines. The flood may
  // lose some and the resending may repeat one, so nothing here is compared with 10001.
  EXPECT_EQ(newest->number, intake.lines());
  EXPECT_EQ(seen.load(), intake.lines());
  // Each line received was either taken through newest() or replaced by a later one, so the two
  // counts add up to lines().
  EXPECT_EQ(intake.dropped(), intake.lines() - taken);
  EXPECT_FALSE(intake.newest().has_value());
}

// A datagram from an address that is not loopback is refused unless that
// address was named. Needs an IPv4 address of this machine besides loopback.
TEST(ReceiverTest, AnotherAddressFeedsOnlyWhenNamed) {
  std::string other;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    // An entry may have no address, so the pointer is tested before the family is read. If several
    // addresses qualify, the last one stays.
    for (ifaddrs* a = list; a; a = a->ifa_next)
      if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with "127.", the loopback range.
        if (std::string(text).rfind("127.", 0) != 0) other = text;
      }
    // The list belongs to the caller once getifaddrs has succeeded, and only then.
    freeifaddrs(list);
  }
  if (other.empty()) GTEST_SKIP() << "no address besides loopback";
  // The same datagram is tried both ways, so the list of named addresses is the only difference
  // between the runs.
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "not named");
    auto receiver = Receiver::bind({other, 0}, named ? std::vector<std::string>{other} : std::vector<std::string>{});
    ASSERT_TRUE(receiver.ok()) << receiver.error().message;
    Intake intake(small_feed(), (*receiver)->where());
    // Sent to the machine's own address, the datagram also carries that address as its source,
    // which is what the named case has to match.
    Sender sender((*receiver)->port(), other.c_str());
    // Sent before receive is called: the socket is already bound, so the datagram waits there, and
    // 2 s is only the longest wait.
    ASSERT_TRUE(sender.send("1,2,3\n"));
    (*receiver)->receive(intake, 2s);
    EXPECT_EQ(intake.lines(), named ? 1u : 0u);
    EXPECT_EQ(intake.refused(Refusal::kSource), named ? 0u : 1u);
  }
}

TEST(ReceiverTest, LiveAddresses) {
  struct Row {
    const char* text;
    const char* host;  // null: refused
    int port;
  };
  const Row rows[] = {
      {"udp:127.0.0.1:5500", "127.0.0.1", 5500}, {"udp:localhost:0", "127.0.0.1", 0},
      {"udp:[::1]:5500", "::1", 5500},           {"udp:0.0.0.0:5500", "0.0.0.0", 5500},
      {"tcp:127.0.0.1:5500", nullptr, 0},        {"udp:127.0.0.1", nullptr, 0},
      {"udp:127.0.0.1:70000", nullptr, 0},       {"udp:example:5500", nullptr, 0},
      {"udp:127.0.0.1:-1", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto a = parse_live(row.text);
    ASSERT_EQ(a.ok(), row.host != nullptr);
    // A refused address holds no host or port to compare.
    if (!row.host) continue;
    EXPECT_EQ(a->host, row.host);
    EXPECT_EQ(a->port, row.port);
  }
}

// Opened in binary so that line ends are compared as they stand. A file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo panel with its modules from this build.
std::unique_ptr<panel::Panel> demo_panel() {
  // The demo file's module paths are replaced, each keeping its file name but taking the GAU_DIR
  // directory. The panel is then parsed from the edited JSON written out as text.
  auto doc = nlohmann::json::parse(slurp(fs::path(SOURCE_DIR) / "panels/demo/panel.json"));
  for (auto& g : doc["gauges"])
    g["module"] = std::string(GAU_DIR) + "/" + fs::path(g["module"].get<std::string>()).filename().string();
  auto file = panel::parse_panel(doc.dump(), "demo.json", "");
  EXPECT_TRUE(file.ok()) << file.error().message;
  auto loaded = panel::Panel::load(file.value());
  EXPECT_TRUE(loaded.ok()) << loaded.error().message;
  // Null on failure, since ASSERT cannot be used here; callers test the pointer before using it.
  return loaded.ok() ? std::move(loaded).value() : nullptr;
}

Feed demo_feed() {
  auto f = read_feed_file((fs::path(SOURCE_DIR) / "panels/demo/flightgear.json").string());
  EXPECT_TRUE(f.ok()) << f.error().message;
  return f.value();
}

// Every field of the demo feed sets a variable some gauge on the demo panel
// reads, and every variable the panel reads has a field.
TEST(RecorderTest, TheDemoFeedCoversTheDemoPanel) {
  // Comparing two sets fails both for a field no gauge reads and for a variable no field sets.
  auto panel = demo_panel();
  ASSERT_TRUE(panel);
  const Feed feed = demo_feed();
  std::set<uint32_t> fed, read;
  for (const Field& f : feed.fields) fed.insert(f.id);
  for (const auto& [id, gauges] : panel->readers()) read.insert(id);
  EXPECT_EQ(fed, read);
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs and tests from sharing a directory.
    dir = fs::temp_directory_path() /
          ("feed_test_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Runs after a failed ASSERT too, so the directory does not stay.
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Lines of the demo feed (the flaps through their settings, lamps on and off) set on one
// panel live and recorded; the recording replayed through a second panel
// gives the same frames at the lines' times.
TEST_F(RecordingTest, ARecordingReplayedEqualsTheLiveFrames) {
  const Feed feed = demo_feed();
  // Two panels, so the replay cannot borrow any state from the live one.
  auto live = demo_panel(), replayed = demo_panel();
  ASSERT_TRUE(live && replayed);
  const std::string path = (dir / "flight.csv").string();
  auto recorder = Recorder::open(path, feed, "recorded by feed_test");
  ASSERT_TRUE(recorder.ok()) << recorder.error().message;
  Intake intake(feed, "test");
  // Three seconds ahead of the clock, so that a recording timed from when it was opened would
  // start near 3. The check below that it starts at 0 shows that time runs from the first line.
  const auto t0 = Clock::now() + 3s;
  std::vector<double> times;
  std::vector<nlohmann::json> frames;
  for (int i = 0; i < 40; ++i) {
    // flaps, vs fps, three tanks, rpm, manifold, throttle, elevator, stall, light, pitch, roll
    const double flaps[] = {0, 0.333333, 0.666667, 1};
    std::ostringstream line;
    line << flaps[(i / 10) % 4] << "," << 10 * std::sin(i / 5.0) << "," << 40 - i * 0.01 << ",38.5," << 0.05
         << "," << 2300 + 7 * i << "," << 20 + 0.1 * i << ",0.75," << std::sin(i / 3.0) * 0.4 << ","
         << (i % 17 == 0 ? 1 : 0) << "," << (i >= 20 ? 1 : 0) << "," << 5 - i * 0.3 << ","
         << -30 + i * 1.5 << "\n";
    // 100.123 ms apart, not a whole number of milliseconds, so a recording that rounded to
    // milliseconds would miss the expected times.
    const auto at = t0 + std::chrono::microseconds(i * 100'123);
    const auto good = intake.take(line.str(), line.str().size(), "127.0.0.1:1", at);
    ASSERT_EQ(good.size(), 1u) << line.str();
    ASSERT_TRUE((*recorder)->add(good[0], at).ok());
    // The variables must be set before refresh, and the frames taken after it, so that each frame
    // shows its own line.
    set_variables(*live, feed, good[0]);
    ASSERT_TRUE(live->refresh().ok());
    nlohmann::json gauges = nlohmann::json::array();
    for (const auto& g : live->gauges()) gauges.push_back(panel::gauge_frame(g));
    frames.push_back(gauges);
    times.push_back(i * 0.100123);
  }
  EXPECT_FALSE(fs::exists(path));  // named only when finished
  // The recording has to be finished before it can be read back under its name.
  auto rows = (*recorder)->finish();
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(*rows, 40u);
  auto flight = panel::read_flight_file(path);
  ASSERT_TRUE(flight.ok()) << flight.error().message;
  EXPECT_EQ(flight->columns.front().id, 328u);
  EXPECT_FALSE(flight->columns.front().stepped);
  // Column 9 is the tenth value of a line, the time not counted.
  EXPECT_EQ(flight->columns[9].id, 325u);  // the stall warning lamp
  EXPECT_TRUE(flight->columns[9].stepped);
  EXPECT_EQ(flight->start(), 0.0);
  // ASSERT, as the loop below uses one index for both lists.
  ASSERT_EQ(flight->times.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_NEAR(flight->times[i], times[i], 1e-9);
    // Uses the time read from the file, so each replayed frame is taken exactly at a recorded row.
    for (const auto& [id, value] : flight->values_at(flight->times[i])) replayed->set(id, value);
    ASSERT_TRUE(replayed->refresh().ok());
    nlohmann::json gauges = nlohmann::json::array();
    for (const auto& g : replayed->gauges()) gauges.push_back(panel::gauge_frame(g));
    EXPECT_EQ(gauges, frames[i]);
  }
  EXPECT_EQ(live->variables(), replayed->variables());
}

// A recording dropped before it is finished leaves nothing: no file where
// none was, the old file untouched where one was, and no temporary beside.
TEST_F(RecordingTest, AnInterruptedRecordingLeavesAWholeFileOrNone) {
  const Feed feed = small_feed();
  Feed finite = feed;
  // Removes "raw", the field that allows NaN. Two fields are left, which is why the lines below
  // carry two values.
  finite.fields.pop_back();
  auto refused = Recorder::open((dir / "x.csv").string(), feed, "c");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "small.json: field \"raw\" allows NaN and infinity, which a flight file cannot hold");
  const fs::path old = dir / "old.csv";
  // The temporary stream closes at the end of this statement, so the old file is complete before a
  // recorder opens beside it.
  std::ofstream(old) << "time,1\n0,1\n";
  // The first path has no file yet and the second has one, the two cases an interruption must
  // leave as they were.
  for (const fs::path& path : {dir / "new.csv", old}) {
    SCOPED_TRACE(path.filename().string());
    {
      // Declared in the inner block, so the recorder is destroyed at its closing brace without
      // finish() being called.
      auto r = Recorder::open(path.string(), finite, "c");
      ASSERT_TRUE(r.ok()) << r.error().message;
      // Lines a millisecond apart get a row each, so none is skipped and the amount written really
      // grows.
      for (int i = 0; i < 5000; ++i)  // past the write buffer
        ASSERT_TRUE((*r)->add(Line{{1, 2}}, Clock::now() + std::chrono::milliseconds(i)).ok());
    }
    EXPECT_EQ(fs::exists(path), path == old);
  }
  EXPECT_EQ(slurp(old), "time,1\n0,1\n");
  // Only old.csv may be counted: a temporary left behind, or an x.csv from the refused recorder,
  // would raise the number.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  // Finished, it replaces the old file; lines at one microsecond are one row.
  auto r = Recorder::open(old.string(), finite, "c");
  ASSERT_TRUE(r.ok());
  const auto t = Clock::now();
  ASSERT_TRUE((*r)->add(Line{{1, 2}}, t).ok());
  // The same time as the line before, so it is skipped and the first one's values, 1 and 2, stay
  // in the row.
  ASSERT_TRUE((*r)->add(Line{{3, 4}}, t).ok());
  ASSERT_TRUE((*r)->add(Line{{5, 6}}, t + 1500ms).ok());
  EXPECT_EQ((*r)->skipped(), 1u);
  ASSERT_EQ((*r)->finish().value(), 2u);
  // The header gives each field as name=id, with ":step" for a stepped one. Times are seconds from
  // the first row, and values are written as the Line holds them, not scaled again.
  EXPECT_EQ(slurp(old), "# c\ntime,flaps=328:step,vs=65\n0,1,2\n1.5,5,6\n");
}

TEST(FlightGearTest, TheProtocolSendsTheFieldsInOrder) {
  const Feed feed = small_feed();
  const std::string xml = flightgear_protocol(feed);
  // Compares where the nodes stand in the text, since their order decides which number belongs to
  // which field.
  EXPECT_LT(xml.find("<node>/flaps</node>"), xml.find("<node>/vs</node>"));
  EXPECT_LT(xml.find("<node>/vs</node>"), xml.find("<node>/raw</node>"));
  EXPECT_NE(xml.find("<var_separator>,</var_separator>"), std::string::npos);
  // The 10 is the default rate, as small_feed sets none.
  EXPECT_EQ(flightgear_option("demo", feed, {"127.0.0.1", 5500}), "--generic=socket,out,10,127.0.0.1,5500,udp,demo");
  // The dots and the slash are both refused; with them a name could lead out of the Protocol
  // directory.
  EXPECT_FALSE(check_protocol_name("../x").ok());
}

}  // namespace
}  // namespace feed
