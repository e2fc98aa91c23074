/*
 * Reads a gauge's JSON data file into a GaugeData and stops at the first thing wrong in it. parse
 * walks the document with small helpers that throw Bad, and parse_gauge catches that and returns
 * an Error naming the file. read_gauge, read_gauges and find_module_data locate files and all end
 * in parse_gauge. Within parse the order matters: the variables come first, because the preview
 * and the sweep look up their ids among them.
 */
#include "gaugedata/gauge_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/text.h"
#include "common/variable_id.h"

namespace gaugedata {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A data file is a page of JSON; this is far more than any needs.
constexpr uint64_t kMaxDataFile = 1 << 20;

// A problem in the file: thrown while reading, turned into one Error.
struct Bad {
  // Says where in the document the problem is, but not in which file; parse_gauge puts the path in
  // front.
  std::string what;
};

// The reference returned points into object, so it is good only as long as the parsed document
// lives. Optional members are looked up with find instead.
const json& member(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw Bad{where + ": \"" + key + "\" is missing"};
  return *it;
}

std::string text(const json& value, const std::string& where) {
  if (!value.is_string() || value.get<std::string>().empty())
    throw Bad{where + " must be a non-empty string"};
  return value.get<std::string>();
}

double number(const json& value, const std::string& where) {
  if (!value.is_number()) throw Bad{where + " must be a number"};
  return value.get<double>();
}

uint32_t variable_id(const json& value, const std::string& where) {
  // The value is held to 32 bits before the cast, which would otherwise turn 4294967297 into 1.
  // Negative numbers and ones with a fraction part, such as 328.0, are not unsigned integers and
  // fail at the first test.
  if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max() ||
      !common::file_may_name(static_cast<uint32_t>(value.get<uint64_t>())))
    throw Bad{where + " must be a variable id from " + common::kFileVariableIdRange};
  return static_cast<uint32_t>(value.get<uint64_t>());
}

// {"328": 8191.5, ...}: values by variable id, each a declared variable.
std::map<uint32_t, double> values_of(const json& object, const GaugeData& g,
                                     const std::string& where) {
  if (!object.is_object()) throw Bad{where + " must be an object of id: value"};
  std::map<uint32_t, double> values;
  for (const auto& [key, value] : object.items()) {
    const std::optional<uint32_t> id = common::parse_variable_id(key);
    if (!id) throw Bad{where + ": " + common::quote(key, '"', 40) + " is not a variable id"};
    // This needs g.variables to be complete, so parse may call values_of only after it has read
    // "variables".
    if (!g.find(*id)) throw Bad{where + ": variable " + key + " is not among \"variables\""};
    values[*id] = number(value, where + "." + key);
  }
  return values;
}

// An empty list is refused as well, so callers may count on at least one number.
std::vector<double> finite_numbers(const json& value, const std::string& where) {
  if (!value.is_array() || value.empty()) throw Bad{where + " must be a non-empty list of numbers"};
  std::vector<double> out;
  for (const json& v : value) {
    out.push_back(number(v, where));
    if (!std::isfinite(out.back())) throw Bad{where + " must be finite"};
  }
  return out;
}

// Checks one callback against those already in g. parse appends the result after this returns, so
// a callback is not compared with itself.
CallbackData callback(const json& c, const GaugeData& g) {
  if (!c.is_object()) throw Bad{"each of \"callbacks\" must be an object"};
  CallbackData out;
  // The name is read first because the messages after it use it to say which callback is wrong.
  out.name = text(member(c, "name", "a callback"), "a callback's \"name\"");
  const std::string where = "callback " + common::quote(out.name, '"', 40);
  const json& element = member(c, "element", where);
  if (!element.is_number_unsigned() || element.get<uint64_t>() > 255)
    throw Bad{where + ": \"element\" must be an element index from 0 to 255"};
  out.element = element.get<size_t>();
  out.role = text(member(c, "role", where), where + ": \"role\"");
  static const std::set<std::string> kRoles = {"text", "state", "x", "y", "turn"};
  if (!kRoles.count(out.role))
    throw Bad{where + ": \"role\" must be text, state, x, y or turn"};
  // Both the name and the pair of element and role must be unique: element 3 may have an "x" and a
  // "y" callback, but not two for "x".
  for (const CallbackData& other : g.callbacks) {
    if (other.name == out.name) throw Bad{where + " is named twice"};
    if (other.element == out.element && other.role == out.role)
      throw Bad{where + ": element " + std::to_string(out.element) + " has its " + out.role +
                " callback named already"};
  }
  if (auto v = c.find("variables"); v != c.end()) {
    if (!v->is_array() || v->empty() || v->size() > 3)
      throw Bad{where + ": \"variables\" must list one to three variable ids"};
    // These ids are checked for their range alone; unlike those in values_of, they need not be
    // declared among the gauge's variables.
    for (const json& id : *v) out.variables.push_back(variable_id(id, where + ": \"variables\""));
  }
  // "bench" may be left out, but once it is there its "values", "search" and "speed" are all
  // required.
  if (auto b = c.find("bench"); b != c.end()) {
    if (!b->is_object()) throw Bad{where + ": \"bench\" must be an object"};
    out.bench = true;
    out.representative = finite_numbers(member(*b, "values", where), where + ": \"bench\".\"values\"");
    const auto search = finite_numbers(member(*b, "search", where), where + ": \"bench\".\"search\"");
    // The size is tested first, so the two elements exist when they are compared. Equal bounds are
    // refused too, as they leave nothing to search.
    if (search.size() != 2 || !(search[0] < search[1]))
      throw Bad{where + ": \"bench\".\"search\" must be [low, high] with low < high"};
    out.search_low = search[0];
    out.search_high = search[1];
    out.speed = number(member(*b, "speed", where), where + ": \"bench\".\"speed\"");
  }
  return out;
}

GaugeData parse(const json& root, const fs::path& folder) {
  if (!root.is_object()) throw Bad{"the file must hold one object"};
  GaugeData g;
  g.folder = folder;
  g.module = text(member(root, "module", "top"), "\"module\"");
  const std::string folder_name = folder.filename().string();
  // The folder's name has to match the module's. find_module_data meets this for a file beside a
  // module by passing a folder path that ends in the module's stem.
  if (g.module != folder_name)
    throw Bad{"\"module\" is " + common::quote(g.module, '"', 40) + " but the folder is " +
              common::quote(folder_name, '"')};
  g.gauge = text(member(root, "gauge", "top"), "\"gauge\"");
  // An absent optional member leaves the field as GaugeData sets it up; one that is present but of
  // the wrong type is an error.
  if (auto it = root.find("shows"); it != root.end()) g.shows = text(*it, "\"shows\"");
  if (auto it = root.find("imports"); it != root.end()) {
    if (!it->is_array()) throw Bad{"\"imports\" must be a list of library names"};
    for (const json& library : *it) g.imports.push_back(text(library, "each of \"imports\""));
  }
  if (auto it = root.find("mouse_list"); it != root.end()) {
    if (!it->is_boolean()) throw Bad{"\"mouse_list\" must be true or false"};
    g.mouse_list = it->get<bool>();
  }

  const json& variables = member(root, "variables", "top");
  if (!variables.is_array() || variables.empty())
    throw Bad{"\"variables\" must be a non-empty list"};
  for (const json& v : variables) {
    // Made before the object test, so it has to cope with anything: an entry that is no object, or
    // has no id, is called "?". dump() also shows an id of the wrong type as it was written.
    const std::string where = "variable " + (v.is_object() && v.contains("id") ? v["id"].dump() : "?");
    if (!v.is_object()) throw Bad{"each of \"variables\" must be an object"};
    Variable var;
    var.id = variable_id(member(v, "id", where), where + ": \"id\"");
    // var is not in the list yet, so a match means an earlier entry has the same id.
    if (g.find(var.id)) throw Bad{where + " is declared twice"};
    var.description = text(member(v, "description", where), where + ": \"description\"");
    var.min = number(member(v, "min", where), where + ": \"min\"");
    var.max = number(member(v, "max", where), where + ": \"max\"");
    // A range of no width, with min equal to max, is refused along with a reversed one. The sweep
    // relies on this when it falls back to the variable's own range.
    if (!std::isfinite(var.min) || !std::isfinite(var.max) || !(var.min < var.max))
      throw Bad{where + ": the range needs finite \"min\" < \"max\""};
    g.variables.push_back(var);
  }

  if (auto it = root.find("preview"); it != root.end()) {
    if (!it->is_object()) throw Bad{"\"preview\" must be an object"};
    if (auto values = it->find("values"); values != it->end())
      g.preview_values = values_of(*values, g, "\"preview\".\"values\"");
    if (auto zones = it->find("zones"); zones != it->end()) {
      if (!zones->is_boolean()) throw Bad{"\"preview\".\"zones\" must be true or false"};
      g.preview_zones = zones->get<bool>();
    }
  }

  // Without a "sweep" the first variable is swept over its range.
  g.sweep.variable = g.variables.front().id;
  g.sweep.steps = 5;
  // A named empty object, so that the reference below has something to bind to when there is no
  // "sweep". The lookups then all miss and the defaults stand, with no separate path.
  const json no_sweep = json::object();
  auto sweep_it = root.find("sweep");
  const json& sweep = sweep_it == root.end() ? no_sweep : *sweep_it;
  if (!sweep.is_object()) throw Bad{"\"sweep\" must be an object"};
  if (auto v = sweep.find("variable"); v != sweep.end())
    g.sweep.variable = variable_id(*v, "\"sweep\".\"variable\"");
  // Looked up after a "variable" member may have replaced the default. The pointer goes into
  // g.variables, which must not grow while swept is in use.
  const Variable* swept = g.find(g.sweep.variable);
  if (!swept)
    throw Bad{"\"sweep\".\"variable\" " + std::to_string(g.sweep.variable) +
              " is not among \"variables\""};
  if (auto steps = sweep.find("steps"); steps != sweep.end()) {
    // Compared as a 64-bit number before it is read as int, so a huge value is refused rather than
    // cut down to one that fits.
    if (!steps->is_number_integer() || steps->get<int64_t>() < 2 || steps->get<int64_t>() > 100)
      throw Bad{"\"sweep\".\"steps\" must be a whole number from 2 to 100"};
    g.sweep.steps = steps->get<int>();
  }
  if (auto values = sweep.find("values"); values != sweep.end())
    g.sweep.values = values_of(*values, g, "\"sweep\".\"values\"");
  auto from = sweep.find("from");
  auto to = sweep.find("to");
  // Either end can be given alone: for a variable from 0 to 100, "to": 50 sweeps from 0 to 50.
  // from may be the larger one, for a sweep downwards; only equal ends are refused.
  g.sweep.from = from == sweep.end() ? swept->min : number(*from, "\"sweep\".\"from\"");
  g.sweep.to = to == sweep.end() ? swept->max : number(*to, "\"sweep\".\"to\"");
  if (!std::isfinite(g.sweep.from) || !std::isfinite(g.sweep.to) || g.sweep.from == g.sweep.to)
    throw Bad{"\"sweep\": \"from\" and \"to\" must be finite and differ"};

  if (auto it = root.find("callbacks"); it != root.end()) {
    if (!it->is_array()) throw Bad{"\"callbacks\" must be a list"};
    // Added one by one, so that callback() can compare the next one with those before it.
    for (const json& c : *it) g.callbacks.push_back(callback(c, g));
  }
  return g;
}

}  // namespace

// The pointer goes into variables and becomes invalid when that vector grows; null means that the
// id is not declared.
const Variable* GaugeData::find(uint32_t id) const {
  for (const Variable& v : variables)
    if (v.id == id) return &v;
  return nullptr;
}

// Nothing is read from disk here: folder serves for the module name check, the stored path and the
// messages. This lets find_module_data pass a folder that need not exist.
common::Result<GaugeData> parse_gauge(const std::string& text, const fs::path& folder) {
  const std::string where = (folder / "gauge.json").string();
  auto root = common::parse_json(text, where);
  if (!root) return root.error();
  try {
    return parse(root.value(), folder);
  } catch (const Bad& bad) {
    return common::make_error(where + ": " + bad.what);
  }
}

common::Result<GaugeData> read_gauge(const fs::path& folder) {
  const fs::path path = folder / "gauge.json";
  auto text = common::read_text_file(path.string(), kMaxDataFile);
  if (!text) return text.error().within(path.string());
  return parse_gauge(text.value(), folder);
}

common::Result<std::vector<GaugeData>> read_gauges(const fs::path& gauges_dir) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(gauges_dir, error))
    if (entry.is_directory() && fs::exists(entry.path() / "gauge.json")) folders.push_back(entry.path());
  // A directory that can't be opened gives a loop with no turns, so its error is reported here,
  // before the empty result could be taken for a directory without gauges.
  if (error) return common::make_error(gauges_dir.string() + ": " + error.message());
  // Directory iteration has no set order; sorting makes the result the same on each run.
  std::sort(folders.begin(), folders.end());
  std::vector<GaugeData> gauges;
  for (const fs::path& folder : folders) {
    HOST_TRY_ASSIGN(g, read_gauge(folder));
    gauges.push_back(std::move(g));
  }
  if (gauges.empty()) return common::make_error(gauges_dir.string() + ": no gauge folder (<name>/gauge.json)");
  return gauges;
}

common::Result<std::optional<DataFile>> find_module_data(const fs::path& module,
                                                       const fs::path& gauges_dir) {
  const std::string stem = module.stem().string();
  // For the module a/alt.gau this is a/alt.json. It takes precedence over gauges_dir, and if it is
  // there but wrong, its error is returned without trying the other place.
  const fs::path beside = fs::path(module).replace_extension(".json");
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) {
    auto text = common::read_text_file(beside.string(), kMaxDataFile);
    if (!text) return text.error().within(beside.string());
    // Read as if it were the gauge.json of a folder named after the module;
    // its errors then name the file it really is.
    const fs::path folder = beside.parent_path() / stem;
    auto data = parse_gauge(text.value(), folder);
    if (!data) {
      const std::string as_read = (folder / "gauge.json").string();
      std::string message = data.error().message;
      if (message.rfind(as_read, 0) == 0) message.erase(0, as_read.size());
      else message = ": " + message;
      return common::make_error(beside.string() + message);
    }
    return std::optional<DataFile>({beside.string(), std::move(data).value()});
  }
  // Finding no data file is not an error: the result is then an empty optional, both here and when
  // the module has no folder in gauges_dir.
  if (gauges_dir.empty()) return std::optional<DataFile>();
  const fs::path folder = gauges_dir / stem;
  if (!fs::is_regular_file(folder / "gauge.json", ec)) return std::optional<DataFile>();
  HOST_TRY_ASSIGN(data, read_gauge(folder));
  return std::optional<DataFile>({(folder / "gauge.json").string(), std::move(data)});
}

}  // namespace gaugedata
