// The flash commands over the SPI master's byte layer: status, write enable and
// status write, reads, and erase and program with read-back verification.
// A command in braces in the comments is sent between SelectChip and DeselectChip.
#include "EcUpdateDxe/FlashDevice/SpiCommands.h"

#include "EcUpdateDxe/FlashDevice/SpiPart.h"

// The fast-read opcode is the same on every part family; it is followed by the
// address and one dummy byte.
static constexpr UINT8 SPI_OPCODE_FAST_READ = 0x0B;

// The part's status register.
static constexpr UINT8 SPI_STATUS_BUSY = 0x01;
static constexpr UINT8 SPI_STATUS_PROTECTION = 0xFC;  // block and status-register protection

// A part that still reports busy after this many status reads never will.
static constexpr UINT32 SPI_READY_POLL_LIMIT = 0xFFFF;

// Erase and program are tried this often per sector, page or byte.
static constexpr UINT32 SPI_WRITE_ATTEMPTS = 5;

// The erase range: the EC flash below 0x20000, or the 4 KiB block at 0x20000.
static constexpr UINT64 SPI_ERASE_END = 0x20000;
static constexpr UINT64 SPI_ERASE_LAST_BLOCK_END = 0x21000;

static constexpr UINT8 SPI_ERASED_BYTE = 0xFF;

// { send Opcode }; FALSE when the part stopped answering.
static BOOLEAN SpiCommandSent(FlashDevice *Device, UINT32 Channel, UINT8 Opcode) {
  Device->Ops->SelectChip(Device, Channel);
  if (!SpiSent(Device, Channel, Opcode)) {
    return FALSE;
  }
  Device->Ops->DeselectChip(Device, Channel);
  return TRUE;
}

void SpiWriteEnable(FlashDevice *Device, UINT32 Channel) {
  SpiCommandSent(Device, Channel, gSpiCurrentOps.WriteEnableOpcode);
}

UINT8 SpiReadStatus(FlashDevice *Device, UINT32 Channel) {
  UINT8 Status = 0;
  Device->Ops->SelectChip(Device, Channel);
  if (!SpiSent(Device, Channel, gSpiCurrentOps.ReadStatusOpcode) || !SpiSent(Device, Channel, 0x00)) {
    return Status;
  }
  Device->Ops->ReceiveByte(Device, Channel, &Status);
  Device->Ops->DeselectChip(Device, Channel);
  return Status;
}

void SpiWriteStatus(FlashDevice *Device, UINT32 Channel, UINT8 Value) {
  Device->Ops->SelectChip(Device, Channel);
  if (!SpiSent(Device, Channel, gSpiCurrentOps.WriteStatusOpcode) || !SpiSent(Device, Channel, Value)) {
    return;
  }
  Device->Ops->DeselectChip(Device, Channel);
}

UINT8 SpiReadByte(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  UINT8 Byte = 0;
  Device->Ops->SelectChip(Device, Channel);
  if (!SpiSent(Device, Channel, gSpiCurrentOps.ReadOpcode) || !SpiAddressSent(Device, Channel, Address) ||
      !SpiSent(Device, Channel, 0x00)) {
    return Byte;
  }
  Device->Ops->ReceiveByte(Device, Channel, &Byte);
  Device->Ops->DeselectChip(Device, Channel);
  return Byte;
}

UINT8 SpiFastReadByte(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  UINT8 Dummy = 0;
  UINT8 Byte = 0;
  Device->Ops->SelectChip(Device, Channel);
  if (!SpiSent(Device, Channel, SPI_OPCODE_FAST_READ) || !SpiAddressSent(Device, Channel, Address) ||
      !SpiSent(Device, Channel, 0x00)) {
    return Byte;
  }
  Device->Ops->ReceiveByte(Device, Channel, &Dummy);  // shifted out during the dummy byte
  if (!SpiSent(Device, Channel, 0x00)) {
    return Byte;
  }
  Device->Ops->ReceiveByte(Device, Channel, &Byte);
  Device->Ops->DeselectChip(Device, Channel);
  return Byte;
}

void SpiUnprotect(FlashDevice *Device, UINT32 Channel, UINT64) {
  const UINT8 Status = Device->Ops->ReadStatus(Device, Channel);
  if (gFlashNotAnswering || (Status & SPI_STATUS_PROTECTION) == 0) {
    return;
  }
  Device->Ops->WriteEnable(Device, Channel);
  if (gFlashNotAnswering) {
    return;
  }
  const UINT8 EnableWriteStatus = gSpiCurrentOps.EnableWriteStatusOpcode;
  if (EnableWriteStatus != 0 && !SpiCommandSent(Device, Channel, EnableWriteStatus)) {
    return;
  }
  // The part finishes the status write on its own; nothing waits for it.
  Device->Ops->WriteStatus(Device, Channel, 0x00);
}

// Status reads until the busy bit is clear, at most SPI_READY_POLL_LIMIT; TRUE when
// the part became ready, FALSE at the bound or when it stopped answering.
static BOOLEAN SpiPollReady(FlashDevice *Device, UINT32 Channel) {
  for (UINT32 Read = 0; Read < SPI_READY_POLL_LIMIT; Read++) {
    const UINT8 Status = Device->Ops->ReadStatus(Device, Channel);
    if (gFlashNotAnswering) {
      return FALSE;
    }
    if ((Status & SPI_STATUS_BUSY) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

void SpiWaitReadyBounded(FlashDevice *Device, UINT32 Channel) { SpiPollReady(Device, Channel); }

void SpiWaitReady(FlashDevice *Device, UINT32 Channel) {
  if (!SpiPollReady(Device, Channel) && !gFlashNotAnswering) {
    SpiStopNotAnswering(Device, Channel);
  }
}

UINT32 SpiTranslateAddress(FlashDevice *, UINT64 Address) { return (UINT32)Address; }

// Fast-reads Count bytes from Address and compares them with Expected (with its
// first byte only when Step is 0); stops at the first difference. TRUE when all
// matched; FALSE too when the part stopped answering.
static BOOLEAN SpiReadBackMatches(FlashDevice *Device, UINT32 Channel, UINT64 Address, const UINT8 *Expected,
                                  UINT32 Step, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    const UINT8 Byte = Device->Ops->FastReadByte(Device, Channel, Address + Index);
    if (gFlashNotAnswering || Byte != Expected[Index * Step]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Up to SPI_WRITE_ATTEMPTS of: WriteEnable; { send Opcode; SendAddress (Address);
// send the Size bytes of Data }; WaitReady; the read-back. A program is verified
// by all its bytes reading back, an erase (no data) by the first byte of the
// sector reading 0xFF. FALSE when the part stopped answering; a unit that never
// verifies is passed over.
static BOOLEAN SpiWriteUnit(FlashDevice *Device, UINT32 Channel, UINT8 Opcode, UINT64 Address, const UINT8 *Data,
                            UINT32 Size) {
  static constexpr UINT8 Erased = SPI_ERASED_BYTE;
  const FlashDeviceOps *Ops = Device->Ops;
  for (UINT32 Attempt = 0; Attempt < SPI_WRITE_ATTEMPTS; Attempt++) {
    Ops->WriteEnable(Device, Channel);
    if (gFlashNotAnswering) {
      return FALSE;
    }
    Ops->SelectChip(Device, Channel);
    if (!SpiSent(Device, Channel, Opcode) || !SpiAddressSent(Device, Channel, Address)) {
      return FALSE;
    }
    for (UINT32 Index = 0; Index < Size; Index++) {
      if (!SpiSent(Device, Channel, Data[Index])) {
        return FALSE;
      }
    }
    Ops->DeselectChip(Device, Channel);
    Ops->WaitReady(Device, Channel);
    if (gFlashNotAnswering) {
      return FALSE;
    }
    const BOOLEAN Verified = Data != NULL ? SpiReadBackMatches(Device, Channel, Address, Data, 1, Size)
                                          : SpiReadBackMatches(Device, Channel, Address, &Erased, 0, 1);
    if (gFlashNotAnswering) {
      return FALSE;
    }
    if (Verified) {
      break;
    }
  }
  return TRUE;
}

void SpiEraseSectors(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  Device->Ops->PrepareOpcodes(Device, &gSpiCurrentOps);
  Device->Ops->Unprotect(Device, Channel, Address);
  if (gFlashNotAnswering) {
    return;
  }
  // Nothing lies in the erase range above its end: the count would wrap.
  const UINT32 SectorSize = gCurrentFlashDevice != NULL ? gCurrentFlashDevice->SectorSize : 0;
  if (Address > SPI_ERASE_END || SectorSize == 0) {
    return;
  }
  const UINT64 End = Address == SPI_ERASE_END ? SPI_ERASE_LAST_BLOCK_END : SPI_ERASE_END;
  const UINT64 Count = (End - Address) / SectorSize;
  for (UINT64 Sector = 0; Sector < Count; Sector++) {
    const UINT32 SectorAddress = Device->Ops->TranslateAddress(Device, Address + Sector * SectorSize);
    if (!SpiWriteUnit(Device, Channel, gSpiCurrentOps.EraseOpcode, SectorAddress, NULL, 0)) {
      return;
    }
  }
}

void SpiWriteData(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length) {
  Device->Ops->PrepareOpcodes(Device, &gSpiCurrentOps);
  Device->Ops->Unprotect(Device, Channel, Address);
  if (gFlashNotAnswering) {
    return;
  }
  if (Device->PageSize != 1) {
    Device->Ops->ProgramPages(Device, Channel, Address, Buffer, Length);
    return;
  }
  for (UINT32 Index = 0; Index < *Length; Index++) {
    if (!SpiWriteUnit(Device, Channel, gSpiCurrentOps.ProgramOpcode, Address + Index, Buffer + Index, 1)) {
      return;
    }
  }
}

void SpiProgramPages(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length) {
  // Only whole pages are written; without a page size there are none.
  const UINT32 PageSize = Device->PageSize;
  const UINT32 Pages = PageSize != 0 ? *Length / PageSize : 0;
  for (UINT32 Page = 0; Page < Pages; Page++) {
    const UINT32 Offset = Page * PageSize;
    if (!SpiWriteUnit(Device, Channel, gSpiCurrentOps.ProgramOpcode, Address + Offset, Buffer + Offset, PageSize)) {
      return;
    }
  }
}

void SpiReadData(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length) {
  UINT32 Done = 0;
  for (; Done < *Length; Done++) {
    const UINT8 Byte = Device->Ops->FastReadByte(Device, Channel, Address + Done);
    if (gFlashNotAnswering) {
      break;
    }
    Buffer[Done] = Byte;
  }
  *Length -= Done;  // 0 unless the part stopped answering
}

void SpiReportCheck(BOOLEAN Failed, UINT8 *Flag, EFI_STATUS *Status) {
  if (Status != NULL) {
    *Status = Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  if (Flag != NULL) {
    *Flag = Failed ? 1 : 0;
  }
}

// BlankCheck and CompareData: the read-back, its report, and FALSE when the part
// stopped answering before the check was done.
static BOOLEAN SpiCheck(FlashDevice *Device, UINT32 Channel, UINT64 Address, const UINT8 *Expected, UINT32 Step,
                        UINT32 Count, UINT8 *Flag, EFI_STATUS *Status) {
  const BOOLEAN Matched = SpiReadBackMatches(Device, Channel, Address, Expected, Step, Count);
  SpiReportCheck(!Matched, Flag, Status);
  return !gFlashNotAnswering;
}

static constexpr UINT32 SPI_BLANK_CHECK_SIZE = 4096;

BOOLEAN SpiBlankCheck(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *NotBlank, EFI_STATUS *Status) {
  static constexpr UINT8 Erased = SPI_ERASED_BYTE;
  return SpiCheck(Device, Channel, Address, &Erased, 0, SPI_BLANK_CHECK_SIZE, NotBlank, Status);
}

BOOLEAN SpiCompareData(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length,
                       UINT8 *Differs, EFI_STATUS *Status) {
  return SpiCheck(Device, Channel, Address, Buffer, 1, Length, Differs, Status);
}
