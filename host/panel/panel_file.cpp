#include "panel_file.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/file.h"
#include "common/json_message.h"

namespace panel {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A problem in the file: thrown while reading, turned into one Error. at is
// the value at fault (an object for a key it lacks), for its line and column.
struct Bad {
  std::string what;
  const json* at = nullptr;
};

// The line and column (both from 1) of a byte offset in text.
std::string line_column(const std::string& text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') ++line, column = 1;
    else ++column;
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// The path (object keys and array indexes) from root to the value at
// address target; false when it is not within root.
bool path_to(const json& root, const json* target, std::vector<std::string>& path) {
  if (&root == target) return true;
  if (root.is_object()) {
    for (auto it = root.begin(); it != root.end(); ++it) {
      path.push_back(it.key());
      if (path_to(it.value(), target, path)) return true;
      path.pop_back();
    }
  } else if (root.is_array()) {
    for (size_t i = 0; i < root.size(); ++i) {
      path.push_back(std::to_string(i));
      if (path_to(root[i], target, path)) return true;
      path.pop_back();
    }
  }
  return false;
}

// Where the value at path starts in text, which parsed as JSON: a walk over
// the text that skips what is not on the path. npos when a key is written
// with escapes (it is then not found).
class Locator {
 public:
  explicit Locator(const std::string& text) : t_(text) {}

  size_t find(const std::vector<std::string>& path) {
    size_t p = space(0);
    for (const std::string& step : path) {
      if (p >= t_.size()) return std::string::npos;
      if (t_[p] == '{') {
        p = space(p + 1);
        while (p < t_.size() && t_[p] == '"') {
          const size_t key_end = string_end(p);
          const bool match = t_.compare(p + 1, key_end - p - 2, step) == 0 && key_end - p - 2 == step.size();
          p = space(space(key_end) + 1);  // past the colon
          if (match) break;
          p = space(value_end(p));
          if (p < t_.size() && t_[p] == ',') p = space(p + 1);
          else return std::string::npos;
        }
      } else if (t_[p] == '[') {
        const size_t index = std::stoul(step);
        p = space(p + 1);
        for (size_t i = 0; i < index; ++i) {
          p = space(value_end(p));
          if (p < t_.size() && t_[p] == ',') p = space(p + 1);
          else return std::string::npos;
        }
      } else {
        return std::string::npos;
      }
    }
    return p;
  }

 private:
  size_t space(size_t p) const {
    while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t' || t_[p] == '\n' || t_[p] == '\r')) ++p;
    return p;
  }
  // Just past the string that starts at p (a quote).
  size_t string_end(size_t p) const {
    for (++p; p < t_.size(); ++p) {
      if (t_[p] == '\\') ++p;
      else if (t_[p] == '"') return p + 1;
    }
    return t_.size();
  }
  // Just past the value that starts at p.
  size_t value_end(size_t p) const {
    if (p >= t_.size()) return p;
    if (t_[p] == '"') return string_end(p);
    if (t_[p] == '{' || t_[p] == '[') {
      int depth = 0;
      for (; p < t_.size(); ++p) {
        if (t_[p] == '"') p = string_end(p) - 1;
        else if (t_[p] == '{' || t_[p] == '[') ++depth;
        else if ((t_[p] == '}' || t_[p] == ']') && --depth == 0) return p + 1;
      }
      return p;
    }
    while (p < t_.size() && std::string_view(",]} \t\r\n").find(t_[p]) == std::string_view::npos) ++p;
    return p;
  }
  const std::string& t_;
};

const json& member(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw Bad{where + "\"" + key + "\" is missing", &object};
  return *it;
}

int32_t whole(const json& value, int64_t min, int64_t max, const std::string& where) {
  if (!value.is_number_integer() || value.get<int64_t>() < min || value.get<int64_t>() > max ||
      (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(max)))
    throw Bad{where + " must be a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max),
              &value};
  return static_cast<int32_t>(value.get<int64_t>());
}

// [a, b], each a whole number within [min, max].
std::pair<int32_t, int32_t> pair_of(const json& value, int64_t min, int64_t max,
                                    const std::string& where) {
  if (!value.is_array() || value.size() != 2)
    throw Bad{where + " must be a pair [" + (min > 0 ? "width, height" : "x, y") + "]", &value};
  return {whole(value[0], min, max, where + "[0]"), whole(value[1], min, max, where + "[1]")};
}

std::string text_of(const json& value, const std::string& where) {
  if (!value.is_string() || value.get<std::string>().empty())
    throw Bad{where + " must be a non-empty string", &value};
  return value.get<std::string>();
}

// "#rrggbb".
std::optional<pe::Rgb> colour_of(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint8_t c[3];
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char ch = text[1 + 2 * i + k];
      int d = ch >= '0' && ch <= '9' ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    c[i] = static_cast<uint8_t>(v);
  }
  return pe::Rgb{c[0], c[1], c[2]};
}

std::string resolve(const std::string& folder, const std::string& relative) {
  const fs::path p(relative);
  return (p.is_absolute() || folder.empty() ? p : fs::path(folder) / p).lexically_normal().string();
}

void only(const json& object, std::initializer_list<const char*> keys, const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* k : keys) known |= key == k;
    if (!known) throw Bad{where + "\"" + key + "\" is not a panel key", &value};
  }
}

PanelFile read(const json& doc, const std::string& path, const std::string& folder) {
  if (!doc.is_object()) throw Bad{"the panel must be a JSON object", &doc};
  only(doc, {"name", "size", "background", "scaling", "gauges"}, "");
  PanelFile p;
  p.path = path;
  p.name = text_of(member(doc, "name", ""), "\"name\"");
  std::tie(p.width, p.height) = pair_of(member(doc, "size", ""), 1, kMaxPanelSide, "\"size\"");
  if (auto it = doc.find("background"); it != doc.end()) {
    const std::string bg = text_of(*it, "\"background\"");
    if (bg[0] == '#') {
      auto c = colour_of(bg);
      if (!c) throw Bad{"\"background\": '" + bg + "' is not a colour #rrggbb", &*it};
      p.colour = *c;
    } else {
      std::string ext = fs::path(bg).extension().string();
      for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (ext != ".png")
        throw Bad{"\"background\": '" + bg + "' is neither a colour \"#rrggbb\" nor a PNG file (.png)",
                  &*it};
      p.picture = resolve(folder, bg);
    }
  }
  if (auto it = doc.find("scaling"); it != doc.end()) {
    const std::string how = it->is_string() ? it->get<std::string>() : std::string();
    if (how == "auto") p.scaling = Scaling::kAuto;
    else if (how == "smooth") p.scaling = Scaling::kSmooth;
    else if (how == "pixels") p.scaling = Scaling::kPixels;
    else throw Bad{"\"scaling\" must be \"auto\", \"smooth\" or \"pixels\"", &*it};
  }
  const json& gauges = member(doc, "gauges", "");
  if (!gauges.is_array() || gauges.empty() || gauges.size() > kMaxGauges)
    throw Bad{"\"gauges\" must be a list of 1 to " + std::to_string(kMaxGauges) + " gauges", &gauges};
  for (size_t i = 0; i < gauges.size(); ++i) {
    const std::string where = "\"gauges\"[" + std::to_string(i) + "]";
    const json& g = gauges[i];
    if (!g.is_object()) throw Bad{where + " must be an object", &g};
    only(g, {"module", "at", "size"}, where + ": ");
    GaugePlace place;
    place.module = resolve(folder, text_of(member(g, "module", where + ": "), where + ".module"));
    std::tie(place.x, place.y) =
        pair_of(member(g, "at", where + ": "), -kMaxPanelSide, kMaxPanelSide, where + ".at");
    if (auto it = g.find("size"); it != g.end()) {
      auto [w, h] = pair_of(*it, 1, kMaxPanelSide, where + ".size");
      place.width = w, place.height = h;
    }
    p.gauges.push_back(place);
  }
  return p;
}

}  // namespace

std::string describe(const GaugePlace& place) {
  return fs::path(place.module).filename().string() + " at [" + std::to_string(place.x) + ", " +
         std::to_string(place.y) + "]";
}

common::Result<PanelFile> parse_panel(const std::string& text, const std::string& path,
                                    const std::string& folder) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    return common::make_error(path + ":" + line_column(text, e.byte == 0 ? 0 : e.byte - 1) +
                            ": not JSON: " + common::json_message(e, true));
  }
  try {
    return read(doc, path, folder);
  } catch (const Bad& bad) {
    std::vector<std::string> steps;
    size_t at = std::string::npos;
    if (bad.at && path_to(doc, bad.at, steps)) at = Locator(text).find(steps);
    return common::make_error(path + (at == std::string::npos ? "" : ":" + line_column(text, at)) +
                            ": " + bad.what);
  }
}

common::Result<PanelFile> read_panel_file(const std::string& path) {
  auto bytes = common::read_regular_file(path, kMaxPanelFile);
  if (!bytes) return bytes.error().within(path);
  const std::string text(bytes->begin(), bytes->end());
  return parse_panel(text, path, fs::path(path).parent_path().string());
}

}  // namespace panel
