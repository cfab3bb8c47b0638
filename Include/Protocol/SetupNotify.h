// Installed by the platform's setup component. Only its installation matters to the
// drivers; its interface is never opened.
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gSetupNotifyProtocolGuid = {
    0x56A12F31, 0x1AE8, 0x47E8, {0xAB, 0x28, 0x4A, 0xAF, 0x6B, 0xDA, 0xA8, 0x34}};
