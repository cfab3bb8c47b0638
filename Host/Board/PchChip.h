// What the PCH's three functions (LPC bridge, P2SB bridge, GPIO communities) share:
// the chip's series, the PCI configuration headers of its bridges, and the narrow
// interface through which the P2SB bridge's lock-write messages reach the GPIO
// communities.
#pragma once

#include <cstdint>

namespace board {

enum class PchSeries : uint8_t { H, Lp };

// Chipset id in the top byte of the pad ids of a series (3 on PCH-H, 4 on PCH-LP).
constexpr uint8_t PchChipsetId(PchSeries series) { return series == PchSeries::H ? 3 : 4; }

inline constexpr uint16_t kIntelVendorId = 0x8086;
inline constexpr uint64_t kPciConfigSpaceSize = 0x1000;

// The fields of a bridge's PCI configuration header that the model answers; every
// other byte of the configuration space reads 0.
struct PciConfigHeader {
  uint16_t vendorId, deviceId;
  uint8_t subclass, baseClass, headerType;

  // The `width` bits at `offset`, little endian.
  uint32_t read(uint16_t offset, uint8_t width) const;
};

// Where the P2SB bridge delivers a GPIO lock-write message: the registers of the
// sideband window, named as the message names them (sideband port, offset in it).
class SidebandLockTarget {
 public:
  // Whether a lock register lives at that offset of that port.
  virtual bool isLockRegister(uint8_t port, uint64_t offset) const = 0;
  // Writes a lock register that isLockRegister() accepts; anything else is ignored.
  virtual void writeLock(uint8_t port, uint64_t offset, uint32_t value) = 0;

 protected:
  ~SidebandLockTarget() = default;
};

}  // namespace board
