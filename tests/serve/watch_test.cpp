// The live loop's parts: the watcher (a change in a gauge folder starts one
// build of that gauge, with its output; editors' files and subfolders start
// none) and the workbench's side (a failed build keeps the module, a good
// one reloads it and its data file; reset and the change counter over
// HTTP). The builds here are small shell commands standing in for cmake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "serve_fixture.h"
#include "serve/watch.h"

namespace {

namespace fs = std::filesystem;
using serve::Json;
using serve_test::Served;

fs::path scratch_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() /
                       ("gaugehost-watch-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// What the watcher reported, in order.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<size_t, std::string>> started;
  std::vector<std::pair<size_t, serve::BuildResult>> built;

  // The builds once there are n of them (the limit is far above a build).
  std::vector<std::pair<size_t, serve::BuildResult>> wait_for(size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return built.size() >= n; });
    return built;
  }
};

std::unique_ptr<serve::Watcher> watch(const std::vector<serve::Watcher::Folder>& folders,
                                      Reports& reports) {
  auto w = serve::Watcher::start(
      folders,
      [&](size_t g, const std::string& file) {
        std::lock_guard lock(reports.mutex);
        reports.started.emplace_back(g, file);
      },
      [&](size_t g, const serve::BuildResult& r) {
        std::lock_guard lock(reports.mutex);
        reports.built.emplace_back(g, r);
        reports.changed.notify_all();
      });
  EXPECT_TRUE(w.ok()) << w.error().message;
  return w.ok() ? std::move(w).value() : nullptr;
}

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

// Files an editor leaves and files in a subfolder start no build: each row
// writes such a file and then a real one, and exactly one build follows,
// for the real one.
TEST(Watcher, BuildsTheGaugeWhoseFolderChangedOnce) {
  struct Row {
    const char* name;
    const char* ignored;  // written first, relative to the folder; nullptr: none
  };
  static const Row rows[] = {
      {"a plain save", nullptr},
      {"vim's swap file", ".gauge.cpp.swp"},
      {"a backup", "gauge.cpp~"},
      {"vim's probe", "4913"},
      {"a subfolder", "test/callback_rules.cpp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = scratch_dir("folders");
    fs::create_directories(dir / "zero");
    fs::create_directories(dir / "one" / "test");
    Reports reports;
    auto watcher = watch({{0, (dir / "zero").string(), shell("echo built zero")},
                          {1, (dir / "one").string(), shell("echo built one")}},
                         reports);
    ASSERT_TRUE(watcher);
    if (row.ignored) write(dir / "one" / row.ignored, "x");
    write(dir / "one" / "gauge.cpp", "int x;");
    const auto built = reports.wait_for(1);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].first, 1u);
    EXPECT_TRUE(built[0].second.ok);
    EXPECT_EQ(built[0].second.changed, "gauge.cpp");
    EXPECT_EQ(built[0].second.log, "built one\n");
    EXPECT_GT(built[0].second.seconds, 0);
    watcher.reset();  // joins: nothing more can come
    EXPECT_EQ(reports.built.size(), 1u);
    ASSERT_EQ(reports.started.size(), 1u);
    EXPECT_EQ(reports.started[0], std::make_pair(size_t{1}, std::string("gauge.cpp")));
    fs::remove_all(dir);
  }
}

// sed -i writes a temporary file and renames it over the source: the build
// is named by the source.
TEST(Watcher, ARenamedTemporaryFileIsNamedByItsNewName) {
  const fs::path dir = scratch_dir("renamed");
  Reports reports;
  auto watcher = watch({{0, dir.string(), shell("true")}}, reports);
  ASSERT_TRUE(watcher);
  write(dir / "sedX1b2c3", "int x;");
  fs::rename(dir / "sedX1b2c3", dir / "gauge.cpp");
  // Both steps are one change unless the machine stalls between them for
  // longer than the watcher waits for quiet; then a second build follows.
  std::unique_lock lock(reports.mutex);
  const bool named = reports.changed.wait_for(lock, std::chrono::seconds(60), [&] {
    return !reports.built.empty() && reports.built.back().second.changed == "gauge.cpp";
  });
  EXPECT_TRUE(named) << (reports.built.empty() ? "no build"
                                               : reports.built.back().second.changed);
  lock.unlock();
  watcher.reset();
  fs::remove_all(dir);
}

TEST(Watcher, AFailedBuildKeepsItsOutput) {
  const fs::path dir = scratch_dir("failed");
  Reports reports;
  auto watcher = watch({{3, dir.string(), shell("echo 'gauge.cpp:1: error: expected ;' >&2; exit 2")}},
                       reports);
  ASSERT_TRUE(watcher);
  write(dir / "gauge.cpp", "int x");
  const auto built = reports.wait_for(1);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].first, 3u);
  EXPECT_FALSE(built[0].second.ok);
  EXPECT_EQ(built[0].second.log, "gauge.cpp:1: error: expected ;\n");
  watcher.reset();
  fs::remove_all(dir);
}

TEST(Watcher, ABuildThatCannotStartFailsWithTheReason) {
  const serve::BuildResult r = serve::run_build({"/nonexistent/cmake", "--build", "x"});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.log.find("/nonexistent/cmake"), std::string::npos) << r.log;
}

TEST(Watcher, AFolderThatIsNotThereIsAnError) {
  Reports reports;
  auto w = serve::Watcher::start({{0, "/nonexistent/gauges/zunep", shell("true")}}, {}, {});
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().message.find("/nonexistent/gauges/zunep"), std::string::npos);
}

TEST(Watcher, BuildsOnlyTheOneGaugesTarget) {
  serve::WatchOptions options;
  options.source_dir = "/src";
  options.build_dir = "/src/build";
  options.cmake = "/usr/bin/cmake";
  const auto command = serve::build_command(options, "zunep");
  ASSERT_GE(command.size(), 5u);
  EXPECT_EQ(command.front(), "/usr/bin/cmake");
  EXPECT_EQ(command[2], "/src/build");
  EXPECT_EQ(command.back(), "module_zunep");
  // A folder is watched only where the project has that gauge.
  EXPECT_NE(serve::gauge_folder(SOURCE_DIR, "/elsewhere/zunep.gau"), "");
  EXPECT_EQ(serve::gauge_folder(SOURCE_DIR, "/elsewhere/read_outside.gau"), "");
}

// The workbench's side, on a copy of bexomar with its data file beside it.
class WatchedWorkbench : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_dir("workbench");
    module_ = (dir_ / "bexomar.gau").string();
    fs::copy_file(std::string(GAU_DIR) + "/bexomar.gau", module_);
    std::ifstream in(std::string(SOURCE_DIR) + "/gauges/bexomar/gauge.json");
    data_ = Json::parse(in);
    write(dir_ / "bexomar.json", data_.dump());
    served_ = std::make_unique<Served>(std::vector<std::string>{module_});
  }
  void TearDown() override {
    served_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string module_;
  Json data_;
  std::unique_ptr<Served> served_;
};

TEST_F(WatchedWorkbench, ResetPutsThePreviewValuesBack) {
  const Json preview = served_->get("/api/gauges/0");
  ASSERT_EQ(serve_test::texts_of(preview), std::vector<std::string>{"10"});
  ASSERT_EQ(served_->post("/api/gauges/0/variables", {{"values", {{"328", 1638.3}}}}).status, 200);
  const auto reset = served_->post("/api/gauges/0/reset", Json::object());
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(serve_test::texts_of(reset.json()), std::vector<std::string>{"10"});
  EXPECT_EQ(serve_test::values_of(reset.json()), serve_test::values_of(preview));
  EXPECT_GT(reset.json()["refreshes"], preview["refreshes"]);
}

// A rebuild keeps the values set on the page; a reset, then a rebuild,
// starts from the preview values again.
TEST_F(WatchedWorkbench, ARebuildKeepsTheValuesTheUserSet) {
  auto& workbench = served_->workbench();
  ASSERT_EQ(served_->post("/api/gauges/0/variables", {{"values", {{"328", 1638.3}}}}).status, 200);
  workbench.built(0, true, "bexomar.cpp", 0.5, "");
  Json s = served_->get("/api/gauges/0");
  EXPECT_EQ(s["loads"], 2);
  EXPECT_EQ(serve_test::values_of(s).at(328), 1638.3);
  EXPECT_EQ(serve_test::texts_of(s), std::vector<std::string>{"03"});

  ASSERT_EQ(served_->post("/api/gauges/0/reset", Json::object()).status, 200);
  workbench.built(0, true, "bexomar.cpp", 0.5, "");
  EXPECT_EQ(serve_test::texts_of(served_->get("/api/gauges/0")), std::vector<std::string>{"10"});
}

TEST_F(WatchedWorkbench, ReloadReadsTheDataFileAgain) {
  const Json before = served_->get("/api/gauges/0");
  data_["shows"] = "edited";
  data_["variables"][0]["max"] = 100;
  write(dir_ / "bexomar.json", data_.dump());
  const auto reloaded = served_->post("/api/gauges/0/reload", Json::object());
  ASSERT_EQ(reloaded.status, 200) << reloaded.body;
  const Json after = reloaded.json();
  EXPECT_EQ(after["shows"], "edited");
  EXPECT_EQ(after["controls"][0]["max"], 100);
  EXPECT_EQ(after["loads"], before["loads"].get<int>() + 1);
  EXPECT_TRUE(after["fault"].is_null());

  // A data file that no longer reads: the error shows as the gauge's fault,
  // and the data it had stays.
  write(dir_ / "bexomar.json", "{");
  const Json broken = served_->post("/api/gauges/0/reload", Json::object()).json();
  EXPECT_NE(broken["fault"]["message"].get<std::string>().find("bexomar.json"), std::string::npos)
      << broken["fault"];
  EXPECT_EQ(broken["shows"], "edited");
}

TEST_F(WatchedWorkbench, ABuildShowsInTheStateAndAGoodOneReloads) {
  auto& workbench = served_->workbench();
  const Json changes = served_->get("/api/changes");
  EXPECT_EQ(changes["watching"], false);
  workbench.watch(0, dir_.string());
  workbench.building(0, "bexomar.cpp");
  Json s = served_->get("/api/gauges/0");
  EXPECT_EQ(s["watched"], true);
  EXPECT_EQ(s["build"]["state"], "building");
  EXPECT_GT(served_->get("/api/changes")["generation"], changes["generation"]);
  EXPECT_EQ(served_->get("/api/changes")["watching"], true);

  const auto loads = s["loads"].get<int>();
  workbench.built(0, false, "bexomar.cpp", 1.5, "bexomar.cpp:3: error: expected ';'");
  s = served_->get("/api/gauges/0");
  EXPECT_EQ(s["build"], Json({{"state", "failed"}, {"changed", "bexomar.cpp"}, {"seconds", 1.5},
                              {"log", "bexomar.cpp:3: error: expected ';'"}}));
  EXPECT_EQ(s["loads"], loads);  // the module that was loaded stays
  EXPECT_TRUE(s["fault"].is_null());
  EXPECT_EQ(served_->ask("GET", "/api/gauges/0/picture.png").status, 200);

  // A good build loads the module again from its file.
  fs::copy_file(std::string(HOSTILE_DIR) + "/read_outside.gau", module_,
                fs::copy_options::overwrite_existing);
  workbench.built(0, true, "bexomar.cpp", 0.8, "");
  s = served_->get("/api/gauges/0");
  EXPECT_EQ(s["build"]["state"], "built");
  EXPECT_EQ(s["loads"], loads + 1);
  EXPECT_EQ(s["gauge"], "hostile");
}

}  // namespace
