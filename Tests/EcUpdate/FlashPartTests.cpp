// The flash device layer against the board's SPI flash part models: identification
// of every part the driver knows (and of parts it does not), and erasing,
// programming and checking as the part's cells and its own record of the commands
// it took show them.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "FlashFixture.h"

using namespace testing_support;

namespace {

// ---------------------------------------------------------------------------
// Identification

// The opcode records a match copies into the current record (opcode and kind
// pairs: program, read, erase, read status, read id, write status, enable write
// status, write enable; then page and sector size), with the patches the part
// rows make.
constexpr SpiPartOps kRecordA = {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096};
constexpr SpiPartOps kRecordD = {0x02, 3, 0x03, 2, 0xD7, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096};
constexpr SpiPartOps kRecordDPageErase = {0x02, 3, 0x03, 2, 0xDB, 3, 0x05, 0, 0x9F, 0,
                                          0x01, 1, 0x00, 0, 0x06, 0, 256,  4096};
constexpr SpiPartOps kRecordE = kRecordA;
constexpr SpiPartOps kRecordF = kRecordA;
constexpr SpiPartOps kRecordG = {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 2, 0x01, 1, 0x50, 0, 0x06, 0, 1, 4096};
constexpr SpiPartOps kRecordGPages = {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 2,
                                      0x01, 1, 0x50, 0, 0x06, 0, 256,  4096};
// The current record before identification: as another device might have left it,
// with a read-status opcode that no part here decodes. An attempt that recognises
// nothing leaves it as it was.
constexpr SpiPartOps kLeftOver = {0, 0, 0, 0, 0, 0, 0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::vector<uint8_t> RecordBytes(const SpiPartOps &record) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  return {bytes, bytes + sizeof record};
}

std::vector<uint8_t> NameBytes(const char *name) {
  std::vector<uint8_t> bytes(FLASH_PART_NAME_SIZE, 0);
  std::copy(name, name + std::strlen(name), bytes.begin());
  return bytes;
}

const board::SpiPart &Row(uint8_t manufacturer, uint8_t type) { return board::SpiPartById(manufacturer, type); }

// What the bus sees of an identification: JEDEC read-ids and status reads the part
// answered, bytes the master shifted, and of those the ones clocked with no chip
// selected. Each JEDEC routine: a status read, the read-id (opcode and three id
// bytes), a status read (8 transfers); each 0x90 routine: a status read, three
// address bytes clocked into nothing (5 transfers).
struct BusCounts {
  uint64_t idReads, statusReads, transfers, clockedWithoutChipSelect;
};
constexpr BusCounts kByRoutine1 = {1, 2, 8, 0};
constexpr BusCounts kByRoutine2 = {2, 4, 16, 0};
constexpr BusCounts kByRoutine4 = {3, 7, 29, 3};  // after routine 3's status read
constexpr BusCounts kByRoutine5 = {4, 9, 37, 3};
constexpr BusCounts kByRoutine6 = {5, 11, 45, 3};
constexpr BusCounts kByNone = {5, 12, 50, 6};
// No part: the first ready-wait's 65,535 status reads find the bus all ones (busy).
constexpr BusCounts kNoAnswer = {0, 0, 2 * 65535, 0};

// The id of no part at all (the data-in line pulled high).
constexpr std::array<uint8_t, 3> kNoPart = {0xFF, 0xFF, 0xFF};

struct IdentifyCase {
  const char *name;
  // The id the fitted part answers: a part of the board's table with that id (or
  // with its first two bytes, answering this capacity code), else the unknown
  // part answering it.
  std::array<uint8_t, 3> id;
  // What identification leaves: name (empty when nothing was recognised),
  // geometry, capacity, id word, current record.
  const char *partName;
  uint32_t pageSize, sectorSize, capacity, idWord;
  SpiPartOps record;
  BusCounts bus;
};
void PrintTo(const IdentifyCase &c, std::ostream *out) { *out << c.name; }

using FlashIdentification = FlashTableTest<IdentifyCase>;

// The routines run in their order until one knows the id: each JEDEC routine sends
// read-status 0x05 in its ready-waits (restoring the current record's own opcode
// afterwards) and reads three id bytes; the two 0x90 routines recognise nothing.
TEST_P(FlashIdentification, SetsWhatThePartTableSaysForTheIdRead) {
  const IdentifyCase &c = GetParam();
  const bool fitted = c.id != kNoPart;
  if (!fitted) {
    flash().removePart();
  } else if (const board::SpiPart *row = board::FindSpiPart(c.id[0], c.id[1])) {
    flash().fit(WithJedecId(*row, c.id));
  } else {
    flash().fit(WithJedecId(board::kUnknownSpiPart, c.id));
  }
  gSpiCurrentOps = kLeftOver;
  board_.trace.setEnabled(false);  // no part: 65,535 status reads

  const EFI_STATUS status = ops().Identify(device_, 4, 0x1234);

  EXPECT_EQ(status, fitted ? EFI_SUCCESS : EFI_DEVICE_ERROR);
  EXPECT_EQ(gFlashNotAnswering, !fitted);
  EXPECT_EQ(std::vector<uint8_t>(device_->PartName, device_->PartName + FLASH_PART_NAME_SIZE), NameBytes(c.partName));
  EXPECT_EQ(device_->PageSize, c.pageSize);
  EXPECT_EQ(device_->SectorSize, c.sectorSize);
  EXPECT_EQ(gSpiPartCapacity, c.capacity);
  EXPECT_EQ(gSpiPartId, c.idWord);
  EXPECT_EQ(RecordBytes(gSpiCurrentOps), RecordBytes(c.record));

  uint64_t idReads = 0;
  for (const board::SpiFlash::Command &command : flash().commands()) {
    EXPECT_TRUE(command.opcode == 0x05 || command.opcode == 0x9F) << command.text();
    idReads += command.opcode == 0x9F ? command.count : 0;
  }
  EXPECT_EQ(idReads, c.bus.idReads);
  EXPECT_EQ(flash().statusReads(), c.bus.statusReads);
  EXPECT_EQ(spi().transfers(), c.bus.transfers);
  EXPECT_EQ(spi().transfersWithoutChipSelect(), c.bus.clockedWithoutChipSelect);
}

constexpr uint32_t kNotSet = 0x20000;  // the capacity until a row sets one

// Every row of the part table; the capacity rule's edges; the ids of the rows of
// routines 3 (PMC 25LD) and 7 (ESMT, SST 25VF), which read with 0x90 and so never
// recognise a part; a part no routine knows; no part.
const IdentifyCase kIdentifyCases[] = {
    {"Mxic", {0xC2, 0x20, 0x12}, "MXIC 25L Series", 256, 4096, kNotSet, 0x1220C2, kRecordE, kByRoutine1},
    {"MxicCode15", {0xC2, 0x20, 0x15}, "MXIC 25L Series", 256, 4096, kNotSet, 0x1520C2, kRecordE, kByRoutine1},
    {"Pmc9D7B", {0x9D, 0x7B, 0x12}, "PMC 25LV Series", 256, 4096, kNotSet, 0x127B9D, kRecordD, kByRoutine2},
    {"Pmc7F9D", {0x7F, 0x9D, 0x7C}, "PMC 25LV Series", 256, 4096, kNotSet, 0x7C9D7F, kRecordD, kByRoutine2},
    {"Stm25Pe", {0x20, 0x80, 0x14}, "STM/Numonyx 25PE Series", 256, 256, 0x100000, 0x148020, kRecordDPageErase,
     kByRoutine2},
    {"Stm25PeCode13", {0x20, 0x80, 0x13}, "STM/Numonyx 25PE Series", 256, 256, 0x80000, 0x138020,
     kRecordDPageErase, kByRoutine2},
    {"Stm25PeCode18", {0x20, 0x80, 0x18}, "STM/Numonyx 25PE Series", 256, 256, 0x1000000, 0x188020,
     kRecordDPageErase, kByRoutine2},
    {"Stm25PeCode12", {0x20, 0x80, 0x12}, "STM/Numonyx 25PE Series", 256, 256, 0x2000000, 0x128020,
     kRecordDPageErase, kByRoutine2},
    {"Stm25PeCode19", {0x20, 0x80, 0x19}, "STM/Numonyx 25PE Series", 256, 256, 0x2000000, 0x198020,
     kRecordDPageErase, kByRoutine2},
    {"Pmc25Ld", {0x9D, 0x05, 0x12}, "", 0, 0, kNotSet, 0, kLeftOver, kByNone},
    {"Atmel041", {0x1F, 0x44, 0x01}, "ATMEL 26DF041/25DF041", 256, 4096, 0x80000, 0x01441F, kRecordA, kByRoutine4},
    {"Atmel081", {0x1F, 0x45, 0x01}, "ATMEL 26DF081/25DF081", 256, 4096, 0x100000, 0x01451F, kRecordA, kByRoutine4},
    {"Atmel161", {0x1F, 0x46, 0x01}, "ATMEL 26DF161/25DQ161", 256, 4096, 0x200000, 0x01461F, kRecordA, kByRoutine4},
    {"AtmelDq161", {0x1F, 0x86, 0x01}, "ATMEL 26DF161/25DQ161", 256, 4096, 0x200000, 0x01861F, kRecordA, kByRoutine4},
    {"Atmel321", {0x1F, 0x47, 0x01}, "ATMEL 26DF321/25DF321", 256, 4096, 0x400000, 0x01471F, kRecordA, kByRoutine4},
    {"Atmel641", {0x1F, 0x48, 0x01}, "ATMEL 26DF641/25DF641", 256, 4096, 0x800000, 0x01481F, kRecordA, kByRoutine4},
    {"Atmel512", {0x1F, 0x65, 0x01}, "ATMEL 25F512B", 256, 4096, 0x10000, 0x01651F, kRecordA, kByRoutine4},
    {"Winbond", {0xEF, 0x30, 0x10}, "WINBOND 25X05CL", 256, 4096, 0x10000, 0x1030EF, kRecordGPages, kByRoutine5},
    {"Sst040", {0xBF, 0x44, 0x13}, "SST 25LF040", 1, 4096, 0x80000, 0x1344BF, kRecordG, kByRoutine5},
    {"Sst080", {0xBF, 0x80, 0x14}, "SST 25LF080", 1, 4096, 0x100000, 0x1480BF, kRecordG, kByRoutine5},
    {"GigaDevice", {0xC8, 0x40, 0x12}, "GD 25Q20C", 256, 4096, 0x40000, 0x1240C8, kRecordF, kByRoutine6},
    {"EsmtT", {0x8C, 0x20, 0x16}, "", 0, 0, kNotSet, 0, kLeftOver, kByNone},
    {"EsmtB", {0x8C, 0x21, 0x16}, "", 0, 0, kNotSet, 0, kLeftOver, kByNone},
    {"Sst25Vf", {0xBF, 0x25, 0x41}, "", 0, 0, kNotSet, 0, kLeftOver, kByNone},
    {"Sst25Vf512A", {0xBF, 0x48, 0x01}, "", 0, 0, kNotSet, 0, kLeftOver, kByNone},
    {"Unknown", {0xEF, 0x40, 0x18}, "", 0, 0, kNotSet, 0, kLeftOver, kByNone},
    {"Absent", kNoPart, "", 0, 0, kNotSet, 0, kLeftOver, kNoAnswer},
};
INSTANTIATE_TEST_SUITE_P(Parts, FlashIdentification, ::testing::ValuesIn(kIdentifyCases), kCaseName);

// ---------------------------------------------------------------------------
// Erase ranges

struct EraseRangeCase {
  const char *name;
  uint8_t manufacturer, type;  // the part fitted
  uint64_t address;
  uint32_t first, end;  // the bytes erased
  uint8_t opcode;
  uint32_t sectorSize, sectors;
};
void PrintTo(const EraseRangeCase &c, std::ostream *out) { *out << c.name; }

using FlashEraseRange = FlashTableTest<EraseRangeCase>;

// An erase from below 0x20000 runs up to 0x20000; one at 0x20000 erases the 4 KiB
// there. Each sector with its own erase command and the read-back of its first
// byte; on the 25PE part with the page-erase opcode its identification set.
TEST_P(FlashEraseRange, ErasesFromTheAddressToTheEndOfTheRange) {
  const EraseRangeCase &c = GetParam();
  flash().fit(Row(c.manufacturer, c.type));
  flash().fill(0, 0x22000, 0x5A);
  board_.trace.setEnabled(false);

  ops().Erase(device_, 4, c.address);

  const std::vector<uint8_t> cells = flash().bytes(0, 0x22000);
  for (uint32_t a = 0; a < 0x22000; ++a) {
    ASSERT_EQ(cells[a], a >= c.first && a < c.end ? 0xFF : 0x5A) << std::hex << "at 0x" << a;
  }
  std::vector<uint32_t> erased;
  uint64_t readBacks = 0;
  for (const board::SpiFlash::Command &command : flash().commands()) {
    EXPECT_TRUE(command.opcode == 0x05 || command.opcode == 0x9F || command.opcode == 0x06 ||
                command.opcode == c.opcode || command.opcode == 0x0B)
        << command.text();
    if (command.opcode == c.opcode) {
      EXPECT_EQ(command.outcome, board::SpiFlash::Outcome::Done);
      erased.push_back(command.address);
    }
    readBacks += command.opcode == 0x0B ? command.count : 0;
  }
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < c.sectors; ++i) {
    expected.push_back(c.first + i * c.sectorSize);
  }
  EXPECT_EQ(erased, expected);
  EXPECT_EQ(readBacks, c.sectors);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FlashEraseRange,
    ::testing::Values(EraseRangeCase{"From0", 0xC2, 0x20, 0, 0, 0x20000, 0x20, 4096, 32},
                      EraseRangeCase{"From0x2000", 0xC2, 0x20, 0x2000, 0x2000, 0x20000, 0x20, 4096, 30},
                      EraseRangeCase{"At0x20000", 0xC2, 0x20, 0x20000, 0x20000, 0x21000, 0x20, 4096, 1},
                      EraseRangeCase{"From0In256BytePages", 0x20, 0x80, 0, 0, 0x20000, 0xDB, 256, 512},
                      EraseRangeCase{"From0x2000In256BytePages", 0x20, 0x80, 0x2000, 0x2000, 0x20000, 0xDB, 256, 480},
                      EraseRangeCase{"At0x20000In256BytePages", 0x20, 0x80, 0x20000, 0x20000, 0x21000, 0xDB, 256, 16}),
    kCaseName);

// ---------------------------------------------------------------------------
// Programming

// A count of 600 with pages of 256 bytes: two whole pages, each verified byte by
// byte; the 88 bytes behind them are not written, and the count is not changed.
TEST_F(FlashTest, ProgramPagesWritesWholePagesOnly) {
  identifyAsMxic();
  std::vector<uint8_t> data = Pattern(600, 0x21);
  UINT32 length = 600;
  board_.trace.setEnabled(false);

  ops().ProgramPages(device_, 4, 0x1000, data.data(), &length);

  EXPECT_EQ(length, 600u);
  EXPECT_EQ(partLog(), PartLog()
                           .writeEnable()
                           .program(0x1000, 256)
                           .status(3)
                           .fastReads(0x1000, 256)
                           .writeEnable()
                           .program(0x1100, 256)
                           .status(3)
                           .fastReads(0x1100, 256)
                           .list());
  EXPECT_EQ(flash().bytes(0x1000, 512), std::vector<uint8_t>(data.begin(), data.begin() + 512));
  EXPECT_EQ(flash().bytes(0x1200, 0x100), std::vector<uint8_t>(0x100, 0xFF));
}

// Makes the driver identify the fitted part as it would on its first operation,
// then forgets what the part and the master recorded of it.
void IdentifyThroughThePart(FlashDevice *device, board::Board &board) {
  device->Ops->EnsureIdentified(device, 4, 0);
  board.ecFlash.clearCommands();
  board.trace.clear();
}

// The SST 25LF040 is programmed one byte per command, each verified at once. Its
// protection, set at power-on, is cleared first: write enable, then the 0x50 that
// opens its status register, and the status write.
TEST_F(FlashTest, WriteDataOnAByteProgrammedPartProgramsEachByteOnItsOwn) {
  flash().fit(Row(0xBF, 0x44));
  IdentifyThroughThePart(device_, board_);
  ASSERT_EQ(device_->PageSize, 1u);
  std::vector<uint8_t> data = {0x3C, 0x00, 0xA5};
  UINT32 length = 3;

  ops().WriteData(device_, 4, 0x2000, data.data(), &length);

  EXPECT_EQ(length, 3u);
  EXPECT_EQ(partLog(), PartLog()
                           .status()
                           .writeEnable()
                           .command("0x50")
                           .command("0x01 +1")
                           .writeEnable()
                           .program(0x2000, 1)
                           .status(3)
                           .fastReads(0x2000, 1)
                           .writeEnable()
                           .program(0x2001, 1)
                           .status(3)
                           .fastReads(0x2001, 1)
                           .writeEnable()
                           .program(0x2002, 1)
                           .status(3)
                           .fastReads(0x2002, 1)
                           .list());
  EXPECT_EQ(flash().bytes(0x2000, 4), (std::vector<uint8_t>{0x3C, 0x00, 0xA5, 0xFF}));
  EXPECT_EQ(flash().status(), 0x00);
}

struct StuckCase {
  const char *name;
  uint8_t manufacturer, type;  // the part fitted
  uint32_t stuckAt;
  uint8_t stuckMask;
  board::SpiFlash::StuckAt level;
  void (*run)(FlashDevice *device);
  std::vector<std::string> log;
  uint32_t cellsAt;
  std::vector<uint8_t> cells;
};
void PrintTo(const StuckCase &c, std::ostream *out) { *out << c.name; }

using FlashStuckBits = FlashTableTest<StuckCase>;

// A sector, page or byte that never reads back right is tried five times, then
// passed over: the next one is written as if nothing had happened.
TEST_P(FlashStuckBits, FiveAttemptsThenTheNextUnit) {
  const StuckCase &c = GetParam();
  flash().fit(Row(c.manufacturer, c.type));
  IdentifyThroughThePart(device_, board_);
  flash().fill(0x1E000, 0x2000, 0x00);
  flash().stickBits(c.stuckAt, 1, c.stuckMask, c.level);
  board_.trace.setEnabled(false);

  c.run(device_);

  EXPECT_EQ(partLog(), c.log);
  EXPECT_EQ(flash().bytes(c.cellsAt, static_cast<uint32_t>(c.cells.size())), c.cells);
}

std::vector<std::string> EraseLog() {
  PartLog log;
  log.status();
  for (int attempt = 0; attempt < 5; ++attempt) {
    log.writeEnable().erase(0x20, 0x1E000).status(5).fastReads(0x1E000, 1);
  }
  return log.writeEnable().erase(0x20, 0x1F000).status(5).fastReads(0x1F000, 1).list();
}
std::vector<uint8_t> EraseCells() {
  std::vector<uint8_t> cells(0x2000, 0xFF);
  cells[0] = 0xFE;
  return cells;
}

// 512 bytes for two pages; byte 0x10 has bit 7 clear, which a stuck bit keeps set.
std::vector<uint8_t> PageData() {
  std::vector<uint8_t> data = Pattern(512, 0x0D);
  data[0x10] = 0x00;
  return data;
}
std::vector<std::string> PageLog() {
  PartLog log;
  log.status();
  for (int attempt = 0; attempt < 5; ++attempt) {
    log.writeEnable().program(0x1000, 256).status(3).fastReads(0x1000, 0x11);  // up to the stuck byte
  }
  return log.writeEnable().program(0x1100, 256).status(3).fastReads(0x1100, 256).list();
}
std::vector<uint8_t> PageCells() {
  std::vector<uint8_t> cells = PageData();
  cells[0x10] = 0x80;
  return cells;
}

std::vector<std::string> ByteLog() {
  PartLog log;
  log.status().writeEnable().command("0x50").command("0x01 +1");
  log.writeEnable().program(0x2000, 1).status(3).fastReads(0x2000, 1);
  for (int attempt = 0; attempt < 5; ++attempt) {
    log.writeEnable().program(0x2001, 1).status(3).fastReads(0x2001, 1);
  }
  return log.writeEnable().program(0x2002, 1).status(3).fastReads(0x2002, 1).list();
}

INSTANTIATE_TEST_SUITE_P(
    Units, FlashStuckBits,
    ::testing::Values(
        // An erased sector whose first byte keeps bit 0 clear.
        StuckCase{"Sector", 0xC2, 0x20, 0x1E000, 0x01, board::SpiFlash::StuckAt::Zero,
                  [](FlashDevice *d) { d->Ops->Erase(d, 4, 0x1E000); }, EraseLog(), 0x1E000, EraseCells()},
        StuckCase{"Page", 0xC2, 0x20, 0x1010, 0x80, board::SpiFlash::StuckAt::One,
                  [](FlashDevice *d) {
                    std::vector<uint8_t> data = PageData();
                    d->Ops->Program(d, 4, 0x1000, data.data(), 512);
                  },
                  PageLog(), 0x1000, PageCells()},
        StuckCase{"Byte", 0xBF, 0x44, 0x2001, 0x01, board::SpiFlash::StuckAt::One,
                  [](FlashDevice *d) {
                    uint8_t data[] = {0x10, 0x20, 0x30};
                    d->Ops->Program(d, 4, 0x2000, data, 3);
                  },
                  ByteLog(), 0x2000, {0x10, 0x21, 0x30, 0xFF}}),
    kCaseName);

// ---------------------------------------------------------------------------
// Blank check and comparison

struct CheckCase {
  const char *name;
  bool blankCheck;  // else CompareData
  uint32_t address;
  uint32_t length;   // CompareData's
  int differAt;      // CompareData's buffer differs from the cells at this byte (-1: nowhere)
  uint32_t reads;    // bytes read before the answer
  uint8_t flag;      // *notBlank or *differs
  EFI_STATUS status;
};
void PrintTo(const CheckCase &c, std::ostream *out) { *out << c.name; }

using FlashCheck = FlashTableTest<CheckCase>;

// One fast read per byte, stopping at the first byte that is not 0xFF (a blank
// check of 4096 bytes) or that differs from the buffer (a comparison); the answer
// in the flag and the status, and TRUE.
TEST_P(FlashCheck, ReadsUpToTheFirstMismatch) {
  const CheckCase &c = GetParam();
  identifyAsMxic();
  flash().fill(0x4000, 1, 0x00);
  flash().fill(0x5FFF, 1, 0xFE);
  std::vector<uint8_t> data = Pattern(300, 0x66);
  flash().setBytes(0x6000, data);
  if (c.differAt >= 0) {
    data[c.differAt] ^= 0x01;
  }
  uint8_t flag = 0x77;
  EFI_STATUS status = EFI_NOT_READY;
  board_.trace.setEnabled(false);

  const BOOLEAN result = c.blankCheck ? ops().BlankCheck(device_, 4, c.address, &flag, &status)
                                      : ops().CompareData(device_, 4, c.address, data.data(), c.length, &flag, &status);

  EXPECT_TRUE(result);
  EXPECT_EQ(flag, c.flag);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(partLog(), PartLog().fastReads(c.address, c.reads).list());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashCheck,
    ::testing::Values(CheckCase{"BlankBlock", true, 0x3000, 0, -1, 4096, 0, EFI_SUCCESS},
                      CheckCase{"FirstByteWritten", true, 0x4000, 0, -1, 1, 1, EFI_DEVICE_ERROR},
                      CheckCase{"LastByteWritten", true, 0x5000, 0, -1, 4096, 1, EFI_DEVICE_ERROR},
                      CheckCase{"EqualBytes", false, 0x6000, 300, -1, 300, 0, EFI_SUCCESS},
                      CheckCase{"DifferentByte", false, 0x6000, 300, 200, 201, 1, EFI_DEVICE_ERROR},
                      CheckCase{"NoBytes", false, 0x6000, 0, -1, 0, 0, EFI_SUCCESS}),
    kCaseName);

// ---------------------------------------------------------------------------
// A whole image, as the update writes it

struct ImageCase {
  const char *name;
  const char *partName;  // as identification names it
  uint32_t imageSize;
  uint8_t manufacturer, type;  // the part fitted
};
void PrintTo(const ImageCase &c, std::ostream *out) { *out << c.name; }

using FlashImage = FlashTableTest<ImageCase>;

// The update's calls: Erase at 0x20000, Erase at 0, Program from 0. On a part that
// held other data (and, for some, came up protected), the programmed range holds
// the image afterwards and the 4 KiB at 0x20000 are erased; what lies behind them
// is kept. The 64 KiB parts take a 64 KiB image (their addresses wrap at 64 KiB).
TEST_P(FlashImage, EraseAndProgramLeaveTheImage) {
  const ImageCase &c = GetParam();
  std::vector<uint8_t> image = Pattern(c.imageSize, 0x1D);
  flash().fit(Row(c.manufacturer, c.type));
  const uint32_t held = std::min<uint32_t>(flash().part()->capacity, 0x22000);
  const std::vector<uint8_t> before = Pattern(held, 0xC3);
  flash().setBytes(0, before);
  board_.trace.setEnabled(false);

  ops().Erase(device_, 4, 0x20000);
  ops().Erase(device_, 4, 0);
  ops().Program(device_, 4, 0, image.data(), c.imageSize);

  EXPECT_STREQ(device_->PartName, c.partName);
  EXPECT_TRUE(flash().bytes(0, c.imageSize) == image) << "the programmed range differs from the image";
  if (held == 0x22000) {
    EXPECT_EQ(flash().bytes(0x20000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_TRUE(flash().bytes(0x21000, 0x1000) == std::vector<uint8_t>(before.begin() + 0x21000, before.end()));
  }
  EXPECT_EQ(flash().status(), 0x00);
  EXPECT_FALSE(gFlashNotAnswering);
}

const ImageCase kImageCases[] = {
    {"Mxic", "MXIC 25L Series", 0x20000, 0xC2, 0x20},
    {"Pmc9D7B", "PMC 25LV Series", 0x20000, 0x9D, 0x7B},
    {"Pmc7F9D", "PMC 25LV Series", 0x20000, 0x7F, 0x9D},
    {"Stm25Pe", "STM/Numonyx 25PE Series", 0x20000, 0x20, 0x80},
    {"Atmel041", "ATMEL 26DF041/25DF041", 0x20000, 0x1F, 0x44},
    {"Atmel081", "ATMEL 26DF081/25DF081", 0x20000, 0x1F, 0x45},
    {"Atmel161", "ATMEL 26DF161/25DQ161", 0x20000, 0x1F, 0x46},
    {"AtmelDq161", "ATMEL 26DF161/25DQ161", 0x20000, 0x1F, 0x86},
    {"Atmel321", "ATMEL 26DF321/25DF321", 0x20000, 0x1F, 0x47},
    {"Atmel641", "ATMEL 26DF641/25DF641", 0x20000, 0x1F, 0x48},
    {"Sst040", "SST 25LF040", 0x20000, 0xBF, 0x44},
    {"Sst080", "SST 25LF080", 0x20000, 0xBF, 0x80},
    {"GigaDevice", "GD 25Q20C", 0x20000, 0xC8, 0x40},
    {"Atmel512", "ATMEL 25F512B", 0x10000, 0x1F, 0x65},
    {"Winbond", "WINBOND 25X05CL", 0x10000, 0xEF, 0x30},
};
INSTANTIATE_TEST_SUITE_P(Parts, FlashImage, ::testing::ValuesIn(kImageCases), kCaseName);

}  // namespace
