// The EC's SPI master and the SPI flash parts behind it, driven as the updater's
// flash path drives them: every register access writes 0x0A to port 0xAA1 and the
// register's EC address low byte to 0xAA2, then reads or writes 0xAA3, back to back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Board/Board.h"

namespace board {
namespace {

// The registers by the numbers the flash path gives them (EC address 0x0A1A + number).
enum SpiRegister : uint8_t { kReceive = 3, kTransmit = 4, kControl = 5 };

class SpiFlashTest : public ::testing::Test {
 protected:
  uint8_t readRegister(uint8_t reg) {
    b.io.write(0xAA1, 8, 0x0A);
    b.io.write(0xAA2, 8, (reg + 0x1A) & 0xFF);
    return static_cast<uint8_t>(b.io.read(0xAA3, 8));
  }
  void writeRegister(uint8_t reg, uint8_t value) {
    b.io.write(0xAA1, 8, 0x0A);
    b.io.write(0xAA2, 8, (reg + 0x1A) & 0xFF);
    b.io.write(0xAA3, 8, value);
  }
  void select() { writeRegister(kControl, (readRegister(kControl) & 0xFE) | 0x18); }
  void deselect() { writeRegister(kControl, readRegister(kControl) & 0xE7); }
  // A byte out and the byte in: transmit, wait for the transfer (at most 1000
  // control reads), receive.
  uint8_t shift(uint8_t value) {
    writeRegister(kTransmit, value);
    for (int read = 0; read < 1000 && (readRegister(kControl) & 0x02) != 0; ++read) {
    }
    return readRegister(kReceive);
  }
  // One command between chip select and release; the bytes received.
  std::vector<uint8_t> command(const std::vector<uint8_t> &bytes) {
    select();
    std::vector<uint8_t> in;
    for (uint8_t byte : bytes) {
      in.push_back(shift(byte));
    }
    deselect();
    return in;
  }
  static std::vector<uint8_t> withAddress(uint8_t opcode, uint32_t address, const std::vector<uint8_t> &tail = {}) {
    std::vector<uint8_t> bytes = {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address)};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  }
  std::vector<uint8_t> readId() {
    const std::vector<uint8_t> in = command({0x9F, 0x00, 0x00, 0x00});
    return {in[1], in[2], in[3]};
  }
  uint8_t readStatus() { return command({0x05, 0x00})[1]; }
  void waitReady() {
    for (int read = 0; read < 100 && (readStatus() & 0x01) != 0; ++read) {
    }
  }
  uint8_t fastRead(uint32_t address) { return command(withAddress(0x0B, address, {0x00, 0x00}))[5]; }
  void program(uint32_t address, const std::vector<uint8_t> &data) {
    command({0x06});
    command(withAddress(0x02, address, data));
    waitReady();
  }
  void erase(uint8_t opcode, uint32_t address) {
    command({0x06});
    command(withAddress(opcode, address));
    waitReady();
  }
  void clearViolations() {
    b.ecSpi.clearViolations();
    b.ecFlash.clearViolations();
  }
  std::vector<std::string> violations() const {
    std::vector<std::string> got;
    for (const Violation &v : b.violations()) {
      got.push_back(v.what);
    }
    return got;
  }

  Board b;
};

// ---------------------------------------------------------------------------
// The master

struct TransferCase {
  const char *name;
  uint64_t polls;
  int busyReads;
};

TEST_F(SpiFlashTest, ATransferReadsBusyForTheConfiguredControlReadsThenShowsTheByteIn) {
  const TransferCase cases[] = {{"at once", 0, 0}, {"one read", 1, 1}, {"three reads", 3, 3}};
  for (const TransferCase &c : cases) {
    SCOPED_TRACE(c.name);
    b.ecSpi.setTransferPolls(c.polls);
    const uint64_t transfers = b.ecSpi.transfers();
    const uint64_t controlReads = b.ecSpi.controlReads();
    writeRegister(kControl, 0x18);
    writeRegister(kTransmit, 0x9F);
    for (int read = 0; read < c.busyReads; ++read) {
      ASSERT_EQ(readRegister(kControl), 0x1A) << "read " << read;
    }
    EXPECT_EQ(readRegister(kControl), 0x18);
    EXPECT_EQ(readRegister(kReceive), 0xFF);  // the part drives nothing during the opcode
    writeRegister(kTransmit, 0x00);
    for (int read = 0; read < c.busyReads; ++read) {
      ASSERT_EQ(readRegister(kControl), 0x1A) << "read " << read;
    }
    EXPECT_EQ(readRegister(kControl), 0x18);
    EXPECT_EQ(readRegister(kReceive), 0xC2);  // MXIC's manufacturer byte
    EXPECT_EQ(readRegister(kTransmit), 0x00);
    writeRegister(kControl, 0x00);
    EXPECT_EQ(b.ecSpi.transfers() - transfers, 2u);
    EXPECT_EQ(b.ecSpi.controlReads() - controlReads, 2u * c.busyReads + 2);
  }
  EXPECT_EQ(b.ecFlash.commandText(), std::vector<std::string>{"0x9F +1 x3"});
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, ATransferThatNeverFinishesKeepsItsByteAndLosesTheNext) {
  b.ecSpi.setTransferPolls(EcSpiMaster::kNever);
  select();
  writeRegister(kTransmit, 0x9F);
  for (int read = 0; read < 100000; ++read) {
    ASSERT_EQ(readRegister(kControl), 0x1A) << "read " << read;
  }
  EXPECT_EQ(readRegister(kReceive), 0x00);  // power-on value: the transfer never delivered
  writeRegister(kTransmit, 0x00);           // lost
  writeRegister(kReceive, 0x55);            // read-only
  EXPECT_EQ(readRegister(kTransmit), 0x9F);
  EXPECT_EQ(b.ecSpi.transfers(), 1u);
  EXPECT_EQ(b.ecSpi.controlReads(), 100001u);  // SelectChip's read too

  b.ecSpi.setTransferPolls(0);  // later transfers finish; this one never does
  EXPECT_EQ(readRegister(kControl), 0x1A);
  EXPECT_EQ(violations(), (std::vector<std::string>{
                              "EC SPI master: read of the receive register during a transfer (reads 0x00, the byte "
                              "of the transfer before)",
                              "EC SPI master: write of 0x00 to the transmit register during a transfer (the byte is "
                              "lost)",
                              "EC SPI master: write of 0x55 to the read-only receive register (dropped)",
                          }));
}

struct ChipSelectCase {
  uint8_t written;
  bool selected;
};

TEST_F(SpiFlashTest, TheChipSelectIsAssertedExactlyByBits3And4WithBit0Clear) {
  EXPECT_EQ(readRegister(kControl), 0x01);  // power-on: the part is the EC's
  const ChipSelectCase cases[] = {
      {0x18, true}, {0x1C, true}, {0xF8, true}, {0x19, false}, {0x08, false}, {0x10, false}, {0x00, false},
  };
  for (const ChipSelectCase &c : cases) {
    SCOPED_TRACE(Hex(c.written));
    writeRegister(kControl, 0x01);
    writeRegister(kControl, c.written);
    EXPECT_EQ(b.ecSpi.chipSelected(), c.selected);
    EXPECT_EQ(b.ecFlash.selected(), c.selected);
    EXPECT_EQ(readRegister(kControl), c.written);  // kept as written
  }
  EXPECT_EQ(violations(), std::vector<std::string>{"EC SPI master: chip select asked for with bit 0 set (0x19): the "
                                                   "part stays with the EC and the chip select released"});

  // The driver's pair of writes: (v & 0xFE) | 0x18 from 0x01, then v & 0xE7.
  clearViolations();
  writeRegister(kControl, 0x01);
  select();
  EXPECT_EQ(readRegister(kControl), 0x18);
  EXPECT_TRUE(b.ecFlash.selected());
  deselect();
  EXPECT_EQ(readRegister(kControl), 0x00);
  EXPECT_FALSE(b.ecFlash.selected());
  EXPECT_EQ(readId(), (std::vector<uint8_t>{0xC2, 0x20, 0x12}));
  EXPECT_TRUE(violations().empty());
}

// Clocking the bus with the chip select released is harmless: the part ignores it,
// so the master counts such transfers instead of calling them violations.
TEST_F(SpiFlashTest, ABytePastTheReleasedChipSelectReachesNoPart) {
  writeRegister(kControl, 0x00);
  EXPECT_EQ(shift(0x06), 0xFF);  // a write enable nobody hears
  EXPECT_EQ(shift(0x00), 0xFF);
  EXPECT_EQ(b.ecSpi.transfersWithoutChipSelect(), 2u);
  EXPECT_EQ(readStatus(), 0x00);  // no latch: the part never took the 0x06
  EXPECT_EQ(b.ecSpi.transfers(), 4u);
  EXPECT_EQ(b.ecSpi.transfersWithoutChipSelect(), 2u);
  EXPECT_EQ(b.ecFlash.commandText(), std::vector<std::string>{"0x05 +1"});
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, ChangingTheChipSelectDuringATransferIsAViolation) {
  b.ecSpi.setTransferPolls(2);
  select();
  writeRegister(kTransmit, 0x06);
  writeRegister(kControl, 0x00);  // released with the transfer still running
  EXPECT_EQ(readRegister(kControl), 0x02);
  EXPECT_EQ(readRegister(kControl), 0x02);
  EXPECT_EQ(readRegister(kControl), 0x00);
  EXPECT_EQ(b.ecFlash.status(), 0x02);  // the part had the byte: its latch is set
  EXPECT_EQ(violations(), std::vector<std::string>{"EC SPI master: chip select released during a transfer (the byte "
                                                   "in flight was already shifted)"});
}

// ---------------------------------------------------------------------------
// Identification

struct IdCase {
  const char *name;
  uint8_t manufacturer, type;  // the row to fit (fitted == Row)
  enum { Row, Default, Unknown, Absent } fitted;
  std::vector<uint8_t> id;
  uint8_t status;  // first status read
};

TEST_F(SpiFlashTest, EachPartAnswersItsJedecIdAndItsPowerOnStatus) {
  const IdCase cases[] = {
      {"default MXIC", 0, 0, IdCase::Default, {0xC2, 0x20, 0x12}, 0x00},
      {"PMC 9D 7B", 0x9D, 0x7B, IdCase::Row, {0x9D, 0x7B, 0x12}, 0x00},
      {"PMC 7F 9D", 0x7F, 0x9D, IdCase::Row, {0x7F, 0x9D, 0x7C}, 0x00},
      {"STM 25PE", 0x20, 0x80, IdCase::Row, {0x20, 0x80, 0x14}, 0x00},
      {"Atmel 25DQ161", 0x1F, 0x86, IdCase::Row, {0x1F, 0x86, 0x01}, 0x0C},
      {"Atmel 25F512B", 0x1F, 0x65, IdCase::Row, {0x1F, 0x65, 0x01}, 0x00},
      {"Winbond", 0xEF, 0x30, IdCase::Row, {0xEF, 0x30, 0x10}, 0x00},
      {"SST 25LF040", 0xBF, 0x44, IdCase::Row, {0xBF, 0x44, 0x13}, 0x0C},
      {"GD", 0xC8, 0x40, IdCase::Row, {0xC8, 0x40, 0x12}, 0x00},
      {"unknown", 0, 0, IdCase::Unknown, {0xEF, 0x40, 0x18}, 0x00},
      {"absent", 0, 0, IdCase::Absent, {0xFF, 0xFF, 0xFF}, 0xFF},
  };
  for (const IdCase &c : cases) {
    SCOPED_TRACE(c.name);
    b.ecFlash.fit(DefaultEcFlashPart());
    if (c.fitted == IdCase::Row) {
      b.ecFlash.fit(SpiPartById(c.manufacturer, c.type));
    } else if (c.fitted == IdCase::Unknown) {
      b.ecFlash.fit(kUnknownSpiPart);
    } else if (c.fitted == IdCase::Absent) {
      b.ecFlash.removePart();
    }
    EXPECT_EQ(readStatus(), c.status);
    EXPECT_EQ(readId(), c.id);
    if (c.fitted != IdCase::Absent) {
      EXPECT_EQ(b.ecFlash.commandText(), (std::vector<std::string>{"0x05 +1", "0x9F +3"}));
    }
  }
  EXPECT_EQ(FindSpiPart(0xEF, 0x40), nullptr);  // the unknown part is in no row
  EXPECT_THROW(SpiPartById(0xFF, 0xFF), std::out_of_range);
  EXPECT_TRUE(violations().empty());
}

// Every row, through the bus: its id, its erase opcode and sector size, its capacity
// (an address one capacity higher reaches the same cells) and its program page.
struct RowCase {
  std::vector<uint8_t> id;
  uint32_t capacity;
  uint32_t sector;
  uint8_t eraseOpcode;
  uint32_t page;
};

TEST_F(SpiFlashTest, EveryRowErasesItsSectorAndIgnoresAddressBitsAboveItsCapacity) {
  const RowCase rows[] = {
      {{0xC2, 0x20, 0x12}, 0x40000, 4096, 0x20, 256},   {{0x9D, 0x7B, 0x12}, 0x40000, 4096, 0xD7, 256},
      {{0x7F, 0x9D, 0x7C}, 0x40000, 4096, 0xD7, 256},   {{0x20, 0x80, 0x14}, 0x100000, 256, 0xDB, 256},
      {{0x1F, 0x44, 0x01}, 0x80000, 4096, 0x20, 256},   {{0x1F, 0x45, 0x01}, 0x100000, 4096, 0x20, 256},
      {{0x1F, 0x46, 0x01}, 0x200000, 4096, 0x20, 256},  {{0x1F, 0x86, 0x01}, 0x200000, 4096, 0x20, 256},
      {{0x1F, 0x47, 0x01}, 0x400000, 4096, 0x20, 256},  {{0x1F, 0x48, 0x01}, 0x800000, 4096, 0x20, 256},
      {{0x1F, 0x65, 0x01}, 0x10000, 4096, 0x20, 256},   {{0xEF, 0x30, 0x10}, 0x10000, 4096, 0x20, 256},
      {{0xBF, 0x44, 0x13}, 0x80000, 4096, 0x20, 1},     {{0xBF, 0x80, 0x14}, 0x100000, 4096, 0x20, 1},
      {{0xC8, 0x40, 0x12}, 0x40000, 4096, 0x20, 256},
  };
  ASSERT_EQ(SpiFlashParts().size(), std::size(rows));
  for (const RowCase &row : rows) {
    SCOPED_TRACE(Hex(row.id[0]) + " " + Hex(row.id[1]));
    b.ecFlash.fit(SpiPartById(row.id[0], row.id[1]));
    b.ecFlash.setStatus(0x00);
    b.ecFlash.fill(0, 2 * row.sector, 0x00);
    EXPECT_EQ(readId(), row.id);

    erase(row.eraseOpcode, row.capacity + row.sector + 5);  // the second sector
    EXPECT_EQ(b.ecFlash.byte(row.sector - 1), 0x00);
    EXPECT_EQ(b.ecFlash.byte(row.sector), 0xFF);
    EXPECT_EQ(b.ecFlash.byte(2 * row.sector - 1), 0xFF);
    EXPECT_EQ(b.ecFlash.byte(0), 0x00);

    // Two bytes programmed into the erased sector: a page part takes both, a
    // byte-programmed part the first only.
    program(row.capacity + row.sector, {0x12, 0x34});
    EXPECT_EQ(b.ecFlash.byte(row.sector), 0x12);
    EXPECT_EQ(b.ecFlash.byte(row.sector + 1), row.page == 1 ? 0xFF : 0x34);
    EXPECT_EQ(fastRead(row.sector), 0x12);
    EXPECT_EQ(b.ecFlash.violations().size(), row.page == 1 ? 1u : 0u);
    clearViolations();
  }
  EXPECT_EQ(b.ecFlash.commandText().back(), "0x0B 0x001000 +2");
}

// ---------------------------------------------------------------------------
// NOR semantics

TEST_F(SpiFlashTest, AProgramOnlyClearsBitsAndWrapsWithinItsPage) {
  b.ecFlash.fill(0x100, 0x100, 0xF0);
  program(0x1FE, {0x3C, 0x0F, 0xAA, 0x55});
  EXPECT_EQ(b.ecFlash.byte(0x1FE), 0x30);
  EXPECT_EQ(b.ecFlash.byte(0x1FF), 0x00);
  EXPECT_EQ(b.ecFlash.byte(0x100), 0xA0);  // wrapped to the page's start
  EXPECT_EQ(b.ecFlash.byte(0x101), 0x50);
  EXPECT_EQ(b.ecFlash.byte(0x102), 0xF0);
  EXPECT_EQ(b.ecFlash.byte(0x200), 0xFF);  // the next page is untouched

  // 258 bytes: the last two take the places of the first two.
  std::vector<uint8_t> data(258);
  for (size_t i = 0; i < 256; ++i) {
    data[i] = static_cast<uint8_t>(i);
  }
  data[256] = 0xAB;
  data[257] = 0xCD;
  program(0x300, data);
  EXPECT_EQ(b.ecFlash.bytes(0x300, 4), (std::vector<uint8_t>{0xAB, 0xCD, 0x02, 0x03}));
  EXPECT_EQ(b.ecFlash.byte(0x3FF), 0xFF);
  EXPECT_EQ(b.ecFlash.byte(0x400), 0xFF);

  // Programming 0xFF over a programmed byte changes nothing: only an erase sets bits.
  program(0x1FE, {0xFF});
  EXPECT_EQ(b.ecFlash.byte(0x1FE), 0x30);
  EXPECT_EQ(fastRead(0x1FE), 0x30);
  EXPECT_TRUE(violations().empty());
}

struct EraseCase {
  const char *name;
  uint8_t manufacturer, type;
  uint8_t opcode;
  uint32_t address;
  uint32_t first, end;  // the erased bytes
};

TEST_F(SpiFlashTest, AnEraseSetsExactlyOneSectorToFF) {
  const EraseCase cases[] = {
      {"4 KiB sector", 0xC2, 0x20, 0x20, 0x1234, 0x1000, 0x2000},
      {"PMC 4 KiB sector", 0x7F, 0x9D, 0xD7, 0x2FFF, 0x2000, 0x3000},
      {"25PE 256-byte page", 0x20, 0x80, 0xDB, 0x1234, 0x1200, 0x1300},
  };
  for (const EraseCase &c : cases) {
    SCOPED_TRACE(c.name);
    b.ecFlash.fit(SpiPartById(c.manufacturer, c.type));
    b.ecFlash.fill(0, 0x4000, 0x00);
    erase(c.opcode, c.address);
    const std::vector<uint8_t> cells = b.ecFlash.bytes(0, 0x4000);
    for (uint32_t a = 0; a < 0x4000; ++a) {
      ASSERT_EQ(cells[a], a >= c.first && a < c.end ? 0xFF : 0x00) << Hex(a);
    }
  }
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, AnSstPartProgramsOneBytePerCommand) {
  b.ecFlash.fit(SpiPartById(0xBF, 0x44));
  b.ecFlash.setStatus(0x00);
  program(0x10, {0x5A, 0x11, 0x22});
  program(0x11, {0x22});
  EXPECT_EQ(b.ecFlash.bytes(0x10, 3), (std::vector<uint8_t>{0x5A, 0x22, 0xFF}));
  EXPECT_EQ(violations(), std::vector<std::string>{
                              "EC SPI flash: byte program at 0x000010 with 3 data bytes (only the first is programmed)"});
}

TEST_F(SpiFlashTest, ReadsRunAcrossTheEndOfThePartToItsStart) {
  b.ecFlash.fit(SpiPartById(0xEF, 0x30));  // 64 KiB
  b.ecFlash.setBytes(0xFFFE, std::vector<uint8_t>{0x01, 0x02});
  b.ecFlash.setBytes(0x0000, std::vector<uint8_t>{0x03, 0x04});
  EXPECT_EQ(command(withAddress(0x03, 0xFFFFFE, {0, 0, 0, 0})),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(command(withAddress(0x0B, 0x01FFFF, {0, 0, 0})),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x03}));
  EXPECT_TRUE(violations().empty());
}

// ---------------------------------------------------------------------------
// Write enable and protection

TEST_F(SpiFlashTest, WritesNeedTheWriteEnableLatchWhichTheyClear) {
  b.ecFlash.fill(0x1000, 0x1000, 0x00);
  command(withAddress(0x02, 0x0040, {0x00}));  // no write enable
  command(withAddress(0x20, 0x1000));
  command({0x06, 0x00});  // a write enable with a byte too many is not carried out
  EXPECT_EQ(readStatus(), 0x00);
  EXPECT_EQ(b.ecFlash.byte(0x0040), 0xFF);
  EXPECT_EQ(b.ecFlash.byte(0x1000), 0x00);

  command({0x06});
  EXPECT_EQ(readStatus(), 0x02);
  command({0x04});
  EXPECT_EQ(readStatus(), 0x00);
  command({0x06});
  command(withAddress(0x02, 0x0040, {0x00}));
  waitReady();
  EXPECT_EQ(readStatus(), 0x00);  // cleared when the program completed
  EXPECT_EQ(b.ecFlash.byte(0x0040), 0x00);

  EXPECT_EQ(b.ecFlash.commandText(),
            (std::vector<std::string>{"0x02 0x000040 +1 (not enabled)", "0x20 0x001000 (not enabled)",
                                      "0x06 +1 (wrong length)", "0x05 +1", "0x06", "0x05 +1", "0x04", "0x05 +1",
                                      "0x06", "0x02 0x000040 +1", "0x05 +1 x4"}));
  EXPECT_EQ(violations(),
            (std::vector<std::string>{
                "EC SPI flash: command 0x02 at 0x000040 without the write-enable latch (ignored)",
                "EC SPI flash: command 0x20 at 0x001000 without the write-enable latch (ignored)",
                "EC SPI flash: command 0x06 released after 2 bytes, not 1 (not carried out)",
            }));
}

TEST_F(SpiFlashTest, ProtectionBlocksProgramAndEraseUntilAStatusWriteClearsIt) {
  b.ecFlash.setStatus(0x1C);
  b.ecFlash.fill(0, 0x1000, 0x00);
  command({0x06});
  command(withAddress(0x20, 0x0000));
  command(withAddress(0x02, 0x1000, {0x00}));
  EXPECT_EQ(readStatus(), 0x1E);  // a refused command leaves the latch
  EXPECT_EQ(b.ecFlash.byte(0x0000), 0x00);
  EXPECT_EQ(b.ecFlash.byte(0x1000), 0xFF);

  command({0x01, 0x00});
  EXPECT_EQ(readStatus(), 0x00);  // the status write used the latch
  erase(0x20, 0x0000);
  program(0x1000, {0x00});
  EXPECT_EQ(b.ecFlash.byte(0x0000), 0xFF);
  EXPECT_EQ(b.ecFlash.byte(0x1000), 0x00);

  command({0x01, 0x9C});  // a status write needs the latch too
  EXPECT_EQ(readStatus(), 0x00);
  EXPECT_EQ(violations(), (std::vector<std::string>{
                              "EC SPI flash: command 0x20 at 0x000000 with protection bits set in status 0x1E "
                              "(ignored)",
                              "EC SPI flash: command 0x02 at 0x001000 with protection bits set in status 0x1E "
                              "(ignored)",
                              "EC SPI flash: command 0x01 of 0x9C without the write-enable latch (ignored)",
                          }));
}

struct StatusWriteCase {
  const char *name;
  uint8_t manufacturer, type;
  std::vector<std::vector<uint8_t>> commands;  // before the status write of 0x00
  uint8_t after;                               // status afterwards
  std::vector<std::string> violations;
};

TEST_F(SpiFlashTest, WhatOpensAStatusWriteDependsOnThePart) {
  const StatusWriteCase cases[] = {
      {"SST: the latch alone does not", 0xBF, 0x44, {{0x06}}, 0x0E,
       {"EC SPI flash: command 0x01 of 0x00 without the enable-write-status command right before it (ignored)"}},
      {"SST: 0x50 must come right before", 0xBF, 0x80, {{0x50}, {0x05, 0x00}}, 0x0C,
       {"EC SPI flash: command 0x01 of 0x00 without the enable-write-status command right before it (ignored)"}},
      {"SST: latch, then 0x50", 0xBF, 0x44, {{0x06}, {0x50}}, 0x00, {}},
      {"SST: 0x50 alone", 0xBF, 0x80, {{0x50}}, 0x00, {}},
      {"Winbond: the latch", 0xEF, 0x30, {{0x06}}, 0x00, {}},
      {"Winbond: 0x50 without the latch", 0xEF, 0x30, {{0x50}}, 0x00, {}},
      {"Atmel: the latch", 0x1F, 0x47, {{0x06}}, 0x00, {}},
      {"MXIC: no 0x50", 0xC2, 0x20, {{0x50}}, 0x1C,
       {"EC SPI flash: opcode 0x50 is not a command of MXIC 25L (ignored)",
        "EC SPI flash: command 0x01 of 0x00 without the write-enable latch (ignored)"}},
  };
  for (const StatusWriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    b.ecFlash.fit(SpiPartById(c.manufacturer, c.type));
    if (b.ecFlash.status() == 0x00) {
      b.ecFlash.setStatus(0x1C);
    }
    for (const std::vector<uint8_t> &bytes : c.commands) {
      command(bytes);
    }
    command({0x01, 0x00});
    EXPECT_EQ(readStatus(), c.after);
    EXPECT_EQ(violations(), c.violations);
    clearViolations();
  }
}

// ---------------------------------------------------------------------------
// Busy time

TEST_F(SpiFlashTest, AnOperationReadsBusyForTheConfiguredStatusReadsAndOnlyThenTakesEffect) {
  b.ecFlash.setBusyPolls(SpiFlash::Operation::Program, 3);
  b.ecFlash.fill(0x80, 1, 0x00);
  command({0x06});
  command(withAddress(0x02, 0x40, {0x00}));
  EXPECT_EQ(b.ecFlash.activity(), SpiFlash::Activity::Programming);
  EXPECT_EQ(readStatus(), 0x03);
  EXPECT_EQ(readStatus(), 0x03);
  EXPECT_EQ(b.ecFlash.byte(0x40), 0xFF);  // not yet
  EXPECT_EQ(fastRead(0x80), 0xFF);        // a busy part takes no read: 0x00 is not seen
  // One status command, three status bytes: the third is the first that shows ready.
  EXPECT_EQ(command({0x05, 0x00, 0x00, 0x00}), (std::vector<uint8_t>{0xFF, 0x03, 0x00, 0x00}));
  EXPECT_EQ(b.ecFlash.activity(), SpiFlash::Activity::Ready);
  EXPECT_EQ(b.ecFlash.byte(0x40), 0x00);
  EXPECT_EQ(b.ecFlash.statusReads(), 5u);

  b.ecFlash.setBusyPolls(SpiFlash::Operation::Erase, 0);  // done at release
  command({0x06});
  command(withAddress(0x20, 0x40));
  EXPECT_EQ(b.ecFlash.activity(), SpiFlash::Activity::Ready);
  EXPECT_EQ(readStatus(), 0x00);
  EXPECT_EQ(b.ecFlash.byte(0x40), 0xFF);

  // A status write may take time as well; the part then refuses the write enable
  // that follows it at once.
  b.ecFlash.setStatus(0x1C);
  b.ecFlash.setBusyPolls(SpiFlash::Operation::WriteStatus, 1);
  command({0x06});
  command({0x01, 0x00});
  command({0x06});
  EXPECT_EQ(readStatus(), 0x1F);
  EXPECT_EQ(readStatus(), 0x00);

  EXPECT_EQ(violations(), (std::vector<std::string>{
                              "EC SPI flash: command 0x0B while busy (ignored: a busy part takes only status reads)",
                              "EC SPI flash: command 0x06 while busy (ignored: a busy part takes only status reads)",
                          }));
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(SpiFlashTest, StuckBitsNeitherClearOnProgramNorSetOnErase) {
  b.ecFlash.stickBits(0x80, 2, 0x81, SpiFlash::StuckAt::One);
  b.ecFlash.stickBits(0x90, 1, 0x0F, SpiFlash::StuckAt::Zero);
  b.ecFlash.fill(0x90, 1, 0xAA);
  EXPECT_EQ(fastRead(0x90), 0xA0);
  program(0x80, {0x00, 0x00, 0x00});
  EXPECT_EQ(b.ecFlash.bytes(0x80, 3), (std::vector<uint8_t>{0x81, 0x81, 0x00}));
  EXPECT_EQ(fastRead(0x81), 0x81);
  erase(0x20, 0x0000);
  EXPECT_EQ(b.ecFlash.bytes(0x80, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(fastRead(0x90), 0xF0);

  b.ecFlash.clearStuckBits();  // the cells themselves were erased
  EXPECT_EQ(fastRead(0x90), 0xFF);
  EXPECT_THROW(b.ecFlash.stickBits(0x3FFFF, 2, 0x01, SpiFlash::StuckAt::One), std::out_of_range);
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, AnOperationThatNeverCompletesStaysBusyWithoutEffect) {
  b.ecFlash.setBusyPolls(SpiFlash::Operation::Erase, SpiFlash::kNever);
  b.ecFlash.fill(0x2000, 1, 0x00);
  erase(0x20, 0x2000);  // the helper gives up after 100 status reads
  for (int read = 0; read < 5000; ++read) {
    ASSERT_EQ(b.ecFlash.status(), 0x03);
    ASSERT_EQ(readStatus(), 0x03) << "read " << read;
  }
  EXPECT_EQ(b.ecFlash.activity(), SpiFlash::Activity::Erasing);
  EXPECT_EQ(b.ecFlash.byte(0x2000), 0x00);
  EXPECT_EQ(b.ecFlash.statusReads(), 5100u);
  EXPECT_EQ(b.ecFlash.commandText(), (std::vector<std::string>{"0x06", "0x20 0x002000", "0x05 +1 x5100"}));
  EXPECT_TRUE(violations().empty());
}

// A part that stops answering in the middle of its third operation: a status write
// and a program complete as usual, the erase after them never does, and a new part
// in the socket has no such fault.
TEST_F(SpiFlashTest, TheChosenOperationNeverCompletesAndThoseBeforeItDo) {
  b.ecFlash.fill(0x1000, 1, 0x00);
  b.ecFlash.setStatus(0x1C);
  b.ecFlash.hangOperation(2);
  command({0x06});
  command({0x01, 0x00});
  EXPECT_EQ(readStatus(), 0x00);
  program(0x40, {0x12});
  EXPECT_EQ(b.ecFlash.byte(0x40), 0x12);
  erase(0x20, 0x1000);  // the helper gives up after 100 status reads
  for (int read = 0; read < 1000; ++read) {
    ASSERT_EQ(readStatus(), 0x03) << "read " << read;
  }
  EXPECT_EQ(b.ecFlash.activity(), SpiFlash::Activity::Erasing);
  EXPECT_EQ(b.ecFlash.byte(0x1000), 0x00);

  b.ecFlash.fit(DefaultEcFlashPart());
  program(0x40, {0x34});
  EXPECT_EQ(b.ecFlash.activity(), SpiFlash::Activity::Ready);
  EXPECT_EQ(b.ecFlash.byte(0x40), 0x34);
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, APartThatNeverReportsReadyTakesOnlyStatusReads) {
  b.ecFlash.setNeverReady(true);
  EXPECT_EQ(readStatus(), 0x01);
  EXPECT_EQ(readId(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  command({0x06});
  EXPECT_EQ(readStatus(), 0x01);
  EXPECT_EQ(b.ecFlash.commandText(), (std::vector<std::string>{"0x05 +1", "0x9F +3 (busy)", "0x06 (busy)", "0x05 +1"}));
  EXPECT_EQ(violations(), (std::vector<std::string>{
                              "EC SPI flash: command 0x9F while busy (ignored: a busy part takes only status reads)",
                              "EC SPI flash: command 0x06 while busy (ignored: a busy part takes only status reads)",
                          }));
}

TEST_F(SpiFlashTest, AnUnknownOpcodeIsIgnoredToTheRelease) {
  EXPECT_EQ(command(withAddress(0xD8, 0x0000)), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(b.ecFlash.commandText(), std::vector<std::string>{"0xD8 +3 (not decoded)"});
  EXPECT_EQ(violations(), std::vector<std::string>{"EC SPI flash: opcode 0xD8 is not a command of MXIC 25L (ignored)"});
}

// ---------------------------------------------------------------------------
// Power and storage

TEST_F(SpiFlashTest, TheFlashKeepsItsCellsAndStatusThroughRebootAndS3) {
  b.ecFlash.fit(SpiPartById(0xBF, 0x80));
  command({0x50});
  command({0x01, 0x00});
  program(0x1234, {0x42});
  b.powerOn();
  b.suspendToS3();
  ASSERT_NE(b.ecFlash.part(), nullptr);
  EXPECT_EQ(b.ecFlash.part()->name, "SST 25LF080");
  EXPECT_EQ(readStatus(), 0x00);
  EXPECT_EQ(fastRead(0x1234), 0x42);

  // A power cycle of the part itself (nothing on the board does one): the latch
  // goes, and the SST part's volatile protection comes back.
  command({0x06});
  b.ecFlash.reset();
  EXPECT_EQ(readStatus(), 0x0C);
  b.ecFlash.fit(DefaultEcFlashPart());
  b.ecFlash.setStatus(0x1C);
  command({0x06});
  b.ecFlash.reset();
  EXPECT_EQ(readStatus(), 0x1C);  // MXIC's protection is non-volatile
  EXPECT_TRUE(violations().empty());
}

// A power failure stops an operation the part has not completed where it is: each
// byte it works on is left half-way, its low four bits done.
TEST_F(SpiFlashTest, APowerFailureLeavesAnUnfinishedEraseOrProgramHalfWay) {
  struct Case {
    const char *name;
    std::vector<uint8_t> before;   // at 0x1000..0x1003
    std::vector<uint8_t> command;  // released with the latch set, and not waited for
    SpiFlash::PendingOperation pending;
    std::vector<uint8_t> after;  // at 0x1000..0x1003
    uint8_t lastAfter;           // at 0x1FFF, the sector's last byte, 0x80 before
  };
  const Case cases[] = {
      {"erase", {0x12, 0x3C, 0xA5, 0x00}, withAddress(0x20, 0x1234), {SpiFlash::Operation::Erase, 0x1000, 4096},
       {0x1F, 0x3F, 0xAF, 0x0F}, 0x8F},
      // Into three erased cells and one that holds 0x5A (a program only clears bits).
      {"program", {0xFF, 0xFF, 0xFF, 0x5A}, withAddress(0x02, 0x1000, {0x12, 0xF0, 0x0F, 0x00}),
       {SpiFlash::Operation::Program, 0x1000, 256}, {0xF2, 0xF0, 0xFF, 0x50}, 0x80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    b.ecFlash.fit(DefaultEcFlashPart());
    b.ecFlash.setBytes(0x1000, c.before);
    b.ecFlash.fill(0x1FFF, 1, 0x80);
    b.ecFlash.fill(0x2000, 1, 0x00);  // the next sector: not the operation's
    command({0x06});
    command(c.command);
    ASSERT_EQ(b.ecFlash.pendingOperation(), c.pending);
    EXPECT_EQ(b.ecFlash.bytesAfterPowerFailure(0x1000, 4), c.after);
    EXPECT_EQ(b.ecFlash.bytesAfterPowerFailure(0x1FFF, 1), std::vector<uint8_t>{c.lastAfter});
    EXPECT_EQ(b.ecFlash.bytes(0x1000, 4), c.before);  // nothing happened yet

    b.losePower();
    EXPECT_EQ(b.ecFlash.bytes(0x1000, 4), c.after);
    EXPECT_EQ(b.ecFlash.byte(0x1FFF), c.lastAfter);
    EXPECT_EQ(b.ecFlash.byte(0x2000), 0x00);
    EXPECT_EQ(b.ecFlash.pendingOperation(), std::nullopt);

    // When the power is back the part is ready, the cells as the failure left them.
    b.powerOn();
    EXPECT_EQ(readStatus(), 0x00);
    EXPECT_EQ(fastRead(0x1000), c.after[0]);
  }
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, APowerFailureAfterAnOperationCompletedOrDuringAStatusWriteChangesNoCell) {
  // A completed erase stays whole.
  b.ecFlash.fill(0x1000, 2, 0x00);
  erase(0x20, 0x1000);
  b.losePower();
  b.powerOn();
  EXPECT_EQ(b.ecFlash.bytes(0x1000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

  // An interrupted status write keeps the old protection (MXIC's is non-volatile).
  b.ecFlash.setStatus(0x1C);
  b.ecFlash.setBusyPolls(SpiFlash::Operation::WriteStatus, 3);
  command({0x06});
  command({0x01, 0x00});
  EXPECT_EQ(b.ecFlash.pendingOperation(), (SpiFlash::PendingOperation{SpiFlash::Operation::WriteStatus, 0, 0}));
  b.losePower();
  b.powerOn();
  EXPECT_EQ(readStatus(), 0x1C);
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, ACommandObserverHearsEachCommandAtItsReleaseAfterThePartActedOnIt) {
  std::vector<std::string> heard;
  b.ecFlash.observeCommands([&](const SpiFlash::Command &c) {
    const std::optional<SpiFlash::PendingOperation> pending = b.ecFlash.pendingOperation();
    heard.push_back(c.text() + (pending ? " pending" : ""));
  });
  command({0x06});
  command(withAddress(0x20, 0x3000));
  readStatus();
  readStatus();
  command({});  // selected and released with no byte: no command
  b.ecFlash.observeCommands({});
  readStatus();
  EXPECT_EQ(heard, (std::vector<std::string>{"0x06", "0x20 0x003000 pending", "0x05 +1 pending", "0x05 +1 pending"}));
  EXPECT_EQ(b.ecFlash.commandText(), (std::vector<std::string>{"0x06", "0x20 0x003000", "0x05 +1 x3"}));
  EXPECT_TRUE(violations().empty());
}

TEST_F(SpiFlashTest, ALargePartHoldsCellsOnlyWhereSomethingWasWritten) {
  b.ecFlash.fit(kUnknownSpiPart);  // 16 MiB
  EXPECT_EQ(b.ecFlash.storedBytes(), 0u);
  EXPECT_EQ(b.ecFlash.byte(0xFFFFFF), 0xFF);
  program(0x800010, {0x00});
  b.ecFlash.setBytes(0xFFFFFF, std::vector<uint8_t>{0x5A});
  EXPECT_EQ(b.ecFlash.storedBytes(), 8192u);
  EXPECT_EQ(fastRead(0xFFFFFF), 0x5A);
  erase(0x20, 0x800000);
  EXPECT_EQ(b.ecFlash.storedBytes(), 4096u);
  EXPECT_EQ(b.ecFlash.byte(0x800010), 0xFF);
  EXPECT_THROW(b.ecFlash.byte(0x1000000), std::out_of_range);
  EXPECT_TRUE(violations().empty());
}

}  // namespace
}  // namespace board
