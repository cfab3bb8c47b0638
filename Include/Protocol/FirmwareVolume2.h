// The firmware volume protocol through which DXE drivers read files and sections
// of the firmware volumes, written from the PI Specification, Volume 3 ("Firmware
// Volume2 Protocol"). Members are declared in the standard's order; the offsets
// checked below are those of the x64 layout.
#pragma once
#include <Pi/PiFirmwareFile.h>
#include <Uefi.h>

inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

// Bits of the authentication status that ReadFile and ReadSection return: how the
// sections that enclose the data were checked (0: no enclosing section asked for
// a check).
#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE 0x01
#define EFI_AUTH_STATUS_IMAGE_SIGNED      0x02
#define EFI_AUTH_STATUS_NOT_TESTED        0x04
#define EFI_AUTH_STATUS_TEST_FAILED       0x08

typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FV_WRITE_POLICY;

#define EFI_FV_UNRELIABLE_WRITE 0x00000000
#define EFI_FV_RELIABLE_WRITE   0x00000001

struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID              *NameGuid;
  EFI_FV_FILETYPE        Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void                  *Buffer;
  UINT32                 BufferSize;
};

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  OUT EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  IN OUT EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN const EFI_GUID *NameGuid,
                                             IN OUT void **Buffer, IN OUT UINTN *BufferSize,
                                             OUT EFI_FV_FILETYPE *FoundType,
                                             OUT EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                             OUT UINT32 *AuthenticationStatus);
// With *Buffer NULL, ReadSection allocates the buffer from pool memory and the
// caller frees it; *BufferSize receives the section data's length. With a buffer of
// the caller's, *BufferSize gives its size: as much of the data as fits is copied,
// EFI_WARN_BUFFER_TOO_SMALL reports a cut, and *BufferSize receives the length the
// whole data needs.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                IN const EFI_GUID *NameGuid, IN EFI_SECTION_TYPE SectionType,
                                                IN UINTN SectionInstance, IN OUT void **Buffer,
                                                IN OUT UINTN *BufferSize, OUT UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN UINT32 NumberOfFiles,
                                              IN EFI_FV_WRITE_POLICY WritePolicy,
                                              IN EFI_FV_WRITE_FILE_DATA *FileData);
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN OUT void *Key,
                                                 IN OUT EFI_FV_FILETYPE *FileType, OUT EFI_GUID *NameGuid,
                                                 OUT EFI_FV_FILE_ATTRIBUTES *Attributes, OUT UINTN *Size);
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            IN const EFI_GUID *InformationType, IN OUT UINTN *BufferSize,
                                            OUT void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            IN const EFI_GUID *InformationType, IN UINTN BufferSize,
                                            IN const void *Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE      ReadFile;
  EFI_FV_READ_SECTION   ReadSection;
  EFI_FV_WRITE_FILE     WriteFile;
  EFI_FV_GET_NEXT_FILE  GetNextFile;
  UINT32                KeySize;
  EFI_HANDLE            ParentHandle;
  EFI_FV_GET_INFO       GetInfo;
  EFI_FV_SET_INFO       SetInfo;
};
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 0x10 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 0x18 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 0x30 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 0x38 &&
              __builtin_offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetInfo) == 0x48 &&
              sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 0x50);
