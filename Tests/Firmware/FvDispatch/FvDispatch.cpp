// A test-only UEFI application, not part of the product: it hands a firmware volume
// to the real DXE core, as a platform does with a volume it finds outside its own
// flash, and lets the DXE dispatcher start the drivers in it. Run from the UEFI Shell
// as "FvDispatch.efi VOLUME..." (up to four volume files): it
//  1. finds the DXE Services Table in the configuration table;
//  2. reads each VOLUME from the drive it was itself loaded from into boot-services
//     pages (page-aligned, as a volume that asks for 4 KiB alignment needs), and
//     calls ProcessFirmwareVolume on it, which makes the DXE core produce a firmware
//     volume protocol for it and queue its drivers;
//  3. calls Dispatch, which starts every driver whose dependency expression holds;
//  4. reports for every driver file of the volume whether the dispatcher started it
//     (a loaded image whose device is the volume and whose file path names the file;
//     the DXE core unloads a driver whose entry point fails) and where the image
//     was loaded;
//  5. reports whether the S3 save-state protocol is installed;
//  6. signals the end-of-DXE and then the ready-to-boot event group, as the
//     platform's boot manager does, so the drivers' handlers run.
// Each step prints one line starting with "fvdispatch: " on the console.
#include <Guid/EventGroup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiDxeServices.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/S3SaveState.h>

#include "EcUpdateDxe/Format/Format.h"

namespace {

// ---- The UEFI Specification's protocols this application needs, nothing more ----

// "EFI Loaded Image Protocol", up to the last member this application reads
// (ImageSize and the rest follow ImageBase).
constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  void *Reserved;
  UINT32 LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
};
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24 &&
              __builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56 &&
              __builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64);

// "Media Device Path: PIWG Firmware File": a file of a firmware volume by name.
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;

// "Simple File System Protocol" and "EFI File Protocol".
constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  void *Delete;
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
  void *Write;
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  void *GetInfo;
  void *SetInfo;
  void *Flush;
};
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Read) == 0x20 &&
              __builtin_offsetof(EFI_FILE_PROTOCOL, SetPosition) == 0x38);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

constexpr UINTN EFI_PAGE_SIZE = 4096;

// ---- Console ----

void EFIAPI Print(const CHAR16 *Format, ...) {
  CHAR16 Line[160];
  VA_LIST Args;
  VA_START(Args, Format);
  FormatStringV(Line, sizeof(Line) / sizeof(Line[0]), Format, Args);
  VA_END(Args);
  gST->ConOut->OutputString(gST->ConOut, Line);
}

// ---- Steps ----

const DXE_SERVICES *FindDxeServices() {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (EfiGuidEqual(gST->ConfigurationTable[I].VendorGuid, gEfiDxeServicesTableGuid)) {
      const auto *Table = (const DXE_SERVICES *)gST->ConfigurationTable[I].VendorTable;
      return Table != NULL && Table->Hdr.Signature == DXE_SERVICES_SIGNATURE ? Table : NULL;
    }
  }
  return NULL;
}

// The command line the Shell passed ("FvDispatch.efi VOLUME..."), one argument
// after the other: the next argument after *Position is copied into Name (at most
// Size - 1 characters); false when there is none. The first call skips the
// application's own name.
bool NextArgument(const EFI_LOADED_IMAGE_PROTOCOL *Self, UINTN *Position, CHAR16 *Name, UINTN Size) {
  const auto *Text = (const CHAR16 *)Self->LoadOptions;
  const UINTN Length = Self->LoadOptions != NULL ? Self->LoadOptionsSize / sizeof(CHAR16) : 0;
  UINTN I = *Position;
  if (I == 0) {
    while (I < Length && Text[I] != 0 && Text[I] != u' ') {
      I++;  // the application's own name
    }
  }
  while (I < Length && Text[I] == u' ') {
    I++;
  }
  UINTN N = 0;
  while (I < Length && Text[I] != 0 && Text[I] != u' ' && N + 1 < Size) {
    Name[N++] = Text[I++];
  }
  Name[N] = 0;
  *Position = I;
  return N > 0;
}

// Reads the whole file into newly allocated pages.
EFI_STATUS ReadVolume(EFI_HANDLE Device, const CHAR16 *Name, void **Volume, UINTN *Size) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, (void **)&FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 End = 0;
  Status = File->SetPosition(File, ~(UINT64)0);  // to the end of the file
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &End);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (!EFI_ERROR(Status)) {
    Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, (End + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE,
                                &Pages);
  }
  if (!EFI_ERROR(Status)) {
    UINTN Read = End;
    Status = File->Read(File, &Read, (void *)Pages);
    if (!EFI_ERROR(Status) && Read != End) {
      Status = EFI_END_OF_FILE;
    }
  }
  File->Close(File);
  *Volume = (void *)Pages;
  *Size = End;
  return Status;
}

// The loaded image that the dispatcher made of file Name of the volume on Volume,
// or NULL.
const EFI_LOADED_IMAGE_PROTOCOL *FindStartedImage(EFI_HANDLE Volume, const EFI_GUID &Name) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  const EFI_LOADED_IMAGE_PROTOCOL *Found = NULL;
  for (UINTN I = 0; I < Count && Found == NULL; I++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiLoadedImageProtocolGuid, (void **)&Image)) ||
        Image->DeviceHandle != Volume || Image->FilePath == NULL) {
      continue;
    }
    const auto *Node = (const UINT8 *)Image->FilePath;
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_PIWG_FW_FILE_DP && Node[2] == 4 + sizeof(EFI_GUID) &&
        Node[3] == 0 && EfiGuidEqual(*(const EFI_GUID *)(Node + 4), Name)) {
      Found = Image;
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// One line per driver file of the volume: its user-interface name, its file name,
// and whether it was started.
void ReportDrivers(EFI_HANDLE Volume) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Volume, &gEfiFirmwareVolume2ProtocolGuid, (void **)&Fv))) {
    Print(u"fvdispatch: the volume has no firmware volume protocol\r\n");
    return;
  }
  UINT64 Key[8] = {};  // the walk's position; KeySize bytes of it are used
  if (Fv->KeySize > sizeof(Key)) {
    Print(u"fvdispatch: a file-walk key of %d bytes is more than this application keeps\r\n", Fv->KeySize);
    return;
  }
  for (;;) {
    EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_DRIVER;
    EFI_GUID Name;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINTN Size = 0;
    if (EFI_ERROR(Fv->GetNextFile(Fv, Key, &Type, &Name, &Attributes, &Size))) {
      return;
    }
    void *UiName = NULL;
    UINTN UiSize = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(Fv->ReadSection(Fv, &Name, EFI_SECTION_USER_INTERFACE, 0, &UiName, &UiSize, &Authentication))) {
      UiName = NULL;
    }
    const EFI_LOADED_IMAGE_PROTOCOL *Image = FindStartedImage(Volume, Name);
    if (Image != NULL) {
      Print(u"fvdispatch: driver %s {%G} started, image at 0x%lX\r\n", UiName != NULL ? (CHAR16 *)UiName : u"?",
            &Name, (UINT64)Image->ImageBase);
    } else {
      Print(u"fvdispatch: driver %s {%G} not started\r\n", UiName != NULL ? (CHAR16 *)UiName : u"?", &Name);
    }
    if (UiName != NULL) {
      gBS->FreePool(UiName);
    }
  }
}

void EFIAPI Nothing(EFI_EVENT, void *) {}

// Signals an event group the way its owner does: an event in the group, signalled
// and closed again; every other member's notify function runs.
EFI_STATUS SignalGroup(const EFI_GUID &Group) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, NULL, &Group, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
  return Status;
}

}  // namespace

extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI FvDispatchEntryPoint(EFI_HANDLE ImageHandle,
                                                                  EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  const DXE_SERVICES *Dxe = FindDxeServices();
  if (Dxe == NULL) {
    Print(u"fvdispatch: no DXE Services Table\r\n");
    return EFI_NOT_FOUND;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (void **)&Self))) {
    Print(u"fvdispatch: no loaded image protocol on the application's own handle\r\n");
    return EFI_NOT_FOUND;
  }
  constexpr UINTN MaxVolumes = 4;
  EFI_HANDLE Volumes[MaxVolumes] = {};
  UINTN VolumeCount = 0;
  UINTN Position = 0;
  CHAR16 Name[64];
  while (VolumeCount < MaxVolumes && NextArgument(Self, &Position, Name, sizeof(Name) / sizeof(Name[0]))) {
    void *Volume = NULL;
    UINTN Size = 0;
    EFI_STATUS Status = ReadVolume(Self->DeviceHandle, Name, &Volume, &Size);
    Print(u"fvdispatch: read %s: %r, %d bytes\r\n", Name, Status, (INT32)Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = Dxe->ProcessFirmwareVolume(Volume, Size, &Volumes[VolumeCount]);
    Print(u"fvdispatch: ProcessFirmwareVolume %s: %r\r\n", Name, Status);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    VolumeCount++;
  }
  if (VolumeCount == 0) {
    Print(u"fvdispatch: usage: FvDispatch.efi VOLUME...\r\n");
    return EFI_INVALID_PARAMETER;
  }
  Print(u"fvdispatch: Dispatch: %r\r\n", Dxe->Dispatch());
  for (UINTN I = 0; I < VolumeCount; I++) {
    ReportDrivers(Volumes[I]);
  }

  void *SaveState = NULL;
  Print(u"fvdispatch: S3 save state protocol: %a\r\n",
        EFI_ERROR(gBS->LocateProtocol(&gEfiS3SaveStateProtocolGuid, NULL, &SaveState)) ? "absent" : "present");
  Print(u"fvdispatch: end of DXE signalled: %r\r\n", SignalGroup(gEfiEndOfDxeEventGroupGuid));
  Print(u"fvdispatch: ready to boot signalled: %r\r\n", SignalGroup(gEfiEventReadyToBootGuid));
  return EFI_SUCCESS;
}
