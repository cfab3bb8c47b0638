// The PI boot mode, from the phase hand-off information table (PHIT) that begins
// the HOB list the DXE core publishes in the configuration table.
#pragma once
#include <Pi/PiHob.h>
#include <Uefi.h>

// The HOB list found by FindHobList (NULL until found).
extern void *gHobList;

// The configuration table's HOB list, or NULL when it has none. The first list
// found is kept and returned from then on without looking again.
void *FindHobList();

// BootMode of the PHIT HOB; BOOT_WITH_FULL_CONFIGURATION (0) without a HOB list.
EFI_BOOT_MODE EcGetBootMode();

// Flash-update and recovery boots leave the EC alone.
inline constexpr BOOLEAN EcBootModeSkipsUpdate(EFI_BOOT_MODE BootMode) {
  return BootMode == BOOT_ON_FLASH_UPDATE || BootMode == BOOT_IN_RECOVERY_MODE;
}
