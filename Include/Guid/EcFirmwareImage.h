// The firmware-volume file that carries the EC firmware image (its raw section).
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gEcFirmwareImageFileGuid = {
    0x38715E0A, 0xECD3, 0x4776, {0x8A, 0xC4, 0x7D, 0x93, 0x51, 0x0A, 0x74, 0x68}};
