// A test-only DXE driver, not part of the product: it gives real firmware (OVMF) the
// EC image that the board's firmware volumes would carry. Its entry point installs one
// more firmware volume protocol instance, on a handle of its own, that holds one
// file, the EC image file, with one raw section. The section's data is generated on
// each read, so the image carries no copy of it.
//
// The data: EC_TEST_IMAGE_SIZE bytes, 48 pages of 256 bytes. Byte n of page p is
// (p + n) & 0xFF, so every page starts with its own number and counts up from there.
// The length is more than the 0x2000 bytes an update keeps when the EC asks for its
// boot block, no more than the 0x21000 the erased area holds, and whole pages.
#include <Guid/EcFirmwareImage.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>

namespace {

constexpr UINTN EC_TEST_IMAGE_SIZE = 0x3000;
static_assert(EC_TEST_IMAGE_SIZE > 0x2000 && EC_TEST_IMAGE_SIZE <= 0x21000 && EC_TEST_IMAGE_SIZE % 256 == 0);

void FillImage(UINT8 *Buffer, UINTN Length) {
  for (UINTN Offset = 0; Offset < Length; Offset++) {
    Buffer[Offset] = (UINT8)((Offset >> 8) + (Offset & 0xFF));
  }
}

// What a volume does with a request it does not serve.
EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, void **, UINTN *, EFI_FV_FILETYPE *,
                           EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, void *, EFI_FV_FILETYPE *, EFI_GUID *,
                              EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, void *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const void *) {
  return EFI_UNSUPPORTED;
}

// The PI Specification's ReadSection: instance 0 of type EFI_SECTION_RAW of the EC
// image file is the one section there is; anything else is not found. With *Buffer
// NULL the buffer comes from boot-services pool, for the caller to free; with a
// buffer of the caller's, *BufferSize bytes at most are copied and a cut is reported
// with EFI_WARN_BUFFER_TOO_SMALL. *BufferSize receives the whole data's length.
EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  if (NameGuid == NULL || Buffer == NULL || BufferSize == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!EfiGuidEqual(*NameGuid, gEcFirmwareImageFileGuid) || SectionType != EFI_SECTION_RAW || SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Copied = EC_TEST_IMAGE_SIZE;
  if (*Buffer == NULL) {
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, EC_TEST_IMAGE_SIZE, Buffer)) || *Buffer == NULL) {
      *Buffer = NULL;
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (*BufferSize < EC_TEST_IMAGE_SIZE) {
    Copied = *BufferSize;
    Status = EFI_WARN_BUFFER_TOO_SMALL;
  }
  FillImage((UINT8 *)*Buffer, Copied);
  *BufferSize = EC_TEST_IMAGE_SIZE;
  *AuthenticationStatus = 0;  // no enclosing section asked for a check
  return Status;
}

// The members in the protocol's order. KeySize 0: no file walk, so no key; no parent
// handle: the volume lies in no file of another volume.
EFI_FIRMWARE_VOLUME2_PROTOCOL EcImageVolume = {
    GetVolumeAttributes, SetVolumeAttributes, ReadFile, ReadSection, WriteFile, GetNextFile, 0, NULL, GetInfo, SetInfo,
};

}  // namespace

extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI EcImageVolumeEntryPoint(EFI_HANDLE ImageHandle,
                                                                     EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  EFI_HANDLE Handle = NULL;  // a new handle
  return gBS->InstallProtocolInterface(&Handle, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE, &EcImageVolume);
}
