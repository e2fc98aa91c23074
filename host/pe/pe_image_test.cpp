/*
 * Checks parsing, mapping and resource lookup against one built gauge library. The fixture parses
 * the file anew before a test body runs, so tests share no parsed state, while mivoru() reads the
 * raw bytes once and keeps them. The first tests pin known values of that module, the mapping test
 * rebuilds a relocated image by hand from an unrelocated one, and the last compares the parse with
 * what objdump prints for the same file.
 */
#include "pe/pe_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "test_module.h"

namespace pe {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using namespace pe::testing;

class MivoruImage : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests use image without
  // checking it again. The empty check comes first so that an unreadable file is reported with its
  // path, not as a parse error.
  void SetUp() override {
    ASSERT_FALSE(mivoru().empty()) << "cannot read " << module_path("mivoru.gau");
    auto parsed = parse(mivoru());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    image = std::move(parsed).value();
  }
  PeImage image;
};

TEST_F(MivoruImage, HeadersDescribeA32BitLibrary) {
  EXPECT_EQ(image.machine, 0x14c);
  // Masks out the IMAGE_FILE_DLL bit alone; the other characteristics may vary.
  EXPECT_TRUE(image.characteristics & 0x2000);
  EXPECT_EQ(image.image_base, 0x10000000u);
  EXPECT_EQ(image.timestamp, 0u);
  EXPECT_LT(image.entry_point_rva, image.size_of_image);
  EXPECT_EQ(image.section_alignment, 0x1000u);
}

TEST_F(MivoruImage, ExportsAndImportsAreTheBoundary) {
  EXPECT_EQ(image.export_name, "mivoru.gau");
  // ElementsAre pins the count and the order as well as the names, so a third export or a swapped
  // pair fails.
  EXPECT_THAT(image.exports, ElementsAre(Field(&ExportedSymbol::name, "ImportTable"),
                                         Field(&ExportedSymbol::name, "Linkage")));
  ASSERT_NE(image.find_export("Linkage"), nullptr);
  ASSERT_NE(image.find_export("ImportTable"), nullptr);
  // Lookup is case-sensitive: the same word with a small l must not match.
  EXPECT_EQ(image.find_export("linkage"), nullptr);
  EXPECT_NE(image.find_export("Linkage")->rva, image.find_export("ImportTable")->rva);

  ASSERT_EQ(image.imports.size(), 1u);
  const ImportedFunction& f = image.imports[0];
  EXPECT_EQ(f.dll, "USER32.dll");
  EXPECT_EQ(f.name, "wsprintfA");
  EXPECT_FALSE(f.by_ordinal);
  EXPECT_NE(f.iat_rva, 0u);
}

TEST_F(MivoruImage, ResourcesAreTheBackgroundAndTheVersion) {
  ASSERT_EQ(image.resources.size(), 2u);
  const ResourceEntry* bitmap = image.find_resource(kResourceBitmap, 4096);
  const ResourceEntry* version = image.find_resource(kResourceVersion, 1);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(bitmap->language, 0x0409u);
  EXPECT_EQ(version->language, 0x0409u);
  // Same type as the bitmap but another id, so a lookup that matched on type alone would fail
  // here.
  EXPECT_EQ(image.find_resource(kResourceBitmap, 8192), nullptr);
}

// Mapping at the preferred base copies the file's bytes; mapping elsewhere
// moves exactly the relocated words by the difference.
TEST_F(MivoruImage, MapAppliesRelocationsForTheLoadBase) {
  // With load_base equal to image_base the relocation difference is 0, which makes home the
  // baseline. For moved it is 0x20000000 - 0x10000000 = 0x10000000, the constant added in the loop
  // below.
  auto home = map_image(image, mivoru(), image.image_base);
  auto moved = map_image(image, mivoru(), 0x20000000);
  ASSERT_TRUE(home.ok()) << home.error().message;
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  ASSERT_EQ(home->size(), image.size_of_image);

  for (const SectionHeader& s : image.sections) {
    // The smaller size bounds the bytes that come from the file: raw data may be padded past
    // virtual_size, and a virtual_size beyond raw_size has a zero-filled tail. With sizes 0x2a0
    // and 0x400, 0x2a0 bytes are compared.
    const size_t n = std::min(s.virtual_size, s.raw_size);
    EXPECT_TRUE(std::equal(mivoru().begin() + s.raw_offset, mivoru().begin() + s.raw_offset + n,
                           home->begin() + s.virtual_address))
        << s.name;
  }
  ASSERT_FALSE(image.relocations.empty());
  Bytes expected = *home;
  for (const BaseRelocation& r : image.relocations) {
    EXPECT_EQ(r.type, 3);
    // A word holding 0x10002010 must become 0x20002010. Reading from home, not from expected,
    // means a repeated rva would still be adjusted once here.
    put32(expected, r.rva, get32(*home, r.rva) + 0x10000000);
  }
  // Comparing whole images also catches a word that changed without being listed as a relocation.
  EXPECT_TRUE(expected == *moved);

  const ResourceEntry* bitmap = image.find_resource(kResourceBitmap, 4096);
  auto bytes = resource_bytes(image, *moved, *bitmap);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(bytes->size(), bitmap->size);
  EXPECT_EQ(get32(Bytes(bytes->begin(), bytes->end()), 0), 40u);  // BITMAPINFOHEADER.biSize

  ResourceEntry beyond = *bitmap;
  // The copy keeps the bitmap's size, which includes a 40-byte header, so starting 4 bytes before
  // the end of the image must overrun it.
  beyond.data_rva = image.size_of_image - 4;
  auto outside = resource_bytes(image, *moved, beyond);
  ASSERT_FALSE(outside.ok());
  EXPECT_THAT(outside.error().message, ::testing::HasSubstr("runs past the mapped image"));
}

// ---------------------------------------------------------------------------
// The same file as the cross toolchain's objdump sees it.

std::string run(const std::string& command) {
  // Collects the command's standard output. A pipe that cannot be opened gives an empty string,
  // and the exit status is not passed on, so the caller has to judge by the text.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(MivoruImage, AgreesWithObjdump) {
  const char* objdump = "i686-w64-mingw32-objdump";
  if (std::system((std::string("command -v ") + objdump + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << objdump << " is not installed";
  }
  // One run serves all the comparisons below: -h prints the section table, -p the optional header,
  // imports, exports and relocations.
  const std::string text = run(std::string(objdump) + " -p -h '" + module_path("mivoru.gau") + "' 2>/dev/null");
  ASSERT_FALSE(text.empty());

  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(ImageBase\s+([0-9a-f]+))")));
  EXPECT_EQ(std::stoul(m[1], nullptr, 16), image.image_base);
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(AddressOfEntryPoint\s+([0-9a-f]+))")));
  EXPECT_EQ(std::stoul(m[1], nullptr, 16), image.entry_point_rva);

  // Sections: "  0 .text  000002a0  10001000  10001000  00000400  2**2"
  std::vector<SectionHeader> sections;
  // Captures name, size, address and file offset. The second address column is matched but not
  // captured, and raw_size stays 0 because it is not compared.
  const std::regex section_line(R"(\n\s+\d+ (\S+)\s+([0-9a-f]{8})\s+([0-9a-f]{8})\s+[0-9a-f]{8}\s+([0-9a-f]{8}))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), section_line); it != std::sregex_iterator(); ++it) {
    SectionHeader s;
    s.name = (*it)[1];
    s.virtual_size = std::stoul((*it)[2], nullptr, 16);
    // objdump prints absolute addresses, so 10001000 less the base 0x10000000 gives the rva
    // 0x1000.
    s.virtual_address = std::stoul((*it)[3], nullptr, 16) - image.image_base;
    s.raw_offset = std::stoul((*it)[4], nullptr, 16);
    sections.push_back(s);
  }
  ASSERT_EQ(sections.size(), image.sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE(sections[i].name);
    EXPECT_EQ(sections[i].name, image.sections[i].name);
    EXPECT_EQ(sections[i].virtual_address, image.sections[i].virtual_address);
    EXPECT_EQ(sections[i].virtual_size, image.sections[i].virtual_size);
    EXPECT_EQ(sections[i].raw_offset, image.sections[i].raw_offset);
  }

  // Exports: the lines "\t[   0] ImportTable" after "[Ordinal/Name Pointer] Table".
  std::vector<std::string> exports;
  const size_t names_at = text.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(names_at, std::string::npos);
  std::istringstream after(text.substr(names_at));
  std::string line;
  // Drops the rest of the heading line, which would otherwise end the loop below before the first
  // name.
  std::getline(after, line);
  const std::regex export_line(R"(^\s+\[\s*\d+\] (\S+)$)");
  while (std::getline(after, line) && std::regex_match(line, m, export_line)) exports.push_back(m[1]);
  std::vector<std::string> ours;
  for (const ExportedSymbol& e : image.exports) ours.push_back(e.name);
  EXPECT_EQ(exports, ours);

  // Imports: "\tDLL Name: USER32.dll" then "\t5038\t 1020  wsprintfA".
  std::vector<std::string> imports;
  std::string dll;
  std::istringstream lines(text);
  const std::regex dll_line(R"(^\s*DLL Name: (\S+)$)");
  const std::regex function_line(R"(^\s+[0-9a-f]+\s+\d+\s+(\S+)$)");
  // dll remembers the latest "DLL Name" line, and rows count as imports while it is set. The
  // export heading clears it, so that later rows of a similar shape are not taken for imports. The
  // sample lines above give "USER32.dll!wsprintfA".
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, dll_line)) dll = m[1];
    else if (!dll.empty() && std::regex_match(line, m, function_line)) imports.push_back(dll + "!" + m[1].str());
    else if (line.find("The Export Tables") != std::string::npos) dll.clear();
  }
  ours.clear();
  for (const ImportedFunction& f : image.imports) ours.push_back(f.dll + "!" + f.name);
  EXPECT_EQ(imports, ours);

  // Relocations: objdump lists the ABSOLUTE padding entries too; we drop them.
  size_t highlow = 0;
  for (size_t at = text.find("HIGHLOW"); at != std::string::npos; at = text.find("HIGHLOW", at + 1)) ++highlow;
  EXPECT_EQ(highlow, image.relocations.size());
}

}  // namespace
}  // namespace pe
