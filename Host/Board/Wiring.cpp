/*
 * Fits a fan on a board header by setting the header's PCH detect pad as an input: high for a
 * type-3 fan, low for a type-2 fan.
 */
#include "Board/Wiring.h"

#include <stdexcept>
#include <string>

#include "Board/Board.h"

namespace board {

void FitFan(Board &board, unsigned header, uint8_t type) {
  if (header >= kOnboardFanHeaders || (type != 2 && type != 3)) {
    throw std::out_of_range("no fan of type " + std::to_string(type) + " fits header " + std::to_string(header));
  }
  if (board.pch.gpio.series() != PchSeries::H) {
    return;
  }
  board.pch.gpio.setPadInput(kFanHeaderWiring[header].detectPad, type == 3);
}

}  // namespace board
