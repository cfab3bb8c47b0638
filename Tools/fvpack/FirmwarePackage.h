// Firmware-file-system packages, built as the PI Specification's Volume 3 lays them
// out: sections, FFS files with their checksums and state bits, pad files, and a
// firmware volume of the second file system with its header and block map; and the
// DXE dependency expressions of Volume 2. The volumes are for flash whose erased
// state reads 0xFF (erase polarity 1).
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fvpack {

using Bytes = std::vector<std::uint8_t>;

// Input that cannot be packaged: a file too large for its header, an image that is
// not a driver, a malformed GUID. The message says what and why.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "8C8CE578-8A3D-4F1C-9935-896185C32DD3" (braces allowed, any case).
EFI_GUID ParseGuid(std::string_view Text);
std::string FormatGuid(const EFI_GUID &Guid);
// The 16 bytes as they are stored: Data1..Data3 little-endian, then Data4.
Bytes GuidBytes(const EFI_GUID &Guid);

// ---- Dependency expressions ----

// An expression that holds once every one of Protocols is installed: PUSH of each,
// an AND after every PUSH but the first, then END. With no protocol at all, TRUE END:
// the driver may start as soon as the dispatcher sees it.
Bytes DepexAllOf(std::span<const EFI_GUID> Protocols);

// ---- Sections ----

// A section of Type around Data (header of 4 bytes; data of 16 MiB or more is
// refused).
Bytes Section(std::uint8_t Type, std::span<const std::uint8_t> Data);
// EFI_SECTION_USER_INTERFACE: the name as NUL-terminated UCS-2 (ASCII only).
Bytes UserInterfaceSection(std::string_view Name);
// EFI_SECTION_VERSION: the build number, then the text as NUL-terminated UCS-2.
Bytes VersionSection(std::uint16_t BuildNumber, std::string_view Text);

// ---- Files ----

// The data-alignment boundaries a file header can state, in bytes: 1 (no demand;
// files lie on 8-byte boundaries anyway), 16, 128, 512, 1 KiB, 4 KiB, 32 KiB, 64 KiB,
// and with the second alignment bit 128 KiB to 16 MiB by powers of two.
// The smallest of them at or above Bytes; an error above 16 MiB.
std::uint32_t FileAlignmentAtLeast(std::uint64_t Bytes);
// The attribute bits that state Alignment (one of the boundaries above).
std::uint8_t AlignmentAttributes(std::uint32_t Alignment);
// The boundary the attribute bits state.
std::uint32_t AlignmentOfAttributes(std::uint8_t Attributes);

struct FfsFile {
  EFI_GUID Name{};
  std::uint8_t Type = 0;
  // Where the file's data must lie relative to the volume's base (a boundary of
  // FileAlignmentAtLeast).
  std::uint32_t DataAlignment = 1;
  Bytes Image;  // the whole file, header first
};

// One section after another, each on a 4-byte boundary of the file's data (the gap
// filled with zeros).
Bytes JoinSections(std::span<const Bytes> Sections);

// A complete, valid file: header with the data-checksum attribute, both checksums,
// the state of a finished file in an erase-polarity-1 volume (0xF8). Files of 16 MiB
// or more are refused (the second file system has no large files).
FfsFile MakeFile(const EFI_GUID &Name, std::uint8_t Type, std::span<const std::uint8_t> Data,
                 std::uint32_t DataAlignment = 1);

// A pad file of Size bytes (header included): its data is erased flash (0xFF), it
// has no data checksum (0xAA) and no name of its own (all bits erased).
Bytes PadFile(std::size_t Size);

// ---- Driver and EC image packages ----

struct DriverPackage {
  std::string Name;                // the user-interface name
  EFI_GUID FileGuid{};
  std::vector<EFI_GUID> DependsOn;  // every one must be installed first
  std::string Version;
  std::uint16_t BuildNumber = 0;
};

// What the packaging needs from a PE32+ image: its section alignment, which its
// PE32 section's data keeps in the volume so that the image could run in place.
struct PeImageFacts {
  std::uint32_t SectionAlignment = 0;
  std::uint16_t Subsystem = 0;
};
// Refuses anything but a PE32+ image of subsystem 11 (boot-service driver) or 12
// (runtime driver).
PeImageFacts ReadDriverImage(std::span<const std::uint8_t> Image);

// EFI_FV_FILETYPE_DRIVER with sections DXE_DEPEX, PE32, USER_INTERFACE and VERSION.
// The file's data alignment is the image's section alignment; the PE32 section's
// data sits on that boundary, reached by a raw pad section after the dependency
// expression when it does not fall there by itself.
FfsFile MakeDriverFile(const DriverPackage &Package, std::span<const std::uint8_t> PeImage);

// EFI_FV_FILETYPE_FREEFORM with one EFI_SECTION_RAW holding Data: what a firmware
// volume protocol's ReadSection(EFI_SECTION_RAW, instance 0) hands out.
FfsFile MakeRawDataFile(const EFI_GUID &Name, std::span<const std::uint8_t> Data);

// ---- Volumes ----

struct VolumeLayout {
  std::uint32_t BlockSize = 0x1000;
};

// A volume of the second file system, erase polarity 1: header with one block-map
// run, the files in the given order, each on an 8-byte boundary and with pad files
// in front where a file's data alignment asks for one, erased flash (0xFF) after the
// last file up to the end of the last block. The volume's own alignment attribute is
// the largest data alignment of its files (at least 8). Two files of one name are
// refused.
Bytes MakeVolume(std::span<const FfsFile> Files, const VolumeLayout &Layout = {});

// Reads a finished .ffs back (for a volume built from files on disk): its name, type
// and stated data alignment. The header checksum and size are checked.
FfsFile ParseFile(std::span<const std::uint8_t> Image);

}  // namespace fvpack
