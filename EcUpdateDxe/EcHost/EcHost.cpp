#include "EcUpdateDxe/EcHost/EcHost.h"

#include <Library/IoLib.h>

// Port 0xEB serves only as a delay: the driver relies on nothing but the time its
// writes take.
static constexpr UINT16 EC_DELAY_PORT = 0xEB;
static constexpr UINT32 EC_DELAY_PAIRS = 30;

void EcIoDelay() {
  for (UINT32 Pair = 0; Pair < EC_DELAY_PAIRS; Pair++) {
    IoWrite8(EC_DELAY_PORT, 0x55);
    IoWrite8(EC_DELAY_PORT, 0xAA);
  }
}

// EC status byte: bit 0, output buffer full (a byte from the EC waits in the data
// port); bits 1 and 2, no byte may be written yet.
static constexpr UINT8 EC_STATUS_OUTPUT_FULL = 0x01;
static constexpr UINT8 EC_STATUS_INPUT_BUSY = 0x06;
static constexpr UINT32 EC_POLL_LIMIT = 1024;

BOOLEAN EcWaitInputFree(UINT32 Channel) {
  if (Channel >= EC_CHANNEL_COUNT) {
    return FALSE;
  }
  const UINT8 StatusPort = EcPortTable[Channel].StatusPort;
  for (UINT32 Poll = 0; Poll < EC_POLL_LIMIT; Poll++) {
    if ((IoRead8(StatusPort) & EC_STATUS_INPUT_BUSY) == 0) {
      return TRUE;
    }
    EcIoDelay();
  }
  return FALSE;
}

BOOLEAN EcReadData(UINT8 *Value) {
  const EcPorts &Ports = EcPortTable[EC_CHANNEL];
  for (UINT32 Poll = 0; Poll < EC_POLL_LIMIT; Poll++) {
    if ((IoRead8(Ports.StatusPort) & EC_STATUS_OUTPUT_FULL) != 0) {
      *Value = IoRead8(Ports.DataPort);
      return TRUE;
    }
    EcIoDelay();
  }
  return FALSE;
}

// The handshake shared by command and data bytes: input side free, the byte,
// input side free again.
static EC_HOST_STATUS EcWriteByte(UINT32 Channel, BOOLEAN ToCommandPort, UINT8 Value) {
  if (!EcWaitInputFree(Channel)) {
    return EC_HOST_TIMEOUT;
  }
  const EcPorts &Ports = EcPortTable[Channel];
  IoWrite8(ToCommandPort ? Ports.CommandPort : Ports.DataPort, Value);
  return EcWaitInputFree(Channel) ? EC_HOST_SUCCESS : EC_HOST_TIMEOUT;
}

EC_HOST_STATUS EcWriteCommand(UINT32 Channel, UINT8 Command) { return EcWriteByte(Channel, TRUE, Command); }

EC_HOST_STATUS EcWriteData(UINT32 Channel, UINT8 Data) { return EcWriteByte(Channel, FALSE, Data); }

// ACPI embedded-controller commands.
static constexpr UINT8 EC_COMMAND_READ = 0x80;
static constexpr UINT8 EC_COMMAND_WRITE = 0x81;

EC_HOST_STATUS EcReadRegister(UINT8 Register, UINT8 *Value) {
  EC_HOST_STATUS Status = EcWriteCommand(EC_CHANNEL, EC_COMMAND_READ);
  if (Status != EC_HOST_SUCCESS) {
    return Status;
  }
  Status = EcWriteData(EC_CHANNEL, Register);
  if (Status != EC_HOST_SUCCESS) {
    return Status;
  }
  return EcReadData(Value) ? EC_HOST_SUCCESS : EC_HOST_TIMEOUT;
}

EC_HOST_STATUS EcWriteRegister(UINT8 Register, UINT8 Value) {
  EC_HOST_STATUS Status = EcWriteCommand(EC_CHANNEL, EC_COMMAND_WRITE);
  if (Status == EC_HOST_SUCCESS) {
    Status = EcWriteData(EC_CHANNEL, Register);
  }
  if (Status == EC_HOST_SUCCESS) {
    Status = EcWriteData(EC_CHANNEL, Value);
  }
  return Status;
}

const EcMemoryWindow *EcFindMemoryWindow(UINT32 Channel) {
  for (const EcMemoryWindow &Window : EcMemoryWindowTable) {
    if (Window.Channel == Channel) {
      return &Window;
    }
  }
  return NULL;
}

// Selects the EC memory address in the window; the data port then reaches that byte.
static void EcSelectMemoryAddress(const EcMemoryWindow &Window, UINT8 AddressHigh, UINT8 AddressLow) {
  IoWrite8(Window.AddressHighPort, AddressHigh);
  EcIoDelay();
  IoWrite8(Window.AddressLowPort, AddressLow);
  EcIoDelay();
}

void EcMemoryRead(UINT32 Channel, UINT8 AddressHigh, UINT8 AddressLow, UINT8 *Value) {
  const EcMemoryWindow *Window = EcFindMemoryWindow(Channel);
  if (Window == NULL) {
    return;
  }
  EcSelectMemoryAddress(*Window, AddressHigh, AddressLow);
  *Value = IoRead8(Window->DataPort);
  EcIoDelay();
}

void EcMemoryWrite(UINT32 Channel, UINT8 AddressHigh, UINT8 AddressLow, UINT8 Value) {
  const EcMemoryWindow *Window = EcFindMemoryWindow(Channel);
  if (Window == NULL) {
    return;
  }
  EcSelectMemoryAddress(*Window, AddressHigh, AddressLow);
  IoWrite8(Window->DataPort, Value);
  EcIoDelay();
}

// The ClearBits and SetBits steps: a read-modify-write of EC memory byte 0x18RR,
// made on channel 4 only.
static constexpr UINT8 EC_SEQUENCE_BITS_PAGE = 0x18;

static void EcChangeSequenceBits(UINT32 Channel, UINT16 Field, BOOLEAN Set) {
  if (Channel != EC_CHANNEL) {
    return;
  }
  const UINT8 Register = (UINT8)(Field >> 8);
  const UINT8 Mask = (UINT8)Field;
  UINT8 Value = 0;
  EcMemoryRead(Channel, EC_SEQUENCE_BITS_PAGE, Register, &Value);
  EcMemoryWrite(Channel, EC_SEQUENCE_BITS_PAGE, Register, Set ? (UINT8)(Value | Mask) : (UINT8)(Value & ~Mask));
}

// The records that a Prerequisite field selects.
static const EcSequence *const EcPrerequisites[] = {&EcSeqBase, &EcSeqEnter, &EcSeqEnterAlt};

// Command 0xA0 with data byte 0x01 asks the EC to start an update; a record that
// sends exactly these is followed by 1000 delays before its last step.
static constexpr UINT16 EC_SEQUENCE_ENTER_COMMAND = 0x00A0;
static constexpr UINT16 EC_SEQUENCE_ENTER_DATA = 0x0001;
static constexpr UINT32 EC_SEQUENCE_LONG_WAIT = 1000;

void EcRunSequence(UINT32 Channel, const EcSequence *Sequence) {
  if (Sequence == NULL) {
    return;
  }
  if (Sequence->Prerequisite != EC_SEQUENCE_ABSENT) {
    const UINT8 Selector = (UINT8)Sequence->Prerequisite;
    // The prerequisite records name no prerequisite but EcSeqBase, which names
    // none, so this recursion is at most two deep.
    if (Selector < sizeof(EcPrerequisites) / sizeof(EcPrerequisites[0])) {
      EcRunSequence(Channel, EcPrerequisites[Selector]);
    }
  }
  if (Sequence->ClearBits != EC_SEQUENCE_ABSENT) {
    EcChangeSequenceBits(Channel, Sequence->ClearBits, FALSE);
  }
  if (Sequence->Command != EC_SEQUENCE_ABSENT) {
    EcWriteCommand(Channel, (UINT8)Sequence->Command);
  }
  if (Sequence->Data != EC_SEQUENCE_ABSENT) {
    EcWriteData(Channel, (UINT8)Sequence->Data);
    // The EC gets this time to start the update whether or not it took the data
    // byte in time.
    if (Sequence->Command == EC_SEQUENCE_ENTER_COMMAND && Sequence->Data == EC_SEQUENCE_ENTER_DATA) {
      for (UINT32 Delay = 0; Delay < EC_SEQUENCE_LONG_WAIT; Delay++) {
        EcIoDelay();
      }
    }
  }
  if (Sequence->SetBits != EC_SEQUENCE_ABSENT) {
    EcChangeSequenceBits(Channel, Sequence->SetBits, TRUE);
  }
}
