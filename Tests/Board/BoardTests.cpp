// The simulated board: bus dispatch, the Super I/O and hardware monitor models,
// the trace, and the host IoLib that drivers reach it through.
#include <gtest/gtest.h>

#include <csetjmp>

#include <Library/IoLib.h>

#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Board/Board.h"

namespace board {
namespace {

// ---------------------------------------------------------------------------
// Buses

TEST(Buses, UnclaimedAddressesReadAllOnesAndDropWrites) {
  struct Case {
    Bus bus;
    uint64_t addr;
    uint8_t width;
    uint32_t expected;
  };
  const Case cases[] = {
      {Bus::Io, 0x84, 8, 0xFF},
      {Bus::Io, 0x84, 16, 0xFFFF},
      {Bus::Io, 0x84, 32, 0xFFFFFFFF},
      {Bus::Mmio, 0xFEB00000, 8, 0xFF},
      {Bus::Mmio, 0xFEB00000, 16, 0xFFFF},
      {Bus::Mmio, 0xFEB00000, 32, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.bus == Bus::Io ? "io " : "mmio ") << c.addr << " width "
                                    << int(c.width));
    Board b;
    if (c.bus == Bus::Io) {
      b.io.write(static_cast<uint16_t>(c.addr), c.width, 0);
      EXPECT_EQ(b.io.read(static_cast<uint16_t>(c.addr), c.width), c.expected);
    } else {
      b.mmio.write(c.addr, c.width, 0);
      EXPECT_EQ(b.mmio.read(c.addr, c.width), c.expected);
    }
    EXPECT_TRUE(b.violations().empty());
  }
}

// A register that answers every read with the same 32 bits and remembers the last
// write, so the bus's masking is visible.
class FixedMmioRegister : public MmioDevice {
 public:
  uint32_t mmioRead(uint64_t, uint8_t) override { return 0xAABBCCDD; }
  void mmioWrite(uint64_t addr, uint8_t width, uint32_t value) override {
    lastAddr = addr;
    lastWidth = width;
    lastValue = value;
  }
  uint64_t lastAddr = 0;
  uint8_t lastWidth = 0;
  uint32_t lastValue = 0;
};

TEST(Buses, MmioDeviceSeesItsRangeAndValuesAreMaskedToTheWidth) {
  Board b;
  FixedMmioRegister dev;
  b.mmio.attach(0xFED40000, 0x1000, dev);

  EXPECT_EQ(b.mmio.read(0xFED40010, 8), 0xDDu);
  EXPECT_EQ(b.mmio.read(0xFED40010, 16), 0xCCDDu);
  EXPECT_EQ(b.mmio.read(0xFED40010, 32), 0xAABBCCDDu);
  EXPECT_EQ(b.mmio.read(0xFED41000, 32), 0xFFFFFFFFu);  // one past the range

  b.mmio.write(0xFED40FFE, 16, 0x12345678);
  EXPECT_EQ(dev.lastAddr, 0xFED40FFEu);
  EXPECT_EQ(dev.lastWidth, 16);
  EXPECT_EQ(dev.lastValue, 0x5678u);

  b.mmio.detach(dev);
  EXPECT_EQ(b.mmio.read(0xFED40010, 32), 0xFFFFFFFFu);
}

TEST(Buses, PortWriteIsMaskedBeforeTheDeviceAndTheTraceSeeIt) {
  Board b;
  b.trace.setEnabled(true);
  b.io.write(HardwareMonitor::kIndexPort, 8, 0x1F4E);
  EXPECT_EQ(b.hwm.index(), 0x4E);
  ASSERT_EQ(b.trace.records().size(), 1u);
  EXPECT_EQ(b.trace.records()[0].value, 0x4Eu);
}

TEST(Buses, ClaimingAClaimedRangeIsRefused) {
  Board b;
  FixedMmioRegister a, c;
  b.mmio.attach(0x1000, 0x100, a);
  EXPECT_THROW(b.mmio.attach(0x10FF, 0x10, c), std::logic_error);
  SuperIo second;
  EXPECT_THROW(b.io.attach(0x2F, 1, second), std::logic_error);
}

// ---------------------------------------------------------------------------
// Super I/O

class SuperIoTest : public testing::Test {
 protected:
  void w(uint16_t port, uint8_t value) { b.io.write(port, 8, value); }
  uint8_t r(uint16_t port) { return static_cast<uint8_t>(b.io.read(port, 8)); }
  void enter() {
    w(0x2E, 0x87);
    w(0x2E, 0x87);
  }
  void select(uint8_t ldn) {
    w(0x2E, 0x07);
    w(0x2E + 1, ldn);
  }
  Board b;
};

TEST_F(SuperIoTest, DataPortOutsideConfigModeReadsFloatingAndDropsWrites) {
  b.superIo.setGlobalReg(0x26, 0x5A);
  enter();
  w(0x2E, 0x26);  // index 0x26 stays latched after the exit below
  w(0x2E, 0xAA);
  ASSERT_FALSE(b.superIo.configMode());

  EXPECT_EQ(r(0x2F), 0xFF);  // seq 4
  w(0x2F, 0x11);             // seq 5
  EXPECT_EQ(b.superIo.globalReg(0x26), 0x5A);

  const auto &v = b.superIo.violations();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].seq, 4u);
  EXPECT_EQ(v[1].seq, 5u);
  EXPECT_FALSE(v[0].what.empty());
}

TEST_F(SuperIoTest, FullConfigCycleReachesLogicalDeviceRegisters) {
  enter();
  ASSERT_TRUE(b.superIo.configMode());
  w(0x2E, 0x20);
  EXPECT_EQ(r(0x2F), 0xD4);
  w(0x2E, 0x21);
  EXPECT_EQ(r(0x2F), 0x28);
  EXPECT_EQ(r(0x2E), 0x21);  // the index port reads back the index

  select(0x0B);
  EXPECT_EQ(b.superIo.selectedLdn(), 0x0B);
  w(0x2E, 0xE4);
  w(0x2F, 0x10);
  EXPECT_EQ(b.superIo.reg(0x0B, 0xE4), 0x10);
  EXPECT_EQ(r(0x2F), 0x10);

  w(0x2E, 0xAA);
  EXPECT_FALSE(b.superIo.configMode());
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(SuperIoTest, RegistersFromThirtyHexFollowTheSelectedDevice) {
  b.superIo.setReg(0x0B, 0x30, 0x01);
  b.superIo.setReg(0x0C, 0x30, 0x77);
  enter();

  select(0x0B);
  w(0x2E, 0x30);
  EXPECT_EQ(r(0x2F), 0x01);

  select(0x0C);
  w(0x2E, 0x30);
  EXPECT_EQ(r(0x2F), 0x77);
  w(0x2F, 0x55);
  EXPECT_EQ(b.superIo.reg(0x0C, 0x30), 0x55);
  EXPECT_EQ(b.superIo.reg(0x0B, 0x30), 0x01);
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(SuperIoTest, SelectingAMissingLogicalDeviceKeepsTheSelection) {
  enter();
  select(0x0B);
  select(0x20);
  EXPECT_EQ(b.superIo.selectedLdn(), 0x0B);
  ASSERT_EQ(b.superIo.violations().size(), 1u);
  EXPECT_EQ(b.superIo.violations()[0].seq, 5u);  // keys 0-1, select 0x0B 2-3, index 4
}

TEST(SuperIoKey, EnterKeyMustBeWrittenTwiceInARow) {
  struct Case {
    const char *name;
    std::vector<uint8_t> indexWrites;
    bool configMode;
    size_t violations;
  };
  const Case cases[] = {
      {"one key", {0x87}, false, 0},
      {"two keys", {0x87, 0x87}, true, 0},
      {"other byte between the keys disarms", {0x87, 0x55, 0x87}, false, 1},
      {"disarmed, then two keys", {0x87, 0x55, 0x87, 0x87}, true, 1},
      {"exit key closes", {0x87, 0x87, 0xAA}, false, 0},
      {"exit key outside config mode", {0xAA}, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    for (uint8_t v : c.indexWrites) {
      b.io.write(SuperIo::kIndexPort, 8, v);
    }
    EXPECT_EQ(b.superIo.configMode(), c.configMode);
    EXPECT_EQ(b.superIo.violations().size(), c.violations);
  }
}

TEST_F(SuperIoTest, WideAccessesAreViolationsAndDoNothing) {
  b.superIo.setGlobalReg(0x26, 0x5A);
  enter();
  w(0x2E, 0x26);
  b.io.write(0x2F, 16, 0x1234);
  EXPECT_EQ(b.superIo.globalReg(0x26), 0x5A);
  EXPECT_EQ(b.io.read(0x2E, 16), 0xFFFFu);
  EXPECT_EQ(b.superIo.index(), 0x26);
  EXPECT_EQ(b.superIo.violations().size(), 2u);
}

TEST_F(SuperIoTest, ChipIdIsReadOnly) {
  enter();
  w(0x2E, 0x20);
  w(0x2F, 0x00);
  EXPECT_EQ(b.superIo.globalReg(0x20), 0xD4);
  EXPECT_EQ(b.superIo.violations().size(), 1u);
}

TEST_F(SuperIoTest, PowerOnRestoresPowerOnStateAndKeepsTheTrace) {
  enter();
  select(0x05);
  b.superIo.setReg(0x05, 0x30, 0x01);
  b.superIo.setGlobalReg(0x20, 0x00);
  const uint64_t accesses = b.trace.accessCount();

  b.powerOn();
  EXPECT_FALSE(b.superIo.configMode());
  EXPECT_EQ(b.superIo.selectedLdn(), 0x00);
  EXPECT_EQ(b.superIo.reg(0x05, 0x30), 0x00);
  EXPECT_EQ(b.superIo.globalReg(0x20), 0xD4);
  EXPECT_EQ(b.superIo.globalReg(0x21), 0x28);
  EXPECT_EQ(b.trace.accessCount(), accesses);
  r(0x2F);  // configuration mode closed again
  EXPECT_EQ(b.superIo.violations().size(), 1u);
}

// ---------------------------------------------------------------------------
// Hardware monitor

class HwmTest : public testing::Test {
 protected:
  void w(uint16_t port, uint8_t value) { b.io.write(port, 8, value); }
  uint8_t r(uint16_t port) { return static_cast<uint8_t>(b.io.read(port, 8)); }
  void set(uint8_t index, uint8_t value) {
    w(0x295, index);
    w(0x296, value);
  }
  Board b;
};

TEST_F(HwmTest, WritesLandInTheBankSelectedByRegister4E) {
  b.hwm.setReg(0, 0x10, 0x11);
  b.hwm.setReg(3, 0x10, 0x33);
  set(0x4E, 0x83);
  set(0x10, 0x5A);
  EXPECT_EQ(b.hwm.reg(3, 0x10), 0x5A);
  EXPECT_EQ(b.hwm.reg(0, 0x10), 0x11);
  EXPECT_EQ(r(0x296), 0x5A);

  // 0x4E read from bank 3 is the one bank-select register.
  w(0x295, 0x4E);
  EXPECT_EQ(r(0x296), 0x83);
  EXPECT_EQ(r(0x295), 0x4E);
  EXPECT_EQ(b.hwm.currentBank(), 3);
  EXPECT_EQ(b.hwm.reg(9, 0x4E), 0x83);
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(HwmTest, ReadsComeFromTheSelectedBank) {
  b.hwm.setReg(5, 0x20, 0xC8);
  set(0x4E, 0x85);
  w(0x295, 0x20);
  EXPECT_EQ(r(0x296), 0xC8);
}

TEST_F(HwmTest, BankSelectStoresAllBitsAsWritten) {
  EXPECT_EQ(b.hwm.bankSelect(), 0x80);
  EXPECT_EQ(b.hwm.reg(7, 0x4E), 0x80);
  struct Case {
    uint8_t written;
    uint8_t bank;
  };
  const Case cases[] = {{0x05, 5}, {0xF2, 2}, {0x8F, 15}, {0x40, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.written));
    set(0x4E, c.written);
    EXPECT_EQ(b.hwm.bankSelect(), c.written);
    EXPECT_EQ(b.hwm.currentBank(), c.bank);
  }
  b.powerOn();
  EXPECT_EQ(b.hwm.bankSelect(), 0x80);
}

TEST_F(HwmTest, DataAccessBeforeAnyIndexWriteIsAViolation) {
  b.hwm.setReg(0, 0x00, 0x42);
  EXPECT_EQ(r(0x296), 0xFF);
  w(0x296, 0x01);
  EXPECT_EQ(b.hwm.reg(0, 0x00), 0x42);
  ASSERT_EQ(b.hwm.violations().size(), 2u);
  EXPECT_EQ(b.hwm.violations()[0].seq, 0u);
  EXPECT_EQ(b.hwm.violations()[1].seq, 1u);

  w(0x295, 0x00);
  EXPECT_EQ(r(0x296), 0x42);
  EXPECT_EQ(b.hwm.violations().size(), 2u);

  b.powerOn();  // the index latch counts as unwritten again
  r(0x296);
  EXPECT_EQ(b.hwm.violations().size(), 3u);
}

TEST_F(HwmTest, WideAccessesAreViolationsAndDoNothing) {
  b.io.write(0x295, 16, 0x4E);
  EXPECT_EQ(b.hwm.index(), 0x00);
  w(0x295, 0x4E);
  EXPECT_EQ(b.io.read(0x296, 16), 0xFFFFu);
  EXPECT_EQ(b.hwm.violations().size(), 2u);
}

// ---------------------------------------------------------------------------
// Violations of the whole board

TEST(BoardViolations, MergedInTheOrderTheyHappened) {
  Board b;
  b.io.read(0x296, 8);       // seq 0: hardware monitor, no index yet
  b.io.write(0x84, 8, 0x01); // seq 1: nobody there, not a violation
  b.io.read(0x2F, 8);        // seq 2: Super I/O, not in configuration mode
  b.io.write(0x296, 8, 0x01);// seq 3: hardware monitor again
  const std::vector<Violation> v = b.violations();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].seq, 0u);
  EXPECT_EQ(v[1].seq, 2u);
  EXPECT_EQ(v[2].seq, 3u);
  EXPECT_NE(v[0].what.find("hardware monitor"), std::string::npos);
  EXPECT_NE(v[1].what.find("Super I/O"), std::string::npos);
  EXPECT_EQ(b.violationCount(), 3u);
}

TEST(BoardViolations, EveryDeviceTheEcIncludedInTheOrderTheyHappened) {
  Board b;
  uint8_t value = 0;
  b.io.read(0x2F, 8);                        // seq 0: Super I/O, not in configuration mode
  b.io.read(0x296, 8);                       // seq 1: hardware monitor, no index yet
  EXPECT_FALSE(b.ec.write(3, 0x10, 0x01));   // after seq 1: the EC has no device 3
  b.mmio.write(0xE00F8002, 16, 0xA305);      // seq 2: the LPC bridge is read only
  b.mmio.read(0xFD6D0920, 16);               // seq 3: GPIO registers are 32 bits wide
  b.pch.p2sb.setHidden(true);
  b.mmio.write(0xE00F90D0, 32, 0x6D000090);  // seq 4: the P2SB bridge is hidden
  EXPECT_TRUE(b.ec.write(4, 0x43, 16));      // after seq 4: fan 16 selected ...
  EXPECT_FALSE(b.ec.read(4, 0x44, value));   // ... and its register read: no fan 16
  b.io.write(0x296, 8, 0x01);                // seq 5: hardware monitor again

  std::vector<std::pair<uint64_t, std::string>> got;
  for (const Violation &v : b.violations()) {
    got.emplace_back(v.seq, v.what);
  }
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {0, "Super I/O: read of port 0x2F outside configuration mode"},
      {1, "hardware monitor: read of data port before any index was written"},
      {1, "EC: access to EC device 3"},
      {2, "PCH: write of 0xA305 to LPC bridge configuration offset 0x02 (read only here)"},
      {3, "PCH: 16-bit read of sideband address 0xFD6D0920 (32-bit registers only)"},
      {4, "PCH: write of 0x6D000090 to P2SB offset 0xD0 while the bridge is hidden"},
      {4, "EC: fan register 68 with fan 16 selected, which does not exist"},
      {5, "hardware monitor: write of 0x01 to data port before any index was written"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(b.violationCount(), 8u);
}

// ---------------------------------------------------------------------------
// Power events

// Every device away from its power-on values, then one power event. A reboot puts
// back everything but the EC, which runs from standby power; a suspend to S3 takes
// only the Super I/O and its hardware monitor, while the PCH and the EC keep their
// state.
TEST(PowerEvents, ResetTheDevicesWhosePowerWellGoesDown) {
  struct Expected {
    bool sioConfigMode;
    uint8_t sioLdn5Reg30;
    uint8_t hwmBankSelect;
    uint8_t hwmBank3Reg10;
    uint32_t pchCfgLock;
    uint32_t pchPadDw0;
    uint32_t p2sbAddress;
    uint8_t ecRegD6;
    uint8_t ecFan2Reg5B;
    uint8_t ecMemoryF5F8;
  };
  struct Case {
    const char *name;
    void (*event)(Board &);
    Expected after;
  };
  const Case cases[] = {
      {"reboot", [](Board &b) { b.powerOn(); },
       {false, 0x00, 0x80, 0x00, 0x00, 0x00000000, 0x00000000, 0x41, 0x33, 0xEC}},
      {"S3", [](Board &b) { b.suspendToS3(); },
       {false, 0x00, 0x80, 0x00, 0x24, 0x40000100, 0x6D000090, 0x41, 0x33, 0xEC}},
      // A power failure takes the standby well down too: the EC starts again.
      {"power failure, then power", [](Board &b) { b.losePower(); b.powerOn(); },
       {false, 0x00, 0x80, 0x00, 0x00, 0x00000000, 0x00000000, 0x00, 0x00, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.io.write(0x2E, 8, 0x87);  // Super I/O configuration mode open
    b.io.write(0x2E, 8, 0x87);
    b.superIo.setReg(0x05, 0x30, 0x01);
    b.io.write(0x295, 8, 0x4E);  // hardware monitor bank 3
    b.io.write(0x296, 8, 0x83);
    b.hwm.setReg(3, 0x10, 0x5A);
    b.pch.gpio.setReg(0xFD6D0090, 0x24);  // PCH-H row 6's PADCFGLOCK
    b.pch.gpio.setPadCfg(0x03060002, 0, 0x40000100);
    b.mmio.write(0xE00F90D0, 32, 0x6D000090);  // P2SB message address
    b.ec.setPageReg(0, 0xD6, 0x41);
    b.ec.setFanReg(2, 0x5B, 0x33);
    b.ec.memory.setByte(0xF5F8, 0xEC);
    b.ecFlash.fill(0x1000, 1, 0x5A);
    ASSERT_TRUE(b.violations().empty());

    c.event(b);

    EXPECT_EQ(b.superIo.configMode(), c.after.sioConfigMode);
    EXPECT_EQ(b.superIo.reg(0x05, 0x30), c.after.sioLdn5Reg30);
    EXPECT_EQ(b.hwm.bankSelect(), c.after.hwmBankSelect);
    EXPECT_EQ(b.hwm.reg(3, 0x10), c.after.hwmBank3Reg10);
    EXPECT_EQ(b.pch.gpio.reg(0xFD6D0090), c.after.pchCfgLock);
    EXPECT_EQ(b.pch.gpio.padCfg(0x03060002, 0), c.after.pchPadDw0);
    EXPECT_EQ(b.mmio.read(0xE00F90D0, 32), c.after.p2sbAddress);
    EXPECT_EQ(b.ec.pageReg(0, 0xD6), c.after.ecRegD6);
    EXPECT_EQ(b.ec.fanReg(2, 0x5B), c.after.ecFan2Reg5B);
    EXPECT_EQ(b.ec.memory.byte(0xF5F8), c.after.ecMemoryF5F8);
    EXPECT_EQ(b.ecFlash.byte(0x1000), 0x5A);  // the flash's cells outlive every power event
    EXPECT_TRUE(b.powered());
    EXPECT_TRUE(b.violations().empty());
  }
}

// A power failure stops the board as it is: the devices keep the state it found
// them in until the power comes back.
TEST(PowerEvents, APowerFailureLeavesTheDevicesAsItFindsThemUntilThePowerReturns) {
  Board b;
  b.ec.setPageReg(0, 0xD6, 0x41);
  b.io.write(0x80, 16, 0xEC70);
  b.losePower();
  EXPECT_FALSE(b.powered());
  EXPECT_EQ(b.ec.pageReg(0, 0xD6), 0x41);
  EXPECT_EQ(b.postCodes.shown(), 0xEC70u);
  b.powerOn();
  EXPECT_TRUE(b.powered());
  EXPECT_EQ(b.ec.pageReg(0, 0xD6), 0x00);
  EXPECT_EQ(b.postCodes.shown(), std::nullopt);
}

// ---------------------------------------------------------------------------
// Trace

std::string Describe(const TraceRecord &rec) {
  std::ostringstream s;
  if (rec.type == TraceRecord::Type::Service) {
    s << "service@" << rec.seq << " " << rec.text;
  } else {
    s << rec.seq << (rec.bus == Bus::Io ? " io " : " mmio ") << (rec.write ? "w " : "r ") << std::hex
      << rec.addr << "/" << std::dec << int(rec.width) << "=" << std::hex << rec.value << std::dec
      << " x" << rec.count;
  }
  return s.str();
}

TEST(Trace, IdenticalConsecutiveReadsAreOneRecordWritesNever) {
  Board b;
  b.trace.setEnabled(true);
  for (int i = 0; i < 3; i++) b.io.read(0x80, 8);  // seq 0-2, merged
  b.io.write(0x80, 8, 0x01);                       // seq 3
  b.io.write(0x80, 8, 0x01);                       // seq 4, not merged
  b.io.read(0x80, 8);                              // seq 5
  b.io.read(0x81, 8);                              // seq 6, other port
  b.trace.service("Stall 10");
  b.io.read(0x81, 8);                              // seq 7, service in between
  b.trace.setEnabled(false);
  b.io.read(0x81, 8);                              // seq 8, not recorded
  b.trace.setEnabled(true);
  b.io.read(0x81, 8);                              // seq 9, run broken by the gap
  b.io.write(0x295, 8, 0x10);                      // seq 10
  b.io.read(0x296, 8);                             // seq 11, value 0
  b.hwm.setReg(0, 0x10, 0x07);
  b.io.read(0x296, 8);                             // seq 12, value changed

  std::vector<std::string> got;
  for (const TraceRecord &rec : b.trace.records()) got.push_back(Describe(rec));
  const std::vector<std::string> expected = {
      "0 io r 80/8=ff x3",
      "3 io w 80/8=1 x1",
      "4 io w 80/8=1 x1",
      "5 io r 80/8=ff x1",
      "6 io r 81/8=ff x1",
      "service@7 Stall 10",
      "7 io r 81/8=ff x1",
      "9 io r 81/8=ff x1",
      "10 io w 295/8=10 x1",
      "11 io r 296/8=0 x1",
      "12 io r 296/8=7 x1",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(b.trace.accesses().size(), 10u);
  EXPECT_EQ(b.trace.accessCount(), 13u);
}

TEST(Trace, JsonLinesExpandMergedReadsAndSkipServices) {
  Board b;
  b.trace.setEnabled(true);
  b.io.write(0x295, 8, 0x4E);
  b.io.read(0x80, 8);
  b.io.read(0x80, 8);
  b.trace.service("Stall 10");
  b.mmio.write(0x1000, 16, 0x0102);
  b.mmio.read(0x1000, 32);

  std::ostringstream out;
  b.trace.writeJsonLines(out);
  EXPECT_EQ(out.str(),
            "{\"seq\":0,\"kind\":\"io\",\"op\":\"w\",\"addr\":661,\"width\":8,\"value\":78}\n"
            "{\"seq\":1,\"kind\":\"io\",\"op\":\"r\",\"addr\":128,\"width\":8,\"value\":255}\n"
            "{\"seq\":2,\"kind\":\"io\",\"op\":\"r\",\"addr\":128,\"width\":8,\"value\":255}\n"
            "{\"seq\":3,\"kind\":\"mmio\",\"op\":\"w\",\"addr\":4096,\"width\":16,\"value\":258}\n"
            "{\"seq\":4,\"kind\":\"mmio\",\"op\":\"r\",\"addr\":4096,\"width\":32,\"value\":4294967295}\n");
}

TEST(Trace, PortCountersCountWhileRecordingIsOff) {
  Board b;
  ASSERT_FALSE(b.trace.enabled());
  b.io.read(0x80, 8);
  b.io.read(0x80, 16);
  b.io.write(0x80, 8, 0x01);
  b.io.write(0x2E, 8, 0x87);
  b.mmio.read(0x1000, 32);  // memory accesses have no port counter

  EXPECT_TRUE(b.trace.records().empty());
  EXPECT_EQ(b.trace.accessCount(), 5u);
  const auto &ports = b.trace.portCounters();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports.at(0x80).reads, 2u);
  EXPECT_EQ(ports.at(0x80).writes, 1u);
  EXPECT_EQ(ports.at(0x2E).reads, 0u);
  EXPECT_EQ(ports.at(0x2E).writes, 1u);

  b.trace.clear();
  EXPECT_TRUE(b.trace.portCounters().empty());
  EXPECT_EQ(b.trace.accessCount(), 5u);  // the sequence keeps running
}

// ---------------------------------------------------------------------------
// Host IoLib

TEST(HostIoLib, RoutesToTheActiveBoard) {
  Board b;
  SetActiveBoard(&b);
  IoWrite8(0x295, 0x4E);
  IoWrite8(0x296, 0x82);
  EXPECT_EQ(b.hwm.bankSelect(), 0x82);
  EXPECT_EQ(IoRead8(0x296), 0x82);
  EXPECT_EQ(IoRead16(0x80), 0xFFFF);
  EXPECT_EQ(MmioRead32(0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead16(0x1000), 0xFFFF);
  EXPECT_EQ(b.trace.accessCount(), 6u);  // two writes, four reads
  SetActiveBoard(nullptr);
}

TEST(HostIoLib, DestroyedBoardIsNoLongerActive) {
  {
    Board b;
    SetActiveBoard(&b);
  }
  EXPECT_EQ(ActiveBoard(), nullptr);
}

TEST(HostIoLibDeathTest, AccessWithoutActiveBoardAborts) {
  SetActiveBoard(nullptr);
  EXPECT_DEATH(IoRead8(0x80), "IoRead8 called with no active board");
}

// The processor runs on the board's power. Whoever runs driver code says where it
// goes when the power fails; here a jump back to the test.
std::jmp_buf *gPowerLossTarget = nullptr;
[[noreturn]] void BackToTheTest() { std::longjmp(*gPowerLossTarget, 1); }

// A listener that cuts the power during the access with the given seq.
struct PowerCutAt : Trace::Listener {
  Board &board;
  uint64_t seq;
  PowerCutAt(Board &b, uint64_t at) : board(b), seq(at) {}
  void access(uint64_t at, Bus, bool, uint64_t, uint8_t, uint32_t) override {
    if (at == seq) {
      board.losePower();
    }
  }
};

TEST(HostIoLib, DriverCodeRunsNoFurtherThanTheAccessDuringWhichThePowerFails) {
  struct Case {
    const char *name;
    void (*access)();  // the access the power fails in
    uint8_t expectedBankSelect;
  };
  const Case cases[] = {
      {"write", [] { IoWrite8(0x296, 0x83); }, 0x83},
      {"read", [] { (void)IoRead8(0x296); }, 0x82},
      {"MMIO", [] { MmioWrite32(0x1000, 1); }, 0x82},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    SetActiveBoard(&b);
    SetPowerLossStop(&BackToTheTest);
    PowerCutAt cut(b, 2);
    b.trace.setListener(&cut);
    std::jmp_buf target;
    gPowerLossTarget = &target;
    int accesses = 0;
    if (setjmp(target) == 0) {
      IoWrite8(0x295, 0x4E);
      IoWrite8(0x296, 0x82);
      ++accesses;
      c.access();  // access 2: the power goes
      ++accesses;
      IoWrite8(0x296, 0x84);
      ++accesses;
    }
    EXPECT_EQ(accesses, 1);
    EXPECT_FALSE(b.powered());
    EXPECT_EQ(b.trace.accessCount(), 3u);  // the access the power went in completed; none followed
    EXPECT_EQ(b.hwm.bankSelect(), c.expectedBankSelect);

    // On a board without power the processor makes no access at all.
    b.trace.setListener(nullptr);
    if (setjmp(target) == 0) {
      IoWrite8(0x296, 0x85);
      ADD_FAILURE() << "an access on a board without power returned";
    }
    EXPECT_EQ(b.trace.accessCount(), 3u);
    SetPowerLossStop(nullptr);
    SetActiveBoard(nullptr);
  }
}

TEST(HostIoLibDeathTest, APowerFailureWithNothingToStopTheProcessorAborts) {
  Board b;
  SetActiveBoard(&b);
  SetPowerLossStop(nullptr);
  b.losePower();
  EXPECT_DEATH(IoWrite8(0x80, 0x01), "the board lost power in IoWrite8");
  SetActiveBoard(nullptr);
}

}  // namespace
}  // namespace board
