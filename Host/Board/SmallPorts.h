// Two ports that only listen: the POST-code port 0x80, where firmware reports its
// progress to a display, and port 0xEB, which nothing decodes and firmware writes
// only to let time pass. Reads of either are not driven and float high (all ones);
// neither port raises a violation.
//
// Both sit on the main well. A suspend or reboot blanks the POST display (the code
// it shows goes back to none); the list of codes written and the delay-port count
// are the board's record of what firmware sent, like the trace, and stay until a
// test clears them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Board/Device.h"

namespace board {

// Port 0x80. Every write is kept, in order, at its width (16-bit codes whole, an
// 8-bit write as a byte).
class PostCodePort : public Device, public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x80;

  struct Code {
    uint32_t value;
    uint8_t width;
    bool operator==(const Code &) const = default;
  };

  PostCodePort() : Device("POST code port", PowerWell::Main) {}
  void reset() override { shown_.reset(); }
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t ioRead(uint16_t, uint8_t width) override { return WidthMask(width); }
  void ioWrite(uint16_t port, uint8_t width, uint32_t value) override;

  const std::vector<Code> &codes() const { return codes_; }
  // The code on the display: the last one written since power-on, if any.
  std::optional<uint32_t> shown() const { return shown_; }
  void clearCodes() { codes_.clear(); }

 private:
  std::vector<Code> codes_;
  std::optional<uint32_t> shown_;
};

// Port 0xEB. Only the writes are counted: a driver's delay loops write it tens of
// thousands of times per boot, so the port keeps no per-write record (the trace
// records the accesses when recording is on).
class DelayPort : public Device, public IoDevice {
 public:
  static constexpr uint16_t kPort = 0xEB;

  DelayPort() : Device("delay port", PowerWell::Main) {}
  void reset() override {}  // no state of its own
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t ioRead(uint16_t, uint8_t width) override { return WidthMask(width); }
  void ioWrite(uint16_t, uint8_t, uint32_t) override { ++writes_; }

  uint64_t writes() const { return writes_; }
  void clearWrites() { writes_ = 0; }

 private:
  uint64_t writes_ = 0;
};

}  // namespace board
