// A workbench served on an ephemeral port of 127.0.0.1 for the tests, a
// client for it, and the same refresh done in process to compare against.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coverage/recording.h"
#include "gaugedata/gauge_data.h"
#include "http_client.h"
#include "serve/server.h"
#include "serve/state.h"
#include "serve/workbench.h"

namespace serve_test {

using serve::Json;

// The built module of every gauge in the list, in its order, then one
// hostile module whose text callback reads unmapped memory when variable 1
// is 666 (its gauge is named "hostile"). A list that cannot be read serves
// the hostile module alone, and the tests that look for a gauge fail.
inline std::vector<std::string> served_files() {
  std::vector<std::string> files;
  auto gauges = gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges");
  EXPECT_TRUE(gauges.ok()) << gauges.error().message;
  if (gauges)
    for (const gaugedata::GaugeData& g : gauges.value()) files.push_back(std::string(GAU_DIR) + "/" + g.file());
  files.push_back(std::string(HOSTILE_DIR) + "/read_outside.gau");
  return files;
}
// The hostile module's index: after every gauge.
inline const size_t kHostile = served_files().size() - 1;
inline constexpr double kTrigger = 666.0;

struct Answer {
  int status = 0;  // 0: no answer
  std::string type;
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

using Headers = http_client::Headers;

// A running server and a way to ask it things.
class Served {
 public:
  explicit Served(std::vector<std::string> files = served_files(),
                  size_t max_connections = serve::kMaxConnections) {
    serve::WorkbenchOptions options;
    options.load = gaugehost::recording_to(coverage::from_environment());
    options.load.source_places = std::make_shared<gaugehost::SourcePlaces>();
    auto opened = serve::Workbench::open(files, options);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    workbench_ = std::move(opened).value();
    server_ = std::make_unique<serve::Server>(*workbench_, serve::ListenAddress{"127.0.0.1", 0},
                                              nullptr, max_connections);
    auto port = server_->bind();
    EXPECT_TRUE(port.ok()) << port.error().message;
    port_ = port.value();
    server_->start();
  }

  int port() const { return port_; }
  serve::Workbench& workbench() { return *workbench_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // A request with the headers given (Host defaults to the server's).
  Answer ask(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& type = "application/json", const Headers& headers = {}) const {
    const http_client::Answer a =
        http_client::ask(port_, method, path, body, method == "GET" ? "" : type, headers);
    return {a.status, a.header("content-type"), a.body};
  }
  Json get(const std::string& path) const { return ask("GET", path).json(); }
  Answer post(const std::string& path, const Json& body) const {
    return ask("POST", path, body.dump());
  }

 private:
  std::unique_ptr<serve::Workbench> workbench_;
  std::unique_ptr<serve::Server> server_;
  int port_ = 0;
};

// One server for the tests of a suite (started before its first test).
class SharedServer : public testing::Test {
 protected:
  static void SetUpTestSuite() { served_ = new Served(); }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }
  static inline Served* served_ = nullptr;
};

// The values a gauge holds, as its state's controls report them.
inline std::map<uint32_t, double> values_of(const Json& state) {
  std::map<uint32_t, double> values;
  for (const Json& v : state["controls"]) values[v["id"]] = *json::number_from(v["value"]);
  return values;
}

inline std::vector<std::string> texts_of(const Json& state) {
  std::vector<std::string> texts;
  for (const Json& e : state["elements"])
    if (e["kind"] == "string") texts.push_back(e["text"]);
  return texts;
}

// What the host library gives for a module refreshed once at these values,
// done in this process: its texts and its picture at zoom 1.
struct InProcess {
  std::vector<std::string> texts;
  std::string png;
  std::string fault;
};

inline InProcess in_process(const std::string& file, const std::map<uint32_t, double>& values) {
  InProcess out;
  auto module = gaugehost::Module::load(file, gaugehost::recording_to(coverage::from_environment()));
  if (!module) return {{}, {}, module.error().message};
  serve::RefreshOutcome r = serve::refresh(**module, values);
  if (!r.status) out.fault = serve::one_line(r.status.error());
  out.texts = texts_of(serve::refreshed_state(**module));
  auto png = serve::picture_png(**module, 1);
  if (png) out.png.assign(png->begin(), png->end());
  return out;
}

}  // namespace serve_test
