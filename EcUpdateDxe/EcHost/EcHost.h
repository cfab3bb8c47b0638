// The EC host interface: the EC's command/data ports (ACPI embedded-controller
// interface) selected by channel, with busy-waits bounded by counts of polls; the
// two EC memory windows; and EcRunSequence, which runs a fixed record of up to five
// steps. Every access is an 8-bit port access; waiting is done by writes to the
// delay port 0xEB, never by a timer.
//
// Results of the command/data operations are signed 64-bit: 0 for success, -1 when
// the EC did not free its input side (or had no byte for us) in time.
#pragma once
#include <Uefi.h>

typedef INT64 EC_HOST_STATUS;
inline constexpr EC_HOST_STATUS EC_HOST_SUCCESS = 0;
inline constexpr EC_HOST_STATUS EC_HOST_TIMEOUT = -1;

// One row of EcPortTable.
struct EcPorts {
  UINT8 CommandPort;
  UINT8 StatusPort;
  UINT8 DataPort;
};

// Rows 0..5 are channels; row 6 only ends the table and is never used as one. Every
// caller in this driver uses channel 4.
inline constexpr UINT32 EC_CHANNEL_COUNT = 6;
inline constexpr UINT32 EC_CHANNEL = 4;
inline constexpr EcPorts EcPortTable[EC_CHANNEL_COUNT + 1] = {
    {0x66, 0x66, 0x62}, {0x66, 0x66, 0x62}, {0x6E, 0x6E, 0x6A}, {0x66, 0x66, 0x62},
    {0x66, 0x66, 0x62}, {0x6C, 0x6C, 0x68}, {0xFF, 0xFF, 0xFF},
};

// An EC memory window: three ports that reach one byte of EC memory (address
// high byte, address low byte, data), with no handshake.
struct EcMemoryWindow {
  UINT32 Channel;
  UINT16 AddressHighPort;
  UINT16 AddressLowPort;
  UINT16 DataPort;
};
inline constexpr EcMemoryWindow EcMemoryWindowTable[] = {
    {4, 0xAA1, 0xAA2, 0xAA3},
    {1, 0xAA5, 0xAA6, 0xAA7},
};
// The channel's memory window; NULL for a channel that has none.
const EcMemoryWindow *EcFindMemoryWindow(UINT32 Channel);

// A fixed EC command sequence. A field equal to EC_SEQUENCE_ABSENT is a step that
// is not taken.
//   Prerequisite  low byte selects a record to run first (0 EcSeqBase, 1 EcSeqEnter,
//                 2 EcSeqEnterAlt; other values: none)
//   ClearBits     high byte R, low byte M: EC memory byte 0x18RR loses the bits of M
//   Command       low byte sent as a command byte
//   Data          low byte sent as a data byte
//   SetBits       as ClearBits, but the bits of M are set
struct EcSequence {
  UINT16 Prerequisite;
  UINT16 ClearBits;
  UINT16 Command;
  UINT16 Data;
  UINT16 SetBits;
};
static_assert(__builtin_offsetof(EcSequence, ClearBits) == 2 && __builtin_offsetof(EcSequence, Command) == 4 &&
              __builtin_offsetof(EcSequence, Data) == 6 && __builtin_offsetof(EcSequence, SetBits) == 8 &&
              sizeof(EcSequence) == 10);

inline constexpr UINT16 EC_SEQUENCE_ABSENT = 0xFFFF;

// The sequences that other records name as their prerequisite.
// Clear bit 0 of EC memory 0x1814, then command 0xA2.
inline constexpr EcSequence EcSeqBase = {EC_SEQUENCE_ABSENT, 0x1401, 0x00A2, EC_SEQUENCE_ABSENT, EC_SEQUENCE_ABSENT};
// EcSeqBase, command 0xA0, data 0x01, the long wait, set bit 0 of EC memory 0x1814.
inline constexpr EcSequence EcSeqEnter = {0x0000, EC_SEQUENCE_ABSENT, 0x00A0, 0x0001, 0x1401};
// EcSeqBase, command 0xA3, data 0x01.
inline constexpr EcSequence EcSeqEnterAlt = {0x0000, EC_SEQUENCE_ABSENT, 0x00A3, 0x0001, EC_SEQUENCE_ABSENT};

// 30 pairs of writes, 0x55 then 0xAA, to the delay port 0xEB.
void EcIoDelay();
// Up to 1024 polls of the channel's status port, each busy one followed by
// EcIoDelay; TRUE as soon as status bits 1 and 2 (input buffer full) are both
// clear. A channel number that is not in EcPortTable has no input side to wait
// for: FALSE, without any access.
BOOLEAN EcWaitInputFree(UINT32 Channel);
// Up to 1024 polls of channel 4's status port for a byte from the EC (status bit 0,
// output buffer full), each empty one followed by EcIoDelay; then the byte is read from channel 4's data port. FALSE
// when no byte came (*Value is left as it was).
BOOLEAN EcReadData(UINT8 *Value);
// Waits for the input side, writes the byte to the channel's command (data) port and
// waits again: -1 when either wait runs out (after the first, nothing is written).
EC_HOST_STATUS EcWriteCommand(UINT32 Channel, UINT8 Command);
EC_HOST_STATUS EcWriteData(UINT32 Channel, UINT8 Data);
// ACPI register read on channel 4: command 0x80, the register number, the reply.
// Stops at the first step that times out and returns -1.
EC_HOST_STATUS EcReadRegister(UINT8 Register, UINT8 *Value);
// ACPI register write on channel 4: command 0x81, the register number, the value,
// each only after the previous step succeeded; the status of the last step taken.
EC_HOST_STATUS EcWriteRegister(UINT8 Register, UINT8 Value);
// One byte of EC memory through the channel's memory window (channels 4 and 1), an
// EcIoDelay after each of the three accesses. On a channel without a window nothing
// happens and *Value is not written.
void EcMemoryRead(UINT32 Channel, UINT8 AddressHigh, UINT8 AddressLow, UINT8 *Value);
void EcMemoryWrite(UINT32 Channel, UINT8 AddressHigh, UINT8 AddressLow, UINT8 Value);
// Runs the record's steps in order: prerequisite, clear bits, command, data (with
// the long wait after the update-mode command), set bits. Statuses are ignored; a
// step that times out never stops the sequence. The bit steps act on channel 4 only.
void EcRunSequence(UINT32 Channel, const EcSequence *Sequence);
