/*
 * Turns the JSON text of a feed into a Feed, or into one error that points at the value at fault.
 * The checks throw a Bad holding a pointer into the parsed document, and parse_feed catches it and
 * turns that pointer into a place in the text. Reading stops at the first fault, so a Feed is
 * returned only when the whole document has passed. The order of "fields" is kept, since a line's
 * numbers are matched to fields by position.
 */
#include "feed_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <set>

#include "common/text.h"
#include "common/json_text.h"
#include "panel/json_place.h"

namespace feed {

namespace {

using nlohmann::json;

// A problem in the file, at the value `at` (an object for a key it lacks).
struct Bad {
  std::string what;
  const json* at = nullptr;
};

// Refusing unknown keys makes a misspelt optional key, say "ofset", an error instead of a field
// that quietly keeps its default.
void only(const json& object, std::initializer_list<const char*> keys, const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* k : keys) known |= key == k;
    if (!known) throw Bad{where + "\"" + key + "\" is not a feed key", &value};
  }
}

// The reference returned points into the document, so its address can go into a Bad later.
const json& member(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw Bad{where + "\"" + key + "\" is missing", &object};
  return *it;
}

// Plain ASCII ranges, so the locale has no say and bytes above 0x7f are refused.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string name_of(const json& value, const std::string& where) {
  const std::string what = where + " must be 1 to " + std::to_string(kMaxFieldName) +
                           " letters, digits, '-' or '_'";
  if (!value.is_string()) throw Bad{what, &value};
  const std::string s = value.get<std::string>();
  if (s.empty() || s.size() > kMaxFieldName) throw Bad{what, &value};
  for (char c : s)
    if (!name_char(c)) throw Bad{what, &value};
  return s;
}

// A property path as the simulator names it: "/" then steps of name
// characters and '.', each with an optional "[N]".
std::string property_of(const json& value, const std::string& where) {
  const std::string what = where + " must be a property path like \"/a/b[1]/c\" (at most " +
                           std::to_string(kMaxProperty) + " characters)";
  if (!value.is_string()) throw Bad{what, &value};
  const std::string s = value.get<std::string>();
  if (s.size() < 2 || s.size() > kMaxProperty || s[0] != '/') throw Bad{what, &value};
  size_t i = 0;
  // Each pass takes one step. For "/a/b[1]/c" the passes start at offsets 0, 2 and 7, the second
  // taking "[1]" along.
  while (i < s.size()) {
    // Whatever the last step left over must be a new "/", so "/a[1][2]" fails here at the second
    // "[".
    if (s[i] != '/') throw Bad{what, &value};
    const size_t start = ++i;
    while (i < s.size() && (name_char(s[i]) || s[i] == '.')) ++i;
    // An empty step is refused: "//a" and "/a/" both end here.
    if (i == start) throw Bad{what, &value};
    if (i < s.size() && s[i] == '[') {
      const size_t digits = ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      // Catches "[]" (no digits), "[1" (text ended) and "[1x]" (something other than the bracket).
      if (i == digits || i >= s.size() || s[i] != ']') throw Bad{what, &value};
      ++i;
    }
  }
  return s;
}

double number_of(const json& value, const std::string& where) {
  // Whole numbers pass too and become doubles.
  if (!value.is_number() || !std::isfinite(value.get<double>()))
    throw Bad{where + " must be a number", &value};
  return value.get<double>();
}

bool flag_of(const json& value, const std::string& where) {
  if (!value.is_boolean()) throw Bad{where + " must be true or false", &value};
  return value.get<bool>();
}

Feed read(const json& doc, const std::string& path) {
  if (!doc.is_object()) throw Bad{"the feed must be a JSON object", &doc};
  only(doc, {"rate", "fields", "description"}, "");
  Feed f;
  f.path = path;
  if (auto it = doc.find("description"); it != doc.end() && !it->is_string())
    throw Bad{"\"description\" must be a string", &*it};
  if (auto it = doc.find("rate"); it != doc.end()) {
    // The type test must come first: get on a string would throw the library's own exception,
    // which parse_feed does not catch. 10.0 is refused, being stored as a float.
    if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > kMaxRate)
      throw Bad{"\"rate\" must be a whole number of lines a second from 1 to " +
                    std::to_string(kMaxRate),
                &*it};
    f.rate = static_cast<int>(it->get<int64_t>());
  }
  const json& fields = member(doc, "fields", "");
  if (!fields.is_array() || fields.empty() || fields.size() > kMaxFields)
    throw Bad{"\"fields\" must be a list of 1 to " + std::to_string(kMaxFields) + " fields", &fields};
  std::set<std::string> names;
  std::set<uint32_t> ids;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string where = "\"fields\"[" + std::to_string(i) + "]";
    const json& j = fields[i];
    if (!j.is_object()) throw Bad{where + " must be an object", &j};
    only(j, {"name", "property", "id", "scale", "offset", "step", "finite"}, where + ": ");
    Field field;
    const json& name = member(j, "name", where + ": ");
    field.name = name_of(name, where + ".name");
    // insert gives false in .second when the name is already in the set.
    if (!names.insert(field.name).second)
      throw Bad{where + ".name: \"" + field.name + "\" names another field already", &name};
    field.property = property_of(member(j, "property", where + ": "), where + ".property");
    const json& id = member(j, "id", where + ": ");
    // The range is checked on 64 bits before the cast below, as 4294967296 would be cut to 0.
    if (!id.is_number_integer() || id.get<int64_t>() < 1 || id.get<int64_t>() > int64_t{UINT32_MAX})
      throw Bad{where + ".id must be a host variable id from 1 to 4294967295", &id};
    field.id = static_cast<uint32_t>(id.get<int64_t>());
    if (!ids.insert(field.id).second)
      throw Bad{where + ".id: variable " + std::to_string(field.id) + " is set by another field already",
                &id};
    // An absent optional key leaves the default set in Field.
    if (auto it = j.find("scale"); it != j.end()) field.scale = number_of(*it, where + ".scale");
    if (auto it = j.find("offset"); it != j.end()) field.offset = number_of(*it, where + ".offset");
    if (auto it = j.find("step"); it != j.end()) field.stepped = flag_of(*it, where + ".step");
    if (auto it = j.find("finite"); it != j.end()) field.finite = flag_of(*it, where + ".finite");
    f.fields.push_back(field);
  }
  return f;
}

}  // namespace

common::Result<Feed> parse_feed(const std::string& text, const std::string& path) {
  auto doc = common::parse_json(text, path);
  if (!doc) return doc.error();
  try {
    // The catch has to sit where doc is still alive, because bad.at points into it.
    return read(*doc, path);
  } catch (const Bad& bad) {
    return common::make_error(path + panel::place_of(text, *doc, bad.at) + ": " + bad.what);
  }
}

common::Result<Feed> read_feed_file(const std::string& path) {
  auto text = common::read_text_file(path, kMaxFeedFile);
  if (!text) return text.error().within(path);
  return parse_feed(text.value(), path);
}

}  // namespace feed
