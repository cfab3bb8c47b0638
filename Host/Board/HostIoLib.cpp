// The host build's IoLib: driver code's port and MMIO accesses go to the active
// simulated board. Driver shared objects are built with hidden visibility and
// resolve these functions from the program that loads them, so they keep default
// visibility here whatever the flags of this library.
#include <Library/IoLib.h>

#include <cstdio>
#include <cstdlib>

#include "Board/Board.h"

namespace board {

namespace {
Board *gActiveBoard = nullptr;
}  // namespace

void SetActiveBoard(Board *board) { gActiveBoard = board; }
Board *ActiveBoard() { return gActiveBoard; }

}  // namespace board

namespace {

board::Board &Active(const char *function) {
  board::Board *b = board::ActiveBoard();
  if (b == nullptr) {
    std::fprintf(stderr, "host IoLib: %s called with no active board (board::SetActiveBoard)\n", function);
    std::abort();
  }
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
  return static_cast<UINT8>(Active(__func__).io.read(CheckedPort(__func__, Port), 8));
}

HOST_IOLIB_EXPORT void IoWrite8(UINTN Port, UINT8 Value) {
  Active(__func__).io.write(CheckedPort(__func__, Port), 8, Value);
}

HOST_IOLIB_EXPORT UINT16 IoRead16(UINTN Port) {
  return static_cast<UINT16>(Active(__func__).io.read(CheckedPort(__func__, Port), 16));
}

HOST_IOLIB_EXPORT void IoWrite16(UINTN Port, UINT16 Value) {
  Active(__func__).io.write(CheckedPort(__func__, Port), 16, Value);
}

HOST_IOLIB_EXPORT UINT16 MmioRead16(UINTN Address) {
  return static_cast<UINT16>(Active(__func__).mmio.read(Address, 16));
}

HOST_IOLIB_EXPORT void MmioWrite16(UINTN Address, UINT16 Value) {
  Active(__func__).mmio.write(Address, 16, Value);
}

HOST_IOLIB_EXPORT UINT32 MmioRead32(UINTN Address) {
  return Active(__func__).mmio.read(Address, 32);
}

HOST_IOLIB_EXPORT void MmioWrite32(UINTN Address, UINT32 Value) {
  Active(__func__).mmio.write(Address, 32, Value);
}
