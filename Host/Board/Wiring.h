// How the board routes its onboard fan headers: each header's detect input (a PCH
// GPIO pad that a type-3 fan pulls high and a type-2 fan leaves low) and its
// type-select output (a Super I/O GPIO line, group * 10 + bit).
//
// This is the board's own copy of the wiring that the fan driver also holds in its
// channel tables. It is kept apart on purpose: a wrong table in the driver must not
// pass a test that builds the board from that same table.
#pragma once

#include <array>
#include <cstdint>

namespace board {

class Board;

struct FanHeaderWiring {
  uint32_t detectPad;      // PCH GPIO pad id (chipset id, group row, pad number)
  uint8_t typeSelectLine;  // Super I/O GPIO line
};

inline constexpr unsigned kOnboardFanHeaders = 7;
inline constexpr std::array<FanHeaderWiring, kOnboardFanHeaders> kFanHeaderWiring = {{
    {0x03010010, 71},  // header 0: CPU fan
    {0x0302000D, 50},  // header 1: chassis fan 1
    {0x0302000F, 54},  // header 2: chassis fan 2
    {0x03070011, 26},  // header 3: radiator fan 1
    {0x03020009, 44},  // header 4: radiator fan 2
    {0x03010015, 34},  // header 5: water pump 1
    {0x0301000F, 35},  // header 6: water pump 2
}};

// Fits a fan of `type` (2 or 3) on an onboard header: a type-3 fan pulls the detect
// input high, a type-2 fan leaves it low. The pads exist on the PCH-H that this
// board carries; on another series there is nothing to drive and nothing changes.
// A header >= 7 or another type throws std::out_of_range.
void FitFan(Board &board, unsigned header, uint8_t type);

}  // namespace board
