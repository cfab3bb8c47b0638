// The PCH model on its own, driven through the MMIO bus as a driver would: bridge
// identities, GPIO registers and their locks, and the P2SB sideband-message protocol,
// also with the P2SB bridge alone in front of a lock target of the test's own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Board/Board.h"

namespace board {
namespace {

constexpr uint64_t kDw0 = 0xFD6D0920;  // PCH-H row 6 pad 2
// The same pad's second configuration dword, four bytes above dword 0. A dword at kDw0 + 12 is not
// decoded at all.
constexpr uint64_t kDw1 = 0xFD6D0924;
// Ownership of row 6's pads: pad 3 with owner 2 reads as 0x2000, that is 2 << (3 × 4).
constexpr uint64_t kPadOwn = 0xFD6D0038;
constexpr uint64_t kHostSwOwn = 0xFD6D00C8;
constexpr uint64_t kGpeSts = 0xFD6D0148;
constexpr uint64_t kGpeEn = 0xFD6D0168;
// One bit per pad of the row: 0x04 is pad 2, the pad at kDw0, and 0x20 is pad 5, so 0x24 locks
// both.
constexpr uint64_t kCfgLock = 0xFD6D0090;
constexpr uint64_t kTxLock = 0xFD6D0094;
// Base of the P2SB bridge's configuration space. Its message registers sit at 0xD0 (address), 0xD4
// (data), 0xD8 (status), 0xDA (routing) and 0xDC (extended address).
constexpr uint64_t kSbi = 0xE00F9000;

// Each test gets a fresh Board, so violation lists start empty and sequence numbers count only the
// test's own bus accesses, from 0.
class PchModel : public ::testing::Test {
 protected:
  // These helpers go through the MMIO bus, so each access is decoded, checked and numbered as a
  // driver's would be. gpio.setReg takes no sequence number, as the lock test's first violation at
  // seq 0 shows.
  uint32_t r32(uint64_t addr) { return b.mmio.read(addr, 32); }
  uint32_t r16(uint64_t addr) { return b.mmio.read(addr, 16); }
  void w32(uint64_t addr, uint32_t value) { b.mmio.write(addr, 32, value); }
  void w16(uint64_t addr, uint32_t value) { b.mmio.write(addr, 16, value); }

  // Sets up a message in the bridge's registers; `start` writes the status word with
  // bit 0 set.
  void setUpMessage(uint32_t address, uint32_t extAddress, uint8_t opcode, uint32_t data,
                    uint16_t routing = 0xF000) {
    w32(kSbi + 0xD0, address);
    w32(kSbi + 0xDC, extAddress);
    // The opcode goes into the status word's high byte with bit 0 clear, so this write stores it
    // without starting the message.
    w16(kSbi + 0xD8, uint32_t{opcode} << 8);
    w16(kSbi + 0xDA, routing);
    w32(kSbi + 0xD4, data);
  }
  // Rewrites the opcode together with bit 0, so the high byte stays what setUpMessage put there.
  // Bits 1..2 carry the response once the message ends.
  void start(uint8_t opcode) { w16(kSbi + 0xD8, (uint32_t{opcode} << 8) | 1); }

  Board b;
};

// ---------------------------------------------------------------------------
// Bridge identities

TEST_F(PchModel, LpcBridgeIdentifiesTheSeriesAndIsReadOnly) {
  struct Case {
    Pch::Series series;
    uint16_t id;
  };
  // The device id follows the series, and a 32-bit read puts it above vendor 0x8086: 0xA3058086
  // for PCH-H, 0x9D848086 for PCH-LP.
  for (const Case &c : {Case{Pch::Series::H, 0xA305}, Case{Pch::Series::Lp, 0x9D84}}) {
    b.pch.setSeries(c.series);
    EXPECT_EQ(r16(0xE00F8000), 0x8086u);
    EXPECT_EQ(r16(0xE00F8002), c.id);
    EXPECT_EQ(r32(0xE00F8000), (uint32_t{c.id} << 16) | 0x8086u);
  }
  // An explicit device id overrides the one the series gave, and later series changes are not
  // exercised here.
  b.pch.lpc.setDeviceId(0x1234);
  EXPECT_EQ(r16(0xE00F8002), 0x1234u);
  EXPECT_EQ(b.mmio.read(0xE00F800A, 8), 0x01u);  // ISA bridge
  EXPECT_EQ(b.mmio.read(0xE00F800B, 8), 0x06u);
  EXPECT_EQ(b.mmio.read(0xE00F800E, 8), 0x80u);  // multi-function device
  EXPECT_EQ(r32(0xE00F8040), 0u);
  EXPECT_TRUE(b.violations().empty());

  // The device id is read-only, so this write is refused and reported. The misaligned 16-bit read
  // below reads all ones and is reported too, which makes the two violations.
  w16(0xE00F8002, 0xA305);
  EXPECT_EQ(b.mmio.read(0xE00F8001, 16), 0xFFFFu);  // misaligned
  EXPECT_EQ(r16(0xE00F8002), 0x1234u);
  EXPECT_EQ(b.pch.lpc.violations().size(), 2u);
}

// While hidden, every read returns all ones of its width without a violation. Each write is
// reported and discarded, so nothing appears once the bridge shows again.
TEST_F(PchModel, HiddenBridgeReadsAllOnesAndTakesNoWrites) {
  b.pch.p2sb.setHidden(true);

  EXPECT_EQ(r16(kSbi), 0xFFFFu);
  EXPECT_EQ(r32(kSbi + 0x08), 0xFFFFFFFFu);
  EXPECT_EQ(r16(kSbi + 0xD8), 0xFFFFu);
  EXPECT_EQ(r32(kSbi + 0xD0), 0xFFFFFFFFu);
  EXPECT_TRUE(b.violations().empty());
  w32(kSbi + 0xD0, 0x6D000090);
  EXPECT_EQ(b.pch.p2sb.violations().size(), 1u);

  b.pch.p2sb.setHidden(false);
  EXPECT_EQ(r16(kSbi), 0x8086u);
  EXPECT_EQ(r32(kSbi + 0xD0), 0u);  // the write while hidden went nowhere
}

// ---------------------------------------------------------------------------
// GPIO registers

TEST_F(PchModel, LockRegistersIgnoreMemoryWrites) {
  b.pch.gpio.setReg(kCfgLock, 0x24);
  b.pch.gpio.setReg(kTxLock, 0x0C);

  // Bus writes to the lock registers change nothing, whatever their value. Each one is a
  // violation, numbered by its place among the test's bus accesses.
  w32(kCfgLock, 0);
  w32(kTxLock, 0xFFFFFFFF);

  EXPECT_EQ(r32(kCfgLock), 0x24u);
  EXPECT_EQ(r32(kTxLock), 0x0Cu);
  ASSERT_EQ(b.pch.gpio.violations().size(), 2u);
  EXPECT_EQ(b.pch.gpio.violations()[0].seq, 0u);
  EXPECT_EQ(b.pch.gpio.violations()[1].seq, 1u);
  EXPECT_EQ(b.violations().size(), 2u);  // the board reports them too
}

// One write under given locks: the register's value before, the value written, what it must hold
// after, and whether the write broke a closed lock.
struct FrozenCase {
  const char *name;
  uint32_t cfgLock, txLock;
  uint64_t addr;
  uint32_t before, written, after;
  bool violation;
};
// gtest prints a parameter through PrintTo, and printing the name alone keeps failure messages
// readable.
void PrintTo(const FrozenCase &c, std::ostream *out) { *out << c.name; }

class ClosedLocks : public PchModel, public ::testing::WithParamInterface<FrozenCase> {};

TEST_P(ClosedLocks, FreezeTheirPadsBits) {
  const FrozenCase &c = GetParam();
  b.pch.gpio.setReg(kCfgLock, c.cfgLock);
  b.pch.gpio.setReg(kTxLock, c.txLock);
  b.pch.gpio.setReg(c.addr, c.before);

  w32(c.addr, c.written);

  EXPECT_EQ(b.pch.gpio.reg(c.addr), c.after);
  EXPECT_EQ(b.pch.gpio.violations().size(), c.violation ? 1u : 0u);
}

// Worked cases. With pad 2's configuration lock, 0x40000100 written with 0x40000201 takes only bit
// 0, giving 0x40000101; with its output lock it takes all but bit 0, giving 0x40000200. For GPE_EN
// with pads 2 and 5 locked, 0x84 written with 0x20 keeps bits 2 and 5 as they were and clears
// unlocked bit 7, giving 0x04.
INSTANTIATE_TEST_SUITE_P(
    Writes, ClosedLocks,
    ::testing::Values(
        // Pad 2's configuration locked: all but the output state kept.
        FrozenCase{"CfgLockKeepsDw0ButTx", 0x04, 0x00, kDw0, 0x40000100, 0x40000201, 0x40000101, true},
        FrozenCase{"TxLockKeepsOutputState", 0x00, 0x04, kDw0, 0x40000100, 0x40000201, 0x40000200, true},
        FrozenCase{"BothLocksKeepAll", 0x04, 0x04, kDw0, 0x40000100, 0x40000201, 0x40000100, true},
        FrozenCase{"CfgLockKeepsDw1", 0x04, 0x00, kDw1, 0x000030A5, 0x000014A5, 0x000030A5, true},
        FrozenCase{"UnchangedWriteIsFine", 0x04, 0x04, kDw1, 0x000030A5, 0x000030A5, 0x000030A5, false},
        FrozenCase{"OtherPadsLockDoesNotApply", 0x20, 0x20, kDw0, 0x40000100, 0x40000201, 0x40000201, false},
        // Enables follow the configuration lock pad by pad; ownership does not.
        FrozenCase{"GpeEnOfLockedPadKept", 0x24, 0x00, kGpeEn, 0x00000084, 0x00000020, 0x00000004, true},
        FrozenCase{"HostSwOwnNotLocked", 0x04, 0x04, kHostSwOwn, 0x00000010, 0x00000014, 0x00000014, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Pad ids read as series, row, pad: 0x03060002 is PCH-H row 6 pad 2, and a top byte of 0x04 marks
// a PCH-LP pad. The wired input shows as bit 1 of dword 0, so 0x40000100 reads back as 0x40000102.
TEST_F(PchModel, InputLevelComesFromTheWiringOnly) {
  b.pch.gpio.setPadCfg(0x03060002, 0, 0x40000100);
  b.pch.gpio.setPadInput(0x03060002, true);
  EXPECT_EQ(r32(kDw0), 0x40000102u);

  w32(kDw0, 0x40000200);  // software cannot drive the input
  EXPECT_EQ(r32(kDw0), 0x40000202u);

  b.powerOn();  // registers back to zero, the wiring stays
  EXPECT_EQ(r32(kDw0), 0x00000002u);
  b.pch.gpio.setPadInput(0x03060002, false);
  EXPECT_EQ(r32(kDw0), 0x00000000u);
  EXPECT_TRUE(b.violations().empty());

  EXPECT_THROW(b.pch.gpio.setPadInput(0x03060008, true), std::out_of_range);  // row 6 has 8 pads
  EXPECT_THROW(b.pch.gpio.setPadInput(0x04060002, true), std::out_of_range);  // a PCH-LP pad
}

TEST_F(PchModel, OwnershipIsReadOnlyAndStatusIsWriteOneToClear) {
  b.pch.gpio.setPadOwner(0x03060003, 2);
  EXPECT_EQ(r32(kPadOwn), 0x00002000u);
  EXPECT_EQ(b.pch.gpio.padOwner(0x03060003), 2u);
  w32(kPadOwn, 0);
  EXPECT_EQ(r32(kPadOwn), 0x00002000u);
  EXPECT_EQ(b.pch.gpio.violations().size(), 1u);

  // Status bits are write-one-to-clear: 0x0F written with 0x05 clears bits 0 and 2, leaving 0x0A,
  // and adds no violation.
  b.pch.gpio.setReg(kGpeSts, 0x0F);
  w32(kGpeSts, 0x05);
  EXPECT_EQ(r32(kGpeSts), 0x0Au);
  EXPECT_EQ(b.pch.gpio.violations().size(), 1u);
}

// Each access below reads all ones of its width, and together with the write after it adds exactly
// two violations. The bridge's status word takes only 16-bit accesses and its address only 32-bit
// ones.
TEST_F(PchModel, OnlyThirtyTwoBitAccessesToCommunityRegistersAreDecoded) {
  struct Case {
    uint64_t addr;
    uint8_t width;
  };
  for (const Case &c : {Case{kDw0, 16}, Case{kDw0 + 12, 32},  // no fourth PAD_CFG dword
                        Case{0xFD6D0FFC, 32}, Case{0xFD500000, 32},  // no register, no community
                        Case{kSbi + 0xD8, 32}, Case{kSbi + 0xD0, 16}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " width " << std::dec << int(c.width));
    const uint64_t before = b.violationCount();
    EXPECT_EQ(b.mmio.read(c.addr, c.width), WidthMask(c.width));
    b.mmio.write(c.addr, c.width, 0x1);
    EXPECT_EQ(b.violationCount() - before, 2u);
  }
  // None of the refused writes reached the pad, including the 16-bit write to kDw0.
  EXPECT_EQ(b.pch.gpio.reg(kDw0), 0u);
}

// hasReg answers from the current series' layout, so switching to PCH-LP makes 0xFD6D0CA0 decode
// and places LP row 6 in the 0xFD6E community.
TEST_F(PchModel, SeriesSelectsTheCommunityLayout) {
  EXPECT_TRUE(b.pch.gpio.hasReg(0xFD6D0920));
  EXPECT_FALSE(b.pch.gpio.hasReg(0xFD6D0CA0));  // beyond PCH-H row 12's last pad
  b.pch.setSeries(Pch::Series::Lp);
  EXPECT_TRUE(b.pch.gpio.hasReg(0xFD6D0CA0));  // PCH-LP row 9, pad 33
  EXPECT_TRUE(b.pch.gpio.hasReg(0xFD6E0930));  // PCH-LP row 6, pad 0
  EXPECT_EQ(r16(0xE00F8002), 0x9D84u);
  b.pch.gpio.setPadInput(0x04090021, true);
  EXPECT_EQ(r32(0xFD6D0CA0), 0x2u);
}

// ---------------------------------------------------------------------------
// Sideband messages

TEST_F(PchModel, LockWriteMessageChangesTheLockRegister) {
  b.pch.gpio.setReg(kCfgLock, 0x24);
  // Port 0x6D in the address word's top byte with offset 0x90 names kCfgLock, and opcode 0x13 is
  // the lock write.
  setUpMessage(0x6D000090, 0, 0x13, 0x20);

  start(0x13);

  // With no busy time set, the first poll already reads done: opcode kept, bit 0 clear, response
  // 0. The lock takes the data whole, so 0x24 becomes 0x20 rather than a merge of the two.
  EXPECT_EQ(r16(kSbi + 0xD8), 0x1300u);
  EXPECT_EQ(r32(kCfgLock), 0x20u);
  EXPECT_EQ(b.pch.p2sb.messagesCompleted(), 1u);
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(PchModel, MessageReadsBusyForItsBusyTimeAndCompletesAtItsEnd) {
  b.pch.gpio.setReg(kTxLock, 0x0C);
  b.pch.p2sb.setMessageBusyPolls(3);
  setUpMessage(0x6D000094, 0, 0x13, 0x08);
  start(0x13);

  EXPECT_EQ(r16(kSbi + 0xD8), 0x1301u);
  EXPECT_EQ(r16(kSbi + 0xD8), 0x1301u);
  EXPECT_EQ(b.pch.gpio.reg(kTxLock), 0x0Cu);  // still in flight
  EXPECT_EQ(b.pch.p2sb.messagesCompleted(), 0u);
  // This third poll still reads busy, yet it ends the busy time. The lock write is therefore
  // already in when the next read shows completion.
  EXPECT_EQ(r16(kSbi + 0xD8), 0x1301u);
  EXPECT_EQ(r16(kSbi + 0xD8), 0x1300u);
  EXPECT_EQ(b.pch.gpio.reg(kTxLock), 0x08u);
  EXPECT_EQ(b.pch.p2sb.messagesCompleted(), 1u);
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(PchModel, MessageRegistersCannotBeWrittenWhileBusy) {
  // The bridge is busy before any message. For five polls the status reads 0x0001, and each write
  // meanwhile is refused with one violation.
  b.pch.p2sb.setBridgeBusy(5);

  w32(kSbi + 0xD0, 0x6D000090);
  w16(kSbi + 0xD8, 0x1301);

  EXPECT_EQ(b.pch.p2sb.violations().size(), 2u);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(r16(kSbi + 0xD8), 0x0001u);
  }
  EXPECT_EQ(r16(kSbi + 0xD8), 0x0000u);
  EXPECT_EQ(r32(kSbi + 0xD0), 0u);
  EXPECT_EQ(b.pch.p2sb.messagesCompleted(), 0u);
}

TEST_F(PchModel, NeverClearingBridgeStaysBusy) {
  // kNeverClears keeps bit 0 set however many polls follow.
  b.pch.p2sb.setBridgeBusy(P2sbBridge::kNeverClears);
  for (int i = 0; i < 1000; i++) {
    ASSERT_EQ(r16(kSbi + 0xD8), 0x0001u);
  }
}

struct BadMessageCase {
  const char *name;
  uint32_t address, extAddress;
  uint8_t opcode;
  uint16_t routing;
};
void PrintTo(const BadMessageCase &c, std::ostream *out) { *out << c.name; }

class BadMessages : public PchModel, public ::testing::WithParamInterface<BadMessageCase> {};

// A bad message ends with response 1 in bits 1..2, so the status reads (opcode << 8) | 0x2. It
// changes neither register and adds one bridge violation.
TEST_P(BadMessages, FailWithResponseOneAndChangeNothing) {
  const BadMessageCase &c = GetParam();
  b.pch.gpio.setReg(kCfgLock, 0x24);
  b.pch.gpio.setReg(kDw0, 0x40000100);
  setUpMessage(c.address, c.extAddress, c.opcode, 0, c.routing);

  start(c.opcode);

  EXPECT_EQ(r16(kSbi + 0xD8), (uint32_t{c.opcode} << 8) | 0x2u);
  EXPECT_EQ(b.pch.gpio.reg(kCfgLock), 0x24u);
  EXPECT_EQ(b.pch.gpio.reg(kDw0), 0x40000100u);
  EXPECT_EQ(b.pch.p2sb.violations().size(), 1u);
}

// Each row breaks one rule: routing other than 0xF000, an opcode other than 0x13, an offset that
// is no lock register, a nonzero extended address, or a port with no GPIO community.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadMessages,
    ::testing::Values(BadMessageCase{"RoutingWord", 0x6D000090, 0, 0x13, 0x0000},
                      BadMessageCase{"OpcodeOtherThanLockWrite", 0x6D000090, 0, 0x07, 0xF000},
                      BadMessageCase{"PadConfigurationTarget", 0x6D000920, 0, 0x13, 0xF000},
                      BadMessageCase{"OffsetAbove16Bits", 0x6D000090, 1, 0x13, 0xF000},
                      BadMessageCase{"PortWithoutCommunity", 0x50000090, 0, 0x13, 0xF000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PchModel, InjectedResponseFailsTheMessage) {
  b.pch.gpio.setReg(kCfgLock, 0x24);
  // An injected response of 3 shows as 3 << 1 = 0x6, giving 0x1306. It fails the message without a
  // violation, and responses above 3 throw.
  b.pch.p2sb.setResponseStatus(3);
  setUpMessage(0x6D000090, 0, 0x13, 0x20);

  start(0x13);

  EXPECT_EQ(r16(kSbi + 0xD8), 0x1306u);
  EXPECT_EQ(b.pch.gpio.reg(kCfgLock), 0x24u);
  EXPECT_TRUE(b.violations().empty());
  EXPECT_THROW(b.pch.p2sb.setResponseStatus(4), std::out_of_range);
}

// powerOn zeroes registers and clears the bridge's busy state. It keeps the series, the device id,
// the hidden state and the message busy time.
TEST_F(PchModel, PowerOnResetsRegistersAndKeepsConfiguration) {
  b.pch.setSeries(Pch::Series::Lp);
  b.pch.lpc.setDeviceId(0x0284);
  b.pch.p2sb.setHidden(true);
  b.pch.p2sb.setMessageBusyPolls(2);
  b.pch.gpio.setReg(0xFD6E0090, 0xFF);  // PCH-LP row 6's PADCFGLOCK
  b.pch.p2sb.setBridgeBusy(P2sbBridge::kNeverClears);

  b.powerOn();

  EXPECT_EQ(b.pch.gpio.reg(0xFD6E0090), 0u);
  EXPECT_EQ(r16(0xE00F8002), 0x0284u);
  EXPECT_EQ(r16(kSbi), 0xFFFFu);
  b.pch.p2sb.setHidden(false);
  EXPECT_EQ(r16(kSbi + 0xD8), 0x0000u);  // no longer busy
  setUpMessage(0x6E000090, 0, 0x13, 0x01);
  start(0x13);
  EXPECT_EQ(r16(kSbi + 0xD8), 0x1301u);  // the message busy time was kept
  EXPECT_EQ(r16(kSbi + 0xD8), 0x1301u);
  EXPECT_EQ(r16(kSbi + 0xD8), 0x1300u);
  EXPECT_EQ(b.pch.gpio.reg(0xFD6E0090), 0x01u);
  EXPECT_TRUE(b.violations().empty());
}

// ---------------------------------------------------------------------------
// The P2SB bridge on its own

// A lock target that records what the bridge delivers to it: the bridge knows the
// GPIO communities only through this interface.
class RecordingLocks : public SidebandLockTarget {
 public:
  // One lock write as the bridge delivered it. The defaulted equality lets the whole vector be
  // compared at once.
  struct Write {
    uint8_t port;
    uint64_t offset;
    uint32_t value;
    bool operator==(const Write &) const = default;
  };
  // Only port 0x6A offset 0x88 counts as a lock register here, so any other target makes the
  // bridge fail the message.
  bool isLockRegister(uint8_t port, uint64_t offset) const override { return port == 0x6A && offset == 0x88; }
  void writeLock(uint8_t port, uint64_t offset, uint32_t value) override { writes.push_back({port, offset, value}); }
  std::vector<Write> writes;
};

TEST(P2sbBridgeAlone, DeliversALockWriteToItsTargetWhenTheMessageCompletes) {
  Trace trace;
  PortBus io{trace};
  MmioBus mmio{trace};
  RecordingLocks locks;
  P2sbBridge bridge(locks);
  bridge.setClock(&trace);
  // The bridge decodes on these buses with no GPIO model behind it, so lock writes reach only
  // `locks`.
  bridge.attach(io, mmio);
  bridge.setMessageBusyPolls(1);

  mmio.write(kSbi + 0xD0, 32, 0x6A000088);
  mmio.write(kSbi + 0xDC, 32, 0);
  mmio.write(kSbi + 0xD8, 16, 0x1300);
  mmio.write(kSbi + 0xDA, 16, 0xF000);
  mmio.write(kSbi + 0xD4, 32, 0x00FF00FF);
  // With one busy poll set, the write stays undelivered until the next status read.
  mmio.write(kSbi + 0xD8, 16, 0x1301);
  EXPECT_TRUE(locks.writes.empty());  // in flight
  EXPECT_EQ(mmio.read(kSbi + 0xD8, 16), 0x1301u);  // the poll that ends its busy time
  EXPECT_EQ(locks.writes, (std::vector<RecordingLocks::Write>{{0x6A, 0x88, 0x00FF00FF}}));
  EXPECT_EQ(mmio.read(kSbi + 0xD8, 16), 0x1300u);

  // A message to anything but a lock register reaches nothing and fails.
  mmio.write(kSbi + 0xD0, 32, 0x6A00008C);  // seq 8
  mmio.write(kSbi + 0xD8, 16, 0x1301);      // seq 9
  EXPECT_EQ(mmio.read(kSbi + 0xD8, 16), 0x1301u);
  EXPECT_EQ(mmio.read(kSbi + 0xD8, 16), 0x1302u);
  EXPECT_EQ(locks.writes.size(), 1u);
  ASSERT_EQ(bridge.violations().size(), 1u);
  // The six message writes and two polls take seq 0..7. The violation therefore falls on the start
  // write at seq 9, not on the address write or a later poll.
  EXPECT_EQ(bridge.violations()[0].seq, 9u);
  EXPECT_EQ(bridge.violations()[0].what, "PCH: GPIO lock message to port 0x6A offset 0x8C (not a lock register)");
  // The failed message still counts as completed, so the two messages give 2.
  EXPECT_EQ(bridge.messagesCompleted(), 2u);
}

}  // namespace
}  // namespace board
