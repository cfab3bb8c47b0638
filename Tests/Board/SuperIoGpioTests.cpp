// The Super I/O model's GPIO lines: nine groups spread over logical devices 0x07,
// 0x08 and 0x09 (enable bit in register 0x30, direction, data) with their output
// types in logical device 0x0F. A line is an output when its group is enabled and
// its direction bit is clear; push-pull drives both levels, open drain only pulls
// low; every other line shows the board's wiring. A data register reads the pins.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Board/Board.h"

namespace board {
namespace {

class SuperIoGpio : public testing::Test {
 protected:
  // Complete configuration cycles through the ports, as a driver makes them.
  void writeConfig(uint8_t ldn, uint8_t reg, uint8_t value) {
    open(ldn, reg);
    b.io.write(0x2F, 8, value);
    b.io.write(0x2E, 8, 0xAA);
  }
  uint8_t readConfig(uint8_t ldn, uint8_t reg) {
    open(ldn, reg);
    const auto value = static_cast<uint8_t>(b.io.read(0x2F, 8));
    b.io.write(0x2E, 8, 0xAA);
    return value;
  }
  void TearDown() override { EXPECT_EQ(b.violationCount(), 0u); }

  Board b;

 private:
  void open(uint8_t ldn, uint8_t reg) {
    b.io.write(0x2E, 8, 0x87);
    b.io.write(0x2E, 8, 0x87);
    b.io.write(0x2E, 8, 0x07);
    b.io.write(0x2F, 8, ldn);
    b.io.write(0x2E, 8, reg);
  }
};

TEST_F(SuperIoGpio, EveryLineComesUpAsAnInputPulledHigh) {
  for (unsigned group = 0; group < 9; ++group) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      const auto line = static_cast<uint8_t>(group * 10 + bit);
      EXPECT_FALSE(b.superIo.lineIsOutput(line)) << "line " << unsigned{line};
      EXPECT_TRUE(b.superIo.lineLevel(line)) << "line " << unsigned{line};
    }
  }
  // Direction registers all inputs, output types all open drain, no group enabled.
  for (uint8_t reg : {0xE9, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7}) {
    EXPECT_EQ(b.superIo.reg(0x0F, reg), 0xFF) << "output type " << Hex(reg);
  }
  EXPECT_EQ(b.superIo.reg(0x08, 0xE0), 0xFF);
  EXPECT_EQ(b.superIo.reg(0x09, 0xF4), 0xFF);
  EXPECT_EQ(b.superIo.reg(0x07, 0xE4), 0xFF);
  for (uint8_t ldn : {0x07, 0x08, 0x09}) {
    EXPECT_EQ(b.superIo.reg(ldn, 0x30), 0x00);
  }
}

// Where the chip keeps each group's bits.
struct GroupMap {
  unsigned group;
  uint8_t ldn;
  uint8_t enableMask;
  uint8_t directionReg;
  uint8_t dataReg;
  uint8_t outputTypeReg;
};
void PrintTo(const GroupMap &g, std::ostream *out) { *out << "group " << g.group; }

class SuperIoGpioGroup : public SuperIoGpio, public testing::WithParamInterface<GroupMap> {};

TEST_P(SuperIoGpioGroup, PushPullOutputDrivesTheLatchedLevelOnItsPin) {
  const GroupMap &g = GetParam();
  const auto line = static_cast<uint8_t>(g.group * 10 + 3);
  const auto neighbour = static_cast<uint8_t>(g.group * 10 + 4);
  b.superIo.setLineInput(line, false);  // the board holds the pin low

  writeConfig(0x0F, g.outputTypeReg, 0xF7);  // bit 3 push-pull
  writeConfig(g.ldn, 0x30, g.enableMask);
  writeConfig(g.ldn, g.directionReg, 0xF7);  // bit 3 an output
  writeConfig(g.ldn, g.dataReg, 0x08);       // bit 3 high, the rest latched low

  EXPECT_TRUE(b.superIo.lineIsOutput(line));
  EXPECT_TRUE(b.superIo.lineLevel(line));
  EXPECT_FALSE(b.superIo.lineIsOutput(neighbour));
  EXPECT_TRUE(b.superIo.lineLevel(neighbour));  // an input: its latch bit 0 does not show
  EXPECT_EQ(readConfig(g.ldn, g.dataReg), 0xFF);

  writeConfig(g.ldn, g.dataReg, 0x00);
  EXPECT_FALSE(b.superIo.lineLevel(line));
  EXPECT_EQ(readConfig(g.ldn, g.dataReg), 0xF7);
  EXPECT_EQ(b.superIo.reg(g.ldn, g.dataReg), 0x00);

  // Only this group's lines are outputs.
  for (unsigned other = 0; other < 9; ++other) {
    if (other != g.group) {
      EXPECT_FALSE(b.superIo.lineIsOutput(static_cast<uint8_t>(other * 10 + 3))) << "group " << other;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ChipMap, SuperIoGpioGroup,
                         testing::Values(GroupMap{0, 0x08, 0x02, 0xE0, 0xE1, 0xE9},
                                         GroupMap{1, 0x08, 0x80, 0xF0, 0xF1, 0xE0},
                                         GroupMap{2, 0x09, 0x01, 0xE0, 0xE1, 0xE1},
                                         GroupMap{3, 0x09, 0x02, 0xE4, 0xE5, 0xE2},
                                         GroupMap{4, 0x09, 0x04, 0xF0, 0xF1, 0xE3},
                                         GroupMap{5, 0x09, 0x08, 0xF4, 0xF5, 0xE4},
                                         GroupMap{6, 0x07, 0x01, 0xF4, 0xF5, 0xE5},
                                         GroupMap{7, 0x07, 0x02, 0xE0, 0xE1, 0xE6},
                                         GroupMap{8, 0x07, 0x04, 0xE4, 0xE5, 0xE7}),
                         [](const auto &info) { return "Group" + std::to_string(info.param.group); });

struct DriveCase {
  const char *name;
  bool pushPull;
  bool latch;
  bool wiring;
  bool pin;
};
void PrintTo(const DriveCase &c, std::ostream *out) { *out << c.name; }

class SuperIoGpioDrive : public SuperIoGpio, public testing::WithParamInterface<DriveCase> {};

TEST_P(SuperIoGpioDrive, OpenDrainOnlyPullsLow) {
  // Line 23: group 2, bit 3 (logical device 0x09, enable 0x01, direction 0xE0,
  // data 0xE1; output type in register 0xE1 of logical device 0x0F).
  const DriveCase &c = GetParam();
  b.superIo.setLineInput(23, c.wiring);
  b.superIo.setReg(0x0F, 0xE1, c.pushPull ? 0xF7 : 0xFF);
  b.superIo.setReg(0x09, 0x30, 0x01);
  b.superIo.setReg(0x09, 0xE0, 0xF7);
  b.superIo.setReg(0x09, 0xE1, c.latch ? 0x08 : 0x00);

  EXPECT_TRUE(b.superIo.lineIsOutput(23));
  EXPECT_EQ(b.superIo.lineLevel(23), c.pin);
  EXPECT_EQ(readConfig(0x09, 0xE1), c.pin ? 0xFF : 0xF7);
}

INSTANTIATE_TEST_SUITE_P(OutputTypes, SuperIoGpioDrive,
                         testing::Values(DriveCase{"PushPullHighAgainstALowBoard", true, true, false, true},
                                         DriveCase{"PushPullLow", true, false, true, false},
                                         DriveCase{"OpenDrainReleasedPulledHigh", false, true, true, true},
                                         DriveCase{"OpenDrainReleasedHeldLowByTheBoard", false, true, false, false},
                                         DriveCase{"OpenDrainLow", false, false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SuperIoGpio, DisabledGroupDrivesNothing) {
  // Line 23's direction bit says output and its latch says low, but only group 3's
  // enable bit (0x02) is set in logical device 0x09.
  b.superIo.setReg(0x0F, 0xE1, 0x00);
  b.superIo.setReg(0x09, 0xE0, 0x00);
  b.superIo.setReg(0x09, 0xE1, 0x00);
  b.superIo.setReg(0x09, 0x30, 0x02);

  EXPECT_FALSE(b.superIo.lineIsOutput(23));
  EXPECT_TRUE(b.superIo.lineLevel(23));
  EXPECT_EQ(readConfig(0x09, 0xE1), 0xFF);

  writeConfig(0x09, 0x30, 0x03);
  EXPECT_TRUE(b.superIo.lineIsOutput(23));
  EXPECT_FALSE(b.superIo.lineLevel(23));
  EXPECT_EQ(readConfig(0x09, 0xE1), 0x00);
}

TEST_F(SuperIoGpio, DataRegisterReadsThePinsAndKeepsTheWrittenLatch) {
  // Group 6: logical device 0x07, data register 0xF5; no line driven.
  b.superIo.setLineInput(62, false);
  b.superIo.setLineInput(65, false);

  writeConfig(0x07, 0xF5, 0x0F);

  EXPECT_EQ(b.superIo.reg(0x07, 0xF5), 0x0F);
  EXPECT_EQ(readConfig(0x07, 0xF5), 0xDB);
  // The inspection view of a configuration read: the pins for a data register, the
  // register itself for any other.
  EXPECT_EQ(b.superIo.readback(0x07, 0xF5), 0xDB);
  EXPECT_EQ(b.superIo.readback(0x07, 0xF4), 0xFF);
}

TEST_F(SuperIoGpio, PowerOnKeepsTheBoardWiringAndForgetsTheRegisters) {
  b.superIo.setLineInput(17, false);
  b.superIo.setReg(0x0F, 0xE4, 0x00);
  b.superIo.setReg(0x09, 0x30, 0x08);
  b.superIo.setReg(0x09, 0xF4, 0x00);
  b.superIo.setReg(0x09, 0xF5, 0x00);
  ASSERT_TRUE(b.superIo.lineIsOutput(52));
  ASSERT_FALSE(b.superIo.lineLevel(52));

  b.powerOn();

  EXPECT_FALSE(b.superIo.lineIsOutput(52));
  EXPECT_TRUE(b.superIo.lineLevel(52));
  EXPECT_FALSE(b.superIo.lineLevel(17));
  EXPECT_EQ(b.superIo.reg(0x0F, 0xE4), 0xFF);
  EXPECT_EQ(b.superIo.reg(0x09, 0xF4), 0xFF);
  EXPECT_EQ(b.superIo.reg(0x09, 0x30), 0x00);
}

TEST_F(SuperIoGpio, LinesThatDoNotExistAreRefused) {
  for (uint8_t line : {8, 9, 18, 49, 89, 90, 95, 255}) {
    EXPECT_THROW(b.superIo.setLineInput(line, false), std::out_of_range) << "line " << unsigned{line};
    EXPECT_THROW((void)b.superIo.lineLevel(line), std::out_of_range) << "line " << unsigned{line};
    EXPECT_THROW((void)b.superIo.lineIsOutput(line), std::out_of_range) << "line " << unsigned{line};
  }
}

}  // namespace
}  // namespace board
