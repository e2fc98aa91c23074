/*
 * Moves the export table of a PE32 module from .edata, its last section, into the zero padding
 * behind .text, then drops .edata and shortens the file. fold_exports has read_headers check the
 * layout first, then tests the other directories, the relocations and the export table itself, and
 * only after that builds the output. Those checks must come first, because the later steps use the
 * offsets they established without testing them again. The input is only read, at its old offsets,
 * while changes go to a copy. A table that does not fit is no error: the input's bytes come back
 * unchanged with a message.
 */
#include "fold.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "pe/byte_view.h"
#include "pe/pe_format.h"
#include "pe/pe_image.h"

namespace fold {

namespace {

using common::hex;
using common::make_error;

// ---------------------------------------------------------------------------
// The records of the format (pe/pe_format.h), and the limits this tool puts
// on them.

using namespace pe::format;
using SectionHeader = RawSectionHeader;

constexpr uint32_t kMaxSections = 96;
// The name table refers to functions through 16-bit indices, which cannot reach past 65536
// entries.
constexpr uint32_t kMaxExports = 65536;
constexpr uint32_t kMaxRelocationBlocks = 65536;

// The PE32 optional header with its sixteen data directories, as one record.
struct OptionalHeader {
  OptionalHeader32 fields;
  DataDirectory Directories[kDataDirectoryCount];
};
// The header is read and written as one record, so its size in memory must equal its size in the
// file: 96 bytes of fields plus 16 directories of 8 bytes.
static_assert(sizeof(OptionalHeader) == 224, "IMAGE_OPTIONAL_HEADER32 with 16 directories is 224 bytes");

// Bounds-checked reads go through the PE reader's own view; writes only
// ever go to places already read, so their check cannot fail and stays as a
// guard.
using pe::detail::ByteView;

template <class T>
void write(std::vector<uint8_t>& b, uint64_t at, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (ByteView(b).contains(at, sizeof(T))) std::memcpy(b.data() + at, &value, sizeof(T));
}

// The alignment must not be 0. Working in 64 bits keeps a sum of two 32-bit values from wrapping.
// With alignment 0x1000, 0x3345 becomes 0x4000 and 0x3000 stays as it is.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// v & (v - 1) clears the lowest set bit: 0x1000 leaves 0, 0x1800 leaves 0x1000. Zero needs its own
// test, since it would pass the second one and align_up divides by the value.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::string section_name(const SectionHeader& s) {
  // A name that fills the whole field has no NUL, so the length is capped at the field's size.
  return std::string(s.Name, strnlen(s.Name, sizeof s.Name));
}

// [first, first + length) and [other, other + other_length) share a byte.
bool overlaps(uint64_t first, uint64_t length, uint64_t other, uint64_t other_length) {
  // Both ranges exclude their end, so ranges that merely touch do not overlap: 4 bytes at 0x10 and
  // 4 bytes at 0x14 give false.
  return first < other + other_length && other < first + length;
}

// ---------------------------------------------------------------------------
// The headers of the input, checked.

struct Headers {
  // These three are file offsets, not RVAs. They are kept so that the changed headers can be
  // written back to the same places in the copy.
  uint64_t file_header_at = 0;
  uint64_t optional_header_at = 0;
  uint64_t section_table_at = 0;
  FileHeader file_header{};
  OptionalHeader optional{};
  // In table order, which read_headers also makes address order: back() is the highest section,
  // and the entry after a section is its neighbour in memory.
  std::vector<SectionHeader> sections;

  // The file offset of [rva, rva + length) when one section's raw data
  // holds it whole.
  bool offset_of(uint32_t rva, uint64_t length, uint64_t& out) const {
    for (const SectionHeader& s : sections) {
      // The smaller of the two sizes is the limit: past SizeOfRawData there are no bytes in the
      // file, and past VirtualSize there is only padding. For a section at RVA 0x3000 with raw
      // data at 0x1400, RVA 0x3010 gives offset 0x1410. When no section fits, out is left as it
      // was.
      if (rva >= s.VirtualAddress &&
          uint64_t{rva} + length <= uint64_t{s.VirtualAddress} + std::min(s.VirtualSize, s.SizeOfRawData)) {
        out = uint64_t{s.PointerToRawData} + (rva - s.VirtualAddress);
        return true;
      }
    }
    return false;
  }
};

// The host's reader checks the file first (headers, sections inside the
// file, every directory it reads); what is left here is what the fold
// itself relies on.
common::Result<Headers> read_headers(ByteView file) {
  HOST_TRY(pe::parse(file.bytes()));
  Headers h;
  uint32_t lfanew = 0;
  file.read(kLfanewOffset, lfanew);
  h.file_header_at = uint64_t{lfanew} + kPeSignatureSize;
  h.optional_header_at = h.file_header_at + sizeof(FileHeader);
  file.read(h.file_header_at, h.file_header);
  const FileHeader& fh = h.file_header;
  // PointerToSymbolTable is a file offset, and the fold does not adjust it when it shortens the
  // file.
  if (fh.PointerToSymbolTable != 0 || fh.NumberOfSymbols != 0)
    return make_error("the file carries a COFF symbol table (link it stripped)");
  // The size is compared before the read, so the record is filled only from a header of exactly
  // its own length.
  if (fh.SizeOfOptionalHeader != sizeof(OptionalHeader) || !file.read(h.optional_header_at, h.optional))
    return make_error("optional header of " + std::to_string(fh.SizeOfOptionalHeader) +
                      " bytes; expected a PE32 header with 16 data directories");
  const OptionalHeader& oh = h.optional;
  if (oh.fields.NumberOfRvaAndSizes != kDataDirectoryCount)
    return make_error(std::to_string(oh.fields.NumberOfRvaAndSizes) + " data directories; expected 16");
  // This also rules out an alignment of 0 before align_up divides by it.
  if (!power_of_two(oh.fields.SectionAlignment) || !power_of_two(oh.fields.FileAlignment) || oh.fields.FileAlignment > oh.fields.SectionAlignment)
    return make_error("section alignment " + hex(oh.fields.SectionAlignment) + " and file alignment " +
                      hex(oh.fields.FileAlignment) + " are not powers of two with the file's the smaller");

  // The fold needs at least two sections: .edata to drop and .text to receive its contents.
  if (fh.NumberOfSections < 2 || fh.NumberOfSections > kMaxSections)
    return make_error(std::to_string(fh.NumberOfSections) + " sections; expected 2 to " + std::to_string(kMaxSections));
  h.section_table_at = h.optional_header_at + fh.SizeOfOptionalHeader;
  const uint64_t table_end = h.section_table_at + uint64_t{fh.NumberOfSections} * sizeof(SectionHeader);
  if (!file.contains(h.section_table_at, table_end - h.section_table_at) || table_end > oh.fields.SizeOfHeaders)
    return make_error("section table runs past the headers");
  for (uint32_t i = 0; i < fh.NumberOfSections; ++i) {
    SectionHeader s{};
    file.read(h.section_table_at + i * sizeof(SectionHeader), s);
    const std::string where = "section " + std::to_string(i) + " (" + section_name(s) + ")";
    if (!file.contains(s.PointerToRawData, s.SizeOfRawData))
      return make_error(where + ": raw data " + hex(s.PointerToRawData) + "+" + hex(s.SizeOfRawData) +
                        " runs past the end of the file");
    // An empty section would put the next one at the same RVA, and an address would no longer
    // belong to a single section.
    if (s.VirtualSize == 0) return make_error(where + ": virtual size 0");
    // Contiguous: each section starts where the one before it ends, rounded
    // up to the section alignment.
    if (!h.sections.empty()) {
      const SectionHeader& before = h.sections.back();
      // A section at 0x1000 with virtual size 0x2345 ends at 0x3345, so with alignment 0x1000 the
      // next must start at 0x4000. The sum is 64-bit, so an end past 4 GB shows up as a mismatch
      // instead of wrapping.
      const uint64_t expected = align_up(uint64_t{before.VirtualAddress} + before.VirtualSize, oh.fields.SectionAlignment);
      if (s.VirtualAddress != expected)
        return make_error(where + ": starts at RVA " + hex(s.VirtualAddress) + ", not at " + hex(expected) +
                          " where the section before it ends");
    }
    h.sections.push_back(s);
  }
  const SectionHeader& last = h.sections.back();
  // fold_exports computes the new SizeOfImage by the same formula from the section that becomes
  // last, so the rule must hold on input.
  if (align_up(uint64_t{last.VirtualAddress} + last.VirtualSize, oh.fields.SectionAlignment) != oh.fields.SizeOfImage)
    return make_error("SizeOfImage " + hex(oh.fields.SizeOfImage) + " is not where the last section ends");
  return h;
}

// Every base relocation target must lie outside [first, first + length):
// nothing in the module may hold the address of a byte that moves.
common::Status check_relocations(ByteView file, const Headers& h, uint64_t first, uint64_t length) {
  const DataDirectory& dir = h.optional.Directories[kRelocationDirectory];
  // A module without base relocations has nothing to check.
  if (dir.Size == 0) return common::Ok{};
  uint64_t at = 0;
  if (!h.offset_of(dir.VirtualAddress, dir.Size, at))
    return make_error("relocation directory " + hex(dir.VirtualAddress) + "+" + hex(dir.Size) +
                      " is not inside one section's data");
  uint64_t done = 0;
  // done grows by at least a block header each round, so the loop ends even without the limit on
  // blocks.
  for (uint32_t blocks = 0; done < dir.Size; ++blocks) {
    BaseRelocationBlock block{};
    // The tests run left to right: room for a block header comes before the read, and the block's
    // own size is judged only once it has been read. A block of 12 bytes is an 8-byte header and
    // two 2-byte entries.
    if (blocks == kMaxRelocationBlocks || dir.Size - done < sizeof block || !file.read(at + done, block) ||
        block.SizeOfBlock < sizeof block || block.SizeOfBlock % kRelocEntrySize != 0 || block.SizeOfBlock > dir.Size - done)
      return make_error("relocation block at directory offset " + hex(done) + " is malformed");
    for (uint64_t e = sizeof block; e < block.SizeOfBlock; e += kRelocEntrySize) {
      uint16_t entry = 0;
      file.read(at + done + e, entry);
      // The high four bits of an entry are its type and the low twelve an offset from the block's
      // RVA: entry 0x3010 in a block for 0x2000 is type 3 at RVA 0x2010.
      const uint64_t target = uint64_t{block.VirtualAddress} + (entry & kRelocOffsetMask);
      // Absolute entries are padding and patch nothing. The others are taken as four bytes wide,
      // so a target at 0x4ffd still reaches into a section at 0x5000.
      if ((entry >> kRelocTypeShift) != kRelocAbsolute && overlaps(target, 4, first, length))
        return make_error("a base relocation at RVA " + hex(target) + " lies in the export section");
    }
    done += block.SizeOfBlock;
  }
  return common::Ok{};
}

// A NUL-terminated name that starts in [first, end) and ends before end.
bool name_within(ByteView file, const Headers& h, uint32_t rva, uint64_t first, uint64_t end) {
  // This comes first because end - rva below would wrap for an rva past the end.
  if (rva < first || rva >= end) return false;
  uint64_t at = 0;
  // The whole stretch up to end must be in the file, which keeps memchr inside the buffer even
  // when there is no NUL.
  if (!h.offset_of(rva, end - rva, at)) return false;
  return std::memchr(file.bytes().data() + at, 0, static_cast<size_t>(end - rva)) != nullptr;
}

}  // namespace

uint32_t pe_checksum(std::span<const uint8_t> file, uint64_t checksum_offset) {
  // The checksum field reads as zeros, so the result does not depend on what it holds. A byte past
  // the end reads as 0 too, which completes the last word of a file with odd length.
  auto byte = [&](uint64_t i) -> uint32_t {
    if (i >= file.size() || (i >= checksum_offset && i < checksum_offset + 4)) return 0;
    return file[i];
  };
  uint64_t sum = 0;
  for (uint64_t i = 0; i < file.size(); i += 2) {
    sum += byte(i) | byte(i + 1) << 8;
    // The carry out of the low 16 bits is added back in: 0xffff plus 0x0002 is 0x10001, which
    // folds to 0x0002.
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  // The length is added after the folding, so the result may need more than 16 bits.
  return static_cast<uint32_t>(sum + file.size());
}

common::Result<Folded> fold_exports(std::span<const uint8_t> bytes) {
  const ByteView file(bytes);
  HOST_TRY_ASSIGN(h, read_headers(file));
  // h keeps the headers as they were read. Changes are made to separate copies further down, so oh
  // and h.sections still give the old values there.
  const OptionalHeader& oh = h.optional;

  // The export section: the last one, holding the whole export directory and
  // nothing the file needs after it.
  const size_t count = h.sections.size();
  const SectionHeader edata = h.sections.back();
  if (section_name(edata) != ".edata") {
    // This search only picks the message: .edata in the wrong place is reported apart from no
    // .edata at all.
    for (size_t i = 0; i + 1 < count; ++i)
      if (section_name(h.sections[i]) == ".edata")
        return make_error(".edata is section " + std::to_string(i) + " of " + std::to_string(count) +
                          ", not the last");
    return make_error("no .edata section (already folded, or not linked with the modules' layout)");
  }
  // The copy below takes VirtualSize bytes out of the file, so the raw data must supply all of
  // them.
  if (edata.VirtualSize > edata.SizeOfRawData)
    return make_error(".edata: virtual size " + hex(edata.VirtualSize) + " is larger than its raw data " +
                      hex(edata.SizeOfRawData));
  // The output ends where .edata's raw data began, so anything appended after the section would be
  // lost.
  if (uint64_t{edata.PointerToRawData} + edata.SizeOfRawData != file.size())
    return make_error("the file goes on after .edata's raw data (" + hex(file.size()) + " bytes, .edata ends at " +
                      hex(uint64_t{edata.PointerToRawData} + edata.SizeOfRawData) + ")");
  const uint64_t edata_first = edata.VirtualAddress;
  // The section's whole aligned span leaves the image, not just its contents: a virtual size of
  // 0x123 with alignment 0x1000 counts as 0x1000 bytes.
  const uint64_t edata_span = align_up(edata.VirtualSize, oh.fields.SectionAlignment);

  const DataDirectory exports = oh.Directories[kExportDirectory];
  if (exports.Size < sizeof(ExportDirectory) || exports.VirtualAddress < edata_first ||
      uint64_t{exports.VirtualAddress} + exports.Size > edata_first + edata.VirtualSize)
    return make_error("export directory " + hex(exports.VirtualAddress) + "+" + hex(exports.Size) +
                      " is not inside .edata");
  // Starts at 1 because directory 0 is the export directory, which has to be in .edata.
  for (uint32_t i = 1; i < kDataDirectoryCount; ++i) {
    const DataDirectory& d = oh.Directories[i];
    // The certificate directory gives a file offset instead of an RVA, and debug entries carry
    // file offsets as well. Neither is adjusted when the file is cut.
    if ((i == kCertificateDirectory || i == kDebugDirectory) && (d.VirtualAddress != 0 || d.Size != 0))
      return make_error("data directory " + std::to_string(i) + " is not empty; this tool does not rewrite it");
    if (d.Size != 0 && overlaps(d.VirtualAddress, d.Size, edata_first, edata_span))
      return make_error("data directory " + std::to_string(i) + " lies in .edata");
  }
  HOST_TRY(check_relocations(file, h, edata_first, edata_span));
  // The file is cut where .edata's raw data starts.
  for (size_t i = 0; i + 1 < count; ++i) {
    const SectionHeader& s = h.sections[i];
    // Sections may be stored in another order than they are mapped, so address order alone does
    // not show that their raw data comes before the cut.
    if (uint64_t{s.PointerToRawData} + s.SizeOfRawData > edata.PointerToRawData)
      return make_error("section " + std::to_string(i) + " (" + section_name(s) + "): raw data runs into .edata's");
  }

  // The export table itself: every table and name inside the directory's
  // range, no forwarders, every exported RVA outside .edata.
  const uint64_t table_first = exports.VirtualAddress;
  const uint64_t table_end = table_first + exports.Size;
  auto table_holds = [&](uint32_t rva, uint64_t length) {
    // length is 64-bit, so the sum cannot wrap for an rva near 4 GB.
    return rva >= table_first && rva + length <= table_end;
  };
  uint64_t directory_at = 0;
  // The result needs no test: the directory was found to lie inside .edata, and .edata's raw data
  // covers its virtual size.
  h.offset_of(exports.VirtualAddress, exports.Size, directory_at);
  ExportDirectory ed{};
  file.read(directory_at, ed);
  if (ed.NumberOfFunctions == 0 || ed.NumberOfFunctions > kMaxExports || ed.NumberOfNames > ed.NumberOfFunctions)
    return make_error("export directory: " + std::to_string(ed.NumberOfFunctions) + " functions and " +
                      std::to_string(ed.NumberOfNames) + " names");
  if (!name_within(file, h, ed.Name, table_first, table_end))
    return make_error("export directory: the module name at " + hex(ed.Name) + " is not inside the table");
  if (!table_holds(ed.AddressOfFunctions, uint64_t{kExportRvaSize} * ed.NumberOfFunctions))
    return make_error("export directory: AddressOfFunctions " + hex(ed.AddressOfFunctions) + " is not inside the table");
  // Without names both pointers may be 0, so they are checked only when there is something to find
  // through them.
  if (ed.NumberOfNames != 0 && (!table_holds(ed.AddressOfNames, uint64_t{kExportRvaSize} * ed.NumberOfNames) ||
                                !table_holds(ed.AddressOfNameOrdinals, uint64_t{kExportOrdinalSize} * ed.NumberOfNames)))
    return make_error("export directory: the name or ordinal table is not inside the table");
  // The table lies in one section, so a distance between RVAs is also a distance in the file. When
  // there are no names, names_at and ordinals_at may be meaningless, but then no loop uses them.
  const uint64_t functions_at = directory_at + (ed.AddressOfFunctions - table_first);
  const uint64_t names_at = directory_at + (ed.AddressOfNames - table_first);
  const uint64_t ordinals_at = directory_at + (ed.AddressOfNameOrdinals - table_first);
  for (uint32_t i = 0; i < ed.NumberOfFunctions; ++i) {
    uint32_t rva = 0;
    file.read(functions_at + uint64_t{kExportRvaSize} * i, rva);
    // An RVA inside the directory's range refers to a forwarder string rather than code. Such an
    // entry would have to be rebased, while the function table is copied as it stands.
    if (table_holds(rva, 1))
      return make_error("export " + std::to_string(ed.Base + i) + " is a forwarder (RVA " + hex(rva) + ")");
    // An export elsewhere in .edata would keep an address that leaves the image. An unused slot
    // with RVA 0 passes both tests.
    if (overlaps(rva, 1, edata_first, edata_span))
      return make_error("export " + std::to_string(ed.Base + i) + " at RVA " + hex(rva) + " lies in .edata");
  }
  for (uint32_t i = 0; i < ed.NumberOfNames; ++i) {
    uint32_t name = 0;
    uint16_t ordinal = 0;
    file.read(names_at + uint64_t{kExportRvaSize} * i, name);
    file.read(ordinals_at + uint64_t{kExportOrdinalSize} * i, ordinal);
    if (!name_within(file, h, name, table_first, table_end))
      return make_error("export name " + std::to_string(i) + " at " + hex(name) + " is not inside the table");
    // The stored value is an index into the function table, without Base added, so it is compared
    // with the count directly.
    if (ordinal >= ed.NumberOfFunctions)
      return make_error("export name " + std::to_string(i) + " has ordinal index " + std::to_string(ordinal) +
                        ", not below " + std::to_string(ed.NumberOfFunctions));
  }

  // Where it goes: right after .text's contents, 4-aligned, within .text's
  // raw data and before the next section.
  size_t text_index = count;
  // The last section is left out, so text_index + 1 below is a valid index. count stands for "not
  // found".
  for (size_t i = 0; i + 1 < count; ++i)
    if (section_name(h.sections[i]) == ".text") text_index = i;
  if (text_index == count) return make_error("no .text section");
  SectionHeader text = h.sections[text_index];
  // With .text at 0x1000, virtual size 0x2345 and raw size 0x2600, contents end at 0x3345 and the
  // table goes to 0x3348. A table of 0x123 bytes ends at 0x346b, below the raw end at 0x3600, so
  // it fits.
  const uint64_t new_first = align_up(uint64_t{text.VirtualAddress} + text.VirtualSize, 4);
  const uint64_t new_end = new_first + edata.VirtualSize;
  const uint64_t room_end = std::min<uint64_t>(uint64_t{text.VirtualAddress} + text.SizeOfRawData,
                                               h.sections[text_index + 1].VirtualAddress);
  if (new_end > room_end) {
    // When .text already fills its raw data, new_first can lie past room_end. The subtraction
    // would then wrap, so the message says 0.
    const uint64_t room = room_end > new_first ? room_end - new_first : 0;
    return Folded{std::vector<uint8_t>(bytes.begin(), bytes.end()), false, exports.VirtualAddress, exports.Size,
                  "export table left in .edata as linked, normal when .text has too little room: the table (" +
                      std::to_string(edata.VirtualSize) + " bytes) does not fit in the " + std::to_string(room) +
                      " bytes left in .text"};
  }
  const uint64_t slack_at = uint64_t{text.PointerToRawData} + text.VirtualSize;
  // Covers the alignment gap as well as the table: in the example above, 3 + 0x123 = 0x126 bytes.
  const uint64_t slack_length = new_end - text.VirtualAddress - text.VirtualSize;
  // Bytes that are not zero may be data, and the copy would overwrite them.
  if (std::any_of(bytes.begin() + slack_at, bytes.begin() + slack_at + slack_length, [](uint8_t b) { return b != 0; }))
    return make_error(".text: the bytes after its contents are not zero padding");

  // Copy, then rebase every RVA that pointed into .edata.
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + edata.PointerToRawData);
  const uint64_t block_at = uint64_t{text.PointerToRawData} + (new_first - text.VirtualAddress);
  // The block fits in out, because it stays within .text's raw data and that ends no later than
  // the cut.
  std::copy_n(bytes.begin() + edata.PointerToRawData, edata.VirtualSize, out.begin() + block_at);
  // With .edata at 0x5000 and the table going to 0x3348, delta is 0xffffe348. Adding it to RVA
  // 0x5028 wraps to 0x3370, which is 0x28 into the new place, as before.
  const uint32_t delta = static_cast<uint32_t>(new_first - edata_first);  // modulo 2^32: moves down
  // Takes a file offset inside the old .edata to the same byte's offset in out.
  auto moved_to = [&](uint64_t old_offset) { return block_at + (old_offset - edata.PointerToRawData); };
  const uint64_t new_directory_at = moved_to(directory_at);
  // Only the pointers to the names change; the strings came along with the block. Function RVAs
  // point outside .edata and ordinals are indices, so both tables stay as copied.
  for (uint32_t i = 0; i < ed.NumberOfNames; ++i) {
    uint32_t name = 0;
    file.read(names_at + uint64_t{kExportRvaSize} * i, name);
    write(out, moved_to(names_at) + uint64_t{kExportRvaSize} * i, name + delta);
  }
  ed.Name += delta;
  ed.AddressOfFunctions += delta;
  // Without names the two pointers keep their values, since adding delta to a 0 would make it look
  // like an address.
  if (ed.NumberOfNames != 0) {
    ed.AddressOfNames += delta;
    ed.AddressOfNameOrdinals += delta;
  }
  write(out, new_directory_at, ed);

  // Headers: .text grows over the table, .edata's header goes.
  text.VirtualSize = static_cast<uint32_t>(new_end - text.VirtualAddress);
  // Only VirtualSize differs in this header. SizeOfRawData stays, because the table took up
  // padding that was already part of it.
  write(out, h.section_table_at + text_index * sizeof(SectionHeader), text);
  // The slot of the dropped section is zeroed, and the lower section count below ends the table
  // before it.
  write(out, h.section_table_at + (count - 1) * sizeof(SectionHeader), SectionHeader{});
  FileHeader fh = h.file_header;
  fh.NumberOfSections = static_cast<uint16_t>(count - 1);
  write(out, h.file_header_at, fh);
  OptionalHeader opt = oh;
  const SectionHeader& new_last = h.sections[count - 2];
  // When .text is the new last section, its grown size counts, and h.sections still has the old
  // one. Dropping a one-page .edata at 0x5000 takes SizeOfImage from 0x6000 to 0x5000.
  opt.fields.SizeOfImage = static_cast<uint32_t>(
      align_up(uint64_t{new_last.VirtualAddress} + (count - 2 == text_index ? text.VirtualSize : new_last.VirtualSize),
               oh.fields.SectionAlignment));
  // The header's total counts only sections flagged as initialized data. The comparison comes
  // before the subtraction, which would otherwise wrap.
  if (edata.Characteristics & kSectionInitializedData) {
    if (opt.fields.SizeOfInitializedData < edata.SizeOfRawData)
      return make_error("SizeOfInitializedData " + hex(opt.fields.SizeOfInitializedData) + " is below .edata's raw size");
    opt.fields.SizeOfInitializedData -= edata.SizeOfRawData;
  }
  opt.Directories[kExportDirectory] = {exports.VirtualAddress + delta, exports.Size};
  opt.fields.CheckSum = 0;
  write(out, h.optional_header_at, opt);
  // A checksum of 0 means none was set, and it stays 0. Otherwise it is computed after all other
  // writes, since it covers the headers and the moved table.
  if (oh.fields.CheckSum != 0) {
    const uint64_t checksum_at = h.optional_header_at + offsetof(OptionalHeader32, CheckSum);
    write(out, checksum_at, pe_checksum(out, checksum_at));
  }

  const uint32_t new_rva = exports.VirtualAddress + delta;
  // Taken before out is moved into the result, after which its size can no longer be relied on.
  const size_t saved = file.size() - out.size();
  return Folded{std::move(out), true, new_rva, exports.Size,
                "export table moved into .text at RVA " + hex(new_rva) + " (" + std::to_string(exports.Size) +
                    " bytes); .edata dropped, " + std::to_string(saved) + " bytes smaller"};
}

}  // namespace fold
