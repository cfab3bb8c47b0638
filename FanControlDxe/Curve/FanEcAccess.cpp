/*
 * Finds the EC access protocol, returning its interface only when the lookup succeeds with a
 * non-null pointer, and otherwise NULL with an error.
 */
#include "FanControlDxe/Curve/FanEcAccess.h"

#include <Library/UefiBootServicesTableLib.h>

EFI_STATUS FanLocateEcAccess(EC_ACCESS_PROTOCOL **Ec) {
  void *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEcAccessProtocolGuid, NULL, &Interface);
  if (!EFI_ERROR(Status) && Interface == NULL) {
    Status = EFI_NOT_FOUND;  // installed without an interface: nothing to call
  }
  *Ec = EFI_ERROR(Status) ? NULL : (EC_ACCESS_PROTOCOL *)Interface;
  return Status;
}
