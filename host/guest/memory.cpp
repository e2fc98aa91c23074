/*
 * Keeps a sorted table of guest regions, each backed by its own zeroed host allocation that the
 * engine uses directly, so host and guest see the same bytes. regions_ and memory_ run in
 * parallel, so one index from find() serves both. map() is the one place that grows them;
 * allocate() picks a base and hands over to it. Reads, writes and string reads first try a single
 * region through within(), then fall back to measuring the mapped run and walking it with
 * for_each_piece(), which relies on that measurement.
 */
#include "guest/memory.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

namespace guest {

namespace {

// Sizes above 0xFFFFF000 round to 0x100000000, which the cast turns into 0; allocate() tests for
// that. For example, 0x1001 gives 0x2000.
uint32_t page_round_up(uint64_t size) {
  return static_cast<uint32_t>((size + kPageSize - 1) & ~uint64_t{kPageSize - 1});
}

}  // namespace

size_t GuestMemory::find(uint32_t address) const {
  // last_ is only a hint: map() can shift the indexes, so the range is tested again here.
  // Subtracting the base avoids base + size, which would wrap to 0 in 32 bits for a region ending
  // at 4 GiB.
  if (last_ < regions_.size() && address >= regions_[last_].base &&
      address - regions_[last_].base < regions_[last_].size) {
    return last_;
  }
  // Finds the first region starting above address; the one before it is the only region that can
  // hold address, since regions are sorted and don't overlap.
  auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                             [](uint32_t a, const Region& r) { return a < r.base; });
  if (it == regions_.begin()) return kNone;
  --it;
  if (address - it->base >= it->size) return kNone;
  last_ = static_cast<size_t>(it - regions_.begin());
  return last_;
}

uint8_t* GuestMemory::within(uint32_t address, size_t size, const Region** region) const {
  const size_t index = find(address);
  if (index == kNone) return nullptr;
  const Region& r = regions_[index];
  // Widened to 64 bits so a large size can't wrap. In a region of 0x1000 bytes at 0x1000, 4 bytes
  // at 0x1FFE give 0xFFE + 4 = 0x1002, so the result is null.
  if (uint64_t{address} - r.base + size > r.size) return nullptr;
  // This points into regions_, so it goes stale at the next successful map(); the returned host
  // memory stays where it is.
  if (region) *region = &r;
  return memory_[index].get() + (address - r.base);
}

uint8_t* GuestMemory::memory_of(uint32_t base) const {
  const size_t index = find(base);
  return index == kNone ? nullptr : memory_[index].get();
}

std::string GuestMemory::tag_of(uint32_t address) const {
  const size_t index = find(address);
  return index == kNone ? "unmapped" : regions_[index].tag;
}

uint64_t GuestMemory::mapped_run(uint32_t address, uint64_t limit) const {
  uint64_t at = address;
  const uint64_t end = std::min(uint64_t{address} + limit, kAddressSpaceEnd);
  while (at < end) {
    const size_t index = find(static_cast<uint32_t>(at));
    if (index == kNone) break;
    // Jumps to the region's end, which may pass end, hence the min below. With regions at 0x1000
    // and 0x2000 of 0x1000 bytes each, address 0x1800 and limit 0x1000 step to 0x2000, then
    // 0x3000, and the result is 0x1000.
    at = uint64_t{regions_[index].base} + regions_[index].size;
  }
  return std::min(at, end) - address;
}

common::Status GuestMemory::check_span(uint32_t address, uint64_t size, const char* what) const {
  const uint64_t run = mapped_run(address, size);
  // A size of 0 passes even at an unmapped address.
  if (run == size) return common::Ok{};
  const uint64_t at = uint64_t{address} + run;
  if (at >= kAddressSpaceEnd) {
    return common::make_error(std::string(what) + " of " + std::to_string(size) + " bytes at " +
                            common::hex(address) + " runs past the end of the address space");
  }
  return common::make_error(std::string(what) + " of " + std::to_string(size) + " bytes at " +
                          common::hex(address) + ": address " + common::hex(at) + " is unmapped");
}

template <class Piece>
void GuestMemory::for_each_piece(uint64_t address, uint64_t size, Piece piece) const {
  const uint64_t end = address + size;
  for (uint64_t at = address; at < end;) {
    // The index is used unchecked, so callers must first prove the whole span mapped, with
    // check_span() or mapped_run().
    const size_t index = find(static_cast<uint32_t>(at));
    const Region& r = regions_[index];
    const uint64_t n = std::min<uint64_t>(end - at, uint64_t{r.base} + r.size - at);
    if (!piece(index, at, static_cast<size_t>(n))) return;
    at += n;
  }
}

common::Status GuestMemory::map(uint32_t base, uint32_t size, uint32_t perms, std::string tag) {
  if (base % kPageSize != 0 || size % kPageSize != 0 || size == 0) {
    return common::make_error("region \"" + tag + "\" at " + common::hex(base) + " size " +
                            common::hex(size) + " is not a whole number of pages");
  }
  if (uint64_t{base} + size > kAddressSpaceEnd) {
    return common::make_error("region \"" + tag + "\" at " + common::hex(base) + " size " +
                            common::hex(size) + " runs past the end of the address space");
  }
  if ((perms & ~uint32_t{kRead | kWrite | kExec}) != 0) {
    return common::make_error("region \"" + tag + "\": unknown permission bits " + common::hex(perms));
  }
  for (const Region& r : regions_) {
    // Half-open ranges: regions that merely touch are allowed, and mapped_run() joins them.
    if (uint64_t{base} < uint64_t{r.base} + r.size && uint64_t{r.base} < uint64_t{base} + size) {
      return common::make_error("region \"" + tag + "\" at " + common::hex(base) + " size " +
                              common::hex(size) + " overlaps region \"" + r.tag + "\" at " +
                              common::hex(r.base));
    }
  }
  std::unique_ptr<uint8_t, FreeDeleter> memory(
      static_cast<uint8_t*>(std::aligned_alloc(kPageSize, size)));
  if (!memory) return common::make_error("mapping region \"" + tag + "\": out of host memory");
  std::memset(memory.get(), 0, size);
  // Our permission bits are Unicorn's UC_PROT_READ / WRITE / EXEC.
  static_assert(uint32_t{kRead} == UC_PROT_READ && uint32_t{kWrite} == UC_PROT_WRITE &&
                uint32_t{kExec} == UC_PROT_EXEC);
  // Registered with the engine before either vector changes, so a refusal leaves the table as it
  // was and the unique_ptr frees the memory.
  const uc_err err = uc_mem_map_ptr(uc_, base, size, perms, memory.get());
  if (err != UC_ERR_OK) {
    return common::make_error("mapping region \"" + tag + "\" at " + common::hex(base) + ": " +
                            uc_strerror(err));
  }
  auto at = std::upper_bound(regions_.begin(), regions_.end(), base,
                             [](uint32_t a, const Region& r) { return a < r.base; });
  // Both inserts must use the same position. memory_ goes first because inserting into regions_
  // invalidates at.
  memory_.insert(memory_.begin() + (at - regions_.begin()), std::move(memory));
  regions_.insert(at, Region{base, size, perms, std::move(tag)});
  return common::Ok{};
}

common::Result<uint32_t> GuestMemory::allocate(uint32_t floor, uint32_t size, uint32_t perms,
                                             std::string tag) {
  if (size == 0) return common::make_error("allocating region \"" + tag + "\": size 0");
  const uint32_t rounded = page_round_up(size);
  if (rounded == 0) return common::make_error("allocating region \"" + tag + "\": size too large");
  // First fit over the sorted regions. With floor 0x10000, 0x2000 bytes wanted and one-page
  // regions at 0x10000 and 0x12000, candidate moves to 0x11000, finds only one free page there,
  // and settles on 0x13000.
  uint64_t candidate = floor;
  for (const Region& r : regions_) {
    const uint64_t r_end = uint64_t{r.base} + r.size;
    if (r_end <= candidate) continue;
    if (candidate + rounded <= r.base) break;
    candidate = r_end;
  }
  if (candidate + rounded > kAddressSpaceEnd) {
    return common::make_error("allocating region \"" + tag + "\": no free guest space of " +
                            common::hex(rounded) + " bytes");
  }
  HOST_TRY(map(static_cast<uint32_t>(candidate), rounded, perms, std::move(tag)));
  return static_cast<uint32_t>(candidate);
}

common::Status GuestMemory::read(uint32_t address, std::span<uint8_t> bytes) const {
  if (const uint8_t* memory = within(address, bytes.size())) {
    if (!bytes.empty()) std::memcpy(bytes.data(), memory, bytes.size());
    return common::Ok{};
  }
  // The whole span is checked before the first copy, so a read that fails leaves bytes untouched.
  HOST_TRY(check_span(address, bytes.size(), "guest read"));
  for_each_piece(address, bytes.size(), [&](size_t index, uint64_t at, size_t n) {
    std::memcpy(bytes.data() + (at - address),
                memory_[index].get() + (at - regions_[index].base), n);
    return true;
  });
  return common::Ok{};
}

common::Status GuestMemory::write(uint32_t address, std::span<const uint8_t> bytes,
                                bool& touched_code) {
  touched_code = false;
  // Data within one region: a copy into the memory behind it.
  const Region* r = nullptr;
  // Executable regions skip this shortcut because their writes must go through the engine. kWrite
  // isn't consulted, so the host can fill regions the guest may not write.
  if (uint8_t* memory = within(address, bytes.size(), &r); memory && !(r->perms & kExec)) {
    if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
    return common::Ok{};
  }
  HOST_TRY(check_span(address, bytes.size(), "guest write"));
  common::Status status = common::Ok{};
  for_each_piece(address, bytes.size(), [&](size_t index, uint64_t at, size_t n) {
    const Region& region = regions_[index];
    const uint8_t* from = bytes.data() + (at - address);
    if (!(region.perms & kExec)) {
      std::memcpy(memory_[index].get() + (at - region.base), from, n);
      return true;
    }
    const uc_err err = uc_mem_write(uc_, at, from, n);
    if (err != UC_ERR_OK) {
      status = common::make_error("guest write at " + common::hex(at) + ": " + uc_strerror(err));
      // Pieces before this one stay written, and touched_code stays true if one of them was code,
      // so callers should heed it even on an Error.
      return false;
    }
    touched_code = true;
    return true;
  });
  return status;
}

common::Result<std::string> GuestMemory::read_cstring(uint32_t address, uint32_t max_length) const {
  // One extra byte for the NUL, in 64 bits so the largest max_length doesn't wrap. A max_length of
  // 15 searches 16 bytes.
  const uint64_t wanted = uint64_t{max_length} + 1;
  // Most strings end inside the region they start in.
  const Region* r = nullptr;
  if (const uint8_t* first = within(address, 1, &r)) {
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(wanted, uint64_t{r->base} + r->size - address));
    if (const void* nul = std::memchr(first, 0, room))
      return std::string(reinterpret_cast<const char*>(first),
                         static_cast<const uint8_t*>(nul) - first);
  }
  // Also reached when the first region held no NUL; the walk then starts over from address.
  const uint64_t available = mapped_run(address, wanted);
  // Region by region through the memory behind them, up to the NUL.
  std::string text;
  bool terminated = false;
  for_each_piece(address, available, [&](size_t index, uint64_t at, size_t n) {
    const char* bytes =
        reinterpret_cast<const char*>(memory_[index].get() + (at - regions_[index].base));
    const void* nul = std::memchr(bytes, 0, n);
    text.append(bytes, nul ? static_cast<const char*>(nul) : bytes + n);
    terminated = nul != nullptr;
    return !terminated;
  });
  if (terminated) return text;
  if (available < wanted) {
    return common::make_error("string at " + common::hex(address) + " runs into unmapped address " +
                            common::hex(uint64_t{address} + available) + " before its NUL");
  }
  return common::make_error("string at " + common::hex(address) + " has no NUL within " +
                          std::to_string(wanted) + " bytes");
}

}  // namespace guest
