/*
 * Shared helpers of every device model: the hex formatter for report texts, the default attach
 * that claims nothing, and the violation log, dated by the seq of the trace set with setClock.
 * byteRead and byteWrite log a non-byte access, and the caller then drops it.
 */
#include "Board/Device.h"

#include <cstdio>

#include "Board/Board.h"

namespace board {

std::string Hex(uint64_t value) {
  char text[24];
  // %02llX pads to two digits at least: 0x5 gives "0x05", 0x1C0 gives "0x1C0".
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(value));
  return text;
}

void Device::attach(PortBus &, MmioBus &) {}

void Device::violation(std::string what) {
  violations_.push_back({clock_ != nullptr ? clock_->currentSeq() : 0, name_ + ": " + std::move(what)});
}

bool Device::byteRead(uint16_t port, uint8_t width, const char *reason) {
  if (width != 8) {
    violation(std::to_string(width) + "-bit read of port " + Hex(port) + " (" + reason + ")");
  }
  return width == 8;
}

bool Device::byteWrite(uint16_t port, uint8_t width, uint32_t value, const char *reason) {
  if (width != 8) {
    violation(std::to_string(width) + "-bit write of " + Hex(value) + " to port " + Hex(port) + " (" + reason + ")");
  }
  return width == 8;
}

}  // namespace board
