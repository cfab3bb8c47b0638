// The EC update part of boardsim's report: what EcUpdateDxe did in a boot, told
// from what the boot shows (the driver's accesses in the trace, the EC's own log,
// the services it called, port 0x80), never from the driver's internals.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "Board/Board.h"
#include "Sim/Scenario.h"

namespace boardsim {

// The EC's host interface as the host saw it in the accesses seq first to end - 1:
// every command byte written to the command port, with the data bytes written and
// the bytes read from the data port after it (the host reads the data port only
// once the status shows a byte waiting, so each read is a byte it received), and
// every byte read through a memory window with the address the window's latches
// held. Needs the trace's records.
struct EcHostView {
  struct Exchange {
    uint8_t command;
    std::vector<uint8_t> written;  // data bytes
    std::vector<uint8_t> read;     // reply bytes
  };
  struct MemoryRead {
    unsigned channel;  // 4 or 1
    uint16_t address;
    uint8_t value;
  };
  std::vector<Exchange> exchanges;
  std::vector<MemoryRead> memoryReads;

  // The first exchange that the command opened, if the host ever wrote it.
  const Exchange *find(uint8_t command) const;
};
EcHostView ViewEcHost(const board::Trace &trace, uint64_t first, uint64_t end);

// "KVFW-917\x00" (4B 56 46 57 2D 39 31 37 00): printable ASCII as is, other bytes
// escaped, then every byte in hex.
std::string ReplyText(const std::vector<uint8_t> &bytes);

// The section: the entry point's end, the boot mode, the replies to 0xA1 and 0xB5
// as the driver received them, the EC registers (ACPI read command) and EC memory
// it read, the EC's log, the update decision as the boot shows it, and the POST
// codes. `run` is null when the driver
// never started.
void PrintEcUpdateSection(std::ostream &out, const sim::BootResult &result, const sim::DriverRun *run,
                          const board::Board &board);

}  // namespace boardsim
