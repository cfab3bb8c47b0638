// Definitions shared by boot and runtime: memory types, variable attributes, time.
#pragma once
#include <Uefi/UefiBaseType.h>

// Memory types passed to AllocatePool and AllocatePages. They are numbered from 0 in declaration
// order, so EfiBootServicesData is 4, EfiConventionalMemory is 7 and EfiMaxMemoryType (16) is a
// count, not a type. The UINT32 base type keeps the enum 4 bytes wide.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
};

// Variable attributes.
#define EFI_VARIABLE_NON_VOLATILE                          0x00000001
// Bit flags OR-ed together into the Attributes of SetVariable and GetVariable. For example,
// NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS gives 0x7.
#define EFI_VARIABLE_BOOTSERVICE_ACCESS                    0x00000002
#define EFI_VARIABLE_RUNTIME_ACCESS                        0x00000004
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD                 0x00000008
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS            0x00000010
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020
#define EFI_VARIABLE_APPEND_WRITE                          0x00000040

// Pad1 and Pad2 name bytes that alignment would add anyway. Year plus six single bytes make 8, so
// Nanosecond starts at 8; TimeZone, Daylight and Pad2 add 4 more, for a total of 16.
struct EFI_TIME {
  UINT16 Year;
  UINT8  Month;
  UINT8  Day;
  UINT8  Hour;
  UINT8  Minute;
  UINT8  Second;
  UINT8  Pad1;
  UINT32 Nanosecond;
  INT16  TimeZone;
  UINT8  Daylight;
  UINT8  Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
  UINT32  Resolution;
  UINT32  Accuracy;
  BOOLEAN SetsToZero;
};

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
