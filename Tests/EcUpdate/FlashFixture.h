// For tests of the flash device layer against the board's EC SPI master
// (board.ecSpi, registers 3, 4 and 5 at EC addresses 0x0A1D..0x0A1F) and the SPI
// flash part behind it (board.ecFlash; a new board carries the MXIC 25L, C2 20 12,
// 256 KiB, erased): hand-written expected port accesses, hand-written expected
// command logs of the part, and a fixture with one flash device made as the driver
// makes it.
//
// What the two models do that the expectations below rely on:
//  - Register 5 powers on as 0x01 (the part belongs to the EC) and keeps what is
//    written to it; the chip select is asserted while bits 3 and 4 are set and bit 0
//    is clear. Bit 1 reads set while a transfer is in progress: for the configured
//    number of reads after the write to register 4 (none on a new board).
//  - A transfer with the chip select asserted shifts the byte to the part; the part
//    answers 0xFF where it drives nothing (during an opcode, an address, the dummy
//    byte of a fast read). With the chip select released no part listens and the
//    receive register gets 0xFF.
//  - The part's status reads 0x03 (busy, write-enable latch) while a program or
//    erase runs: a program for 2 status reads, an erase for 4 on a new board, and
//    the read after the last busy one shows it ready.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "EcDriverFixture.h"

namespace testing_support {

class SpiAccesses {
 public:
  // window: the first port of the EC memory window (0xAA1 for channel 4, 0xAA5 for
  // channel 1). control: register 5 at the start (0x01 on a new board). busyReads:
  // the reads of register 5 that show a transfer in progress before the one that
  // finds it done (the master's transfer polls).
  explicit SpiAccesses(uint16_t window = 0xAA1, uint8_t control = 0x01, unsigned busyReads = 0)
      : high_(window), low_(window + 1), data_(window + 2), control_(control), busyReads_(busyReads) {}

  // One register access: EC address 0x0A00 + low through the window, no delays.
  SpiAccesses &readReg(uint8_t low, uint8_t value) { return add(W(high_, 0x0A)).add(W(low_, low)).add(R(data_, value)); }
  SpiAccesses &writeReg(uint8_t low, uint8_t value) { return add(W(high_, 0x0A)).add(W(low_, low)).add(W(data_, value)); }

  // Register 5 read and written back: select clears bit 0 and sets bits 3 and 4,
  // deselect clears bits 3 and 4; the register then holds what was written.
  SpiAccesses &select() { return rewriteControl(static_cast<uint8_t>((control_ & 0xFE) | 0x18)); }
  SpiAccesses &deselect() { return rewriteControl(static_cast<uint8_t>(control_ & 0xE7)); }
  // The byte to register 4, then register 5 until it finds the transfer done.
  SpiAccesses &send(uint8_t byte) {
    writeReg(0x1E, byte);
    for (unsigned read = 0; read < busyReads_; ++read) {
      readReg(0x1F, static_cast<uint8_t>(control_ | 0x02));
    }
    return readReg(0x1F, control_);
  }
  SpiAccesses &receive(uint8_t byte) { return readReg(0x1D, byte); }

  // { the bytes }
  SpiAccesses &command(std::initializer_list<uint8_t> bytes) {
    select();
    for (uint8_t b : bytes) {
      send(b);
    }
    return deselect();
  }
  SpiAccesses &readStatus(uint8_t opcode, uint8_t status) {
    return select().send(opcode).send(0x00).receive(status).deselect();
  }
  // Fast read: 0x0B, the address bytes 23-16, 15-8 and 7-0, the dummy byte (the part
  // answers 0xFF), and the byte that comes with the next one.
  SpiAccesses &fastRead(uint32_t address, uint8_t value) {
    return select()
        .send(0x0B)
        .send(static_cast<uint8_t>(address >> 16))
        .send(static_cast<uint8_t>(address >> 8))
        .send(static_cast<uint8_t>(address))
        .send(0x00)
        .receive(0xFF)
        .send(0x00)
        .receive(value)
        .deselect();
  }

  // Part identification on a part that none of the routines knows, answering `id`
  // to the JEDEC read-id and `status` (ready) to every status read. The routines
  // that use the JEDEC read-id (0x9F) read three id bytes between ready-waits that
  // send read-status 0x05; the two whose records have read-id 0x90 send three
  // address bytes with no chip selected after their ready-wait and take no answer.
  SpiAccesses &identificationAttempt(std::array<uint8_t, 3> id, uint8_t status) {
    return jedecIdRead(id, status)   // 1 MXIC
        .jedecIdRead(id, status)     // 2 PMC 25LV, STM/Numonyx 25PE
        .otherIdRead(status)         // 3 PMC 25LD
        .jedecIdRead(id, status)     // 4 Atmel
        .jedecIdRead(id, status)     // 5 SST 25LF, Winbond
        .jedecIdRead(id, status)     // 6 GigaDevice
        .otherIdRead(status);        // 7 SST 25VF, ESMT
  }
  SpiAccesses &jedecIdRead(std::array<uint8_t, 3> id, uint8_t status) {
    deselect().readStatus(0x05, status);
    select().send(0x9F).send(0x00).receive(id[0]).send(0x00).receive(id[1]).send(0x00).receive(id[2]).deselect();
    return readStatus(0x05, status);
  }
  SpiAccesses &otherIdRead(uint8_t status) {
    deselect().readStatus(0x05, status);
    // Clocked with the chip select released: the receive register gets 0xFF, unread.
    return send(0x00).send(0x00).send(0x00);
  }

  std::vector<Io> list;

 private:
  SpiAccesses &add(Io io) {
    list.push_back(io);
    return *this;
  }
  SpiAccesses &rewriteControl(uint8_t after) {
    readReg(0x1F, control_);
    control_ = after;
    return writeReg(0x1F, after);
  }

  uint16_t high_, low_, data_;
  uint8_t control_;
  unsigned busyReads_;
};

// Hand-written expected command logs of the SPI flash part, in its own terms
// ("0x02 0x001000 +256", "0x05 +1 x3"): consecutive equal commands are one entry
// with a count, as the part keeps them.
class PartLog {
 public:
  PartLog &command(const std::string &text, uint64_t times = 1) {
    if (!entries_.empty() && entries_.back().first == text) {
      entries_.back().second += times;
    } else {
      entries_.push_back({text, times});
    }
    return *this;
  }
  // Status reads, each a read-status command with one status byte.
  PartLog &status(uint64_t reads = 1) { return command("0x05 +1", reads); }
  PartLog &writeEnable() { return command("0x06"); }
  PartLog &jedecId() { return command("0x9F +3"); }
  PartLog &erase(uint8_t opcode, uint32_t address) { return command(Byte(opcode) + " " + Address(address)); }
  PartLog &program(uint32_t address, uint32_t bytes) {
    return command("0x02 " + Address(address) + " +" + std::to_string(bytes));
  }
  // One fast read per byte, from address on.
  PartLog &fastReads(uint32_t address, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      command("0x0B " + Address(address + i) + " +2");
    }
    return *this;
  }
  // What the part sees of an identification that recognises nothing: the status
  // reads and JEDEC id reads of the seven routines (the 0x90 routines' address
  // bytes are clocked with the chip select released and never reach it).
  PartLog &identificationAttempt() {
    for (bool jedec : {true, true, false, true, true, true, false}) {
      status();
      if (jedec) {
        jedecId().status();
      }
    }
    return *this;
  }

  std::vector<std::string> list() const {
    std::vector<std::string> out;
    for (const auto &[text, count] : entries_) {
      out.push_back(count > 1 ? text + " x" + std::to_string(count) : text);
    }
    return out;
  }

 private:
  static std::string Byte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
  }
  static std::string Address(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", address);
    return text;
  }
  std::vector<std::pair<std::string, uint64_t>> entries_;
};

// Bytes that vary from byte to byte and from page to page (and are not all 0x00 or
// 0xFF), different for each seed.
inline std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 151 + (i >> 8) * 29 + seed);
  }
  return bytes;
}

// The id bytes a row of the board's part table answers, changed: the same part
// (opcodes, geometry, protection) under another JEDEC id.
inline board::SpiPart WithJedecId(const board::SpiPart &row, std::array<uint8_t, 3> id) {
  board::SpiPart part = row;
  part.jedecId = id;
  return part;
}

// What identification leaves for a part read as C2 20 12 (the board's MXIC 25L):
// record E as the current record, pages of 256 bytes, sectors of 4096, the name.
inline void IdentifyAsMxic(FlashDevice *device) {
  gSpiCurrentOps = {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096};
  device->PageSize = 256;
  device->SectorSize = 4096;
  const char name[] = "MXIC 25L Series";
  std::copy(std::begin(name), std::end(name), device->PartName);
}

// EC addresses of the SPI master's registers 3, 4 and 5.
inline constexpr uint16_t kSpiReceive = board::EcSpiMaster::kReceive;
inline constexpr uint16_t kSpiTransmit = board::EcSpiMaster::kTransmit;
inline constexpr uint16_t kSpiControl = board::EcSpiMaster::kControl;

class FlashTest : public EcDriverTest {
 protected:
  void SetUp() override {
    EcDriverTest::SetUp();
    device_ = FlashDeviceCreate(&kEntry, 0, nullptr);
    ASSERT_NE(device_, nullptr);
    board_.trace.clear();
  }

  void identifyAsMxic() { IdentifyAsMxic(device_); }

  // Register 5 written as the EC would write it (the master acts on it: a value
  // that asserts the chip select selects the part).
  void setControl(uint8_t value) { spi().ecWrite(kSpiControl, value); }
  // Register 4 as it reads: the byte last written to it.
  uint8_t transmitRegister() { return spi().ecRead(kSpiTransmit); }

  board::SpiFlash &flash() { return board_.ecFlash; }
  board::EcSpiMaster &spi() { return board_.ecSpi; }
  std::vector<std::string> partLog() const { return board_.ecFlash.commandText(); }
  const FlashDeviceOps &ops() const { return *device_->Ops; }

  static constexpr FlashDeviceEntry kEntry = {FLASH_DEVICE_KIND_EC, {}, nullptr, nullptr};
  FlashDevice *device_ = nullptr;
};

// A flash test over a table of cases, and the test names it takes from the cases'
// own names.
template <typename Case>
class FlashTableTest : public FlashTest, public ::testing::WithParamInterface<Case> {};
inline constexpr auto kCaseName = [](const auto &info) { return std::string(info.param.name); };

}  // namespace testing_support
