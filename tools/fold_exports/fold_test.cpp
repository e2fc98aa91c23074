// fold_exports on the modules as the linker left them (GAU_LINKED_DIR): the
// host's own PE reader must see the same module after the fold, one section
// shorter; anything odd is refused with an error that names it.
#include "fold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gaugedata/gauge_data.h"
#include "pe/pe_image.h"
#include "pe/test_module.h"

namespace fold {
namespace {

using pe::testing::Bytes;
using pe::testing::get16;
using pe::testing::get32;
using pe::testing::put16;
using pe::testing::put32;
using pe::testing::read_file;

Bytes linked(const std::string& module) { return read_file(std::string(GAU_LINKED_DIR) + "/" + module); }

// Header offsets of a PE32 file, read from the file.
struct Offsets {
  size_t optional_header, section_table;
  explicit Offsets(const Bytes& b) {
    const size_t file_header = get32(b, 0x3c) + 4;
    optional_header = file_header + 20;
    section_table = optional_header + get16(b, file_header + 16);
  }
  size_t checksum() const { return optional_header + 64; }
  size_t directory(int index) const { return optional_header + 96 + 8 * index; }
  size_t section(size_t index) const { return section_table + 40 * index; }
};

const pe::SectionHeader* section_named(const pe::PeImage& image, const std::string& name) {
  auto it = std::find_if(image.sections.begin(), image.sections.end(),
                         [&](const pe::SectionHeader& s) { return s.name == name; });
  return it == image.sections.end() ? nullptr : &*it;
}

// Every module, folded: what the host reads (exports, imports, resources,
// relocations, every byte of the mapped sections) is what it read before,
// the export table now lies at the end of .text, the checksum is right, and
// the build shipped exactly this.
TEST(FoldExports, EachModuleReadsTheSameAfterTheFold) {
  auto gauges = gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges");
  ASSERT_TRUE(gauges.ok()) << gauges.error().message;
  ASSERT_FALSE(gauges->empty());
  for (const gaugedata::GaugeData& gauge : gauges.value()) {
    const std::string module = gauge.file();
    SCOPED_TRACE(module);
    const Bytes input = linked(module);
    ASSERT_FALSE(input.empty()) << "cannot read " << GAU_LINKED_DIR << "/" << module;
    // ld writes the image checksum; ours must agree with it on ld's output.
    EXPECT_EQ(pe_checksum(input, Offsets(input).checksum()), get32(input, Offsets(input).checksum()));

    auto folded = fold_exports(input);
    ASSERT_TRUE(folded.ok()) << folded.error().message;
    EXPECT_TRUE(folded->bytes == pe::testing::read_file(pe::testing::module_path(module)))
        << "the shipped module is not the fold of the linked one";
    if (module == "pilwen.gau") {
      EXPECT_TRUE(folded->moved) << "pilwen's size target needs the fold: " << folded->note;
    }
    if (!folded->moved) {
      EXPECT_TRUE(folded->bytes == input);
      EXPECT_THAT(folded->note, ::testing::HasSubstr("does not fit"));
      continue;
    }

    const Bytes& output = folded->bytes;
    auto before = pe::parse(input);
    auto after = pe::parse(output);
    ASSERT_TRUE(before.ok()) << before.error().message;
    ASSERT_TRUE(after.ok()) << after.error().message;
    const pe::SectionHeader* edata = section_named(*before, ".edata");
    ASSERT_NE(edata, nullptr);
    EXPECT_EQ(output.size(), input.size() - edata->raw_size);
    EXPECT_EQ(after->size_of_image, edata->virtual_address);
    EXPECT_EQ(pe_checksum(output, Offsets(output).checksum()), get32(output, Offsets(output).checksum()));

    EXPECT_EQ(after->export_name, before->export_name);
    ASSERT_EQ(after->exports.size(), before->exports.size());
    for (size_t i = 0; i < before->exports.size(); ++i) {
      EXPECT_EQ(after->exports[i].name, before->exports[i].name);
      EXPECT_EQ(after->exports[i].ordinal, before->exports[i].ordinal);
      EXPECT_EQ(after->exports[i].rva, before->exports[i].rva);
    }
    ASSERT_EQ(after->imports.size(), before->imports.size());
    for (size_t i = 0; i < before->imports.size(); ++i) {
      EXPECT_EQ(after->imports[i].dll + "!" + after->imports[i].name,
                before->imports[i].dll + "!" + before->imports[i].name);
      EXPECT_EQ(after->imports[i].iat_rva, before->imports[i].iat_rva);
    }
    EXPECT_EQ(after->resources.size(), before->resources.size());
    EXPECT_EQ(after->relocations.size(), before->relocations.size());

    // The sections: the same but for .edata, gone, and .text, which now ends
    // exactly where the export table does.
    ASSERT_EQ(after->sections.size(), before->sections.size() - 1);
    const Offsets at(output);
    const uint32_t export_rva = get32(output, at.directory(0));
    const uint32_t export_size = get32(output, at.directory(0) + 4);
    EXPECT_EQ(export_rva, folded->export_rva);
    EXPECT_EQ(export_size, edata->virtual_size);
    EXPECT_EQ(export_rva % 4, 0u);
    for (size_t i = 0; i < after->sections.size(); ++i) {
      const pe::SectionHeader& a = after->sections[i];
      const pe::SectionHeader& b = before->sections[i];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.virtual_address, b.virtual_address);
      EXPECT_EQ(a.raw_offset, b.raw_offset);
      EXPECT_EQ(a.raw_size, b.raw_size);
      EXPECT_EQ(a.characteristics, b.characteristics);
      if (a.name == ".text") {
        EXPECT_GE(export_rva, b.virtual_address + b.virtual_size);
        EXPECT_EQ(a.virtual_address + a.virtual_size, export_rva + export_size);
      } else {
        EXPECT_EQ(a.virtual_size, b.virtual_size);
      }
    }

    // Mapped at another base (relocations applied), every byte the module had
    // outside .edata is where it was.
    auto old_map = pe::map_image(*before, input, 0x20000000);
    auto new_map = pe::map_image(*after, output, 0x20000000);
    ASSERT_TRUE(old_map.ok()) << old_map.error().message;
    ASSERT_TRUE(new_map.ok()) << new_map.error().message;
    for (const pe::SectionHeader& s : before->sections) {
      if (&s == edata) continue;
      EXPECT_TRUE(std::equal(old_map->begin() + s.virtual_address,
                             old_map->begin() + s.virtual_address + s.virtual_size,
                             new_map->begin() + s.virtual_address))
          << s.name << " changed";
    }
  }
}

// A module whose .text has no room for the table comes back as it was.
TEST(FoldExports, NoRoomLeavesTheFileAsItIs) {
  Bytes input = linked("pilwen.gau");
  ASSERT_FALSE(input.empty());
  const Offsets at(input);
  put32(input, at.section(0) + 8, get32(input, at.section(0) + 16) - 8);  // .text VirtualSize = raw size - 8
  auto folded = fold_exports(input);
  ASSERT_TRUE(folded.ok()) << folded.error().message;
  EXPECT_FALSE(folded->moved);
  EXPECT_TRUE(folded->bytes == input);
  EXPECT_THAT(folded->note, ::testing::HasSubstr("does not fit in the 8 bytes left in .text"));
}

struct RefusedRow {
  const char* name;
  void (*mutate)(Bytes& b, const Offsets& at, size_t sections);
  const char* expected;  // a substring of the error
};

const RefusedRow kRefusedRows[] = {
    {"empty file", [](Bytes& b, const Offsets&, size_t) { b.clear(); }, "too short for the DOS header"},
    {"cut inside the section table", [](Bytes& b, const Offsets& at, size_t) { b.resize(at.section(1)); },
     "runs past the end of the file"},
    {"cut inside .edata", [](Bytes& b, const Offsets&, size_t) { b.resize(b.size() - 100); },
     "(.edata): raw data"},
    {"PE32+", [](Bytes& b, const Offsets& at, size_t) { put16(b, at.optional_header, 0x20b); }, "is PE32+"},
    {"already folded (no .edata)",
     [](Bytes& b, const Offsets&, size_t) { b = fold_exports(b).value().bytes; }, "no .edata section"},
    {".edata not last",
     [](Bytes& b, const Offsets& at, size_t n) {
       std::copy_n(".edata\0\0", 8, b.begin() + at.section(n - 2));
       std::copy_n(".reloc\0\0", 8, b.begin() + at.section(n - 1));
     },
     "not the last"},
    {"forwarder",
     [](Bytes& b, const Offsets& at, size_t n) {
       // The first exported RVA set to the module's name inside the table.
       const uint32_t edata_rva = get32(b, at.section(n - 1) + 12), edata_raw = get32(b, at.section(n - 1) + 20);
       const size_t directory = edata_raw + get32(b, at.directory(0)) - edata_rva;
       put32(b, edata_raw + get32(b, directory + 28) - edata_rva, get32(b, directory + 12));
     },
     "is a forwarder"},
    {"name pointer outside the table",
     [](Bytes& b, const Offsets& at, size_t n) {
       const uint32_t edata_rva = get32(b, at.section(n - 1) + 12), edata_raw = get32(b, at.section(n - 1) + 20);
       const size_t directory = edata_raw + get32(b, at.directory(0)) - edata_rva;
       put32(b, edata_raw + get32(b, directory + 32) - edata_rva, 0x1000);
     },
     "is not inside the table"},
    {"a relocation into .edata",
     [](Bytes& b, const Offsets& at, size_t n) {
       const uint32_t reloc_rva = get32(b, at.section(n - 2) + 12), reloc_raw = get32(b, at.section(n - 2) + 20);
       put32(b, reloc_raw + get32(b, at.directory(5)) - reloc_rva, get32(b, at.section(n - 1) + 12));
     },
     "lies in the export section"},
    {"code in .text's padding",
     [](Bytes& b, const Offsets& at, size_t) {
       b[get32(b, at.section(0) + 20) + get32(b, at.section(0) + 8) + 8] = 0xcc;
     },
     "not zero padding"},
    {"bytes after .edata", [](Bytes& b, const Offsets&, size_t) { b.resize(b.size() + 512); },
     "the file goes on after .edata"},
};

TEST(FoldExports, RefusesWhatItCannotFoldSafely) {
  const Bytes pilwen = linked("pilwen.gau");
  ASSERT_FALSE(pilwen.empty());
  const Offsets at(pilwen);
  const size_t sections = get16(pilwen, get32(pilwen, 0x3c) + 6);
  for (const RefusedRow& row : kRefusedRows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = pilwen;
    row.mutate(bytes, at, sections);
    auto folded = fold_exports(bytes);
    ASSERT_FALSE(folded.ok()) << folded->note;
    EXPECT_THAT(folded.error().message, ::testing::HasSubstr(row.expected));
  }
}

}  // namespace
}  // namespace fold
