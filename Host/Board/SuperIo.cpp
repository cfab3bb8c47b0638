// Configuration space of the Super I/O behind ports 0x2E/0x2F. The chip decodes
// the data port only after the two-byte enter key; until then neither port is
// driven and the bus floats high.
#include "Board/Board.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace board {

namespace {

std::string Hex(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", value);
  return buf;
}

}  // namespace

SuperIo::SuperIo() { reset(); }

void SuperIo::reset() {
  configMode_ = false;
  keyArmed_ = false;
  index_ = 0;
  global_.fill(0);
  for (auto &ldn : ldn_) {
    ldn.fill(0);
  }
  global_[kChipIdHigh] = kChipIdHighPowerOn;
  global_[kChipIdLow] = kChipIdLowPowerOn;
}

void SuperIo::violation(std::string what) {
  violations_.push_back({clock_ != nullptr ? clock_->currentSeq() : 0, "Super I/O: " + std::move(what)});
}

uint32_t SuperIo::ioRead(uint16_t port, uint8_t width) {
  if (width != 8) {
    violation(std::to_string(width) + "-bit read of port " + Hex(port) + " (the chip decodes byte accesses only)");
    return WidthMask(width);
  }
  if (!configMode_) {
    violation("read of port " + Hex(port) + " outside configuration mode");
    return 0xFF;
  }
  return port == kIndexPort ? index_ : readData();
}

void SuperIo::ioWrite(uint16_t port, uint8_t width, uint32_t value) {
  if (width != 8) {
    violation(std::to_string(width) + "-bit write of " + Hex(value) + " to port " + Hex(port) +
              " (the chip decodes byte accesses only)");
    return;
  }
  const auto byte = static_cast<uint8_t>(value);
  if (port == kIndexPort) {
    if (configMode_) {
      if (byte == kExitKey) {
        configMode_ = false;
      } else {
        index_ = byte;
      }
      return;
    }
    if (byte == kEnterKey) {
      configMode_ = keyArmed_;
      keyArmed_ = !keyArmed_;
      return;
    }
    keyArmed_ = false;
    violation("write of " + Hex(byte) + " to index port outside configuration mode");
    return;
  }
  if (!configMode_) {
    violation("write of " + Hex(byte) + " to data port outside configuration mode");
    return;
  }
  writeData(byte);
}

uint8_t SuperIo::readData() {
  if (index_ < kFirstLdnReg) {
    return global_[index_];
  }
  return ldn_[selectedLdn()][index_];
}

void SuperIo::writeData(uint8_t value) {
  if (index_ == kLdnSelect) {
    if (value >= kLogicalDevices) {
      violation("select of logical device " + Hex(value) + ", which does not exist");
      return;
    }
    global_[kLdnSelect] = value;
    return;
  }
  if (index_ == kChipIdHigh || index_ == kChipIdLow) {
    violation("write of " + Hex(value) + " to read-only chip id register " + Hex(index_));
    return;
  }
  if (index_ < kFirstLdnReg) {
    global_[index_] = value;
    return;
  }
  ldn_[selectedLdn()][index_] = value;
}

uint8_t SuperIo::globalReg(uint8_t reg) const {
  if (reg >= kFirstLdnReg) {
    throw std::out_of_range("Super I/O global register " + Hex(reg) + " is not below 0x30");
  }
  return global_[reg];
}

void SuperIo::setGlobalReg(uint8_t reg, uint8_t value) {
  if (reg >= kFirstLdnReg) {
    throw std::out_of_range("Super I/O global register " + Hex(reg) + " is not below 0x30");
  }
  if (reg == kLdnSelect && value >= kLogicalDevices) {
    throw std::out_of_range("Super I/O logical device " + Hex(value) + " does not exist");
  }
  global_[reg] = value;
}

uint8_t SuperIo::reg(uint8_t ldn, uint8_t reg) const {
  if (ldn >= kLogicalDevices || reg < kFirstLdnReg) {
    throw std::out_of_range("Super I/O register " + Hex(reg) + " of logical device " + Hex(ldn) +
                            " does not exist");
  }
  return ldn_[ldn][reg];
}

void SuperIo::setReg(uint8_t ldn, uint8_t reg, uint8_t value) {
  if (ldn >= kLogicalDevices || reg < kFirstLdnReg) {
    throw std::out_of_range("Super I/O register " + Hex(reg) + " of logical device " + Hex(ldn) +
                            " does not exist");
  }
  ldn_[ldn][reg] = value;
}

}  // namespace board
