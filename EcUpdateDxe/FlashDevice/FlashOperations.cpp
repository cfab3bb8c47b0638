/*
 * Implements the flash operations of the table over the current device and the SPI command
 * entries. Most operations first pass FlashPrologue, which identifies the part while PageSize is
 * 0. They then forward to the command entries of gCurrentFlashDevice's table. Erase and program
 * also need a recognised part. The shared state is the current device, gFlashNotAnswering (set
 * below this layer), the write flag and the base globals that ConvertPointers turns into virtual
 * addresses. UpdateBlock chains read, compare, unlock, erase and write through the table.
 */
#include "EcUpdateDxe/FlashDevice/FlashOperations.h"

#include <Library/UefiBootServicesTableLib.h>

#include "EcUpdateDxe/FlashDevice/SpiCommands.h"
#include "EcUpdateDxe/FlashDevice/SpiPart.h"

// Set by SetWriteFlag and BeginWrite, cleared by ClearWriteFlag and EndWrite.
UINT8 gFlashWriteFlag;
// Becomes 1 once ConvertPointers has run.
UINT8 gFlashVirtualMode;
UINTN gFlashPortBase = 0xAA0;
UINTN gFlashMappedBase = 0xFFFE0000;
UINTN gFlashBlockSize = 0x1000;

// The start of an (I) operation: FALSE when there is nothing to work on or the part
// does not answer, before or during identification.
static BOOLEAN FlashPrologue(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  // Nothing is identified when there is no device or the part has already stopped answering.
  if (gCurrentFlashDevice == NULL || gFlashNotAnswering) {
    return FALSE;
  }
  // PageSize is read from the current device, but Identify is called through Device's table.
  // Callers pass the current device, so the two agree.
  if (gCurrentFlashDevice->PageSize == 0) {
    Device->Ops->Identify(Device, Channel, Address);
  }
  // Identification may set gFlashNotAnswering, so the flag is read again.
  return !gFlashNotAnswering;
}

// Whether the current device is a recognised part that answers: the geometry that
// erasing and programming need.
static BOOLEAN FlashPartUsable() {
  // Unlike the prologue, this also fails when identification ran and recognised no part, leaving
  // PageSize at 0.
  return gCurrentFlashDevice != NULL && gCurrentFlashDevice->PageSize != 0 && !gFlashNotAnswering;
}

void FlashSetWriteFlag(FlashDevice *) { gFlashWriteFlag = 1; }

void FlashClearWriteFlag(FlashDevice *) { gFlashWriteFlag = 0; }

EFI_STATUS FlashIdentify(FlashDevice *, UINT32 Channel, UINT64 Address) {
  // Tries the routines in order from 1 and stops at the first that recognises the part or once the
  // part stops answering. An answering part that no routine recognises still gives EFI_SUCCESS.
  for (UINT8 Routine = 1; Routine <= SPI_IDENTIFY_ROUTINE_COUNT && !gFlashNotAnswering; Routine++) {
    if (SpiIdentifyPart(Routine, Channel, Address)) {
      break;
    }
  }
  return gFlashNotAnswering ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

void FlashErase(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  if (FlashPrologue(Device, Channel, Address) && FlashPartUsable()) {
    gCurrentFlashDevice->Ops->EraseSectors(gCurrentFlashDevice, Channel, Address);
  }
}

void FlashRead(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length) {
  // Reading needs only the prologue, not a recognised part.
  if (!FlashPrologue(Device, Channel, Address)) {
    return;
  }
  FlashDevice *Current = gCurrentFlashDevice;
  UINT32 Remaining = Length;
  while (Remaining != 0) {
    const UINT32 Before = Remaining;
    // ReadData lowers Remaining by what it read. If a call reads 0x100 of 0x1000, Remaining
    // becomes 0xF00 and Address and Buffer advance by 0x100.
    Current->Ops->ReadData(Current, Channel, Address, Buffer, &Remaining);
    // A call that reads nothing ends the loop, so the loop cannot spin forever.
    if (gFlashNotAnswering || Remaining >= Before) {
      return;
    }
    Address += Before - Remaining;
    Buffer += Before - Remaining;
  }
}

void FlashProgram(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length) {
  if (FlashPrologue(Device, Channel, Address) && FlashPartUsable()) {
    UINT32 Count = Length;
    // WriteData takes the length by pointer. What it leaves in Count is not looked at, so there is
    // a single call.
    gCurrentFlashDevice->Ops->WriteData(gCurrentFlashDevice, Channel, Address, Buffer, &Count);
  }
}

BOOLEAN FlashCheckBlank(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *NotBlank, EFI_STATUS *Status) {
  if (!FlashPrologue(Device, Channel, Address)) {
    // The outputs are still filled through SpiReportCheck before FALSE is returned.
    SpiReportCheck(TRUE, NotBlank, Status);
    return FALSE;
  }
  return gCurrentFlashDevice->Ops->BlankCheck(gCurrentFlashDevice, Channel, Address, NotBlank, Status);
}

// Ignores the device and the address, clears Flag when given, and always answers TRUE.
BOOLEAN FlashCheckStub(FlashDevice *, UINT32, UINT64, UINTN, UINT8 *Flag) {
  if (Flag != NULL) {
    *Flag = 0;
  }
  return TRUE;
}

void FlashUnlock(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  if (FlashPrologue(Device, Channel, Address)) {
    gCurrentFlashDevice->Ops->Unprotect(gCurrentFlashDevice, Channel, Address);
  }
}

void FlashEnsureIdentified(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  // The result is dropped. Callers check PageSize and gFlashNotAnswering themselves.
  FlashPrologue(Device, Channel, Address);
}

void FlashBeginWrite(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  if (FlashPrologue(Device, Channel, Address)) {
    // The hook runs before the flag is set, and EndWrite clears the flag before its hook. Both
    // hooks are empty in the table.
    gCurrentFlashDevice->Ops->BeginWriteHook(gCurrentFlashDevice);
    gFlashWriteFlag = 1;
  }
}

void FlashEndWrite(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  if (FlashPrologue(Device, Channel, Address)) {
    gFlashWriteFlag = 0;
    gCurrentFlashDevice->Ops->EndWriteHook(gCurrentFlashDevice);
  }
}

void FlashGetPartInfo(FlashDevice *Device, UINT32 Channel, UINT64 Address, FlashPartInfo *Info) {
  if (Info == NULL || !FlashPrologue(Device, Channel, Address) || gCurrentFlashDevice->Description == NULL) {
    return;
  }
  Info->Signature = FLASH_PART_INFO_SIGNATURE;
  // Length is always the full 48 bytes, not the name's length, and all 48 bytes of PartName are
  // copied.
  Info->Length = FLASH_PART_NAME_SIZE;
  for (UINTN Index = 0; Index < FLASH_PART_NAME_SIZE; Index++) {
    Info->Description[Index] = gCurrentFlashDevice->Description[Index];
  }
}

// The runtime services convert one address at a time; the debug disposition is 0
// (the address must be converted).
static void FlashConvert(void *Address) { gRT->ConvertPointer(0, (void **)Address); }

void FlashConvertPointers(FlashDevice *) {
  FlashDevice *Current = gCurrentFlashDevice;
  if (Current == NULL) {
    return;
  }
  // The loop below dereferences Current at its old address, so gCurrentFlashDevice itself is
  // converted only after it.
  FlashConvert(&gFlashPortBase);
  gFlashVirtualMode = 1;
  UINTN *Words = (UINTN *)Current;
  // The 112-byte device is 14 words of 8 bytes, each passed to ConvertPointer.
  for (UINTN Word = 0; Word < sizeof(FlashDevice) / sizeof(UINTN); Word++) {
    FlashConvert(&Words[Word]);
  }
  FlashConvert(&gCurrentFlashDevice);
  FlashConvert(&gFlashMappedBase);
  FlashConvert(&gFlashBlockSize);
}

void FlashCompareBuffers(FlashDevice *, UINT8 *Current, UINT8 *Incoming, UINT64 Length, UINT8 *Blank,
                         UINT8 *Equal) {
  BOOLEAN IsBlank = TRUE;
  BOOLEAN IsEqual = TRUE;
  UINT64 Offset = 0;
  // The 8-byte path runs only when both buffers are 8-aligned. Otherwise the byte loop starts at
  // 0. For an aligned Length of 20, words are compared at 0 and 8 and bytes at 16 to 19.
  if (((UINTN)Current & 7) == 0 && ((UINTN)Incoming & 7) == 0) {
    // Offset never passes Length, so the unsigned subtraction cannot wrap. The loops stop early
    // once neither Blank nor Equal can still hold.
    for (; Length - Offset >= 8 && (IsBlank || IsEqual); Offset += 8) {
      UINT64 CurrentWord;
      UINT64 IncomingWord;
      __builtin_memcpy(&CurrentWord, Current + Offset, 8);
      __builtin_memcpy(&IncomingWord, Incoming + Offset, 8);
      // Blank means every byte is 0xFF.
      IsBlank = IsBlank && CurrentWord == ~(UINT64)0;
      IsEqual = IsEqual && CurrentWord == IncomingWord;
    }
  }
  for (; Offset < Length && (IsBlank || IsEqual); Offset++) {
    IsBlank = IsBlank && Current[Offset] == 0xFF;
    IsEqual = IsEqual && Current[Offset] == Incoming[Offset];
  }
  if (Blank != NULL) {
    *Blank = IsBlank;
  }
  if (Equal != NULL) {
    *Equal = IsEqual;
  }
}

BOOLEAN FlashEraseBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  Device->Ops->Erase(Device, Channel, Address);
  // TRUE means only that the part is still usable afterwards; the erased data is not read back.
  return FlashPartUsable();
}

BOOLEAN FlashWriteBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length) {
  Device->Ops->Program(Device, Channel, Address, Buffer, Length);
  return FlashPartUsable();
}

BOOLEAN FlashReadBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length) {
  Device->Ops->Read(Device, Channel, Address, Buffer, Length);
  // Reading needs no recognised part, only a device that answers.
  return gCurrentFlashDevice != NULL && !gFlashNotAnswering;
}

BOOLEAN FlashWriteFullBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer) {
  return Device->Ops->WriteBlock(Device, Channel, Address, Buffer, FLASH_BLOCK_SIZE);
}

// The one block that an erase covers exactly (see SpiEraseSectors).
static constexpr UINT64 FLASH_LAST_ERASE_BLOCK = 0x20000;

// UpdateBlock's work once the part is known and Current can hold the block.
static BOOLEAN FlashRewriteBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT8 *Current) {
  const FlashDeviceOps *Ops = Device->Ops;
  // Reads what the flash holds now into the scratch block.
  Ops->Read(Device, Channel, Address, Current, FLASH_BLOCK_SIZE);
  if (gFlashNotAnswering) {
    return FALSE;
  }
  UINT8 Blank = 0;
  UINT8 Equal = 0;
  Ops->CompareBuffers(Device, Current, Buffer, FLASH_BLOCK_SIZE, &Blank, &Equal);
  // Flash that already matches is neither erased nor written.
  if (Equal) {
    return TRUE;
  }
  // The part's erase covers everything from the address up to 0x20000, or exactly the
  // block at 0x20000. Anywhere else, erasing this block would wipe the blocks after
  // it as well, so a block that needs an erase is rewritten only at 0x20000; elsewhere
  // the update is refused and the flash keeps what it holds.
  if (!Blank && Address != FLASH_LAST_ERASE_BLOCK) {
    return FALSE;
  }
  Ops->Unlock(Device, Channel, Address);
  // An erased block skips the erase and is written directly.
  BOOLEAN Result = Blank || Ops->EraseBlock(Device, Channel, Address);
  if (Result) {
    Result = Ops->WriteFullBlock(Device, Channel, Address, Buffer);
  }
  // Result comes from the erase and the write alone; this call's outcome is not used.
  Ops->EnsureIdentified(Device, Channel, Address);
  return Result;
}

BOOLEAN FlashUpdateBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer) {
  // Identification runs first so that the usability check sees the part's real geometry.
  Device->Ops->EnsureIdentified(Device, Channel, Address);
  if (!FlashPartUsable()) {
    return FALSE;
  }
  void *Current = NULL;
  // The scratch block is allocated on each call and freed whatever the result. Without memory the
  // flash is left untouched.
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, FLASH_BLOCK_SIZE, &Current)) || Current == NULL) {
    return FALSE;
  }
  const BOOLEAN Result = FlashRewriteBlock(Device, Channel, Address, Buffer, (UINT8 *)Current);
  gBS->FreePool(Current);
  return Result;
}
