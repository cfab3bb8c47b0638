// The EC's host ports: byte accesses only, dispatched to the handshake and command
// layers (0x62, 0x66) or to a memory window.
#include "Board/Ec.h"

#include <stdexcept>
#include <string>

#include "Board/Board.h"

namespace board {

// The register file is reset through the base class, then each layer; both window latches go back
// to zero.
void Ec::reset() {
  EcRegisters::reset();
  handshake.reset();
  commands.reset();
  memory.reset();
  windows_ = {};
}

// Four claims: data and command ports singly, then each window's three ports. A port already
// claimed by another device makes PortBus::attach throw.
void Ec::attach(PortBus &io, MmioBus &) {
  io.attach(kDataPort, 1, *this);
  io.attach(kCommandPort, 1, *this);
  io.attach(kWindowChannel4, 3, *this);
  io.attach(kWindowChannel1, 3, *this);
}

const EcWindowLatch &Ec::window(unsigned channel) const {
  if (channel != 4 && channel != 1) {
    throw std::out_of_range("the EC has no memory window on channel " + std::to_string(channel));
  }
  // Index 0 is channel 4 and index 1 is channel 1, the order windowAccess uses.
  return windows_[channel == 4 ? 0 : 1];
}

uint32_t Ec::ioRead(uint16_t port, uint8_t width) {
  if (!byteRead(port, width, "the EC decodes byte accesses only")) {
    return WidthMask(width);
  }
  if (port == kCommandPort) {
    // A status read first lets the EC take a pending input byte whose latency has run out, so the
    // polled status shows that byte taken.
    serviceInput();
    return handshake.pollStatus();
  }
  if (port == kDataPort) {
    return dataRead();
  }
  return windowAccess(port, false, 0);
}

void Ec::ioWrite(uint16_t port, uint8_t width, uint32_t value) {
  if (!byteWrite(port, width, value, "the EC decodes byte accesses only")) {
    return;
  }
  const auto byte = static_cast<uint8_t>(value);
  if (port == kCommandPort || port == kDataPort) {
    hostWrite(port == kCommandPort, byte);
  } else {
    windowAccess(port, true, byte);
  }
}

void Ec::hostWrite(bool command, uint8_t value) {
  serviceInput();
  // Captured before the write so that the violation text shows the status bits that refused the
  // byte.
  const uint8_t status = handshake.peekStatus();
  if (!handshake.hostWrite({command, value})) {
    violation("write of " + Hex(value) + " to " + (command ? "command" : "data") + " port with status " +
              Hex(status) + " (input side busy): the byte is lost");
    return;
  }
  serviceInput();  // no latency: the EC takes the byte at once
}

void Ec::take(EcHandshake::Input input) {
  switch (commands.receive(input)) {
    case EcCommands::Outcome::Accepted:
      break;
    case EcCommands::Outcome::UnknownCommand:
      violation("unknown command " + Hex(input.value) + " (ignored)");
      break;
    case EcCommands::Outcome::StrayData:
      violation("data byte " + Hex(input.value) + " with no command waiting for data (ignored)");
      break;
  }
}

uint8_t Ec::dataRead() {
  serviceInput();
  uint8_t value = 0;
  if (!handshake.hostRead(value)) {
    violation("read of data port with the output buffer empty (reads " + Hex(value) + " again)");
  }
  return value;
}

uint8_t Ec::windowAccess(uint16_t port, bool write, uint8_t value) {
  // Ports from 0xAA5 on belong to channel 1. The offset from the window's first port picks the
  // latch. For example, 0xAA7 gives window 1, offset 2, a memory access at that window's latched
  // address.
  const unsigned which = port >= kWindowChannel1 ? 1 : 0;
  EcWindowLatch &latch = windows_[which];
  switch (port - (which == 0 ? kWindowChannel4 : kWindowChannel1)) {
    case 0:
      // A write returns the stored byte, which ioWrite discards; a read returns the latch.
      return write ? latch.high = value : latch.high;
    case 1:
      return write ? latch.low = value : latch.low;
    default:
      if (write) {
        memory.write(latch.address(), value);
        return value;
      }
      return memory.read(latch.address());
  }
}

}  // namespace board
