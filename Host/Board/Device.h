// What every device model of the board has: a name, the power well its state lives
// on, power-on values that reset() restores, the bus ranges it claims, and a log of
// protocol violations (accesses the real chip would not honour in its current
// state), so that tests can assert a driver never commits one; and the interfaces
// through which the buses reach a device.
//
// A model follows the style of an emulator's ISA models: a state structure, power-on
// values applied by reset(), one read and one write handler; the bus owns dispatch.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace board {

class Trace;
class PortBus;
class MmioBus;

// "0x1C", "0xFD6D0920": how the models name registers and values in their reports.
std::string Hex(uint64_t value);

// The text() of every entry of a model's log, in order: how the models show a log.
template <typename Log>
std::vector<std::string> LogTexts(const Log &log) {
  std::vector<std::string> texts;
  texts.reserve(log.size());
  for (const auto &entry : log) {
    texts.push_back(entry.text());
  }
  return texts;
}

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t ioRead(uint16_t port, uint8_t width) = 0;
  virtual void ioWrite(uint16_t port, uint8_t width, uint32_t value) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint32_t mmioRead(uint64_t addr, uint8_t width) = 0;
  virtual void mmioWrite(uint64_t addr, uint8_t width, uint32_t value) = 0;
};

// Mask of the low `width` bits; width is 8, 16 or 32.
constexpr uint32_t WidthMask(uint8_t width) {
  return width == 8 ? 0xFFu : width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
}

// A violation the model saw: what the chip would not have honoured.
struct Violation {
  uint64_t seq;  // sequence number of the offending access (Trace::currentSeq)
  std::string what;
};

// The supply that keeps a device's state, from the first to go down to the last. A
// power event takes down every well up to a depth, and the devices on those wells
// come back with their power-on values: a suspend to S3 takes down the main well; a
// reboot takes down the suspend well too. The standby well stays up as long as the
// board has power at all, so nothing the board does resets its devices.
enum class PowerWell : uint8_t {
  Main,     // on in S0 only: the Super I/O and its hardware monitor
  Suspend,  // on in S0 and S3: the PCH
  Standby,  // on whenever the board has power: the EC
};

class Device {
 public:
  virtual ~Device() = default;
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  // Registers back to their power-on values. What is board wiring or an injected
  // fault is configuration and stays, and so do the violations.
  virtual void reset() = 0;
  // Claims the device's ranges on the buses. The default claims none: a device that
  // is reached otherwise (an EC register file on its own, which only the EC access
  // protocol reaches).
  virtual void attach(PortBus &io, MmioBus &mmio);

  const std::string &name() const { return name_; }
  PowerWell powerWell() const { return well_; }

  // Violations in the order they happened; each text starts with the device's name.
  const std::vector<Violation> &violations() const { return violations_; }
  void clearViolations() { violations_.clear(); }
  // The trace whose sequence number dates the violations (none: they get seq 0).
  void setClock(const Trace *trace) { clock_ = trace; }

 protected:
  Device(std::string name, PowerWell well) : name_(std::move(name)), well_(well) {}
  // Records "<name>: <what>" under the sequence number of the access in progress or,
  // between accesses, of the last one.
  void violation(std::string what);
  // For a chip that decodes byte accesses only: true when the access is 8 bits wide;
  // otherwise records "<width>-bit read of port <port> (<reason>)" or "<width>-bit
  // write of <value> to port <port> (<reason>)", and the caller drops the access.
  bool byteRead(uint16_t port, uint8_t width, const char *reason);
  bool byteWrite(uint16_t port, uint8_t width, uint32_t value, const char *reason);

 private:
  std::string name_;
  PowerWell well_;
  std::vector<Violation> violations_;
  const Trace *clock_ = nullptr;
};

}  // namespace board
