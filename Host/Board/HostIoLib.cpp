// The host build's IoLib: driver code's port and MMIO accesses go to the active
// simulated board. Driver shared objects are built with hidden visibility and
// resolve these functions from the program that loads them, so they keep default
// visibility here whatever the flags of this library.
//
// The processor runs on the board's power: when the board loses it during an access
// (Board::losePower), the driver code that made the access runs no further.
#include <Library/IoLib.h>

#include <cstdio>
#include <cstdlib>

#include "Board/Board.h"

namespace board {

namespace {
Board *gActiveBoard = nullptr;
void (*gPowerLossStop)() = nullptr;
}  // namespace

void SetActiveBoard(Board *board) { gActiveBoard = board; }
Board *ActiveBoard() { return gActiveBoard; }
void SetPowerLossStop(void (*stop)()) { gPowerLossStop = stop; }

}  // namespace board

namespace {

[[noreturn]] void PowerLost(const char *function) {
  if (board::gPowerLossStop != nullptr) {
    board::gPowerLossStop();
  }
  std::fprintf(stderr, "host IoLib: the board lost power in %s, and nothing takes the processor out\n", function);
  std::abort();
}

// The processor stops with the board's power: no access is made on a board without
// it, and none follows the access during which it went.
inline void Powered(const board::Board &b, const char *function) {
  if (!b.powered()) [[unlikely]] {
    PowerLost(function);
  }
}

board::Board &Active(const char *function) {
  board::Board *b = board::ActiveBoard();
  if (b == nullptr) {
    std::fprintf(stderr, "host IoLib: %s called with no active board (board::SetActiveBoard)\n", function);
    std::abort();
  }
  Powered(*b, function);
  return *b;
}

uint16_t CheckedPort(const char *function, UINTN port) {
  if (port > 0xFFFF) {
    std::fprintf(stderr, "host IoLib: %s of port 0x%llX, beyond the 64 KiB port space\n", function, port);
    std::abort();
  }
  return static_cast<uint16_t>(port);
}

}  // namespace

#define HOST_IOLIB_EXPORT __attribute__((visibility("default")))

HOST_IOLIB_EXPORT UINT8 IoRead8(UINTN Port) {
  board::Board &b = Active(__func__);
  const auto value = static_cast<UINT8>(b.io.read(CheckedPort(__func__, Port), 8));
  Powered(b, __func__);
  return value;
}

HOST_IOLIB_EXPORT void IoWrite8(UINTN Port, UINT8 Value) {
  board::Board &b = Active(__func__);
  b.io.write(CheckedPort(__func__, Port), 8, Value);
  Powered(b, __func__);
}

HOST_IOLIB_EXPORT UINT16 IoRead16(UINTN Port) {
  board::Board &b = Active(__func__);
  const auto value = static_cast<UINT16>(b.io.read(CheckedPort(__func__, Port), 16));
  Powered(b, __func__);
  return value;
}

HOST_IOLIB_EXPORT void IoWrite16(UINTN Port, UINT16 Value) {
  board::Board &b = Active(__func__);
  b.io.write(CheckedPort(__func__, Port), 16, Value);
  Powered(b, __func__);
}

HOST_IOLIB_EXPORT UINT16 MmioRead16(UINTN Address) {
  board::Board &b = Active(__func__);
  const auto value = static_cast<UINT16>(b.mmio.read(Address, 16));
  Powered(b, __func__);
  return value;
}

HOST_IOLIB_EXPORT void MmioWrite16(UINTN Address, UINT16 Value) {
  board::Board &b = Active(__func__);
  b.mmio.write(Address, 16, Value);
  Powered(b, __func__);
}

HOST_IOLIB_EXPORT UINT32 MmioRead32(UINTN Address) {
  board::Board &b = Active(__func__);
  const UINT32 value = b.mmio.read(Address, 32);
  Powered(b, __func__);
  return value;
}

HOST_IOLIB_EXPORT void MmioWrite32(UINTN Address, UINT32 Value) {
  board::Board &b = Active(__func__);
  b.mmio.write(Address, 32, Value);
  Powered(b, __func__);
}
