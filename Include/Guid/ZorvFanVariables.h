// Vendor GUID of the board's fan-setting variables and of its "Setup" variable,
// shared by the fan driver and the other firmware components that store them.
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gZorvFanVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
