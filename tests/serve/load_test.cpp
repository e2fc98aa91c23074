// Many clients at once against every gauge for a bounded time, with bad
// requests and guest faults mixed in; then every gauge still answers, and
// its state is what the host library gives for the values it reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "serve_fixture.h"

namespace {

using serve::Json;
using serve_test::Answer;
using serve_test::Served;

constexpr int kClients = 8;
constexpr auto kDuration = std::chrono::milliseconds(2500);

struct Tally {
  std::atomic<int> good{0}, refused{0}, wrong{0};
  std::mutex mutex;
  std::vector<std::string> failures;  // the first few, for the report
  void fail(const std::string& what) {
    ++wrong;
    std::lock_guard lock(mutex);
    if (failures.size() < 10) failures.push_back(what);
  }
};

// One client: a loop of random requests, each checked for the kind of
// answer it must get (a good one 200, a bad one 4xx with a JSON error).
void client(const Served& served, unsigned seed, std::chrono::steady_clock::time_point end,
            Tally& tally) {
  std::mt19937 random(seed);
  // A variable each gauge reads, by gauge name.
  const std::vector<std::pair<std::string, uint32_t>> variables = {
      {"bexomar", 328}, {"pilwen", 318}, {"tarnok", 65}, {"mivoru", 304},
      {"zunep", 14},    {"lorvid", 80},  {"hostile", 1}};
  while (std::chrono::steady_clock::now() < end) {
    const auto& [gauge, id] = variables[random() % variables.size()];
    const std::string base = "/api/gauges/" + gauge;
    const int pick = static_cast<int>(random() % 8);
    Answer a;
    bool bad = false;
    switch (pick) {
      case 0:
      case 1: {
        // The hostile gauge meets its trigger now and then.
        const double value = id == 1 && random() % 3 == 0
                                 ? serve_test::kTrigger
                                 : std::uniform_real_distribution<double>(-20000, 20000)(random);
        a = served.post(base + "/variables", {{"values", {{std::to_string(id), value}}}});
        break;
      }
      case 2:
        a = served.ask("GET", base + "/picture.png?zoom=" + std::to_string(1 + random() % 4));
        // A gauge that faulted has no picture until its next good refresh.
        if (a.status == 409) a.status = 200;
        break;
      case 3:
        a = served.post(base + "/click", {{"x", random() % 40}, {"y", random() % 40}});
        break;
      case 4:
        a = served.ask("GET", random() % 4 ? base : "/api/gauges");
        break;
      case 5:
        a = random() % 8 ? served.ask("GET", base) : served.ask("POST", base + "/reload");
        break;
      case 6: {
        bad = true;
        static const char* const kBodies[] = {R"({"values": {"999999": 1}})", R"({"values": )",
                                              R"({"values": {"1": "Infinity"}})", R"([1, 2])"};
        a = served.ask("POST", base + "/variables", kBodies[random() % 4]);
        break;
      }
      default:
        bad = true;
        a = served.ask("GET", base, "", "", {{"Host", "rebound.example:" + std::to_string(served.port())}});
        break;
    }
    if (a.status == 0) {
      tally.fail(base + ": no answer");
    } else if (bad ? (a.status < 400 || a.status >= 500 || !a.json().contains("error"))
                   : a.status != 200) {
      tally.fail(base + " (request kind " + std::to_string(pick) + "): HTTP " +
                 std::to_string(a.status) + " " + a.body.substr(0, 200));
    } else {
      ++(bad ? tally.refused : tally.good);
    }
  }
}

TEST(ServeLoad, EveryGaugeAnswersAndStaysConsistentUnderLoad) {
  Served served;
  Tally tally;
  const auto end = std::chrono::steady_clock::now() + kDuration;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back(client, std::cref(served), 1000u + i, end, std::ref(tally));
  for (std::thread& t : clients) t.join();
  std::cout << "load: " << tally.good << " good and " << tally.refused
            << " bad requests answered by " << kClients << " clients in "
            << kDuration.count() << " ms\n";
  EXPECT_EQ(tally.wrong, 0);
  for (const std::string& f : tally.failures) ADD_FAILURE() << f;
  EXPECT_GT(tally.good, 0);
  EXPECT_GT(tally.refused, 0);

  // Each gauge, refreshed once more, matches the host library at the values
  // it reports (the hostile one after a reload, since it may have faulted).
  const std::vector<std::string> files = serve_test::served_files();
  ASSERT_EQ(served.ask("POST", "/api/gauges/" + std::to_string(serve_test::kHostile) + "/reload").status, 200);
  for (size_t g = 0; g < files.size(); ++g) {
    SCOPED_TRACE(files[g]);
    const Answer a = served.post("/api/gauges/" + std::to_string(g) + "/variables", {{"values", Json::object()}});
    ASSERT_EQ(a.status, 200) << a.body;
    const Json state = a.json();
    EXPECT_TRUE(state["fault"].is_null()) << state["fault"];
    const serve_test::InProcess expected =
        serve_test::in_process(files[g], serve_test::values_of(state));
    EXPECT_EQ(serve_test::texts_of(state), expected.texts);
    const Answer picture = served.ask("GET", "/api/gauges/" + std::to_string(g) + "/picture.png?zoom=1");
    ASSERT_EQ(picture.status, 200);
    EXPECT_TRUE(picture.body == expected.png) << "the served picture differs from the host's";
  }
}

}  // namespace
