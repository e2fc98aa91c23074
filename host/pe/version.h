// The version resource (VS_VERSIONINFO) of a module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace pe {

struct VersionInfo {
  uint32_t file_version_ms = 0, file_version_ls = 0;
  uint32_t product_version_ms = 0, product_version_ls = 0;
  uint32_t file_flags_mask = 0, file_flags = 0;
  uint32_t file_os = 0, file_type = 0, file_subtype = 0;
  uint32_t file_date_ms = 0, file_date_ls = 0;
  std::string string_block;  // the StringTable key, e.g. "040904b0"; only the first table is read
  std::vector<std::pair<std::string, std::string>> strings;  // in file order, UTF-16 narrowed ("?" above 0xFF)
  std::vector<std::pair<uint16_t, uint16_t>> translations;  // (language, code page)
  const std::string* find(const std::string& key) const;
};

common::Result<VersionInfo> parse_version(std::span<const uint8_t> resource);

}  // namespace pe
