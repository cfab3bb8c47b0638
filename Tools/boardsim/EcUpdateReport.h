// The EC's host interface as a boot shows it: what EcUpdateDxe and the EC said to
// each other, told from the port accesses (as the EC's host ports and memory
// windows saw them), never from the driver's internals; and the texts the report
// shows them with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Board/Board.h"

namespace boardsim {

// Every command byte written to the command port, with the data bytes written and
// the bytes read from the data port after it (the host reads the data port only
// once the status shows a byte waiting, so each read is a byte it received), and
// every byte read or written through a memory window with the address the window's
// latches held. The SPI master's registers (EC addresses 0x0A1D..0x0A1F) are left
// out: that is flash work, which the flash part's own log tells.
struct EcHostView {
  struct Exchange {
    uint64_t seq;  // of the command byte's write
    uint8_t command;
    std::vector<uint8_t> written;  // data bytes
    std::vector<uint8_t> read;     // reply bytes
  };
  struct MemoryAccess {
    uint64_t seq;
    unsigned channel;  // 4 or 1
    uint16_t address;
    uint8_t value;
    bool write = false;
  };
  std::vector<Exchange> exchanges;
  std::vector<MemoryAccess> memory;       // reads and writes, in order
  std::vector<MemoryAccess> memoryReads;  // the reads alone

  // The first exchange that the command opened, if the host ever wrote it.
  const Exchange *find(uint8_t command) const;
  // The part of the view that accesses first to end - 1 made.
  EcHostView between(uint64_t first, uint64_t end) const;
};

// Builds an EcHostView access by access.
class EcHostDecoder {
 public:
  // What an access was to the EC.
  enum class Kind {
    None,       // not an EC port
    HostPort,   // command or data port
    Latch,      // a memory window's address latch
    Memory,     // EC memory through a window
    SpiMaster,  // the SPI master's registers through a window (address() says which)
  };
  Kind access(uint64_t seq, board::Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value);
  uint16_t address() const { return address_; }  // of the last Memory or SpiMaster access
  const EcHostView &view() const { return view_; }

 private:
  EcHostView view_;
  board::EcWindowLatch latches_[2]{};  // channel 4, channel 1
  uint16_t address_ = 0;
};

// The view of accesses first to end - 1 from the trace's records.
EcHostView ViewEcHost(const board::Trace &trace, uint64_t first, uint64_t end);

// "KVFW-917\x00" (4B 56 46 57 2D 39 31 37 00): printable ASCII as is, other bytes
// escaped, then every byte in hex.
std::string ReplyText(const std::vector<uint8_t> &bytes);
// The same without the hex part: "KVFW-917\x00" in quotes.
std::string QuotedText(const std::vector<uint8_t> &bytes);
// "4B 56 46 57".
std::string HexBytes(const std::vector<uint8_t> &bytes);

}  // namespace boardsim
