// Port and MMIO dispatch. Every access takes the next seq and goes to the trace
// and to the device that claims its (first) address; nobody claiming it means a
// floating bus: reads return all ones, writes vanish.
#include "Board/Board.h"

#include <stdexcept>
#include <string>

namespace board {

namespace {

[[noreturn]] __attribute__((noinline)) void ThrowBadWidth(uint8_t width) {
  throw std::invalid_argument("bus access of unsupported width " + std::to_string(width));
}

// Inline and free of locals: it runs on every access, polling loops included.
inline void CheckWidth(uint8_t width) {
  if (width != 8 && width != 16 && width != 32) [[unlikely]] {
    ThrowBadWidth(width);
  }
}

}  // namespace

void PortBus::attach(uint16_t first, uint32_t count, IoDevice &device) {
  if (count == 0 || first + count > map_.size()) {
    throw std::logic_error("port range out of the 64 KiB port space");
  }
  for (uint32_t p = first; p < first + count; p++) {
    if (map_[p] != nullptr) {
      throw std::logic_error("port " + std::to_string(p) + " is already claimed");
    }
  }
  for (uint32_t p = first; p < first + count; p++) {
    map_[p] = &device;
  }
}

void PortBus::detach(IoDevice &device) {
  for (IoDevice *&slot : map_) {
    if (slot == &device) {
      slot = nullptr;
    }
  }
}

uint32_t PortBus::read(uint16_t port, uint8_t width) {
  CheckWidth(width);
  const uint32_t mask = WidthMask(width);
  const uint64_t seq = trace_.beginAccess();
  IoDevice *device = map_[port];
  const uint32_t value = device != nullptr ? device->ioRead(port, width) & mask : mask;
  trace_.record(seq, Bus::Io, false, port, width, value);
  return value;
}

void PortBus::write(uint16_t port, uint8_t width, uint32_t value) {
  CheckWidth(width);
  value &= WidthMask(width);
  trace_.record(trace_.beginAccess(), Bus::Io, true, port, width, value);
  if (IoDevice *device = map_[port]) {
    device->ioWrite(port, width, value);
  }
}

uint32_t MmioBus::read(uint64_t addr, uint8_t width) {
  CheckWidth(width);
  const uint32_t mask = WidthMask(width);
  const uint64_t seq = trace_.beginAccess();
  MmioDevice *device = ranges_.find(addr);
  const uint32_t value = device != nullptr ? device->mmioRead(addr, width) & mask : mask;
  trace_.record(seq, Bus::Mmio, false, addr, width, value);
  return value;
}

void MmioBus::write(uint64_t addr, uint8_t width, uint32_t value) {
  CheckWidth(width);
  value &= WidthMask(width);
  trace_.record(trace_.beginAccess(), Bus::Mmio, true, addr, width, value);
  if (MmioDevice *device = ranges_.find(addr)) {
    device->mmioWrite(addr, width, value);
  }
}

}  // namespace board
