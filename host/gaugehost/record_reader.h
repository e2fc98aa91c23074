// Reading one record from guest memory: the reader each element kind's
// reader and the gauge header's use. Internal to the host library.
#pragma once

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "gaugehost/records.h"

namespace gaugehost {

// Guest reads that fail name the record being read. After load(), fields
// inside the loaded bytes come from one copy of the record taken in a single
// guest read; the host reads every element on every update, and a guest read
// per field was most of the cost of a callback's update.
struct RecordReader {
  RecordReader(const guest::Machine& machine, uint32_t base, const char* what)
      : machine(machine), base(base), what(what) {}

  const guest::Machine& machine;
  uint32_t base;
  const char* what;           // names the record in errors, with what_suffix
  const char* what_suffix = "";
  std::array<uint8_t, kLargestRecord> buffer;
  uint32_t loaded = 0;        // bytes of the record in buffer, from base

  // Copies size bytes from base. When they are not all readable nothing is
  // loaded, and each field is read (and fails) on its own.
  void load(uint32_t size);
  std::string name() const;
  // "<record> at <address>: <message>".
  common::Error error(const std::string& message) const;

  common::Result<uint32_t> u32(uint32_t offset) const;
  common::Result<int32_t> i32(uint32_t offset) const;
  common::Result<double> f64(uint32_t offset) const;
  common::Result<float> f32(uint32_t offset) const;
  // The bytes [offset, offset + out.size()).
  common::Status bytes(uint32_t offset, std::span<uint8_t> out) const;
  // Records the offsets of the words in the reserved ranges that are not zero.
  common::Status reserved(std::span<const layout::Range> ranges, std::vector<uint32_t>& nonzero) const;

  common::Result<VariableRecord> variable(uint32_t offset) const;
  common::Result<MotionGroupRecord> group(uint32_t offset) const;

 private:
  template <class T>
  bool cached(uint32_t offset, T& out) const {
    if (uint64_t{offset} + sizeof(T) > loaded) return false;
    std::memcpy(&out, buffer.data() + offset, sizeof(T));  // guest and host are little-endian
    return true;
  }
};

// Reads the header of the element record at address and its failure list;
// the kind word is not checked here.
common::Status read_element_header(const RecordReader& r, ElementHeaderRecord& h);

}  // namespace gaugehost
