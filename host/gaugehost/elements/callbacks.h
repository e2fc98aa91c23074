// What one callback of an element is, as its kind's home describes it: each
// kind exports callbacks(const Kind&), the walk over its callbacks that the
// host's variable uses, the callback trial, the benchmark and the Wine check
// all read, so that none of them restates which kind calls what.
#pragma once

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

}  // namespace gaugehost
