// The fan headers' type-select lines are GPIO lines of the Super I/O chip. Driving
// one takes eight complete configuration cycles (output type, group enable,
// direction, then the level last); reading one takes a single cycle and changes
// nothing. Checked as the exact port sequences and as the chip's registers and pins.
#include <gtest/gtest.h>

#include "DriverModuleState.h"

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "FanControlDxe/Curve/FanChannel.h"
#include "FanControlDxe/Hwm/SioGpio.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "TraceMatchers.h"
#include "Uefi/UefiEmulation.h"

using namespace testing_support;

namespace {

// One configuration cycle as the chip needs it: the enter key twice, the logical
// device, the register, the access itself, the exit key.
std::vector<Io> ReadCycle(uint8_t ldn, uint8_t reg, uint8_t value) {
  return {W(0x2E, 0x87), W(0x2E, 0x87), W(0x2E, 0x07), W(0x2F, ldn), W(0x2E, reg), R(0x2F, value), W(0x2E, 0xAA)};
}
std::vector<Io> WriteCycle(uint8_t ldn, uint8_t reg, uint8_t value) {
  return {W(0x2E, 0x87), W(0x2E, 0x87), W(0x2E, 0x07), W(0x2F, ldn), W(0x2E, reg), W(0x2F, value), W(0x2E, 0xAA)};
}
std::vector<Io> Cycles(std::initializer_list<std::vector<Io>> cycles) {
  std::vector<Io> all;
  for (const std::vector<Io> &cycle : cycles) {
    all.insert(all.end(), cycle.begin(), cycle.end());
  }
  return all;
}

// The GPIO registers of the chip's logical devices 0x07, 0x08, 0x09 and 0x0F.
using GpioRegisters = std::vector<uint8_t>;
constexpr uint8_t kGpioLdns[] = {0x07, 0x08, 0x09, 0x0F};

class SioGpio : public ::testing::Test {
 protected:
  void SetUp() override {
    board::SetActiveBoard(&board_);
    // Every module global back at its load-time value (this program links the
    // driver's code directly).
    ResetFanDriverModuleState(emulation_, settings_, sizeof(settings_));
    board_.trace.setEnabled(true);
  }
  void TearDown() override {
    EXPECT_EQ(board_.violationCount(), 0u);
    EXPECT_FALSE(board_.superIo.configMode());
    board::SetActiveBoard(nullptr);
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    gFanSettings = nullptr;
  }

  GpioRegisters gpioRegisters() const {
    GpioRegisters all;
    for (uint8_t ldn : kGpioLdns) {
      for (unsigned reg = 0x30; reg <= 0xFF; ++reg) {
        all.push_back(board_.superIo.reg(ldn, static_cast<uint8_t>(reg)));
      }
    }
    return all;
  }

  board::Board board_;
  uefi::VariableStore variables_;
  uefi::Emulation emulation_{variables_, &board_.trace};
  FanHeaderSettings settings_[13] = {};
};

TEST_F(SioGpio, Line71HighIsPushPullEnabledOutputAndItsLevelIsWrittenLast) {
  // Group 7, bit 1: output types in logical device 0x0F register 0xE6; enable bit
  // 0x02, direction 0xE0 and data 0xE1 in logical device 0x07. The group starts
  // disabled with line 71 open drain and an input.
  board_.superIo.setReg(0x0F, 0xE6, 0xA7);
  board_.superIo.setReg(0x07, 0x30, 0x41);
  board_.superIo.setReg(0x07, 0xE0, 0x3E);
  board_.superIo.setReg(0x07, 0xE1, 0x81);
  ASSERT_FALSE(board_.superIo.lineIsOutput(71));

  SioGpioSetOutput(71, 1);

  // The data register reads the pins once the group drives bits 0, 1, 6 and 7:
  // bits 0 and 7 are open drain at latch 1 (pulled high), bits 1 and 6 are at
  // latch 0 (low), the rest are undriven inputs pulled high: 0xBD.
  EXPECT_TRUE(SameAccesses(Cycles({ReadCycle(0x0F, 0xE6, 0xA7), WriteCycle(0x0F, 0xE6, 0xA5),
                                   ReadCycle(0x07, 0x30, 0x41), WriteCycle(0x07, 0x30, 0x43),
                                   ReadCycle(0x07, 0xE0, 0x3E), WriteCycle(0x07, 0xE0, 0x3C),
                                   ReadCycle(0x07, 0xE1, 0xBD), WriteCycle(0x07, 0xE1, 0xBF)}),
                           PortAccesses(board_.trace)));
  EXPECT_EQ(board_.superIo.reg(0x0F, 0xE6), 0xA5);
  EXPECT_EQ(board_.superIo.reg(0x07, 0x30), 0x43);
  EXPECT_EQ(board_.superIo.reg(0x07, 0xE0), 0x3C);
  EXPECT_EQ(board_.superIo.reg(0x07, 0xE1), 0xBF);
  EXPECT_TRUE(board_.superIo.lineIsOutput(71));
  EXPECT_TRUE(board_.superIo.lineLevel(71));
}

TEST_F(SioGpio, Line26LowClearsItsBitInEveryRegisterAndEnablesGroup2) {
  // Group 2, bit 6: output types in register 0xE1 of logical device 0x0F; enable
  // bit 0x01, direction 0xE0, data 0xE1 in logical device 0x09. Line 26 starts as
  // an input pulled high, with its latch at 1 from an earlier use.
  board_.superIo.setReg(0x09, 0x30, 0x08);
  board_.superIo.setReg(0x09, 0xE1, 0x40);
  ASSERT_TRUE(board_.superIo.lineLevel(26));

  SioGpioSetOutput(26, 0);

  EXPECT_TRUE(SameAccesses(Cycles({ReadCycle(0x0F, 0xE1, 0xFF), WriteCycle(0x0F, 0xE1, 0xBF),
                                   ReadCycle(0x09, 0x30, 0x08), WriteCycle(0x09, 0x30, 0x09),
                                   ReadCycle(0x09, 0xE0, 0xFF), WriteCycle(0x09, 0xE0, 0xBF),
                                   ReadCycle(0x09, 0xE1, 0xFF), WriteCycle(0x09, 0xE1, 0xBF)}),
                           PortAccesses(board_.trace)));
  EXPECT_EQ(board_.superIo.reg(0x0F, 0xE1), 0xBF);
  EXPECT_EQ(board_.superIo.reg(0x09, 0x30), 0x09);
  EXPECT_EQ(board_.superIo.reg(0x09, 0xE0), 0xBF);
  EXPECT_EQ(board_.superIo.reg(0x09, 0xE1), 0xBF);
  EXPECT_TRUE(board_.superIo.lineIsOutput(26));
  EXPECT_FALSE(board_.superIo.lineLevel(26));
}

TEST_F(SioGpio, LinesOfAGroupAbove8TouchNoPort) {
  board_.superIo.setReg(0x07, 0x30, 0x12);
  const GpioRegisters before = gpioRegisters();

  for (uint8_t line : {90, 95, 99, 137, 255}) {
    SioGpioSetOutput(line, 1);
    SioGpioSetOutput(line, 0);
  }

  EXPECT_TRUE(PortAccesses(board_.trace).empty());
  EXPECT_EQ(gpioRegisters(), before);
}

struct NoBitCase {
  uint8_t line;
  uint8_t level;
};
inline void PrintTo(const NoBitCase &c, std::ostream *out) { *out << "line " << unsigned{c.line}; }

class SioGpioNoBit : public SioGpio, public ::testing::WithParamInterface<NoBitCase> {};

TEST_P(SioGpioNoBit, RunsAllEightCyclesAndChangesNoLineBit) {
  // Group 4 (output types 0xE3; logical device 0x09: enable 0x04, direction 0xF0,
  // data 0xF1). Bit digits 8 and 9 select no bit of an 8-bit register: every
  // register is written back as read, except that the group gets enabled.
  const NoBitCase &c = GetParam();
  board_.superIo.setReg(0x0F, 0xE3, 0x5A);
  board_.superIo.setReg(0x09, 0x30, 0x21);
  board_.superIo.setReg(0x09, 0xF1, 0xF5);
  board_.superIo.setLineInput(41, false);
  board_.superIo.setLineInput(43, false);

  SioGpioSetOutput(c.line, c.level);

  EXPECT_TRUE(SameAccesses(Cycles({ReadCycle(0x0F, 0xE3, 0x5A), WriteCycle(0x0F, 0xE3, 0x5A),
                                   ReadCycle(0x09, 0x30, 0x21), WriteCycle(0x09, 0x30, 0x25),
                                   ReadCycle(0x09, 0xF0, 0xFF), WriteCycle(0x09, 0xF0, 0xFF),
                                   ReadCycle(0x09, 0xF1, 0xF5), WriteCycle(0x09, 0xF1, 0xF5)}),
                           PortAccesses(board_.trace)));
  EXPECT_EQ(board_.superIo.reg(0x0F, 0xE3), 0x5A);
  EXPECT_EQ(board_.superIo.reg(0x09, 0x30), 0x25);
  EXPECT_EQ(board_.superIo.reg(0x09, 0xF0), 0xFF);
  EXPECT_EQ(board_.superIo.reg(0x09, 0xF1), 0xF5);
  for (uint8_t line = 40; line <= 47; ++line) {
    EXPECT_FALSE(board_.superIo.lineIsOutput(line)) << "line " << unsigned{line};
  }
}

INSTANTIATE_TEST_SUITE_P(BitDigits8And9, SioGpioNoBit,
                         ::testing::Values(NoBitCase{48, 1}, NoBitCase{49, 1}, NoBitCase{48, 0}),
                         [](const auto &info) {
                           return "Line" + std::to_string(info.param.line) + "Level" +
                                  std::to_string(info.param.level);
                         });

struct LevelCase {
  uint8_t line;
  uint8_t lowWiredLine;  // the one line of the group that the board holds low
  uint8_t ldn;           // the group's logical device and data register
  uint8_t dataReg;
  uint8_t pins;          // what the data register reads
  bool level;
};
inline void PrintTo(const LevelCase &c, std::ostream *out) { *out << "line " << unsigned{c.line}; }

class SioGpioLevel : public SioGpio, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SioGpioLevel, IsOneReadCycleOfTheGroupsDataRegisterAndChangesNothing) {
  const LevelCase &c = GetParam();
  board_.superIo.setLineInput(c.lowWiredLine, false);
  board_.superIo.setReg(c.ldn, c.dataReg, 0x5C);  // the latch; the pins are read
  const GpioRegisters before = gpioRegisters();

  EXPECT_EQ(SioGpioGetLevel(c.line), c.level ? TRUE : FALSE);

  EXPECT_TRUE(SameAccesses(ReadCycle(c.ldn, c.dataReg, c.pins), PortAccesses(board_.trace)));
  EXPECT_EQ(gpioRegisters(), before);
}

// Every group's data register, and the bit digits that name no bit.
INSTANTIATE_TEST_SUITE_P(Groups, SioGpioLevel,
                         ::testing::Values(LevelCase{0, 0, 0x08, 0xE1, 0xFE, false},
                                           LevelCase{17, 12, 0x08, 0xF1, 0xFB, true},
                                           LevelCase{22, 22, 0x09, 0xE1, 0xFB, false},
                                           LevelCase{26, 26, 0x09, 0xE1, 0xBF, false},
                                           LevelCase{33, 30, 0x09, 0xE5, 0xFE, true},
                                           LevelCase{34, 34, 0x09, 0xE5, 0xEF, false},
                                           LevelCase{35, 34, 0x09, 0xE5, 0xEF, true},
                                           LevelCase{43, 43, 0x09, 0xF1, 0xF7, false},
                                           LevelCase{57, 57, 0x09, 0xF5, 0x7F, false},
                                           LevelCase{62, 62, 0x07, 0xF5, 0xFB, false},
                                           LevelCase{71, 76, 0x07, 0xE1, 0xBF, true},
                                           LevelCase{83, 80, 0x07, 0xE5, 0xFE, true},
                                           LevelCase{48, 41, 0x09, 0xF1, 0xFD, false},
                                           LevelCase{49, 40, 0x09, 0xF1, 0xFE, false}),
                         [](const auto &info) { return "Line" + std::to_string(info.param.line); });

TEST_F(SioGpio, LevelOfALineOfAGroupAbove8IsFalseWithoutAnyAccess) {
  board_.superIo.setReg(0x09, 0x30, 0x0F);
  const GpioRegisters before = gpioRegisters();

  for (uint8_t line : {90, 95, 99, 137, 255}) {
    EXPECT_EQ(SioGpioGetLevel(line), FALSE) << "line " << unsigned{line};
  }

  EXPECT_TRUE(PortAccesses(board_.trace).empty());
  EXPECT_EQ(gpioRegisters(), before);
}

}  // namespace
