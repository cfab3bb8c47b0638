// An outside parser reads the build's packages: UEFIExtract (Debian's uefitool-cli,
// written by others from the PI Specification) on the firmware volume
// ZorvBoard.fv, on each .ffs file in a volume of its own, and on broken copies.
// It must report no error (checksums, sizes, alignment) and find every file with
// its name, type and sections; for the drivers also the dependency expression, the
// user-interface name and the version as the packaging meant them, and the PE32
// section's data on a page boundary of the volume. A wrong checksum or a moved file
// must be reported.
//
// UEFIExtract prints its messages on standard output, one per line, and writes the
// report (one row per volume, file and section, in order) beside the image; "all"
// also dumps every item with an info.txt. It gives one message for every volume
// but the boot volume, whose top file holds the reset vector: the volume top file
// sits only at the top of the flash, so a volume of DXE drivers has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandCapture.h"
#include "PackageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kImageDir = FIRMWARE_IMAGE_DIR;
const std::string kNoVolumeTopFile = "parse: not a single Volume Top File is found, the image may be corrupted";

const std::string kFfs2 = "8C8CE578-8A3D-4F1C-9935-896185C32DD3";
const std::string kFanFile = "05EBB257-CA4E-4352-8DE7-68A1A9683919";
const std::string kEcFile = "EC3B3721-8009-4994-8FB1-463A9D09C188";
const std::string kEcImageFile = "38715E0A-ECD3-4776-8AC4-7D93510A7468";

// One row of the report: its type, subtype, name (with the dashes that give its
// depth) and the text after the name (a file's user-interface name).
struct Row {
  std::string Type, Subtype, Name, Text;
  bool operator==(const Row &) const = default;
};
std::ostream &operator<<(std::ostream &Os, const Row &R) {
  return Os << "{" << R.Type << " | " << R.Subtype << " | " << R.Name << " | " << R.Text << "}";
}

std::string Trim(const std::string &S) {
  const std::size_t B = S.find_first_not_of(' ');
  return B == std::string::npos ? "" : S.substr(B, S.find_last_not_of(' ') - B + 1);
}

std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) {
    if (!L.empty() && L.back() == '\r') {
      L.pop_back();
    }
    Lines.push_back(L);
  }
  return Lines;
}

using package_tests::ReadBytes;
using package_tests::WriteBytes;

struct Parsed {
  int ExitCode = -1;
  std::vector<std::string> Messages;
  std::vector<Row> Rows;
  fs::path Dump;  // IMAGE.dump, with "all"
};

// UEFIExtract IMAGE MODE, run in the image's folder.
Parsed RunUefiExtract(const fs::path &Image, const std::string &Mode) {
  Parsed P;
  const testing_support::Output Out = testing_support::Capture("cd '" + Image.parent_path().string() +
                                                               "' && UEFIExtract '" + Image.filename().string() +
                                                               "' " + Mode + " 2>&1");
  P.ExitCode = Out.exitCode;
  P.Messages = SplitLines(Out.text);
  std::ifstream Report(Image.string() + ".report.txt");
  std::string Line;
  std::getline(Report, Line);  // the column titles
  while (std::getline(Report, Line)) {
    std::vector<std::string> Fields;
    std::istringstream In(Line);
    for (std::string F; std::getline(In, F, '|');) {
      Fields.push_back(Trim(F));
    }
    if (Fields.size() >= 6) {
      P.Rows.push_back({Fields[0], Fields[1], Fields[5], Fields.size() > 6 ? Fields[6] : ""});
    }
  }
  P.Dump = Image.string() + ".dump";
  return P;
}

// A private folder for one test, removed afterwards.
class UefiExtract : public package_tests::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    const testing_support::Output Found = testing_support::Capture("command -v UEFIExtract");
    ASSERT_EQ(Found.exitCode, 0) << "UEFIExtract is not on PATH; install the Debian package uefitool-cli";
    for (const char *Name : {"ZorvBoard.fv", "FanControlDxe.ffs", "EcUpdateDxe.ffs", "EcFirmwareImage.ffs"}) {
      ASSERT_TRUE(fs::exists(kImageDir / Name)) << kImageDir / Name << " is missing; build firmware-packages";
    }
  }

  // A copy of a build output in the test's folder (UEFIExtract writes beside it).
  fs::path Copy(const std::string &Name) const {
    fs::copy_file(kImageDir / Name, Dir / Name);
    return Dir / Name;
  }
};

// The rows of each file, written out from what the packaging puts in it.
std::vector<Row> DriverRows(const std::string &File, const std::string &Name) {
  return {
      {"File", "DXE driver", "-- " + File, Name},
      {"Section", "DXE dependency", "--- DXE dependency section", ""},
      {"Section", "Raw", "--- Raw section", ""},  // the pad that puts the image on its page
      {"Section", "PE32 image", "--- PE32 image section", ""},
      {"Section", "UI", "--- UI section", ""},
      {"Section", "Version", "--- Version section", ""},
  };
}
const std::vector<Row> kEcImageRows = {
    {"File", "Freeform", "-- " + kEcImageFile, ""},
    {"Section", "Raw", "--- Raw section", ""},
};
const Row kPad = {"File", "Pad", "-- Padding file", ""};
const Row kFreeSpace = {"Free space", "", "-- Volume free space", ""};
const std::vector<Row> kVolumeHead = {
    {"Image", "UEFI", "UEFI image", ""},
    {"Volume", "FFSv2", "- " + kFfs2, ""},
};

std::vector<Row> Join(std::initializer_list<std::vector<Row>> Parts) {
  std::vector<Row> Out;
  for (const auto &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

// "Key: value" lines of a dumped item's info.txt; lines without a key (a parsed
// expression's steps) under the key "" in order.
std::multimap<std::string, std::string> Info(const fs::path &Item) {
  std::multimap<std::string, std::string> Out;
  std::ifstream In(Item / "info.txt");
  for (std::string L; std::getline(In, L);) {
    const std::size_t Colon = L.find(": ");
    if (Colon == std::string::npos || L.back() == ':') {
      Out.emplace("", Trim(L));
    } else {
      Out.emplace(L.substr(0, Colon), L.substr(Colon + 2));
    }
  }
  return Out;
}

std::string One(const std::multimap<std::string, std::string> &I, const std::string &Key) {
  const auto It = I.find(Key);
  return It == I.end() ? "(none)" : It->second;
}

// Every value of a key that appears more than once ("Type": the item's kind, then
// the type byte).
std::vector<std::string> All(const std::multimap<std::string, std::string> &I, const std::string &Key) {
  std::vector<std::string> Values;
  const auto [B, E] = I.equal_range(Key);
  for (auto It = B; It != E; ++It) {
    Values.push_back(It->second);
  }
  return Values;
}

// The dumped item (folder) under Parent whose info names File GUID Guid, or whose
// folder name ends with Suffix.
std::optional<fs::path> Item(const fs::path &Parent, const std::string &Suffix) {
  for (const fs::directory_entry &E : fs::directory_iterator(Parent)) {
    const std::string Name = E.path().filename().string();
    if (E.is_directory() && Name.size() >= Suffix.size() &&
        Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
      return E.path();
    }
  }
  return std::nullopt;
}

std::vector<std::string> ParsedExpression(const fs::path &DriverItem) {
  const std::optional<fs::path> Depex = Item(DriverItem, "DXE dependency section");
  EXPECT_TRUE(Depex.has_value()) << DriverItem;
  std::vector<std::string> Steps;
  if (Depex) {
    for (const std::string &Step : All(Info(*Depex), "")) {
      if (Step != "Parsed expression:") {
        Steps.push_back(Step);
      }
    }
  }
  return Steps;
}

// A driver file as the dump shows it: the file (checksums valid, data on a 4 KiB
// boundary), its expression, its image byte for byte on a page boundary of the
// volume, its name and version.
void ExpectDriverItem(const fs::path &Volume, const std::string &Name, const std::vector<std::string> &Expression) {
  const std::optional<fs::path> File = Item(Volume, " " + Name);
  ASSERT_TRUE(File.has_value()) << "no " << Name << " in " << Volume;
  const auto F = Info(*File);
  EXPECT_EQ(All(F, "Type"), (std::vector<std::string>{"File", "07h"}));
  EXPECT_EQ(One(F, "Attributes"), "68h");  // data checksum, data aligned on 4 KiB
  EXPECT_EQ(One(F, "State"), "F8h");
  EXPECT_TRUE(One(F, "Header checksum").ends_with(", valid")) << One(F, "Header checksum");
  EXPECT_TRUE(One(F, "Data checksum").ends_with(", valid")) << One(F, "Data checksum");
  EXPECT_EQ((std::stoul(One(F, "Base"), nullptr, 16) + 0x18) % 0x1000, 0u) << One(F, "Base");
  EXPECT_EQ(ParsedExpression(*File), Expression);

  const std::optional<fs::path> Pe = Item(*File, "PE32 image section");
  ASSERT_TRUE(Pe.has_value());
  const auto P = Info(*Pe);
  EXPECT_EQ(One(P, "Subsystem"), "000Bh");
  EXPECT_EQ((std::stoul(One(P, "Base"), nullptr, 16) + 4) % 0x1000, 0u) << One(P, "Base");
  EXPECT_TRUE(ReadBytes(*Pe / "body.bin") == ReadBytes(kImageDir / (Name + ".efi")));

  const std::optional<fs::path> Ui = Item(*File, "UI section");
  ASSERT_TRUE(Ui.has_value());
  EXPECT_EQ(One(Info(*Ui), "Text"), Name);
  const std::optional<fs::path> Version = Item(*File, "Version section");
  ASSERT_TRUE(Version.has_value());
  EXPECT_EQ(One(Info(*Version), "Build number"), FIRMWARE_BUILD_NUMBER);
  EXPECT_EQ(One(Info(*Version), "Version string"), FIRMWARE_VERSION);
}

const std::vector<std::string> kFanExpression = {
    "PUSH 1E5668E2-8481-11D4-BCF1-0080C73C8881",  // Variable
    "PUSH 6441F818-6362-4E44-B570-7DBA31DD2453",  // Variable Write
    "AND",
    "PUSH 26BACCB2-6F42-11D4-BCE7-0080C73C8881",  // Metronome
    "AND",
    "END",
};
const std::vector<std::string> kEcExpression = {"TRUE", "END"};

TEST_F(UefiExtract, FindsEveryFileOfTheVolumeWithItsNameTypeAndSectionsAndNoError) {
  const fs::path Volume = Copy("ZorvBoard.fv");
  const Parsed P = RunUefiExtract(Volume, "all");
  EXPECT_EQ(P.ExitCode, 0);
  EXPECT_EQ(P.Messages, std::vector<std::string>{kNoVolumeTopFile});
  // In the volume's order: a pad file so that the fan driver's data starts on its
  // page, the fan driver, another pad file, the EC updater, the EC image (no
  // alignment asked, so no pad), the erased rest.
  const std::vector<Row> Expected = Join({kVolumeHead, {kPad}, DriverRows(kFanFile, "FanControlDxe"), {kPad},
                                          DriverRows(kEcFile, "EcUpdateDxe"), kEcImageRows, {kFreeSpace}});
  EXPECT_EQ(P.Rows, Expected);

  const fs::path VolumeItem = P.Dump / ("0 " + kFfs2);
  const auto V = Info(VolumeItem);
  EXPECT_EQ(One(V, "Signature"), "_FVH");
  EXPECT_EQ(One(V, "Revision"), "2");
  EXPECT_EQ(One(V, "Erase polarity"), "1");
  EXPECT_TRUE(One(V, "Checksum").ends_with(", valid")) << One(V, "Checksum");
  EXPECT_EQ(One(V, "Header size"), "48h (72)");  // one block-map run and its terminator

  ExpectDriverItem(VolumeItem, "FanControlDxe", kFanExpression);
  ExpectDriverItem(VolumeItem, "EcUpdateDxe", kEcExpression);

  const std::optional<fs::path> EcImage = Item(VolumeItem, " " + kEcImageFile);
  ASSERT_TRUE(EcImage.has_value());
  const auto E = Info(*EcImage);
  EXPECT_EQ(All(E, "Type"), (std::vector<std::string>{"File", "02h"}));
  EXPECT_EQ(One(E, "Attributes"), "40h");  // data checksum, no alignment
  EXPECT_TRUE(One(E, "Data checksum").ends_with(", valid")) << One(E, "Data checksum");
  const std::optional<fs::path> Raw = Item(*EcImage, "Raw section");
  ASSERT_TRUE(Raw.has_value());
  const Bytes Data = ReadBytes(*Raw / "body.bin");
  EXPECT_TRUE(Data == ReadBytes(EC_IMAGE_PACKAGED));
#ifdef EC_IMAGE_STAND_IN
  // The stand-in: 0x3000 bytes, byte n of page p is (p + n) & 0xFF.
  ASSERT_EQ(Data.size(), 0x3000u);
  EXPECT_EQ(Data[0x0000], 0x00);
  EXPECT_EQ(Data[0x01FF], 0x00);  // page 1, byte 0xFF: 0x100
  EXPECT_EQ(Data[0x0203], 0x05);
  EXPECT_EQ(Data[0x2FF0], 0x1F);  // page 0x2F, byte 0xF0: 0x11F
#endif
}

TEST_F(UefiExtract, FindsEachPackageAloneInAVolumeAndSeesInTheBuildsVolumeExactlyThePackageFile) {
  struct Case {
    std::string Package;
    std::string Guid;
    std::vector<Row> Rows;
  };
  const Case Cases[] = {
      {"FanControlDxe.ffs", kFanFile, Join({kVolumeHead, {kPad}, DriverRows(kFanFile, "FanControlDxe"), {kFreeSpace}})},
      {"EcUpdateDxe.ffs", kEcFile, Join({kVolumeHead, {kPad}, DriverRows(kEcFile, "EcUpdateDxe"), {kFreeSpace}})},
      {"EcFirmwareImage.ffs", kEcImageFile, Join({kVolumeHead, kEcImageRows, {kFreeSpace}})},
  };
  Copy("ZorvBoard.fv");  // cut from below
  for (const Case &C : Cases) {
    const fs::path Alone = Dir / (C.Package + ".fv");
    const testing_support::Output Made = testing_support::Capture(std::string(FVPACK) + " volume '" +
                                                                  (kImageDir / C.Package).string() + "' -o '" +
                                                                  Alone.string() + "' 2>&1");
    ASSERT_EQ(Made.exitCode, 0) << Made.text;
    const Parsed P = RunUefiExtract(Alone, "report");
    EXPECT_EQ(P.Messages, std::vector<std::string>{kNoVolumeTopFile}) << C.Package;
    EXPECT_EQ(P.Rows, C.Rows) << C.Package;

    // The file as the parser cuts it out of the build's volume by its name.
    const fs::path Out = Dir / ("cut-" + C.Package);
    const testing_support::Output Cut = testing_support::Capture(
        "cd '" + Dir.string() + "' && UEFIExtract ZorvBoard.fv " + C.Guid + " -o '" + Out.string() + "' -m file 2>&1");
    EXPECT_EQ(Cut.exitCode, 0) << Cut.text;  // bit 0 clear: the file was found
    EXPECT_TRUE(ReadBytes(Out / "file.ffs") == ReadBytes(kImageDir / C.Package)) << C.Package;
  }
}

TEST_F(UefiExtract, ReportsABrokenPackageOrVolume) {
  // The fan driver's file starts at 0xFE8 of the build's volume: the header takes
  // 0x48 bytes, and a pad file up to 0xFE8 puts the file's data on 0x1000; its
  // header checksum is byte 16 of the file, its data checksum byte 17, and its data
  // starts with the dependency expression's section.
  const Bytes Good = ReadBytes(kImageDir / "ZorvBoard.fv");
  ASSERT_GT(Good.size(), 0x1100u);
  struct Case {
    std::string Name;
    std::size_t Offset;
    std::string Message;  // its start
  };
  const Case Cases[] = {
      {"data-checksum", 0xFE8 + 17, "parseFileHeader: invalid data checksum"},
      {"header-checksum", 0xFE8 + 16, "parseFileHeader: invalid header checksum"},
      {"expression-byte", 0x1000 + 5, "parseFileHeader: invalid data checksum"},
      {"volume-checksum", 50, "parseVolumeHeader: volume header checksum is invalid"},
  };
  for (const Case &C : Cases) {
    Bytes Broken = Good;
    Broken[C.Offset] ^= 0x01;
    const fs::path Image = Dir / (C.Name + ".fv");
    WriteBytes(Image, Broken);
    const Parsed P = RunUefiExtract(Image, "report");
    ASSERT_EQ(P.Messages.size(), 2u) << C.Name;
    EXPECT_EQ(P.Messages[0].rfind(C.Message, 0), 0u) << C.Name << ": " << P.Messages[0];
    EXPECT_EQ(P.Messages[1], kNoVolumeTopFile) << C.Name;
  }

  // A package whose data checksum is wrong goes into a volume (fvpack checks only
  // the header it reads), and the parser finds it there.
  Bytes Package = ReadBytes(kImageDir / "FanControlDxe.ffs");
  Package[17] ^= 0x01;
  WriteBytes(Dir / "broken.ffs", Package);
  const testing_support::Output Made = testing_support::Capture(
      std::string(FVPACK) + " volume '" + (Dir / "broken.ffs").string() + "' -o '" + (Dir / "broken.fv").string() +
      "' 2>&1");
  ASSERT_EQ(Made.exitCode, 0) << Made.text;
  const Parsed P = RunUefiExtract(Dir / "broken.fv", "report");
  EXPECT_EQ(P.Messages.front().rfind("parseFileHeader: invalid data checksum", 0), 0u) << P.Messages.front();

  // The fan driver's file moved to 0x48, right behind the header, without its pad
  // file: its data no longer lies on the 4 KiB its attributes ask for.
  Bytes Moved(Good.begin(), Good.begin() + 0x48);
  const Bytes Fan = ReadBytes(kImageDir / "FanControlDxe.ffs");
  Moved.insert(Moved.end(), Fan.begin(), Fan.end());
  Moved.resize(Good.size(), 0xFF);
  WriteBytes(Dir / "moved.fv", Moved);
  const Parsed M = RunUefiExtract(Dir / "moved.fv", "report");
  EXPECT_EQ(M.Messages, (std::vector<std::string>{"parseFileHeader: unaligned file", kNoVolumeTopFile}));
}

}  // namespace
