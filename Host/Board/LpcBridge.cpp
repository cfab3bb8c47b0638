/*
 * Presents the LPC bridge's PCI configuration space as a fixed header whose device id is read from
 * deviceId_ on every read, so setSeries and setDeviceId take effect at once; every write is a
 * violation.
 */
#include "Board/LpcBridge.h"

#include <string>

#include "Board/Board.h"  // the buses

namespace board {

LpcBridge::LpcBridge() : Device("PCH", PowerWell::Suspend) {}

void LpcBridge::reset() {}  // nothing but configuration

void LpcBridge::attach(PortBus &, MmioBus &mmio) { mmio.attach(kConfigBase, kPciConfigSpaceSize, *this); }

void LpcBridge::setSeries(PchSeries series) {
  series_ = series;
  deviceId_ = series == PchSeries::H ? kDeviceIdH : kDeviceIdLp;
}

uint32_t LpcBridge::mmioRead(uint64_t addr, uint8_t width) {
  const auto offset = static_cast<uint16_t>(addr - kConfigBase);
  // An aligned read starts at a multiple of its width: a 16-bit read at offset 2 passes, a 32-bit
  // read there (2 % 4) does not.
  if (offset % (width / 8u) != 0) {
    violation(std::to_string(width) + "-bit read of LPC bridge configuration offset " + Hex(offset) +
              " (misaligned)");
    return WidthMask(width);
  }
  return PciConfigHeader{kIntelVendorId, deviceId_, 0x01, 0x06, 0x80}.read(offset, width);
}

void LpcBridge::mmioWrite(uint64_t addr, uint8_t, uint32_t value) {
  violation("write of " + Hex(value) + " to LPC bridge configuration offset " + Hex(addr - kConfigBase) +
            " (read only here)");
}

}  // namespace board
