// Pad and group register writes with their lock handling, the packed pad settings and
// the direction change, checked as the exact register sequences the PCH needs and as
// the pad's resulting state.
#include <string>

#include "PchTestSupport.h"

namespace pch_test {
namespace {

constexpr GpioPadId kPad = 0x03060002;  // row 6 of the PCH-H table, pad 2: bit 2 of dword 0
constexpr GpioGroupId kGroup = 0x0306;
constexpr uint64_t kDw0 = 0xFD6D0920;
constexpr uint64_t kDw1 = 0xFD6D0924;
constexpr uint64_t kDw2 = 0xFD6D0928;
constexpr uint64_t kPadOwn = 0xFD6D0038;
constexpr uint64_t kHostSwOwn = 0xFD6D00C8;
constexpr uint64_t kGpeEn = 0xFD6D0168;
constexpr uint64_t kSmiEn = 0xFD6D01A8;
constexpr uint64_t kCfgLock = 0xFD6D0090;
constexpr uint64_t kTxLock = 0xFD6D0094;
constexpr uint8_t kPort = 0x6D;

// ---------------------------------------------------------------------------
// GpioChangePadDirection

// Pad 2 of row 6, an input routed to SMI, with its configuration and output state
// locked (pad 5 shares the configuration lock dword, pad 3 the output one).
class LockedPad : public PchGpioTest {
 protected:
  void SetUp() override {
    PchGpioTest::SetUp();
    board_.pch.p2sb.setMessageBusyPolls(1);
    // Reset config 1, RX raw override, RX event 1, RX invert, route to SMI, TX
    // disabled, an unrelated bit 4, input high, output state 1.
    board_.pch.gpio.setReg(kDw0, 0x52840113);
    board_.pch.gpio.setReg(kDw1, 0x000030A5);  // termination 0b1100 and other bits
    board_.pch.gpio.setReg(kDw2, 0x12345678);
    board_.pch.gpio.setReg(kPadOwn, 0x00003000);  // pad 3 belongs to another agent, pad 2 to the host
    board_.pch.gpio.setReg(kHostSwOwn, 0x00000010);
    board_.pch.gpio.setReg(kCfgLock, 0x00000024);
    board_.pch.gpio.setReg(kTxLock, 0x0000000C);
    // Enables opposite to the pad's routing: GPE set (not routed to SCI), SMI clear.
    board_.pch.gpio.setReg(kGpeEn, 0x00000084);
    board_.pch.gpio.setReg(kSmiEn, 0x00000040);
  }
};

TEST_F(LockedPad, OutputDirectionOpensEachLockAroundItsWriteOnly) {
  EXPECT_EQ(GpioChangePadDirection(kPad, GPIO_DIRECTION_OUTPUT), EFI_SUCCESS);

  Accesses expected;
  // Settings read: owner, three dwords, host ownership, both locks; owner again.
  expected.r16(kLpcDeviceId, 0xA305)
      .r32(kPadOwn, 0x3000)
      .r32(kDw0, 0x52840113)
      .r32(kDw1, 0x30A5)
      .r32(kDw2, 0x12345678)
      .r32(kHostSwOwn, 0x10)
      .r32(kCfgLock, 0x24)
      .r32(kTxLock, 0x0C)
      .r32(kPadOwn, 0x3000);
  // Dword 0: configuration and output state change, so both locks open around it.
  expected.r32(kCfgLock, 0x24).r32(kCfgLock, 0x24).then(LockMessage(kPort, 0x90, 0x20, 0x0000, 1));
  expected.r32(kTxLock, 0x0C).r32(kTxLock, 0x0C).then(LockMessage(kPort, 0x94, 0x08, 0x1300, 1));
  expected.rw32(kDw0, 0x52840113, 0x52840213);
  expected.r32(kCfgLock, 0x20).then(LockMessage(kPort, 0x90, 0x24, 0x1300, 1));
  expected.r32(kTxLock, 0x08).then(LockMessage(kPort, 0x94, 0x0C, 0x1300, 1));
  // Dword 1: termination only, under the configuration lock.
  expected.r32(kCfgLock, 0x24).r32(kCfgLock, 0x24).then(LockMessage(kPort, 0x90, 0x20, 0x1300, 1));
  expected.rw32(kDw1, 0x30A5, 0x30A5);
  expected.r32(kCfgLock, 0x20).then(LockMessage(kPort, 0x90, 0x24, 0x1300, 1));
  // Dword 2: nothing asked, written back as read, no lock touched.
  expected.rw32(kDw2, 0x12345678, 0x12345678);
  // Routed to SMI: host-software owned.
  expected.rw32(kHostSwOwn, 0x10, 0x14);
  // GPE enable: every locked pad of the dword opened around the write.
  expected.r32(kCfgLock, 0x24).r32(kCfgLock, 0x24).then(LockMessage(kPort, 0x90, 0x00, 0x1300, 1));
  expected.rw32(kGpeEn, 0x84, 0x80);
  expected.r32(kCfgLock, 0x00).then(LockMessage(kPort, 0x90, 0x24, 0x1300, 1));
  // Row 6 has no NMI registers and the pad is not routed to NMI; SMI enable follows.
  expected.r32(kCfgLock, 0x24).r32(kCfgLock, 0x24).then(LockMessage(kPort, 0x90, 0x00, 0x1300, 1));
  expected.rw32(kSmiEn, 0x40, 0x44);
  expected.r32(kCfgLock, 0x00).then(LockMessage(kPort, 0x90, 0x24, 0x1300, 1));
  EXPECT_TRUE(SameAccesses(expected, board_.trace));

  // TX enabled, RX disabled; every other bit as before.
  EXPECT_EQ(board_.pch.gpio.reg(kDw0), 0x52840213u);
  EXPECT_EQ(board_.pch.gpio.reg(kDw1), 0x000030A5u);
  EXPECT_EQ(board_.pch.gpio.reg(kDw2), 0x12345678u);
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
  EXPECT_EQ(board_.pch.gpio.reg(kTxLock), 0x0Cu);
  EXPECT_EQ(board_.pch.gpio.reg(kHostSwOwn), 0x14u);
  EXPECT_EQ(board_.pch.gpio.reg(kGpeEn), 0x80u);
  EXPECT_EQ(board_.pch.gpio.reg(kSmiEn), 0x44u);
  EXPECT_EQ(board_.pch.p2sb.messagesCompleted(), 10u);
}

TEST_F(LockedPad, InvalidDirectionReadsTheSettingsAndWritesNothing) {
  for (UINT32 direction : {0u, 4u, 6u, 10u, 12u, 0x45u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(direction);
    gPchSeriesCache = PchSeriesUnknown;
    board_.trace.clear();

    EXPECT_EQ(GpioChangePadDirection(kPad, direction), EFI_INVALID_PARAMETER);

    EXPECT_TRUE(SameAccesses(Accesses()
                                 .r16(kLpcDeviceId, 0xA305)
                                 .r32(kPadOwn, 0x3000)
                                 .r32(kDw0, 0x52840113)
                                 .r32(kDw1, 0x30A5)
                                 .r32(kDw2, 0x12345678)
                                 .r32(kHostSwOwn, 0x10)
                                 .r32(kCfgLock, 0x24)
                                 .r32(kTxLock, 0x0C),
                             board_.trace));
  }
}

TEST_F(LockedPad, SciRoutingNeedsAnOpenConfigurationLock) {
  // Routed to SCI instead of SMI; enables opposite to that routing.
  board_.pch.gpio.setReg(kDw0, 0x52880113);
  board_.pch.gpio.setReg(kGpeEn, 0x00000000);
  board_.pch.gpio.setReg(kSmiEn, 0x00000044);

  EXPECT_EQ(GpioChangePadDirection(kPad, GPIO_DIRECTION_OUTPUT), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteCount(board_.trace), 0u);
  EXPECT_EQ(board_.pch.gpio.reg(kDw0), 0x52880113u);

  // With the pad's configuration lock open the same request goes through.
  board_.pch.gpio.setReg(kCfgLock, 0x00000020);
  EXPECT_EQ(GpioChangePadDirection(kPad, GPIO_DIRECTION_OUTPUT), EFI_SUCCESS);
  EXPECT_EQ(board_.pch.gpio.reg(kDw0), 0x52880213u);
  EXPECT_EQ(board_.pch.gpio.reg(kGpeEn), 0x04u);
  EXPECT_EQ(board_.pch.gpio.reg(kSmiEn), 0x40u);       // not routed to SMI: cleared
  EXPECT_EQ(board_.pch.gpio.reg(kHostSwOwn), 0x10u);   // not routed to SMI: as read
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x20u);
  EXPECT_EQ(board_.pch.gpio.reg(kTxLock), 0x0Cu);
}

TEST_F(PchGpioTest, NmiRoutingInAGroupWithoutNmiRegistersStopsAfterTheGpeEnable) {
  // An input routed to NMI; only pad 5 of the dword has its configuration locked.
  board_.pch.gpio.setReg(kDw0, 0x40020100);
  board_.pch.gpio.setReg(kCfgLock, 0x00000020);
  board_.pch.gpio.setReg(kGpeEn, 0x00000004);
  board_.pch.gpio.setReg(kSmiEn, 0x00000004);

  EXPECT_EQ(GpioChangePadDirection(kPad, GPIO_DIRECTION_OUTPUT), EFI_UNSUPPORTED);

  EXPECT_TRUE(SameAccesses(Accesses()
                               .r16(kLpcDeviceId, 0xA305)
                               .r32(kPadOwn, 0)
                               .r32(kDw0, 0x40020100)
                               .r32(kDw1, 0)
                               .r32(kDw2, 0)
                               .r32(kHostSwOwn, 0)
                               .r32(kCfgLock, 0x20)
                               .r32(kTxLock, 0)
                               .r32(kPadOwn, 0)
                               // Neither of the pad's locks is closed: no message.
                               .r32(kCfgLock, 0x20)
                               .r32(kTxLock, 0)
                               .rw32(kDw0, 0x40020100, 0x40020200)
                               .r32(kCfgLock, 0x20)
                               .rw32(kDw1, 0, 0)
                               .rw32(kDw2, 0, 0)
                               .rw32(kHostSwOwn, 0, 0)
                               // Pad 5's closed lock is not touched by the write.
                               .r32(kCfgLock, 0x20)
                               .rw32(kGpeEn, 0x04, 0x00),
                           board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kDw0), 0x40020200u);
  EXPECT_EQ(board_.pch.gpio.reg(kSmiEn), 0x04u);
  EXPECT_EQ(board_.pch.p2sb.messagesCompleted(), 0u);
}

TEST_F(PchGpioTest, PchHPadOnAPchLpWritesNothing) {
  board_.pch.setSeries(board::Pch::Series::Lp);

  EXPECT_EQ(GpioChangePadDirection(kPad, GPIO_DIRECTION_OUTPUT), EFI_UNSUPPORTED);
  EXPECT_TRUE(SameAccesses(Accesses().r16(kLpcDeviceId, 0x9D84), board_.trace));
}

TEST_F(PchGpioTest, PadOfAnotherOwnerIsNeitherReadNorWritten) {
  for (uint8_t owner : {1, 2, 3}) {
    SCOPED_TRACE(int{owner});
    board_.pch.gpio.setPadOwner(kPad, owner);
    gPchSeriesCache = PchSeriesUnknown;
    board_.trace.clear();

    EXPECT_EQ(GpioChangePadDirection(kPad, GPIO_DIRECTION_OUTPUT), EFI_UNSUPPORTED);
    GpioPadSettings settings = {0, 0};
    EXPECT_EQ(GpioReadPadSettings(kPad, &settings), EFI_UNSUPPORTED);
    EXPECT_EQ(GpioApplyPadSettings(kPad, {0x0000EFFF, 0x00007E1F}), EFI_UNSUPPORTED);
    EXPECT_EQ(settings.W0, 0u);
    EXPECT_EQ(settings.W1, 0u);

    EXPECT_TRUE(SameAccesses(Accesses().r16(kLpcDeviceId, 0xA305).r32(kPadOwn, uint32_t{owner} << 8, 3),
                             board_.trace));
  }
}

// ---------------------------------------------------------------------------
// GpioWritePadDword

TEST_F(PchGpioTest, OutputStateWriteOpensOnlyTheOutputLock) {
  board_.pch.gpio.setReg(kDw0, 0x40000103);
  board_.pch.gpio.setReg(kCfgLock, 0x00000004);
  board_.pch.gpio.setReg(kTxLock, 0x00000084);

  EXPECT_EQ(GpioWritePadDword(kPad, 0, 0xFFFFFFFE, 0), EFI_SUCCESS);

  EXPECT_TRUE(SameAccesses(Accesses()
                               .r16(kLpcDeviceId, 0xA305)
                               .r32(kTxLock, 0x84)
                               .r32(kTxLock, 0x84)
                               .then(LockMessage(kPort, 0x94, 0x80, 0x0000))
                               .rw32(kDw0, 0x40000103, 0x40000102)
                               .r32(kTxLock, 0x80)
                               .then(LockMessage(kPort, 0x94, 0x84, 0x1300)),
                           board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kDw0), 0x40000102u);
  EXPECT_EQ(board_.pch.gpio.reg(kTxLock), 0x84u);
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x04u);
}

// A P2SB bridge that cannot carry the unlock message, and what each does to it.
struct BridgeFaultCase {
  const char *name;
  void (*inject)(board::Pch &pch);
  EFI_STATUS status;  // of the failed unlock
};
void PrintTo(const BridgeFaultCase &c, std::ostream *out) { *out << c.name; }

const BridgeFaultCase kBridgeFaults[] = {
    {"Hidden", [](board::Pch &pch) { pch.p2sb.setHidden(true); }, EFI_DEVICE_ERROR},
    // Busy for exactly the polls of one wait: the unlock times out, the bridge is
    // free again for the lock that follows the write.
    {"BusyForOneWait", [](board::Pch &pch) { pch.p2sb.setBridgeBusy(P2SB_MAX_POLLS); }, EFI_TIMEOUT},
    {"AnswersAnError", [](board::Pch &pch) { pch.p2sb.setResponseStatus(1); }, EFI_DEVICE_ERROR},
};

// The accesses of the unlock and of the lock that follows the write (pad 2's
// configuration lock, dword 0 of row 6 holding 0x04), as each bridge takes them.
Accesses FailedUnlockAccesses(const std::string &bridge) {
  if (bridge == "Hidden") {
    return Accesses().r16(kP2sbVendorId, 0xFFFF);
  }
  if (bridge == "BusyForOneWait") {
    return Accesses().r16(kP2sbVendorId, 0x8086).r16(kSbiStatus, 0x0001, P2SB_MAX_POLLS);
  }
  return LockMessage(kPort, 0x90, 0x00, 0x0000, 0, 1);  // refused: response 1
}
Accesses RelockAccesses(const std::string &bridge) {
  if (bridge == "Hidden") {
    return Accesses().r16(kP2sbVendorId, 0xFFFF);
  }
  if (bridge == "BusyForOneWait") {
    return LockMessage(kPort, 0x90, 0x04, 0x0000);
  }
  // The refused unlock left response 1 in the status word.
  return LockMessage(kPort, 0x90, 0x04, 0x1302, 0, 1);
}

class FailedUnlock : public PchGpioTest, public ::testing::WithParamInterface<BridgeFaultCase> {};

TEST_P(FailedUnlock, PadWriteStillHappensIsDroppedByTheLockAndReportsTheError) {
  const BridgeFaultCase &c = GetParam();
  board_.pch.gpio.setReg(kDw1, 0x000030A5);
  board_.pch.gpio.setReg(kCfgLock, 0x00000004);
  c.inject(board_.pch);
  expectNoViolations_ = false;

  EXPECT_EQ(GpioWritePadDword(kPad, 1, ~0x3C00u, 0x1400), c.status);

  EXPECT_TRUE(SameAccesses(Accesses()
                               .r16(kLpcDeviceId, 0xA305)
                               .r32(kCfgLock, 0x04)
                               .r32(kCfgLock, 0x04)
                               .then(FailedUnlockAccesses(c.name))
                               .rw32(kDw1, 0x30A5, 0x14A5)
                               .r32(kCfgLock, 0x04)
                               .then(RelockAccesses(c.name)),
                           board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kDw1), 0x000030A5u);  // lost under the closed lock
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x04u);
  ASSERT_EQ(board_.pch.gpio.violations().size(), 1u);
  EXPECT_NE(board_.pch.gpio.violations()[0].what.find("closed pad lock"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bridges, FailedUnlock, ::testing::ValuesIn(kBridgeFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The direction change on the locked pad: the first unlock it needs is that of
// dword 0's configuration; with the bridge unable to carry it, the new direction is
// written but dropped, and the call fails with the unlock's error instead of
// reporting success.
class LockedPadFailedUnlock : public LockedPad, public ::testing::WithParamInterface<BridgeFaultCase> {};

TEST_P(LockedPadFailedUnlock, DirectionChangeFailsWithTheUnlocksError) {
  const BridgeFaultCase &c = GetParam();
  c.inject(board_.pch);
  expectNoViolations_ = false;

  EXPECT_EQ(GpioChangePadDirection(kPad, GPIO_DIRECTION_OUTPUT), c.status);

  // TX enabled and RX disabled was written to dword 0, once, and dropped.
  size_t dw0Writes = 0;
  for (const Access &a : Recorded(board_.trace)) {
    if (a.write && a.addr == kDw0) {
      EXPECT_EQ(a.value, 0x52840213u);
      dw0Writes++;
    }
  }
  EXPECT_EQ(dw0Writes, 1u);
  EXPECT_EQ(board_.pch.gpio.reg(kDw0), 0x52840113u);
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x24u);
  EXPECT_EQ(board_.pch.gpio.reg(kTxLock), 0x0Cu);
  ASSERT_GE(board_.pch.gpio.violations().size(), 1u);
  EXPECT_NE(board_.pch.gpio.violations()[0].what.find("closed pad lock"), std::string::npos)
      << board_.pch.gpio.violations()[0].what;
}

INSTANTIATE_TEST_SUITE_P(Bridges, LockedPadFailedUnlock, ::testing::ValuesIn(kBridgeFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PchGpioTest, PadDwordOfARowPastTheTableIsNotWritten) {
  for (GpioPadId pad : {0x03110000u, 0x03FF0002u}) {
    SCOPED_TRACE(pad);
    primeSeries();
    GpioWritePadDword(pad, 0, 0, 0xFFFFFFFF);
    EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
  }
}

// ---------------------------------------------------------------------------
// GpioWriteGroupReg

TEST_F(PchGpioTest, HostOwnershipIsWrittenWithoutLockHandling) {
  board_.pch.gpio.setReg(kHostSwOwn, 0x00000010);
  board_.pch.gpio.setReg(kCfgLock, 0x00000004);
  primeSeries();

  GpioWriteGroupReg(RegHostSwOwn, kGroup, 0, ~0x4u, 0x4);

  EXPECT_TRUE(SameAccesses(Accesses().rw32(kHostSwOwn, 0x10, 0x14), board_.trace));
}

TEST_F(PchGpioTest, EnableWriteIsDroppedWhenTheUnlockFails) {
  board_.pch.gpio.setReg(kGpeEn, 0x00000000);
  board_.pch.gpio.setReg(kCfgLock, 0x00000004);
  board_.pch.p2sb.setHidden(true);
  primeSeries();

  GpioWriteGroupReg(RegGpeEn, kGroup, 0, ~0x4u, 0x4);

  EXPECT_TRUE(SameAccesses(Accesses().r32(kCfgLock, 0x04).r32(kCfgLock, 0x04).r16(kP2sbVendorId, 0xFFFF),
                           board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kGpeEn), 0u);
}

struct NoWriteCase {
  const char *name;
  board::Pch::Series series;
  GpioRegKind kind;
  GpioGroupId group;
};
void PrintTo(const NoWriteCase &c, std::ostream *out) { *out << c.name; }

class GroupRegNotWritten : public PchGpioTest, public ::testing::WithParamInterface<NoWriteCase> {};

TEST_P(GroupRegNotWritten, NoAccessAtAll) {
  const NoWriteCase &c = GetParam();
  board_.pch.setSeries(c.series);
  primeSeries();

  GpioWriteGroupReg(c.kind, c.group, 0, 0, 0xFFFFFFFF);

  EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupRegNotWritten,
    ::testing::Values(NoWriteCase{"CfgLockKind", board::Pch::Series::H, RegCfgLock, 0x0306},
                      NoWriteCase{"TxLockKind", board::Pch::Series::H, RegTxLock, 0x0306},
                      NoWriteCase{"Kind8", board::Pch::Series::H, static_cast<GpioRegKind>(8), 0x0306},
                      NoWriteCase{"NoGpeInRow13", board::Pch::Series::H, RegGpeEn, 0x030D},
                      NoWriteCase{"NoNmiInRow6", board::Pch::Series::H, RegNmiEn, 0x0306},
                      NoWriteCase{"NoSmiStsInRow0", board::Pch::Series::H, RegSmiSts, 0x0300},
                      NoWriteCase{"HostSwOwnRow17OnH", board::Pch::Series::H, RegHostSwOwn, 0x0311},
                      NoWriteCase{"GpeEnRow17OnH", board::Pch::Series::H, RegGpeEn, 0x0311},
                      NoWriteCase{"SmiEnRowFFOnH", board::Pch::Series::H, RegSmiEn, 0x03FF},
                      NoWriteCase{"HostSwOwnRow15OnLp", board::Pch::Series::Lp, RegHostSwOwn, 0x040F},
                      NoWriteCase{"NmiEnRow16OnLp", board::Pch::Series::Lp, RegNmiEn, 0x0410}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Lock registers

TEST_F(PchGpioTest, LockAndUnlockSendTheUpdatedLockDword) {
  board_.pch.gpio.setReg(kCfgLock, 0x0000002D);
  board_.pch.gpio.setReg(kTxLock, 0x00000001);
  primeSeries();

  EXPECT_EQ(GpioCfgUnlock(kGroup, 0, 0x24), EFI_SUCCESS);
  EXPECT_EQ(GpioTxLock(kGroup, 0, 0x06), EFI_SUCCESS);
  EXPECT_EQ(GpioModifyLockReg(RegTxLock, kGroup, 0, 0xFFFFFFF0, 0x80), EFI_SUCCESS);

  EXPECT_TRUE(SameAccesses(Accesses()
                               .r32(kCfgLock, 0x2D)
                               .then(LockMessage(kPort, 0x90, 0x09, 0x0000))
                               .r32(kTxLock, 0x01)
                               .then(LockMessage(kPort, 0x94, 0x07, 0x1300))
                               .r32(kTxLock, 0x07)
                               .then(LockMessage(kPort, 0x94, 0x80, 0x1300)),
                           board_.trace));
  EXPECT_EQ(board_.pch.gpio.reg(kCfgLock), 0x09u);
  EXPECT_EQ(board_.pch.gpio.reg(kTxLock), 0x80u);
}

TEST_F(PchGpioTest, LockOperationsOutsideTheTableDoNothing) {
  struct Case {
    GpioGroupId group;
    UINT32 dword;
  };
  for (const Case &c : {Case{0x0306, 1}, Case{0x0311, 0}, Case{0x0406, 0}, Case{0x02FF, 0}, Case{0x030C, 2}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << " dword " << c.dword);
    primeSeries();
    EXPECT_EQ(GpioCfgUnlock(c.group, c.dword, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioCfgLock(c.group, c.dword, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioTxUnlock(c.group, c.dword, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioTxLock(c.group, c.dword, 1), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
  }
}

TEST_F(PchGpioTest, ModifyLockRegTakesOnlyLockKindsOfExistingRows) {
  primeSeries();
  for (UINT32 kind : {0u, 1u, 2u, 3u, 4u, 5u, 8u}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(GpioModifyLockReg(static_cast<GpioRegKind>(kind), kGroup, 0, 0, 1), EFI_UNSUPPORTED);
  }
  EXPECT_EQ(GpioModifyLockReg(RegCfgLock, 0x0311, 0, 0, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(GpioModifyLockReg(RegTxLock, 0x03FF, 0, 0, 1), EFI_UNSUPPORTED);
  EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
}

// ---------------------------------------------------------------------------
// Packed settings

TEST(PadSettings, FromRegsFillsItsFieldsAndLeavesTheRest) {
  GpioPadSettings settings = {0xFFFFFFFF, 0xFFFFFFFF};

  GpioSettingsFromRegs(0x52840113, 0x000030A5, 0xFFFFFFFF, &settings);

  // W0: reset code 3; RX event 1 with flag; route SMI with flag; RX invert with flag;
  // TX disabled, RX enabled with flag; mode 0 with flag; output 1 with flag; bits 5..6
  // (ownership) as they were.
  EXPECT_EQ(settings.W0, 0x0332EDE1u);
  // W1: termination 0b1100 with flag, RX raw override 1 with flag; bits 9..12 (locks)
  // and 22..31 as they were.
  EXPECT_EQ(settings.W1, 0xFFC07E19u);
}

enum class Change { None, Output, Input, TxLow, Term5, Mode2, Reset5, Reset7Output, RxRawOff, RouteSci };

// The change asked for, in the packed layout's own terms.
void Ask(Change change, GpioPadSettings &s) {
  switch (change) {
    case Change::None: break;
    case Change::Output: s.W0 = (s.W0 & ~0x1F80u) | (5u << 7); break;
    case Change::Input: s.W0 = (s.W0 & ~0x1F80u) | (11u << 7); break;
    case Change::TxLow: s.W0 = (s.W0 & ~0x6000u) | 0x2000u; break;
    case Change::Term5: s.W1 = (s.W1 & ~0x1FFu) | 0x00Bu; break;
    case Change::Mode2: s.W0 = (s.W0 & ~0x1Fu) | 0x05u; break;
    case Change::Reset5: s.W0 = (s.W0 & 0x00FFFFFFu) | 0x05000000u; break;
    case Change::Reset7Output: s.W0 = (s.W0 & 0x00FFFFFFu & ~0x1F80u) | 0x07000000u | (5u << 7); break;
    case Change::RxRawOff: s.W1 = (s.W1 & ~0x3FE000u) | 0x2000u; break;
    case Change::RouteSci: s.W0 = (s.W0 & ~0xF8000u) | 0x48000u; break;
  }
}

struct RoundTripCase {
  const char *name;
  uint32_t dw0;
  uint32_t dw1;
  Change change;
  uint32_t newDw0;
  uint32_t newDw1;
};
void PrintTo(const RoundTripCase &c, std::ostream *out) { *out << c.name; }

class SettingsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SettingsRoundTrip, OnlyTheAskedFieldChanges) {
  const RoundTripCase &c = GetParam();
  GpioPadSettings settings = {0, 0};
  GpioSettingsFromRegs(c.dw0, c.dw1, 0xA5A5A5A5, &settings);
  Ask(c.change, settings);
  UINT32 value[4] = {0, 0, 0, 0};
  UINT32 mask[4] = {0, 0, 0, 0};

  GpioSettingsToRegs(settings, value, mask);

  EXPECT_EQ((c.dw0 & ~mask[0]) | value[0], c.newDw0);
  EXPECT_EQ((c.dw1 & ~mask[1]) | value[1], c.newDw1);
  EXPECT_EQ(value[0] & ~mask[0], 0u);
  EXPECT_EQ(value[1] & ~mask[1], 0u);
  EXPECT_EQ(value[2] | value[3] | mask[2] | mask[3], 0u);
}

// A: reset 1, RX raw override, RX event 1, RX invert, SMI route, TX disabled, output 1,
//    termination 0b1100.
// B: reset 3, RX event 3, IOxAPIC and SCI routes, RX disabled (inversion not carried),
//    mode 5, output 1; DW1 all ones but the termination.
// C: every bit set. D: every bit clear.
INSTANTIATE_TEST_SUITE_P(
    Pads, SettingsRoundTrip,
    ::testing::Values(
        RoundTripCase{"A_None", 0x52840113, 0x000030A5, Change::None, 0x52840113, 0x000030A5},
        RoundTripCase{"B_None", 0xC6981601, 0xFFFFC3FF, Change::None, 0xC6981601, 0xFFFFC3FF},
        RoundTripCase{"C_None", 0xFFFFFFFF, 0xFFFFFFFF, Change::None, 0xFFFFFFFF, 0xFFFFFFFF},
        RoundTripCase{"D_None", 0x00000000, 0x00000000, Change::None, 0x00000000, 0x00000000},
        RoundTripCase{"A_Output", 0x52840113, 0x000030A5, Change::Output, 0x52840213, 0x000030A5},
        RoundTripCase{"B_Output", 0xC6981601, 0xFFFFC3FF, Change::Output, 0xC6981601, 0xFFFFC3FF},
        RoundTripCase{"C_Output", 0xFFFFFFFF, 0xFFFFFFFF, Change::Output, 0xFFFFFEFF, 0xFFFFFFFF},
        RoundTripCase{"D_Output", 0x00000000, 0x00000000, Change::Output, 0x00000200, 0x00000000},
        RoundTripCase{"A_Input", 0x52840113, 0x000030A5, Change::Input, 0x52040113, 0x000030A5},
        RoundTripCase{"B_Input", 0xC6981601, 0xFFFFC3FF, Change::Input, 0xC6181501, 0xFFFFC3FF},
        RoundTripCase{"C_Input", 0xFFFFFFFF, 0xFFFFFFFF, Change::Input, 0xFF7FFDFF, 0xFFFFFFFF},
        RoundTripCase{"D_Input", 0x00000000, 0x00000000, Change::Input, 0x00000100, 0x00000000},
        RoundTripCase{"A_TxLow", 0x52840113, 0x000030A5, Change::TxLow, 0x52840112, 0x000030A5},
        RoundTripCase{"B_TxLow", 0xC6981601, 0xFFFFC3FF, Change::TxLow, 0xC6981600, 0xFFFFC3FF},
        RoundTripCase{"A_Term5", 0x52840113, 0x000030A5, Change::Term5, 0x52840113, 0x000014A5},
        RoundTripCase{"B_Term5", 0xC6981601, 0xFFFFC3FF, Change::Term5, 0xC6981601, 0xFFFFD7FF},
        RoundTripCase{"A_Mode2", 0x52840113, 0x000030A5, Change::Mode2, 0x52840913, 0x000030A5},
        RoundTripCase{"B_Mode2", 0xC6981601, 0xFFFFC3FF, Change::Mode2, 0xC6980A01, 0xFFFFC3FF},
        RoundTripCase{"A_Reset5", 0x52840113, 0x000030A5, Change::Reset5, 0x92840113, 0x000030A5},
        RoundTripCase{"B_Reset5", 0xC6981601, 0xFFFFC3FF, Change::Reset5, 0x86981601, 0xFFFFC3FF},
        RoundTripCase{"A_RxRawOff", 0x52840113, 0x000030A5, Change::RxRawOff, 0x42840113, 0x000030A5},
        RoundTripCase{"A_RouteSci", 0x52840113, 0x000030A5, Change::RouteSci, 0x52880113, 0x000030A5},
        // An unknown reset-domain code refuses the whole request: nothing changes.
        RoundTripCase{"A_Reset7Output", 0x52840113, 0x000030A5, Change::Reset7Output, 0x52840113, 0x000030A5},
        RoundTripCase{"D_Reset7Output", 0x00000000, 0x00000000, Change::Reset7Output, 0x00000000, 0x00000000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PadSettings, UnknownResetCodesSetNoMaskAtAll) {
  for (UINT32 code : {0x02u, 0x04u, 0x06u, 0x07u, 0x09u, 0xFFu}) {
    SCOPED_TRACE(code);
    // Every field asked for, with its change flag.
    const GpioPadSettings settings = {(code << 24) | 0x00FFFFFF, 0xFFFFFFFF};
    UINT32 value[4] = {0, 0, 0, 0};
    UINT32 mask[4] = {0, 0, 0, 0};

    GpioSettingsToRegs(settings, value, mask);

    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(value[k], 0u);
      EXPECT_EQ(mask[k], 0u);
    }
  }
}

TEST_F(PchGpioTest, ApplyWithResetCode7WritesThePadBackUnchanged) {
  board_.pch.gpio.setReg(kDw0, 0x52840113);
  board_.pch.gpio.setReg(kDw1, 0x000030A5);
  board_.pch.gpio.setReg(kDw2, 0x12345678);
  GpioPadSettings settings = {0, 0};
  ASSERT_EQ(GpioReadPadSettings(kPad, &settings), EFI_SUCCESS);
  Ask(Change::Reset7Output, settings);
  board_.trace.clear();

  EXPECT_EQ(GpioApplyPadSettings(kPad, settings), EFI_SUCCESS);

  EXPECT_EQ(board_.pch.gpio.reg(kDw0), 0x52840113u);
  EXPECT_EQ(board_.pch.gpio.reg(kDw1), 0x000030A5u);
  EXPECT_EQ(board_.pch.gpio.reg(kDw2), 0x12345678u);
  // Each dword is read and written back as read.
  const std::vector<Access> trace = Recorded(board_.trace);
  for (uint64_t dw : {kDw0, kDw1, kDw2}) {
    size_t writes = 0;
    for (const Access &a : trace) {
      if (a.write && a.addr == dw) {
        writes++;
        EXPECT_EQ(a.value, board_.pch.gpio.reg(dw));
      }
    }
    EXPECT_EQ(writes, 1u);
  }
}

TEST_F(PchGpioTest, ReadPadSettingsAddsOwnershipAndLockState) {
  struct Case {
    uint32_t hostSwOwn, cfgLock, txLock;
    uint32_t w0, w1;
  };
  // DW0 0 and DW1 0: W0 = reset code 1, flags 0, 7, 10, 13, 15, 20; W1 = flags 0, 13.
  for (const Case &c : {Case{0x00000004, 0x00000000, 0x00000000, 0x0110A4E1, 0x00002E01},
                        Case{0xFFFFFFFB, 0x00000004, 0x00000000, 0x0110A4A1, 0x00002A01},
                        Case{0x00000000, 0xFFFFFFFB, 0x00000004, 0x0110A4A1, 0x00002601},
                        Case{0x00000000, 0x00000004, 0x00000004, 0x0110A4A1, 0x00002201}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hostSwOwn << " " << c.cfgLock << " " << c.txLock);
    board_.pch.gpio.setReg(kHostSwOwn, c.hostSwOwn);
    board_.pch.gpio.setReg(kCfgLock, c.cfgLock);
    board_.pch.gpio.setReg(kTxLock, c.txLock);
    GpioPadSettings settings = {0, 0};

    EXPECT_EQ(GpioReadPadSettings(kPad, &settings), EFI_SUCCESS);

    EXPECT_EQ(settings.W0, c.w0);
    EXPECT_EQ(settings.W1, c.w1);
  }
}

}  // namespace
}  // namespace pch_test
