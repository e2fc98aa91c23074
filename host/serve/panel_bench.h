// A panel on the workbench (gaugehost serve --panel): every gauge of a panel
// file live at its layout, one shared set of variables that the page shows
// as controls, and the flight, when one is given, as a timeline the page
// plays, pauses and scrubs. The panel's guest work runs one request at a
// time (its own worker queue in the server); its state is published after
// every change so that reading it never waits for guest code.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_stream.h"
#include "panel/flight.h"
#include "panel/panel.h"
#include "workbench.h"

namespace serve {

// The most one panel picture may be, in pixels along its longer side and
// in all: what one request can make the panel's worker draw.
inline constexpr int64_t kMaxPanelPictureSide = 4096;
inline constexpr int64_t kMaxPanelPicturePixels = 4096 * 2048;

struct PanelServe {
  std::string panel;   // the panel file; empty: no panel
  std::string flight;  // the flight file; empty: none
};

class PanelBench {
 public:
  // Reads the panel (and flight) and refreshes it at the flight's first
  // values, or at the gauges' preview values (their data files under
  // source_dir) when there is no flight.
  static common::Result<std::unique_ptr<PanelBench>> open(const PanelServe& files,
                                                        const WorkbenchOptions& options);

  // {"name", "size", "file", "flight": {"file", "start", "end", "columns"} or
  //  null, "time": T or null, "controls": [{"id", "min", "max", "value",
  //  "stepped", "gauges": [places]}], "frame": [gauge_frame...], "gauges",
  //  "zones", "variables", "refreshes", "fault": json::failure or null,
  //  "fault_gauge": the index of the gauge that failed, or null}; each
  //  frame entry has "current", false for the gauge that failed and those
  //  after it; "live": the feed's status or null
  Reply state();
  // Sets variables of the panel's controls, then one refresh.
  Reply set_variables(const std::map<uint32_t, double>& values);
  // Every flight column's value at time (clamped to the flight), then one
  // refresh.
  Reply seek(double time);
  // The panel drawn at a whole zoom (0: 1), as PNG; each zoom is drawn once
  // a refresh.
  Reply picture(int zoom);
  // The largest zoom picture() takes: within kMaxPanelPictureSide and
  // kMaxPanelPicturePixels.
  int max_zoom() const;
  // Pictures drawn so far (a picture asked for again is not drawn again).
  uint64_t draws() const { return draws_; }
  // Panel pixel (x, y): the gauge there and its zone.
  Reply click(int32_t x, int32_t y);
  // Sends the state now as a "state" event, then again each time it is
  // published, until the stream closes.
  void follow(std::shared_ptr<EventStream> stream);

  // A live feed's line (serve --live): sets each variable, whether a
  // control names it or not, then one refresh, published to the followers.
  void set_live(const std::vector<std::pair<uint32_t, double>>& values);
  // What the state's "live" member holds: the feed's status (called on
  // every publication), or null while none is set.
  void live_status(std::function<Json()> status);
  // Sends an event to every follower (a feed's status between its lines).
  void notify(const std::string& event, const Json& data);

 private:
  PanelBench() = default;
  void refresh_and_publish();
  Json current() const;

  std::mutex mutex_;
  std::unique_ptr<panel::Panel> panel_;
  std::optional<panel::Flight> flight_;
  std::optional<double> time_;
  std::map<uint32_t, std::pair<double, double>> ranges_;  // controls' min and max, by id
  uint64_t refreshes_ = 0;
  Json fault_;                                   // the last refresh's failure, or null
  std::function<Json()> live_;                   // the feed's status, when fed live (set under both locks)
  std::map<int, std::vector<uint8_t>> pngs_;     // this refresh's pictures by zoom
  std::atomic<uint64_t> draws_{0};

  mutable std::mutex published_mutex_;  // guards the two below
  Json published_;
  std::vector<std::shared_ptr<EventStream>> followers_;
};

}  // namespace serve
