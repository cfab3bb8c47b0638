// The update of the EC's device-list entry: when the check decided on an update, the
// EC image from the firmware volumes, the warning on the console, and the flash work
// that ends in a platform reset.
#pragma once
#include <Uefi.h>

#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

// The pad that the update drives low as an output while the flash is rewritten.
inline constexpr UINT32 EC_UPDATE_PAD = 0x03060002;  // chipset 3, group index 6, pad 2

// The ACPI PM1 enable register and its power-button enable bit: the button is
// disabled for the update so that a press cannot cut the flash work short.
inline constexpr UINT16 EC_PM1_ENABLE_PORT = 0x1802;
inline constexpr UINT16 EC_PM1_POWER_BUTTON_ENABLE = 0x0100;

// The reset control register and the value that asks for a full reset with a CPU
// reset.
inline constexpr UINT16 EC_RESET_CONTROL_PORT = 0xCF9;
inline constexpr UINT8 EC_RESET_FULL = 0x0E;

// Flash layout of the update: the image is written from 0, or from EC_UPDATE_KEEP_BELOW
// (skipping the image's first bytes as far) when the EC asks for its boot block to be
// kept; the erase ends below EC_UPDATE_ERASE_END, and the block at EC_UPDATE_ERASE_END
// is erased too.
inline constexpr UINT32 EC_UPDATE_KEEP_BELOW = 0x2000;
inline constexpr UINT32 EC_UPDATE_ERASE_END = 0x20000;
inline constexpr UINT32 EC_UPDATE_ERASE_BLOCK = 0x1000;
inline constexpr UINT32 EC_UPDATE_PAGE = 256;

// EC memory byte that asks for the boot block to be kept when it is 2 or more.
inline constexpr UINT8 EC_KEEP_BOOT_BLOCK_HIGH = 0xF5;
inline constexpr UINT8 EC_KEEP_BOOT_BLOCK_LOW = 0xE4;

// The Update of the EC's device-list entry; works on the current device.
//   EFI_UNSUPPORTED      no update is due; nothing happens
//   LocateEcImage's error  the image is missing; nothing happens
//   EFI_BAD_BUFFER_SIZE  the image has a length the flash layout cannot take (not
//                        longer than the kept boot block, longer than the erased
//                        area, or not whole pages), or does not fit the identified
//                        part; the update is refused before anything is erased
//   EFI_DEVICE_ERROR     the flash part was not recognised or does not answer; the
//                        update is given up before anything is erased
// In the last two cases, once the warning was shown, the power button, the pad and
// the screen are put back and the EC is told the update is over. Otherwise it does
// not return: the flash is erased and programmed and the platform is reset.
EFI_STATUS EcUpdateRun(const FlashDeviceEntry *Entry);

// Reads the first raw section of the firmware-volume file FileGuid into pool memory
// that the volume allocates (the caller frees it), trying the volumes in the order
// the handle search lists them. EFI_SUCCESS when a volume had it; otherwise the
// error of the handle search (EFI_DEVICE_ERROR when it lists no volume) or of the
// last volume tried.
EFI_STATUS LocateEcImage(const EFI_GUID *FileGuid, void **Image, UINTN *Size);

// The warning on the system table's console: the console is reset, set to 100 x 31
// (else 80 x 25, else left in its mode), its cursor hidden, light grey on black,
// cleared, and the two lines written at rows 0 and 1. Without a console the texts
// are still formatted, and nothing else happens.
void ShowUpdateScreen();
