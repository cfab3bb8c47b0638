// The hardware monitor's banked register file behind ports 0x295 (index) and 0x296
// (data). Register 0x4E exists once and is reachable from every bank; its low
// nibble selects the bank the other indexes refer to.
#include "Board/Board.h"

#include <stdexcept>
#include <string>

namespace board {

namespace {

// Registers whose power-on value is not zero.
constexpr HardwareMonitor::PowerOnValue kPowerOnValues[] = {
    {0, HardwareMonitor::kBankSelect, HardwareMonitor::kBankSelectPowerOn},
};

}  // namespace

std::span<const HardwareMonitor::PowerOnValue> HardwareMonitor::powerOnValues() {
  return kPowerOnValues;
}

HardwareMonitor::HardwareMonitor() : Device("hardware monitor", PowerWell::Main) { reset(); }

void HardwareMonitor::attach(PortBus &io, MmioBus &) { io.attach(kIndexPort, 2, *this); }

void HardwareMonitor::reset() {
  index_ = 0;
  indexWritten_ = false;
  bankSelect_ = 0;
  for (auto &bank : banks_) {
    bank.fill(0);
  }
  for (const PowerOnValue &v : powerOnValues()) {
    setReg(v.bank, v.reg, v.value);
  }
}

uint32_t HardwareMonitor::ioRead(uint16_t port, uint8_t width) {
  if (!byteRead(port, width, "byte accesses only")) {
    return WidthMask(width);
  }
  if (port == kIndexPort) {
    return index_;
  }
  if (!indexWritten_) {
    violation("read of data port before any index was written");
    return 0xFF;
  }
  return reg(currentBank(), index_);
}

void HardwareMonitor::ioWrite(uint16_t port, uint8_t width, uint32_t value) {
  if (!byteWrite(port, width, value, "byte accesses only")) {
    return;
  }
  const auto byte = static_cast<uint8_t>(value);
  if (port == kIndexPort) {
    index_ = byte;
    indexWritten_ = true;
    return;
  }
  if (!indexWritten_) {
    violation("write of " + Hex(byte) + " to data port before any index was written");
    return;
  }
  setReg(currentBank(), index_, byte);
}

uint8_t HardwareMonitor::reg(uint8_t bank, uint8_t reg) const {
  if (bank >= kBanks) {
    throw std::out_of_range("hardware monitor bank " + std::to_string(bank) + " does not exist");
  }
  return reg == kBankSelect ? bankSelect_ : banks_[bank][reg];
}

void HardwareMonitor::setReg(uint8_t bank, uint8_t reg, uint8_t value) {
  if (bank >= kBanks) {
    throw std::out_of_range("hardware monitor bank " + std::to_string(bank) + " does not exist");
  }
  if (reg == kBankSelect) {
    bankSelect_ = value;
  } else {
    banks_[bank][reg] = value;
  }
}

}  // namespace board
