// The one way the PE readers touch file bytes: a bounds-checked view.
//
// Offsets are 64-bit so that adding a 32-bit count to a 32-bit offset can
// never wrap; every read checks first and then copies, so a short or hostile
// buffer gives false, never a read past the end. Nothing here casts into the
// buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace pe::detail {

static_assert(std::endian::native == std::endian::little,
              "the PE readers copy little-endian records straight into host integers");

class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t size() const { return bytes_.size(); }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // True when [offset, offset + length) lies inside the view.
  bool contains(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  // Copies a trivially copyable record (or integer) from offset.
  template <class T>
  bool read(uint64_t offset, T& out) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!contains(offset, sizeof(T))) return false;
    std::memcpy(&out, bytes_.data() + offset, sizeof(T));
    return true;
  }

  // The bytes [offset, offset + length); false when they do not all fit.
  bool sub(uint64_t offset, uint64_t length, ByteView& out) const {
    if (!contains(offset, length)) return false;
    out = ByteView(bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)));
    return true;
  }

  // Everything from offset to the end (empty when offset is at or past it).
  ByteView tail(uint64_t offset) const {
    if (offset >= bytes_.size()) return ByteView();
    return ByteView(bytes_.subspan(static_cast<size_t>(offset)));
  }

  // A NUL-terminated 8-bit string starting at offset, at most max_length
  // characters before the NUL. False when the NUL is missing in the view or
  // beyond max_length.
  bool c_string(uint64_t offset, size_t max_length, std::string& out) const {
    if (offset >= bytes_.size()) return false;
    const uint64_t available = bytes_.size() - offset;
    const uint64_t limit = available < max_length + 1 ? available : max_length + 1;
    const uint8_t* start = bytes_.data() + offset;
    const void* nul = std::memchr(start, 0, static_cast<size_t>(limit));
    if (nul == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(start),
               static_cast<size_t>(static_cast<const uint8_t*>(nul) - start));
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace pe::detail
