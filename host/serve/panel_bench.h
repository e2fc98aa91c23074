// A panel on the workbench (gaugehost serve --panel): every gauge of a panel
// file live at its layout, one shared set of variables that the page shows
// as controls, and the flight, when one is given, as a timeline the page
// plays, pauses and scrubs. The panel's guest work runs one request at a
// time (its own worker queue in the server); its state is published after
// every change so that reading it never waits for guest code.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "panel/flight.h"
#include "panel/panel.h"
#include "workbench.h"

namespace serve {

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
  //  "stepped", "gauges": [names]}], "frame": [gauge_frame...], "gauges",
  //  "zones", "variables", "refreshes", "fault": text or null}
  Reply state();
  // {"values": {"ID": number, ...}}: ids some gauge on the panel reads.
  Reply set_variables(const Json& request);
  // {"time": T}: every flight column's value at T, then one refresh.
  Reply seek(const Json& request);
  // The panel drawn at a whole zoom (0: 1), as PNG.
  Reply picture(int zoom);
  // {"x": X, "y": Y} in panel pixels: the gauge there and its zone.
  Reply click(const Json& request);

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
  std::optional<std::string> fault_;
  std::optional<std::vector<uint8_t>> png_;  // this refresh at zoom 1

  mutable std::mutex published_mutex_;
  Json published_;
};

}  // namespace serve
