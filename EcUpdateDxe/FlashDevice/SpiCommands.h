// The SPI-device operations of the flash device (table entries 0 to 32): the EC's
// byte-wide SPI master reached through an EC memory window, and the flash commands
// built on it. Each takes the device it is called through first and, except Delay,
// AfterAccess, PrepareOpcodes and TranslateAddress, a channel second, and calls the
// operations it uses through that device's table. Opcodes come from the current
// opcode record (SpiPart.h), except the fixed fast-read opcode.
//
// Channels: 4 reaches the SPI master through EC memory window 0xAA1..0xAA3, 1
// through window 0xAA5..0xAA7; on any other channel a register access does nothing
// (a read leaves the caller's byte as it was).
//
// A part or master that stops answering: a transfer that never ends (16,777,215
// reads of register 5) or a part that never reports ready (65,535 status reads)
// closes an open chip select once and sets gFlashNotAnswering. Every sequence
// returns as soon as it sees the flag after a wait, so the flash operation that
// runs ends there, and no flash operation touches the part again while it is set.
#pragma once
#include <Uefi.h>

#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

// The SPI master's registers by the number the operations pass; the EC address is
// 0x0A00 + 0x1A + the number.
enum : UINT8 {
  SPI_REGISTER_RECEIVE = 3,   // the byte the part shifted out in the last transfer
  SPI_REGISTER_TRANSMIT = 4,  // writing a byte starts a one-byte transfer
  SPI_REGISTER_CONTROL = 5,   // bit 1: transfer in progress; bits 0, 3, 4: chip select
};
inline constexpr UINT8 SPI_REGISTER_EC_ADDRESS_HIGH = 0x0A;
inline constexpr UINT8 SPI_REGISTER_EC_ADDRESS_BASE = 0x1A;

// Set when the part or the SPI master stopped answering; never cleared while the
// image runs.
extern BOOLEAN gFlashNotAnswering;
// Whether SelectChip was the last chip-select change (a chip select is open).
extern BOOLEAN gSpiChipSelected;

// Ends the operation on a part or master that does not answer: closes an open chip
// select and sets gFlashNotAnswering.
void SpiStopNotAnswering(FlashDevice *Device, UINT32 Channel);

// SendByte and SendAddress through the device's table; FALSE when the part stopped
// answering and the sequence must end.
inline BOOLEAN SpiSent(FlashDevice *Device, UINT32 Channel, UINT8 Value) {
  Device->Ops->SendByte(Device, Channel, Value);
  return !gFlashNotAnswering;
}
inline BOOLEAN SpiAddressSent(FlashDevice *Device, UINT32 Channel, UINT64 Address) {
  Device->Ops->SendAddress(Device, Channel, Address);
  return !gFlashNotAnswering;
}

// Register and byte layer.
void SpiDelay(FlashDevice *Device);
void SpiReadRegister(FlashDevice *Device, UINT32 Channel, UINT8 Register, UINT8 *Value);
void SpiWriteRegister(FlashDevice *Device, UINT32 Channel, UINT8 Register, UINT8 Value);
void SpiWaitTransferDone(FlashDevice *Device, UINT32 Channel);
void SpiWaitDataReady(FlashDevice *Device, UINT32 Channel);
void SpiSendByte(FlashDevice *Device, UINT32 Channel, UINT8 Value);
void SpiSelectChip(FlashDevice *Device, UINT32 Channel);
void SpiDeselectChip(FlashDevice *Device, UINT32 Channel);
void SpiReceiveByte(FlashDevice *Device, UINT32 Channel, UINT8 *Value);
void SpiSendAddress(FlashDevice *Device, UINT32 Channel, UINT64 Address);

// Command layer.
void SpiWriteEnable(FlashDevice *Device, UINT32 Channel);
UINT8 SpiReadStatus(FlashDevice *Device, UINT32 Channel);
void SpiWriteStatus(FlashDevice *Device, UINT32 Channel, UINT8 Value);
UINT8 SpiReadByte(FlashDevice *Device, UINT32 Channel, UINT64 Address);
UINT8 SpiFastReadByte(FlashDevice *Device, UINT32 Channel, UINT64 Address);
void SpiUnprotect(FlashDevice *Device, UINT32 Channel, UINT64 Address);
void SpiWaitReadyBounded(FlashDevice *Device, UINT32 Channel);
void SpiWaitReady(FlashDevice *Device, UINT32 Channel);
UINT32 SpiTranslateAddress(FlashDevice *Device, UINT64 Address);

// Data layer.
void SpiReadData(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length);
void SpiWriteData(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length);
void SpiEraseSectors(FlashDevice *Device, UINT32 Channel, UINT64 Address);
void SpiProgramPages(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length);
BOOLEAN SpiBlankCheck(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *NotBlank, EFI_STATUS *Status);
// The report of a blank check or comparison: *Status EFI_DEVICE_ERROR and *Flag 1
// when Failed, else EFI_SUCCESS and 0; a pointer not given is skipped.
void SpiReportCheck(BOOLEAN Failed, UINT8 *Flag, EFI_STATUS *Status);
BOOLEAN SpiCompareData(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length,
                       UINT8 *Differs, EFI_STATUS *Status);
