// The flash operations of the flash device, called through its table, against the
// board's EC SPI master and the SPI flash part behind it: the accesses compared
// whole where they are few, the part's own record of the commands it took, and
// what its cells hold afterwards.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "FlashFixture.h"

using namespace testing_support;

namespace {

// ---------------------------------------------------------------------------
// A part that no identify routine recognises: the Winbond 25Q128, EF 40 18, ready.

constexpr std::array<uint8_t, 3> kUnknownId = {0xEF, 0x40, 0x18};

struct UnrecognisedCase {
  const char *name;
  void (*run)(FlashDevice *device, uint8_t *buffer);
  std::vector<Io> expected;            // all accesses
  std::vector<std::string> log;        // the part's commands
  uint64_t clockedWithoutChipSelect;  // the 0x90 routines' address bytes
  std::array<uint8_t, 2> bufferAfter;  // 0xAF 0xAF before
};
void PrintTo(const UnrecognisedCase &c, std::ostream *out) { *out << c.name; }

using FlashUnrecognisedPart = FlashTableTest<UnrecognisedCase>;

// Each operation first tries to identify the part (and tries again at the next
// operation, as nothing was recognised); without geometry erasing and programming
// then send nothing, while reading needs none. The part's cells stay as they were.
TEST_P(FlashUnrecognisedPart, OperatesOnlyWhereItNeedsNoGeometry) {
  const UnrecognisedCase &c = GetParam();
  flash().fit(board::kUnknownSpiPart);
  std::vector<uint8_t> cells = Pattern(0x21000, 0x33);
  cells[0x1FF] = 0x12;
  cells[0x200] = 0x34;
  flash().setBytes(0, cells);
  uint8_t buffer[FLASH_BLOCK_SIZE];
  std::fill(std::begin(buffer), std::end(buffer), 0xAF);

  c.run(device_, buffer);

  EXPECT_TRUE(SameAccesses(c.expected, accesses()));
  EXPECT_EQ(partLog(), c.log);
  EXPECT_EQ(spi().transfersWithoutChipSelect(), c.clockedWithoutChipSelect);
  EXPECT_EQ(flash().bytes(0, 0x21000), cells);
  EXPECT_EQ(buffer[0], c.bufferAfter[0]);
  EXPECT_EQ(buffer[1], c.bufferAfter[1]);
  EXPECT_EQ(device_->PageSize, 0u);
  EXPECT_EQ(device_->SectorSize, 0u);
  EXPECT_EQ(device_->PartName[0], 0);
  EXPECT_EQ(gSpiCurrentOps.ReadStatusOpcode, 0x00);
  EXPECT_EQ(emulation_.pool().allocations, 1u);  // the device only
}

INSTANTIATE_TEST_SUITE_P(
    Operations, FlashUnrecognisedPart,
    ::testing::Values(
        UnrecognisedCase{"Erase", [](FlashDevice *d, uint8_t *) { d->Ops->Erase(d, 4, 0); },
                         SpiAccesses().identificationAttempt(kUnknownId, 0x00).list,
                         PartLog().identificationAttempt().list(), 6, {0xAF, 0xAF}},
        UnrecognisedCase{"EraseTwice",
                         [](FlashDevice *d, uint8_t *) {
                           d->Ops->Erase(d, 4, 0x20000);
                           d->Ops->Erase(d, 4, 0);
                         },
                         SpiAccesses()
                             .identificationAttempt(kUnknownId, 0x00)
                             .identificationAttempt(kUnknownId, 0x00)
                             .list,
                         PartLog().identificationAttempt().identificationAttempt().list(), 12, {0xAF, 0xAF}},
        UnrecognisedCase{"Program", [](FlashDevice *d, uint8_t *b) { d->Ops->Program(d, 4, 0, b, 512); },
                         SpiAccesses().identificationAttempt(kUnknownId, 0x00).list,
                         PartLog().identificationAttempt().list(), 6, {0xAF, 0xAF}},
        UnrecognisedCase{"ReadOfNoBytes", [](FlashDevice *d, uint8_t *b) { d->Ops->Read(d, 4, 0x100, b, 0); },
                         SpiAccesses().identificationAttempt(kUnknownId, 0x00).list,
                         PartLog().identificationAttempt().list(), 6, {0xAF, 0xAF}},
        UnrecognisedCase{"ReadOfTwoBytes", [](FlashDevice *d, uint8_t *b) { d->Ops->Read(d, 4, 0x1FF, b, 2); },
                         SpiAccesses()
                             .identificationAttempt(kUnknownId, 0x00)
                             .select()
                             .send(0x0B)
                             .send(0x00)
                             .send(0x01)
                             .send(0xFF)
                             .send(0x00)
                             .receive(0xFF)
                             .send(0x00)
                             .receive(0x12)
                             .deselect()
                             .select()
                             .send(0x0B)
                             .send(0x00)
                             .send(0x02)
                             .send(0x00)
                             .send(0x00)
                             .receive(0xFF)
                             .send(0x00)
                             .receive(0x34)
                             .deselect()
                             .list,
                         PartLog().identificationAttempt().fastReads(0x1FF, 2).list(), 6, {0x12, 0x34}},
        UnrecognisedCase{"UpdateBlockFailsWithoutReadingTheBlock",
                         [](FlashDevice *d, uint8_t *b) { EXPECT_FALSE(d->Ops->UpdateBlock(d, 4, 0x1000, b)); },
                         SpiAccesses().identificationAttempt(kUnknownId, 0x00).list,
                         PartLog().identificationAttempt().list(), 6, {0xAF, 0xAF}},
        UnrecognisedCase{"EraseBlockAndWriteBlockFail",
                         [](FlashDevice *d, uint8_t *b) {
                           EXPECT_FALSE(d->Ops->EraseBlock(d, 4, 0x1000));
                           EXPECT_FALSE(d->Ops->WriteFullBlock(d, 4, 0x1000, b));
                         },
                         SpiAccesses()
                             .identificationAttempt(kUnknownId, 0x00)
                             .identificationAttempt(kUnknownId, 0x00)
                             .list,
                         PartLog().identificationAttempt().identificationAttempt().list(), 12, {0xAF, 0xAF}}),
    kCaseName);

// ---------------------------------------------------------------------------
// Part information

// "$FPS", the length 48 as a little-endian UINT32, then the 48 description bytes.
std::array<uint8_t, 56> PartInfoBytes(const char *name) {
  std::array<uint8_t, 56> bytes{0x24, 0x46, 0x50, 0x53, 0x30, 0x00, 0x00, 0x00};
  for (size_t i = 0; name[i] != '\0'; ++i) {
    bytes[8 + i] = static_cast<uint8_t>(name[i]);
  }
  return bytes;
}

std::array<uint8_t, 56> BytesOf(const FlashPartInfo &info) {
  std::array<uint8_t, 56> bytes;
  std::memcpy(bytes.data(), &info, bytes.size());
  return bytes;
}

TEST_F(FlashTest, PartInfoOfAnUnrecognisedPartHasAnEmptyDescription) {
  flash().fit(board::kUnknownSpiPart);
  FlashPartInfo info;
  std::memset(&info, 0xAF, sizeof info);

  ops().GetPartInfo(device_, 4, 0, &info);

  EXPECT_EQ(BytesOf(info), PartInfoBytes(""));
  EXPECT_TRUE(SameAccesses(SpiAccesses().identificationAttempt(kUnknownId, 0x00).list, accesses()));
}

TEST_F(FlashTest, PartInfoOfAnIdentifiedPartNamesIt) {
  identifyAsMxic();
  FlashPartInfo info;
  std::memset(&info, 0xAF, sizeof info);

  ops().GetPartInfo(device_, 4, 0, &info);

  EXPECT_EQ(BytesOf(info), PartInfoBytes("MXIC 25L Series"));
  EXPECT_TRUE(accesses().empty());
}

// ---------------------------------------------------------------------------
// Operations of an identified part that send no command

TEST_F(FlashTest, WriteFlagFollowsBeginAndEndWrite) {
  identifyAsMxic();

  ops().BeginWrite(device_, 4, 0);
  ops().BeginWrite(device_, 4, 0);
  EXPECT_EQ(gFlashWriteFlag, 1);
  ops().EndWrite(device_, 4, 0);
  EXPECT_EQ(gFlashWriteFlag, 0);
  ops().SetWriteFlag(device_);
  EXPECT_EQ(gFlashWriteFlag, 1);
  ops().ClearWriteFlag(device_);
  EXPECT_EQ(gFlashWriteFlag, 0);

  EXPECT_TRUE(accesses().empty());
}

TEST_F(FlashTest, ReadOfNoBytesFromAnIdentifiedPartSendsNothing) {
  identifyAsMxic();
  uint8_t byte = 0xAF;

  ops().Read(device_, 4, 0x100, &byte, 0);

  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(byte, 0xAF);
}

// Not even on a part that still has to be identified.
TEST_F(FlashTest, CheckStubClearsTheFlagAndTouchesNothing) {
  uint8_t flag = 0x5A;

  EXPECT_TRUE(ops().CheckStub(device_, 4, 0, 0x1234, &flag));
  EXPECT_TRUE(ops().CheckStub(device_, 4, 0, 0, nullptr));

  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(accesses().empty());
}

// ---------------------------------------------------------------------------
// The first erase

// A fresh device identifies its part on the first Erase: the JEDEC id read of the
// first routine (the MXIC part answers C2 20 12 at once), then the erase itself:
// the protection check, write enable, the erase of the one sector at 0x20000, the
// ready-wait through the part's four busy status reads, and the read-back of the
// sector's first byte. A second Erase goes straight to its erase.
TEST_F(FlashTest, FirstEraseReadsTheIdBeforeErasingAndTheSecondDoesNot) {
  flash().fill(0x1F000, 0x3000, 0x00);

  ops().Erase(device_, 4, 0x20000);

  const auto expected = SpiAccesses()
                            .jedecIdRead({0xC2, 0x20, 0x12}, 0x00)
                            .readStatus(0x05, 0x00)
                            .command({0x06})
                            .command({0x20, 0x02, 0x00, 0x00})
                            .readStatus(0x05, 0x03)
                            .readStatus(0x05, 0x03)
                            .readStatus(0x05, 0x03)
                            .readStatus(0x05, 0x03)
                            .readStatus(0x05, 0x00)
                            .fastRead(0x20000, 0xFF);
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(device_->PageSize, 256u);
  EXPECT_EQ(device_->SectorSize, 4096u);
  EXPECT_STREQ(device_->PartName, "MXIC 25L Series");
  EXPECT_EQ(flash().bytes(0x1F000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
  EXPECT_EQ(flash().bytes(0x20000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
  EXPECT_EQ(flash().bytes(0x21000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));

  ops().Erase(device_, 4, 0x1F000);

  EXPECT_EQ(partLog(), (std::vector<std::string>{"0x05 +1", "0x9F +3", "0x05 +1 x2", "0x06", "0x20 0x020000",
                                                 "0x05 +1 x5", "0x0B 0x020000 +2", "0x05 +1", "0x06", "0x20 0x01F000",
                                                 "0x05 +1 x5", "0x0B 0x01F000 +2"}));
  EXPECT_EQ(flash().bytes(0x1F000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
  EXPECT_EQ(flash().bytes(0x21000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
}

// ---------------------------------------------------------------------------
// UpdateBlock

// The block is read back with 4096 fast reads and compared in host memory: it
// already holds the data, so nothing is unlocked, erased or written.
TEST_F(FlashTest, UpdateBlockThatAlreadyHoldsTheDataOnlyReadsIt) {
  identifyAsMxic();
  std::vector<uint8_t> data = Pattern(4096, 0x5C);
  flash().setBytes(0x1000, data);
  const uint64_t inUse = emulation_.pool().bytesInUse;

  EXPECT_TRUE(ops().UpdateBlock(device_, 4, 0x1000, data.data()));

  SpiAccesses expected;
  for (uint32_t address = 0x1000; address < 0x2000; ++address) {
    expected.fastRead(address, data[address - 0x1000]);
  }
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(partLog(), PartLog().fastReads(0x1000, 4096).list());
  EXPECT_EQ(flash().bytes(0x1000, 4096), data);
  EXPECT_EQ(emulation_.pool().allocations, 2u);  // the device, the block
  EXPECT_EQ(emulation_.pool().frees, 1u);
  EXPECT_EQ(emulation_.pool().bytesInUse, inUse);
}

// The 16 pages of a block: each with write enable, its program command, the ready
// wait through the part's two busy status reads, and its 256 bytes read back.
PartLog &ProgramBlock(PartLog &log, uint32_t address) {
  for (uint32_t page = address; page < address + 4096; page += 256) {
    log.writeEnable().program(page, 256).status(3).fastReads(page, 256);
  }
  return log;
}

// A blank block is programmed without an erase: read back, the protection checks
// of Unlock and of the program, the pages. The blocks beside it keep their data.
TEST_F(FlashTest, UpdateBlockOnABlankBlockProgramsWithoutErasing) {
  identifyAsMxic();
  flash().fill(0x2000, 0x1000, 0x00);
  flash().fill(0x4000, 0x1000, 0x00);
  std::vector<uint8_t> data = Pattern(4096, 0x5C);
  board_.trace.setEnabled(false);

  EXPECT_TRUE(ops().UpdateBlock(device_, 4, 0x3000, data.data()));

  PartLog log;
  log.fastReads(0x3000, 4096).status(2);
  EXPECT_EQ(partLog(), ProgramBlock(log, 0x3000).list());
  EXPECT_EQ(flash().bytes(0x3000, 4096), data);
  EXPECT_EQ(flash().bytes(0x2000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
  EXPECT_EQ(flash().bytes(0x4000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
  EXPECT_EQ(emulation_.pool().allocations, 2u);
  EXPECT_EQ(emulation_.pool().frees, 1u);
}

// A block holding other data is erased, then programmed. At 0x20000 the erase
// covers exactly this block; the blocks beside it keep their data.
TEST_F(FlashTest, UpdateBlockOnABlockWithOtherDataErasesThenPrograms) {
  identifyAsMxic();
  flash().fill(0x1F000, 0x1000, 0x00);
  flash().setBytes(0x20000, Pattern(4096, 0x77));
  flash().fill(0x21000, 0x1000, 0x00);
  std::vector<uint8_t> data = Pattern(4096, 0x5C);
  board_.trace.setEnabled(false);

  EXPECT_TRUE(ops().UpdateBlock(device_, 4, 0x20000, data.data()));

  PartLog log;
  log.fastReads(0x20000, 4096).status(2).writeEnable().erase(0x20, 0x20000).status(5).fastReads(0x20000, 1).status();
  EXPECT_EQ(partLog(), ProgramBlock(log, 0x20000).list());
  EXPECT_EQ(flash().bytes(0x20000, 4096), data);
  EXPECT_EQ(flash().bytes(0x1F000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
  EXPECT_EQ(flash().bytes(0x21000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
}

// Below 0x20000 an erase runs from the address up to 0x20000, so erasing one block
// there would wipe every block after it: a block holding other data is not rewritten
// there, and the flash keeps all it holds.
TEST_F(FlashTest, UpdateBlockThatWouldNeedAnEraseBelow0x20000IsRefused) {
  identifyAsMxic();
  const std::vector<uint8_t> block = Pattern(4096, 0x77);
  const std::vector<uint8_t> next = Pattern(4096, 0x13);
  flash().setBytes(0x1000, block);
  flash().setBytes(0x2000, next);
  std::vector<uint8_t> data = Pattern(4096, 0x5C);
  board_.trace.setEnabled(false);

  EXPECT_FALSE(ops().UpdateBlock(device_, 4, 0x1000, data.data()));

  // Only the comparison's reads reach the part: no write enable, erase or program.
  PartLog log;
  log.fastReads(0x1000, 4096);
  EXPECT_EQ(partLog(), log.list());
  EXPECT_EQ(flash().bytes(0x1000, 4096), block);
  EXPECT_EQ(flash().bytes(0x2000, 4096), next);
  // The block buffer is freed again; only the device stays allocated.
  EXPECT_EQ(emulation_.pool().allocations, 2u);
  EXPECT_EQ(emulation_.pool().frees, 1u);
}

TEST_F(FlashTest, UpdateBlockWithoutMemoryForTheBlockFailsUntouched) {
  identifyAsMxic();
  std::vector<uint8_t> data(4096, 0x3C);
  emulation_.failService(uefi::Service::AllocatePool, EFI_OUT_OF_RESOURCES);

  EXPECT_FALSE(ops().UpdateBlock(device_, 4, 0x1000, data.data()));

  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(emulation_.pool().failedAllocations, 1u);
}

// ---------------------------------------------------------------------------
// ConvertPointers

// The emulation's ConvertPointer, with the driver's virtual-mode flag noted at each
// call.
EFI_CONVERT_POINTER gEmulatedConvertPointer;
std::vector<UINT8> gVirtualModeAtCall;

EFI_STATUS EFIAPI NoteVirtualMode(UINTN disposition, void **address) {
  gVirtualModeAtCall.push_back(gFlashVirtualMode);
  return gEmulatedConvertPointer(disposition, address);
}

class FlashConvertPointers : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    runtime_ = *gRT;
    gEmulatedConvertPointer = runtime_.ConvertPointer;
    runtime_.ConvertPointer = NoteVirtualMode;
    gRT = &runtime_;
    gVirtualModeAtCall.clear();
  }
  EFI_RUNTIME_SERVICES runtime_;
};

using Call = uefi::Emulation::ConvertPointerCall;

// One call per address, debug disposition 0: the word holding 0xAA0, then, in
// virtual mode, the current device's 14 words in order, the current-device
// pointer, the words holding 0xFFFE0000 and 0x1000. The virtual map moves every
// address by the same offset, and the words are moved, whatever they hold; a
// word that holds 0 is no address (disposition 0 does not allow a null pointer)
// and stays.
TEST_F(FlashConvertPointers, HandsOverTheModuleWordsAndEveryWordOfTheDevice) {
  static constexpr FlashDeviceEntry entry = {
      FLASH_DEVICE_KIND_EC, {0x38715E0A, 0xECD3, 0x4776, {0x8A, 0xC4, 0x7D, 0x93, 0x51, 0x0A, 0x74, 0x68}}, nullptr,
      nullptr};
  const auto handle = reinterpret_cast<EFI_HANDLE>(0x7F000);
  FlashDevice *device = FlashDeviceCreate(&entry, 2, handle);  // the current device now
  ASSERT_NE(device, nullptr);
  IdentifyAsMxic(device);
  constexpr uint64_t offset = 0x00007F0000000000;
  emulation_.setVirtualAddressOffset(offset);

  ops().ConvertPointers(device_);

  auto *words = reinterpret_cast<UINT64 *>(device);
  const auto at = [](const void *p) { return reinterpret_cast<void **>(const_cast<void *>(p)); };
  const auto value = [](uint64_t v) { return reinterpret_cast<void *>(v); };
  const auto address = [&](const void *p) { return value(reinterpret_cast<uint64_t>(p)); };
  const EFI_STATUS ok = EFI_SUCCESS;
  const EFI_STATUS null = EFI_INVALID_PARAMETER;
  const std::vector<Call> expected = {
      {0, at(&gFlashPortBase), value(0xAA0), ok},
      {0, at(&words[0]), address(&FlashDeviceOpsTable), ok},     // Ops
      {0, at(&words[1]), value(0x0000100000000100), ok},         // PageSize 256, SectorSize 4096
      {0, at(&words[2]), address(device->PartName), ok},         // Description
      {0, at(&words[3]), value(0x4C3532204349584D), ok},         // "MXIC 25L"
      {0, at(&words[4]), value(0x0073656972655320), ok},         // " Series", then zeros
      {0, at(&words[5]), nullptr, null},
      {0, at(&words[6]), nullptr, null},
      {0, at(&words[7]), nullptr, null},
      {0, at(&words[8]), nullptr, null},
      {0, at(&words[9]), value(2), ok},                          // Index
      {0, at(&words[10]), address(&entry), ok},                  // Entry
      {0, at(&words[11]), value(0x4776ECD338715E0A), ok},        // FileGuid
      {0, at(&words[12]), value(0x68740A51937DC48A), ok},
      {0, at(&words[13]), value(0x7F000), ok},                   // ImageHandle
      {0, at(&gCurrentFlashDevice), address(device), ok},
      {0, at(&gFlashMappedBase), value(0xFFFE0000), ok},
      {0, at(&gFlashBlockSize), value(0x1000), ok},
  };
  EXPECT_EQ(emulation_.convertPointerCalls(), expected);
  EXPECT_EQ(gVirtualModeAtCall, (std::vector<UINT8>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(gFlashVirtualMode, 1);

  EXPECT_EQ(gFlashPortBase, 0xAA0u + offset);
  EXPECT_EQ(words[1], 0x0000100000000100u + offset);
  EXPECT_EQ(words[4], 0x0073656972655320u + offset);
  EXPECT_EQ(words[5], 0u);
  EXPECT_EQ(words[9], 2u + offset);
  EXPECT_EQ(words[13], 0x7F000u + offset);
  EXPECT_EQ(reinterpret_cast<uint64_t>(gCurrentFlashDevice), reinterpret_cast<uint64_t>(device) + offset);
  EXPECT_EQ(gFlashMappedBase, 0xFFFE0000u + offset);
  EXPECT_EQ(gFlashBlockSize, 0x1000u + offset);
}

TEST_F(FlashConvertPointers, WithoutACurrentDeviceConvertsNothing) {
  gCurrentFlashDevice = nullptr;

  ops().ConvertPointers(device_);

  EXPECT_TRUE(emulation_.convertPointerCalls().empty());
  EXPECT_TRUE(gVirtualModeAtCall.empty());
  EXPECT_EQ(gFlashVirtualMode, 0);
  EXPECT_EQ(gFlashPortBase, 0xAA0u);
}

// ---------------------------------------------------------------------------
// CompareBuffers

struct CompareCase {
  const char *name;
  std::vector<uint8_t> current;
  std::vector<uint8_t> incoming;
  size_t currentOffset;  // from an 8-byte boundary
  size_t incomingOffset;
  uint8_t blank;
  uint8_t equal;
};

// Eight bytes at a time where both areas are aligned, byte by byte otherwise and
// for what is left over: the same flags either way.
TEST_F(FlashTest, CompareBuffersReportsBlankAndEqual) {
  const std::vector<uint8_t> erased16(16, 0xFF);
  const std::vector<uint8_t> erased13(13, 0xFF);
  const std::vector<uint8_t> erased12AndZero = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const std::vector<uint8_t> written13 = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                          0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  const std::vector<uint8_t> written13Last = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                              0x07, 0x08, 0x09, 0x0A, 0x0B, 0xFF};
  const CompareCase cases[] = {
      {"NoBytes", {}, {}, 0, 0, 1, 1},
      {"ErasedAndEqualAligned", erased16, erased16, 0, 0, 1, 1},
      {"ErasedAndEqualUnaligned", erased16, erased16, 1, 1, 1, 1},
      {"ErasedAndEqualOnlyOneAligned", erased16, erased16, 0, 3, 1, 1},
      {"WrittenAndEqualAligned", written13, written13, 0, 0, 0, 1},
      {"WrittenAndEqualUnaligned", written13, written13, 5, 5, 0, 1},
      {"ErasedWhereTheTailDiffersAligned", erased13, erased12AndZero, 0, 0, 1, 0},
      {"ErasedWhereTheTailDiffersUnaligned", erased13, erased12AndZero, 2, 2, 1, 0},
      {"NotErasedOnlyInTheTail", erased12AndZero, erased12AndZero, 0, 0, 0, 1},
      {"WrittenAndDifferentAtTheEnd", written13, written13Last, 0, 0, 0, 0},
  };
  for (const CompareCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> currentStore(4), incomingStore(4);
    auto *current = reinterpret_cast<uint8_t *>(currentStore.data()) + c.currentOffset;
    auto *incoming = reinterpret_cast<uint8_t *>(incomingStore.data()) + c.incomingOffset;
    std::copy(c.current.begin(), c.current.end(), current);
    std::copy(c.incoming.begin(), c.incoming.end(), incoming);
    uint8_t blank = 0x77, equal = 0x77;

    ops().CompareBuffers(device_, current, incoming, c.current.size(), &blank, &equal);

    EXPECT_EQ(blank, c.blank);
    EXPECT_EQ(equal, c.equal);
  }
}

// Once the areas are known to be neither blank nor equal nothing further is read:
// the current area here runs on into a page that cannot be read.
TEST_F(FlashTest, CompareBuffersStopsOnceNeitherBlankNorEqual) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto *guard = static_cast<uint8_t *>(area) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  std::vector<uint64_t> incomingStore(4096 / 8 + 1, 0x1111111111111111u);
  auto *incoming = reinterpret_cast<uint8_t *>(incomingStore.data());

  // Eight at a time: the first word decides.
  std::memset(guard - 8, 0x00, 8);
  uint8_t blank = 0x77, equal = 0x77;
  ops().CompareBuffers(device_, guard - 8, incoming, 4096, &blank, &equal);
  EXPECT_EQ(blank, 0);
  EXPECT_EQ(equal, 0);

  // Byte by byte: the first byte decides.
  blank = 0x77, equal = 0x77;
  ops().CompareBuffers(device_, guard - 3, incoming + 1, 4096, &blank, &equal);
  EXPECT_EQ(blank, 0);
  EXPECT_EQ(equal, 0);

  munmap(area, 2 * page);
}

// ---------------------------------------------------------------------------
// Capacity

struct CapacityCase {
  UINT32 (*rule)(UINT8 code);
  uint8_t code;
  uint32_t bytes;
};

// JEDEC codes 0x13 to 0x18 are 2 to the power of the code; the SST 25VF family has
// codes of its own; every other code counts as 32 MiB.
TEST(SpiCapacity, ByCapacityCode) {
  const CapacityCase cases[] = {
      {SpiCapacityFromCode, 0x12, 0x2000000}, {SpiCapacityFromCode, 0x13, 0x80000},
      {SpiCapacityFromCode, 0x14, 0x100000},  {SpiCapacityFromCode, 0x17, 0x800000},
      {SpiCapacityFromCode, 0x18, 0x1000000}, {SpiCapacityFromCode, 0x19, 0x2000000},
      {SpiCapacityFromCode, 0x00, 0x2000000}, {SpiCapacityFromCode, 0xFF, 0x2000000},
      {SpiSst25VfCapacity, 0x41, 0x200000},   {SpiSst25VfCapacity, 0x4A, 0x400000},
      {SpiSst25VfCapacity, 0x4B, 0x800000},   {SpiSst25VfCapacity, 0x8D, 0x80000},
      {SpiSst25VfCapacity, 0x8E, 0x100000},   {SpiSst25VfCapacity, 0x8F, 0x2000000},
      {SpiSst25VfCapacity, 0x13, 0x2000000},
  };
  for (const CapacityCase &c : cases) {
    EXPECT_EQ(c.rule(c.code), c.bytes) << std::hex << "code 0x" << unsigned{c.code};
  }
}

}  // namespace
