// The platform controller hub (PCH) as the drivers reach it. This header is part of
// Board/Board.h, which includes it where the bus and violation declarations are in
// scope; include "Board/Board.h" to use it.
//
// Three memory ranges of one chip:
//  - 0xE00F8000: PCI configuration space of the LPC/eSPI bridge (bus 0, device 31,
//    function 0). Its 16-bit device id at offset 2 tells PCH-H from PCH-LP. Read only.
//  - 0xE00F9000: PCI configuration space of the P2SB bridge (function 1) with the
//    sideband-message registers 0xD0..0xDC. A hidden bridge reads all ones.
//  - 0xFD000000: the private sideband register window, 64 KiB per sideband port. The
//    GPIO communities live at the ports of the group layout in force; every register
//    is 32 bits wide.
//
// GPIO registers: per pad PAD_CFG dwords 0..2 (16 bytes per pad; DW0 bit 1 is the
// pad's input level, driven by the board wiring and never by software); per group
// PAD_OWN (read only to the host), HOSTSW_OWN, GPI interrupt status/enable, GPE, SMI
// and NMI status (write 1 to clear) and enable, and the lock registers PADCFGLOCK and
// PADCFGLOCKTX. A closed PADCFGLOCK bit freezes the pad's configuration (all of its
// PAD_CFG bits except the output state) and its GPE/SMI/NMI enable bits; a closed
// PADCFGLOCKTX bit freezes the output state (DW0 bit 0). A write under a closed lock
// is lost. The lock registers ignore memory writes; they change only by a sideband
// message with opcode 0x13 (GPIO lock write) sent through the P2SB bridge.
//
// A message is set up in the P2SB registers (0xD0 port id in bits 31..24 and offset
// bits 15..0, 0xDC offset bits 31..16, 0xD4 data, 0xDA routing word 0xF000, 0xD8
// bits 15..8 opcode) and started by writing bit 0 of 0xD8. The bridge then reads busy
// for the configured number of status polls (reads of 0xD8), completes the message
// and reports its response status in bits 2..1 of 0xD8 (0: success).
//
// Violations (the access is dropped, a read returns all ones unless stated): an
// access of the wrong width; an access inside the sideband window where no community
// register lives; a memory write to PAD_OWN or to a lock register (ignored); a write
// that would change bits frozen by a closed lock (the rest of the write is applied);
// any write to the LPC bridge's configuration space, to a read-only or unknown P2SB
// register, or to the hidden bridge; a write to a message register while a message
// is in flight; starting a message with a routing word other than 0xF000, with an
// opcode other than 0x13, or addressed to something other than a lock register (such
// a message completes with response status 1 and changes nothing). Violations survive
// reset(); clearViolations() drops them.
//
// Configuration (the series and LPC device id, hiding, the bridge's busy time and
// response status, the pads' input levels) is board wiring or an injected fault: it
// survives reset(). Register contents go back to their power-on values (all zero,
// pads owned by the host, no lock closed).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace board {

class Pch : public MmioDevice {
 public:
  static constexpr uint64_t kLpcConfigBase = 0xE00F8000;   // bus 0, device 31, function 0
  static constexpr uint64_t kP2sbConfigBase = 0xE00F9000;  // bus 0, device 31, function 1
  static constexpr uint64_t kConfigSpaceSize = 0x1000;
  static constexpr uint64_t kSidebandBase = 0xFD000000;
  static constexpr uint64_t kSidebandSize = 0x01000000;  // 256 ports of 64 KiB

  static constexpr uint16_t kIntelVendorId = 0x8086;
  static constexpr uint16_t kLpcDeviceIdH = 0xA305;
  static constexpr uint16_t kLpcDeviceIdLp = 0x9D84;

  // P2SB sideband-message registers (configuration-space offsets) and status bits.
  static constexpr uint16_t kSbiAddress = 0xD0;     // 32 bits
  static constexpr uint16_t kSbiData = 0xD4;        // 32 bits
  static constexpr uint16_t kSbiStatus = 0xD8;      // 16 bits
  static constexpr uint16_t kSbiRouting = 0xDA;     // 16 bits
  static constexpr uint16_t kSbiExtAddress = 0xDC;  // 32 bits
  static constexpr uint16_t kSbiBusy = 0x0001;
  static constexpr uint16_t kSbiResponseMask = 0x0006;
  static constexpr uint16_t kSbiRoutingValue = 0xF000;
  static constexpr uint8_t kOpcodeGpioLockWrite = 0x13;
  static constexpr uint8_t kResponseUnsuccessful = 1;
  static constexpr uint64_t kNeverClears = ~uint64_t{0};

  enum class Series : uint8_t { H, Lp };

  // One GPIO group's place in its community: the register offsets of the chip's
  // register map, kNoRegister where the group has none.
  static constexpr uint16_t kNoRegister = 0xFFFF;
  struct GroupLayout {
    uint8_t port;
    uint16_t padOwn, hostSwOwn, gpiIs, gpiIe, gpeSts, gpeEn, smiSts, smiEn, nmiSts, nmiEn;
    uint16_t padCfgLock, padCfgLockTx, padCfgBase;
    uint8_t padCount;
  };
  static std::span<const GroupLayout> groupLayout(Series series);
  // Chipset id in the top byte of the pad ids of a series (3 on PCH-H, 4 on PCH-LP).
  static uint8_t chipsetId(Series series) { return series == Series::H ? 3 : 4; }

  Pch();
  void reset();  // power-on register values; configuration kept

  uint32_t mmioRead(uint64_t addr, uint8_t width) override;
  void mmioWrite(uint64_t addr, uint8_t width, uint32_t value) override;

  // Chip and wiring. setSeries() changes the group layout (registers go back to
  // power-on values, input levels are forgotten) and sets the LPC device id of that
  // series; setLpcDeviceId() changes only the id.
  void setSeries(Series series);
  Series series() const { return series_; }
  void setLpcDeviceId(uint16_t id) { lpcDeviceId_ = id; }
  uint16_t lpcDeviceId() const { return lpcDeviceId_; }
  // Pads are named by their ids (chipset id, group row, pad number); a pad the layout
  // in force lacks throws std::out_of_range.
  void setPadInput(uint32_t pad, bool high);

  // The P2SB bridge.
  void setP2sbHidden(bool hidden) { p2sb_.hidden = hidden; }
  bool p2sbHidden() const { return p2sb_.hidden; }
  // Status polls for which every started message reads busy (kNeverClears: for ever).
  void setMessageBusyPolls(uint64_t polls) { p2sb_.messageBusyPolls = polls; }
  // Makes the bridge busy now, with no message of ours, for that many status polls.
  void setBridgeBusy(uint64_t polls) { p2sb_.busyPolls = polls; }
  // Response status (0..3) of every message that would otherwise succeed; a message
  // with a non-zero response changes nothing.
  void setResponseStatus(uint8_t status);
  uint64_t messagesCompleted() const { return messagesCompleted_; }

  // Inspection and set-up (no protocol, no trace, no violations, locks ignored).
  // PAD_CFG dword 0..2 of a pad; setPadCfg of dword 0 also sets the input level.
  uint32_t padCfg(uint32_t pad, unsigned dword) const;
  void setPadCfg(uint32_t pad, unsigned dword, uint32_t value);
  uint8_t padOwner(uint32_t pad) const;
  void setPadOwner(uint32_t pad, uint8_t owner);  // 2-bit owner field, 0 = host
  // Any community register by its address in the sideband window; an address where
  // no register lives throws std::out_of_range.
  uint32_t reg(uint64_t addr) const;
  void setReg(uint64_t addr, uint32_t value);
  bool hasReg(uint64_t addr) const;

  const std::vector<Violation> &violations() const { return violations_; }
  void clearViolations() { violations_.clear(); }
  void setClock(const Trace *trace) { clock_ = trace; }

 private:
  enum class RegKind : uint8_t {
    PadCfg0, PadCfg1, PadCfg2, PadOwn, HostSwOwn, GpiIs, GpiIe,
    GpeSts, GpeEn, SmiSts, SmiEn, NmiSts, NmiEn, CfgLock, TxLock,
  };
  struct Register {
    RegKind kind;
    uint8_t row;
    uint16_t index;  // pad number of a PAD_CFG dword, dword index of a group register
    uint32_t value;
  };
  // A started message: what it will do when it completes.
  struct Message {
    uint32_t target;  // window offset of the lock register, when response is 0
    uint32_t data;
    uint8_t response;
  };
  // The P2SB bridge's message interface. Plain data, so that a status poll, which a
  // waiting driver repeats up to 0x0FFFFFFF times, costs a handful of instructions.
  struct Bridge {
    bool hidden = false;
    uint64_t messageBusyPolls = 0;
    uint8_t responseStatus = 0;
    uint32_t address = 0;
    uint32_t data = 0;
    uint16_t status = 0;  // without the busy bit
    uint16_t routing = 0;
    uint32_t extAddress = 0;
    uint64_t busyPolls = 0;  // status polls left that read busy
    bool messagePending = false;
    Message message{};

    // One read of the status word. The message in flight completes with the poll
    // that uses up its busy time (messagePending with no busy polls left).
    uint16_t poll() {
      if (busyPolls == 0) {
        return status;
      }
      if (busyPolls != kNeverClears) {
        --busyPolls;
      }
      return status | kSbiBusy;
    }
  };

  void violation(std::string what);
  void buildRegisters();
  Register *findReg(uint32_t windowOffset);
  const Register *findReg(uint32_t windowOffset) const;
  Register &padReg(uint32_t pad, unsigned dword);
  const Register &padReg(uint32_t pad, unsigned dword) const;
  uint32_t lockOfPad(const Register &padCfg, RegKind lockKind) const;
  uint32_t frozenBits(const Register &r) const;

  uint32_t lpcRead(uint16_t offset, uint8_t width);
  uint32_t p2sbRead(uint16_t offset, uint8_t width);
  void p2sbWrite(uint16_t offset, uint8_t width, uint32_t value);
  void startMessage();
  void completeMessage();
  uint32_t sidebandRead(uint32_t windowOffset, uint8_t width);
  void sidebandWrite(uint32_t windowOffset, uint8_t width, uint32_t value);

  Series series_ = Series::H;
  uint16_t lpcDeviceId_ = kLpcDeviceIdH;
  std::unordered_map<uint32_t, Register> regs_;  // by window offset: port << 16 | offset
  std::map<uint32_t, bool> inputs_;              // wiring: input level by pad id

  Bridge p2sb_;
  uint64_t messagesCompleted_ = 0;

  std::vector<Violation> violations_;
  const Trace *clock_ = nullptr;
};

}  // namespace board
