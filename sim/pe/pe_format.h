// The records of a PE32 image file, as the platform's image format lays
// them out: the MS-DOS stub's pointer to the PE header, the file header,
// the 32-bit optional header with its data directories, section headers,
// and the import, export, base relocation and COFF symbol records. All
// little-endian; the loader reads them from the file with bounds checks,
// never by casting a pointer into it.
#pragma once

#include <cstdint>

namespace vexsim::pe {

inline constexpr uint16_t kDosSignature = 0x5A4D;    // "MZ"
inline constexpr uint32_t kDosPeOffsetAt = 0x3C;     // e_lfanew
inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr uint16_t kMachineI386 = 0x014C;
inline constexpr uint16_t kOptionalMagicPe32 = 0x010B;

// File header characteristics.
inline constexpr uint16_t kFileRelocsStripped = 0x0001;
inline constexpr uint16_t kFileExecutableImage = 0x0002;
inline constexpr uint16_t kFileDll = 0x2000;

inline constexpr uint16_t kSubsystemNative = 1;
inline constexpr uint16_t kSubsystemWindowsGui = 2;
inline constexpr uint16_t kSubsystemWindowsCui = 3;

// Data directory indexes.
inline constexpr unsigned kDirectoryExport = 0;
inline constexpr unsigned kDirectoryImport = 1;
inline constexpr unsigned kDirectoryBaseReloc = 5;
inline constexpr unsigned kDirectoryCount = 16;

// Section characteristics.
inline constexpr uint32_t kSectionCode = 0x00000020;
inline constexpr uint32_t kSectionUninitializedData = 0x00000080;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

// Base relocation types.
inline constexpr unsigned kRelocAbsolute = 0;
inline constexpr unsigned kRelocHigh = 1;
inline constexpr unsigned kRelocLow = 2;
inline constexpr unsigned kRelocHighLow = 3;

inline constexpr uint32_t kImportByOrdinal = 0x80000000;

struct FileHeader {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
    uint32_t VirtualAddress;
    uint32_t Size;
};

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
    DataDirectory Directory[kDirectoryCount];
};
static_assert(sizeof(OptionalHeader32) == 224);
// The part before the directories, which every PE32 header has.
inline constexpr uint32_t kOptionalHeaderFixedSize = 96;

struct SectionHeader {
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
static_assert(sizeof(SectionHeader) == 40);

struct ImportDescriptor {
    uint32_t OriginalFirstThunk;  // the lookup table, or 0
    uint32_t TimeDateStamp;
    uint32_t ForwarderChain;
    uint32_t Name;        // the module's file name
    uint32_t FirstThunk;  // the address table the loader fills in
};
static_assert(sizeof(ImportDescriptor) == 20);

struct ExportDirectory {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t Name;
    uint32_t Base;  // the ordinal of the first function
    uint32_t NumberOfFunctions;
    uint32_t NumberOfNames;
    uint32_t AddressOfFunctions;
    uint32_t AddressOfNames;
    uint32_t AddressOfNameOrdinals;
};
static_assert(sizeof(ExportDirectory) == 40);

struct BaseRelocationBlock {
    uint32_t VirtualAddress;  // the page the entries that follow are in
    uint32_t SizeOfBlock;     // with this header
};
static_assert(sizeof(BaseRelocationBlock) == 8);

// A COFF symbol record is 18 bytes and is read field by field.
inline constexpr uint32_t kSymbolSize = 18;
inline constexpr uint16_t kSymbolTypeFunction = 0x20;
inline constexpr uint8_t kSymbolClassExternal = 2;
inline constexpr uint8_t kSymbolClassStatic = 3;

}  // namespace vexsim::pe
