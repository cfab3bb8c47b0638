// Configuration space of the Super I/O behind ports 0x2E/0x2F. The chip decodes
// the data port only after the two-byte enter key; until then neither port is
// driven and the bus floats high.
#include "Board/Board.h"

#include <stdexcept>
#include <string>

namespace board {

// The chip's GPIO groups: where each group's enable bit, direction, data and
// output-type bits live.
const std::array<SuperIo::GpioGroup, SuperIo::kGpioGroupCount> SuperIo::kGpioGroups = {{
    {0x08, 0x02, 0xE0, 0xE1, 0xE9}, {0x08, 0x80, 0xF0, 0xF1, 0xE0}, {0x09, 0x01, 0xE0, 0xE1, 0xE1},
    {0x09, 0x02, 0xE4, 0xE5, 0xE2}, {0x09, 0x04, 0xF0, 0xF1, 0xE3}, {0x09, 0x08, 0xF4, 0xF5, 0xE4},
    {0x07, 0x01, 0xF4, 0xF5, 0xE5}, {0x07, 0x02, 0xE0, 0xE1, 0xE6}, {0x07, 0x04, 0xE4, 0xE5, 0xE7},
}};

// Registers start as reset() leaves them, which is also the power-on state.
SuperIo::SuperIo() : Device("Super I/O", PowerWell::Main) { reset(); }

// Claims two consecutive ports from kIndexPort, index then data; the MMIO bus is not used.
void SuperIo::attach(PortBus &io, MmioBus &) { io.attach(kIndexPort, 2, *this); }

// Returns to power-on state: out of configuration mode, the enter key disarmed, every register
// zero except the chip id and GPIO defaults. wiring_ is left alone, so levels the board puts on
// lines survive a reset.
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
  // Every GPIO line comes up as an input; output types come up open drain.
  for (const GpioGroup &group : kGpioGroups) {
    // Direction bit 1 is an input (gpioDrivenMask inverts it) and output-type bit 1 is open drain,
    // as gpioPins reads them.
    ldn_[group.ldn][group.directionReg] = 0xFF;
    ldn_[kGpioOutputTypeLdn][group.outputTypeReg] = 0xFF;
  }
}

const SuperIo::GpioGroup *SuperIo::gpioGroupOfData(uint8_t ldn, uint8_t reg) const {
  for (const GpioGroup &group : kGpioGroups) {
    if (group.ldn == ldn && group.dataReg == reg) {
      return &group;
    }
  }
  return nullptr;
}

uint8_t SuperIo::gpioDrivenMask(const GpioGroup &group) const {
  // A group drives only when its enable bit in register kFirstLdnReg of its logical device is set;
  // then each direction bit of 0 marks an output, so direction 0xF0 gives a driven mask of 0x0F.
  if ((ldn_[group.ldn][kFirstLdnReg] & group.enableMask) == 0) {
    return 0;  // a disabled group drives nothing
  }
  return static_cast<uint8_t>(~ldn_[group.ldn][group.directionReg]);
}

uint8_t SuperIo::gpioPins(const GpioGroup &group) const {
  // The group's index in kGpioGroups picks its eight entries in wiring_.
  const auto g = static_cast<unsigned>(&group - kGpioGroups.data());
  const uint8_t driven = gpioDrivenMask(group);
  const uint8_t openDrain = ldn_[kGpioOutputTypeLdn][group.outputTypeReg];
  const uint8_t latch = ldn_[group.ldn][group.dataReg];
  uint8_t pins = 0;
  for (unsigned bit = 0; bit < 8; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    bool level = wiring_[g * 8 + bit];
    if ((driven & mask) != 0) {
      // Push-pull drives both levels; open drain only pulls low.
      level = (latch & mask) != 0 ? ((openDrain & mask) != 0 ? level : true) : false;
    }
    pins |= level ? mask : 0;
  }
  return pins;
}

uint8_t SuperIo::readback(uint8_t ldn, uint8_t reg) const {
  // Host-side read with no index or logical-device select: GPIO data registers read the pins,
  // others go through reg(), which throws below kFirstLdnReg.
  if (const GpioGroup *group = gpioGroupOfData(ldn, reg)) {
    return gpioPins(*group);
  }
  return this->reg(ldn, reg);
}

void SuperIo::setLineInput(uint8_t line, bool level) {
  // Lines are numbered group * 10 + bit, so 71 is group 7 bit 1 and is stored at wiring_[57];
  // numbers ending in 8 or 9, or from 90 on, throw.
  const unsigned group = line / 10, bit = line % 10;
  if (group >= kGpioGroupCount || bit >= 8) {
    throw std::out_of_range("Super I/O GPIO line " + std::to_string(line) + " does not exist");
  }
  wiring_[group * 8 + bit] = level;
}

bool SuperIo::lineLevel(uint8_t line) const {
  const unsigned group = line / 10, bit = line % 10;
  if (group >= kGpioGroupCount || bit >= 8) {
    throw std::out_of_range("Super I/O GPIO line " + std::to_string(line) + " does not exist");
  }
  return (gpioPins(kGpioGroups[group]) >> bit) & 1u;
}

bool SuperIo::lineIsOutput(uint8_t line) const {
  const unsigned group = line / 10, bit = line % 10;
  if (group >= kGpioGroupCount || bit >= 8) {
    throw std::out_of_range("Super I/O GPIO line " + std::to_string(line) + " does not exist");
  }
  // An output only when the group is enabled and the line's direction bit is clear.
  return (gpioDrivenMask(kGpioGroups[group]) >> bit) & 1u;
}

uint32_t SuperIo::ioRead(uint16_t port, uint8_t width) {
  if (!byteRead(port, width, "the chip decodes byte accesses only")) {
    return WidthMask(width);
  }
  // Outside configuration mode neither port is decoded; the read is reported and floats high.
  if (!configMode_) {
    violation("read of port " + Hex(port) + " outside configuration mode");
    return 0xFF;
  }
  return port == kIndexPort ? index_ : readData();
}

void SuperIo::ioWrite(uint16_t port, uint8_t width, uint32_t value) {
  if (!byteWrite(port, width, value, "the chip decodes byte accesses only")) {
    return;
  }
  const auto byte = static_cast<uint8_t>(value);
  if (port == kIndexPort) {
    // In configuration mode every index-port byte selects a register except kExitKey, which leaves
    // the mode instead.
    if (configMode_) {
      if (byte == kExitKey) {
        configMode_ = false;
      } else {
        index_ = byte;
      }
      return;
    }
    // The enter key must come twice in a row: the first write arms, the second enters
    // configuration mode and disarms; any other byte between them disarms, so the pair starts
    // over.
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
  // Indexes below kFirstLdnReg are global registers shared by all logical devices; higher ones
  // belong to the device kLdnSelect chose.
  if (index_ < kFirstLdnReg) {
    return global_[index_];
  }
  // A GPIO data register reads the pins: driven lines show what they drive, the
  // others what the board puts on them.
  if (const GpioGroup *group = gpioGroupOfData(selectedLdn(), index_)) {
    return gpioPins(*group);
  }
  return ldn_[selectedLdn()][index_];
}

void SuperIo::writeData(uint8_t value) {
  if (index_ == kLdnSelect) {
    // An out-of-range selection is refused and the old one kept, so selectedLdn() stays within
    // ldn_.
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

// Host-side write needing no enter key; unlike writeData it may set the chip id registers, and a
// bad index or device selection throws.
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
  // The stored byte: for a GPIO data register this is the output latch, not the pins, which
  // readback() gives.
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
