// The simulated board: a port bus and an MMIO bus with device models on them, and
// the access trace. Every device model is a Device (Board/Device.h): it claims its
// own bus ranges, keeps its violation log and says which power well its state lives
// on, so the board's power events and its violation report loop over the devices.
//
// Adding a device model: write its class in a header and a source of its own in
// this folder (derived from Device, claiming its ranges in attach()), make it a
// member of Board and install it with one line in Board's constructor (its source
// goes into this folder's CMakeLists.txt). The installation order is the order in
// which violations of the same access are listed. (The Super I/O chip's two devices
// are declared in this header; the others have headers of their own.)
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Board/ClaimedRanges.h"
#include "Board/Device.h"
#include "Board/Ec.h"
#include "Board/EcSpiMaster.h"
#include "Board/Pch.h"
#include "Board/SmallPorts.h"
#include "Board/SpiFlash.h"

namespace board {

enum class Bus : uint8_t { Io, Mmio };

// One entry of the trace: either a bus access or a service call whose position
// among the accesses matters (a Stall, a variable read, a boot-script write ...).
struct TraceRecord {
  enum class Type : uint8_t { Access, Service };
  Type type = Type::Access;
  // Access fields.
  uint64_t seq = 0;  // index of the (first) access in the access sequence
  Bus bus = Bus::Io;
  bool write = false;
  uint64_t addr = 0;
  uint8_t width = 8;
  uint32_t value = 0;
  uint64_t count = 1;  // > 1: a run of identical consecutive reads kept as one record
  // Service fields.
  std::string text;
};

class Trace {
 public:
  struct PortCounter {
    uint64_t reads = 0;
    uint64_t writes = 0;
  };

  // Recording of records is off until enabled. The access sequence number and the
  // port counters run whether or not records are kept, so a record's seq and a
  // violation's seq always name the same access.
  void setEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }

  // Counts and (when enabled) records one access under the next seq. The buses
  // call this for every access, value already masked to the width.
  void access(Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value);
  // A service record, placed before the next access (its seq is that access's).
  void service(std::string text);

  const std::vector<TraceRecord> &records() const { return records_; }
  std::vector<TraceRecord> accesses() const;  // access records only
  // Accesses seen since the board was built (the next access gets this seq).
  uint64_t accessCount() const { return nextSeq_; }
  // Seq of the access in progress or, between accesses, of the last one (0 if none).
  uint64_t currentSeq() const { return nextSeq_ == 0 ? 0 : nextSeq_ - 1; }
  const std::map<uint16_t, PortCounter> &portCounters() const { return ports_; }

  // Sees every access as the buses make it, and every service record, whether
  // records are kept or not: a tool digests a long boot this way without keeping its
  // records. One at a time.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void access(uint64_t seq, Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value) = 0;
    // A service record, placed before access `seq`.
    virtual void service(uint64_t /*seq*/, const std::string & /*text*/) {}
  };
  void setListener(Listener *listener) { listener_ = listener; }
  // Drops the records and the port counters. The sequence number keeps running: it
  // is the board's clock, and violations already recorded refer to it.
  void clear();

  // One JSON object per access and line:
  // {"seq":N,"kind":"io"|"mmio","op":"r"|"w","addr":A,"width":W,"value":V}
  // A merged run of reads is written as one line per read.
  void writeJsonLines(std::ostream &out) const;

 private:
  friend class PortBus;
  friend class MmioBus;
  // The buses split access() in two around the device call: the seq is taken
  // first so a violation the device raises names this access, and the record
  // is made when a read's value is known.
  uint64_t beginAccess() { return nextSeq_++; }
  void record(uint64_t seq, Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value);

  bool enabled_ = false;
  Listener *listener_ = nullptr;
  uint64_t nextSeq_ = 0;
  std::vector<TraceRecord> records_;
  std::map<uint16_t, PortCounter> ports_;
};

// 64 KiB of ports. An unclaimed port reads all ones and drops writes. An access is
// dispatched by its first port only: a 16-bit access at a device's first port goes
// whole to that device, which decides what it means. Widths other than 8, 16 and
// 32 throw std::invalid_argument; attaching over a claimed port throws
// std::logic_error.
class PortBus {
 public:
  explicit PortBus(Trace &trace) : trace_(trace) {}
  void attach(uint16_t first, uint32_t count, IoDevice &device);
  void detach(IoDevice &device);
  uint32_t read(uint16_t port, uint8_t width);
  void write(uint16_t port, uint8_t width, uint32_t value);

 private:
  Trace &trace_;
  std::array<IoDevice *, 0x10000> map_{};
};

// Address ranges. An unclaimed address reads all ones and drops writes. Dispatch,
// widths and overlaps as for PortBus.
class MmioBus {
 public:
  explicit MmioBus(Trace &trace) : trace_(trace) {}
  void attach(uint64_t base, uint64_t size, MmioDevice &device) { ranges_.claim(base, size, device, 0, "MMIO space"); }
  void detach(MmioDevice &device) { ranges_.release(device); }
  uint32_t read(uint64_t addr, uint8_t width);
  void write(uint64_t addr, uint8_t width, uint32_t value);

 private:
  Trace &trace_;
  ClaimedRanges<MmioDevice> ranges_;
};

// Nuvoton-family Super I/O configuration space behind index port 0x2E and data
// port 0x2F. Writing the enter key 0x87 twice opens configuration mode; 0xAA closes
// it. Registers 0x00..0x2F are global (0x07 selects the logical device); 0x30..0xFF
// belong to the logical device last selected.
//
// Only writes to the index port take part in the key sequence: any other byte
// written there between the two enter keys disarms it. Violations: any access that
// is not 8 bits wide; the data port, or a read of the index port, outside
// configuration mode (reads 0xFF, writes dropped); an index-port write other than
// the enter key outside configuration mode; selecting a logical device >= 0x20 (the
// previous selection stays); writing the read-only chip id (0x20, 0x21).
class SuperIo : public Device, public IoDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x2E;
  static constexpr uint16_t kDataPort = 0x2F;
  static constexpr uint8_t kEnterKey = 0x87;
  static constexpr uint8_t kExitKey = 0xAA;
  static constexpr uint8_t kLdnSelect = 0x07;
  static constexpr unsigned kLogicalDevices = 0x20;
  static constexpr uint8_t kFirstLdnReg = 0x30;
  static constexpr uint8_t kChipIdHigh = 0x20;
  static constexpr uint8_t kChipIdLow = 0x21;
  static constexpr uint8_t kChipIdHighPowerOn = 0xD4;
  static constexpr uint8_t kChipIdLowPowerOn = 0x28;

  SuperIo();
  void reset() override;  // power-on state: configuration mode closed, power-on register values
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t ioRead(uint16_t port, uint8_t width) override;
  void ioWrite(uint16_t port, uint8_t width, uint32_t value) override;

  // Inspection and set-up by tests and scenarios (no protocol, no trace, no
  // violations; the chip id may be changed this way). An index outside the stated
  // range, or selecting a logical device >= 0x20, throws std::out_of_range.
  uint8_t globalReg(uint8_t reg) const;        // reg < 0x30
  void setGlobalReg(uint8_t reg, uint8_t value);
  uint8_t reg(uint8_t ldn, uint8_t reg) const;  // ldn < 0x20, reg >= 0x30
  void setReg(uint8_t ldn, uint8_t reg, uint8_t value);
  bool configMode() const { return configMode_; }
  uint8_t selectedLdn() const { return global_[kLdnSelect]; }
  uint8_t index() const { return index_; }

  // GPIO lines, named group * 10 + bit (groups 0..8, bits 0..7). A line of an
  // enabled group whose direction bit is clear is an output: push-pull (output-type
  // bit clear in logical device 0x0F) drives its data bit, open drain only pulls low.
  // Every other line shows the board wiring, pulled high unless set. A data register
  // reads the pins; reg() shows the written latch.
  struct GpioGroup {
    uint8_t ldn;
    uint8_t enableMask;  // in the device's register 0x30
    uint8_t directionReg;
    uint8_t dataReg;
    uint8_t outputTypeReg;  // in logical device 0x0F
  };
  static constexpr unsigned kGpioGroupCount = 9;
  static constexpr uint8_t kGpioOutputTypeLdn = 0x0F;
  static const std::array<GpioGroup, kGpioGroupCount> kGpioGroups;

  // What a configuration read of the register returns (the pins for GPIO data).
  uint8_t readback(uint8_t ldn, uint8_t reg) const;

  void setLineInput(uint8_t line, bool level);  // board wiring; survives reset()
  bool lineLevel(uint8_t line) const;           // the level on the pin
  bool lineIsOutput(uint8_t line) const;

 private:
  uint8_t readData();
  void writeData(uint8_t value);
  const GpioGroup *gpioGroupOfData(uint8_t ldn, uint8_t reg) const;
  uint8_t gpioDrivenMask(const GpioGroup &group) const;
  uint8_t gpioPins(const GpioGroup &group) const;

  std::array<bool, kGpioGroupCount * 8> wiring_ = [] {
    std::array<bool, kGpioGroupCount * 8> levels{};
    levels.fill(true);
    return levels;
  }();

  bool configMode_ = false;
  bool keyArmed_ = false;  // first enter key seen
  uint8_t index_ = 0;
  std::array<uint8_t, 0x30> global_{};
  std::array<std::array<uint8_t, 0x100>, kLogicalDevices> ldn_{};
};

// The hardware monitor behind index port 0x295 and data port 0x296: 16 banks of
// 256 registers. Register 0x4E (reachable in every bank) holds the bank number in
// bits 3:0; bits 7:4 are chip state with a non-zero power-on value that software
// must carry through. The model stores every bit written, so a driver that loses
// the high nibble shows it.
//
// Violations: any access that is not 8 bits wide (dropped; reads return all ones),
// and a data-port access before the first index write since reset (reads 0xFF,
// writes dropped).
class HardwareMonitor : public Device, public IoDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x295;
  static constexpr uint16_t kDataPort = 0x296;
  static constexpr uint8_t kBankSelect = 0x4E;
  static constexpr uint8_t kBankSelectPowerOn = 0x80;
  static constexpr unsigned kBanks = 16;

  // A register whose power-on value is not zero. Bank-select entries apply to the
  // one shared register whatever their bank.
  struct PowerOnValue {
    uint8_t bank;
    uint8_t reg;
    uint8_t value;
  };
  static std::span<const PowerOnValue> powerOnValues();

  HardwareMonitor();
  void reset() override;  // power-on values
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t ioRead(uint16_t port, uint8_t width) override;
  void ioWrite(uint16_t port, uint8_t width, uint32_t value) override;

  // Direct access for tests and scenarios (no protocol, no trace). Register 0x4E of
  // any bank is the bank-select register. bank >= 16 throws std::out_of_range.
  uint8_t reg(uint8_t bank, uint8_t reg) const;
  void setReg(uint8_t bank, uint8_t reg, uint8_t value);
  uint8_t bankSelect() const { return bankSelect_; }
  void setBankSelect(uint8_t value) { bankSelect_ = value; }
  uint8_t currentBank() const { return bankSelect_ & 0x0F; }
  uint8_t index() const { return index_; }

 private:
  uint8_t bankSelect_ = kBankSelectPowerOn;
  uint8_t index_ = 0;
  bool indexWritten_ = false;
  std::array<std::array<uint8_t, 0x100>, kBanks> banks_{};
};

class Board {
 public:
  Board();
  ~Board();  // stops being the active board if it is
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // A reboot: every device off standby power (all but the EC, its SPI master and
  // its flash part) back to its power-on state; after a power failure, every device
  // (the flash part keeps its cells). The trace is kept.
  void powerOn();
  // A power failure: every supply goes down, the standby well with it. The processor
  // stops: driver code runs no further than the access during which the power went
  // (the host IoLib ends it there, see SetPowerLossStop). The EC's flash part stops
  // its erase or program half-way (SpiFlash::loseSupply) and keeps its cells; every other
  // device stays as the failure found it, for inspection, until powerOn() brings the
  // board back. May be called from inside an access, by an observer of the flash part.
  void losePower();
  // False from a power failure to the next powerOn().
  bool powered() const { return powered_; }
  // Suspend to RAM: the main well goes down, so the devices on it (the Super I/O, its
  // hardware monitor and the POST display) lose their state; the PCH, the EC and
  // its flash keep theirs. The resume is the firmware's to do (the S3 boot script).
  void suspendToS3();

  // All violations of all devices, in the order they happened (by seq; on equal
  // seq, in the order the devices were installed).
  std::vector<Violation> violations() const;
  uint64_t violationCount() const;

  Trace trace;
  PortBus io{trace};
  MmioBus mmio{trace};
  SuperIo superIo;
  HardwareMonitor hwm;
  Pch pch;
  // The embedded controller: its host ports and memory windows, and the register
  // file behind the EC access protocol.
  Ec ec;
  // The SPI flash part that holds the EC firmware (which part is fitted, or none,
  // is board configuration: ecFlash.fit(...), ecFlash.removePart()), and the EC's
  // SPI master that reaches it through EC addresses 0x0A1D..0x0A1F.
  SpiFlash ecFlash{"EC SPI flash"};
  EcSpiMaster ecSpi{ec.memory, ecFlash};
  PostCodePort postCodes;
  DelayPort delayPort;
  Pm1EnableRegister pm1Enable;
  ResetControl resetControl;

 private:
  void install(Device &device);
  // Every device on a well up to `deepest` back to its power-on state.
  void powerDown(PowerWell deepest);

  std::vector<Device *> devices_;
  bool powered_ = true;
};

// The board that the host build's IoLib (IoRead8 ...) talks to. Exactly one board
// is active while driver code runs; an access with none active aborts the process.
void SetActiveBoard(Board *board);
Board *ActiveBoard();

// Where the processor goes when the active board loses power under driver code: the
// host IoLib calls this function right after the access during which the power
// went, and it must not return. The program that runs driver code sets it to the way
// out of that code (the dispatcher: CpuDeadLoop's return to it, while a boot
// exists). With none set, a power failure under driver code aborts the process.
void SetPowerLossStop(void (*stop)());

}  // namespace board
