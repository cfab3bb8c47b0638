// The board: buses, devices and their wiring.
#include "Board/Board.h"

#include <algorithm>

namespace board {

Board::Board() {
  install(superIo);
  install(hwm);
  // The P2SB bridge first on the MMIO bus: the bus tries ranges in order, and its
  // status word is what a waiting driver polls.
  install(pch.p2sb);
  install(pch.lpc);
  install(pch.gpio);
  install(ec);
  install(ecSpi);
  install(ecFlash);
  install(postCodes);
  install(delayPort);
  install(pm1Enable);
  install(resetControl);
}

Board::~Board() {
  if (ActiveBoard() == this) {
    SetActiveBoard(nullptr);
  }
}

void Board::install(Device &device) {
  device.setClock(&trace);
  device.attach(io, mmio);
  devices_.push_back(&device);
}

void Board::powerDown(PowerWell deepest) {
  for (Device *device : devices_) {
    if (device->powerWell() <= deepest) {
      device->reset();
    }
  }
}

void Board::powerOn() {
  powerDown(powered_ ? PowerWell::Suspend : PowerWell::Standby);
  powered_ = true;
}

void Board::losePower() {
  // The devices are reset when the power comes back: this may run inside an access
  // that they have not finished handling.
  powered_ = false;
  ecFlash.loseSupply();
}

void Board::suspendToS3() { powerDown(PowerWell::Main); }

std::vector<Violation> Board::violations() const {
  std::vector<Violation> all;
  all.reserve(violationCount());
  // Each device's list is in seq order already; a stable sort of the lists in device
  // order keeps that order among entries of the same seq.
  for (const Device *device : devices_) {
    all.insert(all.end(), device->violations().begin(), device->violations().end());
  }
  std::stable_sort(all.begin(), all.end(), [](const Violation &a, const Violation &b) { return a.seq < b.seq; });
  return all;
}

uint64_t Board::violationCount() const {
  uint64_t count = 0;
  for (const Device *device : devices_) {
    count += device->violations().size();
  }
  return count;
}

}  // namespace board
