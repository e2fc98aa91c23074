// Reading a 32-bit Windows library (PE32) from untrusted bytes.
//
// Parse only: nothing here knows about emulation or gauges. Every read goes
// through a bounds-checked view, offsets are added with overflow checks, and
// every count and walk is capped, so a malformed file gives an Error naming
// the structure and the bad value, never a crash, a hang or a huge allocation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pe {

struct SectionHeader {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
};

struct BaseRelocation {
  uint32_t rva = 0;   // where the 32-bit word to adjust lies
  uint8_t type = 0;   // IMAGE_REL_BASED_HIGHLOW (3); ABSOLUTE padding is dropped
};

struct ImportedFunction {
  std::string dll;          // as written in the file, e.g. "USER32.dll"
  std::string name;         // empty when imported by ordinal
  uint16_t hint = 0;
  bool by_ordinal = false;
  uint16_t ordinal = 0;
  uint32_t iat_rva = 0;     // the address slot the loader fills
};

struct ExportedSymbol {
  std::string name;
  uint32_t ordinal = 0;     // biased by the export directory's base
  uint32_t rva = 0;
};

struct ResourceEntry {
  uint32_t type = 0;        // integer type (2 = RT_BITMAP, 16 = RT_VERSION)
  uint32_t id = 0;          // integer name
  uint32_t language = 0;
  uint32_t data_rva = 0;
  uint32_t size = 0;
};

struct PeImage {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint32_t timestamp = 0;
  uint32_t image_base = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t entry_point_rva = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint16_t subsystem = 0;
  uint16_t dll_characteristics = 0;
  std::vector<SectionHeader> sections;
  std::vector<BaseRelocation> relocations;
  std::vector<ImportedFunction> imports;
  std::string export_name;                 // the library's own name in its export directory
  std::vector<ExportedSymbol> exports;
  std::vector<ResourceEntry> resources;    // integer-named entries only; named ones are skipped

  const ExportedSymbol* find_export(std::string_view name) const;
  const ResourceEntry* find_resource(uint32_t type, uint32_t id) const;
};

inline constexpr uint32_t kResourceBitmap = 2;
inline constexpr uint32_t kResourceVersion = 16;

// Parses the headers and every directory the stand-in host uses.
common::Result<PeImage> parse(std::span<const uint8_t> file);

// Lays the image out as a loader would: size_of_image bytes, headers and
// section data copied in, the rest zero, base relocations applied for
// load_base. Imports are left for the caller to bind.
common::Result<std::vector<uint8_t>> map_image(const PeImage& image, std::span<const uint8_t> file,
                                             uint32_t load_base);

// The bytes of one resource inside a mapped image.
common::Result<std::span<const uint8_t>> resource_bytes(const PeImage& image,
                                                      std::span<const uint8_t> mapped,
                                                      const ResourceEntry& entry);

}  // namespace pe
