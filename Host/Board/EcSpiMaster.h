// The EC's byte-wide SPI master, through which the host reaches the SPI flash that
// holds the EC firmware. Three registers in the EC's address space, reached through
// the EC memory windows (mapped at 0x0A1D..0x0A1F of Ec::memory):
//
//   0x0A1D receive   the byte the part shifted out during the last transfer
//                    (read-only)
//   0x0A1E transmit  writing a byte starts a one-byte, full-duplex transfer: the
//                    byte goes to the part and the part's byte comes back; reads
//                    return the byte last written
//   0x0A1F control   bit 1 (read-only): a transfer is in progress. Bits 3 and 4
//                    together drive the part's chip select, bit 0 gives the part to
//                    the EC itself: the chip select is asserted exactly while bits
//                    3 and 4 are both 1 and bit 0 is 0 (value & 0x19 == 0x18); any
//                    other pattern releases it. Bit 0 is set at power-on (the EC
//                    reads its own code through that path), so a host selects the
//                    chip by writing the register back with bit 0 cleared and bits
//                    3 and 4 set, and releases it by clearing bits 3 and 4. The
//                    other bits are kept as written and do nothing.
//
// A transfer lasts the configured number of control-register reads: bit 1 reads set
// for that many reads after the write to 0x0A1E (0: the transfer is over at once;
// kNever: it never finishes), and the received byte reaches the receive register
// with the read that ends the transfer. The byte reaches the part when the transfer
// starts. A transfer started with the chip select released clocks the bus with no
// part listening: the part ignores it and the receive register gets 0xFF (the
// pulled-up data-in line) when it ends. That is harmless on the board, so it is no
// violation; transfersWithoutChipSelect() counts such transfers.
//
// Violations (what happens to the access in brackets): a write to 0x0A1E while a
// transfer is in progress (the byte is lost: nothing is shifted); a read of
// 0x0A1D while a transfer is in progress (returns the byte of the transfer before);
// a write to 0x0A1D (dropped); a write of 0x0A1F that sets bits 3 and 4 while bit 0
// stays set (stored; the chip select stays released); a write of 0x0A1F that changes
// the chip select while a transfer is in progress (applied; the byte in flight was
// already shifted).
//
// The master sits on the EC's standby power: nothing the board does resets it.
#pragma once

#include <cstdint>

#include "Board/Device.h"
#include "Board/EcMemory.h"
#include "Board/SpiTarget.h"

namespace board {

class EcSpiMaster : public Device, public EcMappedRegisters {
 public:
  // The registers' EC addresses, and the control register's bits.
  enum Register : uint16_t { kReceive = 0x0A1D, kTransmit = 0x0A1E, kControl = 0x0A1F };
  enum ControlBits : uint8_t { kEcOwnsPart = 0x01, kTransferBusy = 0x02, kChipSelectBits = 0x18 };
  static constexpr uint8_t kControlPowerOn = kEcOwnsPart;
  static constexpr uint64_t kNever = ~uint64_t{0};

  // A master in `memory`'s address space (mapped by attach()) driving `target`.
  EcSpiMaster(EcMemory &memory, SpiTarget &target);

  // Registers to their power-on values, no transfer in progress, the chip select
  // released (without a release edge: the part powers up with the master). The
  // transfer time is configuration and stays.
  void reset() override;
  void attach(PortBus &io, MmioBus &mmio) override;

  uint8_t ecRead(uint16_t addr) override;
  void ecWrite(uint16_t addr, uint8_t value) override;

  // Control-register reads for which each transfer reads busy (kNever: it never
  // finishes). Applies to transfers started from now on.
  void setTransferPolls(uint64_t polls) { transferPolls_ = polls; }
  uint64_t transferPolls() const { return transferPolls_; }

  // Inspection.
  bool chipSelected() const { return selected_; }
  bool transferInProgress() const { return busyPolls_ != 0; }
  uint8_t control() const { return busyPolls_ != 0 ? static_cast<uint8_t>(control_ | kTransferBusy) : control_; }
  uint64_t transfers() const { return transfers_; }        // bytes shifted (or clocked into nothing)
  // Of those, the ones clocked with the chip select released.
  uint64_t transfersWithoutChipSelect() const { return transfersWithoutChipSelect_; }
  uint64_t controlReads() const { return controlReads_; }  // reads of 0x0A1F

 private:
  uint8_t pollControl() {
    ++controlReads_;
    if (busyPolls_ == 0) {
      return control_;
    }
    if (busyPolls_ != kNever && --busyPolls_ == 0) {
      receive_ = shifted_;
    }
    return static_cast<uint8_t>(control_ | kTransferBusy);
  }
  void transmit(uint8_t value);
  void writeControl(uint8_t value);

  EcMemory &memory_;
  SpiTarget &target_;
  uint64_t transferPolls_ = 0;

  uint8_t control_ = kControlPowerOn;  // without the busy bit
  uint8_t transmit_ = 0;
  uint8_t receive_ = 0;
  uint8_t shifted_ = 0;     // the byte of the transfer in progress
  uint64_t busyPolls_ = 0;  // control reads left that show the transfer
  bool selected_ = false;
  uint64_t transfers_ = 0;
  uint64_t transfersWithoutChipSelect_ = 0;
  uint64_t controlReads_ = 0;
};

}  // namespace board
