// Progress codes of the EC update, written as 16-bit values to the POST-code port.
#pragma once
#include <Uefi.h>

inline constexpr UINT16 EC_POST_CODE_PORT = 0x80;
inline constexpr UINT16 EC_POST_CODE_FLASH_START = 0xEC70;  // before the flash is erased
inline constexpr UINT16 EC_POST_CODE_FLASH_DONE = 0xEC71;   // after programming
inline constexpr UINT16 EC_POST_CODE_RESET = 0xEC72;        // just before the reset
inline constexpr UINT16 EC_POST_CODE_EC_UNKNOWN = 0xEC99;   // EC state unknown: the boot stops
