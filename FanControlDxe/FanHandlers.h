// Handlers that run after the entry point: the setup component's installation, the
// end of DXE (the fan registers go into the S3 boot script) and each ready-to-boot
// signal (one EC option bit).
#pragma once
#include <Uefi.h>

void EFIAPI FanSetupNotify(EFI_EVENT Event, void *Context);
void EFIAPI FanEndOfDxe(EFI_EVENT Event, void *Context);
void EFIAPI FanReadyToBoot(EFI_EVENT Event, void *Context);
