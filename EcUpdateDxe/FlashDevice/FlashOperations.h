// The flash operations of the flash device (table entries 30, 31 and 33 to 52): what
// the rest of the driver calls. They work on the current device whatever device
// they are called with, and call other operations through the table.
//
// Identify first: the operations marked (I) below identify the part, through the
// device they are called with, while the current device's PageSize is 0, then do
// their work. Every (I) operation and every block operation does nothing while
// the part is not answering (gFlashNotAnswering), or when there is no current
// device; a BOOLEAN result is then FALSE. Erase and Program (and the block
// operations built on them) do nothing, after the identification attempt, on a part
// that was not recognised: it has no geometry.
#pragma once
#include <Uefi.h>

#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

// Set by BeginWrite and SetWriteFlag, cleared by EndWrite and ClearWriteFlag.
extern UINT8 gFlashWriteFlag;
// Set by ConvertPointers.
extern UINT8 gFlashVirtualMode;
// Module words that ConvertPointers hands to the runtime services' ConvertPointer
// with the device. Nothing else reads them.
extern UINTN gFlashPortBase;    // 0xAA0, below the EC memory windows' ports
extern UINTN gFlashMappedBase;  // 0xFFFE0000
extern UINTN gFlashBlockSize;   // 0x1000

// The size of a block for the block operations.
inline constexpr UINT32 FLASH_BLOCK_SIZE = 4096;

void FlashSetWriteFlag(FlashDevice *Device);
void FlashClearWriteFlag(FlashDevice *Device);
// Runs the identify routines in order until one recognises the part. EFI_SUCCESS
// whether or not one did (PageSize tells); EFI_DEVICE_ERROR when the part is not
// answering.
EFI_STATUS FlashIdentify(FlashDevice *Device, UINT32 Channel, UINT64 Address);
// (I) EraseSectors on the current device.
void FlashErase(FlashDevice *Device, UINT32 Channel, UINT64 Address);
// (I) ReadData on the current device until Length bytes are read.
void FlashRead(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
// (I) WriteData of Length bytes on the current device.
void FlashProgram(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
// (I) BlankCheck on the current device; when the part is not answering, FALSE with
// *NotBlank 1 and *Status EFI_DEVICE_ERROR.
BOOLEAN FlashCheckBlank(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *NotBlank, EFI_STATUS *Status);
// *Flag = 0 when given; TRUE. Touches no hardware.
BOOLEAN FlashCheckStub(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINTN Unused, UINT8 *Flag);
// (I) Unprotect on the current device.
void FlashUnlock(FlashDevice *Device, UINT32 Channel, UINT64 Address);
// (I) Nothing more.
void FlashEnsureIdentified(FlashDevice *Device, UINT32 Channel, UINT64 Address);
// (I) BeginWriteHook, then the write flag 1.
void FlashBeginWrite(FlashDevice *Device, UINT32 Channel, UINT64 Address);
// (I) The write flag 0, then EndWriteHook.
void FlashEndWrite(FlashDevice *Device, UINT32 Channel, UINT64 Address);
// (I) "$FPS", 48 and the current device's 48 description bytes.
void FlashGetPartInfo(FlashDevice *Device, UINT32 Channel, UINT64 Address, FlashPartInfo *Info);
// Hands the module words and every pointer-sized word of the current device to the
// runtime services' ConvertPointer (nothing without a current device).
void FlashConvertPointers(FlashDevice *Device);
// Compares two areas of host memory: *Blank stays 1 while Current holds only 0xFF
// bytes, *Equal while the areas are equal; stops once both are 0. Eight bytes at a
// time when both areas are 8-byte aligned.
void FlashCompareBuffers(FlashDevice *Device, UINT8 *Current, UINT8 *Incoming, UINT64 Length, UINT8 *Blank,
                         UINT8 *Equal);
// Erase, Program and Read through the device: TRUE when the work was done.
BOOLEAN FlashEraseBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address);
BOOLEAN FlashWriteBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
BOOLEAN FlashReadBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
// WriteBlock of FLASH_BLOCK_SIZE bytes.
BOOLEAN FlashWriteFullBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer);
// Rewrites the FLASH_BLOCK_SIZE bytes at Address with Buffer's unless the part
// already holds them: the block is read into pool memory and compared; when it
// differs, Unlock, EraseBlock unless it was blank, WriteFullBlock, EnsureIdentified.
// FALSE on a part that was not recognised or is not answering, when the pool has
// no memory for the block, or when the erase failed.
BOOLEAN FlashUpdateBlock(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer);
