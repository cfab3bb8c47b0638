// The embedded controller's register file: register 0xFF selects a page of 256
// registers; on page 0, register 0x43 selects a fan, and registers 0x44..0x47, 0x5A
// and 0x5B then reach that fan's own copies, so every fan keeps its EC state.
//
// Two doors reach the same file: the platform's EC access protocol, whose producer
// calls read() and write() with device 4 (the only device the EC answers), and the
// ACPI register commands on the EC's host ports (the Ec device, Board/Ec.h, of which
// this file is the base), which use readRegister() and writeRegister(). The EC runs
// from standby power, so its registers keep their state through reboots and S3.
// Violations (the access fails): a device other than 4; a fan register while the
// selected fan does not exist. A violation of a protocol call is dated by the last
// bus access before it.
#pragma once

#include <array>
#include <cstdint>

#include "Board/Device.h"

namespace board {

class EcRegisters : public Device {
 public:
  static constexpr uint8_t kFanDevice = 4;
  static constexpr uint8_t kPageSelect = 0xFF;
  static constexpr uint8_t kFanSelect = 0x43;
  static constexpr unsigned kFans = 16;
  static constexpr std::array<uint8_t, 6> kPerFanRegisters = {0x44, 0x45, 0x46, 0x47, 0x5A, 0x5B};

  EcRegisters() : Device("EC", PowerWell::Standby) { reset(); }
  void reset() override;  // every register 0, page 0, fan 0

  // Accesses as the EC access protocol makes them. False: no such device or fan.
  bool read(uint8_t device, uint8_t reg, uint8_t &value);
  bool write(uint8_t device, uint8_t reg, uint8_t value);
  // The same registers without a device number, as the EC's own command interface
  // reaches them. False: no such fan.
  bool readRegister(uint8_t reg, uint8_t &value);
  bool writeRegister(uint8_t reg, uint8_t value);

  // Inspection and set-up, without protocol.
  uint8_t page() const { return page_; }
  uint8_t selectedFan() const { return pages_[0][kFanSelect]; }
  uint8_t pageReg(uint8_t page, uint8_t reg) const { return pages_[page][reg]; }
  void setPageReg(uint8_t page, uint8_t reg, uint8_t value) { pages_[page][reg] = value; }
  uint8_t fanReg(uint8_t fan, uint8_t reg) const;
  void setFanReg(uint8_t fan, uint8_t reg, uint8_t value);

 private:
  static bool perFan(uint8_t reg);
  bool deviceExists(uint8_t device);  // false (a violation): not device 4
  uint8_t *cell(uint8_t reg);         // null: the selected fan does not exist

  uint8_t page_ = 0;
  std::array<std::array<uint8_t, 256>, 256> pages_{};
  std::array<std::array<uint8_t, 256>, kFans> fans_{};
};

}  // namespace board
