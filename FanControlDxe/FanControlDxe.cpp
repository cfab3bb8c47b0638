// Driver entry: keep the service tables, program the fans, then register the three
// handlers that run later in the boot.
#include "FanControlDxe/FanControlDxe.h"

#include <Guid/EventGroup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupNotify.h>

#include "FanControlDxe/FanHandlers.h"
#include "FanControlDxe/FanStartup.h"

extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI FanControlEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Entered again in the same image, the driver keeps the tables of its first entry.
  if (gST == NULL) {
    UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  }

  // The fans are programmed before anything else can run.
  FanStartupProgram();

  EFI_EVENT SetupEvent;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FanSetupNotify, NULL, &SetupEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // When a registration fails the firmware may unload this image, so nothing may be
  // left registered that would call into it: close what was already created.
  void *Registration;
  Status = gBS->RegisterProtocolNotify(&gSetupNotifyProtocolGuid, SetupEvent, &Registration);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(SetupEvent);
    return Status;
  }

  EFI_EVENT EndOfDxeEvent;
  Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FanEndOfDxe, NULL, &gEfiEndOfDxeEventGroupGuid,
                              &EndOfDxeEvent);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(SetupEvent);
    return Status;
  }

  EFI_EVENT ReadyToBootEvent;
  Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FanReadyToBoot, NULL, &gEfiEventReadyToBootGuid,
                              &ReadyToBootEvent);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(EndOfDxeEvent);
    gBS->CloseEvent(SetupEvent);
  }
  return Status;
}
