// Part identification: the JEDEC id read, and the identify routines that match it
// against the part table and set the identification state.
#include "EcUpdateDxe/FlashDevice/SpiPart.h"

#include "EcUpdateDxe/FlashDevice/SpiCommands.h"

constinit SpiPartRecordSet gSpiPartRecords = SpiPartRecordsAtLoad;
SpiPartOps gSpiCurrentOps;
UINT32 gSpiPartCapacity = 0x20000;
BOOLEAN gSpiPartCapacityKnown;
UINT32 gSpiPartId;

static constexpr UINT32 SPI_ID_ANSWER_BYTES = 3;

// The read-id sequence proper, with the candidate's read-status command already in
// the current record.
static BOOLEAN SpiReadIdWord(FlashDevice *Device, UINT32 Channel, const SpiPartOps *Record, UINT32 *Id) {
  const FlashDeviceOps *Ops = Device->Ops;
  Ops->DeselectChip(Device, Channel);
  Ops->WaitReady(Device, Channel);
  if (gFlashNotAnswering) {
    return FALSE;
  }
  if (Record->ReadIdOpcode != SPI_OPCODE_READ_JEDEC_ID) {
    // Only the JEDEC read-id is performed. Another read-id command (0x90, which
    // wants an address) gets its three address bytes with no chip selected, and
    // no answer is taken.
    Ops->SendAddress(Device, Channel, 0);
    return FALSE;
  }
  Ops->SelectChip(Device, Channel);
  if (!SpiSent(Device, Channel, Record->ReadIdOpcode)) {
    return FALSE;
  }
  UINT8 Answer[SPI_ID_ANSWER_BYTES] = {0, 0, 0};  // manufacturer, memory type, capacity code
  for (UINT8 &Byte : Answer) {
    if (!SpiSent(Device, Channel, 0x00)) {
      return FALSE;
    }
    Ops->ReceiveByte(Device, Channel, &Byte);
  }
  Ops->DeselectChip(Device, Channel);
  Ops->WaitReady(Device, Channel);
  if (gFlashNotAnswering) {
    return FALSE;
  }
  *Id = (UINT32)Answer[0] | (UINT32)Answer[1] << 8 | (UINT32)Answer[2] << 16;
  return TRUE;
}

// The ready-waits of the id read send the candidate's read-status command, whatever
// the current record holds; the current record is given back its own afterwards,
// however the read ends.
BOOLEAN SpiReadJedecId(FlashDevice *Device, UINT32 Channel, SpiPartOps *Record, UINT32 *Id) {
  const UINT8 SavedReadStatus = gSpiCurrentOps.ReadStatusOpcode;
  gSpiCurrentOps.ReadStatusOpcode = Record->ReadStatusOpcode;
  const BOOLEAN Read = SpiReadIdWord(Device, Channel, Record, Id);
  gSpiCurrentOps.ReadStatusOpcode = SavedReadStatus;
  return Read;
}

static const SpiPartRow *SpiFindPart(UINT8 Routine, UINT32 Id) {
  for (const SpiPartRow &Row : SpiPartTable) {
    if (Row.Routine == Routine && Row.Id == (UINT16)Id) {
      return &Row;
    }
  }
  return NULL;
}

static void SpiApplyPart(FlashDevice *Device, SpiPartOps *Record, const SpiPartRow &Row, UINT32 Id) {
  if (Row.Patch == SPI_PATCH_ERASE_OPCODE) {
    Record->EraseOpcode = (UINT8)Row.PatchValue;
  } else if (Row.Patch == SPI_PATCH_PAGE_SIZE) {
    Record->PageSize = Row.PatchValue;
  }
  const UINT8 CapacityCode = (UINT8)(Id >> 16);
  if (Row.CapacityKind == SPI_CAPACITY_FIXED) {
    gSpiPartCapacity = Row.Capacity;
  } else if (Row.CapacityKind == SPI_CAPACITY_JEDEC) {
    gSpiPartCapacity = SpiCapacityFromCode(CapacityCode);
  } else if (Row.CapacityKind == SPI_CAPACITY_SST25VF) {
    gSpiPartCapacity = SpiSst25VfCapacity(CapacityCode);
  }
  if (Row.CapacityKind != SPI_CAPACITY_NOT_SET) {
    gSpiPartCapacityKnown = TRUE;
  }
  // The name's characters, zero-filled behind.
  UINTN Index = 0;
  for (; Index < FLASH_PART_NAME_SIZE && Row.Name[Index] != '\0'; Index++) {
    Device->PartName[Index] = Row.Name[Index];
  }
  for (; Index < FLASH_PART_NAME_SIZE; Index++) {
    Device->PartName[Index] = '\0';
  }
  gSpiCurrentOps = *Record;
  gSpiPartId = Id;
  Device->PageSize = Record->PageSize;
  Device->SectorSize = Row.SectorSize;
}

BOOLEAN SpiIdentifyPart(UINT8 Routine, UINT32 Channel, UINT64) {
  FlashDevice *Device = gCurrentFlashDevice;
  if (Device == NULL || Routine < 1 || Routine > SPI_IDENTIFY_ROUTINE_COUNT) {
    return FALSE;
  }
  SpiPartOps *Record = &gSpiPartRecords.Record[SpiIdentifyRoutineRecords[Routine - 1]];
  UINT32 Id = 0;
  if (!Device->Ops->ReadJedecId(Device, Channel, Record, &Id)) {
    return FALSE;
  }
  const SpiPartRow *Row = SpiFindPart(Routine, Id);
  if (Row == NULL) {
    return FALSE;
  }
  SpiApplyPart(Device, Record, *Row, Id);
  return TRUE;
}
