// The UEFI service tables of a driver image: the image's own handle, the system
// table, and the boot and runtime services tables it points to.
//
// Contract:
//  - Every driver image links exactly one copy of this library; the four globals
//    belong to it and are null while the image is loaded but not yet entered.
//  - The image's entry point hands its arguments to UefiBootServicesTableLibConstructor
//    before any driver code uses gST, gBS or gRT. An entry point entered again in the
//    same image may skip the call while gST is set, keeping the first tables.
//  - Once set, the tables stay valid while the image is loaded (gBS only until boot
//    services end).
//  - Driver code reads the globals and never writes them; no other code of the
//    image keeps its own copy of a table pointer.
#pragma once
#include <Uefi.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Keeps ImageHandle and SystemTable with the system table's boot and runtime
// services tables. Takes the arguments of the image entry point; always returns
// EFI_SUCCESS.
EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
