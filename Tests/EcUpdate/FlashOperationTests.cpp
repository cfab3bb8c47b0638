// The flash operations of the flash device, called through its table, against the
// board's EC. The EC's plain memory behind the SPI master's addresses answers every
// id read with the same byte, so no part is recognised here: a part counts as
// identified when the test has set what identification leaves.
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
// A part that no identify routine recognises

struct UnrecognisedCase {
  const char *name;
  void (*run)(FlashDevice *device, uint8_t *buffer);
  std::vector<Io> expected;  // all accesses, with answer and status 0x5A
  std::array<uint8_t, 2> bufferAfter;  // 0xAF 0xAF before
};
void PrintTo(const UnrecognisedCase &c, std::ostream *out) { *out << c.name; }

class FlashUnrecognisedPart : public FlashTest, public ::testing::WithParamInterface<UnrecognisedCase> {};

// Each operation first tries to identify the part (and tries again at the next
// operation, as nothing was recognised); without geometry erasing and programming
// then send nothing, while reading needs none.
TEST_P(FlashUnrecognisedPart, OperatesOnlyWhereItNeedsNoGeometry) {
  const UnrecognisedCase &c = GetParam();
  setSpi(0x5A, 0x00);
  uint8_t buffer[FLASH_BLOCK_SIZE];
  std::fill(std::begin(buffer), std::end(buffer), 0xAF);

  c.run(device_, buffer);

  EXPECT_TRUE(SameAccesses(c.expected, accesses()));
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
                         SpiAccesses().identificationAttempt(0x5A).list, {0xAF, 0xAF}},
        UnrecognisedCase{"EraseTwice",
                         [](FlashDevice *d, uint8_t *) {
                           d->Ops->Erase(d, 4, 0x20000);
                           d->Ops->Erase(d, 4, 0);
                         },
                         SpiAccesses().identificationAttempt(0x5A).identificationAttempt(0x5A).list,
                         {0xAF, 0xAF}},
        UnrecognisedCase{"Program", [](FlashDevice *d, uint8_t *b) { d->Ops->Program(d, 4, 0, b, 512); },
                         SpiAccesses().identificationAttempt(0x5A).list, {0xAF, 0xAF}},
        UnrecognisedCase{"ReadOfNoBytes", [](FlashDevice *d, uint8_t *b) { d->Ops->Read(d, 4, 0x100, b, 0); },
                         SpiAccesses().identificationAttempt(0x5A).list, {0xAF, 0xAF}},
        UnrecognisedCase{"ReadOfTwoBytes", [](FlashDevice *d, uint8_t *b) { d->Ops->Read(d, 4, 0x1FF, b, 2); },
                         SpiAccesses()
                             .identificationAttempt(0x5A)
                             .select()
                             .send(0x0B)
                             .send(0x00)
                             .send(0x01)
                             .send(0xFF)
                             .send(0x00)
                             .receive(0x5A)
                             .send(0x00)
                             .receive(0x5A)
                             .deselect()
                             .select()
                             .send(0x0B)
                             .send(0x00)
                             .send(0x02)
                             .send(0x00)
                             .send(0x00)
                             .receive(0x5A)
                             .send(0x00)
                             .receive(0x5A)
                             .deselect()
                             .list,
                         {0x5A, 0x5A}},
        UnrecognisedCase{"UpdateBlockFailsWithoutReadingTheBlock",
                         [](FlashDevice *d, uint8_t *b) { EXPECT_FALSE(d->Ops->UpdateBlock(d, 4, 0x1000, b)); },
                         SpiAccesses().identificationAttempt(0x5A).list, {0xAF, 0xAF}},
        UnrecognisedCase{"EraseBlockAndWriteBlockFail",
                         [](FlashDevice *d, uint8_t *b) {
                           EXPECT_FALSE(d->Ops->EraseBlock(d, 4, 0x1000));
                           EXPECT_FALSE(d->Ops->WriteFullBlock(d, 4, 0x1000, b));
                         },
                         SpiAccesses().identificationAttempt(0x5A).identificationAttempt(0x5A).list,
                         {0xAF, 0xAF}}),
    [](const auto &info) { return std::string(info.param.name); });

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
  setSpi(0x5A, 0x00);
  FlashPartInfo info;
  std::memset(&info, 0xAF, sizeof info);

  ops().GetPartInfo(device_, 4, 0, &info);

  EXPECT_EQ(BytesOf(info), PartInfoBytes(""));
  EXPECT_TRUE(SameAccesses(SpiAccesses().identificationAttempt(0x5A).list, accesses()));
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
// UpdateBlock

// The block is read back with 4096 fast reads and compared in host memory: it
// already holds the data, so nothing is unlocked, erased or written.
TEST_F(FlashTest, UpdateBlockThatAlreadyHoldsTheDataOnlyReadsIt) {
  identifyAsMxic();
  setSpi(0x3C, 0x00);
  std::vector<uint8_t> data(4096, 0x3C);
  const uint64_t inUse = emulation_.pool().bytesInUse;

  EXPECT_TRUE(ops().UpdateBlock(device_, 4, 0x1000, data.data()));

  SpiAccesses expected;
  for (uint32_t address = 0x1000; address < 0x2000; ++address) {
    expected.fastRead(address, 0x3C);
  }
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(emulation_.pool().allocations, 2u);  // the device, the block
  EXPECT_EQ(emulation_.pool().frees, 1u);
  EXPECT_EQ(emulation_.pool().bytesInUse, inUse);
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

struct Converted {
  UINTN disposition;
  const void *address;
  UINT8 virtualMode;  // when the call came
  bool operator==(const Converted &) const = default;
};
void PrintTo(const Converted &c, std::ostream *out) {
  *out << "{" << c.disposition << ", " << c.address << ", " << unsigned{c.virtualMode} << "}";
}
std::vector<Converted> gConverted;

EFI_STATUS EFIAPI RecordConvertPointer(UINTN disposition, void **address) {
  gConverted.push_back({disposition, address, gFlashVirtualMode});
  return EFI_SUCCESS;
}

class FlashConvertPointers : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    runtime_ = *gRT;
    runtime_.ConvertPointer = RecordConvertPointer;
    gRT = &runtime_;
    gConverted.clear();
  }
  EFI_RUNTIME_SERVICES runtime_;
};

// One call per address, debug disposition 0: the word holding 0xAA0, then, in
// virtual mode, the device's 14 words in order, the current-device pointer, the
// words holding 0xFFFE0000 and 0x1000.
TEST_F(FlashConvertPointers, HandsOverTheModuleWordsAndEveryWordOfTheDevice) {
  ops().ConvertPointers(device_);

  const auto *d = reinterpret_cast<const uint8_t *>(device_);
  std::vector<Converted> expected = {{0, &gFlashPortBase, 0}};
  for (size_t offset : {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104}) {
    expected.push_back({0, d + offset, 1});
  }
  expected.push_back({0, &gCurrentFlashDevice, 1});
  expected.push_back({0, &gFlashMappedBase, 1});
  expected.push_back({0, &gFlashBlockSize, 1});
  EXPECT_EQ(gConverted, expected);
  EXPECT_EQ(gFlashPortBase, 0xAA0u);
  EXPECT_EQ(gFlashMappedBase, 0xFFFE0000u);
  EXPECT_EQ(gFlashBlockSize, 0x1000u);
}

TEST_F(FlashConvertPointers, WithoutACurrentDeviceConvertsNothing) {
  gCurrentFlashDevice = nullptr;

  ops().ConvertPointers(device_);

  EXPECT_TRUE(gConverted.empty());
  EXPECT_EQ(gFlashVirtualMode, 0);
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
