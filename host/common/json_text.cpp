#include "common/json_text.h"

#include <optional>
#include <vector>

#include "common/text.h"

namespace common {

namespace {

using nlohmann::json;

// Builds the document value by value, as nlohmann's own reader does, but
// refuses an array or object deeper than kMaxJsonDepth before making it, and
// keeps a parse error with the place it was found.
class Builder : public nlohmann::json_sax<json> {
 public:
  json root;
  bool too_deep = false;
  std::optional<std::pair<size_t, std::string>> failure;  // the byte at fault, what is wrong

  bool null() override { return put(nullptr), true; }
  bool boolean(bool v) override { return put(v), true; }
  bool number_integer(number_integer_t v) override { return put(v), true; }
  bool number_unsigned(number_unsigned_t v) override { return put(v), true; }
  bool number_float(number_float_t v, const string_t&) override { return put(v), true; }
  bool string(string_t& v) override { return put(std::move(v)), true; }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))), true; }
  bool start_object(size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return stack_.pop_back(), true; }
  bool start_array(size_t) override { return open(json::array()); }
  bool end_array() override { return stack_.pop_back(), true; }

  bool parse_error(size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    // position is just past the last character read; a number too large
    // for a double is named where it starts.
    if (ex.id == 406)
      failure.emplace(position >= last_token.size() ? position - last_token.size() : 0,
                      "the number " + quote(last_token, '\'', 40) + " is beyond the range of a double");
    else
      failure.emplace(position == 0 ? 0 : position - 1, "not JSON: " + printable(json_message(ex)));
    return false;
  }

 private:
  // Puts value where the reader is: the document, the next element of the
  // array being read, or the member of the object under the last key.
  json* put(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    json& member = top[key_];
    member = std::move(value);
    return &member;
  }
  // The value being filled stays where it is until it is closed: nothing is
  // added to its parent meanwhile, so the pointers on the stack hold.
  bool open(json empty) {
    if (stack_.size() >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    stack_.push_back(put(std::move(empty)));
    return true;
  }

  std::vector<json*> stack_;
  std::string key_;
};

// The same value with every string and key made well-formed UTF-8.
json well_formed_copy(const json& value) {
  if (value.is_string()) return well_formed(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json out = json::array();
    for (const json& v : value) out.push_back(well_formed_copy(v));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[well_formed(it.key())] = well_formed_copy(it.value());
    return out;
  }
  return value;
}

}  // namespace

std::string line_column(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') ++line, column = 1;
    else ++column;
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

std::string json_message(const std::exception& error) {
  std::string what = error.what();
  if (what.rfind("[json.exception.", 0) == 0)
    if (const size_t end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  if (what.rfind("parse error at line ", 0) == 0)
    if (const size_t colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
  return what;
}

Result<json> parse_json(std::string_view text, const std::string& path) {
  Builder builder;
  const bool done = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
  if (done) return std::move(builder.root);
  if (builder.failure)
    return make_error(path + ":" + line_column(text, builder.failure->first) + ": " +
                      builder.failure->second);
  if (!builder.too_deep) return make_error(path + ": not JSON");
  // Too deep: the bracket that opened one level too many is the first one
  // past the limit, found by counting brackets outside strings.
  size_t depth = 0, at = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        at = i;
        break;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return make_error(path + ":" + line_column(text, at) + ": arrays and objects nest deeper than " +
                    std::to_string(kMaxJsonDepth) + " levels");
}

std::string json_text(const json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const json::type_error&) {
    return well_formed_copy(value).dump(indent);
  }
}

}  // namespace common
