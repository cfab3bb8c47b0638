#include "Board/SmallPorts.h"

#include "Board/Board.h"

namespace board {

void PostCodePort::attach(PortBus &io, MmioBus &) { io.attach(kPort, 1, *this); }

void PostCodePort::ioWrite(uint16_t, uint8_t width, uint32_t value) {
  codes_.push_back({value, width});
  shown_ = value;
}

void DelayPort::attach(PortBus &io, MmioBus &) { io.attach(kPort, 1, *this); }

}  // namespace board
