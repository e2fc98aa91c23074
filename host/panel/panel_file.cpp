/*
 * Turns the JSON text of a panel file into a checked PanelFile, or into one Error that says where
 * the fault lies. read_panel_file() fetches the text, parse_panel() parses it, and read() walks
 * the document key by key through small checking helpers. Those helpers report a fault by throwing
 * Bad, which parse_panel() catches and converts, so it does not leave this code. Bad carries the
 * address of a value in the document, which is why the helpers pass JSON by reference.
 */
#include "panel_file.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/text.h"
#include "json_place.h"

namespace panel {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A problem in the file: thrown while reading, turned into one Error. at is
// the value at fault (an object for a key it lacks), for its line and column.
struct Bad {
  std::string what;
  // Must point into the parsed document itself: place_of() searches by address, so a copy of the
  // value would get no line and column.
  const json* at = nullptr;
};

// Returns a reference into object, not a copy, so a later check can still report the value's
// place.
const json& member(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw Bad{where + "\"" + key + "\" is missing", &object};
  return *it;
}

// The unsigned test catches numbers beyond int64_t, which get<int64_t>() would wrap:
// 18446744073709551615 reads as -1 and could pass a negative min. A number written as 5.0 is a
// float to the parser and is refused.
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
  // The lower bound picks the wording: sizes start at 1, while places may be zero or negative.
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
      // Two digits make one byte, high digit first: "1a" gives 1, then 1 * 16 + 10 = 26.
      v = v * 16 + d;
    }
    c[i] = static_cast<uint8_t>(v);
  }
  return pe::Rgb{c[0], c[1], c[2]};
}

// An absolute path, or one without a folder to start from, keeps its own base. Normalising works
// on the text alone and does not look at the disk: "panels" with "../gauges/a.dll" becomes
// "gauges/a.dll".
std::string resolve(const std::string& folder, const std::string& relative) {
  const fs::path p(relative);
  return (p.is_absolute() || folder.empty() ? p : fs::path(folder) / p).lexically_normal().string();
}

// Refusing unknown keys turns a misspelt optional key into an error instead of a silently used
// default.
void only(const json& object, std::initializer_list<const char*> keys, const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* k : keys) known |= key == k;
    if (!known) throw Bad{where + common::quote(key, '"', 40) + " is not a panel key", &value};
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
    // text_of() has refused an empty string, so bg[0] exists. A leading '#' settles the matter:
    // such a text must be a colour and is not tried as a file name.
    if (bg[0] == '#') {
      auto c = colour_of(bg);
      if (!c) throw Bad{"\"background\": " + common::quote(bg) + " is not a colour #rrggbb", &*it};
      p.colour = *c;
    } else {
      std::string ext = fs::path(bg).extension().string();
      // std::tolower() is undefined for negative values, which a plain char may hold, hence the
      // cast. "Back.PNG" passes the test below.
      for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (ext != ".png")
        throw Bad{"\"background\": " + common::quote(bg) + " is neither a colour \"#rrggbb\" nor a PNG file (.png)",
                  &*it};
      p.picture = resolve(folder, bg);
    }
  }
  if (auto it = doc.find("scaling"); it != doc.end()) {
    // A value that is not a string ends in the same error as an unknown word.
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
    // The two prefixes serve two faults: a missing key reads "gauges"[2]: "module" is missing, a
    // bad value "gauges"[2].module must be a non-empty string.
    place.module = resolve(folder, text_of(member(g, "module", where + ": "), where + ".module"));
    // Negative places let a gauge hang over the left or top edge; Panel::load() refuses one that
    // lies wholly outside, once its size is known.
    std::tie(place.x, place.y) =
        pair_of(member(g, "at", where + ": "), -kMaxPanelSide, kMaxPanelSide, where + ".at");
    // Without "size" both sides stay unset, and Panel::load() uses the gauge's own.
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
  auto parsed = common::parse_json(text, path);
  if (!parsed) return parsed.error();
  const json& doc = parsed.value();
  // doc has to outlive the handler, because bad.at points into it.
  try {
    return read(doc, path, folder);
  } catch (const Bad& bad) {
    // When place_of() finds nothing it adds nothing, and the message is just the path and the
    // fault.
    return common::make_error(path + place_of(text, doc, bad.at) + ": " + bad.what);
  }
}

common::Result<PanelFile> read_panel_file(const std::string& path) {
  auto text = common::read_text_file(path, kMaxPanelFile);
  if (!text) return text.error().within(path);
  // For a bare file name the parent path is empty, so resolve() leaves the file's relative paths
  // as they are.
  return parse_panel(text.value(), path, fs::path(path).parent_path().string());
}

}  // namespace panel
