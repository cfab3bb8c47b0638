// What an SPI master drives: one chip-select line and the byte-wide, full-duplex
// data lines. A byte clocked while the chip select is asserted goes to the part and
// the part's answer comes back in the same transfer; where the part drives nothing
// (an input phase, a part that is not there) the data-in line is pulled high and
// reads 0xFF.
#pragma once

#include <cstdint>

namespace board {

class SpiTarget {
 public:
  // The chip-select line changed: asserted (the part listens and a new command
  // begins) or released (the command ends; the part acts on what it took).
  virtual void chipSelect(bool asserted) = 0;
  // One byte clocked while the chip select is asserted: `out` to the part, the
  // result from it.
  virtual uint8_t exchange(uint8_t out) = 0;

 protected:
  ~SpiTarget() = default;  // a master never owns the part it drives
};

}  // namespace board
