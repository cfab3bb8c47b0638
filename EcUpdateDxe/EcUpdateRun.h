// The update of the EC's device-list entry: when the check decided on an update, the
// EC image from the firmware volumes.
#pragma once
#include <Uefi.h>

#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

// The Update of the EC's device-list entry; works on the current device. Returns
// EFI_UNSUPPORTED when no update is due and LocateEcImage's error when the image is
// missing, in both cases without any other effect. What follows a found image (the
// console warning, the flash work and the reset) is not built yet: the image is
// freed again and the result is EFI_NOT_STARTED.
EFI_STATUS EcUpdateRun(const FlashDeviceEntry *Entry);

// Reads the first raw section of the firmware-volume file FileGuid into pool memory
// that the volume allocates (the caller frees it), trying the volumes in the order
// the handle search lists them. EFI_SUCCESS when a volume had it; otherwise the
// error of the handle search (EFI_DEVICE_ERROR when it lists no volume) or of the
// last volume tried.
EFI_STATUS LocateEcImage(const EFI_GUID *FileGuid, void **Image, UINTN *Size);
