// Sideband messages through the P2SB bridge (bus 0, device 31, function 1), whose
// configuration space is reached at a fixed address of the PCI Express
// configuration window. The GPIO lock registers change only this way.
#include <Library/IoLib.h>

#include "Library/PchGpio/PchGpio.h"

static constexpr UINTN P2SB_CONFIG_BASE = 0xE00F9000;
static constexpr UINTN P2SB_VENDOR_ID = P2SB_CONFIG_BASE + 0x00;     // 16 bits
static constexpr UINTN P2SB_SBI_ADDRESS = P2SB_CONFIG_BASE + 0xD0;   // 32: port 31..24, offset 15..0
static constexpr UINTN P2SB_SBI_DATA = P2SB_CONFIG_BASE + 0xD4;      // 32
static constexpr UINTN P2SB_SBI_STATUS = P2SB_CONFIG_BASE + 0xD8;    // 16: see below
static constexpr UINTN P2SB_SBI_ROUTING = P2SB_CONFIG_BASE + 0xDA;   // 16
static constexpr UINTN P2SB_SBI_EXT_ADDRESS = P2SB_CONFIG_BASE + 0xDC;  // 32: offset 31..16

// Status and control word: bit 0 busy (writing 1 starts the message), bits 2..1
// response status, bit 7 posted, bits 15..8 opcode.
static constexpr UINT16 P2SB_SBI_BUSY = 1u << 0;
static constexpr UINT16 P2SB_SBI_KEEP_ON_OPCODE = 0x007F;
static constexpr UINT16 P2SB_SBI_ROUTING_VALUE = 0xF000;
static constexpr UINT16 P2SB_VENDOR_ID_HIDDEN = 0xFFFF;
// Response byte while a started message has not completed.
static constexpr UINT8 P2SB_RESPONSE_PENDING = 4;

// Opcodes the bridge is asked to carry.
static constexpr UINT8 P2sbOpcodes[] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x07, P2SB_OPCODE_GPIO_LOCK_WRITE};

// Polls the status word until the busy bit clears, at most P2SB_MAX_POLLS reads.
static BOOLEAN P2sbWaitIdle(UINT16 *Status) {
  for (UINT32 Poll = 0; Poll < P2SB_MAX_POLLS; Poll++) {
    *Status = MmioRead16(P2SB_SBI_STATUS);
    if ((*Status & P2SB_SBI_BUSY) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS P2sbSendMessage(UINT8 PortId, UINT32 Offset, UINT32 Opcode, UINT32 Data, UINT8 *Response) {
  BOOLEAN Accepted = FALSE;
  for (UINT8 Known : P2sbOpcodes) {
    if (Opcode == Known) {
      Accepted = TRUE;
      break;
    }
  }
  if (!Accepted) {
    return EFI_INVALID_PARAMETER;
  }
  if (MmioRead16(P2SB_VENDOR_ID) == P2SB_VENDOR_ID_HIDDEN) {
    return EFI_DEVICE_ERROR;
  }

  UINT16 Status;
  if (!P2sbWaitIdle(&Status)) {
    return EFI_TIMEOUT;
  }
  *Response = P2SB_RESPONSE_PENDING;

  MmioWrite32(P2SB_SBI_ADDRESS, ((UINT32)PortId << 24) | (Offset & 0xFFFF));
  MmioWrite32(P2SB_SBI_EXT_ADDRESS, Offset >> 16);
  MmioWrite16(P2SB_SBI_STATUS, (UINT16)((MmioRead16(P2SB_SBI_STATUS) & P2SB_SBI_KEEP_ON_OPCODE) | (Opcode << 8)));
  MmioWrite16(P2SB_SBI_ROUTING, P2SB_SBI_ROUTING_VALUE);
  MmioWrite32(P2SB_SBI_DATA, Data);
  MmioWrite16(P2SB_SBI_STATUS, (UINT16)(MmioRead16(P2SB_SBI_STATUS) | P2SB_SBI_BUSY));

  if (!P2sbWaitIdle(&Status)) {
    return EFI_TIMEOUT;
  }
  *Response = (UINT8)((Status >> 1) & 0x3);
  return *Response != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
