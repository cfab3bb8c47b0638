// The image engine's loader: a hand-made PE32+ image with one stored address,
// loaded away from its preferred base; the images it must refuse; and the built
// driver images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Efi/PeLoader.h"

namespace {

// The hand-made image (file alignment 0x200, section alignment 0x1000):
//   0x000 DOS header, e_lfanew = 0x40; 0x040 "PE\0\0"; COFF header at 0x044;
//   optional header (0xF0 bytes) at 0x058, preferred base 0x140000000, image size
//   0x4000, headers 0x200, the base-relocation directory at RVA 0x3000 (12 bytes);
//   section table at 0x148:
//   .text  RVA 0x1000, 0x20 bytes, file 0x200  code, execute, read
//   .data  RVA 0x2000, 0x10 bytes, file 0x400  data, read, write: at 0x2000 the
//          address 0x140001010 (.text + 0x10), at 0x2008 a plain number
//   .reloc RVA 0x3000, 12 bytes,   file 0x600  one block for page 0x2000: a DIR64
//          entry at offset 0 and the ABSOLUTE padding entry
constexpr uint64_t kPreferredBase = 0x140000000;
enum : size_t {
  kCoff = 0x44, kOpt = 0x58, kSections = 0x148, kSectionSize = 40,  // the headers
  kText = 0x200, kData = 0x400, kReloc = 0x600, kFileSize = 0x800,  // the sections' data in the file
};
constexpr size_t kRelocDirectory = kOpt + 112 + 5 * 8;
constexpr uint64_t kPlainNumber = 0x1122334455667788;

struct Image {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kFileSize, 0);

  void put(size_t at, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  void section(size_t index, const char *name, uint32_t rva, uint32_t virtualSize, uint32_t rawOffset,
               uint32_t characteristics) {
    const size_t at = kSections + index * kSectionSize;
    std::memcpy(&bytes[at], name, std::strlen(name));
    put(at + 8, virtualSize, 4);
    put(at + 12, rva, 4);
    put(at + 16, 0x200, 4);  // raw size
    put(at + 20, rawOffset, 4);
    put(at + 36, characteristics, 4);
  }
};

Image HandMadeImage() {
  Image image;
  image.put(0, 'M' | ('Z' << 8), 2);
  image.put(0x3C, 0x40, 4);
  image.put(0x40, 'P' | ('E' << 8), 4);
  image.put(kCoff + 0, 0x8664, 2);  // x86-64
  image.put(kCoff + 2, 3, 2);       // sections
  image.put(kCoff + 16, 0xF0, 2);   // optional header size
  image.put(kCoff + 18, 0x22, 2);   // executable image, large-address aware
  image.put(kOpt + 0, 0x20B, 2);    // PE32+
  image.put(kOpt + 16, 0x1000, 4);  // entry point
  image.put(kOpt + 24, kPreferredBase, 8);
  image.put(kOpt + 32, 0x1000, 4);  // section alignment
  image.put(kOpt + 36, 0x200, 4);   // file alignment
  image.put(kOpt + 56, 0x4000, 4);  // size of image
  image.put(kOpt + 60, 0x200, 4);   // size of headers
  image.put(kOpt + 68, 11, 2);      // EFI boot-service driver
  image.put(kOpt + 108, 16, 4);     // data directories
  image.put(kRelocDirectory, 0x3000, 4);
  image.put(kRelocDirectory + 4, 12, 4);
  image.section(0, ".text", 0x1000, 0x20, kText, 0x60000020);
  image.section(1, ".data", 0x2000, 0x10, kData, 0xC0000040);
  image.section(2, ".reloc", 0x3000, 12, kReloc, 0x42000040);
  for (size_t i = 0; i < 0x20; ++i) {
    image.bytes[kText + i] = static_cast<uint8_t>(0xC3 - i);
  }
  image.put(kData, kPreferredBase + 0x1010, 8);
  image.put(kData + 8, kPlainNumber, 8);
  image.put(kReloc, 0x2000, 4);       // page RVA
  image.put(kReloc + 4, 12, 4);       // block size
  image.put(kReloc + 8, 0xA000, 2);   // DIR64 at offset 0
  image.put(kReloc + 10, 0x0000, 2);  // ABSOLUTE: padding
  return image;
}

uint64_t ReadQword(uint64_t address) {
  uint64_t value;
  std::memcpy(&value, reinterpret_cast<const void *>(address), sizeof value);
  return value;
}

TEST(ImageLoader, LoadsAwayFromThePreferredBaseAndMovesTheStoredAddress) {
  const Image file = HandMadeImage();

  const std::unique_ptr<efi::LoadedImage> image = efi::LoadedImage::Load("HandMade.efi", file.bytes);

  const uint64_t base = image->base();
  EXPECT_NE(base, kPreferredBase);
  EXPECT_EQ(base % 0x1000, 0u);
  EXPECT_EQ(image->preferredBase(), kPreferredBase);
  EXPECT_EQ(image->size(), 0x4000u);
  EXPECT_EQ(image->entry(), base + 0x1000);
  EXPECT_EQ(ReadQword(base + 0x2000), base + 0x1010);
  EXPECT_EQ(ReadQword(base + 0x2008), kPlainNumber);
  EXPECT_EQ(image->relocationsApplied(), 1u);
  const auto *bytes = reinterpret_cast<const uint8_t *>(base);
  EXPECT_EQ(bytes[0], 'M');
  EXPECT_EQ(bytes[0x1000], 0xC3);
  EXPECT_EQ(bytes[0x101F], 0xC3 - 0x1F);
  EXPECT_EQ(bytes[0x1020], 0) << "the text section ends after 0x20 bytes";
  EXPECT_EQ(bytes[0x2010], 0) << "the data section ends after 0x10 bytes";

  // Headers read-only, code executable, data writable, relocations read-only.
  ASSERT_EQ(image->regions().size(), 4u);
  const std::vector<std::tuple<uint64_t, uint64_t, bool, bool>> expected = {
      {base, 0x1000, false, false},
      {base + 0x1000, 0x1000, false, true},
      {base + 0x2000, 0x1000, true, false},
      {base + 0x3000, 0x1000, false, false},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    const efi::LoadedImage::Region &r = image->regions()[i];
    EXPECT_EQ(std::make_tuple(r.address, r.size, r.write, r.execute), expected[i]) << "region " << i;
  }
}

struct Refusal {
  const char *name;
  std::function<void(Image &)> edit;
  const char *because;  // part of the message
};

const Refusal kRefusals[] = {
    {"RelocationsStripped", [](Image &i) { i.put(kCoff + 18, 0x23, 2); }, "RelocsStripped"},
    {"HighLowRelocation", [](Image &i) { i.put(kReloc + 8, 0x3000, 2); }, "type 3"},
    {"RelocationPastTheImage",
     [](Image &i) {
       i.put(kReloc, 0x3000, 4);
       i.put(kReloc + 8, 0xAFFC, 2);  // DIR64 at 0x3FFC: its 8 bytes end beyond 0x4000
     },
     "outside the image"},
    {"OddBlockSize", [](Image &i) { i.put(kReloc + 4, 11, 4); }, "impossible size"},
    {"BlockLongerThanTheDirectory", [](Image &i) { i.put(kReloc + 4, 0x20, 4); }, "impossible size"},
    {"DirectoryOutsideTheImage", [](Image &i) { i.put(kRelocDirectory, 0x3F00, 4); i.put(kRelocDirectory + 4, 0x200, 4); },
     "outside the image"},
    {"SectionDataPastTheFile",
     [](Image &i) {
       i.put(kSections + 1 * kSectionSize + 8, 0x300, 4);    // .data now 0x300 bytes ...
       i.put(kSections + 1 * kSectionSize + 20, 0x700, 4);   // ... its 0x200 file bytes from 0x700
     },
     "past the end"},
    {"SectionOutsideTheImage", [](Image &i) { i.put(kSections + 2 * kSectionSize + 12, 0x4000, 4); },
     "outside the 0x4000-byte image"},
    {"NotAnImage", [](Image &i) { i.put(0, 0x457F, 2); }, "NoMzSignature"},
};

void PrintTo(const Refusal &refusal, std::ostream *out) { *out << refusal.name; }

class RefusedImage : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedImage, IsNotLoaded) {
  Image file = HandMadeImage();
  GetParam().edit(file);

  try {
    efi::LoadedImage::Load("Broken.efi", file.bytes);
    FAIL() << "loaded";
  } catch (const efi::ImageLoadError &e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Broken.efi"), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().because), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Loader, RefusedImage, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

std::vector<uint8_t> ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The driver images as built: both load away from their preferred base; the EC
// updater's device list and flash operation table hold function addresses, which
// move, while the fan driver stores none.
TEST(ImageLoader, BuiltDriverImagesLoadAwayFromTheirPreferredBase) {
  for (const char *name : {"FanControlDxe.efi", "EcUpdateDxe.efi"}) {
    const std::vector<uint8_t> file = ReadFile(std::filesystem::path(FIRMWARE_IMAGE_DIR) / name);
    ASSERT_FALSE(file.empty()) << name;

    const std::unique_ptr<efi::LoadedImage> image = efi::LoadedImage::Load(name, file);

    EXPECT_NE(image->base(), image->preferredBase()) << name;
    EXPECT_TRUE(image->contains(image->entry())) << name;
    if (std::string(name) == "EcUpdateDxe.efi") {
      EXPECT_GT(image->relocationsApplied(), 0u);
    } else {
      EXPECT_EQ(image->relocationsApplied(), 0u);
    }
  }
}

}  // namespace
