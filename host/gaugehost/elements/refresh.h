// What an element's host duty on refresh may use of the host: the guest
// machine, the host's variables, the text buffers it hands out, the budget
// per call. Each kind's refresh() (in its own file) takes one of these.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>
#include <span>
#include <string>

#include "common/result.h"
#include "gaugehost/records.h"
#include "guest/machine.h"

namespace gaugehost {

// The text buffer a string element gets: max_chars + 1 bytes, then guard
// bytes that a callback must leave alone, ending a writable page that a
// read-only page follows.
struct TextBuffer {
  uint32_t page = 0;       // the writable page
  uint32_t address = 0;    // where the text starts
  uint32_t capacity = 0;   // max_chars + 1
};
inline constexpr uint32_t kTextGuardBytes = 16;
inline constexpr uint8_t kTextGuardFill = 0xFD;

struct RefreshContext {
  guest::Machine& machine;
  const std::map<uint32_t, double>& variables;
  std::map<uint32_t, TextBuffer>& text_buffers;   // by element address
  uint64_t budget = 0;                 // guest instructions per call
  size_t index = 0;                    // the element's place in the tree
  std::optional<double> argument;      // a text callback's argument instead of source 0's value
  uint64_t instructions = 0;           // guest instructions of the element's callbacks
  // The bytes of the element's record as last parsed (the module's copy to
  // compare the next update's against, empty when there is none), its
  // address and the size of the record proper in them. The host's own writes
  // into the record are put into these bytes too, so that a record only the
  // host wrote is not read again on the next update.
  std::vector<uint8_t>* record_bytes = nullptr;
  uint32_t record_address = 0;
  uint32_t record_size = 0;

  // The host's value of variable id (0 for one it does not hold).
  double variable(uint32_t id) const;
  // "<kind> element <index> at <address>", for errors and fault records.
  std::string where(const ElementHeaderRecord& element) const;
  // Stores the host's value of the variable into its record in guest
  // memory and into the host's copy, whose value is then the one this
  // refresh used (what the encoder reports).
  common::Status store(VariableRecord& variable);
  // Notes bytes the host wrote at address (see record_bytes).
  void wrote(uint32_t address, std::span<const uint8_t> bytes);
  // Stores the variable's value (store()), then calls the VariableCallback
  // on it (or takes the stored value when there is none).
  common::Result<double> number(const ElementHeaderRecord& element, VariableRecord& variable,
                              uint32_t callback, const char* what);
  common::Result<double> number(const ElementHeaderRecord& element, MotionGroupRecord& group,
                              const char* what) {
    return number(element, group.variable, group.callback, what);
  }
};

}  // namespace gaugehost
