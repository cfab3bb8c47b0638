/*
 * Stores the register file as 256 pages plus one copy of the per-fan registers for each fan. Every
 * access resolves through cell(), which picks the page register itself, a fan copy, or a page
 * cell. The protocol entry points only put the device check in front of that same lookup.
 */
#include "Board/EcRegisters.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace board {

void EcRegisters::reset() {
  page_ = 0;
  for (auto &page : pages_) {
    page.fill(0);
  }
  for (auto &fan : fans_) {
    fan.fill(0);
  }
}

bool EcRegisters::perFan(uint8_t reg) {
  return std::find(kPerFanRegisters.begin(), kPerFanRegisters.end(), reg) != kPerFanRegisters.end();
}

uint8_t *EcRegisters::cell(uint8_t reg) {
  // The page register is reached from any page, so a host can always switch pages.
  if (reg == kPageSelect) {
    return &page_;
  }
  // Fan copies apply only on page 0; the same register numbers on other pages are ordinary cells.
  // Example: with fan select 3, register 0x45 reaches fans_[3][0x45].
  if (page_ == 0 && perFan(reg)) {
    const uint8_t fan = selectedFan();
    // The fan select is an ordinary page-0 cell that can hold any byte, so values 16 to 255 fail
    // here.
    if (fan >= kFans) {
      violation("fan register " + std::to_string(reg) + " with fan " + std::to_string(fan) +
                            " selected, which does not exist");
      return nullptr;
    }
    return &fans_[fan][reg];
  }
  return &pages_[page_][reg];
}

bool EcRegisters::deviceExists(uint8_t device) {
  if (device != kFanDevice) {
    violation("access to EC device " + std::to_string(device));
    return false;
  }
  return true;
}

bool EcRegisters::readRegister(uint8_t reg, uint8_t &value) {
  // When the cell is refused, value keeps whatever the caller put in it.
  const uint8_t *at = cell(reg);
  if (at != nullptr) {
    value = *at;
  }
  return at != nullptr;
}

bool EcRegisters::writeRegister(uint8_t reg, uint8_t value) {
  uint8_t *at = cell(reg);
  if (at != nullptr) {
    *at = value;
  }
  return at != nullptr;
}

bool EcRegisters::read(uint8_t device, uint8_t reg, uint8_t &value) {
  // The && skips the register lookup for a wrong device, so that access raises only the device
  // violation.
  return deviceExists(device) && readRegister(reg, value);
}

bool EcRegisters::write(uint8_t device, uint8_t reg, uint8_t value) {
  return deviceExists(device) && writeRegister(reg, value);
}

uint8_t EcRegisters::fanReg(uint8_t fan, uint8_t reg) const {
  if (fan >= kFans || !perFan(reg)) {
    throw std::out_of_range("no such EC fan register");
  }
  // Each fan's array is indexed by register number, but only the six per-fan cells are ever
  // reached.
  return fans_[fan][reg];
}

void EcRegisters::setFanReg(uint8_t fan, uint8_t reg, uint8_t value) {
  if (fan >= kFans || !perFan(reg)) {
    throw std::out_of_range("no such EC fan register");
  }
  fans_[fan][reg] = value;
}

}  // namespace board
