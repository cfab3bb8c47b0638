// The EC's fan registers through the platform's EC access protocol. Every user
// locates the protocol anew right before it needs it and keeps no pointer.
#pragma once
#include <Protocol/EcAccess.h>
#include <Uefi.h>

// The protocol, or NULL with an error status when it is missing or installed
// without an interface.
EFI_STATUS FanLocateEcAccess(EC_ACCESS_PROTOCOL **Ec);

// Registers of the EC's fan function (device 4), page 0.
inline constexpr UINT8 EC_REG_PAGE_SELECT = 0xFF;
inline constexpr UINT8 EC_REG_FAN_SELECT = 0x43;
inline constexpr UINT8 EC_REG_FAN_SOURCE1 = 0x44;
inline constexpr UINT8 EC_REG_FAN_SOURCE2 = 0x45;
inline constexpr UINT8 EC_REG_FAN_SOURCE3 = 0x46;
inline constexpr UINT8 EC_REG_FAN_SOURCE_MODE = 0x47;
inline constexpr UINT8 EC_REG_FAN_SOURCE_OPTIONS = 0x5A;  // bit 0: source other than the CPU
inline constexpr UINT8 EC_REG_FAN_MIN_DUTY = 0x5B;
inline constexpr UINT8 EC_REG_BOOT_OPTIONS = 0xD6;
