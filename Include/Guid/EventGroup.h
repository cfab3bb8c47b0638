// Event groups the drivers join.
#pragma once
#include <Uefi.h>

// Signalled by the DXE core once all platform drivers have been dispatched (PI).
inline constexpr EFI_GUID gEfiEndOfDxeEventGroupGuid = {
    0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};

// Signalled by the boot manager before each boot option is started (UEFI).
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
