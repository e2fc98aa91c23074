#include "json_place.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace panel {

using nlohmann::json;

namespace {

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

}  // namespace

std::string place_of(const std::string& text, const json& doc, const json* at) {
  std::vector<std::string> steps;
  if (!at || !path_to(doc, at, steps)) return "";
  const size_t offset = Locator(text).find(steps);
  return offset == std::string::npos ? "" : ":" + common::line_column(text, offset);
}

}  // namespace panel
