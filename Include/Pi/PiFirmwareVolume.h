// The firmware volume header, written from the PI Specification, Volume 3
// ("Firmware Storage Code Definitions": firmware volume and its block map).
#pragma once
#include <Uefi.h>

// The file system of a volume whose files follow the header, each on an 8-byte
// boundary (files below 16 MiB; the third file system also takes large files).
inline constexpr EFI_GUID gEfiFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr EFI_GUID gEfiFirmwareFileSystem3Guid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

typedef UINT32 EFI_FVB_ATTRIBUTES_2;

// Volume attributes.
#define EFI_FVB2_READ_DISABLED_CAP  0x00000001
#define EFI_FVB2_READ_ENABLED_CAP   0x00000002
#define EFI_FVB2_READ_STATUS        0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP 0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP  0x00000010
#define EFI_FVB2_WRITE_STATUS       0x00000020
#define EFI_FVB2_LOCK_CAP           0x00000040
#define EFI_FVB2_LOCK_STATUS        0x00000080
#define EFI_FVB2_STICKY_WRITE       0x00000200
#define EFI_FVB2_MEMORY_MAPPED      0x00000400
#define EFI_FVB2_ERASE_POLARITY     0x00000800
#define EFI_FVB2_READ_LOCK_CAP      0x00001000
#define EFI_FVB2_READ_LOCK_STATUS   0x00002000
#define EFI_FVB2_WRITE_LOCK_CAP     0x00004000
#define EFI_FVB2_WRITE_LOCK_STATUS  0x00008000
// The volume's own alignment: 2 to the power of bits 20:16, in bytes.
#define EFI_FVB2_ALIGNMENT          0x001F0000
#define EFI_FVB2_WEAK_ALIGNMENT     0x80000000

#define EFI_FVH_SIGNATURE 0x4856465FU  // "_FVH"
#define EFI_FVH_REVISION  0x02

// The block map: runs of NumBlocks blocks of Length bytes, ended by an entry of
// zeros.
struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

// HeaderLength covers the block map with its terminating entry. Checksum makes the
// 16-bit sum of the HeaderLength bytes zero. ExtHeaderOffset is 0 when the volume
// has no extended header.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8                  ZeroVector[16];
  EFI_GUID               FileSystemGuid;
  UINT64                 FvLength;
  UINT32                 Signature;
  EFI_FVB_ATTRIBUTES_2   Attributes;
  UINT16                 HeaderLength;
  UINT16                 Checksum;
  UINT16                 ExtHeaderOffset;
  UINT8                  Reserved[1];
  UINT8                  Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56 &&
              sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64);
