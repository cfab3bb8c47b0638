// The ACPI PM1 enable register at 0x1802 and the reset control register at 0xCF9,
// reached through the host IoLib as driver code reaches them.
#include <gtest/gtest.h>

#include <Library/IoLib.h>

#include <vector>

#include "Board/Board.h"

namespace board {
namespace {

class SmallPortsTest : public ::testing::Test {
 protected:
  SmallPortsTest() { SetActiveBoard(&b); }
  Board b;
};

// The power button's enable goes off by a read of the register, bit 8 cleared and
// a write of the rest: every other enable stays.
TEST_F(SmallPortsTest, Pm1PowerButtonEnableClearedByReadModifyWrite) {
  EXPECT_EQ(IoRead16(0x1802), 0x0100) << "power button enabled unless configured otherwise";
  b.pm1Enable.setPowerOnValue(0x0521);  // timer, global, power button and RTC enables
  ASSERT_TRUE(b.pm1Enable.powerButtonEnabled());

  const UINT16 enables = IoRead16(0x1802);
  EXPECT_EQ(enables, 0x0521);
  IoWrite16(0x1802, enables & 0xFEFF);

  EXPECT_EQ(IoRead16(0x1802), 0x0421);
  EXPECT_FALSE(b.pm1Enable.powerButtonEnabled());
  EXPECT_TRUE(b.violations().empty());

  // The enables outlive a suspend (the power button must still wake the system)
  // and come back to their power-on value at a reboot.
  b.suspendToS3();
  EXPECT_EQ(b.pm1Enable.value(), 0x0421);
  b.powerOn();
  EXPECT_EQ(b.pm1Enable.value(), 0x0521);
}

TEST_F(SmallPortsTest, Pm1ByteHalvesReservedBitsAndWideAccesses) {
  IoWrite16(0x1802, 0xFFFF);
  EXPECT_EQ(IoRead16(0x1802), 0x4521) << "reserved bits keep nothing";
  IoWrite8(0x1803, 0x00);  // the high half only
  EXPECT_EQ(IoRead8(0x1802), 0x21);
  EXPECT_EQ(IoRead8(0x1803), 0x00);
  IoWrite8(0x1802, 0x00);
  IoWrite8(0x1803, 0x01);
  EXPECT_EQ(b.pm1Enable.value(), 0x0100);
  ASSERT_TRUE(b.violations().empty());

  EXPECT_EQ(b.io.read(0x1802, 32), 0xFFFFFFFFu);
  IoWrite16(0x1803, 0x0000);  // would reach past the register
  EXPECT_EQ(b.pm1Enable.value(), 0x0100);
  EXPECT_EQ(b.violations().size(), 2u);
}

struct ResetCase {
  const char *name;
  std::vector<uint8_t> writes;
  std::vector<ResetControl::Request> requests;
  uint8_t value;  // read back afterwards
};

class ResetControlWrites : public SmallPortsTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetControlWrites, ResetStartsWhenRstCpuGoesFromZeroToOne) {
  const ResetCase &c = GetParam();
  for (uint8_t value : c.writes) {
    IoWrite8(0xCF9, value);
  }
  EXPECT_EQ(b.resetControl.requests(), c.requests);
  EXPECT_EQ(IoRead8(0xCF9), c.value);
  EXPECT_TRUE(b.violations().empty());
}

using Kind = ResetControl::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, ResetControlWrites,
    ::testing::Values(ResetCase{"FullReset", {0x0E}, {{0x0E, Kind::Full}}, 0x0E},
                      ResetCase{"HardReset", {0x06}, {{0x06, Kind::Hard}}, 0x06},
                      ResetCase{"SoftReset", {0x04}, {{0x04, Kind::Soft}}, 0x04},
                      ResetCase{"FullBitWithoutSystemResetIsSoft", {0x0C}, {{0x0C, Kind::Soft}}, 0x0C},
                      ResetCase{"SystemResetBitAloneIsNoReset", {0x02}, {}, 0x02},
                      ResetCase{"FullAndSystemBitsAloneAreNoReset", {0x0A}, {}, 0x0A},
                      ResetCase{"ReservedBitsAreNoResetAndReadZero", {0xF1}, {}, 0x00},
                      ResetCase{"BitsPreparedThenReset", {0x0A, 0x0E}, {{0x0E, Kind::Full}}, 0x0E},
                      ResetCase{"RstCpuAlreadySetStartsNothingNew", {0x0E, 0x0E}, {{0x0E, Kind::Full}}, 0x0E},
                      ResetCase{"RstCpuClearedAndSetAgain",
                                {0x0E, 0x0A, 0x06},
                                {{0x0E, Kind::Full}, {0x06, Kind::Hard}},
                                0x06}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SmallPortsTest, ResetControlTakesBytesOnlyAndKeepsItsRecordAcrossAReboot) {
  IoWrite16(0xCF9, 0x000E);
  EXPECT_EQ(b.io.read(0xCF9, 16), 0xFFFFu);
  EXPECT_EQ(b.resetControl.requests(), std::vector<ResetControl::Request>{});
  EXPECT_EQ(b.violations().size(), 2u);

  IoWrite8(0xCF9, 0x0E);
  b.powerOn();
  EXPECT_EQ(b.resetControl.value(), 0x00);
  EXPECT_EQ(b.resetControl.requests(), (std::vector<ResetControl::Request>{{0x0E, Kind::Full}}));
}

}  // namespace
}  // namespace board
