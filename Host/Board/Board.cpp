// The board: buses, devices and their wiring.
#include "Board/Board.h"

#include <algorithm>
#include <iterator>

namespace board {

Board::Board() {
  io.attach(SuperIo::kIndexPort, 2, superIo);
  io.attach(HardwareMonitor::kIndexPort, 2, hwm);
  superIo.setClock(&trace);
  hwm.setClock(&trace);
}

Board::~Board() {
  if (ActiveBoard() == this) {
    SetActiveBoard(nullptr);
  }
}

void Board::powerOn() {
  superIo.reset();
  hwm.reset();
}

std::vector<Violation> Board::violations() const {
  std::vector<Violation> all;
  all.reserve(superIo.violations().size() + hwm.violations().size());
  // Each device's list is in seq order already; std::merge keeps the Super I/O
  // entry first when both devices report the same seq.
  std::merge(superIo.violations().begin(), superIo.violations().end(), hwm.violations().begin(),
             hwm.violations().end(), std::back_inserter(all),
             [](const Violation &a, const Violation &b) { return a.seq < b.seq; });
  return all;
}

}  // namespace board
