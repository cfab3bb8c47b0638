// The register and byte layer over the EC's SPI master: register access through an
// EC memory window, chip select, one-byte transfers and the transfer wait.
#include <Library/IoLib.h>

#include "EcUpdateDxe/EcHost/EcHost.h"
#include "EcUpdateDxe/FlashDevice/SpiCommands.h"

BOOLEAN gFlashNotAnswering;
BOOLEAN gSpiChipSelected;

// Register 5 (control and status).
static constexpr UINT8 SPI_CONTROL_TRANSFER_BUSY = 0x02;
static constexpr UINT8 SPI_CONTROL_SELECT_CLEAR = 0x01;  // cleared by SelectChip
static constexpr UINT8 SPI_CONTROL_SELECT_SET = 0x18;    // set by SelectChip, cleared by DeselectChip

// A transfer that has not ended after this many reads of its busy bit never will.
static constexpr UINT32 SPI_TRANSFER_POLL_LIMIT = 0xFFFFFF;

// A delay of port writes, as the EC's own interface waits; no sequence uses it.
static constexpr UINT16 SPI_DELAY_PORT = 0xEB;
static constexpr UINT32 SPI_DELAY_PAIRS = 33;

void SpiDelay(FlashDevice *) {
  for (UINT32 Pair = 0; Pair < SPI_DELAY_PAIRS; Pair++) {
    IoWrite8(SPI_DELAY_PORT, 0x55);
    IoWrite8(SPI_DELAY_PORT, 0xAA);
  }
}

// Points the channel's memory window at the register's EC address. The SPI master
// needs no delay between the window's accesses, so none is made. NULL on a channel
// without a window.
static const EcMemoryWindow *SpiSelectRegister(UINT32 Channel, UINT8 Register) {
  const EcMemoryWindow *Window = EcFindMemoryWindow(Channel);
  if (Window != NULL) {
    IoWrite8(Window->AddressHighPort, SPI_REGISTER_EC_ADDRESS_HIGH);
    IoWrite8(Window->AddressLowPort, (UINT8)(Register + SPI_REGISTER_EC_ADDRESS_BASE));
  }
  return Window;
}

void SpiReadRegister(FlashDevice *, UINT32 Channel, UINT8 Register, UINT8 *Value) {
  if (const EcMemoryWindow *Window = SpiSelectRegister(Channel, Register)) {
    *Value = IoRead8(Window->DataPort);
  }
}

void SpiWriteRegister(FlashDevice *, UINT32 Channel, UINT8 Register, UINT8 Value) {
  if (const EcMemoryWindow *Window = SpiSelectRegister(Channel, Register)) {
    IoWrite8(Window->DataPort, Value);
  }
}

// Reads the register until its bit 1 is clear, at most SPI_TRANSFER_POLL_LIMIT
// times; TRUE when it cleared.
static BOOLEAN SpiPollBit1Clear(FlashDevice *Device, UINT32 Channel, UINT8 Register) {
  UINT8 Value = 0;
  for (UINT32 Read = 0; Read < SPI_TRANSFER_POLL_LIMIT; Read++) {
    Device->Ops->ReadRegister(Device, Channel, Register, &Value);
    if ((Value & SPI_CONTROL_TRANSFER_BUSY) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

void SpiStopNotAnswering(FlashDevice *Device, UINT32 Channel) {
  if (gSpiChipSelected) {
    Device->Ops->DeselectChip(Device, Channel);
  }
  gFlashNotAnswering = TRUE;
}

void SpiWaitTransferDone(FlashDevice *Device, UINT32 Channel) {
  if (!SpiPollBit1Clear(Device, Channel, SPI_REGISTER_CONTROL)) {
    SpiStopNotAnswering(Device, Channel);
  }
}

void SpiWaitDataReady(FlashDevice *Device, UINT32 Channel) { SpiPollBit1Clear(Device, Channel, SPI_REGISTER_RECEIVE); }

void SpiSendByte(FlashDevice *Device, UINT32 Channel, UINT8 Value) {
  Device->Ops->WriteRegister(Device, Channel, SPI_REGISTER_TRANSMIT, Value);
  Device->Ops->WaitTransferDone(Device, Channel);
  if (gFlashNotAnswering) {
    return;
  }
  Device->Ops->AfterAccess(Device);
}

// Chip select is the read-modify-write of register 5 between two AfterAccess calls.
static void SpiChangeChipSelect(FlashDevice *Device, UINT32 Channel, BOOLEAN Select) {
  const FlashDeviceOps *Ops = Device->Ops;
  Ops->AfterAccess(Device);
  UINT8 Control = 0;
  Ops->ReadRegister(Device, Channel, SPI_REGISTER_CONTROL, &Control);
  Control = Select ? (UINT8)((Control & ~SPI_CONTROL_SELECT_CLEAR) | SPI_CONTROL_SELECT_SET)
                   : (UINT8)(Control & ~SPI_CONTROL_SELECT_SET);
  Ops->WriteRegister(Device, Channel, SPI_REGISTER_CONTROL, Control);
  Ops->AfterAccess(Device);
  gSpiChipSelected = Select;
}

void SpiSelectChip(FlashDevice *Device, UINT32 Channel) { SpiChangeChipSelect(Device, Channel, TRUE); }

void SpiDeselectChip(FlashDevice *Device, UINT32 Channel) { SpiChangeChipSelect(Device, Channel, FALSE); }

void SpiReceiveByte(FlashDevice *Device, UINT32 Channel, UINT8 *Value) {
  Device->Ops->ReadRegister(Device, Channel, SPI_REGISTER_RECEIVE, Value);
}

void SpiSendAddress(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  if (SpiSent(Device, Channel, (UINT8)(Address >> 16)) && SpiSent(Device, Channel, (UINT8)(Address >> 8))) {
    SpiSent(Device, Channel, (UINT8)Address);
  }
}
