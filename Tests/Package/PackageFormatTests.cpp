// The package layouts against bytes written out by hand from the PI Specification's
// firmware storage definitions: dependency expressions, sections, FFS files with
// their checksums and state, pad files, a driver file's section order and alignment,
// and a volume header with its checksum and block map. The checksums were worked
// out by hand (8-bit and 16-bit sums) and are written as numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FirmwarePackage.h"
#include "PackageTestSupport.h"

namespace {

using fvpack::Bytes;

// 01020304-0506-0708-090A-0B0C0D0E0F10, stored: Data1..Data3 little-endian.
constexpr EFI_GUID kName = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
const Bytes kNameBytes = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                          0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

Bytes Slice(const Bytes &B, std::size_t From, std::size_t Length) {
  EXPECT_LE(From + Length, B.size());
  return Bytes(B.begin() + static_cast<std::ptrdiff_t>(From),
               B.begin() + static_cast<std::ptrdiff_t>(std::min(From + Length, B.size())));
}

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

TEST(PackageFormat, GuidsParseFromTextAndAreStoredWithTheirFirstThreeFieldsLittleEndian) {
  const EFI_GUID G = fvpack::ParseGuid("{01020304-0506-0708-090a-0B0C0D0E0F10}");
  EXPECT_EQ(fvpack::GuidBytes(G), kNameBytes);
  EXPECT_EQ(fvpack::FormatGuid(G), "01020304-0506-0708-090A-0B0C0D0E0F10");
  for (const char *Bad : {"", "01020304-0506-0708-090A-0B0C0D0E0F1", "01020304-0506-0708-090A-0B0C0D0E0F1G",
                          "0102030405060708090A0B0C0D0E0F10", "01020304-0506-0708-090A0-B0C0D0E0F10"}) {
    EXPECT_THROW(fvpack::ParseGuid(Bad), fvpack::PackageError) << Bad;
  }
}

TEST(PackageFormat, DependencyExpressionsPushEveryProtocolAndAndThemThenEnd) {
  // The fan driver's three: Variable {1E5668E2-8481-11D4-BCF1-0080C73C8881},
  // Variable Write {6441F818-6362-4E44-B570-7DBA31DD2453}, Metronome
  // {26BACCB2-6F42-11D4-BCE7-0080C73C8881}.
  const std::vector<EFI_GUID> Three = {
      {0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}},
      {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}},
      {0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}},
  };
  const Bytes Expected = {
      0x02, 0xE2, 0x68, 0x56, 0x1E, 0x81, 0x84, 0xD4, 0x11, 0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81,  // PUSH
      0x02, 0x18, 0xF8, 0x41, 0x64, 0x62, 0x63, 0x44, 0x4E, 0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53,  // PUSH
      0x03,                                                                                                  // AND
      0x02, 0xB2, 0xCC, 0xBA, 0x26, 0x42, 0x6F, 0xD4, 0x11, 0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81,  // PUSH
      0x03,                                                                                                  // AND
      0x08,                                                                                                  // END
  };
  EXPECT_EQ(fvpack::DepexAllOf(Three), Expected);
  EXPECT_EQ(fvpack::DepexAllOf(std::vector<EFI_GUID>{Three[2]}),
            Cat({{0x02}, Slice(Expected, 36, 16), {0x08}}));
  EXPECT_EQ(fvpack::DepexAllOf({}), (Bytes{0x06, 0x08}));  // TRUE END
}

TEST(PackageFormat, LeafSectionsCarryTheirWholeLengthAndTypeAndUcs2Texts) {
  EXPECT_EQ(fvpack::UserInterfaceSection("Fan"),
            (Bytes{0x0C, 0x00, 0x00, 0x15, 'F', 0x00, 'a', 0x00, 'n', 0x00, 0x00, 0x00}));
  EXPECT_EQ(fvpack::VersionSection(0x0102, "2.5"),
            (Bytes{0x0E, 0x00, 0x00, 0x14, 0x02, 0x01, '2', 0x00, '.', 0x00, '5', 0x00, 0x00, 0x00}));
  EXPECT_EQ(fvpack::Section(0x19, Bytes{0xAA, 0xBB}), (Bytes{0x06, 0x00, 0x00, 0x19, 0xAA, 0xBB}));
  EXPECT_THROW(fvpack::UserInterfaceSection("Fan\n"), fvpack::PackageError);
  // 0xFFFFFF is the largest length a section header holds; the header's four bytes
  // count in it.
  EXPECT_THROW(fvpack::Section(0x19, Bytes(0xFFFFFF - 4)), fvpack::PackageError);
}

TEST(PackageFormat, SectionsFollowEachOtherOnFourByteBoundaries) {
  const Bytes Joined = fvpack::JoinSections(std::vector<Bytes>{{0x05, 0x00, 0x00, 0x19, 0xAA}, {0x04, 0x00, 0x00, 0x19}});
  EXPECT_EQ(Joined, (Bytes{0x05, 0x00, 0x00, 0x19, 0xAA, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x19}));
}

TEST(PackageFormat, AFileHeaderCarriesBothChecksumsItsSizeAndTheStateOfAValidFileOnErasedOnes) {
  // FREEFORM (0x02), attributes: data checksum (0x40), size 24 + 6 = 0x1E, state
  // 0xF8 (constructed, header valid, data valid, stored inverted).
  // Header checksum: the name bytes add up to 0x88, + 0x02 + 0x40 + 0x1E = 0xE8, so
  // 0x18. Data checksum: 0x06 + 0x19 + 0xAA + 0xBB = 0x184, low byte 0x84, so 0x7C.
  const fvpack::FfsFile File = fvpack::MakeRawDataFile(kName, Bytes{0xAA, 0xBB});
  EXPECT_EQ(File.Image, Cat({kNameBytes, {0x18, 0x7C, 0x02, 0x40, 0x1E, 0x00, 0x00, 0xF8},
                             {0x06, 0x00, 0x00, 0x19, 0xAA, 0xBB}}));
  EXPECT_EQ(File.Type, 0x02);
  EXPECT_EQ(File.DataAlignment, 1u);
  // With a 128-byte data alignment (attribute bits 5:3 = 2: 0x50), the header
  // checksum drops by 0x10.
  const fvpack::FfsFile Aligned = fvpack::MakeFile(kName, 0x02, Bytes{0x06, 0x00, 0x00, 0x19, 0xAA, 0xBB}, 128);
  EXPECT_EQ(Slice(Aligned.Image, 16, 8), (Bytes{0x08, 0x7C, 0x02, 0x50, 0x1E, 0x00, 0x00, 0xF8}));
  // A file must stay below 16 MiB in a volume of the second file system.
  EXPECT_THROW(fvpack::MakeFile(kName, 0x02, Bytes(0xFFFFFF - 24 + 1)), fvpack::PackageError);
}

TEST(PackageFormat, APadFileIsErasedFlashWithTheFixedChecksum) {
  // 16 bytes of 0xFF add up to 0xF0 (low byte), + 0xF0 (type) + 0x20 (size) = 0x200:
  // header checksum 0x00; no data checksum, so 0xAA.
  const Bytes Pad = fvpack::PadFile(0x20);
  EXPECT_EQ(Pad, Cat({Bytes(16, 0xFF), {0x00, 0xAA, 0xF0, 0x00, 0x20, 0x00, 0x00, 0xF8}, Bytes(8, 0xFF)}));
  EXPECT_THROW(fvpack::PadFile(23), fvpack::PackageError);
}

TEST(PackageFormat, DataAlignmentsMapToTheBoundariesAFileHeaderCanState) {
  struct Case {
    std::uint64_t Needed;
    std::uint32_t Boundary;
    std::uint8_t Attributes;
  };
  for (const Case &C : {Case{1, 1, 0x00}, Case{8, 16, 0x08}, Case{16, 16, 0x08}, Case{512, 512, 0x18},
                        Case{0x1000, 0x1000, 0x28}, Case{0x2000, 0x8000, 0x30}, Case{0x10000, 0x10000, 0x38},
                        Case{0x20000, 0x20000, 0x02}, Case{0x1000000, 0x1000000, 0x3A}}) {
    const std::uint32_t Boundary = fvpack::FileAlignmentAtLeast(C.Needed);
    EXPECT_EQ(Boundary, C.Boundary) << C.Needed;
    EXPECT_EQ(fvpack::AlignmentAttributes(Boundary), C.Attributes) << C.Needed;
    EXPECT_EQ(fvpack::AlignmentOfAttributes(C.Attributes), C.Boundary) << C.Needed;
  }
  EXPECT_THROW(fvpack::FileAlignmentAtLeast(0x1000001), fvpack::PackageError);
}

using package_tests::TinyPeImage;

TEST(PackageFormat, ADriverFileHasItsExpressionThenItsImageOnThePageBoundaryThenNameAndVersion) {
  const Bytes Image = TinyPeImage(0x1000, 11);
  const fvpack::DriverPackage Package = {"Fan", kName, {}, "2.5", 0x0102};
  const fvpack::FfsFile File = fvpack::MakeDriverFile(Package, Image);
  // Type DRIVER (0x07); attributes: data checksum and 4 KiB data alignment (0x68).
  EXPECT_EQ(File.Type, 0x07);
  EXPECT_EQ(File.DataAlignment, 0x1000u);
  EXPECT_EQ(Slice(File.Image, 18, 2), (Bytes{0x07, 0x68}));
  // File data (after the 24-byte header), by offset:
  //   0x000 DXE_DEPEX, TRUE END (6 bytes), two bytes to the next 4-byte boundary;
  //   0x008 RAW pad section of 0xFF4 bytes, so that
  //   0xFFC the PE32 section's header (0x104 bytes) puts the image at 0x1000;
  //   0x1100 USER_INTERFACE "Fan"; 0x110C VERSION 0x0102 "2.5", ending at 0x111A.
  const std::size_t D = 24;
  EXPECT_EQ(Slice(File.Image, D, 8), (Bytes{0x06, 0x00, 0x00, 0x13, 0x06, 0x08, 0x00, 0x00}));
  EXPECT_EQ(Slice(File.Image, D + 0x008, 4), (Bytes{0xF4, 0x0F, 0x00, 0x19}));
  EXPECT_EQ(Slice(File.Image, D + 0x00C, 0xFF0), Bytes(0xFF0, 0x00));
  EXPECT_EQ(Slice(File.Image, D + 0xFFC, 4), (Bytes{0x04, 0x01, 0x00, 0x10}));
  EXPECT_EQ(Slice(File.Image, D + 0x1000, 0x100), Image);
  EXPECT_EQ(Slice(File.Image, D + 0x1100, 12), fvpack::UserInterfaceSection("Fan"));
  EXPECT_EQ(Slice(File.Image, D + 0x110C, 14), fvpack::VersionSection(0x0102, "2.5"));
  EXPECT_EQ(File.Image.size(), D + 0x111A);
  EXPECT_EQ(Slice(File.Image, 20, 3), (Bytes{0x32, 0x11, 0x00}));  // 0x1132 bytes in all
}

TEST(PackageFormat, OnlyDxeDriverImagesArePackagedAsDrivers) {
  const fvpack::DriverPackage Package = {"Fan", kName, {}, "1.0", 1};
  EXPECT_NO_THROW(fvpack::MakeDriverFile(Package, TinyPeImage(0x1000, 12)));  // runtime driver
  EXPECT_THROW(fvpack::MakeDriverFile(Package, TinyPeImage(0x1000, 10)), fvpack::PackageError);  // application
  EXPECT_THROW(fvpack::MakeDriverFile(Package, TinyPeImage(0x1800, 11)), fvpack::PackageError);
  Bytes NotPe = TinyPeImage(0x1000, 11);
  NotPe[0x41] = 'X';
  EXPECT_THROW(fvpack::MakeDriverFile(Package, NotPe), fvpack::PackageError);
  Bytes Pe32 = TinyPeImage(0x1000, 11);
  Pe32[0x59] = 0x01;  // magic 0x10B: a 32-bit image
  EXPECT_THROW(fvpack::MakeDriverFile(Package, Pe32), fvpack::PackageError);
  EXPECT_THROW(fvpack::MakeDriverFile(Package, Bytes{'M', 'Z'}), fvpack::PackageError);
}

TEST(PackageFormat, AVolumeHasItsHeaderAPadFileWhereAFileAsksForAlignmentAndErasedFlashUpToItsLastBlock) {
  const fvpack::FfsFile File = fvpack::MakeFile(kName, 0x02, Bytes{0x06, 0x00, 0x00, 0x19, 0xAA, 0xBB}, 128);
  const Bytes Volume = fvpack::MakeVolume(std::vector<fvpack::FfsFile>{File}, {0x100});
  ASSERT_EQ(Volume.size(), 0x100u);
  // Header: zero vector, FFS2 GUID, length 0x100, "_FVH", attributes 0x00070E07
  // (read disabled/enabled capable, read enabled, sticky write, memory mapped, erase
  // polarity 1, alignment 2^7), header length 0x48, checksum 0xE5C3 (the 36 words
  // add up to 0x1A3D), no extended header, revision 2, one run of 1 block of 0x100
  // bytes and the terminating entry.
  const Bytes Header = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x46, 0x56, 0x48, 0x07, 0x0E, 0x07, 0x00,
      0x48, 0x00, 0xC3, 0xE5, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(Slice(Volume, 0, 0x48), Header);
  // The file's data must lie on 128 bytes: at 0x48 it would start at 0x60, so a pad
  // file of 0x20 bytes comes first and the file starts at 0x68, its data at 0x80.
  EXPECT_EQ(Slice(Volume, 0x48, 0x20), fvpack::PadFile(0x20));
  EXPECT_EQ(Slice(Volume, 0x68, 0x1E), File.Image);
  EXPECT_EQ(Slice(Volume, 0x86, 0x100 - 0x86), Bytes(0x100 - 0x86, 0xFF));
}

TEST(PackageFormat, FilesWithoutAlignmentFollowEachOtherOnEightByteBoundaries) {
  constexpr EFI_GUID Second = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11}};
  const fvpack::FfsFile A = fvpack::MakeRawDataFile(kName, Bytes{0xAA, 0xBB});
  const fvpack::FfsFile B = fvpack::MakeRawDataFile(Second, Bytes{0xCC});
  const Bytes Volume = fvpack::MakeVolume(std::vector<fvpack::FfsFile>{A, B}, {0x1000});
  ASSERT_EQ(Volume.size(), 0x1000u);
  // A at 0x48 (0x1E bytes, to 0x66), erased bytes to 0x68, B at 0x68.
  EXPECT_EQ(Slice(Volume, 0x48, 0x1E), A.Image);
  EXPECT_EQ(Slice(Volume, 0x66, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Slice(Volume, 0x68, B.Image.size()), B.Image);
  EXPECT_EQ(Volume[0x2E], 0x03);  // the attributes' alignment field: 2^3, the least any volume has
}

TEST(PackageFormat, AVolumeRefusesTwoFilesOfOneNameAndOddBlockSizes) {
  const fvpack::FfsFile A = fvpack::MakeRawDataFile(kName, Bytes{0xAA});
  EXPECT_THROW(fvpack::MakeVolume(std::vector<fvpack::FfsFile>{A, A}), fvpack::PackageError);
  EXPECT_THROW(fvpack::MakeVolume(std::vector<fvpack::FfsFile>{A}, {0x1800}), fvpack::PackageError);
}

TEST(PackageFormat, AFileReadBackKeepsItsNameTypeAndAlignmentAndIsRefusedWithABadHeader) {
  const fvpack::FfsFile File = fvpack::MakeFile(kName, 0x02, Bytes{0x06, 0x00, 0x00, 0x19, 0xAA, 0xBB}, 128);
  const fvpack::FfsFile Back = fvpack::ParseFile(File.Image);
  EXPECT_EQ(fvpack::GuidBytes(Back.Name), kNameBytes);
  EXPECT_EQ(Back.Type, 0x02);
  EXPECT_EQ(Back.DataAlignment, 128u);
  Bytes BadChecksum = File.Image;
  BadChecksum[16] ^= 0x01;
  EXPECT_THROW(fvpack::ParseFile(BadChecksum), fvpack::PackageError);
  Bytes Cut = File.Image;
  Cut.pop_back();
  EXPECT_THROW(fvpack::ParseFile(Cut), fvpack::PackageError);
}

}  // namespace
