// fvpack as a build runs it: what it writes for good input, and its exit code and
// message for bad input (2) and for a file it cannot read (1).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CommandCapture.h"
#include "PackageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every input and output lives under the fixture's Dir, so each test names its files by leaf name
// alone and passes full paths to fvpack through At.
class FvpackCommand : public package_tests::InFolder {
 protected:
  testing_support::Output Run(const std::string &Arguments) const {
    // Appending "2>&1" folds fvpack's error stream into the captured text, which is why the
    // expected texts below include the "fvpack: ..." diagnostics.
    return testing_support::Capture(std::string(FVPACK) + " " + Arguments + " 2>&1");
  }
  std::string At(const std::string &Name) const { return (Dir / Name).string(); }
  void Write(const std::string &Name, const Bytes &Data) const { package_tests::WriteBytes(Dir / Name, Data); }
  Bytes Read(const std::string &Name) const { return package_tests::ReadBytes(Dir / Name); }
};

// A PE32+ header of subsystem Subsystem with 4 KiB section alignment.
Bytes TinyPeImage(std::uint16_t Subsystem) { return package_tests::TinyPeImage(0x1000, Subsystem); }

TEST_F(FvpackCommand, TheEcImageBecomesTheFileTheUpdaterLooksForAndAVolumeTakesIt) {
  Write("ec.bin", {0xAA, 0xBB});
  const testing_support::Output Packaged = Run("ec-image " + At("ec.bin") + " -o " + At("ec.ffs"));
  ASSERT_EQ(Packaged.exitCode, 0) << Packaged.text;
  EXPECT_EQ(Packaged.text, "");
  // {38715E0A-ECD3-4776-8AC4-7D93510A7468}, FREEFORM, one RAW section. Header
  // checksum: the name bytes add up to 0x722 (low byte 0x22), + 0x02 + 0x40 + 0x1E =
  // 0x82, so 0x7E; data checksum 0x7C (0x06 + 0x19 + 0xAA + 0xBB = 0x184).
  const Bytes Expected = {0x0A, 0x5E, 0x71, 0x38, 0xD3, 0xEC, 0x76, 0x47, 0x8A, 0xC4, 0x7D, 0x93, 0x51, 0x0A, 0x74,
                          0x68, 0x7E, 0x7C, 0x02, 0x40, 0x1E, 0x00, 0x00, 0xF8, 0x06, 0x00, 0x00, 0x19, 0xAA, 0xBB};
  // Thirty bytes: the 24-byte file header (size field 0x1E) followed by one RAW section of 4
  // header bytes and the 2 data bytes, with state 0xF8.
  EXPECT_EQ(Read("ec.ffs"), Expected);

  // With --block-size 512 the volume is one 512-byte block, which is enough for its header and
  // this 30-byte file.
  const testing_support::Output Volume = Run("volume " + At("ec.ffs") + " -o " + At("v.fv") + " --block-size 512");
  ASSERT_EQ(Volume.exitCode, 0) << Volume.text;
  const Bytes V = Read("v.fv");
  ASSERT_EQ(V.size(), 512u);
  // The file has no alignment, so it starts at 0x48, directly after the volume header, and comes
  // out byte for byte as ec-image wrote it.
  EXPECT_EQ(Bytes(V.begin() + 0x48, V.begin() + 0x48 + 30), Expected);
}

TEST_F(FvpackCommand, BadInputIsRefusedWithExitCode2AndSaysWhy) {
  Write("app.efi", TinyPeImage(10));
  Write("driver.efi", TinyPeImage(11));
  Write("ec.bin", {0xAA});
  ASSERT_EQ(Run("ec-image " + At("ec.bin") + " -o " + At("ec.ffs")).exitCode, 0);
  Bytes Broken = Read("ec.ffs");
  // Flipping the low bit of byte 16 makes the header's 8-bit sum nonzero, so "volume" must refuse
  // the file when it reads it back.
  Broken[16] ^= 0x01;  // the header checksum
  Write("broken.ffs", Broken);
  struct Case {
    std::string Arguments;
    std::string Message;
  };
  const Case Cases[] = {
      {"driver " + At("app.efi") + " --guid 01020304-0506-0708-090A-0B0C0D0E0F10 --no-dependencies -o " + At("x.ffs"),
       "fvpack: the image's subsystem is 10, not a DXE driver's (11 boot-service driver, 12 runtime driver)\n"},
      {"driver " + At("driver.efi") + " --no-dependencies -o " + At("x.ffs"),
       "fvpack: driver is not one of the product's drivers: give its file GUID (--guid)\n"},
      {"driver " + At("driver.efi") + " --guid 01020304-0506-0708-090A-0B0C0D0E0F10 -o " + At("x.ffs"),
       "fvpack: driver is not one of the product's drivers: name its dependencies (--depends-on or "
       "--no-dependencies)\n"},
      {"driver " + At("driver.efi") + " --guid 01020304 --no-dependencies -o " + At("x.ffs"),
       "fvpack: \"01020304\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)\n"},
      {"driver " + At("driver.efi") + " --name FanControlDxe --depends-on variables -o " + At("x.ffs"),
       "fvpack: \"variables\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)\n"},
      {"driver " + At("driver.efi") + " --name FanControlDxe --depends-on variable --no-dependencies -o " + At("x.ffs"),
       "fvpack: --no-dependencies and --depends-on contradict each other\n"},
      {"volume " + At("ec.ffs") + " " + At("ec.ffs") + " -o " + At("v.fv"),
       "fvpack: two files are named 38715E0A-ECD3-4776-8AC4-7D93510A7468\n"},
      {"volume " + At("broken.ffs") + " -o " + At("v.fv"), "fvpack: " + At("broken.ffs") +
                                                                ": the file header's checksum is wrong\n"},
  };
  // Each refusal must exit with 2 and print exactly the one expected line, with nothing else mixed
  // into the captured text.
  for (const Case &C : Cases) {
    const testing_support::Output Out = Run(C.Arguments);
    EXPECT_EQ(Out.exitCode, 2) << C.Arguments;
    EXPECT_EQ(Out.text, C.Message) << C.Arguments;
  }
  // Every case above writes to x.ffs or v.fv, so these checks show that a refused run leaves no
  // output file behind.
  EXPECT_FALSE(fs::exists(Dir / "x.ffs"));
  EXPECT_FALSE(fs::exists(Dir / "v.fv"));
  // An unknown subcommand counts as bad input, so it exits with 2 as well.
  EXPECT_EQ(Run("frobnicate").exitCode, 2);
}

TEST_F(FvpackCommand, AFileThatCannotBeReadOrWrittenIsAFaultOfTheRunWithExitCode1) {
  Write("ec.bin", {0xAA});
  const testing_support::Output Missing = Run("ec-image " + At("missing.bin") + " -o " + At("ec.ffs"));
  EXPECT_EQ(Missing.exitCode, 1);
  EXPECT_EQ(Missing.text, "fvpack: " + At("missing.bin") + ": cannot be read\n");
  // The missing folder makes the output unwritable; only the phrase is checked, because the rest
  // of this message is not fixed here.
  const testing_support::Output NoFolder = Run("ec-image " + At("ec.bin") + " -o " + At("no/such/ec.ffs"));
  EXPECT_EQ(NoFolder.exitCode, 1);
  EXPECT_NE(NoFolder.text.find("cannot be written"), std::string::npos) << NoFolder.text;
}

TEST_F(FvpackCommand, AProductDriverBringsItsFileNameAndDependenciesAndAGivenListReplacesThem) {
  Write("FanControlDxe.efi", TinyPeImage(11));
  // Neither --guid nor a dependency option is given: the file name FanControlDxe is enough for
  // fvpack to supply both.
  ASSERT_EQ(Run("driver " + At("FanControlDxe.efi") + " -o " + At("fan.ffs")).exitCode, 0);
  const Bytes Fan = Read("fan.ffs");
  // Name {05EBB257-CA4E-4352-8DE7-68A1A9683919}; the expression's section (4 + 54
  // bytes) starts the data: PUSH Variable, PUSH Variable Write, AND, PUSH
  // Metronome, AND, END.
  ASSERT_GE(Fan.size(), 24u + 58u);
  EXPECT_EQ(Bytes(Fan.begin(), Fan.begin() + 16), (Bytes{0x57, 0xB2, 0xEB, 0x05, 0x4E, 0xCA, 0x52, 0x43, 0x8D, 0xE7,
                                                         0x68, 0xA1, 0xA9, 0x68, 0x39, 0x19}));
  // Section length 0x3A (58 = 4 + 54), type 0x13 (DXE_DEPEX), then the first opcode, 0x02 (PUSH).
  EXPECT_EQ(Bytes(Fan.begin() + 24, Fan.begin() + 29), (Bytes{0x3A, 0x00, 0x00, 0x13, 0x02}));
  // Offset 17 of the expression follows the first PUSH (1 opcode byte + 16 GUID bytes), so the
  // second PUSH must be here.
  EXPECT_EQ(Fan[24 + 4 + 17], 0x02);
  // 34 = 2 × 17: the AND that joins the first two protocols.
  EXPECT_EQ(Fan[24 + 4 + 34], 0x03);
  // 35 + 17 = 52: the AND after the third PUSH.
  EXPECT_EQ(Fan[24 + 4 + 52], 0x03);
  // 53 is the last of the 54 expression bytes, the END opcode.
  EXPECT_EQ(Fan[24 + 4 + 53], 0x08);

  // The image named after the option is the image, not a second protocol.
  ASSERT_EQ(Run("driver --depends-on metronome " + At("FanControlDxe.efi") + " -o " + At("fan1.ffs")).exitCode, 0);
  // The given list replaces the driver's own three dependencies, leaving a single PUSH of
  // Metronome.
  const Bytes One = Read("fan1.ffs");
  // Section of 4 + 18 bytes: PUSH Metronome {26BACCB2-6F42-11D4-BCE7-0080C73C8881}, END.
  EXPECT_EQ(Bytes(One.begin() + 24, One.begin() + 24 + 22),
            (Bytes{0x16, 0x00, 0x00, 0x13, 0x02, 0xB2, 0xCC, 0xBA, 0x26, 0x42, 0x6F, 0xD4, 0x11, 0xBC, 0xE7, 0x00,
                   0x80, 0xC7, 0x3C, 0x88, 0x81, 0x08}));

  Write("EcUpdateDxe.efi", TinyPeImage(11));
  ASSERT_EQ(Run("driver " + At("EcUpdateDxe.efi") + " -o " + At("ec.ffs")).exitCode, 0);
  const Bytes Ec = Read("ec.ffs");
  // Name {EC3B3721-8009-4994-8FB1-463A9D09C188}; expression TRUE END.
  EXPECT_EQ(Bytes(Ec.begin(), Ec.begin() + 16), (Bytes{0x21, 0x37, 0x3B, 0xEC, 0x09, 0x80, 0x94, 0x49, 0x8F, 0xB1,
                                                       0x46, 0x3A, 0x9D, 0x09, 0xC1, 0x88}));
  // A driver with no dependencies gets the 6-byte section 0x13 holding TRUE (0x06) END (0x08).
  EXPECT_EQ(Bytes(Ec.begin() + 24, Ec.begin() + 30), (Bytes{0x06, 0x00, 0x00, 0x13, 0x06, 0x08}));
}

}  // namespace
