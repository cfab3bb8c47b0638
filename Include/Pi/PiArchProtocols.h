// Architectural protocols that the project's drivers wait for, written from
// the PI Specification, Volume 2 ("DXE Architectural Protocols"). Each is installed, with
// no interface of interest to a driver, once the DXE core can offer the services
// built on it; a driver names in its dependency expression those its entry point
// calls.
#pragma once
#include <Uefi.h>

// GetVariable, GetNextVariableName and volatile SetVariable are available.
inline constexpr EFI_GUID gEfiVariableArchProtocolGuid = {
    0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
// SetVariable can store non-volatile variables.
inline constexpr EFI_GUID gEfiVariableWriteArchProtocolGuid = {
    0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};
// The time source behind the Stall boot service.
inline constexpr EFI_GUID gEfiMetronomeArchProtocolGuid = {
    0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
