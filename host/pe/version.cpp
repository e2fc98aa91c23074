/*
 * Decodes a module's version resource into a VersionInfo, treating the bytes as a tree of nested,
 * length-prefixed blocks. parse_version reads the root with block_at, copies the fixed numeric
 * fields, then walks the children with for_each_child, whose callbacks go down one level at a time
 * to the strings and translations. Depth is set by those nested callbacks, not by recursion on the
 * data. Block offsets count from the start of the resource, and a child must fit inside its
 * parent. The first error met ends the parse, so no partial result is returned, and the result
 * holds copies, not views of the input.
 */
#include "version.h"

#include "byte_view.h"

namespace pe {

namespace {

using detail::ByteView;
using common::hex;
using common::make_error;

// Filled by a single read from the root value, so field order and widths must mirror the resource
// exactly.
struct FixedFileInfo {
  uint32_t dwSignature;
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52, "VS_FIXEDFILEINFO is 52 bytes");

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kMaxKeyLength = 64;
constexpr uint32_t kMaxChildren = 256;
constexpr uint64_t kBlockHeader = 6;  // wLength, wValueLength, wType

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
uint64_t align4(uint64_t offset) { return (offset + 3) & ~uint64_t{3}; }

// One node of the version tree: a header, a UTF-16 key, a value and
// children, each of the last two starting on a 4-byte boundary (counted from
// the start of the resource, which the loader places 4-aligned).
struct Block {
  // end is exclusive and leaves out any padding before the next sibling.
  uint64_t begin = 0, end = 0;
  std::string key;
  uint16_t type = 0;         // 1: the value is text, wValueLength counts characters
  ByteView value;
  uint64_t children = 0;
};

// Stops at the first NUL or the end of the view, and ignores an odd last byte. Units 0x80 to 0xFF
// become single bytes, so the result is not UTF-8; a surrogate pair becomes two question marks.
std::string narrow(ByteView text) {
  std::string out;
  for (uint64_t i = 0; i + 1 < text.size(); i += 2) {
    uint16_t unit = 0;
    text.read(i, unit);
    if (unit == 0) break;
    out.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
  }
  return out;
}

// For a root at 0 with the key VS_VERSION_INFO, the NUL lies at 36, the value starts at align4(38)
// = 40, and its 52 bytes put the children at 92.
common::Result<Block> block_at(const ByteView& resource, uint64_t offset, uint64_t parent_end,
                             const std::string& parent) {
  const std::string label = "version block at " + hex(offset) + " in " + parent;
  uint16_t header[3] = {};
  if (offset + kBlockHeader > parent_end || !resource.read(offset, header)) {
    return make_error(label + ": header runs past the end of its parent (" + hex(parent_end) + ")");
  }
  const uint16_t length = header[0], value_length = header[1];
  Block b;
  b.begin = offset;
  b.type = header[2];
  if (length == 0) return make_error(label + ": wLength is 0");
  // With at least 6 bytes per block, a child ends after it starts, which keeps the walk in
  // for_each_child moving forward.
  if (length < kBlockHeader) return make_error(label + ": wLength " + hex(length) + " is shorter than its header");
  if (offset + length > parent_end) {
    return make_error(label + ": wLength " + hex(length) + " runs past the end of its parent (" +
                      hex(parent_end) + ")");
  }
  b.end = offset + length;

  uint64_t at = offset + kBlockHeader;
  for (;; at += 2) {
    uint16_t unit = 0;
    if (at + 2 > b.end) return make_error(label + ": key has no terminating NUL within the block");
    // The result needs no check: at + 2 is within b.end, which is bounded by the parent's end and
    // so by the resource size.
    resource.read(at, unit);
    if (unit == 0) break;
    // Tested only once a further non-NUL unit is seen, so a key of exactly 64 characters passes.
    if (b.key.size() == kMaxKeyLength) {
      return make_error(label + ": key longer than " + std::to_string(kMaxKeyLength) + " characters");
    }
    b.key.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
  }
  const uint64_t value_offset = align4(at + 2);
  // A text value with wValueLength 5 takes 10 bytes; for other types the length is already in
  // bytes.
  const uint64_t value_bytes = b.type == 1 ? uint64_t{value_length} * 2 : value_length;
  // A block without a value may end right after its key, leaving the aligned value_offset past
  // b.end, so an empty value skips the bounds check.
  if (value_bytes != 0 && (value_offset + value_bytes > b.end ||
                           !resource.sub(value_offset, value_bytes, b.value))) {
    return make_error(label + " (" + b.key + "): value of " + std::to_string(value_bytes) + " bytes runs past the end of "
                      "the block (" + hex(b.end) + ")");
  }
  // Rounding can carry this past b.end; for_each_child then finds no children.
  b.children = align4(value_offset + value_bytes);
  return b;
}

// Calls visit(child) for each child block of parent, in order.
template <class Visit>
common::Status for_each_child(const ByteView& resource, const Block& parent, Visit visit) {
  uint64_t offset = parent.children;
  for (uint32_t n = 0; offset < parent.end; ++n) {
    // The cap is per parent: 256 children pass, and a 257th is an error.
    if (n == kMaxChildren) {
      return make_error("version block " + parent.key + ": more than " + std::to_string(kMaxChildren) +
                        " children");
    }
    HOST_TRY_ASSIGN(child, block_at(resource, offset, parent.end, parent.key));
    HOST_TRY(visit(child));
    // The last child's padding may reach beyond the parent, which simply ends the loop.
    offset = align4(child.end);
  }
  return common::Ok{};
}

}  // namespace

// Exact, case-sensitive match; the first of duplicate keys wins. The pointer refers into strings,
// so it is valid only while that vector is unchanged.
const std::string* VersionInfo::find(const std::string& key) const {
  for (const auto& [k, v] : strings) {
    if (k == key) return &v;
  }
  return nullptr;
}

common::Result<VersionInfo> parse_version(std::span<const uint8_t> resource_span) {
  const ByteView resource(resource_span);
  HOST_TRY_ASSIGN(root, block_at(resource, 0, resource.size(), "the resource"));
  if (root.key != "VS_VERSION_INFO") {
    return make_error("version resource: root key \"" + root.key + "\" is not VS_VERSION_INFO");
  }
  FixedFileInfo fixed{};
  // The exact size match also ensures that the unchecked read below fills the whole struct.
  if (root.value.size() != sizeof fixed) {
    return make_error("version resource: fixed file info of " + hex(root.value.size()) +
                      " bytes, not VS_FIXEDFILEINFO (0x34)");
  }
  root.value.read(0, fixed);
  if (fixed.dwSignature != kFixedSignature) {
    return make_error("version resource: VS_FIXEDFILEINFO signature " + hex(fixed.dwSignature) +
                      " is not 0xfeef04bd");
  }
  VersionInfo info;
  info.file_version_ms = fixed.dwFileVersionMS;
  info.file_version_ls = fixed.dwFileVersionLS;
  info.product_version_ms = fixed.dwProductVersionMS;
  info.product_version_ls = fixed.dwProductVersionLS;
  info.file_flags_mask = fixed.dwFileFlagsMask;
  info.file_flags = fixed.dwFileFlags;
  info.file_os = fixed.dwFileOS;
  info.file_type = fixed.dwFileType;
  info.file_subtype = fixed.dwFileSubtype;
  info.file_date_ms = fixed.dwFileDateMS;
  info.file_date_ls = fixed.dwFileDateLS;

  // Declared outside the callback so that it also holds across several StringFileInfo blocks.
  bool have_table = false;
  auto string_table = [&](const Block& table) -> common::Status {
    if (have_table) return common::Ok{};  // the first string table is the module's
    have_table = true;
    info.string_block = table.key;
    return for_each_child(resource, table, [&](const Block& entry) -> common::Status {
      info.strings.emplace_back(entry.key, narrow(entry.value));
      return common::Ok{};
    });
  };
  auto var = [&](const Block& v) -> common::Status {
    if (v.key != "Translation") return common::Ok{};
    // A multiple of 4 keeps each read in the loop whole: 8 bytes give pairs at 0 and 4. An empty
    // value passes and adds nothing.
    if (v.value.size() % 4 != 0) {
      return make_error("version resource: Translation value of " + hex(v.value.size()) +
                        " bytes is not a list of (language, code page) pairs");
    }
    for (uint64_t i = 0; i < v.value.size(); i += 4) {
      uint16_t pair[2] = {};
      v.value.read(i, pair);
      info.translations.emplace_back(pair[0], pair[1]);
    }
    return common::Ok{};
  };
  HOST_TRY(for_each_child(resource, root, [&](const Block& child) -> common::Status {
    if (child.key == "StringFileInfo") return for_each_child(resource, child, string_table);
    if (child.key == "VarFileInfo") return for_each_child(resource, child, var);
    return common::Ok{};  // other blocks carry nothing the host reads
  }));
  return info;
}

}  // namespace pe
