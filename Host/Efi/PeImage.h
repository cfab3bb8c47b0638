// A small PE32+ header reader for the built driver images, shared by the image
// engine's loader (Efi/PeLoader.h) and the firmware-image tests: the loader in the
// platform's DXE core accepts a boot-service driver only when it is an x86-64
// PE32+ image of subsystem 11 that imports nothing (there is no dynamic linker in
// firmware), is not marked as stripped of its base relocations (it is loaded
// wherever the page allocator finds room, and the loader refuses to move an image
// so marked) and enters into executable code. An image whose code reaches
// everything relative to the instruction pointer needs no relocation entries, so
// an empty base-relocation directory is no fault.
//
// Every field is read through bounds-checked accessors, so a truncated or hostile
// file yields a fault with a message, never a read past the buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

// Why an image is not a loadable EFI boot-service driver; the first fault found.
enum class PeFault {
  None,
  Unreadable,        // the file could not be opened or read
  Truncated,         // a header or table lies (partly) past the end of the file
  NoMzSignature,     // not "MZ" at offset 0
  NoPeSignature,     // not "PE\0\0" at e_lfanew
  WrongMachine,      // COFF machine other than x86-64 (0x8664)
  NotPe32Plus,       // optional-header magic other than 0x20B
  WrongSubsystem,    // subsystem other than 11
  HasImports,        // import directory present
  RelocsStripped,    // marked as stripped of base relocations: loadable only at its preferred base
  EntryOutsideCode,  // entry point not inside an executable code section
};

std::string_view PeFaultName(PeFault Fault);

inline constexpr std::uint16_t kPeMachineX64 = 0x8664;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;
inline constexpr std::uint16_t kPeSubsystemEfiBootServiceDriver = 11;
inline constexpr std::uint16_t kPeFileRelocsStripped = 0x0001;
inline constexpr std::uint32_t kPeSectionCntCode = 0x00000020;
inline constexpr std::uint32_t kPeSectionMemExecute = 0x20000000;
inline constexpr std::uint32_t kPeSectionMemWrite = 0x80000000;

struct PeDataDirectory {
  std::uint32_t Rva = 0;
  std::uint32_t Size = 0;
};

struct PeSection {
  std::string Name;
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawSize = 0;
  std::uint32_t RawOffset = 0;
  std::uint32_t Characteristics = 0;
};

// The header fields the checks look at, as far as they could be read.
struct PeHeaders {
  std::uint32_t PeHeaderOffset = 0;  // e_lfanew
  std::uint16_t Machine = 0;
  std::uint16_t FileCharacteristics = 0;  // COFF header
  std::uint16_t Magic = 0;
  std::uint16_t Subsystem = 0;
  std::uint64_t ImageBase = 0;  // the preferred load address
  std::uint32_t EntryPointRva = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t SizeOfImage = 0;    // bytes the loaded image spans, headers included
  std::uint32_t SizeOfHeaders = 0;  // bytes of the file copied to the image's start
  PeDataDirectory Imports;
  PeDataDirectory Relocations;
  std::vector<PeSection> Sections;
};

struct PeCheckResult {
  PeFault Fault = PeFault::None;
  std::string Message;  // what was found, for the failure output
  PeHeaders Headers;

  bool Ok() const { return Fault == PeFault::None; }
};

// Reads the headers of Image and checks them as an EFI boot-service driver.
PeCheckResult CheckEfiBootServiceDriver(std::span<const std::uint8_t> Image);

// The same for a file; a file that cannot be read gives PeFault::Unreadable.
PeCheckResult CheckEfiBootServiceDriverFile(const std::filesystem::path &Path);

}  // namespace firmware
