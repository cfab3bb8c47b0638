// Super I/O configuration cycles and banked hardware-monitor accesses, checked as
// the exact port sequences the chip needs and as the chip's resulting state.
#include <gtest/gtest.h>

#include "Board/Board.h"
#include "FanControlDxe/Hwm/SioHwm.h"
#include "TraceMatchers.h"

using namespace testing_support;

namespace {

// Each test gets its own board, made the active one, and any violation the board counts during the
// test fails it at tear-down.
class HwmAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    board::SetActiveBoard(&board_);
    // Tracing starts before the test body, so PortAccesses sees every access from the first one.
    board_.trace.setEnabled(true);
  }
  void TearDown() override {
    EXPECT_EQ(board_.violationCount(), 0u);
    board::SetActiveBoard(nullptr);
  }
  board::Board board_;
};

// Each write is a whole cycle of its own: enter with 0x87 twice, select the logical device through
// 0x07, write index then data, and leave with 0xAA. No cycle is shared between the two writes, and
// the chip ends outside configuration mode.
TEST_F(HwmAccess, TwoConfigurationWritesAreTwoFullCycles) {
  board_.superIo.setReg(0x0B, 0xF0, 0x11);
  board_.superIo.setReg(0x09, 0xE1, 0x22);

  SioWriteConfig(0x0B, 0xF0, 0x7E);
  SioWriteConfig(0x09, 0xE1, 0x40);

  EXPECT_TRUE(SameAccesses({W(0x2E, 0x87), W(0x2E, 0x87), W(0x2E, 0x07), W(0x2F, 0x0B), W(0x2E, 0xF0),
                            W(0x2F, 0x7E), W(0x2E, 0xAA),
                            W(0x2E, 0x87), W(0x2E, 0x87), W(0x2E, 0x07), W(0x2F, 0x09), W(0x2E, 0xE1),
                            W(0x2F, 0x40), W(0x2E, 0xAA)},
                           PortAccesses(board_.trace)));
  EXPECT_EQ(board_.superIo.reg(0x0B, 0xF0), 0x7E);
  EXPECT_EQ(board_.superIo.reg(0x09, 0xE1), 0x40);
  EXPECT_FALSE(board_.superIo.configMode());
}

TEST_F(HwmAccess, ConfigurationReadIsOneClosedCycle) {
  board_.superIo.setReg(0x0B, 0xF0, 0x6D);

  EXPECT_EQ(SioReadConfig(0x0B, 0xF0), 0x6D);

  EXPECT_TRUE(SameAccesses({W(0x2E, 0x87), W(0x2E, 0x87), W(0x2E, 0x07), W(0x2F, 0x0B), W(0x2E, 0xF0),
                            R(0x2F, 0x6D), W(0x2E, 0xAA)},
                           PortAccesses(board_.trace)));
  EXPECT_FALSE(board_.superIo.configMode());
}

// The bank register 0x4E is read first so its high nibble survives: 0xA3 read, bank 0x1B keeps
// only its low nibble 0xB, giving 0xA0 | 0x0B = 0xAB.
TEST_F(HwmAccess, BankSelectKeepsTheChipsHighNibble) {
  board_.hwm.setBankSelect(0xA3);

  HwmSelectBank(0x1B);

  EXPECT_TRUE(SameAccesses({W(0x295, 0x4E), R(0x296, 0xA3), W(0x295, 0x4E), W(0x296, 0xAB)},
                           PortAccesses(board_.trace)));
  EXPECT_EQ(board_.hwm.bankSelect(), 0xAB);
}

// The bits set in keepMask come from the old value and value supplies the rest, so after = (before
// & keepMask) | value; for example 0x5C & 0xF0 = 0x50, then | 0x00 = 0x50.
struct UpdateCase {
  const char *name;
  uint8_t keepMask;
  uint8_t value;
  uint8_t before;
  uint8_t after;
};
// Shown by name in test listings.
inline void PrintTo(const UpdateCase &c, std::ostream *out) { *out << c.name; }


class HwmUpdateCases : public HwmAccess, public ::testing::WithParamInterface<UpdateCase> {};

// The bank is selected for the read and again for the write. The second selection reads back 0x98
// and writes it unchanged, so chip bits 0x9 stay through both.
TEST_P(HwmUpdateCases, ReadsThenWritesWithTheBankSelectedTwice) {
  const UpdateCase &c = GetParam();
  board_.hwm.setBankSelect(0x90);  // bank 0 selected, chip bits 0x9
  board_.hwm.setReg(0x08, 0x02, c.before);

  HwmUpdate(0x08, 0x02, c.keepMask, c.value);

  EXPECT_TRUE(SameAccesses({W(0x295, 0x4E), R(0x296, 0x90), W(0x295, 0x4E), W(0x296, 0x98), W(0x295, 0x02),
                            R(0x296, c.before), W(0x295, 0x4E), R(0x296, 0x98), W(0x295, 0x4E), W(0x296, 0x98),
                            W(0x295, 0x02), W(0x296, c.after)},
                           PortAccesses(board_.trace)));
  EXPECT_EQ(board_.hwm.reg(0x08, 0x02), c.after);
  EXPECT_EQ(board_.hwm.bankSelect(), 0x98);
}

INSTANTIATE_TEST_SUITE_P(KeepMasks, HwmUpdateCases,
                         ::testing::Values(UpdateCase{"ClearLowNibble", 0xF0, 0x00, 0x5C, 0x50},
                                           UpdateCase{"WholeByte", 0x00, 0x1C, 0xE7, 0x1C},
                                           UpdateCase{"SetBitKeepRest", 0xFE, 0x01, 0xA4, 0xA5}),
                         [](const auto &info) { return std::string(info.param.name); });

// The bank register starts at 0x80, so the read selects 0x8A. The write then reads 0x8A and
// selects 0x83, keeping the 0x8 nibble each time.
TEST_F(HwmAccess, ReadAndWriteReachTheRequestedBank) {
  board_.hwm.setReg(0x0A, 0x3F, 0x77);
  board_.hwm.setReg(0x03, 0x21, 0x10);

  EXPECT_EQ(HwmRead(0x0A, 0x3F), 0x77);
  HwmWrite(0x03, 0x21, 0x33);

  EXPECT_TRUE(SameAccesses({W(0x295, 0x4E), R(0x296, 0x80), W(0x295, 0x4E), W(0x296, 0x8A), W(0x295, 0x3F),
                            R(0x296, 0x77),
                            W(0x295, 0x4E), R(0x296, 0x8A), W(0x295, 0x4E), W(0x296, 0x83), W(0x295, 0x21),
                            W(0x296, 0x33)},
                           PortAccesses(board_.trace)));
  EXPECT_EQ(board_.hwm.reg(0x03, 0x21), 0x33);
  // Register 0x21 of bank 0x0A stays zero, so the write reached bank 3 alone.
  EXPECT_EQ(board_.hwm.reg(0x0A, 0x21), 0x00);
}

}  // namespace
