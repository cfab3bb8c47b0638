// Sideband messages through the P2SB bridge: the register sequence, and every way a
// message is refused or fails (opcode, hidden bridge, busy bridge, response status).
#include <string>

#include "PchTestSupport.h"

namespace pch_test {
namespace {

// Port 0x6D and offset 0x0090, as the tests pass them to P2sbSendMessage, land at this address:
// 0xFD000000 | (0x6D << 16) | 0x0090 gives 0xFD6D0090. The tests read the lock register here to
// see what a message changed.
constexpr uint64_t kCfgLock = 0xFD6D0090;  // row 6 of the PCH-H table, dword 0
// This is how many status reads a stuck bridge or a stuck message gets before P2sbSendMessage
// returns EFI_TIMEOUT; the traces below expect exactly this count.
constexpr uint64_t kMaxPolls = 0x0FFFFFFF;

class P2sbMessage : public PchGpioTest {
 protected:
  void SetUp() override {
    PchGpioTest::SetUp();
    // Every test starts from 0x24, so a lock write shows up as a new value and a refused or failed
    // message can be seen to leave 0x24 in place.
    board_.pch.gpio.setReg(kCfgLock, 0x00000024);
  }
  // 0xAA is no response the bridge gives here, so tests that stop before a message starts can
  // check that the response was never written.
  UINT8 response_ = 0xAA;
};

TEST_F(P2sbMessage, LockWriteIsSetUpStartedAndAwaited) {
  // The status reads busy on the two polls after the start bit, and LockMessage's last argument
  // puts those polls into the expected trace; data 0x20 replaces 0x24 instead of adding bits to
  // it.
  board_.pch.p2sb.setMessageBusyPolls(2);

  EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, 0x13, 0x00000020, &response_), EFI_SUCCESS);

  EXPECT_EQ(response_, 0);
  EXPECT_TRUE(SameAccesses(LockMessage(0x6D, 0x0090, 0x20, 0x0000, 2), board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x20u);
}

TEST_F(P2sbMessage, BridgeBusyBeforehandIsWaitedFor) {
  // The bridge reads busy three times before the message is set up, so nothing may be written
  // until a status read shows idle.
  board_.pch.p2sb.setBridgeBusy(3);

  EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, 0x13, 0x00000004, &response_), EFI_SUCCESS);

  Accesses expected = LockMessage(0x6D, 0x0090, 0x04, 0x0000);
  // Three busy polls between the vendor id and the first idle poll.
  expected.list.insert(expected.list.begin() + 1, Access{false, false, kSbiStatus, 16, 0x0001, 3});
  EXPECT_TRUE(SameAccesses(expected, board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x04u);
}

TEST_F(P2sbMessage, OffsetAbove16BitsGoesToTheOffsetHighRegister) {
  // Offset 0x00020090 is split: port 0x6D in the top byte with the low 16 bits gives 0x6D000090,
  // and the high part 0x0002 goes to kSbiExtAddress. The status word carries opcode 0x13 in bits
  // 8-15 (0x1300) and bit 0 starts it (0x1301); the final 0x1302 has bits 2:1 equal to 1, which
  // comes back as the response.
  expectNoViolations_ = false;  // the board has no register there

  EXPECT_EQ(P2sbSendMessage(0x6D, 0x00020090, 0x13, 0x00000001, &response_), EFI_DEVICE_ERROR);

  EXPECT_TRUE(SameAccesses(Accesses()
                               .r16(kP2sbVendorId, 0x8086)
                               .r16(kSbiStatus, 0x0000)
                               .w32(kSbiAddress, 0x6D000090)
                               .w32(kSbiExtAddress, 0x00000002)
                               .r16(kSbiStatus, 0x0000)
                               .w16(kSbiStatus, 0x1300)
                               .w16(kSbiRouting, 0xF000)
                               .w32(kSbiData, 0x00000001)
                               .r16(kSbiStatus, 0x1300)
                               .w16(kSbiStatus, 0x1301)
                               .r16(kSbiStatus, 0x1302),
                           board_.trace));
  EXPECT_EQ(response_, 1);
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
  // The ext-address write hits a register the board lacks, which records exactly one violation.
  EXPECT_EQ(board_.pch.p2sb.violations().size(), 1u);
}

TEST_F(P2sbMessage, UnknownOpcodesAreRefusedBeforeAnyAccess) {
  // The opcode is checked as a full 32-bit value: 0x113 and 0x80000013 are refused even though
  // their low byte is the accepted 0x13.
  for (UINT32 opcode : {0x02u, 0x03u, 0x08u, 0x12u, 0x14u, 0x113u, 0x80000013u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, opcode, 0, &response_), EFI_INVALID_PARAMETER);
    EXPECT_EQ(response_, 0xAA);
  }
  EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
}

TEST_F(P2sbMessage, OtherAcceptedOpcodesAreSentAndThisBridgeRejectsThem) {
  expectNoViolations_ = false;  // this PCH carries only GPIO lock writes
  // The bridge keeps its status word between messages, so the first reads of each round show what
  // the previous round left.
  uint16_t idle = 0x0000;
  // These opcodes pass the check, as 0x13 does; 0x02, 0x03 and 0x08 are refused in the test above.
  for (UINT32 opcode : {0x00u, 0x01u, 0x04u, 0x05u, 0x06u, 0x07u}) {
    SCOPED_TRACE(opcode);
    board_.trace.clear();

    EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, opcode, 0, &response_), EFI_DEVICE_ERROR);

    EXPECT_EQ(response_, 1);
    // The low seven bits of the leftover status are kept and the opcode goes to bits 8-15. For
    // example, opcode 0x00 leaves 0x0002, so opcode 0x01 writes 0x0102 and then starts with
    // 0x0103.
    const uint16_t status = static_cast<uint16_t>((idle & 0x7F) | (opcode << 8));
    EXPECT_TRUE(SameAccesses(Accesses()
                                 .r16(kP2sbVendorId, 0x8086)
                                 .r16(kSbiStatus, idle)
                                 .w32(kSbiAddress, 0x6D000090)
                                 .w32(kSbiExtAddress, 0)
                                 .r16(kSbiStatus, idle)
                                 .w16(kSbiStatus, status)
                                 .w16(kSbiRouting, 0xF000)
                                 .w32(kSbiData, 0)
                                 .r16(kSbiStatus, status)
                                 .w16(kSbiStatus, status | 1)
                                 .r16(kSbiStatus, (status & ~0x6) | 0x2),
                             board_.trace));
    idle = static_cast<uint16_t>((status & ~0x6) | 0x2);
  }
  // Each of the six rejected opcodes adds one violation.
  EXPECT_EQ(board_.pch.p2sb.violations().size(), 6u);
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
}

TEST_F(P2sbMessage, HiddenBridgeIsADeviceError) {
  // A hidden bridge answers the vendor-id read with 0xFFFF; the send stops there and does not
  // write the response.
  board_.pch.p2sb.setHidden(true);

  EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, 0x13, 0, &response_), EFI_DEVICE_ERROR);

  EXPECT_EQ(response_, 0xAA);
  EXPECT_TRUE(SameAccesses(Accesses().r16(kP2sbVendorId, 0xFFFF), board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
}

TEST_F(P2sbMessage, FailedResponseIsADeviceErrorAndChangesNothing) {
  // Each failing status from 1 to 3 comes back as the response. The lock register is reseeded to
  // 0x24 and the trace is cleared in every round, so each round is judged alone.
  for (uint8_t status : {1, 2, 3}) {
    SCOPED_TRACE(int{status});
    board_.powerOn();
    board_.pch.gpio.setReg(kCfgLock, 0x00000024);
    board_.pch.p2sb.setResponseStatus(status);
    board_.trace.clear();

    EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, 0x13, 0x00000020, &response_), EFI_DEVICE_ERROR);

    EXPECT_EQ(response_, status);
    EXPECT_TRUE(SameAccesses(LockMessage(0x6D, 0x0090, 0x20, 0x0000, 0, status), board_.trace));
    EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
  }
}

// The bridge never becomes idle: exactly 0x0FFFFFFF status reads, then a timeout with
// nothing written and the response untouched.
TEST_F(P2sbMessage, StuckBridgeTimesOutBeforeWritingAnything) {
  // The bridge never reads idle, so the timeout comes while it is still waiting, before any
  // address or data write.
  board_.pch.p2sb.setBridgeBusy(board::P2sbBridge::kNeverClears);

  EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, 0x13, 0, &response_), EFI_TIMEOUT);

  EXPECT_EQ(response_, 0xAA);
  EXPECT_TRUE(SameAccesses(Accesses().r16(kP2sbVendorId, 0x8086).r16(kSbiStatus, 0x0001, kMaxPolls), board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
}

// The started message never completes: the response stays "pending" (4).
TEST_F(P2sbMessage, MessageThatNeverCompletesTimesOutPending) {
  // The message is started, but its status never clears after the start bit.
  board_.pch.p2sb.setMessageBusyPolls(board::P2sbBridge::kNeverClears);

  EXPECT_EQ(P2sbSendMessage(0x6D, 0x0090, 0x13, 0x00000020, &response_), EFI_TIMEOUT);

  EXPECT_EQ(response_, 4);
  Accesses expected = LockMessage(0x6D, 0x0090, 0x20, 0x0000, kMaxPolls);
  expected.list.pop_back();  // it never reads idle again
  EXPECT_TRUE(SameAccesses(expected, board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
}

}  // namespace
}  // namespace pch_test
