/*
 * Attaches the board's single-register port devices and carries out their accesses. The POST-code
 * port records every write and shows the last one. The PM1 enable register merges byte and word
 * writes into its defined bits. The reset control register records a reset request each time a
 * write raises RST_CPU.
 */
#include "Board/SmallPorts.h"

#include "Board/Board.h"

namespace board {

void PostCodePort::attach(PortBus &io, MmioBus &) { io.attach(kPort, 1, *this); }

void PostCodePort::ioWrite(uint16_t, uint8_t width, uint32_t value) {
  codes_.push_back({value, width});
  shown_ = value;
}

void DelayPort::attach(PortBus &io, MmioBus &) { io.attach(kPort, 1, *this); }

// ---- PM1 enable ----

void Pm1EnableRegister::attach(PortBus &io, MmioBus &) { io.attach(kPort, 2, *this); }

void Pm1EnableRegister::setPowerOnValue(uint16_t value) {
  powerOnValue_ = value & kDefinedBits;
  value_ = powerOnValue_;
}

// Whether an access of `width` bits at `port` stays inside the register.
bool Pm1EnableRegister::reaches(uint16_t port, uint8_t width) const {
  // A byte may reach either half, 0x1802 or 0x1803; a word may start only at 0x1802; a dword never
  // fits.
  return width == 8 || (width == 16 && port == kPort);
}

uint32_t Pm1EnableRegister::ioRead(uint16_t port, uint8_t width) {
  if (!reaches(port, width)) {
    violation(std::to_string(width) + "-bit read of port " + Hex(port) + " (a 16-bit register at " + Hex(kPort) +
              ")");
    return WidthMask(width);
  }
  return port == kPort ? value_ & WidthMask(width) : value_ >> 8;
}

void Pm1EnableRegister::ioWrite(uint16_t port, uint8_t width, uint32_t value) {
  if (!reaches(port, width)) {
    violation(std::to_string(width) + "-bit write of " + Hex(value) + " to port " + Hex(port) +
              " (a 16-bit register at " + Hex(kPort) + ")");
    return;
  }
  uint32_t merged = value;
  if (width == 8) {  // one half; the other keeps its bits
    // For example, with value_ at 0x0121, writing the byte 0x00 to 0x1803 gives 0x0021, which
    // turns the power button off.
    merged = port == kPort ? (value_ & 0xFF00u) | value : (value_ & 0x00FFu) | (value << 8);
  }
  value_ = static_cast<uint16_t>(merged & kDefinedBits);
}

// ---- Reset control ----

const char *ResetControl::KindName(Kind kind) {
  static constexpr const char *kNames[] = {"soft", "hard", "full"};
  // Indexed by the enum's order: Soft, Hard, Full.
  return kNames[static_cast<size_t>(kind)];
}

void ResetControl::attach(PortBus &io, MmioBus &) { io.attach(kPort, 1, *this); }

uint32_t ResetControl::ioRead(uint16_t port, uint8_t width) {
  if (!byteRead(port, width, "a byte register")) {
    return WidthMask(width);
  }
  return value_;
}

void ResetControl::ioWrite(uint16_t port, uint8_t width, uint32_t value) {
  if (!byteWrite(port, width, value, "a byte register")) {
    return;
  }
  const auto written = static_cast<uint8_t>(value);
  // Only a 0-to-1 edge against the stored byte counts. value_ keeps RST_CPU, so a second 0x06
  // starts nothing until bit 2 has been written back to 0.
  const bool starts = (value_ & kResetCpu) == 0 && (written & kResetCpu) != 0;
  value_ = written & kDefinedBits;
  if (starts) {
    // 0x0E gives Full and 0x06 gives Hard; 0x0C gives Soft, since SYS_RST is clear and FULL_RST
    // then does not matter.
    const Kind kind = (written & kSystemReset) == 0 ? Kind::Soft
                      : (written & kFullReset) != 0 ? Kind::Full
                                                    : Kind::Hard;
    requests_.push_back({written, kind});
  }
}

}  // namespace board
