// Handlers that run after the entry point: the setup component's installation, the
// end of DXE and each ready-to-boot signal. Their work is not wired in yet.
#include "FanControlDxe/FanControlDxe.h"

void EFIAPI FanSetupNotify(EFI_EVENT Event, void *Context) {
  (void)Event;
  (void)Context;
}

void EFIAPI FanEndOfDxe(EFI_EVENT Event, void *Context) {
  (void)Event;
  (void)Context;
}

void EFIAPI FanReadyToBoot(EFI_EVENT Event, void *Context) {
  (void)Event;
  (void)Context;
}
