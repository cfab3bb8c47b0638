// The PCH's GPIO communities as the drivers reach them: the private sideband
// register window at 0xFD000000, 64 KiB per sideband port. The communities live at
// the ports of the group layout in force (which the series selects); every register
// is 32 bits wide.
//
// GPIO registers: per pad PAD_CFG dwords 0..2 (16 bytes per pad; DW0 bit 1 is the
// pad's input level, driven by the board wiring and never by software); per group
// PAD_OWN (read only to the host), HOSTSW_OWN, GPI interrupt status/enable, GPE, SMI
// and NMI status (write 1 to clear) and enable, and the lock registers PADCFGLOCK and
// PADCFGLOCKTX. A closed PADCFGLOCK bit freezes the pad's configuration (all of its
// PAD_CFG bits except the output state) and its GPE/SMI/NMI enable bits; a closed
// PADCFGLOCKTX bit freezes the output state (DW0 bit 0). A write under a closed lock
// is lost. The lock registers ignore memory writes; they change only by a sideband
// message (GPIO lock write) that the P2SB bridge delivers through SidebandLockTarget.
//
// Violations (the access is dropped, a read returns all ones): an access of the
// wrong width; an access inside the window where no community register lives; a
// memory write to PAD_OWN or to a lock register (ignored); a write that would change
// bits frozen by a closed lock (the rest of the write is applied).
//
// The pads' input levels are board wiring: they survive reset(). Register contents
// go back to their power-on values (all zero, pads owned by the host, no lock
// closed).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>

#include "Board/Device.h"
#include "Board/PchChip.h"

namespace board {

class GpioCommunities : public Device, public MmioDevice, public SidebandLockTarget {
 public:
  static constexpr uint64_t kSidebandBase = 0xFD000000;
  static constexpr uint64_t kSidebandSize = 0x01000000;  // 256 ports of 64 KiB

  // One GPIO group's place in its community: the register offsets of the chip's
  // register map, kNoRegister where the group has none.
  static constexpr uint16_t kNoRegister = 0xFFFF;
  struct GroupLayout {
    uint8_t port;
    uint16_t padOwn, hostSwOwn, gpiIs, gpiIe, gpeSts, gpeEn, smiSts, smiEn, nmiSts, nmiEn;
    uint16_t padCfgLock, padCfgLockTx, padCfgBase;
    uint8_t padCount;
  };
  static std::span<const GroupLayout> groupLayout(PchSeries series);

  GpioCommunities();
  void reset() override;  // power-on register values; wiring kept
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t mmioRead(uint64_t addr, uint8_t width) override;
  void mmioWrite(uint64_t addr, uint8_t width, uint32_t value) override;

  // The group layout of a series: registers go back to power-on values and the
  // input levels are forgotten.
  void setSeries(PchSeries series);
  PchSeries series() const { return series_; }

  // Pads are named by their ids (chipset id, group row, pad number); a pad the layout
  // in force lacks throws std::out_of_range.
  void setPadInput(uint32_t pad, bool high);  // board wiring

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

  // Lock-write messages from the P2SB bridge.
  bool isLockRegister(uint8_t port, uint64_t offset) const override;
  void writeLock(uint8_t port, uint64_t offset, uint32_t value) override;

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

  void buildRegisters();
  Register *findReg(uint32_t windowOffset);
  const Register *findReg(uint32_t windowOffset) const;
  const Register *findLock(uint8_t port, uint64_t offset) const;
  const Register &checkedReg(uint64_t addr) const;
  Register &padReg(uint32_t pad, unsigned dword);
  const Register &padReg(uint32_t pad, unsigned dword) const;
  const Register &ownerReg(uint32_t pad, unsigned &shift) const;
  uint32_t lockOfPad(const Register &padCfg, RegKind lockKind) const;
  uint32_t frozenBits(const Register &r) const;

  PchSeries series_ = PchSeries::H;
  std::unordered_map<uint32_t, Register> regs_;  // by window offset: port << 16 | offset
  std::map<uint32_t, bool> inputs_;              // wiring: input level by pad id
};

}  // namespace board
