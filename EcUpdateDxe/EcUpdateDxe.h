// EcUpdateDxe: keeps the EC firmware current. At load, unless the boot is a
// flash-update or recovery boot, it makes a flash device for each entry of its
// device list and runs the entry's check (the EC's identifier decides whether an
// update is due) and update.
//
// Layers, each using only those below it:
//   EcUpdateDxe/              entry, boot-mode gate, device list, identity check, update
//   EcUpdateDxe/FlashDevice/  the flash device object and its operation table
//   EcUpdateDxe/EcHost/       EC command/data ports, memory windows, sequences
//   Library/                  service tables, PCH GPIO, port and MMIO access
#pragma once
#include <Uefi.h>

#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

// Keeps the service tables, looks up the HOB list, and unless the boot mode is a
// flash-update or recovery boot walks the device list. Returns EFI_SUCCESS (an
// update that runs ends in a platform reset and never returns).
extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI EcUpdateEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Walks a device list up to its FLASH_DEVICE_KIND_END record. For each kind-1 entry,
// in list order: its flash device is made (and becomes the current device), then
// the entry's Check runs with the device and its Update with the entry. Other kinds
// are passed over but still count as positions. An entry whose device cannot be
// allocated is passed over too: its functions never run without a device. Returns
// EFI_SUCCESS; the functions' results are not looked at.
EFI_STATUS EcWalkDeviceList(const FlashDeviceEntry *List, EFI_HANDLE ImageHandle);
