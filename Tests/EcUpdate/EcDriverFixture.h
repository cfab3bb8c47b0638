// For programs that link the EC update driver's code directly: a board with the
// scripted EC ports, the emulated services, and every module global of the driver
// back at its load-time value before each test.
#pragma once

#include <Library/UefiBootServicesTableLib.h>
#include <gtest/gtest.h>

#include "Board/Board.h"
#include "EcUpdateDxe/EcBootMode.h"
#include "EcUpdateDxe/EcIdentity.h"
#include "EcUpdateDxe/FlashDevice/FlashDevice.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "ScriptedEcPorts.h"
#include "TraceMatchers.h"
#include "Uefi/UefiEmulation.h"

namespace testing_support {

// Hand-written expected port accesses of the EC host interface on channel 4 (status
// and command port 0x66, data port 0x62, memory window 0xAA1..0xAA3) in the
// scripted EC's terms: a free status reads 0x00, a busy one 0x02.
class EcAccesses {
 public:
  EcAccesses &w(uint16_t port, uint32_t value) { return add(W(port, value)); }
  EcAccesses &r(uint16_t port, uint32_t value) { return add(R(port, value)); }
  // EcIoDelay: 30 pairs of writes to the delay port.
  EcAccesses &delay(unsigned times = 1) {
    for (unsigned t = 0; t < times * 30; ++t) {
      w(0xEB, 0x55).w(0xEB, 0xAA);
    }
    return *this;
  }
  // Status polls that find the input side busy, each followed by a delay.
  EcAccesses &busyPolls(unsigned polls) {
    for (unsigned p = 0; p < polls; ++p) {
      r(0x66, 0x02).delay();
    }
    return *this;
  }
  // A command or data byte the EC takes at once: free, the byte, free again.
  EcAccesses &command(uint8_t byte) { return r(0x66, 0x00).w(0x66, byte).r(0x66, 0x00); }
  EcAccesses &data(uint8_t byte) { return r(0x66, 0x00).w(0x62, byte).r(0x66, 0x00); }
  // One byte of EC memory through channel 4's window.
  EcAccesses &memoryRead(uint16_t address, uint8_t value) {
    return w(0xAA1, address >> 8).delay().w(0xAA2, address & 0xFF).delay().r(0xAA3, value).delay();
  }
  EcAccesses &memoryWrite(uint16_t address, uint8_t value) {
    return w(0xAA1, address >> 8).delay().w(0xAA2, address & 0xFF).delay().w(0xAA3, value).delay();
  }

  std::vector<Io> list;

 private:
  EcAccesses &add(Io io) {
    list.push_back(io);
    return *this;
  }
};

inline void ResetEcUpdateModuleState(uefi::Emulation &emulation) {
  // The service tables as the entry point keeps them (without an image handle).
  UefiBootServicesTableLibConstructor(nullptr, emulation.systemTable());
  gHobList = nullptr;
  gCurrentFlashDevice = nullptr;
  gEcUpdateDecision = EC_DECISION_NONE;
  gPchSeriesCache = PchSeriesUnknown;
}

class EcDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board::SetActiveBoard(&board_);
    ResetEcUpdateModuleState(emulation_);
    board_.trace.setEnabled(true);
  }
  void TearDown() override {
    EXPECT_EQ(board_.violationCount(), 0u);
    EXPECT_TRUE(emulation_.usageErrors().empty());
    board::SetActiveBoard(nullptr);
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  std::vector<Io> accesses() const { return PortAccesses(board_.trace); }

  board::Board board_;
  uefi::VariableStore variables_;
  uefi::Emulation emulation_{variables_, &board_.trace};
  ScriptedEcPorts ports_{board_};
  ScriptedEcInterface &ec_ = ports_.ec;
};

}  // namespace testing_support
