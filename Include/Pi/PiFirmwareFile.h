// Firmware file and section types, written from the PI Specification, Volume 3
// ("Firmware Storage Code Definitions").
#pragma once
#include <Uefi.h>

typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT8 EFI_SECTION_TYPE;

// File types.
#define EFI_FV_FILETYPE_ALL                   0x00
#define EFI_FV_FILETYPE_RAW                   0x01
#define EFI_FV_FILETYPE_FREEFORM              0x02
#define EFI_FV_FILETYPE_SECURITY_CORE         0x03
#define EFI_FV_FILETYPE_PEI_CORE              0x04
#define EFI_FV_FILETYPE_DXE_CORE              0x05
#define EFI_FV_FILETYPE_PEIM                  0x06
#define EFI_FV_FILETYPE_DRIVER                0x07
#define EFI_FV_FILETYPE_APPLICATION           0x09
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0B

// Section types.
#define EFI_SECTION_ALL                   0x00
#define EFI_SECTION_COMPRESSION           0x01
#define EFI_SECTION_GUID_DEFINED          0x02
#define EFI_SECTION_DISPOSABLE            0x03
#define EFI_SECTION_PE32                  0x10
#define EFI_SECTION_PIC                   0x11
#define EFI_SECTION_TE                    0x12
#define EFI_SECTION_DXE_DEPEX             0x13
#define EFI_SECTION_VERSION               0x14
#define EFI_SECTION_USER_INTERFACE        0x15
#define EFI_SECTION_COMPATIBILITY16       0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18
#define EFI_SECTION_RAW                   0x19
#define EFI_SECTION_PEI_DEPEX             0x1B
#define EFI_SECTION_MM_DEPEX              0x1C

// The pad file: fills space in a volume, for instance so that the next file's data
// lands on the boundary its alignment attribute asks for.
#define EFI_FV_FILETYPE_FFS_PAD 0xF0

// ---- The file header ----
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;

// File attributes. The data alignment field (bits 5:3, with FFS_ATTRIB_DATA_ALIGNMENT_2
// selecting the larger set) gives the boundary, relative to the volume's base, on
// which the file's data (the first byte after the file header) must lie.
#define FFS_ATTRIB_LARGE_FILE       0x01
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02
#define FFS_ATTRIB_FIXED            0x04
#define FFS_ATTRIB_DATA_ALIGNMENT   0x38
#define FFS_ATTRIB_CHECKSUM         0x40

// File state bits, written in the order a file is built. In a volume whose erase
// polarity is 1 every bit is stored inverted, so that setting a state only clears
// bits of the erased flash: a complete, valid file there has state 0xF8.
#define EFI_FILE_HEADER_CONSTRUCTION 0x01
#define EFI_FILE_HEADER_VALID        0x02
#define EFI_FILE_DATA_VALID          0x04
#define EFI_FILE_MARKED_FOR_UPDATE   0x08
#define EFI_FILE_DELETED             0x10
#define EFI_FILE_HEADER_INVALID      0x20

// The file checksum of a file whose FFS_ATTRIB_CHECKSUM attribute is clear.
#define FFS_FIXED_CHECKSUM 0xAA

// The header checksum makes the 8-bit sum of the whole header zero, counted with
// State and the file checksum taken as 0. The file checksum makes the 8-bit sum of
// the file's data (everything after the header) and itself zero.
union EFI_FFS_INTEGRITY_CHECK {
  struct {
    UINT8 Header;
    UINT8 File;
  } Checksum;
  UINT16 Checksum16;
};

// Size is the whole file's length, header included, little-endian in 24 bits.
struct EFI_FFS_FILE_HEADER {
  EFI_GUID                Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE         Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8                   Size[3];
  EFI_FFS_FILE_STATE      State;
};
static_assert(__builtin_offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16 &&
              __builtin_offsetof(EFI_FFS_FILE_HEADER, Type) == 18 &&
              __builtin_offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19 &&
              __builtin_offsetof(EFI_FFS_FILE_HEADER, Size) == 20 &&
              __builtin_offsetof(EFI_FFS_FILE_HEADER, State) == 23 && sizeof(EFI_FFS_FILE_HEADER) == 24);

// A file of 16 MiB or more (FFS_ATTRIB_LARGE_FILE, only in volumes of the third
// file system) has Size 0 and its length in a UINT64 after this header; the project
// makes no such file.

// ---- Sections ----
// Every section starts on a 4-byte boundary of the file's data. Size is the whole
// section's length, header included; a section of 16 MiB or more has Size 0xFFFFFF
// and its length in a UINT32 after this header (the project makes none).
struct EFI_COMMON_SECTION_HEADER {
  UINT8            Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

// EFI_SECTION_USER_INTERFACE: the header, then the file's name as a NUL-terminated
// UCS-2 string.
struct EFI_USER_INTERFACE_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  // CHAR16 FileNameString[];
};

// EFI_SECTION_VERSION: the header, a build number, then the version as a
// NUL-terminated UCS-2 string.
struct EFI_VERSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT16                    BuildNumber;
  // CHAR16 VersionString[];
};
static_assert(__builtin_offsetof(EFI_VERSION_SECTION, BuildNumber) == 4);
