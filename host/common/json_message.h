// The message of an exception from the JSON library, without the tag it
// starts with ("[json.exception.parse_error.101] "), for the one line a
// user reads. The layers that parse JSON (data files, panels, requests)
// all word their errors through here.
#pragma once

#include <exception>
#include <string>

namespace common {

// what() without its tag. With without_place, a syntax error's message also
// loses the "parse error at line 1, column 5: " before it, for a caller that
// names the place itself.
inline std::string json_message(const std::exception& e, bool without_place = false) {
  std::string what = e.what();
  if (const size_t tag = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos)
    what.erase(0, tag + 2);
  if (without_place)
    if (const size_t syntax = what.find("syntax error"); syntax != std::string::npos) what.erase(0, syntax);
  return what;
}

}  // namespace common
