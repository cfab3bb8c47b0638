// The built driver images as the DXE core's loader sees them, and the header
// reader's verdict on images that such a loader must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Efi/PeImage.h"

using namespace firmware;

namespace {

// ---------------------------------------------------------------------------
// The images the firmware build produces. Each must be a loadable boot-service
// driver.
const char *const kDriverImages[] = {
    "FanControlDxe.efi",
    "EcUpdateDxe.efi",
};

class BuiltDriverImage : public ::testing::TestWithParam<const char *> {};

TEST_P(BuiltDriverImage, IsALoadableBootServiceDriver) {
  const std::filesystem::path Path = std::filesystem::path(FIRMWARE_IMAGE_DIR) / GetParam();

  const PeCheckResult R = CheckEfiBootServiceDriverFile(Path);

  ASSERT_TRUE(R.Ok()) << Path << ": " << PeFaultName(R.Fault) << ": " << R.Message;
  EXPECT_EQ(R.Headers.Machine, 0x8664);
  EXPECT_EQ(R.Headers.Magic, 0x20B);
  EXPECT_EQ(R.Headers.Subsystem, 11);
  EXPECT_EQ(R.Headers.Imports.Size, 0u);
  // The images are built with the small code model: code and data are reached
  // relative to the instruction pointer, so the base-relocation directory may be
  // empty. That the image runs away from its preferred base is what the OVMF test
  // shows.
}

INSTANTIATE_TEST_SUITE_P(Firmware, BuiltDriverImage, ::testing::ValuesIn(kDriverImages),
                         [](const ::testing::TestParamInfo<const char *> &Info) {
                           std::string Name = Info.param;
                           return Name.substr(0, Name.find('.'));
                         });

// Each image's file size stays within its budget: the measured size (images are laid
// out in 512-byte file-alignment units, so sizes move in whole units) plus a little
// headroom. A driver that outgrows its budget shows here, not when a firmware volume
// no longer has room for it; raise a budget only on purpose.
struct ImageBudget {
  const char *Name;
  std::uintmax_t Bytes;
};
void PrintTo(const ImageBudget &Budget, std::ostream *Out) { *Out << Budget.Name; }

class DriverImageSize : public ::testing::TestWithParam<ImageBudget> {};

TEST_P(DriverImageSize, StaysWithinItsBudget) {
  const std::filesystem::path Path = std::filesystem::path(FIRMWARE_IMAGE_DIR) / GetParam().Name;
  const std::uintmax_t Size = std::filesystem::file_size(Path);
  EXPECT_LE(Size, GetParam().Bytes) << Path;
  EXPECT_EQ(Size % 512, 0u) << Path << ": not whole file-alignment units";
}

// Measured: FanControlDxe.efi 12,288 bytes, EcUpdateDxe.efi 20,992 bytes.
INSTANTIATE_TEST_SUITE_P(Firmware, DriverImageSize,
                         ::testing::Values(ImageBudget{"FanControlDxe.efi", 12'800},
                                           ImageBudget{"EcUpdateDxe.efi", 22'016}),
                         [](const ::testing::TestParamInfo<ImageBudget> &Info) {
                           std::string Name = Info.param.Name;
                           return Name.substr(0, Name.find('.'));
                         });

TEST(DriverImageFile, HostSharedObjectIsRejectedAsNotMz) {
  const PeCheckResult R = CheckEfiBootServiceDriverFile(HOST_DRIVER_SHARED_OBJECT);

  EXPECT_EQ(R.Fault, PeFault::NoMzSignature) << R.Message;
  EXPECT_NE(R.Message.find("7F 45"), std::string::npos) << R.Message;  // ELF magic 7F 'E' 'L' 'F'
}

TEST(DriverImageFile, MissingFileIsUnreadable) {
  const PeCheckResult R = CheckEfiBootServiceDriverFile(std::filesystem::path(FIRMWARE_IMAGE_DIR) / "NoSuchDxe.efi");

  EXPECT_EQ(R.Fault, PeFault::Unreadable);
  EXPECT_NE(R.Message.find("NoSuchDxe.efi"), std::string::npos) << R.Message;
}

// ---------------------------------------------------------------------------
// A minimal well-formed boot-service driver header, laid out by hand:
//   0x000 DOS header, e_lfanew = 0x40
//   0x040 "PE\0\0", COFF header at 0x044, optional header (0xF0 bytes) at 0x058
//   0x148 section table: .text (RVA 0x1000, code + execute), .reloc (RVA 0x2000)
// Each case below edits one field of it.
constexpr std::size_t kLfanew = 0x3C;
constexpr std::size_t kPe = 0x40;
constexpr std::size_t kMachine = 0x44;
constexpr std::size_t kSectionCount = 0x46;
constexpr std::size_t kOptionalSize = 0x54;
constexpr std::size_t kOpt = 0x58;
constexpr std::size_t kMagic = kOpt + 0;
constexpr std::size_t kEntry = kOpt + 16;
constexpr std::size_t kImageBase = kOpt + 24;
constexpr std::size_t kSubsystem = kOpt + 68;
constexpr std::size_t kDirectoryCount = kOpt + 108;
constexpr std::size_t kImportDir = kOpt + 112 + 1 * 8;
constexpr std::size_t kRelocDir = kOpt + 112 + 5 * 8;
constexpr std::size_t kText = kOpt + 0xF0;
constexpr std::size_t kReloc = kText + 40;
constexpr std::size_t kTextCharacteristics = kText + 36;

using Image = std::vector<std::uint8_t>;

void Put16(Image &I, std::size_t At, std::uint16_t V) {
  I.at(At) = V & 0xFF;
  I.at(At + 1) = V >> 8;
}

void Put32(Image &I, std::size_t At, std::uint32_t V) {
  for (int B = 0; B < 4; ++B) {
    I.at(At + B) = (V >> (8 * B)) & 0xFF;
  }
}

void PutSection(Image &I, std::size_t At, const char *Name, std::uint32_t VirtualSize, std::uint32_t Rva,
                std::uint32_t RawOffset, std::uint32_t Characteristics) {
  for (std::size_t C = 0; Name[C] != 0; ++C) {
    I.at(At + C) = static_cast<std::uint8_t>(Name[C]);
  }
  Put32(I, At + 8, VirtualSize);
  Put32(I, At + 12, Rva);
  Put32(I, At + 16, 0x200);  // SizeOfRawData
  Put32(I, At + 20, RawOffset);
  Put32(I, At + 36, Characteristics);
}

Image TemplateImage() {
  Image I(0x200, 0);
  I[0] = 'M';
  I[1] = 'Z';
  Put32(I, kLfanew, kPe);
  I[kPe] = 'P';
  I[kPe + 1] = 'E';
  Put16(I, kMachine, 0x8664);
  Put16(I, kSectionCount, 2);
  Put16(I, kOptionalSize, 0xF0);
  Put16(I, kOptionalSize + 2, 0x0022);  // executable, large address aware
  Put16(I, kMagic, 0x20B);
  Put32(I, kEntry, 0x1010);
  Put32(I, kImageBase, 0x40000000);
  Put32(I, kImageBase + 4, 0x1);  // 0x140000000
  Put16(I, kSubsystem, 11);
  Put32(I, kDirectoryCount, 16);
  Put32(I, kRelocDir, 0x2000);
  Put32(I, kRelocDir + 4, 0x0C);
  PutSection(I, kText, ".text", 0x100, 0x1000, 0x200, 0x60000020);   // code, execute, read
  PutSection(I, kReloc, ".reloc", 0x0C, 0x2000, 0x400, 0x42000040);  // data, discardable, read
  return I;
}

TEST(TemplateImage, PassesEveryCheck) {
  const PeCheckResult R = CheckEfiBootServiceDriver(TemplateImage());

  ASSERT_TRUE(R.Ok()) << PeFaultName(R.Fault) << ": " << R.Message;
  ASSERT_EQ(R.Headers.Sections.size(), 2u);
  EXPECT_EQ(R.Headers.Sections[0].Name, ".text");
  EXPECT_EQ(R.Headers.Sections[1].Name, ".reloc");
  EXPECT_EQ(R.Headers.EntryPointRva, 0x1010u);
  EXPECT_EQ(R.Headers.ImageBase, 0x140000000u);
  EXPECT_EQ(R.Headers.FileCharacteristics, 0x0022u);
}

// Code that reaches everything relative to the instruction pointer needs no
// fix-ups: without relocation entries the image still loads anywhere, as long as
// it is not marked as stripped of them.
TEST(TemplateImage, WithoutRelocationEntriesPassesEveryCheck) {
  const std::pair<const char *, std::function<void(Image &)>> Cases[] = {
      {"DirectoryZero",
       [](Image &I) {
         Put32(I, kRelocDir, 0);
         Put32(I, kRelocDir + 4, 0);
       }},
      {"DirectoryEmpty", [](Image &I) { Put32(I, kRelocDir + 4, 0); }},
      {"DirectoryNotCounted", [](Image &I) { Put32(I, kDirectoryCount, 5); }},
  };
  for (const auto &[Name, Edit] : Cases) {
    SCOPED_TRACE(Name);
    Image I = TemplateImage();
    Edit(I);

    const PeCheckResult R = CheckEfiBootServiceDriver(I);

    EXPECT_TRUE(R.Ok()) << PeFaultName(R.Fault) << ": " << R.Message;
    EXPECT_EQ(R.Headers.Relocations.Size, 0u);
  }
}

struct BrokenImageCase {
  const char *Name;
  std::function<void(Image &)> Edit;
  PeFault Expected;
  const char *MessageMentions;
};

void PrintTo(const BrokenImageCase &C, std::ostream *Os) { *Os << C.Name; }

class BrokenImage : public ::testing::TestWithParam<BrokenImageCase> {};

TEST_P(BrokenImage, IsRejectedWithItsReason) {
  const BrokenImageCase &C = GetParam();
  Image I = TemplateImage();
  C.Edit(I);

  const PeCheckResult R = CheckEfiBootServiceDriver(I);

  EXPECT_EQ(PeFaultName(R.Fault), PeFaultName(C.Expected)) << R.Message;
  EXPECT_NE(R.Message.find(C.MessageMentions), std::string::npos) << R.Message;
}

const BrokenImageCase kBrokenImages[] = {
    {"Empty", [](Image &I) { I.clear(); }, PeFault::Truncated, "past the end"},
    {"CutInsideDosHeader", [](Image &I) { I.resize(0x30); }, PeFault::Truncated, "DOS header"},
    {"CutInsideOptionalHeader", [](Image &I) { I.resize(0x80); }, PeFault::Truncated, "optional header"},
    {"CutInsideSectionTable", [](Image &I) { I.resize(0x160); }, PeFault::Truncated, "section table"},
    {"HeaderOffsetNearAddressSpaceEnd", [](Image &I) { Put32(I, kLfanew, 0xFFFFFFFE); }, PeFault::Truncated,
     "e_lfanew"},
    {"HugeSectionCount", [](Image &I) { Put16(I, kSectionCount, 0xFFFF); }, PeFault::Truncated,
     "65535 entries"},
    {"HugeDirectoryCount", [](Image &I) { Put32(I, kDirectoryCount, 0x40000000); }, PeFault::Truncated,
     "data directories"},
    {"OptionalHeaderTooShortForPe32Plus", [](Image &I) { Put16(I, kOptionalSize, 0x60); }, PeFault::Truncated,
     "needs at least 0x70"},
    {"ElfFile", [](Image &I) { I[0] = 0x7F; I[1] = 'E'; }, PeFault::NoMzSignature, "7F 45"},
    {"NoPeSignature", [](Image &I) { I[kPe + 1] = 'X'; }, PeFault::NoPeSignature, "0x40"},
    {"I386Machine", [](Image &I) { Put16(I, kMachine, 0x014C); }, PeFault::WrongMachine, "0x014C"},
    {"Aarch64Machine", [](Image &I) { Put16(I, kMachine, 0xAA64); }, PeFault::WrongMachine, "0xAA64"},
    {"Pe32Magic", [](Image &I) { Put16(I, kMagic, 0x10B); }, PeFault::NotPe32Plus, "0x10B"},
    {"EfiApplicationSubsystem", [](Image &I) { Put16(I, kSubsystem, 10); }, PeFault::WrongSubsystem,
     "subsystem 10"},
    {"RuntimeDriverSubsystem", [](Image &I) { Put16(I, kSubsystem, 12); }, PeFault::WrongSubsystem,
     "subsystem 12"},
    {"ImportDirectoryPresent",
     [](Image &I) {
       Put32(I, kImportDir, 0x2100);
       Put32(I, kImportDir + 4, 0x28);
     },
     PeFault::HasImports, "RVA 0x2100, size 0x28"},
    {"ImportDirectorySizeOnly", [](Image &I) { Put32(I, kImportDir + 4, 0x14); }, PeFault::HasImports,
     "size 0x14"},
    {"RelocsStripped", [](Image &I) { Put16(I, kOptionalSize + 2, 0x0023); }, PeFault::RelocsStripped,
     "0x0023"},
    // As a linker marks an image fixed at its base: flag set, no directory.
    {"RelocsStrippedWithoutDirectory",
     [](Image &I) {
       Put16(I, kOptionalSize + 2, 0x0023);
       Put32(I, kRelocDir, 0);
       Put32(I, kRelocDir + 4, 0);
     },
     PeFault::RelocsStripped, "RVA 0x0, size 0x0"},
    {"EntryInRelocSection", [](Image &I) { Put32(I, kEntry, 0x2004); }, PeFault::EntryOutsideCode,
     "\".reloc\""},
    {"EntryJustPastCode", [](Image &I) { Put32(I, kEntry, 0x1100); }, PeFault::EntryOutsideCode,
     "none of the 2 sections"},
    {"EntryInNoSection", [](Image &I) { Put32(I, kEntry, 0x5000); }, PeFault::EntryOutsideCode,
     "none of the 2 sections"},
    {"CodeSectionNotExecutable", [](Image &I) { Put32(I, kTextCharacteristics, 0x40000020); },
     PeFault::EntryOutsideCode, "0x40000020"},
    {"ExecutableSectionNotMarkedCode", [](Image &I) { Put32(I, kTextCharacteristics, 0x60000040); },
     PeFault::EntryOutsideCode, "0x60000040"},
};

INSTANTIATE_TEST_SUITE_P(Firmware, BrokenImage, ::testing::ValuesIn(kBrokenImages),
                         [](const ::testing::TestParamInfo<BrokenImageCase> &Info) { return Info.param.Name; });

}  // namespace
