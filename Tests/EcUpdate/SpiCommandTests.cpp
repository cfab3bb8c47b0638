// The SPI-device operations of the flash device, called through its table, against
// the board's EC: every port access compared whole with hand-written sequences, and
// what the SPI master's registers hold afterwards.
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
  uint8_t before;  // register 5
  uint8_t after;
};
void PrintTo(const ChipSelectCase &c, std::ostream *out) { *out << c.name; }

class SpiChipSelect : public FlashTest, public ::testing::WithParamInterface<ChipSelectCase> {};

// SelectChip clears bit 0 and sets bits 3 and 4; DeselectChip clears bits 3 and 4;
// the other bits stay.
TEST_P(SpiChipSelect, ReadsAndRewritesRegister5) {
  const ChipSelectCase &c = GetParam();
  ec_.memory.setByte(kSpiControl, c.before);

  if (c.select) {
    ops().SelectChip(device_, 4);
  } else {
    ops().DeselectChip(device_, 4);
  }

  const std::vector<Io> expected = {W(0xAA1, 0x0A), W(0xAA2, 0x1F), R(0xAA3, c.before),
                                    W(0xAA1, 0x0A), W(0xAA2, 0x1F), W(0xAA3, c.after)};
  EXPECT_TRUE(SameAccesses(expected, accesses()));
  EXPECT_EQ(ec_.memory.byte(kSpiControl), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpiChipSelect,
                         ::testing::Values(ChipSelectCase{"SelectFromZero", true, 0x00, 0x18},
                                           ChipSelectCase{"SelectKeepsTheOtherBits", true, 0xE5, 0xFC},
                                           ChipSelectCase{"DeselectFromAllOnes", false, 0xFF, 0xE7},
                                           ChipSelectCase{"DeselectKeepsTheOtherBits", false, 0x1A, 0x02}),
                         [](const auto &info) { return std::string(info.param.name); });

// The parameter: the channel, 4 (window 0xAA1..0xAA3) or 1 (window 0xAA5..0xAA7).
class SpiFastRead : public FlashTest, public ::testing::WithParamInterface<uint32_t> {};

// Six transfers: opcode 0x0B, address bytes 23-16, 15-8, 7-0, two bytes of 0x00;
// the byte received on the last one is the result. Channel 1 goes through its own
// window exactly as channel 4 does through its own.
TEST_P(SpiFastRead, ShiftsSixBytesAndReturnsTheLastByteReceived) {
  const uint32_t channel = GetParam();
  setSpi(0xA7, 0x40);

  EXPECT_EQ(ops().FastReadByte(device_, channel, 0x12345678), 0xA7);

  const auto expected = SpiAccesses(channel == 4 ? 0xAA1 : 0xAA5, 0x40, 0x58)
                            .select()
                            .send(0x0B)
                            .send(0x34)
                            .send(0x56)
                            .send(0x78)
                            .send(0x00)
                            .receive(0xA7)
                            .send(0x00)
                            .receive(0xA7)
                            .deselect();
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(ec_.memory.byte(kSpiTransmit), 0x00);
  EXPECT_EQ(ec_.memory.byte(kSpiControl), 0x40);
}

INSTANTIATE_TEST_SUITE_P(Windows, SpiFastRead, ::testing::Values(4u, 1u),
                         [](const auto &info) { return "Channel" + std::to_string(info.param); });

// A channel without an EC memory window reaches no register: no port access, and
// identification on such a channel finds no part and ends.
TEST_F(FlashTest, ChannelWithoutAWindowMakesNoAccess) {
  setSpi(0xC2, 0x40);
  ec_.memory.setByte(kSpiTransmit, 0x99);

  for (uint32_t channel : {0u, 2u, 3u, 5u, 0xFFFFFFFFu}) {
    ops().FastReadByte(device_, channel, 0x1000);
    ops().Unprotect(device_, channel, 0);
    ops().Erase(device_, channel, 0);
  }

  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(device_->PageSize, 0u);
  EXPECT_EQ(ec_.memory.byte(kSpiTransmit), 0x99);
  EXPECT_EQ(ec_.memory.byte(kSpiControl), 0x40);
}

// ---------------------------------------------------------------------------
// Unprotect

struct UnprotectCase {
  const char *name;
  uint8_t status;
  uint8_t enableWriteStatus;  // the current record's, 0: none
  std::vector<Io> expected;
};
void PrintTo(const UnprotectCase &c, std::ostream *out) { *out << c.name; }

class SpiUnprotect : public FlashTest, public ::testing::WithParamInterface<UnprotectCase> {};

// Any of status bits 2 to 7 is protection: write enable, the enable-write-status
// command when the part has one, and a status write of 0x00, with no wait after it.
// Busy (bit 0) and write-enable latch (bit 1) are no protection.
TEST_P(SpiUnprotect, ClearsProtectionOnlyWhenTheStatusShowsSome) {
  const UnprotectCase &c = GetParam();
  gSpiCurrentOps = {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 2, 0x01, 1, c.enableWriteStatus, 0, 0x06, 0, 1, 4096};
  setSpi(c.status, 0x00);
  ec_.memory.setByte(kSpiTransmit, 0xEE);

  ops().Unprotect(device_, 4, 0x1000);

  EXPECT_TRUE(SameAccesses(c.expected, accesses()));
  EXPECT_EQ(ec_.memory.byte(kSpiTransmit), 0x00);  // the last byte sent
}

INSTANTIATE_TEST_SUITE_P(
    Status, SpiUnprotect,
    ::testing::Values(
        UnprotectCase{"NoBitSet", 0x00, 0x50, SpiAccesses().readStatus(0x05, 0x00).list},
        UnprotectCase{"BusyAndWriteEnabled", 0x03, 0x50, SpiAccesses().readStatus(0x05, 0x03).list},
        UnprotectCase{"ProtectedWithEnableWriteStatus", 0x1C, 0x50,
                      SpiAccesses().readStatus(0x05, 0x1C).command({0x06}).command({0x50}).command({0x01, 0x00}).list},
        UnprotectCase{"ProtectedWithoutEnableWriteStatus", 0x1C, 0x00,
                      SpiAccesses().readStatus(0x05, 0x1C).command({0x06}).command({0x01, 0x00}).list}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// EraseSectors

class SpiEraseAboveTheRange : public FlashTest, public ::testing::WithParamInterface<uint64_t> {};

// Above 0x20000 nothing is erased (the sector count would wrap to some 2^52
// sectors); the protection is still cleared first, as for any erase.
TEST_P(SpiEraseAboveTheRange, OnlyUnprotects) {
  identifyAsMxic();
  setSpi(0x1C, 0x00);

  ops().EraseSectors(device_, 4, GetParam());

  const auto expected = SpiAccesses().readStatus(0x05, 0x1C).command({0x06}).command({0x01, 0x00});
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
}

INSTANTIATE_TEST_SUITE_P(Addresses, SpiEraseAboveTheRange,
                         ::testing::Values(0x20001ull, 0x21000ull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull));

// ---------------------------------------------------------------------------
// A part or master that stops answering

// Every flash operation, made while the part is known not to answer: none touches
// the EC, and those with a result report the failure.
void ExpectEveryFlashOperationReturnsAtOnce(FlashDevice *device, const board::Board &board) {
  const FlashDeviceOps &ops = *device->Ops;
  const uint64_t before = board.trace.accessCount();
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
  EXPECT_EQ(device->PageSize, 0u);
}

uint64_t PortReads(const board::Board &board, uint16_t port) { return board.trace.portCounters().at(port).reads; }
uint64_t PortWrites(const board::Board &board, uint16_t port) { return board.trace.portCounters().at(port).writes; }

// Register 5's transfer bit stays set. The first transfer of the first flash
// operation, the read-status command inside the ready-wait before the first id
// read, waits 16,777,215 reads of register 5; then the open chip select is closed,
// and nothing else is sent: no further ready-wait, no other identify routine, no
// erase.
TEST_F(FlashTest, TransferThatNeverEndsStopsTheOperationAndEveryLaterOne) {
  setSpi(0x00, 0x02);
  gSpiCurrentOps.ReadStatusOpcode = 0x35;  // a part identified before, say
  board_.trace.setEnabled(false);  // some 50 million accesses
  const uint64_t start = board_.trace.accessCount();

  ops().Erase(device_, 4, 0);

  // Register accesses: deselect (read, write), select (read, write), transmit
  // 0x05, 16,777,215 reads of register 5, deselect (read, write).
  EXPECT_EQ(PortReads(board_, 0xAA3), 16777218u);
  EXPECT_EQ(PortWrites(board_, 0xAA3), 4u);
  EXPECT_EQ(PortWrites(board_, 0xAA1), 16777222u);
  EXPECT_EQ(PortWrites(board_, 0xAA2), 16777222u);
  EXPECT_EQ(board_.trace.accessCount() - start, 50331666u);
  EXPECT_EQ(ec_.memory.byte(kSpiTransmit), 0x05);  // the candidate's read-status command
  EXPECT_EQ(ec_.memory.byte(kSpiControl), 0x02);   // selected as 0x1A, then released
  EXPECT_TRUE(gFlashNotAnswering);
  EXPECT_EQ(gSpiCurrentOps.ReadStatusOpcode, 0x35);  // given back

  ExpectEveryFlashOperationReturnsAtOnce(device_, board_);
}

// A part that reports busy for good (an absent part reads as all ones): the
// ready-wait before the first id read gives up after 65,535 status reads, each a
// whole read-status command; no chip select is open then, so nothing more is sent.
TEST_F(FlashTest, PartThatNeverGetsReadyStopsTheOperationAndEveryLaterOne) {
  setSpi(0xFF, 0x00);
  gSpiCurrentOps.ReadStatusOpcode = 0x35;
  board_.trace.setEnabled(false);
  const uint64_t start = board_.trace.accessCount();

  ops().Erase(device_, 4, 0);

  // Register accesses: deselect (read, write), then per status read: select (read,
  // write), two transfers (write, read), receive (read), deselect (read, write).
  EXPECT_EQ(PortReads(board_, 0xAA3), 1u + 5u * 65535u);
  EXPECT_EQ(PortWrites(board_, 0xAA3), 1u + 4u * 65535u);
  EXPECT_EQ(board_.trace.accessCount() - start, 3u * (2u + 9u * 65535u));
  EXPECT_EQ(ec_.memory.byte(kSpiControl), 0x00);
  EXPECT_TRUE(gFlashNotAnswering);
  EXPECT_EQ(gSpiCurrentOps.ReadStatusOpcode, 0x35);

  ExpectEveryFlashOperationReturnsAtOnce(device_, board_);
}

}  // namespace
