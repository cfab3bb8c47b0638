/*
 * Answers reads of a bridge's PCI configuration header one byte at a time: HeaderByte maps the few
 * known offsets to the header's fields, little endian, and every other offset to 0. read gathers
 * width/8 such bytes upward from the offset.
 */
#include "Board/PchChip.h"

namespace board {

namespace {

uint8_t HeaderByte(const PciConfigHeader &h, uint16_t offset) {
  switch (offset) {
    case 0x00: return static_cast<uint8_t>(h.vendorId);
    case 0x01: return static_cast<uint8_t>(h.vendorId >> 8);
    case 0x02: return static_cast<uint8_t>(h.deviceId);
    case 0x03: return static_cast<uint8_t>(h.deviceId >> 8);
    case 0x0A: return h.subclass;
    case 0x0B: return h.baseClass;
    case 0x0E: return h.headerType;
    default: return 0;
  }
}

}  // namespace

// For example, a 32-bit read at 0x00 gives deviceId << 16 | vendorId.
uint32_t PciConfigHeader::read(uint16_t offset, uint8_t width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width / 8u; i++) {
    value |= static_cast<uint32_t>(HeaderByte(*this, static_cast<uint16_t>(offset + i))) << (8 * i);
  }
  return value;
}

}  // namespace board
