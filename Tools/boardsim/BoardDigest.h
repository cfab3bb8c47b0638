// A boot's port and MMIO accesses digested as the buses make them, so that a long
// boot (an EC flash update makes millions of accesses) is reported without keeping
// its trace: the accesses in steps, each a run of consecutive accesses to one part
// of the board, and the EC's host interface (EcUpdateReport.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "EcUpdateReport.h"

namespace boardsim {

// One step of a driver's work on the board. The accesses to the delay port 0xEB
// (which only let time pass) count with the step before them, those to a memory
// window's address latches with the step after them. A write to the POST-code
// port or to the reset control register is a step of its own.
struct UpdateStep {
  enum class Area {
    EcHost,           // EC command and data ports 0x66/0x62
    EcMemory,         // EC memory through a window
    SpiFlash,         // the EC's SPI master (EC addresses 0x0A1D..0x0A1F through a window)
    PowerButton,      // the ACPI PM1 enable register 0x1802
    Pch,              // MMIO: the PCH's sideband window and PCI configuration
    PostCode,         // port 0x80
    Reset,            // the reset control register 0xCF9
    SuperIo,          // Super I/O configuration ports 0x2E/0x2F
    HardwareMonitor,  // hardware-monitor ports 0x295/0x296
    Other,
  };
  Area area = Area::Other;
  uint64_t firstSeq = 0;
  uint64_t endSeq = 0;
  uint64_t ioAccesses = 0;
  uint64_t mmioAccesses = 0;
  std::string detail;  // what the step did, in a few words

  uint64_t accesses() const { return ioAccesses + mmioAccesses; }
};
const char *AreaName(UpdateStep::Area area);  // "EC host ports", "EC memory", "SPI flash" ...
const char *AreaKey(UpdateStep::Area area);   // "ecHost", "ecMemory", "spiFlash" ...

struct AccessCount {
  uint64_t io = 0;
  uint64_t mmio = 0;
};

class BoardDigest : public board::Trace::Listener {
 public:
  // `phase` names the step of the boot an access belongs to (a driver's entry
  // point, an event ...); a new value ends the steps of the one before.
  explicit BoardDigest(std::function<uint64_t()> phase) : phase_(std::move(phase)) {}

  void access(uint64_t seq, board::Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value) override;
  // The boot is over (access `end` would come next): accesses still waiting for a
  // step are the last phase's.
  void finish(uint64_t end) { closePhase(end); }

  // The steps of accesses first to end - 1 (a phase's accesses start and end steps).
  std::vector<UpdateStep> steps(uint64_t first, uint64_t end) const;
  AccessCount count(uint64_t first, uint64_t end) const;
  EcHostView ecHost(uint64_t first, uint64_t end) const { return decoder_.view().between(first, end); }

 private:
  struct Segment {
    UpdateStep step;
    uint64_t phase = 0;
    uint64_t chipSelects = 0;   // SpiFlash: the SPI master's chip select asserted
    uint64_t bytesShifted = 0;  // SpiFlash: bytes written to its transmit register
    std::vector<std::string> values;  // PowerButton, PostCode, Reset: what was read or written (the first few)
    uint64_t valuesSeen = 0;
  };
  void join(Segment &segment, uint64_t seq, board::Bus bus, uint64_t count);
  void closePhase(uint64_t end);
  std::string detail(const Segment &segment) const;

  std::function<uint64_t()> phase_;
  uint64_t lastPhase_ = ~uint64_t{0};
  EcHostDecoder decoder_;
  std::vector<Segment> segments_;
  // Accesses that wait for the step after them.
  uint64_t pendingFirst_ = 0;
  uint64_t pendingIo_ = 0;
  uint64_t pendingMmio_ = 0;
};

}  // namespace boardsim
