// Test helpers: the built modules as bytes, and little-endian pokes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pe::testing {

using Bytes = std::vector<uint8_t>;

inline std::string module_path(const std::string& file) { return std::string(GAU_DIR) + "/" + file; }

// The whole file, or empty when it cannot be read.
inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const Bytes& mivoru() {
  static const Bytes bytes = read_file(module_path("mivoru.gau"));
  return bytes;
}

inline uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint16_t get16(const Bytes& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
inline void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

}  // namespace pe::testing
