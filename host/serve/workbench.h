// The gauges a workbench serves: each module loaded once, refreshed with the
// values a client sets, and answered for as JSON or PNG. A gauge is used by
// one request at a time (the guest machine is not thread-safe); different
// gauges may be used in parallel. One gauge's guest fault is kept in its own
// state and touches no other gauge. Each gauge publishes its state after
// every change, so list() and state() answer at once even while the gauge
// runs guest code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gaugedata/gauge_data.h"
#include "gaugehost/module.h"
#include "state.h"

namespace serve {

// An answer to a client: JSON or bytes, or an error with its HTTP status.
struct Reply {
  int status = 200;
  Json body;                   // the answer, or {"error": message}
  std::vector<uint8_t> bytes;  // a picture, when set
  static Reply error(int status, std::string message) {
    return {status, {{"error", std::move(message)}}, {}};
  }
};

struct WorkbenchOptions {
  gaugehost::LoadOptions load;
  std::string source_dir;  // where gauges/<module>/gauge.json is looked for; empty: nowhere
};

// The range a slider gets for a variable no data file describes.
inline constexpr double kDefaultMin = -16384.0;
inline constexpr double kDefaultMax = 16384.0;

// A module's data file: <module>.json beside the module, else
// <source_dir>/gauges/<module>/gauge.json; nullopt when neither exists. One
// that exists but does not read is an Error.
using DataFile = gaugedata::DataFile;
common::Result<std::optional<DataFile>> find_gauge_data(const std::string& module_path,
                                                      const std::string& source_dir);

// The longest side a picture may have, in pixels: a zoom is refused above it.
inline constexpr int kMaxPictureSide = 2048;
// The side a gauge's picture fits within at its default zoom.
inline constexpr int kDefaultPictureSide = 320;

class Workbench {
 public:
  // Loads each module and refreshes it at its data file's preview values. A
  // file that does not load (or a data file that does not read) is an Error;
  // a refresh that faults is kept in that gauge's state.
  static common::Result<std::unique_ptr<Workbench>> open(const std::vector<std::string>& files,
                                                       const WorkbenchOptions& options = {});
  ~Workbench();

  size_t size() const { return gauges_.size(); }
  // A gauge by its index ("0") or its gauge name; an error for none, and
  // for a name two modules share (the error names them and their indexes).
  common::Result<size_t> find(const std::string& ref) const;

  // The states last published: no guest code runs, no wait for a gauge.
  Reply list();
  Reply state(size_t gauge);
  // Every id must be a variable the gauge reads or its data file names;
  // then the values are set and the gauge refreshed once. Changes nothing
  // on an error.
  Reply set_variables(size_t gauge, const std::map<uint32_t, double>& values);
  // The last refresh drawn as PNG; zoom 0 is the gauge's default zoom.
  Reply picture(size_t gauge, int zoom);
  // The largest zoom picture() takes for the gauge: its longer side within
  // kMaxPictureSide, and no more than the renderer draws.
  int max_zoom(size_t gauge);
  // What the mouse list holds at gauge pixel (x, y).
  Reply click(size_t gauge, int32_t x, int32_t y);
  // Reads the gauge's data file again, loads the module again from its
  // file and starts it over at its starting values.
  Reply reload(size_t gauge);
  // Sets every variable of the gauge's controls back to its preview value
  // (0 where the data file gives none) and refreshes once.
  Reply reset(size_t gauge);

  // The live loop (`serve --watch`). A watched gauge's state carries its
  // last build: {"state": "building" | "built" | "failed", "changed": FILE,
  // "seconds": S, "log": TEXT}. building() marks a build started; built()
  // records its end and, when it succeeded, reloads the gauge as reload()
  // does but with the values the user set kept (a rebuild does not lose the
  // value that showed the bug). A failed build leaves the loaded module as
  // it was.
  void watch(size_t gauge, const std::string& folder);
  void building(size_t gauge, const std::string& changed);
  void built(size_t gauge, bool ok, const std::string& changed, double seconds,
             const std::string& log);
  // {"generation": N, "watching": BOOL}: N grows with every change to any
  // gauge's state (the page polls it to learn of changes it did not make).
  Reply changes() const;

 private:
  struct Gauge;
  explicit Workbench(std::vector<std::unique_ptr<Gauge>> gauges);
  std::vector<std::unique_ptr<Gauge>> gauges_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> watching_{false};
};

}  // namespace serve
