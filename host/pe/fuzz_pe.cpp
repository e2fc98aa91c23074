// libFuzzer entry: the whole load path the stand-in host runs on a module
// file. Any crash, sanitizer report, hang or huge allocation is a finding;
// Errors are the expected outcome for most inputs.
#include <cstddef>
#include <cstdint>

#include "pe/bitmap.h"
#include "pe/pe_image.h"
#include "pe/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  auto image = pe::parse(file);
  if (!image.ok()) return 0;
  auto mapped = pe::map_image(*image, file, 0x20000000);
  if (!mapped.ok()) return 0;
  for (const pe::ResourceEntry& entry : image->resources) {
    auto bytes = pe::resource_bytes(*image, *mapped, entry);
    if (!bytes.ok()) continue;
    (void)pe::parse_bitmap(*bytes);
    (void)pe::parse_version(*bytes);
  }
  for (const pe::ExportedSymbol& e : image->exports) (void)image->find_export(e.name);
  return 0;
}
