// The EC update flow: find the image, warn the user, quiet the power button and the
// update pad, tell the EC, erase and program its flash part, and reset the platform
// so that the EC starts its new firmware.
#include "EcUpdateDxe/EcUpdateRun.h"

#include <Library/IoLib.h>
#include <Library/PchGpio/PchGpio.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>

#include "EcUpdateDxe/EcIdentity.h"
#include "EcUpdateDxe/EcPostCodes.h"
#include "EcUpdateDxe/FlashDevice/SpiCommands.h"
#include "EcUpdateDxe/FlashDevice/SpiPart.h"
#include "EcUpdateDxe/Format/Format.h"

EFI_STATUS LocateEcImage(const EFI_GUID *FileGuid, void **Image, UINTN *Size) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HandleCount == 0) {
    if (Handles != NULL) {
      gBS->FreePool(Handles);
    }
    return EFI_DEVICE_ERROR;
  }

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    void *Interface = NULL;
    Status = gBS->HandleProtocol(Handles[Index], &gEfiFirmwareVolume2ProtocolGuid, &Interface);
    if (EFI_ERROR(Status)) {
      continue;
    }
    const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = (const EFI_FIRMWARE_VOLUME2_PROTOCOL *)Interface;
    *Image = NULL;  // the volume allocates the buffer
    UINT32 AuthenticationStatus = 0;
    Status = Volume->ReadSection(Volume, FileGuid, EFI_SECTION_RAW, 0, Image, Size, &AuthenticationStatus);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }
  gBS->FreePool(Handles);
  return Status;
}

static constexpr CHAR16 EcUpdateLine0[] = u"BIOS is updating.";
static constexpr CHAR16 EcUpdateLine1[] = u"Do not shut down or reset the system to prevent system bootup failure.";
static_assert(sizeof(EcUpdateLine1) > sizeof(EcUpdateLine0));
static constexpr UINTN EC_UPDATE_LINE_CHARS = sizeof(EcUpdateLine1) / sizeof(CHAR16);  // 70 and the NUL

// The first mode, in mode order, whose query succeeds with these columns and rows.
static BOOLEAN EcFindConsoleMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, UINTN Columns, UINTN Rows, UINTN *Mode) {
  const INT32 MaxMode = ConOut->Mode != NULL ? ConOut->Mode->MaxMode : 0;
  for (INT32 Candidate = 0; Candidate < MaxMode; Candidate++) {
    UINTN ModeColumns = 0;
    UINTN ModeRows = 0;
    if (!EFI_ERROR(ConOut->QueryMode(ConOut, (UINTN)Candidate, &ModeColumns, &ModeRows)) &&
        ModeColumns == Columns && ModeRows == Rows) {
      *Mode = (UINTN)Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

static void EcShowLine(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, UINTN Row, const CHAR16 *Text) {
  CHAR16 Line[EC_UPDATE_LINE_CHARS];
  FormatString(Line, Text);
  if (ConOut != NULL) {
    ConOut->SetCursorPosition(ConOut, 0, Row);
    ConOut->OutputString(ConOut, Line);
  }
}

void ShowUpdateScreen() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut != NULL) {
    ConOut->Reset(ConOut, FALSE);
    UINTN Mode = 0;
    if (EcFindConsoleMode(ConOut, 100, 31, &Mode) || EcFindConsoleMode(ConOut, 80, 25, &Mode)) {
      ConOut->SetMode(ConOut, Mode);
    }
    ConOut->EnableCursor(ConOut, FALSE);
    ConOut->SetAttribute(ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
    ConOut->ClearScreen(ConOut);
  }
  EcShowLine(ConOut, 0, EcUpdateLine0);
  EcShowLine(ConOut, 1, EcUpdateLine1);
}

// An image the flash layout can take: longer than the kept boot block (the skip
// must leave something to write, and its length must not wrap), no longer than the
// erased area from 0 with the block behind it, and whole pages, which is all that
// page programming writes.
static BOOLEAN EcImageSizeFits(UINTN Size) {
  return Size > EC_UPDATE_KEEP_BELOW && Size <= EC_UPDATE_ERASE_END + EC_UPDATE_ERASE_BLOCK &&
         Size % EC_UPDATE_PAGE == 0;
}

// When the identified part's capacity is known: the image must fit, and a kept boot
// block needs a part that really has the block at the end of the erased area (a
// smaller part would take that address modulo its size, and the erase would land on
// the boot block).
static BOOLEAN EcImageFitsPart(UINT32 Start, UINTN Size) {
  if (!gSpiPartCapacityKnown) {
    return TRUE;
  }
  if (Start + Size > gSpiPartCapacity) {
    return FALSE;
  }
  return Start == 0 || gSpiPartCapacity >= EC_UPDATE_ERASE_END + EC_UPDATE_ERASE_BLOCK;
}

// What the flow changed before the flash work, to be put back when it gives up.
struct EcUpdateUndo {
  UINT16 Pm1Enable;
  UINT32 PadDword0;
  BOOLEAN PadHostOwned;
};

// The update is given up before anything was erased: the EC leaves update mode and
// the board is as before, so that the boot goes on with the EC firmware untouched.
static EFI_STATUS EcAbandonUpdate(void *Image, const EcUpdateUndo &Undo, EFI_STATUS Status) {
  gBS->FreePool(Image);
  EcSendNotify(EC_NOTIFY_UPDATE_END);
  IoWrite16(EC_PM1_ENABLE_PORT, Undo.Pm1Enable);
  if (Undo.PadHostOwned) {
    // Direction (RX/TX disable) and output level as they were.
    GpioWritePadDword(EC_UPDATE_PAD, 0, 0xFFFFFCFE, Undo.PadDword0 & 0x301);
  }
  if (gST->ConOut != NULL) {
    gST->ConOut->ClearScreen(gST->ConOut);
  }
  return Status;
}

EFI_STATUS EcUpdateRun(const FlashDeviceEntry *Entry) {
  (void)Entry;
  if (gEcUpdateDecision == EC_DECISION_NONE) {
    return EFI_UNSUPPORTED;
  }
  FlashDevice *Device = gCurrentFlashDevice;
  if (Device == NULL) {
    return EFI_NOT_READY;  // no device made yet: nothing to update
  }
  void *Image = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = LocateEcImage(&Device->FileGuid, &Image, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!EcImageSizeFits(Size)) {
    gBS->FreePool(Image);
    return EFI_BAD_BUFFER_SIZE;
  }

  ShowUpdateScreen();

  EcUpdateUndo Undo = {};
  Undo.Pm1Enable = IoRead16(EC_PM1_ENABLE_PORT);
  IoWrite16(EC_PM1_ENABLE_PORT, Undo.Pm1Enable & (UINT16)~EC_PM1_POWER_BUTTON_ENABLE);

  Undo.PadDword0 = GpioReadPadDword(EC_UPDATE_PAD, 0);
  GpioChangePadDirection(EC_UPDATE_PAD, GPIO_DIRECTION_OUTPUT);
  UINT32 Owner = 0xFF;
  if (GpioPadExists(EC_UPDATE_PAD) && !EFI_ERROR(GpioReadPadOwner(EC_UPDATE_PAD, &Owner)) && Owner == 0) {
    Undo.PadHostOwned = TRUE;
    GpioWritePadDword(EC_UPDATE_PAD, 0, 0xFFFFFFFE, 0);  // output state 0: the pad drives low
  }

  EcWriteRegister(0xFF, 0x02);
  EcWriteRegister(0x61, 0x14);
  EcWriteRegister(0xFF, 0x00);

  IoWrite16(EC_POST_CODE_PORT, EC_POST_CODE_FLASH_START);
  EcSendNotify(gEcUpdateDecision == EC_DECISION_UPDATE ? EC_NOTIFY_UPDATE_START : EC_NOTIFY_UPDATE_START_DIRECT);

  UINT8 KeepBootBlock = 0;
  EcMemoryRead(EC_CHANNEL, EC_KEEP_BOOT_BLOCK_HIGH, EC_KEEP_BOOT_BLOCK_LOW, &KeepBootBlock);
  UINT32 Start = 0;
  UINT8 *Data = (UINT8 *)Image;
  if (KeepBootBlock >= 2) {
    Start = EC_UPDATE_KEEP_BELOW;
    Data += EC_UPDATE_KEEP_BELOW;
    Size -= EC_UPDATE_KEEP_BELOW;
  }

  // The first erase would identify the part anyway; doing it here lets the flow give
  // up while the EC firmware is still whole.
  const FlashDeviceOps *Ops = Device->Ops;
  Ops->EnsureIdentified(Device, EC_CHANNEL, Start);
  if (Device->PageSize == 0 || gFlashNotAnswering) {
    return EcAbandonUpdate(Image, Undo, EFI_DEVICE_ERROR);
  }
  if (!EcImageFitsPart(Start, Size)) {
    return EcAbandonUpdate(Image, Undo, EFI_BAD_BUFFER_SIZE);
  }

  Ops->Erase(Device, EC_CHANNEL, EC_UPDATE_ERASE_END);
  Ops->Erase(Device, EC_CHANNEL, Start);
  Ops->Program(Device, EC_CHANNEL, Start, Data, (UINT32)Size);
  gBS->FreePool(Image);

  IoWrite16(EC_POST_CODE_PORT, EC_POST_CODE_FLASH_DONE);
  EcSendNotify(EC_NOTIFY_UPDATE_END);
  IoWrite16(EC_POST_CODE_PORT, EC_POST_CODE_RESET);
  IoWrite8(EC_RESET_CONTROL_PORT, EC_RESET_FULL);
  CpuDeadLoop();
}
