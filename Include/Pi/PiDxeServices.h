// The DXE Services Table, written from the PI Specification, Volume 2 ("Services -
// DXE Services"). The DXE core publishes it in the system table's configuration
// table under gEfiDxeServicesTableGuid. Only the dispatcher services and
// ProcessFirmwareVolume are typed here; the memory and I/O space services keep
// their places as plain pointers. Offsets checked below are those of the x64 layout.
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gEfiDxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL  // "DXE_SERV"

// Loads and starts every driver whose dependency expression holds, again and again
// until none is left: EFI_SUCCESS when one or more were started, EFI_NOT_FOUND when
// none was, EFI_ALREADY_STARTED when called from inside a dispatch.
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(void);
// Clears the schedule-on-request flag of a file, or promotes an untrusted file.
typedef EFI_STATUS(EFIAPI *EFI_SCHEDULE)(IN EFI_HANDLE FirmwareVolumeHandle, IN const EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_TRUST)(IN EFI_HANDLE FirmwareVolumeHandle, IN const EFI_GUID *FileName);
// Makes the volume at FirmwareVolumeHeader (Size bytes, which stay in place) known
// to the DXE core: a firmware volume protocol instance is produced on a new handle,
// and its drivers join the dispatcher's list.
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(IN const void *FirmwareVolumeHeader, IN UINTN Size,
                                                        OUT EFI_HANDLE *FirmwareVolumeHandle);

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Global coherency domain services: memory space, then I/O space.
  void *AddMemorySpace, *AllocateMemorySpace, *FreeMemorySpace, *RemoveMemorySpace;
  void *GetMemorySpaceDescriptor, *SetMemorySpaceAttributes, *GetMemorySpaceMap;
  void *AddIoSpace, *AllocateIoSpace, *FreeIoSpace, *RemoveIoSpace;
  void *GetIoSpaceDescriptor, *GetIoSpaceMap;
  // Dispatcher services.
  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST    Trust;
  // A volume found outside the platform's own (for instance in a capsule).
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  void                       *SetMemorySpaceCapabilities;
};
static_assert(__builtin_offsetof(DXE_SERVICES, AddMemorySpace) == 0x18 &&
              __builtin_offsetof(DXE_SERVICES, Dispatch) == 0x80 &&
              __builtin_offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 0x98 &&
              sizeof(DXE_SERVICES) == 0xA8);
