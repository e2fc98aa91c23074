// What an element's kind says of it, in its own home: each kind exports
// callbacks(const Kind&), the walk over its callbacks that the host's
// variable uses, the callback trial, the benchmark and the Wine check all
// read; pictures(const Kind&), the pictures it needs, which the loader, the
// scene, the check and the tests read; and host_fields_clear(const Kind&),
// whether the fields the host fills are still zero. None of them restates
// which kind calls what or shows which picture.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "gaugehost/records.h"

namespace gaugehost {

// Which of an element's results a callback gives.
enum class CallbackRole {
  kText,   // a text element's text and result
  kState,  // an icon's state
  kX,      // a motion group's number: across
  kY,      //   down
  kTurn,   //   the turn
};

// "text", "state", "x", "y", "turn".
const char* role_name(CallbackRole role);

struct ElementCallback {
  CallbackRole role = CallbackRole::kText;
  std::string what;        // "text", "icon", "slider x group", ...: where its variables are read
  uint32_t callback = 0;   // guest address; 0: none, the host takes the variable's value
  std::vector<VariableRecord> variables;  // the records it reads, in order (a text's sources)
  double result = 0.0;     // its number after the last refresh
};

// One picture an element needs: its resource number and what it is for
// ("the record", "state 1", "the sprite's companion"). The record's own
// picture, where it names one, comes first.
struct ElementPicture {
  int64_t id = 0;  // a sum of record fields: may lie outside the resource numbers
  std::string what;
};

// A variable's value as shipped: all 64 bits zero (a -0.0 is not).
inline bool value_clear(const VariableRecord& v) { return std::bit_cast<uint64_t>(v.value) == 0; }

}  // namespace gaugehost
