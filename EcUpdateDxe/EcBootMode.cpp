/*
 * Searches the system table's configuration entries for the HOB list GUID, caches the first match
 * in gHobList, and reads the boot mode from the PHIT HOB that starts the list.
 */
#include "EcUpdateDxe/EcBootMode.h"

#include <Library/UefiBootServicesTableLib.h>

void *gHobList;

void *FindHobList() {
  if (gHobList != NULL) {
    return gHobList;
  }
  // Without a table nothing is cached, so every later call searches again.
  if (gST->ConfigurationTable == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (EfiGuidEqual(Entry.VendorGuid, gEfiHobListGuid)) {
      gHobList = Entry.VendorTable;
      return gHobList;
    }
  }
  return NULL;
}

EFI_BOOT_MODE EcGetBootMode() {
  // The list begins with the PHIT HOB.
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = (const EFI_HOB_HANDOFF_INFO_TABLE *)FindHobList();
  return Phit == NULL ? BOOT_WITH_FULL_CONFIGURATION : Phit->BootMode;
}
