// Guest memory: the tagged regions of the 32-bit address space and the host
// memory behind each of them.
//
// The engine maps each region's host memory with uc_mem_map_ptr, so the host
// reads and writes guest data with a copy instead of a uc_mem_read or
// uc_mem_write, which cost microseconds each (they look the region up and
// invalidate translations on every write). Code regions are written through
// the engine, which drops what it translated from the bytes it overwrites.
//
// Every lookup goes through find(): the host reads and writes the same few
// regions over and over, so it tries the region it found last before it
// searches.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "guest/machine.h"

struct uc_struct;

namespace guest {

inline constexpr uint32_t kPageSize = 0x1000;
inline constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;

class GuestMemory {
 public:
  explicit GuestMemory(uc_struct* engine) : uc_(engine) {}

  // Maps a region (page-aligned base and size); overlapping regions are an Error.
  common::Status map(uint32_t base, uint32_t size, uint32_t perms, std::string tag);
  // Finds free, page-aligned guest space of at least size bytes at or above
  // floor and maps it.
  common::Result<uint32_t> allocate(uint32_t floor, uint32_t size, uint32_t perms, std::string tag);

  const std::vector<Region>& regions() const { return regions_; }

  // The index of the region holding address, or kNone.
  static constexpr size_t kNone = ~size_t{0};
  size_t find(uint32_t address) const;

  // The host memory behind [address, address + size) when one region holds
  // it all (that region in *region), else null.
  uint8_t* within(uint32_t address, size_t size, const Region** region = nullptr) const;
  // The host memory behind a whole region, by its base.
  uint8_t* memory_of(uint32_t base) const;
  // The tag of the region holding address, or "unmapped".
  std::string tag_of(uint32_t address) const;

  // Bytes from address to the end of the run of adjacent mapped regions, at
  // most limit.
  uint64_t mapped_run(uint32_t address, uint64_t limit) const;

  // Copies [address, address + size) in or out region by region. The writes
  // go through the engine where a region is code; touched_code tells the
  // caller to forget translations of that span.
  common::Status read(uint32_t address, std::span<uint8_t> bytes) const;
  common::Status write(uint32_t address, std::span<const uint8_t> bytes, bool& touched_code);
  // A NUL-terminated string of at most max_length characters.
  common::Result<std::string> read_cstring(uint32_t address, uint32_t max_length) const;

 private:
  // Checks that [address, address + size) lies in mapped regions; the Error
  // names the first byte outside.
  common::Status check_span(uint32_t address, uint64_t size, const char* what) const;
  // Gives each region's piece of the mapped span [address, address + size)
  // to piece (its region index, guest address and length), which returns
  // false to stop.
  template <class Piece>
  void for_each_piece(uint64_t address, uint64_t size, Piece piece) const;

  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  uc_struct* uc_;
  std::vector<Region> regions_;  // sorted by base, never overlapping
  std::vector<std::unique_ptr<uint8_t, FreeDeleter>> memory_;  // by index into regions_
  mutable size_t last_ = 0;      // the region find() returned last
};

}  // namespace guest
