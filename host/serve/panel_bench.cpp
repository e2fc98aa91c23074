/*
 * Keeps one panel's variables, refreshes its gauges and publishes the outcome. Each change,
 * whether from a control, the timeline or a live feed, sets variables under mutex_ and ends in
 * refresh_and_publish, which builds the state as JSON, stores it and sends it to the followers.
 * Two locks split the work: mutex_ covers the panel and may be held through a whole refresh, while
 * published_mutex_ covers the stored state and the followers, so state() and notify() need not
 * wait for a refresh. Where both are needed, mutex_ is taken first.
 */
#include "panel_bench.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "common/json_text.h"
#include "render/render.h"
#include "state.h"

namespace serve {

common::Result<std::unique_ptr<PanelBench>> PanelBench::open(const PanelServe& files,
                                                           const WorkbenchOptions& options) {
  std::unique_ptr<PanelBench> bench(new PanelBench);
  HOST_TRY_ASSIGN(file, panel::read_panel_file(files.panel));
  if (!files.flight.empty()) {
    HOST_TRY_ASSIGN(flight, panel::read_flight_file(files.flight));
    bench->flight_ = std::move(flight);
  }
  HOST_TRY_ASSIGN(loaded, panel::Panel::load(file, options.load));
  bench->panel_ = std::move(loaded);
  // Each control's range: the gauge's data file, widened to the flight's
  // values; the workbench's default range for a variable neither names.
  std::map<uint32_t, double> preview;
  for (const panel::PanelGauge& g : bench->panel_->gauges()) {
    auto data = find_gauge_data(g.place.module, options.source_dir);
    // A gauge without a usable data file does not stop the panel from opening; its variables fall
    // to the default range below unless another gauge describes them.
    if (!data || !data.value()) continue;
    for (const gaugedata::Variable& v : data.value()->data.variables) {
      // Gauges that share a variable share one control, whose range covers them all: 0 to 100 in
      // one file and -50 to 80 in another give -50 to 100.
      auto [it, fresh] = bench->ranges_.emplace(v.id, std::pair{v.min, v.max});
      if (!fresh) it->second = {std::min(it->second.first, v.min), std::max(it->second.second, v.max)};
    }
    // emplace keeps what is there, so where two gauges give a preview value for one variable, the
    // earlier gauge's is used.
    for (auto [id, value] : data.value()->data.preview_values) preview.emplace(id, value);
  }
  // Adds only the ids still without a range. set_variables accepts just the ids in ranges_, so
  // this is also what makes an undescribed variable settable.
  for (const auto& [id, readers] : bench->panel_->readers())
    bench->ranges_.emplace(id, std::pair{kDefaultMin, kDefaultMax});
  if (bench->flight_) {
    for (const panel::FlightColumn& c : bench->flight_->columns) {
      // A column that no gauge reads or describes gets a new range of 0 to 0 here, which its
      // values then widen: a column running from 5 to 9 ends as 0 to 9.
      auto& range = bench->ranges_[c.id];
      for (double v : c.values) range = {std::min(range.first, v), std::max(range.second, v)};
    }
    bench->time_ = bench->flight_->start();
    for (auto [id, value] : bench->flight_->values_at(*bench->time_)) bench->panel_->set(id, value);
  } else {
    for (auto [id, value] : preview) bench->panel_->set(id, value);
  }
  // refresh_and_publish expects its caller to hold mutex_.
  std::lock_guard lock(bench->mutex_);
  bench->refresh_and_publish();
  return bench;
}

// Called with mutex_ held. A failed refresh is published like a good one, with the failure in
// "fault", so followers learn of it. The old pictures are dropped first because they show the
// previous values.
void PanelBench::refresh_and_publish() {
  ++refreshes_;
  pngs_.clear();
  fault_ = nullptr;
  if (auto done = panel_->refresh(); !done) fault_ = json::failure(done.error());
  Json s = current();
  // The text is made once for all followers, and before published_mutex_ is taken, to keep readers
  // of the state waiting as briefly as possible.
  const std::string text = common::json_text(s);
  std::lock_guard lock(published_mutex_);
  published_ = std::move(s);
  // Sending and pruning are one pass: a stream whose send returns false is gone and leaves the
  // list.
  std::erase_if(followers_, [&](const auto& f) { return !f->send("state", text); });
}

void PanelBench::follow(std::shared_ptr<EventStream> stream) {
  // Held over both the first send and the push, so no publication can slip between them and be
  // missed by the new stream.
  std::lock_guard lock(published_mutex_);
  if (stream->send("state", common::json_text(published_)))
    followers_.push_back(std::move(stream));
}

void PanelBench::set_live(const std::vector<std::pair<uint32_t, double>>& values) {
  std::lock_guard lock(mutex_);
  for (auto [id, value] : values) panel_->set(id, value);
  refresh_and_publish();
}

void PanelBench::live_status(std::function<Json()> status) {
  std::lock_guard lock(mutex_);
  {
    // live_ is read under mutex_ in current() and under published_mutex_ in state(), so changing
    // it takes both. The inner lock ends before the refresh below, which takes published_mutex_
    // itself.
    std::lock_guard published(published_mutex_);
    live_ = std::move(status);
  }
  if (live_) refresh_and_publish();
}

void PanelBench::notify(const std::string& event, const Json& data) {
  // Only published_mutex_ is taken here, so an event still goes out while a refresh is running.
  const std::string text = common::json_text(data);
  std::lock_guard lock(published_mutex_);
  std::erase_if(followers_, [&](const auto& f) { return !f->send(event, text); });
}

// Builds the whole state from the panel as it stands; the caller holds mutex_.
Json PanelBench::current() const {
  Json s = panel::panel_state(*panel_);
  Json flight = nullptr;
  if (flight_) {
    Json columns = Json::array();
    for (const panel::FlightColumn& c : flight_->columns) columns.push_back(c.id);
    flight = {{"file", std::filesystem::path(flight_->path).filename().string()},
              {"start", flight_->start()},
              {"end", flight_->end()},
              {"columns", columns}};
  }
  s["flight"] = flight;
  s["time"] = time_ ? Json(json::number(*time_)) : Json(nullptr);
  const auto readers = panel_->readers();
  Json controls = Json::array();
  for (const auto& [id, range] : ranges_) {
    Json names = Json::array();
    // A variable may have a range and no reader, for example one found only in the flight; its
    // list of gauges is then empty.
    if (auto it = readers.find(id); it != readers.end())
      for (size_t g : it->second) names.push_back(panel::describe(panel_->gauges()[g].place));
    bool stepped = false;
    std::string name;  // the flight column's, where it names the variable
    if (flight_)
      for (const panel::FlightColumn& c : flight_->columns)
        if (c.id == id) stepped = c.stepped, name = c.name;
    const auto value = panel_->variables().find(id);
    controls.push_back({{"id", id},
                        {"min", range.first},
                        {"max", range.second},
                        {"value", json::number(value == panel_->variables().end() ? 0.0 : value->second)},
                        {"stepped", stepped},
                        {"name", name.empty() ? Json(nullptr) : Json(name)},
                        {"gauges", names}});
  }
  s["controls"] = controls;
  // After a failed refresh the gauge that failed and those after it were
  // not refreshed through: what they show is not current.
  const auto failed = panel_->failed();
  Json frame = Json::array();
  for (size_t i = 0; i < panel_->gauges().size(); ++i) {
    Json f = panel::gauge_frame(panel_->gauges()[i]);
    f["current"] = !failed || i < *failed;
    frame.push_back(std::move(f));
  }
  s["frame"] = frame;
  s["fault_gauge"] = failed ? Json(*failed) : Json(nullptr);
  s["refreshes"] = refreshes_;
  s["fault"] = fault_;
  s["live"] = live_ ? live_() : Json(nullptr);
  return s;
}

Reply PanelBench::state() {
  std::lock_guard lock(published_mutex_);
  Reply reply{200, published_, {}};
  // The feed's status as it is now, not as it was at the last refresh: a
  // feed that fell silent publishes nothing.
  if (live_) reply.body["live"] = live_();
  return reply;
}

Reply PanelBench::set_variables(const std::map<uint32_t, double>& values) {
  std::lock_guard lock(mutex_);
  // Every id is checked before the first is set, so a request with one unknown id changes nothing.
  for (const auto& [id, value] : values)
    if (!ranges_.count(id))
      return Reply::error(400, "'" + std::to_string(id) + "' is not a variable of this panel");
  for (auto [id, value] : values) panel_->set(id, value);
  refresh_and_publish();
  return {200, current(), {}};
}

Reply PanelBench::seek(double time) {
  if (!flight_) return Reply::error(409, "the panel was opened without a flight");
  // A time outside the flight goes to its nearer end: in a flight from 10 to 60, a seek to 75
  // lands on 60. Variables without a column keep the values they had.
  const double t = std::clamp(time, flight_->start(), flight_->end());
  std::lock_guard lock(mutex_);
  time_ = t;
  for (auto [id, value] : flight_->values_at(t)) panel_->set(id, value);
  refresh_and_publish();
  return {200, current(), {}};
}

int PanelBench::max_zoom() const {
  // 64-bit sides keep the products below from overflowing an int, and a side of 0 counts as 1.
  const int64_t w = std::max(panel_->file().width, 1), h = std::max(panel_->file().height, 1);
  int zoom = 1;
  // Tries the next zoom against both limits. A 1000 by 800 panel passes 3 (3000 along, 7,200,000
  // pixels) but not 4, whose 12,800,000 pixels exceed 8,388,608, so the answer is 3 if kMaxZoom
  // allows it. Zoom 1 is the least returned, whatever the panel's size.
  while (zoom < render::kMaxZoom && std::max(w, h) * (zoom + 1) <= kMaxPanelPictureSide &&
         w * h * (zoom + 1) * (zoom + 1) <= kMaxPanelPicturePixels)
    ++zoom;
  return zoom;
}

Reply PanelBench::picture(int zoom) {
  if (zoom == 0) zoom = 1;
  if (zoom < 1 || zoom > max_zoom())
    return Reply::error(400, "zoom " + std::to_string(zoom) + " is outside 1 to " +
                                 std::to_string(max_zoom()) + " for this panel");
  std::lock_guard lock(mutex_);
  // After a failed refresh no picture is given, since some gauges would show old content.
  if (!fault_.is_null()) return Reply::error(409, "no picture: " + fault_["message"].get<std::string>());
  // Drawn once a refresh at each zoom asked for: the same picture asked
  // for again costs nothing.
  if (auto cached = pngs_.find(zoom); cached != pngs_.end()) return {200, nullptr, cached->second};
  auto image = panel_->draw(zoom);
  if (!image) return Reply::error(409, "no picture: " + one_line(image.error()));
  auto png = render::encode_png(image.value());
  if (!png) return Reply::error(500, png.error().message);
  // Counted only once drawing and encoding have both succeeded; failures are not cached, so the
  // next request tries again.
  ++draws_;
  return {200, nullptr, pngs_.emplace(zoom, std::move(png).value()).first->second};
}

Reply PanelBench::click(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  // Extreme coordinates are pulled into -1 to 1,048,576 before the lookup; -1 is kept so that a
  // point left of or above the panel does not become pixel 0. The reply's "point" still carries
  // the numbers as asked.
  const panel::Panel::Hit hit = panel_->gauge_at(std::clamp<int32_t>(x, -1, 1 << 20),
                                                 std::clamp<int32_t>(y, -1, 1 << 20));
  // A click that hits no gauge is an ordinary answer with a null gauge, not an error.
  if (hit.gauge < 0) return {200, {{"point", {x, y}}, {"gauge", nullptr}}, {}};
  const panel::PanelGauge& g = panel_->gauges()[hit.gauge];
  Json answer = json::click(*g.module, hit.x, hit.y);
  answer["gauge"] = hit.gauge;
  answer["name"] = g.module->header().name;
  // Two modules may carry one gauge name: the place says which was hit.
  answer["place"] = panel::describe(g.place);
  answer["point"] = {x, y};
  answer["gauge_point"] = {hit.x, hit.y};
  return {200, answer, {}};
}

}  // namespace serve
