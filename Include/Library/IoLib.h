// The hardware seam. Driver code reaches ports and memory-mapped registers only
// through these functions. The firmware images implement them with in/out
// instructions and volatile accesses; the host build hands every access to the
// simulated board.
#pragma once
#include <Uefi/UefiBaseType.h>

UINT8  IoRead8(UINTN Port);
void   IoWrite8(UINTN Port, UINT8 Value);
UINT16 IoRead16(UINTN Port);
void   IoWrite16(UINTN Port, UINT16 Value);

UINT16 MmioRead16(UINTN Address);
void   MmioWrite16(UINTN Address, UINT16 Value);
UINT32 MmioRead32(UINTN Address);
void   MmioWrite32(UINTN Address, UINT32 Value);

// Spins for ever. Used where the platform must stop: after a reset request that
// has not taken effect yet, or on a state the firmware cannot continue from.
[[noreturn]] void CpuDeadLoop();
