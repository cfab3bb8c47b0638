// The board: buses, devices and their wiring.
#include "Board/Board.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace board {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(value));
  return text;
}

Board::Board() {
  io.attach(SuperIo::kIndexPort, 2, superIo);
  io.attach(HardwareMonitor::kIndexPort, 2, hwm);
  superIo.setClock(&trace);
  hwm.setClock(&trace);
  // The P2SB bridge first: the bus tries ranges in order, and its status word is
  // what a waiting driver polls.
  mmio.attach(Pch::kP2sbConfigBase, Pch::kConfigSpaceSize, pch);
  mmio.attach(Pch::kLpcConfigBase, Pch::kConfigSpaceSize, pch);
  mmio.attach(Pch::kSidebandBase, Pch::kSidebandSize, pch);
  pch.setClock(&trace);
}

Board::~Board() {
  if (ActiveBoard() == this) {
    SetActiveBoard(nullptr);
  }
}

void Board::powerOn() {
  superIo.reset();
  hwm.reset();
  pch.reset();
}

std::vector<Violation> Board::violations() const {
  std::vector<Violation> all;
  all.reserve(superIo.violations().size() + hwm.violations().size() + pch.violations().size() +
              ec.violations().size());
  // Each device's list is in seq order already; a stable sort of the lists in device
  // order keeps that order among entries of the same seq.
  for (const auto *list : {&superIo.violations(), &hwm.violations(), &pch.violations()}) {
    all.insert(all.end(), list->begin(), list->end());
  }
  std::stable_sort(all.begin(), all.end(), [](const Violation &a, const Violation &b) { return a.seq < b.seq; });
  for (const std::string &what : ec.violations()) {
    all.push_back({trace.currentSeq(), "EC: " + what});
  }
  return all;
}

}  // namespace board
