// The board's single registers on the port bus:
//
// - Two ports that only listen: the POST-code port 0x80, where firmware reports its
//   progress to a display, and port 0xEB, which nothing decodes and firmware writes
//   only to let time pass. Reads of either are not driven and float high (all
//   ones); neither port raises a violation. Both sit on the main well. A suspend or
//   reboot blanks the POST display (the code it shows goes back to none); the list
//   of codes written and the delay-port count are the board's record of what
//   firmware sent, like the trace, and stay until a test clears them.
// - The PCH's ACPI PM1 enable register at 0x1802, where firmware turns the power
//   button's event off while nothing may interrupt it.
// - The PCH's reset control register at 0xCF9, through which firmware resets the
//   platform. Its requests are kept like the POST codes.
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

// The PM1 enable register of the PCH's ACPI power-management block (the block at
// 0x1800: status at 0x1800, enables at 0x1802), 16 bits wide; a byte access reaches
// its low (0x1802) or high (0x1803) half. A set bit lets its event raise an SCI or
// wake the system: timer overflow (bit 0), global (5), power button (8), RTC (10),
// and bit 14 disables PCI Express wakes. The other bits are reserved: they read 0
// and keep nothing written to them. Violations: a 32-bit access, or a 16-bit access
// at 0x1803 (it would reach past the register); reads return all ones and writes are
// dropped.
//
// The register sits on the suspend well: the power button must still wake the
// system from S3, so its enable outlives a suspend; a reboot resets it. Its value
// when the DXE drivers run is that of power-on plus what the earlier firmware phases
// set, which the model folds into one power-on value: the power button enabled,
// unless the board is configured otherwise.
class Pm1EnableRegister : public Device, public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x1802;
  static constexpr uint16_t kPowerButtonEnable = 0x0100;  // PWRBTN_EN, bit 8
  static constexpr uint16_t kDefinedBits = 0x4521;
  static constexpr uint16_t kDefaultPowerOnValue = kPowerButtonEnable;

  Pm1EnableRegister() : Device("ACPI PM1 enable register", PowerWell::Suspend) {}
  void reset() override { value_ = powerOnValue_; }
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t ioRead(uint16_t port, uint8_t width) override;
  void ioWrite(uint16_t port, uint8_t width, uint32_t value) override;

  // Board configuration: the value the register holds from now on and after every
  // power-on (reserved bits dropped).
  void setPowerOnValue(uint16_t value);
  uint16_t value() const { return value_; }
  bool powerButtonEnabled() const { return (value_ & kPowerButtonEnable) != 0; }

 private:
  bool reaches(uint16_t port, uint8_t width) const;

  uint16_t powerOnValue_ = kDefaultPowerOnValue;
  uint16_t value_ = kDefaultPowerOnValue;
};

// The reset control register at port 0xCF9, one byte (the PCI configuration address
// at 0xCF8 is 32 bits wide and decoded only whole; nothing on this board decodes
// it). Bit 1 (SYS_RST) makes the reset a hard one, the platform's, instead of a soft
// one of the processor only; with it, bit 3 (FULL_RST) makes the hard reset a full
// one that cycles the power. A write that takes bit 2 (RST_CPU) from 0 to 1 starts
// the reset that the written bits 1 and 3 choose: 0x0E a full reset, 0x06 a hard
// reset, 0x04 (or 0x0C) a soft reset. A write that leaves bit 2 clear, or set as it
// was, only stores bits 1 and 3. The other bits are reserved and read 0.
//
// The model records each reset started and does not carry it out: the board keeps
// its state for inspection, and the dispatcher ends the boot there (Sim/Dispatcher.h).
// The register itself is on the main well. Violations: any access that is not 8 bits
// wide (reads all ones, writes dropped).
class ResetControl : public Device, public IoDevice {
 public:
  static constexpr uint16_t kPort = 0xCF9;
  static constexpr uint8_t kSystemReset = 0x02;  // SYS_RST
  static constexpr uint8_t kResetCpu = 0x04;     // RST_CPU
  static constexpr uint8_t kFullReset = 0x08;    // FULL_RST
  static constexpr uint8_t kDefinedBits = kSystemReset | kResetCpu | kFullReset;

  enum class Kind : uint8_t {
    Soft,  // the processor only
    Hard,  // the platform, power kept
    Full,  // the platform, with a power cycle
  };
  static const char *KindName(Kind kind);  // "soft", "hard", "full"

  struct Request {
    uint8_t written;  // the byte whose write started the reset
    Kind kind;
    bool operator==(const Request &) const = default;
  };

  ResetControl() : Device("reset control register", PowerWell::Main) {}
  void reset() override { value_ = 0; }
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t ioRead(uint16_t port, uint8_t width) override;
  void ioWrite(uint16_t port, uint8_t width, uint32_t value) override;

  uint8_t value() const { return value_; }
  // The resets started, in order; kept until a test clears them.
  const std::vector<Request> &requests() const { return requests_; }
  void clearRequests() { requests_.clear(); }

 private:
  uint8_t value_ = 0;
  std::vector<Request> requests_;
};

}  // namespace board
