// The embedded controller's register interface, published by the platform's EC
// component. Its members are plain functions: none takes the protocol pointer.
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gEcAccessProtocolGuid = {
    0x4058B109, 0xBA63, 0x4F6A, {0x84, 0x6C, 0x64, 0xA7, 0xDC, 0xC4, 0x4F, 0xD9}};

// The EC function that holds the fan registers.
inline constexpr UINT8 EC_ACCESS_DEVICE_FAN = 4;

typedef EFI_STATUS(EFIAPI *EC_ACCESS_READ)(IN UINT8 Device, IN UINT8 Register, OUT UINT8 *Value);
typedef EFI_STATUS(EFIAPI *EC_ACCESS_WRITE)(IN UINT8 Device, IN UINT8 Register, IN UINT8 Value);

struct EC_ACCESS_PROTOCOL {
  EC_ACCESS_READ Read;
  void *Reserved1;
  EC_ACCESS_WRITE Write;
};
static_assert(__builtin_offsetof(EC_ACCESS_PROTOCOL, Read) == 0x00);
static_assert(__builtin_offsetof(EC_ACCESS_PROTOCOL, Write) == 0x10);
