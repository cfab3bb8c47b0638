// The SPI-device operations of the flash device, called through its table, against
// the board's EC SPI master and the SPI flash part behind it: every port access
// compared whole with hand-written sequences, and what the master's registers and
// the part hold afterwards.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FlashFixture.h"

using namespace testing_support;

namespace {

// ---------------------------------------------------------------------------
// Register and byte layer

struct ChipSelectCase {
  const char *name;
  bool select;
  uint8_t before;  // register 5 (0x01: as it powers on)
  uint8_t after;
  bool selected;  // the part's chip select afterwards
};
void PrintTo(const ChipSelectCase &c, std::ostream *out) { *out << c.name; }

using SpiChipSelect = FlashTableTest<ChipSelectCase>;

// SelectChip clears bit 0 and sets bits 3 and 4; DeselectChip clears bits 3 and 4;
// the other bits stay. (Bit 1 reads set only during a transfer: the transfer that
// never ends, below, shows a deselect that reads it.)
TEST_P(SpiChipSelect, ReadsAndRewritesRegister5) {
  const ChipSelectCase &c = GetParam();
  if (c.before != board::EcSpiMaster::kControlPowerOn) {
    setControl(c.before);
  }
  ASSERT_EQ(spi().control(), c.before);

  if (c.select) {
    ops().SelectChip(device_, 4);
  } else {
    ops().DeselectChip(device_, 4);
  }

  const std::vector<Io> expected = {W(0xAA1, 0x0A), W(0xAA2, 0x1F), R(0xAA3, c.before),
                                    W(0xAA1, 0x0A), W(0xAA2, 0x1F), W(0xAA3, c.after)};
  EXPECT_TRUE(SameAccesses(expected, accesses()));
  EXPECT_EQ(spi().control(), c.after);
  EXPECT_EQ(spi().chipSelected(), c.selected);
  EXPECT_EQ(flash().selected(), c.selected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpiChipSelect,
                         ::testing::Values(ChipSelectCase{"SelectFromPowerOn", true, 0x01, 0x18, true},
                                           ChipSelectCase{"SelectFromZero", true, 0x00, 0x18, true},
                                           ChipSelectCase{"SelectKeepsTheOtherBits", true, 0xE5, 0xFC, true},
                                           ChipSelectCase{"DeselectFromPowerOn", false, 0x01, 0x01, false},
                                           ChipSelectCase{"DeselectFromSelected", false, 0x18, 0x00, false},
                                           ChipSelectCase{"DeselectKeepsTheOtherBits", false, 0xFC, 0xE4, false}),
                         kCaseName);

// The parameter: the channel, 4 (window 0xAA1..0xAA3) or 1 (window 0xAA5..0xAA7).
using SpiFastRead = FlashTableTest<uint32_t>;

// Six transfers: opcode 0x0B, address bytes 23-16, 15-8, 7-0, two bytes of 0x00;
// the byte received on the last one is the result (the part answers 0xFF during
// the first 0x00, its dummy byte). Each transfer here reads busy twice before it
// ends. Channel 1 goes through its own window exactly as channel 4 does through
// its own.
TEST_P(SpiFastRead, ShiftsSixBytesAndReturnsTheLastByteReceived) {
  const uint32_t channel = GetParam();
  setControl(0x40);
  spi().setTransferPolls(2);
  flash().setBytes(0x3A5C6, std::vector<uint8_t>{0x11, 0xA7, 0x22});

  // Bits 24 and up of the address are not sent.
  EXPECT_EQ(ops().FastReadByte(device_, channel, 0x1203A5C7), 0xA7);

  const auto expected = SpiAccesses(channel == 4 ? 0xAA1 : 0xAA5, 0x40, 2)
                            .select()
                            .send(0x0B)
                            .send(0x03)
                            .send(0xA5)
                            .send(0xC7)
                            .send(0x00)
                            .receive(0xFF)
                            .send(0x00)
                            .receive(0xA7)
                            .deselect();
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(partLog(), std::vector<std::string>{"0x0B 0x03A5C7 +2"});
  EXPECT_EQ(spi().transfers(), 6u);
  EXPECT_EQ(spi().control(), 0x40);
  EXPECT_FALSE(flash().selected());
}

INSTANTIATE_TEST_SUITE_P(Windows, SpiFastRead, ::testing::Values(4u, 1u),
                         [](const auto &info) { return "Channel" + std::to_string(info.param); });

// A channel without an EC memory window reaches no register: no port access, and
// identification on such a channel finds no part and ends.
TEST_F(FlashTest, ChannelWithoutAWindowMakesNoAccess) {
  setControl(0x40);
  flash().setStatus(0x1C);

  for (uint32_t channel : {0u, 2u, 3u, 5u, 0xFFFFFFFFu}) {
    ops().FastReadByte(device_, channel, 0x1000);
    ops().Unprotect(device_, channel, 0);
    ops().Erase(device_, channel, 0);
  }

  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(device_->PageSize, 0u);
  EXPECT_EQ(spi().transfers(), 0u);
  EXPECT_EQ(spi().control(), 0x40);
  EXPECT_TRUE(partLog().empty());
  EXPECT_EQ(flash().status(), 0x1C);
}

// ---------------------------------------------------------------------------
// Unprotect

struct UnprotectCase {
  const char *name;
  uint8_t manufacturer, type;  // the part fitted
  uint8_t stored;              // its status register's bits 1..7
  bool busy;                   // it shows busy (bit 0) as well
  uint8_t enableWriteStatus;   // the current record's, 0: none
  std::vector<Io> expected;
  std::vector<std::string> log;
  uint8_t statusAfter;
};
void PrintTo(const UnprotectCase &c, std::ostream *out) { *out << c.name; }

using SpiUnprotect = FlashTableTest<UnprotectCase>;

// Any of status bits 2 to 7 is protection: write enable, the enable-write-status
// command when the part has one, and a status write of 0x00, with no wait after it.
// Busy (bit 0) and write-enable latch (bit 1) are no protection. The part clears
// its protection when the status write is opened the way it needs: the SST part by
// the 0x50 right before, the MXIC part by the write-enable latch.
TEST_P(SpiUnprotect, ClearsProtectionOnlyWhenTheStatusShowsSome) {
  const UnprotectCase &c = GetParam();
  flash().fit(board::SpiPartById(c.manufacturer, c.type));
  flash().setStatus(c.stored);
  flash().setNeverReady(c.busy);
  gSpiCurrentOps = {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 2, 0x01, 1, c.enableWriteStatus, 0, 0x06, 0, 1, 4096};

  ops().Unprotect(device_, 4, 0x1000);

  EXPECT_TRUE(SameAccesses(c.expected, accesses()));
  EXPECT_EQ(partLog(), c.log);
  EXPECT_EQ(flash().status(), c.statusAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Status, SpiUnprotect,
    ::testing::Values(
        UnprotectCase{"NoBitSet", 0xC2, 0x20, 0x00, false, 0x50, SpiAccesses().readStatus(0x05, 0x00).list,
                      {"0x05 +1"}, 0x00},
        UnprotectCase{"BusyAndWriteEnabled", 0xC2, 0x20, 0x02, true, 0x50, SpiAccesses().readStatus(0x05, 0x03).list,
                      {"0x05 +1"}, 0x03},
        UnprotectCase{"ProtectedWithEnableWriteStatus", 0xBF, 0x44, 0x1C, false, 0x50,
                      SpiAccesses().readStatus(0x05, 0x1C).command({0x06}).command({0x50}).command({0x01, 0x00}).list,
                      {"0x05 +1", "0x06", "0x50", "0x01 +1"}, 0x00},
        UnprotectCase{"ProtectedWithoutEnableWriteStatus", 0xC2, 0x20, 0x1C, false, 0x00,
                      SpiAccesses().readStatus(0x05, 0x1C).command({0x06}).command({0x01, 0x00}).list,
                      {"0x05 +1", "0x06", "0x01 +1"}, 0x00}),
    kCaseName);

// ---------------------------------------------------------------------------
// EraseSectors

using SpiEraseAboveTheRange = FlashTableTest<uint64_t>;

// Above 0x20000 nothing is erased (the sector count would wrap to some 2^52
// sectors); the protection is still cleared first, as for any erase.
TEST_P(SpiEraseAboveTheRange, OnlyUnprotects) {
  identifyAsMxic();
  flash().setStatus(0x1C);
  flash().fill(0x20000, 0x20000, 0x00);

  ops().EraseSectors(device_, 4, GetParam());

  const auto expected = SpiAccesses().readStatus(0x05, 0x1C).command({0x06}).command({0x01, 0x00});
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(partLog(), (std::vector<std::string>{"0x05 +1", "0x06", "0x01 +1"}));
  EXPECT_EQ(flash().status(), 0x00);
  EXPECT_EQ(flash().bytes(0x20000, 0x20000), std::vector<uint8_t>(0x20000, 0x00));
}

INSTANTIATE_TEST_SUITE_P(Addresses, SpiEraseAboveTheRange,
                         ::testing::Values(0x20001ull, 0x21000ull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull));

// ---------------------------------------------------------------------------
// A part or master that stops answering. The trace is off: these waits make some
// 1.7 and 50 million accesses that no record run could merge; the port counters,
// the master's and the part's counts tell what happened.

// Every flash operation, made while the part is known not to answer: none touches
// the EC, and those with a result report the failure.
void ExpectEveryFlashOperationReturnsAtOnce(FlashDevice *device, const board::Board &board) {
  const FlashDeviceOps &ops = *device->Ops;
  const uint64_t before = board.trace.accessCount();
  const UINT32 pageSize = device->PageSize;
  uint8_t buffer[FLASH_BLOCK_SIZE];
  std::fill(std::begin(buffer), std::end(buffer), 0xAF);
  uint8_t notBlank = 0;
  EFI_STATUS status = EFI_SUCCESS;
  FlashPartInfo info;
  std::memset(&info, 0xAF, sizeof info);

  EXPECT_EQ(ops.Identify(device, 4, 0), EFI_DEVICE_ERROR);
  ops.Erase(device, 4, 0);
  ops.Read(device, 4, 0x100, buffer, 4);
  ops.Program(device, 4, 0, buffer, 256);
  EXPECT_FALSE(ops.CheckBlank(device, 4, 0, &notBlank, &status));
  EXPECT_EQ(notBlank, 1);
  EXPECT_EQ(status, EFI_DEVICE_ERROR);
  ops.Unlock(device, 4, 0);
  ops.EnsureIdentified(device, 4, 0);
  ops.BeginWrite(device, 4, 0);
  EXPECT_EQ(gFlashWriteFlag, 0);
  ops.GetPartInfo(device, 4, 0, &info);
  EXPECT_EQ(info.Signature, 0xAFAFAFAFu);
  EXPECT_FALSE(ops.EraseBlock(device, 4, 0));
  EXPECT_FALSE(ops.WriteBlock(device, 4, 0, buffer, 256));
  EXPECT_FALSE(ops.ReadBlock(device, 4, 0, buffer, 16));
  EXPECT_FALSE(ops.WriteFullBlock(device, 4, 0, buffer));
  EXPECT_FALSE(ops.UpdateBlock(device, 4, 0, buffer));

  EXPECT_EQ(board.trace.accessCount(), before);
  EXPECT_EQ(buffer[0], 0xAF);
  EXPECT_EQ(device->PageSize, pageSize);
}

uint64_t PortReads(const board::Board &board, uint16_t port) { return board.trace.portCounters().at(port).reads; }
uint64_t PortWrites(const board::Board &board, uint16_t port) { return board.trace.portCounters().at(port).writes; }

// What the master does once a transfer never ends: the driver's chip-select
// release after its 16,777,215 reads of register 5 comes while the transfer still
// shows in progress, which the master records; the release reaches the part, which
// then holds the one byte it took.
void ExpectTransferStuckAndReleased(const board::Board &board, uint64_t lastAccessSeq) {
  EXPECT_EQ(board.ecSpi.transfers(), 1u);
  EXPECT_EQ(board.ecSpi.control(), 0x02);  // read as 0x1A, written back as 0x02
  EXPECT_FALSE(board.ecSpi.chipSelected());
  EXPECT_FALSE(board.ecFlash.selected());
  EXPECT_EQ(board.ecFlash.commandText(), std::vector<std::string>{"0x05"});  // the read-status opcode alone
  EXPECT_EQ(ViolationTexts(board), std::vector<std::string>{std::to_string(lastAccessSeq) +
                                                            ": EC SPI master: chip select released during a transfer "
                                                            "(the byte in flight was already shifted)"});
  EXPECT_TRUE(gFlashNotAnswering);
}

// The master's transfer never ends. The first transfer of the first flash
// operation, the read-status command inside the ready-wait before the first id
// read, waits 16,777,215 reads of register 5; then the open chip select is closed,
// and nothing else is sent: no further ready-wait, no other identify routine, no
// erase.
TEST_F(FlashTest, TransferThatNeverEndsStopsTheOperationAndEveryLaterOne) {
  spi().setTransferPolls(board::EcSpiMaster::kNever);
  gSpiCurrentOps.ReadStatusOpcode = 0x35;  // a part identified before, say
  board_.trace.setEnabled(false);
  const uint64_t start = board_.trace.accessCount();

  ops().Erase(device_, 4, 0);

  // Register accesses: deselect (read, write), select (read, write), transmit
  // 0x05, 16,777,215 reads of register 5, deselect (read, write).
  EXPECT_EQ(PortReads(board_, 0xAA3), 16777218u);
  EXPECT_EQ(PortWrites(board_, 0xAA3), 4u);
  EXPECT_EQ(PortWrites(board_, 0xAA1), 16777222u);
  EXPECT_EQ(PortWrites(board_, 0xAA2), 16777222u);
  EXPECT_EQ(spi().controlReads(), 16777218u);
  EXPECT_EQ(board_.trace.accessCount() - start, 50331666u);
  EXPECT_EQ(transmitRegister(), 0x05);               // the candidate's read-status command
  EXPECT_EQ(gSpiCurrentOps.ReadStatusOpcode, 0x35);  // given back
  ExpectTransferStuckAndReleased(board_, start + 50331665u);
  board_.ecSpi.clearViolations();

  ExpectEveryFlashOperationReturnsAtOnce(device_, board_);
}

// The same on an identified part: the program's first command, the read-status of
// its protection check, is the transfer that never ends; no page is sent.
TEST_F(FlashTest, TransferThatNeverEndsStopsAProgram) {
  identifyAsMxic();
  spi().setTransferPolls(board::EcSpiMaster::kNever);
  board_.trace.setEnabled(false);
  const uint64_t start = board_.trace.accessCount();
  const std::vector<uint8_t> data = Pattern(256, 0x42);

  ops().Program(device_, 4, 0x1000, const_cast<uint8_t *>(data.data()), 256);

  // Register accesses: select (read, write), transmit 0x05, 16,777,215 reads of
  // register 5, deselect (read, write).
  EXPECT_EQ(PortReads(board_, 0xAA3), 16777217u);
  EXPECT_EQ(PortWrites(board_, 0xAA3), 3u);
  EXPECT_EQ(spi().controlReads(), 16777217u);
  EXPECT_EQ(board_.trace.accessCount() - start, 50331660u);
  EXPECT_EQ(flash().bytes(0x1000, 256), std::vector<uint8_t>(256, 0xFF));
  ExpectTransferStuckAndReleased(board_, start + 50331659u);
  board_.ecSpi.clearViolations();

  ExpectEveryFlashOperationReturnsAtOnce(device_, board_);
}

struct NotReadyCase {
  const char *name;
  void (*arrange)(board::SpiFlash &flash, FlashDevice *device);
  void (*run)(FlashDevice *device, uint8_t *data);
  // Hand-counted: port 0xAA3 reads and writes, all accesses, reads of register 5,
  // status bytes the part shifted out, transfers.
  uint64_t dataReads, dataWrites, accesses, controlReads, statusReads, transfers;
  std::vector<std::string> log;
  uint8_t readStatusOpcodeAfter;  // the current record's
};
void PrintTo(const NotReadyCase &c, std::ostream *out) { *out << c.name; }

using FlashPartNotReady = FlashTableTest<NotReadyCase>;

// A part that stays busy: every ready-wait gives up after 65,535 status reads, each
// a whole read-status command; no chip select is open then, so nothing more is
// sent, and no flash operation touches the part again. Per status read: select
// (read, write), two transfers (write, read), receive (read), deselect (read,
// write). Nothing the part was asked to do shows in its cells.
TEST_P(FlashPartNotReady, StopsAfterTheBoundedWait) {
  const NotReadyCase &c = GetParam();
  flash().fill(0x20000, 0x1000, 0x00);
  c.arrange(flash(), device_);
  board_.trace.setEnabled(false);
  const uint64_t start = board_.trace.accessCount();
  std::vector<uint8_t> data = Pattern(512, 0x42);

  c.run(device_, data.data());

  EXPECT_EQ(PortReads(board_, 0xAA3), c.dataReads);
  EXPECT_EQ(PortWrites(board_, 0xAA3), c.dataWrites);
  EXPECT_EQ(board_.trace.accessCount() - start, c.accesses);
  EXPECT_EQ(spi().controlReads(), c.controlReads);
  EXPECT_EQ(flash().statusReads(), c.statusReads);
  EXPECT_EQ(spi().transfers(), c.transfers);
  EXPECT_EQ(partLog(), c.log);
  EXPECT_FALSE(spi().chipSelected());
  EXPECT_TRUE(gFlashNotAnswering);
  EXPECT_EQ(gSpiCurrentOps.ReadStatusOpcode, c.readStatusOpcodeAfter);
  EXPECT_EQ(flash().bytes(0x20000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
  EXPECT_EQ(flash().bytes(0x1000, 0x200), std::vector<uint8_t>(0x200, 0xFF));

  ExpectEveryFlashOperationReturnsAtOnce(device_, board_);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashPartNotReady,
    ::testing::Values(
        // The ready-wait before the first id read: deselect (read, write), then the
        // status reads.
        NotReadyCase{"NeverReadyBeforeIdentification",
                     [](board::SpiFlash &flash, FlashDevice *) {
                       flash.setNeverReady(true);
                       gSpiCurrentOps.ReadStatusOpcode = 0x35;
                     },
                     [](FlashDevice *d, uint8_t *) { d->Ops->Erase(d, 4, 0); },
                     1 + 5 * 65535, 1 + 4 * 65535, 3 * (2 + 9 * 65535), 1 + 4 * 65535, 65535, 2 * 65535,
                     {"0x05 +1 x65535"}, 0x35},
        // The status read of the protection check (5 reads, 4 writes, 2 transfers),
        // write enable (3, 3, 1), the erase command (6, 6, 4), the status reads.
        NotReadyCase{"EraseThatNeverCompletes",
                     [](board::SpiFlash &flash, FlashDevice *device) {
                       flash.setBusyPolls(board::SpiFlash::Operation::Erase, board::SpiFlash::kNever);
                       IdentifyAsMxic(device);
                     },
                     [](FlashDevice *d, uint8_t *) { d->Ops->Erase(d, 4, 0x20000); },
                     5 + 3 + 6 + 5 * 65535, 4 + 3 + 6 + 4 * 65535, 3 * (14 + 13 + 9 * 65535), 4 + 3 + 6 + 4 * 65535,
                     1 + 65535, 2 + 1 + 4 + 2 * 65535,
                     {"0x05 +1", "0x06", "0x20 0x020000", "0x05 +1 x65535"}, 0x05},
        // As the erase, with the program command of the first page: opcode, three
        // address bytes, 256 data bytes (262 reads, 262 writes, 260 transfers).
        NotReadyCase{"ProgramThatNeverCompletes",
                     [](board::SpiFlash &flash, FlashDevice *device) {
                       flash.setBusyPolls(board::SpiFlash::Operation::Program, board::SpiFlash::kNever);
                       IdentifyAsMxic(device);
                     },
                     [](FlashDevice *d, uint8_t *data) { d->Ops->Program(d, 4, 0x1000, data, 512); },
                     5 + 3 + 262 + 5 * 65535, 4 + 3 + 262 + 4 * 65535, 3 * (270 + 269 + 9 * 65535),
                     4 + 3 + 262 + 4 * 65535, 1 + 65535, 2 + 1 + 260 + 2 * 65535,
                     {"0x05 +1", "0x06", "0x02 0x001000 +256", "0x05 +1 x65535"}, 0x05}),
    kCaseName);

}  // namespace
