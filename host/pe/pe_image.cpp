/*
 * Reads a 32-bit PE library into a PeImage, lays it out in memory at a chosen base and finds the
 * bytes of a resource in the result. Parser checks the headers and the section table first,
 * because the later tables are located through at_rva, which relies on them; exports, imports,
 * relocations and resources follow if their directories are present. map_image copies headers and
 * sections into a zeroed buffer and applies the relocations that the parser collected.
 * resource_bytes then cuts a resource out of that buffer. A check that fails ends its stage with
 * an error that says what was wrong.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "byte_view.h"
#include "pe_format.h"

namespace pe {

namespace {

using detail::ByteView;
using common::hex;
using common::make_error;

// ---------------------------------------------------------------------------
// The limits this reader puts on the format.

constexpr uint32_t kMaxSections = 96;
// The terminator counts towards the limit, so a list can hold 63 real descriptors.
constexpr uint32_t kMaxImportDescriptors = 64;
// Here too the terminator is included, which leaves 4095 functions per library.
constexpr uint32_t kMaxThunksPerLibrary = 4096;
// Ordinal table entries are 16 bits wide, so a name could not select a function beyond this number
// anyway.
constexpr uint32_t kMaxExports = 65536;
constexpr uint32_t kMaxResourceEntries = 4096;   // per directory and in all
// Counted without the terminating NUL.
constexpr size_t kMaxNameLength = 512;
// Enforced by map_image, where it bounds the allocation; parse accepts larger images.
constexpr uint32_t kMaxImageSize = 16u << 20;

using namespace format;

// ---------------------------------------------------------------------------

std::string section_label(size_t index, const SectionHeader& s) {
  return "section " + std::to_string(index) + " (" + s.name + ")";
}

// The bytes a section brings from the file: its raw data, cut to its
// virtual size as a loader does.
uint32_t loaded_raw_size(const SectionHeader& s) {
  // A virtual size of 0 means that the raw size counts. Virtual 0x150 with raw 0x200 gives 0x150;
  // virtual 0x3000 with raw 0x200 gives 0x200, and the remainder has no bytes in the file.
  if (s.virtual_size != 0 && s.virtual_size < s.raw_size) return s.virtual_size;
  return s.raw_size;
}

// Where an RVA's bytes lie in the file: the view from there to the end of
// the region (headers or a section's loaded raw data) that holds it.
struct Located {
  // Borrows the file's bytes, so it must not outlive the buffer given to parse.
  ByteView view;
  // Names the region in error messages: "the headers" or a section's label.
  std::string region;
};

// Serves for a single run: the table readers append to image_, and run moves it out at the end.
// Because headers fills directories_ and the section list that the others read, none of them may
// be called before it.
class Parser {
 public:
  explicit Parser(std::span<const uint8_t> file) : file_(file) {}

  common::Result<PeImage> run();

 private:
  common::Status headers();
  common::Status sections(uint64_t table_offset, uint16_t count);
  common::Status exports(const DataDirectory& dir);
  common::Status imports(const DataDirectory& dir);
  common::Status relocations(const DataDirectory& dir);
  common::Status resources(const DataDirectory& dir);

  // The text in what is used only for the error message.
  common::Result<Located> at_rva(uint32_t rva, const std::string& what) const;
  // Exactly length bytes at rva, all inside one region.
  common::Result<ByteView> at_rva(uint32_t rva, uint64_t length, const std::string& what) const;
  common::Result<std::string> string_at(uint32_t rva, const std::string& what) const;

  ByteView file_;
  PeImage image_;
  // Slots beyond the number of directories in the file stay zero, which run takes to mean that the
  // table is absent.
  DataDirectory directories_[kDataDirectoryCount] = {};
};

// Tries the headers first, then the sections in table order, and takes the first match. Only bytes
// present in the file are found: an RVA in the part of a section beyond its raw data is an error
// here, although map_image gives it zeros.
common::Result<Located> Parser::at_rva(uint32_t rva, const std::string& what) const {
  // Headers are mapped at the start of the image, so inside them an RVA equals its file offset.
  if (rva < image_.size_of_headers && rva < file_.size()) {
    uint64_t end = std::min<uint64_t>(image_.size_of_headers, file_.size());
    ByteView headers;
    file_.sub(0, end, headers);
    return Located{headers.tail(rva), "the headers"};
  }
  for (size_t i = 0; i < image_.sections.size(); ++i) {
    const SectionHeader& s = image_.sections[i];
    const uint64_t loaded = loaded_raw_size(s);
    // The sum is 64-bit, so a section near the top of the address space does not wrap round. A
    // section without raw data has loaded 0 and matches nothing.
    if (rva >= s.virtual_address && uint64_t{rva} < uint64_t{s.virtual_address} + loaded) {
      ByteView data;
      if (!file_.sub(s.raw_offset, loaded, data)) break;  // checked when the table was read
      return Located{data.tail(rva - s.virtual_address), section_label(i, s)};
    }
  }
  return make_error("RVA " + hex(rva) + " for " + what + " not found");
}

// A length of 0 still needs an RVA that lies in some region, because the lookup comes first. A
// range that starts in one section and would continue in the next is refused.
common::Result<ByteView> Parser::at_rva(uint32_t rva, uint64_t length, const std::string& what) const {
  HOST_TRY_ASSIGN(where, at_rva(rva, what));
  ByteView out;
  if (!where.view.sub(0, length, out)) {
    return make_error(what + " at RVA " + hex(rva) + " (" + std::to_string(length) + " bytes) runs past the end of " +
                      where.region);
  }
  return out;
}

// Copies the text out of the file. The search for the NUL stops at the end of the region, so a
// string cannot run on from one section into another.
common::Result<std::string> Parser::string_at(uint32_t rva, const std::string& what) const {
  HOST_TRY_ASSIGN(where, at_rva(rva, what));
  std::string text;
  if (!where.view.c_string(0, kMaxNameLength, text)) {
    return make_error(what + " at RVA " + hex(rva) + " has no terminating NUL within " +
                      std::to_string(kMaxNameLength) + " characters or before the end of " +
                      where.region);
  }
  return text;
}

// The order of the four tables does not matter, as none of them uses another's results, but all
// need what headers stores. The first error ends the run, and the partly filled image is dropped.
common::Result<PeImage> Parser::run() {
  HOST_TRY(headers());
  if (directories_[kExportDirectory].VirtualAddress != 0) HOST_TRY(exports(directories_[kExportDirectory]));
  if (directories_[kImportDirectory].VirtualAddress != 0) HOST_TRY(imports(directories_[kImportDirectory]));
  if (directories_[kRelocationDirectory].VirtualAddress != 0)
    HOST_TRY(relocations(directories_[kRelocationDirectory]));
  if (directories_[kResourceDirectory].VirtualAddress != 0)
    HOST_TRY(resources(directories_[kResourceDirectory]));
  // image_ is a member, so a plain return would copy it.
  return std::move(image_);
}

// Works forward through the file: e_lfanew locates the signature and file header, and
// SizeOfOptionalHeader locates the section table. Each record is checked before a value from it is
// used to find the next.
common::Status Parser::headers() {
  uint16_t dos_magic = 0;
  uint32_t lfanew = 0;
  if (!file_.contains(0, kDosHeaderSize)) {
    return make_error("file is " + std::to_string(file_.size()) +
                      " bytes, too short for the DOS header (" + std::to_string(kDosHeaderSize) +
                      " bytes)");
  }
  // Both reads lie inside the 64 bytes just checked (0x3c + 4 = 0x40), so their results need no
  // test.
  file_.read(0, dos_magic);
  file_.read(kLfanewOffset, lfanew);
  if (dos_magic != kDosMagic) return make_error("DOS header: magic " + hex(dos_magic) + " is not MZ (0x5a4d)");

  // Kept in 64 bits so that adding header sizes to a huge e_lfanew cannot wrap back into the file.
  const uint64_t pe_offset = lfanew;
  uint32_t signature = 0;
  FileHeader fh{};
  if (!file_.read(pe_offset, signature) || !file_.read(pe_offset + kPeSignatureSize, fh)) {
    return make_error("DOS header: e_lfanew " + hex(lfanew) + " puts the PE header past the end of the file (" +
                      hex(file_.size()) + ")");
  }
  if (signature != kPeSignature) return make_error("PE signature " + hex(signature) + " at " + hex(pe_offset) +
                                                   " is not PE\\0\\0 (0x4550)");
  if (fh.Machine != kMachineI386) {
    return make_error("file header: machine " + hex(fh.Machine) + " is not i386 (0x14c)");
  }
  if (fh.NumberOfSections > kMaxSections) {
    return make_error("file header: " + std::to_string(fh.NumberOfSections) + " sections, more than the limit of " +
                      std::to_string(kMaxSections));
  }
  if (!(fh.Characteristics & kFileDll)) {
    return make_error("file header: characteristics " + hex(fh.Characteristics) +
                      " lack the DLL flag (0x2000); only libraries are accepted");
  }

  const uint64_t opt_offset = pe_offset + kPeSignatureSize + sizeof(FileHeader);
  uint16_t magic = 0;
  // The magic is read on its own first, because a PE32+ header has a different layout; such a file
  // gets its own message before the PE32 record is read.
  if (!file_.read(opt_offset, magic)) {
    return make_error("optional header at " + hex(opt_offset) + " runs past the end of the file (" +
                      hex(file_.size()) + ")");
  }
  if (magic == kMagicPe32Plus) return make_error("optional header: magic 0x20b is PE32+ (64-bit); only PE32 (0x10b) is accepted");
  if (magic != kMagicPe32) return make_error("optional header: magic " + hex(magic) + " is not PE32 (0x10b)");
  if (fh.SizeOfOptionalHeader < sizeof(OptionalHeader32)) {
    return make_error("file header: SizeOfOptionalHeader " + hex(fh.SizeOfOptionalHeader) +
                      " is smaller than the PE32 optional header (0x60)");
  }
  OptionalHeader32 oh{};
  if (!file_.read(opt_offset, oh)) {
    return make_error("optional header at " + hex(opt_offset) + " runs past the end of the file (" +
                      hex(file_.size()) + ")");
  }
  // A larger count is cut to the 16 slots of directories_ and is not an error. With all 16,
  // SizeOfOptionalHeader must be at least 96 + 16 * 8 = 224.
  const uint32_t dir_count = std::min(oh.NumberOfRvaAndSizes, kDataDirectoryCount);
  if (uint64_t{fh.SizeOfOptionalHeader} < sizeof(OptionalHeader32) + uint64_t{dir_count} * sizeof(DataDirectory)) {
    return make_error("file header: SizeOfOptionalHeader " + hex(fh.SizeOfOptionalHeader) + " has no room for " +
                      std::to_string(dir_count) + " data directories");
  }
  for (uint32_t i = 0; i < dir_count; ++i) {
    if (!file_.read(opt_offset + sizeof(OptionalHeader32) + i * sizeof(DataDirectory), directories_[i])) {
      return make_error("data directory " + std::to_string(i) + " runs past the end of the file (" +
                        hex(file_.size()) + ")");
    }
  }

  // Stored before the section table is read, because sections compares each virtual range with
  // image_.size_of_image.
  image_.machine = fh.Machine;
  image_.characteristics = fh.Characteristics;
  image_.timestamp = fh.TimeDateStamp;
  image_.image_base = oh.ImageBase;
  image_.size_of_image = oh.SizeOfImage;
  image_.size_of_headers = oh.SizeOfHeaders;
  image_.entry_point_rva = oh.AddressOfEntryPoint;
  image_.section_alignment = oh.SectionAlignment;
  image_.file_alignment = oh.FileAlignment;
  image_.subsystem = oh.Subsystem;
  image_.dll_characteristics = oh.DllCharacteristics;

  if (oh.SizeOfHeaders > oh.SizeOfImage) {
    return make_error("optional header: SizeOfHeaders " + hex(oh.SizeOfHeaders) + " exceeds SizeOfImage " +
                      hex(oh.SizeOfImage));
  }
  // An entry point of 0, which a library without an entry function has, passes as long as
  // SizeOfImage is not 0.
  if (oh.AddressOfEntryPoint >= oh.SizeOfImage) {
    return make_error("optional header: entry point RVA " + hex(oh.AddressOfEntryPoint) +
                      " lies outside the image (SizeOfImage " + hex(oh.SizeOfImage) + ")");
  }
  // The table starts after the optional header's declared size, not after the part read here. With
  // 224 bytes declared, that is pe_offset + 4 + 20 + 224 = pe_offset + 248.
  return sections(opt_offset + fh.SizeOfOptionalHeader, fh.NumberOfSections);
}

// Reads the section headers in file order and keeps that order, so an index in an error message is
// the index in the table.
common::Status Parser::sections(uint64_t table_offset, uint16_t count) {
  image_.sections.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    RawSectionHeader raw{};
    if (!file_.read(table_offset + uint64_t{i} * sizeof(RawSectionHeader), raw)) {
      return make_error("section header " + std::to_string(i) + " at " +
                        hex(table_offset + uint64_t{i} * sizeof(RawSectionHeader)) +
                        " runs past the end of the file (" + hex(file_.size()) + ")");
    }
    SectionHeader s;
    // A name of exactly eight characters has no NUL in the record, so the length is capped at the
    // field size.
    s.name.assign(raw.Name, strnlen(raw.Name, sizeof raw.Name));
    s.virtual_address = raw.VirtualAddress;
    s.virtual_size = raw.VirtualSize;
    s.raw_offset = raw.PointerToRawData;
    s.raw_size = raw.SizeOfRawData;
    s.characteristics = raw.Characteristics;
    const std::string label = section_label(i, s);
    // Without raw data the file offset has no meaning and is not checked.
    if (s.raw_size != 0 && !file_.contains(s.raw_offset, s.raw_size)) {
      return make_error(label + ": raw data " + hex(s.raw_offset) + "+" + hex(s.raw_size) +
                        " runs past the end of the file (" + hex(file_.size()) + ")");
    }
    // Follows the same rule for a virtual size of 0 as loaded_raw_size and is at least as large as
    // its result, so the bytes that map_image copies for this section fit the image.
    const uint64_t extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
    if (uint64_t{s.virtual_address} + extent > image_.size_of_image) {
      return make_error(label + ": virtual range " + hex(s.virtual_address) + "+" + hex(extent) +
                        " runs past SizeOfImage (" + hex(image_.size_of_image) + ")");
    }
    image_.sections.push_back(std::move(s));
  }
  return common::Ok{};
}

// Walks the names, not the functions, so a function exported by ordinal alone does not appear in
// image_.exports.
common::Status Parser::exports(const DataDirectory& dir) {
  HOST_TRY_ASSIGN(view, at_rva(dir.VirtualAddress, sizeof(ExportDirectory), "export table"));
  ExportDirectory ed{};
  // The view has exactly the record's size, so this read succeeds.
  view.read(0, ed);
  HOST_TRY_ASSIGN(name, string_at(ed.Name, "export table name"));
  image_.export_name = std::move(name);

  // Checked before the tables are located, so the loop below has a fixed upper limit.
  if (ed.NumberOfFunctions > kMaxExports || ed.NumberOfNames > kMaxExports) {
    return make_error("export table: " + std::to_string(ed.NumberOfFunctions) + " functions and " +
                      std::to_string(ed.NumberOfNames) + " names, more than the limit of " +
                      std::to_string(kMaxExports));
  }
  // The three tables are not looked up when there are no names, so their RVAs may then be 0.
  if (ed.NumberOfNames == 0) return common::Ok{};
  HOST_TRY_ASSIGN(functions, at_rva(ed.AddressOfFunctions, uint64_t{ed.NumberOfFunctions} * kExportRvaSize,
                                    "export address table"));
  HOST_TRY_ASSIGN(names, at_rva(ed.AddressOfNames, uint64_t{ed.NumberOfNames} * kExportRvaSize, "export name table"));
  HOST_TRY_ASSIGN(ordinals, at_rva(ed.AddressOfNameOrdinals, uint64_t{ed.NumberOfNames} * kExportOrdinalSize,
                                   "export ordinal table"));
  for (uint32_t i = 0; i < ed.NumberOfNames; ++i) {
    uint32_t name_rva = 0;
    uint16_t index = 0;
    names.read(uint64_t{i} * kExportRvaSize, name_rva);
    ordinals.read(uint64_t{i} * kExportOrdinalSize, index);
    HOST_TRY_ASSIGN(symbol, string_at(name_rva, "export name " + std::to_string(i)));
    // Must come before the read from functions, whose result is not tested: an index out of range
    // would leave the RVA unset by the file.
    if (index >= ed.NumberOfFunctions) {
      return make_error("export name " + std::to_string(i) + " (" + symbol + "): ordinal index " +
                        std::to_string(index) + " is not below NumberOfFunctions " +
                        std::to_string(ed.NumberOfFunctions));
    }
    ExportedSymbol out;
    out.name = std::move(symbol);
    // The index from the table selects the address slot, while the public ordinal has the base
    // added: with Base 1, index 0 is ordinal 1.
    out.ordinal = ed.Base + index;
    functions.read(uint64_t{index} * kExportRvaSize, out.rva);
    image_.exports.push_back(std::move(out));
  }
  return common::Ok{};
}

// Collects the descriptors, then turns each lookup table into one ImportedFunction per entry,
// paired with the RVA of the address slot that belongs to it.
common::Status Parser::imports(const DataDirectory& dir) {
  // The open-ended lookup is used because dir.Size is not consulted; the terminating descriptor
  // ends the list.
  HOST_TRY_ASSIGN(where, at_rva(dir.VirtualAddress, "import table"));
  // Find the terminator first, so that a list without one is an error before
  // anything else is read.
  std::vector<ImportDescriptor> descriptors;
  for (uint32_t i = 0;; ++i) {
    if (i == kMaxImportDescriptors) {
      return make_error("import table: no terminating descriptor within " + std::to_string(kMaxImportDescriptors) +
                        " entries");
    }
    ImportDescriptor d{};
    if (!where.view.read(uint64_t{i} * sizeof d, d)) {
      return make_error("import descriptor " + std::to_string(i) + " at RVA " +
                        hex(uint64_t{dir.VirtualAddress} + uint64_t{i} * sizeof d) + " runs past the end of " +
                        where.region);
    }
    // Only Name and FirstThunk decide. A descriptor with a name but no address table is kept here,
    // so that the second pass can refuse it with its DLL name.
    if (d.Name == 0 && d.FirstThunk == 0) break;
    descriptors.push_back(d);
  }

  for (size_t i = 0; i < descriptors.size(); ++i) {
    const ImportDescriptor& d = descriptors[i];
    const std::string label = "import descriptor " + std::to_string(i);
    HOST_TRY_ASSIGN(dll, string_at(d.Name, label + " DLL name"));
    if (d.FirstThunk == 0) return make_error(label + " (" + dll + "): FirstThunk is 0, no address table");
    // An OriginalFirstThunk of 0 means there is no separate lookup table; the address table then
    // holds the same entries on disk and is read instead.
    const uint32_t lookup = d.OriginalFirstThunk != 0 ? d.OriginalFirstThunk : d.FirstThunk;
    HOST_TRY_ASSIGN(thunks, at_rva(lookup, label + " (" + dll + ") lookup table"));
    for (uint32_t t = 0;; ++t) {
      if (t == kMaxThunksPerLibrary) {
        return make_error(label + " (" + dll + "): lookup table has no terminator within " +
                          std::to_string(kMaxThunksPerLibrary) + " entries");
      }
      uint32_t thunk = 0;
      if (!thunks.view.read(uint64_t{t} * kThunkSize, thunk)) {
        return make_error(label + " (" + dll + "): lookup table entry " + std::to_string(t) +
                          " runs past the end of " + thunks.region);
      }
      if (thunk == 0) break;
      ImportedFunction f;
      f.dll = dll;
      // Entry t belongs to slot t of the address table, whichever table it was read from:
      // FirstThunk 0x2040 and entry 3 give 0x204c. The slot is checked against the image size and
      // not the file, as it is a place in memory.
      const uint64_t iat = uint64_t{d.FirstThunk} + uint64_t{t} * kThunkSize;
      if (iat + kThunkSize > image_.size_of_image) {
        return make_error(label + " (" + dll + "): address slot " + hex(iat) + " lies outside the image");
      }
      f.iat_rva = static_cast<uint32_t>(iat);
      // A lookup entry of 0x80000011 imports ordinal 17 and has no hint or name to read.
      if (thunk & kImportByOrdinal) {
        f.by_ordinal = true;
        f.ordinal = static_cast<uint16_t>(thunk & kOrdinalMask);
      } else {
        const std::string what = label + " (" + dll + ") entry " + std::to_string(t) + " hint/name";
        // The top bit is clear on this path, so adding the hint size to thunk below cannot wrap.
        HOST_TRY_ASSIGN(hint, at_rva(thunk, kHintSize, what));
        hint.read(0, f.hint);
        HOST_TRY_ASSIGN(name, string_at(thunk + kHintSize, what));
        f.name = std::move(name);
      }
      image_.imports.push_back(std::move(f));
    }
  }
  return common::Ok{};
}

// Unlike the import list, this table has no terminator: dir.Size sets its end, and the blocks must
// fill it exactly. Leftover bytes too few for a block header are an error.
common::Status Parser::relocations(const DataDirectory& dir) {
  HOST_TRY_ASSIGN(table, at_rva(dir.VirtualAddress, dir.Size, "base relocation table"));
  uint64_t offset = 0;
  for (uint32_t block = 0; offset < table.size(); ++block) {
    BaseRelocationBlock b{};
    const std::string label = "relocation block " + std::to_string(block) + " at " + hex(offset);
    if (!table.read(offset, b)) {
      return make_error(label + ": header runs past the end of the directory (" + hex(table.size()) + ")");
    }
    // The minimum of 8 makes each round move forward; with a size of 0 the loop would read the
    // same block again and again. It also keeps the subtraction that gives the entry count from
    // wrapping.
    if (b.SizeOfBlock < sizeof b || b.SizeOfBlock % kRelocEntrySize != 0) {
      return make_error(label + ": SizeOfBlock " + hex(b.SizeOfBlock) + " is below 8 or odd");
    }
    if (!table.contains(offset, b.SizeOfBlock)) {
      return make_error(label + ": SizeOfBlock " + hex(b.SizeOfBlock) + " runs past the end of the directory (" +
                        hex(table.size()) + ")");
    }
    // A block of 12 bytes has (12 - 8) / 2 = 2 entries.
    const uint32_t entries = (b.SizeOfBlock - sizeof b) / kRelocEntrySize;
    for (uint32_t e = 0; e < entries; ++e) {
      uint16_t word = 0;
      table.read(offset + sizeof b + uint64_t{e} * kRelocEntrySize, word);
      // In page 0x1000 the word 0x3123 has type 3 and offset 0x123, so its target is 0x1123.
      const uint8_t type = static_cast<uint8_t>(word >> kRelocTypeShift);
      // Absolute entries only pad a block and patch nothing.
      if (type == kRelocAbsolute) continue;
      const uint64_t target = uint64_t{b.VirtualAddress} + (word & kRelocOffsetMask);
      // Four bytes are demanded for each remaining type, the width of a HIGHLOW patch. Other types
      // are still recorded; refusing them is left to map_image.
      if (target + 4 > image_.size_of_image) {
        return make_error(label + " (page " + hex(b.VirtualAddress) + ") entry " + std::to_string(e) +
                          ": target " + hex(target) + " lies outside the image (SizeOfImage " +
                          hex(image_.size_of_image) + ")");
      }
      image_.relocations.push_back(BaseRelocation{static_cast<uint32_t>(target), type});
    }
    offset += b.SizeOfBlock;
  }
  return common::Ok{};
}

// Resources form a tree exactly three directories deep: type, then name,
// then language, whose entries point at data entries. Named entries (a
// string instead of an integer) are skipped at every level: the modules
// carry integer-numbered resources only.
common::Status Parser::resources(const DataDirectory& dir) {
  HOST_TRY_ASSIGN(where, at_rva(dir.VirtualAddress, "resource table"));
  // Offsets of directories and data entries count from the start of this view. It reaches to the
  // end of the region, since dir.Size is not consulted.
  const ByteView tree = where.view;
  // Holds the offsets of directories already entered. A directory shared by two parents is refused
  // just like a real loop, which limits the walk to one visit per directory.
  std::set<uint64_t> visited;
  static const char* const kLevel[] = {"type", "name", "language"};

  // Carries the state of the recursion. The references point at locals of resources and at image_,
  // so a Walk is valid only during that call.
  struct Walk {
    PeImage& image;
    const ByteView& tree;
    const std::string& region;
    std::set<uint64_t>& visited;
    // The ids on the way down: type, name, language. Each level overwrites its own slot, so a leaf
    // finds the three that lead to it.
    uint32_t path[3] = {};

    // Goes at most three calls deep, because level 2 passes its entries to leaf and does not
    // recurse.
    common::Status directory(uint64_t offset, int level) {
      const std::string label = std::string("resource ") + kLevel[level] + " directory at " + hex(offset);
      // The second member of insert's result is false when the offset was already in the set.
      if (!visited.insert(offset).second) {
        return make_error(label + " is reached twice: the resource tree loops");
      }
      ResourceDirectory rd{};
      if (!tree.read(offset, rd)) {
        return make_error(label + " runs past the end of " + region);
      }
      // Two 16-bit counts added in 32 bits give at most 131070, so the sum cannot wrap under the
      // limit. Named entries count too, although they are skipped below.
      const uint32_t count = uint32_t{rd.NumberOfNamedEntries} + rd.NumberOfIdEntries;
      if (count > kMaxResourceEntries) {
        return make_error(label + ": " + std::to_string(count) + " entries, more than the limit of " +
                          std::to_string(kMaxResourceEntries));
      }
      for (uint32_t i = 0; i < count; ++i) {
        ResourceDirectoryEntry entry{};
        const uint64_t at = offset + sizeof rd + uint64_t{i} * sizeof entry;
        if (!tree.read(at, entry)) {
          return make_error(label + ": entry " + std::to_string(i) + " runs past the end of " + region);
        }
        if (entry.Name & kResourceHighBit) continue;  // named: skipped
        path[level] = entry.Name;
        const bool subdirectory = (entry.OffsetToData & kResourceHighBit) != 0;
        const uint64_t target = entry.OffsetToData & ~kResourceHighBit;
        // The first two levels must lead to a directory and the third to data, so a tree of
        // another depth is refused at the entry that breaks the rule.
        if (level < 2) {
          if (!subdirectory) {
            return make_error(label + ": entry " + std::to_string(i) + " (id " + std::to_string(entry.Name) +
                              ") points at data, not a " + kLevel[level + 1] +
                              " directory; resource depth must be exactly 3");
          }
          HOST_TRY(directory(target, level + 1));
        } else {
          if (subdirectory) {
            return make_error(label + ": entry " + std::to_string(i) + " (language " + hex(entry.Name) +
                              ") points at a fourth directory level; resource depth must be exactly 3");
          }
          HOST_TRY(leaf(target));
        }
      }
      return common::Ok{};
    }

    // Records one resource without reading its contents. Leaves are not put into visited, so
    // several entries may share one data entry.
    common::Status leaf(uint64_t offset) {
      const std::string label = "resource " + std::to_string(path[0]) + "/" + std::to_string(path[1]) + "/" +
                                hex(path[2]);
      // The limit on each directory does not bound the whole tree, so the total is checked here as
      // well.
      if (image.resources.size() == kMaxResourceEntries) {
        return make_error("resource table: more than " + std::to_string(kMaxResourceEntries) + " resources");
      }
      ResourceDataEntry data{};
      if (!tree.read(offset, data)) {
        return make_error(label + ": data entry at " + hex(offset) + " runs past the end of " + region);
      }
      // The data's position is an RVA, so it is compared with the image and not with the tree. It
      // may lie where the file has no bytes, because resource_bytes reads from the mapped image.
      if (uint64_t{data.OffsetToData} + data.Size > image.size_of_image) {
        return make_error(label + ": data " + hex(data.OffsetToData) + "+" + hex(data.Size) +
                          " runs past the end of the image (" + hex(image.size_of_image) + ")");
      }
      image.resources.push_back(ResourceEntry{path[0], path[1], path[2], data.OffsetToData, data.Size});
      return common::Ok{};
    }
  };
  Walk walk{image_, tree, where.region, visited};
  return walk.directory(0, 0);
}

}  // namespace

// Compares names exactly, including case, and returns the first match, or null if there is none.
// The pointer refers into exports and holds only while that list is unchanged.
const ExportedSymbol* PeImage::find_export(std::string_view name) const {
  for (const ExportedSymbol& e : exports) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// The language is ignored: if a resource exists in several, the first one recorded in tree order
// is returned. Null means not found, and the pointer is tied to the resources list.
const ResourceEntry* PeImage::find_resource(uint32_t type, uint32_t id) const {
  for (const ResourceEntry& r : resources) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

common::Result<PeImage> parse(std::span<const uint8_t> file) { return Parser(file).run(); }

// Returns a buffer indexed by RVA, with addresses adjusted as if it lay at load_base. Bounds are
// checked again here because image and file_bytes are separate arguments, and the file passed may
// not be the one that was parsed.
common::Result<std::vector<uint8_t>> map_image(const PeImage& image, std::span<const uint8_t> file_bytes,
                                             uint32_t load_base) {
  const ByteView file(file_bytes);
  if (image.size_of_image > kMaxImageSize) {
    return make_error("SizeOfImage " + hex(image.size_of_image) + " exceeds the limit of " + hex(kMaxImageSize));
  }
  if (image.size_of_headers > image.size_of_image) {
    return make_error("SizeOfHeaders " + hex(image.size_of_headers) + " exceeds SizeOfImage " +
                      hex(image.size_of_image));
  }
  // An image that ends exactly at 4 GiB is allowed: base 0xffff0000 with size 0x10000 passes.
  if (uint64_t{load_base} + image.size_of_image > 0x100000000ull) {
    return make_error("load base " + hex(load_base) + " + SizeOfImage " + hex(image.size_of_image) +
                      " runs past 4 GiB");
  }
  // The zero fill supplies the part of a section that lies beyond its raw data, as well as gaps
  // between sections.
  std::vector<uint8_t> memory(image.size_of_image, 0);
  // Also returns false for a length of 0, so callers leave out empty ranges first.
  auto copy = [&](uint64_t to, uint64_t from, uint64_t length) {
    ByteView source;
    if (length == 0 || !file.sub(from, length, source) || to + length > memory.size()) return false;
    std::memcpy(memory.data() + to, source.bytes().data(), static_cast<size_t>(length));
    return true;
  };
  // SizeOfHeaders may be larger than the file; then only the bytes that exist are copied. The
  // range fits both buffers by now, which is why the result of copy is not tested.
  const uint64_t header_bytes = std::min<uint64_t>(image.size_of_headers, file.size());
  if (header_bytes != 0) copy(0, 0, header_bytes);

  // Sections are copied after the headers and in table order, so where ranges overlap the later
  // bytes win.
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const SectionHeader& s = image.sections[i];
    const uint64_t length = loaded_raw_size(s);
    if (length == 0) continue;
    if (!copy(s.virtual_address, s.raw_offset, length)) {
      return make_error(section_label(i, s) + ": raw data " + hex(s.raw_offset) + "+" + hex(length) +
                        " does not fit the file (" + hex(file.size()) + ") or at " + hex(s.virtual_address) +
                        " the image (" + hex(image.size_of_image) + ")");
    }
  }

  // Loading 0x20000000 for an image built for 0x10000000 gives 0x10000000. In the other direction
  // delta is 0xf0000000, and adding it wraps round to the same result as subtracting 0x10000000.
  const uint32_t delta = load_base - image.image_base;  // modulo 2^32, as the loader adds it
  for (const BaseRelocation& r : image.relocations) {
    // parse already drops these entries; the test covers a PeImage filled in some other way.
    if (r.type == kRelocAbsolute) continue;
    if (r.type != kRelocHighLow) {
      return make_error("relocation at RVA " + hex(r.rva) + ": type " + std::to_string(r.type) +
                        " is not supported (only HIGHLOW, 3)");
    }
    if (uint64_t{r.rva} + 4 > memory.size()) {
      return make_error("relocation at RVA " + hex(r.rva) + " lies outside the image (" +
                        hex(image.size_of_image) + ")");
    }
    uint32_t word = 0;
    // Copied through a local because the RVA need not be a multiple of four. The plain addition
    // relies on a little-endian host, which byte_view.h asserts.
    std::memcpy(&word, memory.data() + r.rva, 4);
    word += delta;
    std::memcpy(memory.data() + r.rva, &word, 4);
  }
  return memory;
}

// mapped has to be the buffer made by map_image, since the entry's RVA is used directly as an
// index into it. The returned span borrows from that buffer and must not outlive it.
common::Result<std::span<const uint8_t>> resource_bytes(const PeImage& image, std::span<const uint8_t> mapped,
                                                      const ResourceEntry& entry) {
  (void)image;
  ByteView out;
  if (!ByteView(mapped).sub(entry.data_rva, entry.size, out)) {
    return make_error("resource " + std::to_string(entry.type) + "/" + std::to_string(entry.id) + ": data " +
                      hex(entry.data_rva) + "+" + hex(entry.size) + " runs past the mapped image (" +
                      hex(mapped.size()) + ")");
  }
  return out.bytes();
}

}  // namespace pe
