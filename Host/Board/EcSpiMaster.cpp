// The EC's SPI master registers.
#include "Board/EcSpiMaster.h"

#include "Board/Ec.h"

namespace board {

EcSpiMaster::EcSpiMaster(EcMemory &memory, SpiTarget &target)
    : Device("EC SPI master", PowerWell::Standby), memory_(memory), target_(target) {}

void EcSpiMaster::reset() {
  // Power-on control has bit 0 set, so the chip select reads as released, which matches selected_
  // = false; target_ is not told.
  control_ = kControlPowerOn;
  transmit_ = 0;
  receive_ = 0;
  shifted_ = 0;
  busyPolls_ = 0;
  selected_ = false;
}

void EcSpiMaster::attach(PortBus &, MmioBus &) {
  // Ties the register addresses to the block Ec reserves, so map() covers exactly receive through
  // control.
  static_assert(kReceive == Ec::kSpiMasterFirst && kControl == Ec::kSpiMasterFirst + Ec::kSpiMasterCount - 1);
  memory_.map(Ec::kSpiMasterFirst, Ec::kSpiMasterCount, *this);
}

uint8_t EcSpiMaster::ecRead(uint16_t addr) {
  switch (addr) {
    // Reading control counts a transfer down, so control reads are the master's clock.
    case kControl:
      return pollControl();
    case kTransmit:
      return transmit_;
    default:
      // receive_ still holds the previous byte here, because pollControl copies shifted_ only when
      // the count reaches 0.
      if (busyPolls_ != 0) {
        violation("read of the receive register during a transfer (reads " + Hex(receive_) +
                  ", the byte of the transfer before)");
      }
      return receive_;
  }
}

void EcSpiMaster::ecWrite(uint16_t addr, uint8_t value) {
  switch (addr) {
    case kControl:
      writeControl(value);
      return;
    case kTransmit:
      transmit(value);
      return;
    default:
      violation("write of " + Hex(value) + " to the read-only receive register (dropped)");
      return;
  }
}

void EcSpiMaster::transmit(uint8_t value) {
  // The lost byte is neither stored in transmit_ nor counted in transfers_.
  if (busyPolls_ != 0) {
    violation("write of " + Hex(value) + " to the transmit register during a transfer (the byte is lost)");
    return;
  }
  transmit_ = value;
  ++transfers_;
  if (selected_) {
    // The part's byte is taken now but reaches receive_ only when the transfer ends.
    shifted_ = target_.exchange(value);
  } else {
    ++transfersWithoutChipSelect_;  // no part listens: the data-in line reads 0xFF
    shifted_ = 0xFF;
  }
  busyPolls_ = transferPolls_;
  // With a zero transfer time the byte is visible at once, without any control read.
  if (busyPolls_ == 0) {
    receive_ = shifted_;
  }
}

void EcSpiMaster::writeControl(uint8_t value) {
  // The busy bit is never stored; control() and pollControl add it while busyPolls_ is non-zero.
  control_ = static_cast<uint8_t>(value & ~kTransferBusy);
  // Example: 0x18 asserts the chip select; 0x19 does not, because bit 0 is set; 0x08 releases it.
  const bool asserted = (control_ & (kEcOwnsPart | kChipSelectBits)) == kChipSelectBits;
  if ((control_ & kChipSelectBits) == kChipSelectBits && !asserted) {
    violation("chip select asked for with bit 0 set (" + Hex(value) +
              "): the part stays with the EC and the chip select released");
  }
  // Only a change of the chip select reaches target_, so rewriting the same pattern sends no edge.
  if (asserted == selected_) {
    return;
  }
  if (busyPolls_ != 0) {
    violation(std::string("chip select ") + (asserted ? "asserted" : "released") +
              " during a transfer (the byte in flight was already shifted)");
  }
  selected_ = asserted;
  target_.chipSelect(asserted);
}

}  // namespace board
