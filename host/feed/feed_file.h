// A feed file: how the lines a simulator sends become the panel's host
// variables. Our own JSON form (documented in the README):
//
//   {"rate": 10,
//    "fields": [{"name": "flaps", "property": "/surface-positions/flap-pos-norm",
//                "id": 328, "scale": 16383, "offset": 0, "step": false}, ...]}
//
// One line carries the fields in this order, as numbers separated by commas.
// A field's host value is its number times "scale" plus "offset" (defaults
// 1 and 0); "step": true marks a variable that jumps rather than moves
// (a switch, a detent), and a recording marks its column so. A field is
// refused when it is NaN or infinite unless it says "finite": false.
// "rate" is the lines a second the simulator is asked for (default 10).
// A bad file is one Error naming the file, the line and column of the
// value at fault and what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace feed {

inline constexpr uint64_t kMaxFeedFile = 1 << 20;  // bytes
inline constexpr size_t kMaxFields = 255;          // a recording's columns, time aside
inline constexpr size_t kMaxFieldName = 32;        // characters
inline constexpr size_t kMaxProperty = 200;        // characters
inline constexpr int kMaxRate = 1000;              // lines a second
inline constexpr int kDefaultRate = 10;

struct Field {
  std::string name;      // letters, digits, '-' and '_'
  std::string property;  // the simulator property, "/a/b[1]/c"
  uint32_t id = 0;       // the host variable it sets
  double scale = 1.0, offset = 0.0;
  bool stepped = false;
  bool finite = true;    // NaN and infinity refused
};

struct Feed {
  std::string path;
  int rate = kDefaultRate;
  std::vector<Field> fields;
};

common::Result<Feed> read_feed_file(const std::string& path);
common::Result<Feed> parse_feed(const std::string& text, const std::string& path);

}  // namespace feed
