/*
 * Builds and reads the parts of a firmware file system volume: GUIDs in text and byte form,
 * dependency expressions, sections, FFS files and the volume that holds them. For a driver file,
 * ReadDriverImage first checks the PE32+ image. MakeDriverFile then lays out a depex section, an
 * optional raw padding section, the PE32 section, a user-interface section and a version section.
 * JoinSections puts these on 4-byte boundaries, and MakeFile adds a header with both checksums.
 * MakeVolume places files on 8-byte boundaries, adds pad files so each file's data meets its
 * alignment, fills to whole blocks with 0xFF and checksums the header.
 */
#include "FirmwarePackage.h"

#include <Pi/PiDependency.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace fvpack {

namespace {

// Files lie on 8-byte boundaries of the volume, sections on 4-byte boundaries of the
// file's data; erased flash reads 0xFF; a 24-bit size field holds at most 0xFFFFFF.
constexpr std::size_t kFileAlignment = 8, kSectionAlignment = 4;
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint64_t kMaxSize24 = 0xFFFFFF;

// Rounds up to a multiple of any nonzero Alignment, not only a power of two; e.g. AlignUp(13, 8) =
// 16 and AlignUp(16, 8) = 16.
constexpr std::size_t AlignUp(std::size_t Value, std::size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// Stores the value little-endian in three bytes and drops any higher bits, so callers check the
// size against kMaxSize24 first.
void PutSize24(std::uint8_t *Out, std::uint64_t Size) {
  Out[0] = static_cast<std::uint8_t>(Size);
  Out[1] = static_cast<std::uint8_t>(Size >> 8);
  Out[2] = static_cast<std::uint8_t>(Size >> 16);
}

// Byte sum modulo 256. A block whose checksum byte is 0x100 minus the sum of the other bytes sums
// to 0 as a whole.
std::uint8_t Sum8(std::span<const std::uint8_t> Data) {
  std::uint8_t Sum = 0;
  for (std::uint8_t B : Data) {
    Sum = static_cast<std::uint8_t>(Sum + B);
  }
  return Sum;
}

// Each character becomes a little-endian UCS-2 unit (the byte, then 0), followed by a two-byte
// terminator; e.g. "Fan" gives 46 00 61 00 6E 00 00 00. Only printable ASCII from 0x20 to 0x7E is
// accepted, which keeps one byte per unit correct.
void AppendUcs2(Bytes &Out, std::string_view Text, const char *What) {
  for (char C : Text) {
    if (static_cast<unsigned char>(C) < 0x20 || static_cast<unsigned char>(C) > 0x7E) {
      throw PackageError(fmt::format("the {} \"{}\" has a character that is not printable ASCII", What, Text));
    }
    Out.push_back(static_cast<std::uint8_t>(C));
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
}

// The alignment field: bits 5:3 pick a boundary from one of two sets of eight.
constexpr std::array<std::uint32_t, 8> kAlignments = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};
// FFS_ATTRIB_DATA_ALIGNMENT_2 selects this second set. Both lists ascend, which
// FileAlignmentAtLeast relies on to return the smallest boundary that fits.
constexpr std::array<std::uint32_t, 8> kAlignments2 = {128u << 10, 256u << 10, 512u << 10, 1u << 20,
                                                       2u << 20,   4u << 20,   8u << 20,   16u << 20};

// Reads sizeof(T) bytes at At, least significant byte first; callers check the bounds before
// calling.
template <typename T>
T ReadLe(std::span<const std::uint8_t> Data, std::size_t At) {
  T Value = 0;
  for (std::size_t I = 0; I < sizeof(T); ++I) {
    Value |= static_cast<T>(static_cast<T>(Data[At + I]) << (8 * I));
  }
  return Value;
}

}  // namespace

// Accepts the 36-character form with or without braces. Data1 to Data3 are read from the text as
// big-endian numbers, and the last eight hex pairs are copied into Data4 in text order.
EFI_GUID ParseGuid(std::string_view Text) {
  std::string_view S = Text;
  if (S.size() == 38 && S.front() == '{' && S.back() == '}') {
    S = S.substr(1, 36);
  }
  const auto Bad = [&] { return PackageError(fmt::format("\"{}\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)", Text)); };
  if (S.size() != 36 || S[8] != '-' || S[13] != '-' || S[18] != '-' || S[23] != '-') {
    throw Bad();
  }
  std::array<std::uint8_t, 16> Digits{};  // the 32 hex digits as 16 bytes in text order
  std::size_t N = 0;
  for (std::size_t I = 0; I < S.size(); ++I) {
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      continue;
    }
    const char C = static_cast<char>(std::tolower(static_cast<unsigned char>(S[I])));
    int V = 0;
    if (C >= '0' && C <= '9') {
      V = C - '0';
    } else if (C >= 'a' && C <= 'f') {
      V = C - 'a' + 10;
    } else {
      throw Bad();
    }
    // Two digits fill each byte, high nibble first; e.g. text starting "05EB" gives Digits[0] =
    // 0x05 and Digits[1] = 0xEB.
    Digits[N / 2] = static_cast<std::uint8_t>(Digits[N / 2] << 4 | V);
    ++N;
  }
  EFI_GUID Guid{};
  // E.g. text starting "05EBB257-CA4E" gives Data1 = 0x05EBB257 and Data2 = 0xCA4E.
  Guid.Data1 = static_cast<UINT32>(Digits[0]) << 24 | static_cast<UINT32>(Digits[1]) << 16 |
               static_cast<UINT32>(Digits[2]) << 8 | Digits[3];
  Guid.Data2 = static_cast<UINT16>(Digits[4] << 8 | Digits[5]);
  Guid.Data3 = static_cast<UINT16>(Digits[6] << 8 | Digits[7]);
  std::copy(Digits.begin() + 8, Digits.end(), Guid.Data4);
  return Guid;
}

// The inverse of ParseGuid, printed without braces in upper-case hex.
std::string FormatGuid(const EFI_GUID &Guid) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", Guid.Data1, Guid.Data2,
                     Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                     Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
}

Bytes GuidBytes(const EFI_GUID &Guid) {
  Bytes Out(sizeof(EFI_GUID));
  std::memcpy(Out.data(), &Guid, sizeof(EFI_GUID));  // the layout is the stored one (little-endian host)
  return Out;
}

// Builds postfix code: a PUSH for each GUID, an AND after every GUID except the first, then END.
// E.g. three protocols give PUSH a, PUSH b, AND, PUSH c, AND, END, which holds only when all three
// are present. An empty list gives TRUE, END.
Bytes DepexAllOf(std::span<const EFI_GUID> Protocols) {
  Bytes Out;
  if (Protocols.empty()) {
    Out.push_back(EFI_DEP_TRUE);
  }
  for (std::size_t I = 0; I < Protocols.size(); ++I) {
    Out.push_back(EFI_DEP_PUSH);
    const Bytes G = GuidBytes(Protocols[I]);
    Out.insert(Out.end(), G.begin(), G.end());
    if (I > 0) {
      Out.push_back(EFI_DEP_AND);
    }
  }
  Out.push_back(EFI_DEP_END);
  return Out;
}

// Size includes the 4-byte common header. Sizes of 0xFFFFFF and above are refused, so the 24-bit
// field never holds its maximum value.
Bytes Section(std::uint8_t Type, std::span<const std::uint8_t> Data) {
  const std::uint64_t Size = sizeof(EFI_COMMON_SECTION_HEADER) + Data.size();
  if (Size >= kMaxSize24) {
    throw PackageError(fmt::format("a section of {} bytes does not fit the 24-bit size of a section header", Size));
  }
  Bytes Out(sizeof(EFI_COMMON_SECTION_HEADER));
  PutSize24(Out.data(), Size);
  Out[3] = Type;
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

Bytes UserInterfaceSection(std::string_view Name) {
  Bytes Data;
  AppendUcs2(Data, Name, "user-interface name");
  return Section(EFI_SECTION_USER_INTERFACE, Data);
}

// The data is the build number, low byte first, followed by the UCS-2 text.
Bytes VersionSection(std::uint16_t BuildNumber, std::string_view Text) {
  Bytes Data = {static_cast<std::uint8_t>(BuildNumber), static_cast<std::uint8_t>(BuildNumber >> 8)};
  AppendUcs2(Data, Text, "version");
  return Section(EFI_SECTION_VERSION, Data);
}

// Returns the smallest boundary a header can state that is at least Bytes; e.g. 0x1000 gives 4096,
// and 0x20 gives 128 because no boundary between 16 and 128 exists.
std::uint32_t FileAlignmentAtLeast(std::uint64_t Bytes) {
  for (std::uint32_t A : kAlignments) {
    if (A >= Bytes) {
      return A;
    }
  }
  for (std::uint32_t A : kAlignments2) {
    if (A >= Bytes) {
      return A;
    }
  }
  throw PackageError(fmt::format("an alignment of {:#x} bytes is more than a file header can state (16 MiB)", Bytes));
}

// Accepts only exact members of the two lists. The index goes in bits 5:3, with the second-set bit
// added when the value is found there; e.g. 4096 is index 5 of the first set, giving 0x28.
std::uint8_t AlignmentAttributes(std::uint32_t Alignment) {
  for (std::size_t I = 0; I < kAlignments.size(); ++I) {
    if (kAlignments[I] == Alignment) {
      return static_cast<std::uint8_t>(I << 3);
    }
  }
  for (std::size_t I = 0; I < kAlignments2.size(); ++I) {
    if (kAlignments2[I] == Alignment) {
      return static_cast<std::uint8_t>(I << 3 | FFS_ATTRIB_DATA_ALIGNMENT_2);
    }
  }
  throw PackageError(fmt::format("{:#x} is not a data alignment a file header can state", Alignment));
}

// The index is always between 0 and 7, so it is in range for either list.
std::uint32_t AlignmentOfAttributes(std::uint8_t Attributes) {
  const std::size_t Index = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  return (Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? kAlignments2[Index] : kAlignments[Index];
}

// Each section starts on a 4-byte boundary of the joined data, with zero bytes as padding; nothing
// follows the last one. E.g. sections of 30 and 10 bytes place the second at 32, for 42 bytes in
// all.
Bytes JoinSections(std::span<const Bytes> Sections) {
  Bytes Out;
  for (const Bytes &S : Sections) {
    Out.resize(AlignUp(Out.size(), kSectionAlignment), 0x00);
    Out.insert(Out.end(), S.begin(), S.end());
  }
  return Out;
}

namespace {

// The header of a finished file; Attributes without the checksum bit get the fixed
// file checksum.
Bytes FileHeader(const EFI_GUID &Name, std::uint8_t Type, std::uint8_t Attributes, std::uint64_t FileSize,
                 std::span<const std::uint8_t> Data) {
  if (FileSize > kMaxSize24) {
    throw PackageError(fmt::format(
        "a file of {} bytes needs a large-file header, which volumes of the second file system do not take",
        FileSize));
  }
  EFI_FFS_FILE_HEADER H{};
  H.Name = Name;
  H.Type = Type;
  H.Attributes = Attributes;
  PutSize24(H.Size, FileSize);
  // The header checksum is taken with State and the file checksum at 0.
  H.IntegrityCheck.Checksum.Header = 0;
  H.IntegrityCheck.Checksum.File = 0;
  H.State = 0;
  Bytes Out(sizeof(H));
  std::memcpy(Out.data(), &H, sizeof(H));
  // The header checksum makes the header bytes sum to 0 with the file checksum and State counted
  // as 0; ParseFile checks this the same way.
  Out[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck)] = static_cast<std::uint8_t>(0x100 - Sum8(Out));
  // With the checksum attribute, the file checksum covers only the data after the header.
  Out[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] =
      (Attributes & FFS_ATTRIB_CHECKSUM) != 0 ? static_cast<std::uint8_t>(0x100 - Sum8(Data)) : FFS_FIXED_CHECKSUM;
  // Constructed, header valid, data valid; stored inverted (erase polarity 1).
  Out[offsetof(EFI_FFS_FILE_HEADER, State)] =
      static_cast<std::uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
  return Out;
}

}  // namespace

// Every file made here carries a data checksum, and its size counts the header. DataAlignment is
// stored for MakeVolume, which places the data on that boundary.
FfsFile MakeFile(const EFI_GUID &Name, std::uint8_t Type, std::span<const std::uint8_t> Data,
                 std::uint32_t DataAlignment) {
  FfsFile File;
  File.Name = Name;
  File.Type = Type;
  File.DataAlignment = DataAlignment;
  const std::uint8_t Attributes = static_cast<std::uint8_t>(FFS_ATTRIB_CHECKSUM | AlignmentAttributes(DataAlignment));
  File.Image = FileHeader(Name, Type, Attributes, sizeof(EFI_FFS_FILE_HEADER) + Data.size(), Data);
  File.Image.insert(File.Image.end(), Data.begin(), Data.end());
  return File;
}

// A pad file has an all-0xFF name, no checksum attribute and erased data, so Size must cover at
// least its header; e.g. 40 bytes gives 16 bytes of 0xFF after the 24-byte header.
Bytes PadFile(std::size_t Size) {
  if (Size < sizeof(EFI_FFS_FILE_HEADER)) {
    throw PackageError(fmt::format("a pad file of {} bytes is shorter than its header", Size));
  }
  EFI_GUID Unnamed;
  std::memset(&Unnamed, kErased, sizeof(Unnamed));
  const Bytes Data(Size - sizeof(EFI_FFS_FILE_HEADER), kErased);
  Bytes Out = FileHeader(Unnamed, EFI_FV_FILETYPE_FFS_PAD, 0, Size, Data);
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// Reads only the fields the packaging needs. The checks run in order: MZ, PE signature, PE32+
// magic, subsystem, alignment.
PeImageFacts ReadDriverImage(std::span<const std::uint8_t> Image) {
  // DOS header: "MZ", the PE header's offset at 0x3C. PE header: "PE\0\0", the
  // 20-byte file header, then the optional header: magic 0x20B for PE32+,
  // SectionAlignment at +32, Subsystem at +68.
  if (Image.size() < 0x40 || Image[0] != 'M' || Image[1] != 'Z') {
    throw PackageError("the image is not a PE/COFF image (no MZ header)");
  }
  const std::uint32_t PeAt = ReadLe<std::uint32_t>(Image, 0x3C);
  const std::size_t Optional = static_cast<std::size_t>(PeAt) + 24;
  // Optional is the PE header's offset plus 4 for the signature and 20 for the file header; 70
  // bytes past it cover the two-byte Subsystem field at +68.
  if (PeAt > Image.size() || Image.size() - Optional < 70 || ReadLe<std::uint32_t>(Image, PeAt) != 0x00004550) {
    throw PackageError("the image has no PE header where its DOS header points");
  }
  if (ReadLe<std::uint16_t>(Image, Optional) != 0x20B) {
    throw PackageError("the image is not PE32+ (optional-header magic is not 0x20B)");
  }
  PeImageFacts Facts;
  Facts.SectionAlignment = ReadLe<std::uint32_t>(Image, Optional + 32);
  Facts.Subsystem = ReadLe<std::uint16_t>(Image, Optional + 68);
  if (Facts.Subsystem != 11 && Facts.Subsystem != 12) {
    throw PackageError(fmt::format(
        "the image's subsystem is {}, not a DXE driver's (11 boot-service driver, 12 runtime driver)",
        Facts.Subsystem));
  }
  // x & (x − 1) is 0 only for powers of two and for 0, and 0 is refused separately.
  if (Facts.SectionAlignment == 0 || (Facts.SectionAlignment & (Facts.SectionAlignment - 1)) != 0) {
    throw PackageError(fmt::format("the image's section alignment {:#x} is not a power of two", Facts.SectionAlignment));
  }
  return Facts;
}

FfsFile MakeDriverFile(const DriverPackage &Package, std::span<const std::uint8_t> PeImage) {
  const PeImageFacts Facts = ReadDriverImage(PeImage);
  const std::uint32_t Alignment = FileAlignmentAtLeast(Facts.SectionAlignment);
  const Bytes Depex = Section(EFI_SECTION_DXE_DEPEX, DepexAllOf(Package.DependsOn));
  // The PE32 section's header ends where its data must start: on a multiple of
  // Alignment from the file's data, which itself lies on that boundary.
  const std::size_t Used = AlignUp(Depex.size(), kSectionAlignment);
  std::vector<Bytes> Sections = {Depex};
  // Worked example: three protocols give a depex of 54 bytes and a 58-byte section, so Used = 60.
  // With Alignment 4096, PeHeaderAt = AlignUp(64, 4096) − 4 = 4092, and a raw section of 4032
  // bytes fills the gap, so the image starts at 4096. A gap of exactly 4 gives a raw section that
  // is only its header.
  const std::size_t PeHeaderAt = AlignUp(Used + sizeof(EFI_COMMON_SECTION_HEADER), Alignment) -
                                 sizeof(EFI_COMMON_SECTION_HEADER);
  if (PeHeaderAt > Used) {
    // A raw section cannot be shorter than its header; the section alignment of a
    // PE image is at least 4, so the gap is a multiple of 4 and, when not 0, at
    // least 4 bytes.
    Sections.push_back(Section(EFI_SECTION_RAW, Bytes(PeHeaderAt - Used - sizeof(EFI_COMMON_SECTION_HEADER), 0x00)));
  }
  Sections.push_back(Section(EFI_SECTION_PE32, PeImage));
  Sections.push_back(UserInterfaceSection(Package.Name));
  Sections.push_back(VersionSection(Package.BuildNumber, Package.Version));
  // The file's data is the joined sections; MakeVolume places that data on Alignment.
  return MakeFile(Package.FileGuid, EFI_FV_FILETYPE_DRIVER, JoinSections(Sections), Alignment);
}

// A freeform file whose data is one raw section.
FfsFile MakeRawDataFile(const EFI_GUID &Name, std::span<const std::uint8_t> Data) {
  return MakeFile(Name, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_RAW, Data));
}

// The header checksum is checked with the file checksum and State zeroed, as FileHeader computed
// it. The image is kept whole, header included, and its data alignment is read back from the
// attributes.
FfsFile ParseFile(std::span<const std::uint8_t> Image) {
  if (Image.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    throw PackageError(fmt::format("{} bytes are too few for a file header", Image.size()));
  }
  EFI_FFS_FILE_HEADER H;
  std::memcpy(&H, Image.data(), sizeof(H));
  const std::uint64_t Size = H.Size[0] | H.Size[1] << 8 | H.Size[2] << 16;
  if ((H.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 || Size != Image.size()) {
    throw PackageError(fmt::format("the file header states {} bytes, the file has {}", Size, Image.size()));
  }
  Bytes Header(Image.begin(), Image.begin() + sizeof(H));
  Header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = 0;
  Header[offsetof(EFI_FFS_FILE_HEADER, State)] = 0;
  if (Sum8(Header) != 0) {
    throw PackageError("the file header's checksum is wrong");
  }
  FfsFile File;
  File.Name = H.Name;
  File.Type = H.Type;
  File.DataAlignment = AlignmentOfAttributes(H.Attributes);
  File.Image.assign(Image.begin(), Image.end());
  return File;
}

// Files are placed in the given order; a repeated file name is refused before anything is laid
// out.
Bytes MakeVolume(std::span<const FfsFile> Files, const VolumeLayout &Layout) {
  if (Layout.BlockSize == 0 || (Layout.BlockSize & (Layout.BlockSize - 1)) != 0) {
    throw PackageError(fmt::format("a block size of {:#x} is not a power of two", Layout.BlockSize));
  }
  for (std::size_t I = 0; I < Files.size(); ++I) {
    for (std::size_t J = 0; J < I; ++J) {
      if (EfiGuidEqual(Files[I].Name, Files[J].Name)) {
        throw PackageError(fmt::format("two files are named {}", FormatGuid(Files[I].Name)));
      }
    }
  }
  // Header: the fixed part, one block-map run and the terminating entry.
  const std::size_t HeaderLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  // The header space starts as zeros and is filled in at the end, once Length and the volume
  // alignment are known.
  Bytes Body(HeaderLength, 0x00);
  std::uint32_t VolumeAlignment = kFileAlignment;
  for (const FfsFile &File : Files) {
    // File offsets are aligned only relative to the volume start, so the volume states the largest
    // alignment of its files, and never less than 8.
    VolumeAlignment = std::max(VolumeAlignment, File.DataAlignment);
    std::size_t At = AlignUp(Body.size(), kFileAlignment);
    Body.resize(At, kErased);
    const std::size_t HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
    if ((At + HeaderSize) % File.DataAlignment != 0) {
      // A pad file from here to the place where this file's header ends on the
      // boundary; a pad file needs room for its own header.
      std::size_t Next = AlignUp(At + HeaderSize + HeaderSize, File.DataAlignment) - HeaderSize;
      const Bytes Pad = PadFile(Next - At);
      Body.insert(Body.end(), Pad.begin(), Pad.end());
      At = Next;
    }
    Body.insert(Body.end(), File.Image.begin(), File.Image.end());
  }
  // The volume is rounded up to whole blocks filled with 0xFF; e.g. 5000 bytes with 4096-byte
  // blocks become 8192.
  const std::uint64_t Length = AlignUp(std::max<std::size_t>(Body.size(), 1), Layout.BlockSize);
  Body.resize(Length, kErased);

  EFI_FIRMWARE_VOLUME_HEADER H{};
  H.FileSystemGuid = gEfiFirmwareFileSystem2Guid;
  H.FvLength = Length;
  H.Signature = EFI_FVH_SIGNATURE;
  std::uint32_t AlignmentPower = 0;
  // Finds the smallest power with 2^power ≥ VolumeAlignment; e.g. 4096 gives 12, which is stored
  // in bits 16 and up of the attributes.
  while ((1u << AlignmentPower) < VolumeAlignment) {
    ++AlignmentPower;
  }
  // Readable, memory-mapped flash that erases to 0xFF, aligned as its most demanding
  // file asks.
  H.Attributes = EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS |
                 EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY |
                 (AlignmentPower << 16);
  H.HeaderLength = static_cast<UINT16>(HeaderLength);
  H.Checksum = 0;
  H.ExtHeaderOffset = 0;
  H.Revision = EFI_FVH_REVISION;
  // One run of Length / BlockSize blocks; the zeroed entry after it ends the map.
  H.BlockMap[0] = {static_cast<UINT32>(Length / Layout.BlockSize), Layout.BlockSize};
  std::memcpy(Body.data(), &H, sizeof(H));
  std::memset(Body.data() + sizeof(H), 0, HeaderLength - sizeof(H));  // the terminating entry
  std::uint16_t Sum = 0;
  // The header is summed as 16-bit little-endian words with the checksum field still 0, and the
  // stored checksum then makes the total 0 modulo 0x10000.
  for (std::size_t I = 0; I < HeaderLength; I += 2) {
    Sum = static_cast<std::uint16_t>(Sum + (Body[I] | Body[I + 1] << 8));
  }
  const std::uint16_t Checksum = static_cast<std::uint16_t>(0x10000 - Sum);
  Body[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)] = static_cast<std::uint8_t>(Checksum);
  Body[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) + 1] = static_cast<std::uint8_t>(Checksum >> 8);
  return Body;
}

}  // namespace fvpack
