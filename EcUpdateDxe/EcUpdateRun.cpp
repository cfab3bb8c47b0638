#include "EcUpdateDxe/EcUpdateRun.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>

#include "EcUpdateDxe/EcIdentity.h"

EFI_STATUS LocateEcImage(const EFI_GUID *FileGuid, void **Image, UINTN *Size) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HandleCount == 0) {
    if (Handles != NULL) {
      gBS->FreePool(Handles);
    }
    return EFI_DEVICE_ERROR;
  }

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    void *Interface = NULL;
    Status = gBS->HandleProtocol(Handles[Index], &gEfiFirmwareVolume2ProtocolGuid, &Interface);
    if (EFI_ERROR(Status)) {
      continue;
    }
    const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = (const EFI_FIRMWARE_VOLUME2_PROTOCOL *)Interface;
    *Image = NULL;  // the volume allocates the buffer
    UINT32 AuthenticationStatus = 0;
    Status = Volume->ReadSection(Volume, FileGuid, EFI_SECTION_RAW, 0, Image, Size, &AuthenticationStatus);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }
  gBS->FreePool(Handles);
  return Status;
}

EFI_STATUS EcUpdateRun(const FlashDeviceEntry *Entry) {
  (void)Entry;
  if (gEcUpdateDecision == EC_DECISION_NONE) {
    return EFI_UNSUPPORTED;
  }
  if (gCurrentFlashDevice == NULL) {
    return EFI_NOT_READY;  // no device made yet: nothing to update
  }
  void *Image = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = LocateEcImage(&gCurrentFlashDevice->FileGuid, &Image, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The console warning, the flash work and the reset come here. Until they are
  // built, the image is given back and the update reported as not started.
  gBS->FreePool(Image);
  return EFI_NOT_STARTED;
}
