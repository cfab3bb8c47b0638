#include "Board/Device.h"

#include <cstdio>

#include "Board/Board.h"

namespace board {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(value));
  return text;
}

void Device::attach(PortBus &, MmioBus &) {}

void Device::violation(std::string what) {
  violations_.push_back({clock_ != nullptr ? clock_->currentSeq() : 0, name_ + ": " + std::move(what)});
}

}  // namespace board
