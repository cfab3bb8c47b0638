// For programs that link the EC update driver's code directly: a board with its EC
// model, the emulated services, and every module global of the driver back at its
// load-time value before each test.
#pragma once

#include <Library/UefiBootServicesTableLib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board/Board.h"
#include "BoardViolations.h"
#include "EcModuleState.h"
#include "TraceMatchers.h"

namespace testing_support {

// Hand-written expected port accesses of the EC host interface on channel 4 (status
// and command port 0x66, data port 0x62, memory window 0xAA1..0xAA3) as the board's
// EC answers them: a free status reads 0x00, one with a byte still in the input
// buffer 0x02, one with a reply byte waiting 0x01.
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
  // Status polls that find the input side busy (by default: a byte still in the
  // input buffer), each followed by a delay.
  EcAccesses &busyPolls(unsigned polls, uint8_t status = 0x02) {
    for (unsigned p = 0; p < polls; ++p) {
      r(0x66, status).delay();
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

// A latency that keeps a byte in the EC's input buffer through every one of the
// driver's 1024 polls after writing it: the driver gives up, and the EC takes the
// byte at the next status read.
inline constexpr uint64_t kTakenAfterTheDriverGivesUp = 1024;

class EcDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board::SetActiveBoard(&board_);
    ResetEcUpdateModuleState(emulation_);
    board_.trace.setEnabled(true);
  }
  void TearDown() override {
    // The driver keeps to the EC's handshake: no byte refused or lost, nothing read
    // that was not offered.
    EXPECT_EQ(ViolationTexts(board_), std::vector<std::string>{});
    EXPECT_TRUE(emulation_.usageErrors().empty());
    board::SetActiveBoard(nullptr);
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  std::vector<Io> accesses() const { return PortAccesses(board_.trace); }
  // The EC's record of the transactions it took: "0x81 0xFF 0x00", "0xA1" ...
  std::vector<std::string> received() const { return ec_.commands.receivedText(); }
  // One more status read, as the host's next poll would make: the EC takes a byte
  // whose latency has run out. For the end of a test only (it adds to the trace).
  void pollStatusOnce() { board_.io.read(board::Ec::kCommandPort, 8); }

  board::Board board_;
  uefi::VariableStore variables_;
  uefi::Emulation emulation_{variables_, &board_.trace};
  board::Ec &ec_ = board_.ec;
};

}  // namespace testing_support
