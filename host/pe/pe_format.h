// The on-disk records of a 32-bit PE file and the constants of the format,
// shared by the host's reader and the modules' post-link step. Records are
// copied out of (and into) the file's bytes after a bounds check, never cast
// into them; guest and host are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pe::format {

inline constexpr uint16_t kDosMagic = 0x5a4d;         // "MZ"
inline constexpr uint32_t kDosHeaderSize = 0x40;      // IMAGE_DOS_HEADER
inline constexpr uint32_t kLfanewOffset = 0x3c;       // where the DOS header keeps e_lfanew
inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr uint32_t kPeSignatureSize = 4;       // the file header follows it
inline constexpr uint16_t kMachineI386 = 0x14c;
inline constexpr uint16_t kMagicPe32 = 0x10b;
inline constexpr uint16_t kMagicPe32Plus = 0x20b;
inline constexpr uint16_t kFileDll = 0x2000;
inline constexpr uint32_t kDataDirectoryCount = 16;
inline constexpr uint32_t kSectionInitializedData = 0x40;  // IMAGE_SCN_CNT_INITIALIZED_DATA
inline constexpr uint32_t kSectionExecute = 0x20000000;     // IMAGE_SCN_MEM_EXECUTE
inline constexpr uint32_t kSectionRead = 0x40000000;        // IMAGE_SCN_MEM_READ
inline constexpr uint32_t kSectionWrite = 0x80000000;       // IMAGE_SCN_MEM_WRITE

enum DirectoryIndex : uint32_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kCertificateDirectory = 4,
  kRelocationDirectory = 5,
  kDebugDirectory = 6,
};

inline constexpr uint8_t kRelocAbsolute = 0;
inline constexpr uint8_t kRelocHighLow = 3;
// A base relocation entry: the type in the top four bits, the offset into
// the block's page in the low twelve.
inline constexpr uint32_t kRelocTypeShift = 12;
inline constexpr uint16_t kRelocOffsetMask = 0x0fff;

inline constexpr uint32_t kRelocEntrySize = 2;

// Entry sizes of the import and export tables. An import lookup entry with
// the top bit set imports by the ordinal in its low 16 bits; else it is the
// RVA of a 16-bit hint followed by the name.
inline constexpr uint32_t kThunkSize = 4;         // import lookup and address tables
inline constexpr uint32_t kImportByOrdinal = 0x80000000u;
inline constexpr uint32_t kOrdinalMask = 0xffff;
inline constexpr uint32_t kHintSize = 2;
inline constexpr uint32_t kExportRvaSize = 4;     // export address and name tables
inline constexpr uint32_t kExportOrdinalSize = 2; // export ordinal table

struct FileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(FileHeader) == 20, "IMAGE_FILE_HEADER is 20 bytes");

struct OptionalHeader32 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t BaseOfData;
  uint32_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint32_t SizeOfStackReserve;
  uint32_t SizeOfStackCommit;
  uint32_t SizeOfHeapReserve;
  uint32_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
};
static_assert(sizeof(OptionalHeader32) == 96, "IMAGE_OPTIONAL_HEADER32 without directories is 96 bytes");
static_assert(offsetof(OptionalHeader32, ImageBase) == 28, "IMAGE_OPTIONAL_HEADER32.ImageBase");
static_assert(offsetof(OptionalHeader32, SizeOfImage) == 56, "IMAGE_OPTIONAL_HEADER32.SizeOfImage");

struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};
static_assert(sizeof(DataDirectory) == 8, "IMAGE_DATA_DIRECTORY is 8 bytes");

struct RawSectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(RawSectionHeader) == 40, "IMAGE_SECTION_HEADER is 40 bytes");

struct ExportDirectory {
  uint32_t Characteristics;
  uint32_t TimeDateStamp;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint32_t Name;
  uint32_t Base;
  uint32_t NumberOfFunctions;
  uint32_t NumberOfNames;
  uint32_t AddressOfFunctions;
  uint32_t AddressOfNames;
  uint32_t AddressOfNameOrdinals;
};
static_assert(sizeof(ExportDirectory) == 40, "IMAGE_EXPORT_DIRECTORY is 40 bytes");

struct ImportDescriptor {
  uint32_t OriginalFirstThunk;
  uint32_t TimeDateStamp;
  uint32_t ForwarderChain;
  uint32_t Name;
  uint32_t FirstThunk;
};
static_assert(sizeof(ImportDescriptor) == 20, "IMAGE_IMPORT_DESCRIPTOR is 20 bytes");

struct BaseRelocationBlock {
  uint32_t VirtualAddress;
  uint32_t SizeOfBlock;
};
static_assert(sizeof(BaseRelocationBlock) == 8, "IMAGE_BASE_RELOCATION is 8 bytes");

struct ResourceDirectory {
  uint32_t Characteristics;
  uint32_t TimeDateStamp;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint16_t NumberOfNamedEntries;
  uint16_t NumberOfIdEntries;
};
static_assert(sizeof(ResourceDirectory) == 16, "IMAGE_RESOURCE_DIRECTORY is 16 bytes");

struct ResourceDirectoryEntry {
  uint32_t Name;          // high bit: offset of a name string; else an integer id
  uint32_t OffsetToData;  // high bit: offset of a subdirectory; else of a data entry
};
static_assert(sizeof(ResourceDirectoryEntry) == 8, "IMAGE_RESOURCE_DIRECTORY_ENTRY is 8 bytes");

struct ResourceDataEntry {
  uint32_t OffsetToData;  // an RVA, not an offset into the directory
  uint32_t Size;
  uint32_t CodePage;
  uint32_t Reserved;
};
static_assert(sizeof(ResourceDataEntry) == 16, "IMAGE_RESOURCE_DATA_ENTRY is 16 bytes");

inline constexpr uint32_t kResourceHighBit = 0x80000000u;

}  // namespace pe::format
