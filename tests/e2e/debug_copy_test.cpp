// The unstripped copy of each module (build/gau/debug), which the coverage
// report reads line tables from, is the linked module plus debug sections:
// every loaded section at the same address with the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>

#include "common/file.h"
#include "pe/pe_image.h"

namespace {

namespace fs = std::filesystem;

struct Loaded {
  std::vector<uint8_t> file;
  pe::PeImage image;
};

Loaded read(const fs::path& path) {
  auto file = common::read_regular_file(path.string(), 64 << 20);
  EXPECT_TRUE(file.ok()) << path << ": " << file.error().message;
  if (!file.ok()) return {};
  auto image = pe::parse(*file);
  EXPECT_TRUE(image.ok()) << path << ": " << image.error().message;
  if (!image.ok()) return {};
  return {std::move(*file), std::move(*image)};
}

std::span<const uint8_t> raw(const Loaded& l, const pe::SectionHeader& s) {
  return std::span<const uint8_t>(l.file).subspan(s.raw_offset, std::min(s.raw_size, s.virtual_size));
}

TEST(DebugCopy, LoadedSectionsMatchTheLinkedModule) {
  size_t modules = 0;
  for (const auto& entry : fs::directory_iterator(GAU_DIR)) {
    if (entry.path().extension() != ".gau") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++modules;
    const Loaded linked = read(fs::path(GAU_LINKED_DIR) / name);
    const Loaded debug = read(fs::path(GAU_DIR) / "debug" / name);
    EXPECT_EQ(debug.image.image_base, linked.image.image_base);
    EXPECT_EQ(debug.image.entry_point_rva, linked.image.entry_point_rva);

    std::map<std::string, const pe::SectionHeader*> debug_sections;
    for (const auto& s : debug.image.sections) debug_sections[s.name] = &s;
    ASSERT_FALSE(linked.image.sections.empty());
    for (const pe::SectionHeader& s : linked.image.sections) {
      SCOPED_TRACE(s.name);
      auto it = debug_sections.find(s.name);
      ASSERT_NE(it, debug_sections.end());
      EXPECT_EQ(it->second->virtual_address, s.virtual_address);
      EXPECT_EQ(it->second->virtual_size, s.virtual_size);
      const auto a = raw(linked, s), b = raw(debug, *it->second);
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "bytes differ";
    }
    // What comes on top (the debug sections, by long names the reader
    // leaves as "/<offset>") lies after everything that is loaded.
    for (const pe::SectionHeader& s : debug.image.sections) {
      const bool linked_too = std::any_of(linked.image.sections.begin(), linked.image.sections.end(),
                                          [&](const auto& l) { return l.name == s.name; });
      if (!linked_too) {
        EXPECT_GE(s.virtual_address, linked.image.size_of_image) << s.name;
      }
    }
  }
  EXPECT_GT(modules, 0u);
}

}  // namespace
