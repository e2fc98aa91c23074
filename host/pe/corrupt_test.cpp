// Corrupt inputs: each row takes the built mivoru.gau, changes one thing and
// expects the whole load path (parse, map, then every bitmap and version
// resource) to end in an Error that names what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe/bitmap.h"
#include "pe/pe_image.h"
#include "pe/version.h"
#include "test_module.h"

namespace pe {
namespace {

using namespace pe::testing;

// Where things lie in the valid file, found by reading it.
struct Layout {
  // The parsed form of the unmodified file. The lookups by section, RVA and resource go through
  // it, so they keep giving the valid positions while a row changes the bytes.
  PeImage image;
  size_t lfanew = 0;
  size_t file_header = 0;
  size_t optional_header = 0;
  size_t section_table = 0;

  // The fixed PE32 fields take 96 bytes and each directory 8, so index 5, the relocations, starts
  // at optional_header + 136.
  size_t directory(int index) const { return optional_header + 96 + 8 * index; }
  // A row adds the field's offset within the 40-byte header: 8 for VirtualSize, 16 for
  // SizeOfRawData.
  size_t section(int index) const { return section_table + 40 * index; }
  int section_index(const char* name) const {
    for (size_t i = 0; i < image.sections.size(); ++i)
      if (image.sections[i].name == name) return static_cast<int>(i);
    // ADD_FAILURE marks the test as failed but does not stop it; the 0 only lets the caller carry
    // on.
    ADD_FAILURE() << "no section " << name << " in the fixture";
    return 0;
  }
  // Turns an RVA into a file offset through the raw ranges of the sections. RVA 0x3010 in a
  // section mapped at 0x3000 with raw data at 0x800 gives 0x810. RVAs inside the headers are not
  // covered.
  size_t offset_of(uint32_t rva) const {
    for (const SectionHeader& s : image.sections) {
      if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size) return s.raw_offset + rva - s.virtual_address;
    }
    ADD_FAILURE() << "RVA " << rva << " not in the fixture";
    return 0;
  }
  // Reads the RVA from b, not from image, so a row must call this before it overwrites that
  // directory entry.
  size_t directory_data(const Bytes& b, int index) const { return offset_of(get32(b, directory(index))); }
  // The fixture must hold this resource, because the found pointer is used directly. The result is
  // the offset of the resource's own first byte, to which rows add a field offset.
  size_t resource_data(uint32_t type, uint32_t id) const {
    return offset_of(image.find_resource(type, id)->data_rva);
  }
  // The first entry of the resource directory at tree offset dir.
  size_t first_entry(const Bytes& b, size_t dir) const { return directory_data(b, 2) + dir + 16; }
};

// Needs a valid file, since value() is taken without a check; the test loads the fixture
// successfully before it calls this. Each offset builds on the one before: 4 bytes of signature,
// 20 of file header, then an optional header whose length is stored 16 bytes into the file header.
Layout layout_of(const Bytes& b) {
  Layout l;
  l.image = parse(b).value();
  l.lfanew = get32(b, 0x3c);
  l.file_header = l.lfanew + 4;
  l.optional_header = l.file_header + 20;
  l.section_table = l.optional_header + get16(b, l.file_header + 16);
  return l;
}

// Hands back the first error of the path, so a mutation has to get through the earlier stages for
// its own message to appear. The oversized SizeOfImage, for example, passes parse and is refused
// by map_image.
common::Status load_everything(std::span<const uint8_t> file) {
  HOST_TRY_ASSIGN(image, parse(file));
  HOST_TRY_ASSIGN(mapped, map_image(image, file, 0x20000000));
  for (const ResourceEntry& r : image.resources) {
    HOST_TRY_ASSIGN(bytes, resource_bytes(image, mapped, r));
    if (r.type == kResourceBitmap) HOST_TRY(parse_bitmap(bytes));
    if (r.type == kResourceVersion) HOST_TRY(parse_version(bytes));
  }
  return common::Ok{};
}

struct CorruptRow {
  const char* name;
  // A plain function pointer, so the lambdas cannot capture: what a row needs comes from b, a
  // fresh copy of the fixture, and l, the layout of the valid file.
  void (*mutate)(Bytes& b, const Layout& l);
  const char* expected;  // a substring of the error message
};

// Offsets inside records, named once.
constexpr size_t kExportNameOrdinals = 36;   // IMAGE_EXPORT_DIRECTORY.AddressOfNameOrdinals
constexpr size_t kImportName = 12;           // IMAGE_IMPORT_DESCRIPTOR.Name
constexpr size_t kImportFirstThunk = 16;     // IMAGE_IMPORT_DESCRIPTOR.FirstThunk
constexpr size_t kBiWidth = 4, kBiHeight = 8, kBiBitCount = 14, kBiCompression = 16;
constexpr size_t kFixedInfoEnd = 0x5c;       // first child of VS_VERSION_INFO in mivoru

// The expected texts must stay in step with the messages of the readers. Numbers in them come from
// the mutation (200 bytes is 0xc8) or from the fixture (its bitmap 4096 is 60 x 30).
const CorruptRow kCorruptRows[] = {
    {"empty file", [](Bytes& b, const Layout&) { b.clear(); }, "too short for the DOS header"},
    {"63 bytes", [](Bytes& b, const Layout&) { b.resize(63); }, "too short for the DOS header"},
    {"200 bytes", [](Bytes& b, const Layout&) { b.resize(200); }, "runs past the end of the file (0xc8)"},
    {"bad MZ", [](Bytes& b, const Layout&) { b[0] = 'Z'; }, "is not MZ"},
    {"e_lfanew past the end", [](Bytes& b, const Layout&) { put32(b, 0x3c, 0x10000); }, "e_lfanew 0x10000"},
    {"bad PE signature", [](Bytes& b, const Layout& l) { b[l.lfanew + 1] = 'X'; }, "PE signature"},
    {"machine x86-64", [](Bytes& b, const Layout& l) { put16(b, l.file_header, 0x8664); },
     "machine 0x8664 is not i386"},
    {"PE32+ magic", [](Bytes& b, const Layout& l) { put16(b, l.optional_header, 0x20b); }, "PE32+"},
    {"not a DLL", [](Bytes& b, const Layout& l) { put16(b, l.file_header + 18, get16(b, l.file_header + 18) & ~0x2000); },
     "lack the DLL flag"},
    {"97 sections", [](Bytes& b, const Layout& l) { put16(b, l.file_header + 2, 97); }, "97 sections"},
    {"section raw data past EOF",
     [](Bytes& b, const Layout& l) { put32(b, l.section(l.section_index(".rsrc")) + 16, 0x10000); },
     "(.rsrc): raw data"},
    {"section past SizeOfImage",
     [](Bytes& b, const Layout& l) { put32(b, l.section(l.section_index(".reloc")) + 8, 0x2000); },
     "(.reloc): virtual range"},
    {"export table RVA outside every section", [](Bytes& b, const Layout& l) { put32(b, l.directory(0), 0x9000); },
     "RVA 0x9000 for export table not found"},
    {"export name ordinal >= NumberOfFunctions",
     [](Bytes& b, const Layout& l) {
       // Overwrites the first slot of the ordinal table. The fixture has two functions, so 2 is
       // the lowest index out of range.
       put16(b, l.offset_of(get32(b, l.directory_data(b, 0) + kExportNameOrdinals)), 2);
     },
     "ordinal index 2 is not below NumberOfFunctions 2"},
    {"import DLL name RVA past the end",
     [](Bytes& b, const Layout& l) { put32(b, l.directory_data(b, 1) + kImportName, 0x7fffff00); },
     "RVA 0x7fffff00 for import descriptor 0 DLL name not found"},
    {"import DLL name unterminated at the end of a section",
     [](Bytes& b, const Layout& l) {
       const SectionHeader& data = l.image.sections[l.section_index(".data")];
       // The reader cuts a section to its virtual size, so this is the last byte it can see in
       // .data. A name starting here has room for one character and none for the NUL.
       const uint32_t last = data.virtual_address + data.virtual_size - 1;
       put32(b, l.directory_data(b, 1) + kImportName, last);
       b[l.offset_of(last)] = 'A';
     },
     "has no terminating NUL"},
    {"import descriptor without an address table",
     [](Bytes& b, const Layout& l) { put32(b, l.directory_data(b, 1) + kImportFirstThunk, 0); },
     "FirstThunk is 0"},
    {"import descriptor list without terminator",
     [](Bytes& b, const Layout& l) {
       // Point the import table at the background's pixels and fill them.
       const uint32_t rva = l.image.find_resource(kResourceBitmap, 4096)->data_rva + 0x440;
       // Header and full palette take 40 + 1024 = 1064 bytes, so 0x440 (1088) already lies among
       // the pixels. Filling 64 descriptors of 20 bytes with 0x41 leaves none whose Name and
       // FirstThunk are both 0, and the reader runs into its cap.
       put32(b, l.directory(1), rva);
       std::fill_n(b.begin() + l.offset_of(rva), 64 * 20, 0x41);
     },
     "no terminating descriptor within 64 entries"},
    {"relocation SizeOfBlock 0", [](Bytes& b, const Layout& l) { put32(b, l.directory_data(b, 5) + 4, 0); },
     "SizeOfBlock 0x0 is below 8"},
    {"relocation SizeOfBlock 4", [](Bytes& b, const Layout& l) { put32(b, l.directory_data(b, 5) + 4, 4); },
     "SizeOfBlock 0x4 is below 8"},
    {"relocation SizeOfBlock past the directory",
     [](Bytes& b, const Layout& l) { put32(b, l.directory_data(b, 5) + 4, 0x1000); },
     "runs past the end of the directory"},
    {"relocation target outside the image",
     [](Bytes& b, const Layout& l) { put32(b, l.directory_data(b, 5), 0x8000); },
     "lies outside the image"},
    {"relocation type DIR64",
     [](Bytes& b, const Layout& l) {
       // Skips the 8-byte block header to reach the first entry. Only the top four bits change, to
       // type 10, so the target stays inside the image: parse keeps the entry and map_image
       // refuses it.
       const size_t entry = l.directory_data(b, 5) + 8;
       put16(b, entry, (get16(b, entry) & 0x0fff) | 0xa000);
     },
     "type 10 is not supported"},
    {"SizeOfImage over 16 MiB",
     [](Bytes& b, const Layout& l) { put32(b, l.optional_header + 56, 0x2000000); }, "exceeds the limit of 0x1000000"},
    {"resource directory loop",
     [](Bytes& b, const Layout& l) { put32(b, l.first_entry(b, 0) + 4, 0x80000000); },
     "reached twice: the resource tree loops"},
    {"resource depth 2",
     [](Bytes& b, const Layout& l) {
       // The top bit of an entry's offset marks a subdirectory; masking it off leaves the offset
       // within the resource tree.
       const size_t names = get32(b, l.first_entry(b, 0) + 4) & 0x7fffffff;
       // Clearing the mark makes an entry of the name directory claim to point at data one level
       // too early.
       put32(b, l.first_entry(b, names) + 4, get32(b, l.first_entry(b, names) + 4) & 0x7fffffff);
     },
     "points at data, not a language directory"},
    {"resource depth 4",
     [](Bytes& b, const Layout& l) {
       const size_t names = get32(b, l.first_entry(b, 0) + 4) & 0x7fffffff;
       const size_t languages = get32(b, l.first_entry(b, names) + 4) & 0x7fffffff;
       // Marks a language entry as a subdirectory. The target of 0 does not matter, because the
       // reader refuses the mark before it follows the offset.
       put32(b, l.first_entry(b, languages) + 4, 0x80000000);
     },
     "points at a fourth directory level"},
    {"resource entry count over the cap",
     [](Bytes& b, const Layout& l) { put16(b, l.directory_data(b, 2) + 14, 0xffff); },
     "65535 entries, more than the limit"},
    {"bitmap 24 bpp",
     [](Bytes& b, const Layout& l) { put16(b, l.resource_data(kResourceBitmap, 4096) + kBiBitCount, 24); },
     "biBitCount 24"},
    {"bitmap compression 1",
     [](Bytes& b, const Layout& l) { put32(b, l.resource_data(kResourceBitmap, 4096) + kBiCompression, 1); },
     "biCompression 1"},
    {"bitmap width 100000",
     [](Bytes& b, const Layout& l) { put32(b, l.resource_data(kResourceBitmap, 4096) + kBiWidth, 100000); },
     "size 100000 x 30"},
    {"bitmap height INT32_MIN",
     [](Bytes& b, const Layout& l) { put32(b, l.resource_data(kResourceBitmap, 4096) + kBiHeight, 0x80000000); },
     "size 60 x -2147483648"},
    {"bitmap bigger than its resource",
     [](Bytes& b, const Layout& l) { put32(b, l.resource_data(kResourceBitmap, 4096) + kBiHeight, 3000); },
     "60 x 3000 pixels need"},
    {"version wLength 0",
     [](Bytes& b, const Layout& l) { put16(b, l.resource_data(kResourceVersion, 1), 0); }, "wLength is 0"},
    {"version child wLength larger than its parent",
     [](Bytes& b, const Layout& l) { put16(b, l.resource_data(kResourceVersion, 1) + kFixedInfoEnd, 0x1000); },
     "wLength 0x1000 runs past the end of its parent"},
    {"version fixed info signature",
     [](Bytes& b, const Layout& l) { put32(b, l.resource_data(kResourceVersion, 1) + 0x28, 0x12345678); },
     "signature 0x12345678"},
};

TEST(CorruptInput, EachRowGivesANamedError) {
  ASSERT_FALSE(mivoru().empty()) << "cannot read " << module_path("mivoru.gau");
  // The unmodified file has to load, or a row could end in an error that its mutation did not
  // cause.
  ASSERT_TRUE(load_everything(mivoru()).ok()) << load_everything(mivoru()).error().message;
  const Layout layout = layout_of(mivoru());
  for (const CorruptRow& row : kCorruptRows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = mivoru();
    row.mutate(bytes, layout);
    const common::Status result = load_everything(bytes);
    // Ends the test at the first row that loads, since there would be no error to look at below. A
    // wrong message only counts as a failure, and the later rows still run.
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, ::testing::HasSubstr(row.expected));
  }
}

}  // namespace
}  // namespace pe
