// The EC's 64 KiB address space as the host's memory windows reach it: plain memory,
// except for blocks of addresses that belong to one of the EC's own peripherals
// (the SPI master's registers at 0x0A1D..0x0A1F are such a block), which the
// peripheral serves itself once it is mapped there.
//
// A window is three ports: address high, address low and data. The two address
// latches of a window form the EC address that its data port reads and writes;
// each window has its own latches, and both reach this one address space. The
// windows have no handshake: every data access is served at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Board/ClaimedRanges.h"

namespace board {

// A peripheral mapped into the EC address space (see EcMemory::map).
class EcMappedRegisters {
 public:
  virtual ~EcMappedRegisters() = default;
  virtual uint8_t ecRead(uint16_t addr) = 0;
  virtual void ecWrite(uint16_t addr, uint8_t value) = 0;
};

class EcMemory {
 public:
  static constexpr uint32_t kSize = 0x10000;

  EcMemory() : bytes_(kSize, 0) {}
  // Every byte 0. The mappings are wiring and stay.
  void reset() { std::fill(bytes_.begin(), bytes_.end(), 0); }

  // Hands addresses first..first+count-1 to `registers` (memory behind them is no
  // longer reached through the windows). A block that leaves the address space or
  // overlaps a mapped block throws std::logic_error.
  void map(uint16_t first, uint32_t count, EcMappedRegisters &registers) {
    mappings_.claim(first, count, registers, kSize, "64 KiB EC address space");
  }
  void unmap(EcMappedRegisters &registers) { mappings_.release(registers); }

  // An access as the windows make it: the mapped peripheral, else memory.
  uint8_t read(uint16_t addr) {
    EcMappedRegisters *mapped = mappings_.find(addr);
    return mapped != nullptr ? mapped->ecRead(addr) : bytes_[addr];
  }
  void write(uint16_t addr, uint8_t value) {
    if (EcMappedRegisters *mapped = mappings_.find(addr)) {
      mapped->ecWrite(addr, value);
    } else {
      bytes_[addr] = value;
    }
  }

  // The memory itself, for set-up and inspection (mappings do not apply).
  uint8_t byte(uint16_t addr) const { return bytes_[addr]; }
  void setByte(uint16_t addr, uint8_t value) { bytes_[addr] = value; }

 private:
  std::vector<uint8_t> bytes_;
  ClaimedRanges<EcMappedRegisters> mappings_;
};

// One memory window's address latches.
struct EcWindowLatch {
  uint8_t high = 0;
  uint8_t low = 0;
  uint16_t address() const { return static_cast<uint16_t>(high << 8 | low); }
};

}  // namespace board
