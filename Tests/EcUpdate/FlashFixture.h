// For tests of the flash device layer against the board's EC: hand-written expected
// port accesses of the EC's SPI master registers, and a fixture with one flash
// device made as the driver makes it.
//
// The SPI master's registers sit at EC addresses 0x0A1D (register 3, receive),
// 0x0A1E (register 4, transmit) and 0x0A1F (register 5, control and status). Here
// they are the EC's plain memory: register 3 reads whatever the test put there
// (every status read and every byte received gives that byte), registers 4 and 5
// keep what was written, and a transfer shows busy only when the test sets bit 1 of
// register 5.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "EcDriverFixture.h"

namespace testing_support {

class SpiAccesses {
 public:
  // window: the first port of the EC memory window (0xAA1 for channel 4, 0xAA5 for
  // channel 1). Register 5 reads `idle` while no chip is selected and `selected`
  // while one is.
  explicit SpiAccesses(uint16_t window = 0xAA1, uint8_t idle = 0x00, uint8_t selected = 0x18)
      : high_(window), low_(window + 1), data_(window + 2), idle_(idle), selected_(selected) {}

  // One register access: EC address 0x0A00 + low through the window, no delays.
  SpiAccesses &readReg(uint8_t low, uint8_t value) { return add(W(high_, 0x0A)).add(W(low_, low)).add(R(data_, value)); }
  SpiAccesses &writeReg(uint8_t low, uint8_t value) { return add(W(high_, 0x0A)).add(W(low_, low)).add(W(data_, value)); }

  SpiAccesses &select() {
    open_ = true;
    return readReg(0x1F, idle_).writeReg(0x1F, selected_);
  }
  // From either state: register 5 goes back to `idle`.
  SpiAccesses &deselect() {
    const uint8_t before = open_ ? selected_ : idle_;
    open_ = false;
    return readReg(0x1F, before).writeReg(0x1F, idle_);
  }
  // The byte to register 4, then one read of register 5 that finds the transfer done.
  SpiAccesses &send(uint8_t byte) { return writeReg(0x1E, byte).readReg(0x1F, open_ ? selected_ : idle_); }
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
  // Fast read: 0x0B, the address bytes 23-16, 15-8 and 7-0, a dummy byte, and the
  // byte that comes with the next one.
  SpiAccesses &fastRead(uint32_t address, uint8_t value) {
    return select()
        .send(0x0B)
        .send(static_cast<uint8_t>(address >> 16))
        .send(static_cast<uint8_t>(address >> 8))
        .send(static_cast<uint8_t>(address))
        .send(0x00)
        .receive(value)
        .send(0x00)
        .receive(value)
        .deselect();
  }

  // Part identification on a part none of the routines knows, with every answer
  // byte and every status reading `answer` (bit 0 clear: ready). The routines that
  // use the JEDEC read-id (0x9F) read three id bytes between ready-waits that send
  // read-status 0x05; the two whose records have read-id 0x90 send three address
  // bytes with no chip selected after their ready-wait and take no answer.
  SpiAccesses &identificationAttempt(uint8_t answer) {
    return jedecIdRead(answer)   // 1 MXIC
        .jedecIdRead(answer)     // 2 PMC 25LV, STM/Numonyx 25PE
        .otherIdRead(answer)     // 3 PMC 25LD
        .jedecIdRead(answer)     // 4 Atmel
        .jedecIdRead(answer)     // 5 SST 25LF, Winbond
        .jedecIdRead(answer)     // 6 GigaDevice
        .otherIdRead(answer);    // 7 SST 25VF, ESMT
  }
  SpiAccesses &jedecIdRead(uint8_t answer) {
    deselect().readStatus(0x05, answer);
    select().send(0x9F).send(0x00).receive(answer).send(0x00).receive(answer).send(0x00).receive(answer).deselect();
    return readStatus(0x05, answer);
  }
  SpiAccesses &otherIdRead(uint8_t answer) {
    return deselect().readStatus(0x05, answer).send(0x00).send(0x00).send(0x00);
  }

  std::vector<Io> list;

 private:
  SpiAccesses &add(Io io) {
    list.push_back(io);
    return *this;
  }

  uint16_t high_, low_, data_;
  uint8_t idle_, selected_;
  bool open_ = false;
};

// EC addresses of the SPI master's registers 3, 4 and 5.
inline constexpr uint16_t kSpiReceive = 0x0A1D;
inline constexpr uint16_t kSpiTransmit = 0x0A1E;
inline constexpr uint16_t kSpiControl = 0x0A1F;

class FlashTest : public EcDriverTest {
 protected:
  void SetUp() override {
    EcDriverTest::SetUp();
    device_ = FlashDeviceCreate(&kEntry, 0, nullptr);
    ASSERT_NE(device_, nullptr);
    board_.trace.clear();
  }

  // What identification leaves for a part read as C2 20 15 (MXIC 25L): record E as
  // the current record, pages of 256 bytes, sectors of 4096, the name.
  void identifyAsMxic() {
    gSpiCurrentOps = {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096};
    device_->PageSize = 256;
    device_->SectorSize = 4096;
    const char name[] = "MXIC 25L Series";
    std::copy(std::begin(name), std::end(name), device_->PartName);
  }

  // Register 3's answer (every status and received byte) and register 5.
  void setSpi(uint8_t receive, uint8_t control) {
    ec_.memory.setByte(kSpiReceive, receive);
    ec_.memory.setByte(kSpiControl, control);
  }

  const FlashDeviceOps &ops() const { return *device_->Ops; }

  static constexpr FlashDeviceEntry kEntry = {FLASH_DEVICE_KIND_EC, {}, nullptr, nullptr};
  FlashDevice *device_ = nullptr;
};

}  // namespace testing_support
