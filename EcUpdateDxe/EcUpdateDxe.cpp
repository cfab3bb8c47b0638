// Driver entry: the service tables and the HOB list, the boot-mode gate, then the
// device list.
#include "EcUpdateDxe/EcUpdateDxe.h"

#include <Guid/EcFirmwareImage.h>
#include <Library/UefiBootServicesTableLib.h>

#include "EcUpdateDxe/EcBootMode.h"
#include "EcUpdateDxe/EcIdentity.h"
#include "EcUpdateDxe/EcUpdateRun.h"

// The board has one updatable device: the EC's flash part.
static constexpr FlashDeviceEntry FlashDeviceList[] = {
    {FLASH_DEVICE_KIND_EC, gEcFirmwareImageFileGuid, EcUpdateCheck, EcUpdateRun},
    {FLASH_DEVICE_KIND_END, {}, NULL, NULL},
};

EFI_STATUS EcWalkDeviceList(const FlashDeviceEntry *List, EFI_HANDLE ImageHandle) {
  UINT8 Position = 0;
  for (const FlashDeviceEntry *Entry = List; Entry->Kind != FLASH_DEVICE_KIND_END; Entry++, Position++) {
    if (Entry->Kind != FLASH_DEVICE_KIND_EC) {
      continue;
    }
    FlashDevice *Device = FlashDeviceCreate(Entry, Position, ImageHandle);
    if (Device == NULL) {
      continue;
    }
    Entry->Check(Device);
    Entry->Update(Entry);
  }
  return EFI_SUCCESS;
}

extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI EcUpdateEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Entered again in the same image, the driver keeps the tables of its first entry.
  if (gST == NULL) {
    UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  }
  FindHobList();

  if (EcBootModeSkipsUpdate(EcGetBootMode())) {
    return EFI_SUCCESS;
  }
  return EcWalkDeviceList(FlashDeviceList, ImageHandle);
}
