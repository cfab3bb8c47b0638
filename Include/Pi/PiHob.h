// Hand-off blocks and boot modes, written from the PI Specification, Volume 3
// ("HOB Code Definitions").
#pragma once
#include <Uefi.h>

// Boot modes (PHIT HOB BootMode).
typedef UINT32 EFI_BOOT_MODE;
// Boot-mode values stored in the BootMode field of the handoff table. The numbering is not
// contiguous: it jumps from 0x07 to 0x10 and from 0x12 to 0x20, so code that range-checks a mode
// cannot treat the list as one span.
#define BOOT_WITH_FULL_CONFIGURATION                  0x00
#define BOOT_WITH_MINIMAL_CONFIGURATION               0x01
#define BOOT_ASSUMING_NO_CONFIGURATION_CHANGES        0x02
#define BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS 0x03
#define BOOT_WITH_DEFAULT_SETTINGS                    0x04
#define BOOT_ON_S4_RESUME                             0x05
#define BOOT_ON_S5_RESUME                             0x06
#define BOOT_WITH_MFG_MODE_SETTINGS                   0x07
#define BOOT_ON_S2_RESUME                             0x10
#define BOOT_ON_S3_RESUME                             0x11
#define BOOT_ON_FLASH_UPDATE                          0x12
#define BOOT_IN_RECOVERY_MODE                         0x20

// HOB types.
#define EFI_HOB_TYPE_HANDOFF             0x0001
// HobType values. Every HOB opens with the generic header, and this field alone decides how the
// bytes after the header are read. EFI_HOB_TYPE_END_OF_HOB_LIST is the largest 16-bit value,
// 0xFFFF.
#define EFI_HOB_TYPE_MEMORY_ALLOCATION   0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION      0x0004
#define EFI_HOB_TYPE_FV                  0x0005
#define EFI_HOB_TYPE_CPU                 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL         0x0007
#define EFI_HOB_TYPE_FV2                 0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED    0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE        0x000B
#define EFI_HOB_TYPE_FV3                 0x000C
#define EFI_HOB_TYPE_UNUSED              0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST     0xFFFF

// Common prefix of every HOB. HobLength counts the whole HOB including these 8 bytes, so the next
// HOB starts HobLength bytes further on. The end marker is this header alone, with HobLength 8.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
// These asserts pin the offsets, so a reordered or padded member stops the build instead of
// misreading HOBs that were laid out elsewhere.
static_assert(__builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2);
static_assert(__builtin_offsetof(EFI_HOB_GENERIC_HEADER, Reserved) == 4);
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

// Value carried in the Version field of the handoff table.
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

// Handoff table, the HOB whose Header.HobType is EFI_HOB_TYPE_HANDOFF. EfiMemoryTop and
// EfiMemoryBottom bound a memory region, EfiFreeMemoryTop and EfiFreeMemoryBottom bound its unused
// part, and EfiEndOfHobList is the address of the end-of-list HOB.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32                 Version;
  EFI_BOOT_MODE          BootMode;
  EFI_PHYSICAL_ADDRESS   EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS   EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS   EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS   EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS   EfiEndOfHobList;
};
// Version and BootMode are both 4 bytes, so after the 8-byte header EfiMemoryTop falls on 16 with
// no padding. Each 8-byte address then follows at 24, 32, 40 and 48, giving a total size of 56.
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8);
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12);
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16);
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom) == 24);
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop) == 32);
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom) == 40);
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

// The end of a HOB list is a HOB of type EFI_HOB_TYPE_END_OF_HOB_LIST that is only
// the generic header (HobLength 8).

// Configuration-table GUID under which the DXE core publishes the HOB list.
inline constexpr EFI_GUID gEfiHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
