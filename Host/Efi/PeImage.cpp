/*
 * Checks that a byte image is an x86-64 PE32+ EFI boot-service driver that firmware could load. It
 * walks the DOS header, PE signature, COFF header, optional header, data directories and section
 * table through the bounds-checked Bytes reader, filling PeCheckResult::Headers as it goes. Only
 * after that structure is read does it apply the driver rules: subsystem, no imports, relocations
 * not stripped, and an entry point in executable code. The first failure returns through Fail with
 * a PeFault and a message, keeping whatever headers were read before it. The file variant reads
 * the whole file and hands the bytes to the same checker.
 */
#include "Efi/PeImage.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace firmware {

namespace {

// Layout of the headers (PE/COFF format, little-endian throughout).
constexpr std::size_t kDosHeaderSize = 0x40;
// e_lfanew is a 32-bit file offset to the PE signature. It can point anywhere, so its target is
// bounds-checked separately.
constexpr std::size_t kDosLfanewOffset = 0x3C;
constexpr std::size_t kPeSignatureSize = 4;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kCoffMachine = 0;
constexpr std::size_t kCoffNumberOfSections = 2;
constexpr std::size_t kCoffSizeOfOptionalHeader = 16;
constexpr std::size_t kCoffCharacteristics = 18;
// PE32+ optional header.
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptAddressOfEntryPoint = 16;
// Offsets are relative to the start of the optional header. In PE32+ ImageBase is 8 bytes wide at
// 24, so reading a PE32 header with these offsets would misread every later field.
constexpr std::size_t kOptImageBase = 24;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptNumberOfRvaAndSizes = 108;
constexpr std::size_t kOptDataDirectories = 112;
constexpr std::size_t kDataDirectorySize = 8;
// A NumberOfRvaAndSizes above this is reported as Truncated rather than trusted.
constexpr std::uint32_t kMaxDataDirectories = 16;
constexpr std::uint32_t kImportDirectoryIndex = 1;
constexpr std::uint32_t kBaseRelocationDirectoryIndex = 5;
// Section header.
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSectionVirtualSize = 8;
constexpr std::size_t kSectionVirtualAddress = 12;
constexpr std::size_t kSectionRawSize = 16;
constexpr std::size_t kSectionRawOffset = 20;
// Offsets are relative to each 40-byte section header, whose first 8 bytes are the name.
constexpr std::size_t kSectionCharacteristics = 36;

// Little-endian reads that refuse any range not wholly inside the buffer.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> Data) : Data_(Data) {}

  std::size_t Size() const { return Data_.size(); }

  // Checks Offset first so that the subtraction cannot wrap. Comparing Length with the remaining
  // bytes avoids overflowing Offset + Length. With a 0x40-byte buffer, Has(0x3C, 4) is true and
  // Has(0x3E, 4) is false.
  bool Has(std::size_t Offset, std::size_t Length) const {
    return Offset <= Data_.size() && Length <= Data_.size() - Offset;
  }

  // Builds the value from the highest byte down, so bytes 34 12 give 0x1234. A Length of 0 yields
  // 0, and a Length above 8 would shift the low bytes out.
  std::optional<std::uint64_t> Le(std::size_t Offset, std::size_t Length) const {
    if (!Has(Offset, Length)) {
      return std::nullopt;
    }
    std::uint64_t Value = 0;
    for (std::size_t I = Length; I-- > 0;) {
      Value = (Value << 8) | Data_[Offset + I];
    }
    return Value;
  }
  std::optional<std::uint16_t> U16(std::size_t Offset) const {
    auto V = Le(Offset, 2);
    return V ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*V)) : std::nullopt;
  }
  std::optional<std::uint32_t> U32(std::size_t Offset) const {
    auto V = Le(Offset, 4);
    return V ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*V)) : std::nullopt;
  }
  std::uint8_t At(std::size_t Offset) const { return Data_[Offset]; }  // caller checked Has()

 private:
  std::span<const std::uint8_t> Data_;
};

// Keeps the headers already parsed in Result, so a failed check still reports what was read up to
// the fault.
PeCheckResult Fail(PeCheckResult &&Result, PeFault Fault, std::string Message) {
  Result.Fault = Fault;
  Result.Message = std::move(Message);
  return std::move(Result);
}

std::string Truncated(std::string_view What, std::size_t Offset, std::size_t Length, std::size_t FileSize) {
  return fmt::format("{} (0x{:X} bytes at offset 0x{:X}) lies past the end of the 0x{:X}-byte file", What,
                     Length, Offset, FileSize);
}

std::string DirectoryText(const PeDataDirectory &D) {
  return fmt::format("RVA 0x{:X}, size 0x{:X}", D.Rva, D.Size);
}

}  // namespace

// Any value outside the enumerators falls through to "?".
std::string_view PeFaultName(PeFault Fault) {
  switch (Fault) {
    case PeFault::None: return "None";
    case PeFault::Unreadable: return "Unreadable";
    case PeFault::Truncated: return "Truncated";
    case PeFault::NoMzSignature: return "NoMzSignature";
    case PeFault::NoPeSignature: return "NoPeSignature";
    case PeFault::WrongMachine: return "WrongMachine";
    case PeFault::NotPe32Plus: return "NotPe32Plus";
    case PeFault::WrongSubsystem: return "WrongSubsystem";
    case PeFault::HasImports: return "HasImports";
    case PeFault::RelocsStripped: return "RelocsStripped";
    case PeFault::EntryOutsideCode: return "EntryOutsideCode";
  }
  return "?";
}

PeCheckResult CheckEfiBootServiceDriver(std::span<const std::uint8_t> Image) {
  const Bytes B(Image);
  PeCheckResult R;
  PeHeaders &H = R.Headers;

  // DOS header: the signature, then the offset of the PE header.
  if (!B.Has(0, 2)) {
    // A file shorter than 2 bytes cannot even hold the signature.
    return Fail(std::move(R), PeFault::Truncated, Truncated("DOS signature", 0, 2, B.Size()));
  }
  if (B.At(0) != 'M' || B.At(1) != 'Z') {
    return Fail(std::move(R), PeFault::NoMzSignature,
                fmt::format("no \"MZ\" signature: file starts with {:02X} {:02X}", B.At(0), B.At(1)));
  }
  if (!B.Has(0, kDosHeaderSize)) {
    return Fail(std::move(R), PeFault::Truncated, Truncated("DOS header", 0, kDosHeaderSize, B.Size()));
  }
  // Dereferencing is sound because the 0x40-byte check covers 0x3C..0x3F.
  H.PeHeaderOffset = *B.U32(kDosLfanewOffset);

  // PE signature and COFF file header.
  const std::size_t Pe = H.PeHeaderOffset;
  if (!B.Has(Pe, kPeSignatureSize)) {
    return Fail(std::move(R), PeFault::Truncated,
                Truncated("PE signature named by e_lfanew", Pe, kPeSignatureSize, B.Size()));
  }
  if (B.At(Pe) != 'P' || B.At(Pe + 1) != 'E' || B.At(Pe + 2) != 0 || B.At(Pe + 3) != 0) {
    return Fail(std::move(R), PeFault::NoPeSignature,
                fmt::format("no \"PE\\0\\0\" signature at e_lfanew 0x{:X}", Pe));
  }
  const std::size_t Coff = Pe + kPeSignatureSize;
  if (!B.Has(Coff, kCoffHeaderSize)) {
    return Fail(std::move(R), PeFault::Truncated, Truncated("COFF header", Coff, kCoffHeaderSize, B.Size()));
  }
  // These unchecked dereferences rely on the Has(Coff, 20) check just above.
  H.Machine = *B.U16(Coff + kCoffMachine);
  const std::uint16_t SectionCount = *B.U16(Coff + kCoffNumberOfSections);
  const std::uint16_t OptionalSize = *B.U16(Coff + kCoffSizeOfOptionalHeader);
  H.FileCharacteristics = *B.U16(Coff + kCoffCharacteristics);
  if (H.Machine != kPeMachineX64) {
    return Fail(std::move(R), PeFault::WrongMachine,
                fmt::format("COFF machine 0x{:04X}, expected 0x{:04X} (x86-64)", H.Machine, kPeMachineX64));
  }

  // Optional header: magic, entry point, subsystem, data directories.
  const std::size_t Opt = Coff + kCoffHeaderSize;
  // OptionalSize comes from the COFF header. A size too small for PE32+ is caught after the magic
  // is read.
  if (!B.Has(Opt, OptionalSize)) {
    return Fail(std::move(R), PeFault::Truncated, Truncated("optional header", Opt, OptionalSize, B.Size()));
  }
  // O's offsets are relative to Opt, so no field read can run past the declared header into the
  // section table, even when the file is longer.
  const Bytes O(Image.subspan(Opt, OptionalSize));  // reads inside the declared header only
  const auto Magic = O.U16(kOptMagic);
  if (!Magic) {
    return Fail(std::move(R), PeFault::Truncated,
                fmt::format("optional header of 0x{:X} bytes has no magic", OptionalSize));
  }
  H.Magic = *Magic;
  if (H.Magic != kPe32PlusMagic) {
    return Fail(std::move(R), PeFault::NotPe32Plus,
                fmt::format("optional-header magic 0x{:03X}, expected 0x{:03X} (PE32+)", H.Magic, kPe32PlusMagic));
  }
  // 112 bytes covers every field up to NumberOfRvaAndSizes (108..111), which makes the
  // dereferences below sound.
  if (!O.Has(0, kOptDataDirectories)) {
    return Fail(std::move(R), PeFault::Truncated,
                fmt::format("PE32+ optional header declared as 0x{:X} bytes, needs at least 0x{:X}", OptionalSize,
                            kOptDataDirectories));
  }
  H.EntryPointRva = *O.U32(kOptAddressOfEntryPoint);
  H.ImageBase = *O.Le(kOptImageBase, 8);
  H.SectionAlignment = *O.U32(kOptSectionAlignment);
  H.SizeOfImage = *O.U32(kOptSizeOfImage);
  H.SizeOfHeaders = *O.U32(kOptSizeOfHeaders);
  H.Subsystem = *O.U16(kOptSubsystem);
  const std::uint32_t DirectoryCount = *O.U32(kOptNumberOfRvaAndSizes);
  // The count limit is tested first. Example: OptionalSize 0xF0 = 112 + 16*8 fits 16 directories,
  // while OptionalSize 0x70 with a count of 2 fails.
  if (DirectoryCount > kMaxDataDirectories ||
      !O.Has(kOptDataDirectories, std::size_t{DirectoryCount} * kDataDirectorySize)) {
    return Fail(std::move(R), PeFault::Truncated,
                fmt::format("{} data directories do not fit the 0x{:X}-byte optional header", DirectoryCount,
                            OptionalSize));
  }
  // A directory beyond NumberOfRvaAndSizes is absent.
  auto Directory = [&](std::uint32_t Index) {
    PeDataDirectory D;
    // An index at or beyond DirectoryCount leaves D as default-constructed.
    if (Index < DirectoryCount) {
      const std::size_t At = kOptDataDirectories + std::size_t{Index} * kDataDirectorySize;
      D.Rva = *O.U32(At);
      D.Size = *O.U32(At + 4);
    }
    return D;
  };
  H.Imports = Directory(kImportDirectoryIndex);
  H.Relocations = Directory(kBaseRelocationDirectoryIndex);

  // Section table, right after the optional header.
  const std::size_t Table = Opt + OptionalSize;
  // Even 65535 sections times 40 bytes fits easily in size_t, so this product cannot overflow.
  const std::size_t TableSize = std::size_t{SectionCount} * kSectionHeaderSize;
  if (!B.Has(Table, TableSize)) {
    return Fail(std::move(R), PeFault::Truncated,
                Truncated(fmt::format("section table of {} entries", SectionCount), Table, TableSize, B.Size()));
  }
  for (std::size_t I = 0; I < SectionCount; ++I) {
    const std::size_t S = Table + I * kSectionHeaderSize;
    PeSection Section;
    // The name ends at the first NUL or after 8 bytes. An 8-character name has no terminator in
    // the file.
    for (std::size_t C = 0; C < 8 && B.At(S + C) != 0; ++C) {
      Section.Name.push_back(static_cast<char>(B.At(S + C)));
    }
    // Sound because the whole table was checked with Has(Table, TableSize).
    Section.VirtualSize = *B.U32(S + kSectionVirtualSize);
    Section.VirtualAddress = *B.U32(S + kSectionVirtualAddress);
    Section.RawSize = *B.U32(S + kSectionRawSize);
    Section.RawOffset = *B.U32(S + kSectionRawOffset);
    Section.Characteristics = *B.U32(S + kSectionCharacteristics);
    H.Sections.push_back(std::move(Section));
  }

  // The driver rules come only after the section table is parsed, so a WrongSubsystem result still
  // carries the sections.
  if (H.Subsystem != kPeSubsystemEfiBootServiceDriver) {
    return Fail(std::move(R), PeFault::WrongSubsystem,
                fmt::format("subsystem {}, expected {} (EFI boot-service driver)", H.Subsystem,
                            kPeSubsystemEfiBootServiceDriver));
  }
  // A nonzero RVA or a nonzero size alone counts as present.
  if (H.Imports.Rva != 0 || H.Imports.Size != 0) {
    return Fail(std::move(R), PeFault::HasImports,
                "import directory present (" + DirectoryText(H.Imports) + "); firmware resolves no imports");
  }
  if ((H.FileCharacteristics & kPeFileRelocsStripped) != 0) {
    return Fail(std::move(R), PeFault::RelocsStripped,
                fmt::format("COFF characteristics 0x{:04X} mark the base relocations as stripped (base-relocation "
                            "directory {}); the image could not be loaded at another address",
                            H.FileCharacteristics, DirectoryText(H.Relocations)));
  }

  // The entry point must fall inside a section that is both code and executable.
  for (const PeSection &S : H.Sections) {
    // VirtualSize is used, or RawSize when VirtualSize is 0. Example: VirtualAddress 0x1000 with
    // VirtualSize 0x200 contains RVA 0x11FF but not 0x1200. The sum is done in 64 bits, so
    // VirtualAddress + Extent cannot wrap.
    const std::uint64_t Extent = S.VirtualSize != 0 ? S.VirtualSize : S.RawSize;
    const bool Inside = H.EntryPointRva >= S.VirtualAddress &&
                        std::uint64_t{H.EntryPointRva} < std::uint64_t{S.VirtualAddress} + Extent;
    if (!Inside) {
      continue;
    }
    // Both the code flag and the execute flag are required. Either one alone fails.
    const std::uint32_t Needed = kPeSectionCntCode | kPeSectionMemExecute;
    if ((S.Characteristics & Needed) != Needed) {
      return Fail(std::move(R), PeFault::EntryOutsideCode,
                  fmt::format("entry point RVA 0x{:X} lies in section \"{}\" with characteristics 0x{:08X}, "
                              "which is not executable code",
                              H.EntryPointRva, S.Name, S.Characteristics));
    }
    // The first section that contains the entry point decides the result; later overlapping
    // sections are never examined. R is returned with no fault set by this function.
    return R;
  }
  // Also reached with zero sections, giving "none of the 0 sections".
  return Fail(std::move(R), PeFault::EntryOutsideCode,
              fmt::format("entry point RVA 0x{:X} lies in none of the {} sections", H.EntryPointRva,
                          H.Sections.size()));
}

PeCheckResult CheckEfiBootServiceDriverFile(const std::filesystem::path &Path) {
  // An open failure is reported as Unreadable instead of being checked as an empty image.
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    PeCheckResult R;
    R.Fault = PeFault::Unreadable;
    R.Message = "cannot open " + Path.string();
    return R;
  }
  // The whole file is read into memory in one pass.
  const std::vector<std::uint8_t> Data{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
  // bad() marks a real read error. The failbit set on reaching end of file is not treated as one.
  if (File.bad()) {
    PeCheckResult R;
    R.Fault = PeFault::Unreadable;
    R.Message = "error reading " + Path.string();
    return R;
  }
  // The vector converts to the span that the checker reads, and the file's contents are checked
  // exactly as an in-memory image is.
  return CheckEfiBootServiceDriver(Data);
}

}  // namespace firmware
