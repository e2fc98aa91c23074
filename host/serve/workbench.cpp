#include "workbench.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/text.h"
#include "render/module_scene.h"
#include "render/render.h"
#include "request.h"

namespace serve {

struct Workbench::Gauge {
  size_t index = 0;
  std::string path;
  std::string name;                      // the gauge name it is addressed by
  std::optional<gaugedata::GaugeData> data;
  std::string data_file;                 // the file data was read from
  std::string source_dir;                // where data files are looked for again
  gaugehost::LoadOptions load;
  std::atomic<uint64_t>* generation = nullptr;  // the workbench's change counter
  uint64_t loads = 0;                    // counts loads of the module
  std::string watched;                   // the source folder watched, if any
  Json build;                            // the last build of the live loop, or null

  std::mutex mutex;                      // held by the one request using this gauge
  std::unique_ptr<gaugehost::Module> module;  // null when the last load failed
  // The variables the module has read at any refresh so far, and where.
  std::map<uint32_t, std::set<std::string>> variables;
  // The values set through set_variables() since the last reset or reload:
  // a rebuild keeps them.
  std::map<uint32_t, double> set_by_user;
  uint64_t refreshes = 0;                // counts refreshes: a picture's version
  uint64_t instructions = 0;             // guest instructions of the last refresh
  Json fault;                            // the last refresh's failure (json::failure), or null
  std::optional<std::pair<int, int>> size;
  std::map<int, std::vector<uint8_t>> pictures;  // PNG by zoom, of what is drawn
  // What pictures and size show: the scene's elements and zones as of the
  // refresh that last changed them. A refresh that draws the same keeps
  // the pictures already made.
  std::optional<std::pair<std::vector<render::SceneElement>, std::vector<render::MouseZone>>> drawn;

  // The state as of the last change, for readers that must not wait for a
  // refresh in progress.
  mutable std::mutex published_mutex;
  Json published;

  void publish() {
    Json s = state();
    s["generation"] = generation ? ++*generation : 0;
    std::lock_guard lock(published_mutex);
    published = std::move(s);
  }
  Json last_published() const {
    std::lock_guard lock(published_mutex);
    return published;
  }

  // The values a gauge starts from: its data file's preview values.
  std::map<uint32_t, double> starting_values() const {
    return data ? data->preview_values : std::map<uint32_t, double>{};
  }

  // Reads the data file again: the one found before, or one added since.
  // An error leaves the data as it was and is returned.
  std::optional<std::string> reread_data() {
    auto found = find_gauge_data(path, source_dir);
    if (!found) return found.error().message;
    if (*found) {
      data = std::move((*found)->data);
      data_file = std::move((*found)->path);
    }
    return std::nullopt;
  }

  // Loads (or loads again) and refreshes at the starting values, with the
  // values the user set over them when kept.
  void start(bool keep_set = false) {
    if (!keep_set) set_by_user.clear();
    ++loads;
    module.reset();
    pictures.clear();
    size.reset();
    drawn.reset();
    auto loaded = gaugehost::Module::load(path, load);
    if (!loaded) {
      ++refreshes;
      fault = json::failure(loaded.error());
      instructions = 0;
      return;
    }
    module = std::move(loaded).value();
    std::map<uint32_t, double> values = starting_values();
    for (const auto& [id, value] : set_by_user) values[id] = value;
    run_refresh(values);
  }

  void run_refresh(const std::map<uint32_t, double>& values) {
    RefreshOutcome outcome = serve::refresh(*module, values);
    ++refreshes;
    instructions = outcome.instructions;
    fault = nullptr;
    if (!outcome.status) {
      fault = json::failure(outcome.status.error());
    }
    for (auto& [id, where] : variables_read(*module)) variables[id].merge(where);
    if (!fault.is_null()) {
      pictures.clear();
      size.reset();
      drawn.reset();
      return;
    }
    render::Scene scene = render::scene_of(*module);
    if (size && drawn && drawn->first == scene.elements && drawn->second == scene.zones) return;
    pictures.clear();
    size.reset();
    drawn.reset();
    if (auto image = render::render_scene(scene)) {
      size = std::make_pair(image->width, image->height);
      drawn.emplace(std::move(scene.elements), std::move(scene.zones));
    }
  }

  std::string fault_line() const { return fault.is_null() ? "" : fault["message"].get<std::string>(); }

  bool knows(uint32_t id) const { return variables.count(id) || (data && data->find(id)); }

  int max_zoom() const {
    const int longer = size ? std::max({size->first, size->second, 1}) : 1;
    return std::max(1, std::min(render::kMaxZoom, kMaxPictureSide / longer));
  }

  int default_zoom() const {
    if (!size) return 1;
    const int longer = std::max({size->first, size->second, 1});
    return std::max(1, kDefaultPictureSide / longer);
  }

  // The workbench's controls: every variable the data file describes or
  // the gauge has read at any refresh, with its range and current value.
  Json controls_json() const {
    std::vector<gaugedata::Variable> listed;
    if (data) listed = data->variables;
    for (const auto& [id, where] : variables)
      if (!data || !data->find(id)) listed.push_back({id, "", kDefaultMin, kDefaultMax});
    Json out = Json::array();
    for (const gaugedata::Variable& v : listed) {
      const auto read = variables.find(v.id);
      out.push_back({{"id", v.id},
                     {"description", v.description},
                     {"min", v.min},
                     {"max", v.max},
                     {"read", read != variables.end()},
                     {"where", read != variables.end() ? Json(read->second) : Json::array()},
                     {"value", json::number(module ? module->variable(v.id) : 0.0)}});
    }
    return out;
  }

  // The module's state as `gaugehost run --json --trace` prints it (empty
  // lists when the module did not load), then the workbench's own fields.
  Json state() const {
    const std::string file = std::filesystem::path(path).filename().string();
    Json s = module ? refreshed_state(*module)
                    : Json{{"file", file},
                           {"gauge", name},
                           {"fpu_control", load.fpu_control},
                           {"elements", Json::array()},
                           {"variables", Json::array()},
                           {"zones", Json::array()},
                           {"trace", Json::array()}};
    s["index"] = index;
    s["module"] = std::filesystem::path(path).stem().string();
    s["shows"] = data ? data->shows : "";
    s["data_file"] = data_file.empty() ? Json(nullptr) : Json(data_file);
    s["controls"] = controls_json();
    s["sweep"] = data ? Json(data->sweep.variable) : Json(nullptr);
    s["refreshes"] = refreshes;
    s["instructions"] = instructions;
    s["fault"] = fault;
    s["size"] = size ? Json{size->first, size->second} : Json(nullptr);
    s["zoom"] = default_zoom();
    s["max_zoom"] = max_zoom();
    s["loads"] = loads;
    s["watched"] = !watched.empty();
    s["build"] = build;
    return s;
  }
};


common::Result<std::optional<DataFile>> find_gauge_data(const std::string& module_path,
                                                      const std::string& source_dir) {
  return gaugedata::find_module_data(
      module_path, source_dir.empty() ? std::filesystem::path()
                                      : std::filesystem::path(source_dir) / "gauges");
}

Workbench::Workbench(std::vector<std::unique_ptr<Gauge>> gauges) : gauges_(std::move(gauges)) {
  for (auto& g : gauges_) {
    g->generation = &generation_;
    g->publish();
  }
}
Workbench::~Workbench() = default;

common::Result<std::unique_ptr<Workbench>> Workbench::open(const std::vector<std::string>& files,
                                                         const WorkbenchOptions& options) {
  std::vector<std::unique_ptr<Gauge>> gauges;
  for (const std::string& file : files) {
    auto g = std::make_unique<Gauge>();
    g->index = gauges.size();
    g->path = file;
    g->load = options.load;
    g->source_dir = options.source_dir;
    HOST_TRY_ASSIGN(found, find_gauge_data(file, options.source_dir));
    if (found) {
      g->data = std::move(found->data);
      g->data_file = std::move(found->path);
    }
    auto loaded = gaugehost::Module::load(file, options.load);
    // The name quoted, so that one with a newline in it stays on one line.
    if (!loaded) return loaded.error().within(common::quote(file, '"'));
    g->name = loaded.value()->header().name;
    g->module = std::move(loaded).value();
    g->loads = 1;
    g->run_refresh(g->starting_values());
    g->publish();
    gauges.push_back(std::move(g));
  }
  return std::unique_ptr<Workbench>(new Workbench(std::move(gauges)));
}

common::Result<size_t> Workbench::find(const std::string& ref) const {
  const std::string none = "no gauge '" + ref + "' (use an index from 0 or a gauge name)";
  if (auto index = parse_id(ref); index && std::to_string(*index) == ref) {
    if (*index < gauges_.size()) return static_cast<size_t>(*index);
    return common::make_error(none);
  }
  std::vector<const Gauge*> named;
  for (const auto& g : gauges_)
    if (g->name == ref) named.push_back(g.get());
  if (named.empty()) return common::make_error(none);
  if (named.size() == 1) return named.front()->index;
  // Two modules may carry one gauge name: which one is not guessed.
  std::string which;
  for (const Gauge* g : named)
    which += (which.empty() ? "" : ", ") + std::to_string(g->index) + " (" +
             std::filesystem::path(g->path).filename().string() + ")";
  return common::make_error("the gauge name '" + ref + "' is shared by gauges " + which +
                            ": use an index");
}

Reply Workbench::list() {
  Json all = Json::array();
  for (const auto& g : gauges_) all.push_back(g->last_published());
  return {200, {{"gauges", std::move(all)}}, {}};
}

Reply Workbench::state(size_t gauge) { return {200, gauges_.at(gauge)->last_published(), {}}; }

Reply Workbench::set_variables(size_t gauge, const std::map<uint32_t, double>& values) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  if (!g.module) return Reply::error(409, "the module is not loaded: " + g.fault_line());
  for (const auto& [id, value] : values)
    if (!g.knows(id))
      return Reply::error(400, "the gauge " + g.name + " reads no variable " + std::to_string(id));
  g.run_refresh(values);
  for (const auto& [id, value] : values) g.set_by_user[id] = value;
  g.publish();
  return {200, g.last_published(), {}};
}

Reply Workbench::picture(size_t gauge, int zoom) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  if (!g.module || !g.size)
    return Reply::error(409, "no picture: " + (g.fault.is_null() ? "the gauge did not draw" : g.fault_line()));
  if (zoom == 0) zoom = g.default_zoom();
  if (zoom < 1 || zoom > g.max_zoom())
    return Reply::error(400, "zoom " + std::to_string(zoom) + " is outside 1 to " +
                                 std::to_string(g.max_zoom()));
  auto cached = g.pictures.find(zoom);
  if (cached == g.pictures.end()) {
    auto png = picture_png(*g.module, zoom);
    if (!png) return Reply::error(409, "no picture: " + one_line(png.error()));
    cached = g.pictures.emplace(zoom, std::move(png).value()).first;
  }
  return {200, nullptr, cached->second};
}

int Workbench::max_zoom(size_t gauge) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  return g.max_zoom();
}

Reply Workbench::click(size_t gauge, int32_t x, int32_t y) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  if (!g.module) return Reply::error(409, "the module is not loaded: " + g.fault_line());
  return {200, json::click(*g.module, x, y), {}};
}

Reply Workbench::reload(size_t gauge) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  const auto data_error = g.reread_data();
  g.start();
  if (data_error) g.fault = json::failure(common::Error{*data_error, std::nullopt});
  g.publish();
  return {200, g.last_published(), {}};
}

Reply Workbench::reset(size_t gauge) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  if (!g.module) return Reply::error(409, "the module is not loaded: " + g.fault_line());
  std::map<uint32_t, double> values;
  for (const auto& [id, where] : g.variables) values[id] = 0;
  if (g.data)
    for (const gaugedata::Variable& v : g.data->variables) values[v.id] = 0;
  for (const auto& [id, value] : g.starting_values()) values[id] = value;
  g.set_by_user.clear();
  g.run_refresh(values);
  g.publish();
  return {200, g.last_published(), {}};
}

void Workbench::watch(size_t gauge, const std::string& folder) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  g.watched = folder;
  watching_ = true;
  g.publish();
}

void Workbench::building(size_t gauge, const std::string& changed) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  g.build = {{"state", "building"}, {"changed", changed}, {"seconds", nullptr}, {"log", ""}};
  g.publish();
}

void Workbench::built(size_t gauge, bool ok, const std::string& changed, double seconds,
                      const std::string& log) {
  Gauge& g = *gauges_.at(gauge);
  std::lock_guard lock(g.mutex);
  g.build = {{"state", ok ? "built" : "failed"},
             {"changed", changed},
             {"seconds", seconds},
             {"log", ok ? std::string() : log}};
  if (ok) {
    const auto data_error = g.reread_data();
    g.start(true);
    if (data_error) g.fault = json::failure(common::Error{*data_error, std::nullopt});
  }
  g.publish();
}

Reply Workbench::changes() const {
  return {200, {{"generation", generation_.load()}, {"watching", watching_.load()}}, {}};
}

}  // namespace serve
