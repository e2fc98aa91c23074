// The module's records as the host reads them from guest memory, at the
// offsets in framework/layout.h. Host-side copies only: nothing here holds a
// host pointer into the guest or reuses the module's own structs. The element
// records themselves, one type per kind, are under elements/.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "guest/machine.h"
#include "framework/layout.h"

namespace gaugehost {

struct VariableRecord {
  uint32_t address = 0;   // guest address of the ModuleVariable
  uint32_t id = 0;
  double value = 0.0;
};

struct MotionGroupRecord {
  VariableRecord variable;
  uint32_t callback = 0;  // guest address, or 0
  double scale = 0.0;
};

struct HighlightRecord {
  uint32_t selector = 0;
  int32_t range_start = 0;
  int32_t range_end = 0;
};

struct FailureRecord {
  uint32_t key = 0;
  uint32_t action = 0;
};

// The header every element record starts with.
struct ElementHeaderRecord {
  uint32_t address = 0;
  uint32_t kind = 0;
  int32_t resource_id = 0;
  int32_t position_x = 0, position_y = 0;
  int32_t origin_x = 0, origin_y = 0;
  uint32_t gauge = 0;
  uint32_t children = 0;
  uint32_t failures = 0;
  uint32_t image_flags = 0;
  std::vector<uint32_t> reserved_nonzero;  // offsets of reserved words that are not zero
  std::vector<FailureRecord> failure_list;
};

const char* kind_name(uint32_t kind);

// The most entries a list a record points to (failures, highlights,
// children) may hold before its end.
inline constexpr uint32_t kMaxListEntries = 64;

// No element record is larger than this, no list entry larger than that.
inline constexpr uint32_t kLargestRecord = 512;
inline constexpr uint32_t kLargestListEntry = 64;

// A list a record points to: the record's word at `offset` holds the list's
// address (or 0 for none), and the list is entry_size-byte entries ending in
// an all-zero one.
struct ListField {
  uint32_t offset = 0;
  uint32_t entry_size = 0;
};

// Walks a list of entry_size-byte entries from address, handing each entry
// (and its index) to take, which answers whether the list goes on after it
// (or an Error). At most max_entries entries come before the one that ends
// the list; a list without an end within them is an Error, as is an entry
// that cannot be read. Every list the host reads (children, failures,
// highlights, the element and mouse lists) and the record snapshot's walk go
// through here. Errors name the list as `what` and its end as `end_name`.
template <class Take>
common::Status walk_list(const guest::Machine& machine, uint32_t address, uint32_t entry_size,
                       uint32_t max_entries, const char* what, const char* end_name, Take&& take) {
  std::array<uint8_t, kLargestListEntry> buffer;
  if (entry_size == 0 || entry_size > buffer.size())
    return common::make_error(std::string(what) + ": entries of " + std::to_string(entry_size) +
                            " bytes");
  const std::span<uint8_t> entry(buffer.data(), entry_size);
  for (uint32_t i = 0; i <= max_entries; ++i) {
    if (auto read = machine.read(address + i * entry_size, entry); !read)
      return read.error().within(std::string(what) + " at " + common::hex(address) + ", entry " +
                                 std::to_string(i + 1));
    HOST_TRY_ASSIGN(more, take(std::span<const uint8_t>(entry), i));
    if (!more) return common::Ok{};
  }
  return common::make_error(std::string(what) + " at " + common::hex(address) + ": no " + end_name +
                          " within " + std::to_string(max_entries) + " entries");
}

// The 32-bit word at offset in bytes (little-endian, as guest and host are).
uint32_t word_at(std::span<const uint8_t> bytes, uint32_t offset);

// Reads a null-terminated list of 32-bit addresses, at most max_entries long
// before the null.
common::Result<std::vector<uint32_t>> read_address_list(const guest::Machine& machine,
                                                      uint32_t address, uint32_t max_entries,
                                                      const char* what);

// The exported Linkage record, as its words stand.
struct LinkageRecord {
  uint32_t address = 0;
  uint32_t module_id = 0;
  uint32_t module_init = 0;    // guest address
  uint32_t module_deinit = 0;  // guest address
  uint32_t gauge_headers[layout::Linkage::gauge_header_count] = {};
  std::vector<uint32_t> reserved_nonzero;
};

// Reads the Linkage record at address; errors are "Linkage: ...". Its
// values are not judged here (the loader wants module id 0x13 and a gauge
// header; the check judges the rest).
common::Result<LinkageRecord> read_linkage(const guest::Machine& machine, uint32_t address);

inline constexpr uint32_t kRoutineCount = layout::GaugeHeader::routine_count;

// The most entries the gauge header's element list may hold before its null.
inline constexpr uint32_t kMaxGaugeElements = 16;

struct GaugeHeaderRecord {
  uint32_t address = 0;
  uint32_t version = 0;
  uint32_t name_address = 0;
  std::string name;
  uint32_t elements = 0;
  std::vector<uint32_t> element_list;  // the list's entries before its null
  uint32_t root = 0;                   // its first
  uint32_t routines[kRoutineCount] = {};  // query, install, initialize, update, generate, draw, kill
  uint32_t host_value = 0;
  std::vector<uint32_t> reserved_nonzero;
};

inline constexpr const char* kRoutineNames[kRoutineCount] = {
    "QueryRoutine", "InstallRoutine", "InitializeRoutine", "UpdateRoutine",
    "GenerateRoutine", "DrawRoutine", "KillRoutine"};

common::Result<GaugeHeaderRecord> read_gauge_header(const guest::Machine& machine, uint32_t address);

}  // namespace gaugehost
