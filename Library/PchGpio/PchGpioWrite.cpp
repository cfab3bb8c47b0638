// Pad and group register writes, the lock handling around them, and the packed pad
// settings that let one field of a pad change while the rest is written back as read.
#include <Library/IoLib.h>

#include "Library/PchGpio/PchGpioInternal.h"

// GpioPadSettings word 0.
static constexpr UINT32 SET_MODE_FLAG = 1u << 0;
static constexpr UINT32 SET_MODE_SHIFT = 1;  // 3 bits
static constexpr UINT32 SET_MODE_BITS = 0x0000000Fu;  // flag and mode
static constexpr UINT32 SET_OWN_FLAG = 1u << 5;
static constexpr UINT32 SET_OWN_HOST_SW = 1u << 6;
static constexpr UINT32 SET_DIR_SHIFT = 7;
static constexpr UINT32 SET_DIR_FIELD = 0x3Fu << SET_DIR_SHIFT;  // bits 12..7
static constexpr UINT32 SET_DIR_FLAG = 1u << 7;
static constexpr UINT32 SET_DIR_TX_DISABLE = 1u << 8;
static constexpr UINT32 SET_DIR_RX_DISABLE = 1u << 9;
static constexpr UINT32 SET_DIR_BITS = 0x00000380u;  // flag, TX and RX disable
static constexpr UINT32 SET_INV_FLAG = 1u << 10;
static constexpr UINT32 SET_INV_RX_INVERT = 1u << 11;
static constexpr UINT32 SET_INV_BITS = 0x00000C00u;
static constexpr UINT32 SET_TX_FLAG = 1u << 13;
static constexpr UINT32 SET_TX_STATE = 1u << 14;
static constexpr UINT32 SET_TX_BITS = 0x00006000u;
static constexpr UINT32 SET_ROUTE_FLAG = 1u << 15;
static constexpr UINT32 SET_ROUTE_NMI = 1u << 16;
static constexpr UINT32 SET_ROUTE_SMI = 1u << 17;
static constexpr UINT32 SET_ROUTE_SCI = 1u << 18;
static constexpr UINT32 SET_ROUTE_BITS = 0x000F8000u;  // flag and the four routes
static constexpr UINT32 SET_RX_EVENT_FLAG = 1u << 20;
static constexpr UINT32 SET_RX_EVENT_SHIFT = 21;  // 2 bits
static constexpr UINT32 SET_RX_EVENT_BITS = 0x00700000u;
static constexpr UINT32 SET_RESET_SHIFT = 24;
static constexpr UINT32 SET_RESET_TESTED_BITS = 0x3F000000u;  // bits 29..24
// GpioPadSettings word 1.
static constexpr UINT32 SET_TERM_FLAG = 1u << 0;
static constexpr UINT32 SET_TERM_SHIFT = 1;  // 4 bits
static constexpr UINT32 SET_TERM_BITS = 0x0000001Fu;
static constexpr UINT32 SET_LOCK_VALID = 1u << 9;
static constexpr UINT32 SET_LOCK_CFG_OPEN = 1u << 10;
static constexpr UINT32 SET_LOCK_TX_OPEN = 1u << 11;
static constexpr UINT32 SET_LOCK_FIELDS = 0x00001C00u;  // bits 12..10
static constexpr UINT32 SET_RXRAW_FLAG = 1u << 13;
static constexpr UINT32 SET_RXRAW_OVERRIDE = 1u << 14;
static constexpr UINT32 SET_RXRAW_BITS = 0x00006000u;

// PAD_CFG_DW0 field positions.
static constexpr UINT32 DW0_PAD_MODE_SHIFT = 10;
static constexpr UINT32 DW0_ROUTE_SHIFT = 17;  // NMI, SMI, SCI, IOxAPIC at 17..20
static constexpr UINT32 DW0_ROUTE_BITS = 0x001E0000u;
static constexpr UINT32 DW0_RX_EVENT_SHIFT = 25;
static constexpr UINT32 DW0_PAD_RESET_SHIFT = 30;
static constexpr UINT32 DW1_TERMINATION_SHIFT = 10;

// Reset-domain codes of GpioPadSettings and the pad reset configuration they stand
// for. Code 0 asks for no change; codes missing here are refused.
struct GpioResetDomain {
  UINT8 Code;
  UINT8 PadReset;
};
static constexpr GpioResetDomain GpioResetDomains[] = {{0x00, 0}, {0x01, 0}, {0x03, 1}, {0x05, 2}};
// Pad reset configuration (DW0 bits 31..30) to code, as read.
static constexpr UINT8 GpioResetCodeOfPadReset[4] = {0x01, 0x03, 0x05, 0x00};

// ---------------------------------------------------------------------------
// Lock registers

EFI_STATUS GpioModifyLockReg(GpioRegKind Kind, GpioGroupId Group, UINT32 Dword, UINT32 AndMask, UINT32 OrMask) {
  UINT32 Current = 0;
  EFI_STATUS Status;
  if (Kind == RegCfgLock) {
    Status = GpioReadCfgLock(Group, Dword, &Current);
  } else if (Kind == RegTxLock) {
    Status = GpioReadTxLock(Group, Dword, &Current);
  } else {
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    Current = 0;
  }
  // A group index beyond the table has no lock register to address.
  const GpioGroupRecord *Row = GpioGroupRow(GpioGroupIndex(Group));
  if (Row == NULL) {
    return EFI_UNSUPPORTED;
  }
  const GpioRegKindInfo *Info = GpioRegKindLookup(Kind);
  UINT16 Field = Row->*Info->Field;
  if (Field == GPIO_NO_REGISTER) {
    return EFI_UNSUPPORTED;
  }
  UINT8 Response;
  return P2sbSendMessage((UINT8)Row->PortId, Field + Dword * Info->Stride, P2SB_OPCODE_GPIO_LOCK_WRITE,
                         (Current & AndMask) | OrMask, &Response);
}

static EFI_STATUS GpioChangeLock(GpioRegKind Kind, GpioGroupId Group, UINT32 Dword, UINT32 AndMask, UINT32 OrMask) {
  if (!GpioGroupDwordExists(Group, Dword)) {
    return EFI_INVALID_PARAMETER;
  }
  return GpioModifyLockReg(Kind, Group, Dword, AndMask, OrMask);
}

EFI_STATUS GpioCfgUnlock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits) {
  return GpioChangeLock(RegCfgLock, Group, Dword, ~PadBits, 0);
}

EFI_STATUS GpioCfgLock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits) {
  return GpioChangeLock(RegCfgLock, Group, Dword, 0xFFFFFFFF, PadBits);
}

EFI_STATUS GpioTxUnlock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits) {
  return GpioChangeLock(RegTxLock, Group, Dword, ~PadBits, 0);
}

EFI_STATUS GpioTxLock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits) {
  return GpioChangeLock(RegTxLock, Group, Dword, 0xFFFFFFFF, PadBits);
}

// ---------------------------------------------------------------------------
// Pad and group register writes

// The first error of a sequence of steps that all run.
static EFI_STATUS GpioFirstError(EFI_STATUS Earlier, EFI_STATUS Later) { return EFI_ERROR(Earlier) ? Earlier : Later; }

EFI_STATUS GpioWritePadDword(GpioPadId Pad, UINT32 Dword, UINT32 AndMask, UINT32 OrMask) {
  UINT32 Changing = ~AndMask | OrMask;
  GpioGroupId Group = Pad >> 16;
  UINT32 LockDword = GpioPadNumber(Pad) / 32;
  UINT32 PadBit = 1u << (GpioPadNumber(Pad) % 32);
  BOOLEAN CfgOpened = FALSE;
  BOOLEAN TxOpened = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Lock;

  // PADCFGLOCK guards the configuration, PADCFGLOCKTX the output state (bit 0). The
  // write goes ahead even when an unlock fails; the lock then drops what it guards,
  // and the unlock's error is returned so that the write is not taken as done.
  if ((Changing & ~GPIO_DW0_TX_STATE) != 0 && GpioPadExists(Pad)) {
    GpioReadGroupReg(RegCfgLock, Group, LockDword, &Lock);
    if ((Lock & PadBit) != 0) {
      Status = GpioCfgUnlock(Group, LockDword, PadBit);
      CfgOpened = TRUE;
    }
  }
  if ((Changing & GPIO_DW0_TX_STATE) != 0 && GpioPadExists(Pad)) {
    GpioReadGroupReg(RegTxLock, Group, LockDword, &Lock);
    if ((Lock & PadBit) != 0) {
      Status = GpioFirstError(Status, GpioTxUnlock(Group, LockDword, PadBit));
      TxOpened = TRUE;
    }
  }

  UINTN Address;
  if (GpioPadCfgAddress(Pad, Dword, &Address)) {
    MmioWrite32(Address, (MmioRead32(Address) & AndMask) | OrMask);
  }

  if (CfgOpened) {
    GpioCfgLock(Group, LockDword, PadBit);
  }
  if (TxOpened) {
    GpioTxLock(Group, LockDword, PadBit);
  }
  return Status;
}

void GpioWriteGroupReg(GpioRegKind Kind, GpioGroupId Group, UINT32 Dword, UINT32 AndMask, UINT32 OrMask) {
  if ((UINT32)Kind > RegNmiEn) {
    return;
  }
  const GpioGroupRecord *Row = GpioGroupRow(GpioGroupIndex(Group));
  if (Row == NULL) {
    return;
  }
  const GpioRegKindInfo *Info = GpioRegKindLookup(Kind);
  UINT16 Field = Row->*Info->Field;
  if (Field == GPIO_NO_REGISTER) {
    return;
  }

  // The enable bits of a pad are locked with its configuration: open every locked
  // pad of the dword when the write touches one of them.
  UINT32 Locked = 0;
  if (Info->LockedWithPadConfig) {
    if (EFI_ERROR(GpioReadCfgLock(Group, Dword, &Locked))) {
      Locked = 0;
    }
    if (Locked != 0) {
      if ((Locked & (~AndMask | OrMask)) != 0) {
        if (EFI_ERROR(GpioCfgUnlock(Group, Dword, Locked))) {
          return;
        }
      } else {
        Locked = 0;
      }
    }
  }

  UINTN Address = GpioRegisterAddress(Row, Field + Dword * Info->Stride);
  MmioWrite32(Address, (MmioRead32(Address) & AndMask) | OrMask);

  if (Locked != 0) {
    GpioCfgLock(Group, Dword, Locked);
  }
}

// ---------------------------------------------------------------------------
// Packed settings

void GpioSettingsFromRegs(UINT32 Dw0, UINT32 Dw1, UINT32 Dw2, GpioPadSettings *Settings) {
  (void)Dw2;
  UINT32 W0 = Settings->W0;
  UINT32 W1 = Settings->W1;

  W0 = (W0 & 0x00FFFFFFu) | ((UINT32)GpioResetCodeOfPadReset[Dw0 >> DW0_PAD_RESET_SHIFT] << SET_RESET_SHIFT);

  // Direction, routing and RX event, each with its change flag.
  W0 &= ~(0x00001F00u | 0x000F0000u | 0x00E00000u);
  W0 |= SET_DIR_FLAG | (Dw0 & (GPIO_DW0_TX_DISABLE | GPIO_DW0_RX_DISABLE));
  W0 |= SET_ROUTE_FLAG | (((Dw0 & DW0_ROUTE_BITS) >> DW0_ROUTE_SHIFT) << 16);
  W0 |= SET_RX_EVENT_FLAG | (((Dw0 >> DW0_RX_EVENT_SHIFT) & 0x3) << SET_RX_EVENT_SHIFT);
  // The RX inversion matters only while the receiver is enabled.
  if ((Dw0 & GPIO_DW0_RX_DISABLE) == 0) {
    W0 |= SET_INV_FLAG | ((Dw0 & GPIO_DW0_RX_INVERT) != 0 ? SET_INV_RX_INVERT : 0);
  }

  // Pad mode and output state.
  W0 &= ~(0x0000001Eu | SET_TX_STATE);
  W0 |= SET_MODE_FLAG | (((Dw0 & GPIO_DW0_PAD_MODE) >> DW0_PAD_MODE_SHIFT) << SET_MODE_SHIFT);
  W0 |= SET_TX_FLAG | ((Dw0 & GPIO_DW0_TX_STATE) != 0 ? SET_TX_STATE : 0);

  // Termination and RX raw override.
  W1 &= ~(0x000001FEu | 0x003FC000u);
  W1 |= SET_TERM_FLAG | (((Dw1 & GPIO_DW1_TERMINATION) >> DW1_TERMINATION_SHIFT) << SET_TERM_SHIFT);
  W1 |= SET_RXRAW_FLAG | ((Dw0 & GPIO_DW0_RX_RAW_OVERRIDE) != 0 ? SET_RXRAW_OVERRIDE : 0);

  Settings->W0 = W0;
  Settings->W1 = W1;
}

void GpioSettingsToRegs(GpioPadSettings Settings, UINT32 Value[4], UINT32 Mask[4]) {
  UINT32 W0 = Settings.W0;
  UINT32 W1 = Settings.W1;

  // An unknown reset-domain code refuses the whole request.
  UINT32 Code = W0 >> SET_RESET_SHIFT;
  const GpioResetDomain *Reset = NULL;
  for (const GpioResetDomain &Entry : GpioResetDomains) {
    if (Entry.Code == Code) {
      Reset = &Entry;
      break;
    }
  }
  if (Reset == NULL) {
    return;
  }
  if ((W0 & SET_RESET_TESTED_BITS) != 0) {
    Mask[0] |= GPIO_DW0_PAD_RESET;
    Value[0] |= (UINT32)Reset->PadReset << DW0_PAD_RESET_SHIFT;
  }
  if ((W0 & SET_RX_EVENT_BITS) != 0) {
    Mask[0] |= GPIO_DW0_RX_EVENT;
    Value[0] |= ((W0 >> SET_RX_EVENT_SHIFT) & 0x3) << DW0_RX_EVENT_SHIFT;
  }
  if ((W0 & SET_ROUTE_BITS) != 0) {
    Mask[0] |= DW0_ROUTE_BITS;
    Value[0] |= ((W0 >> 16) & 0xF) << DW0_ROUTE_SHIFT;
  }
  if ((W0 & SET_DIR_BITS) != 0) {
    Mask[0] |= GPIO_DW0_TX_DISABLE | GPIO_DW0_RX_DISABLE;
    Value[0] |= W0 & (SET_DIR_TX_DISABLE | SET_DIR_RX_DISABLE);
  }
  if ((W0 & SET_INV_BITS) != 0) {
    Mask[0] |= GPIO_DW0_RX_INVERT;
    Value[0] |= (W0 & SET_INV_RX_INVERT) != 0 ? GPIO_DW0_RX_INVERT : 0;
  }
  if ((W0 & SET_TX_BITS) != 0) {
    Mask[0] |= GPIO_DW0_TX_STATE;
    Value[0] |= (W0 & SET_TX_STATE) != 0 ? GPIO_DW0_TX_STATE : 0;
  }
  if ((W1 & SET_RXRAW_BITS) != 0) {
    Mask[0] |= GPIO_DW0_RX_RAW_OVERRIDE;
    Value[0] |= (W1 & SET_RXRAW_OVERRIDE) != 0 ? GPIO_DW0_RX_RAW_OVERRIDE : 0;
  }
  if ((W0 & SET_MODE_BITS) != 0) {
    Mask[0] |= GPIO_DW0_PAD_MODE;
    Value[0] |= ((W0 >> SET_MODE_SHIFT) & 0x7) << DW0_PAD_MODE_SHIFT;
  }
  if ((W1 & SET_TERM_BITS) != 0) {
    Mask[1] |= GPIO_DW1_TERMINATION;
    Value[1] |= ((W1 >> SET_TERM_SHIFT) & 0xF) << DW1_TERMINATION_SHIFT;
  }
}

// The pad exists and belongs to the host.
static BOOLEAN GpioPadIsHostOwned(GpioPadId Pad) {
  UINT32 Owner;
  if (!GpioPadExists(Pad)) {
    return FALSE;
  }
  return GpioReadPadOwner(Pad, &Owner) == EFI_SUCCESS && Owner == 0;
}

EFI_STATUS GpioReadPadSettings(GpioPadId Pad, GpioPadSettings *Settings) {
  if (!GpioPadIsHostOwned(Pad)) {
    return EFI_UNSUPPORTED;
  }
  GpioGroupId Group = Pad >> 16;
  UINT32 LockDword = GpioPadNumber(Pad) / 32;
  UINT32 Bit = GpioPadNumber(Pad) % 32;
  UINT32 Dw0 = GpioReadPadDword(Pad, 0);
  UINT32 Dw1 = GpioReadPadDword(Pad, 1);
  UINT32 Dw2 = GpioReadPadDword(Pad, 2);
  GpioSettingsFromRegs(Dw0, Dw1, Dw2, Settings);

  UINT32 Value;
  GpioReadGroupReg(RegHostSwOwn, Group, LockDword, &Value);
  Settings->W0 = (Settings->W0 & ~SET_OWN_HOST_SW) | SET_OWN_FLAG | (((Value >> Bit) & 1) << 6);

  GpioReadGroupReg(RegCfgLock, Group, LockDword, &Value);
  Settings->W1 = (Settings->W1 & ~SET_LOCK_FIELDS) | SET_LOCK_VALID | ((~(Value >> Bit) & 1) << 10);

  GpioReadGroupReg(RegTxLock, Group, LockDword, &Value);
  Settings->W1 = (Settings->W1 & ~SET_LOCK_TX_OPEN) | SET_LOCK_VALID | ((~(Value >> Bit) & 1) << 11);
  return EFI_SUCCESS;
}

EFI_STATUS GpioApplyPadSettings(GpioPadId Pad, GpioPadSettings Settings) {
  UINT32 Value[4] = {0, 0, 0, 0};
  UINT32 Mask[4] = {0, 0, 0, 0};
  if (!GpioPadIsHostOwned(Pad)) {
    return EFI_UNSUPPORTED;
  }
  UINT32 W0 = Settings.W0;
  UINT32 W1 = Settings.W1;
  BOOLEAN Routing = (W0 & SET_ROUTE_FLAG) != 0;

  // Routing to SCI is taken only on a pad whose configuration is known to be open.
  if (Routing && (W0 & SET_ROUTE_SCI) != 0 &&
      (W1 & (SET_LOCK_VALID | SET_LOCK_CFG_OPEN)) != (SET_LOCK_VALID | SET_LOCK_CFG_OPEN)) {
    return EFI_INVALID_PARAMETER;
  }

  // A pad dword that a closed lock dropped fails the call, after the rest has been
  // written as usual.
  GpioSettingsToRegs(Settings, Value, Mask);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Dword = 0; Dword < 3; Dword++) {
    Status = GpioFirstError(Status, GpioWritePadDword(Pad, Dword, ~Mask[Dword], Value[Dword]));
  }

  GpioGroupId Group = Pad >> 16;
  UINT32 LockDword = GpioPadNumber(Pad) / 32;
  UINT32 PadBit = 1u << (GpioPadNumber(Pad) % 32);
  UINT32 RouteMask = Routing ? PadBit : 0;

  // A pad routed to SMI must be owned by host software.
  if (Routing && (W0 & SET_ROUTE_SMI) != 0) {
    GpioWriteGroupReg(RegHostSwOwn, Group, LockDword, ~PadBit, PadBit);
  } else {
    GpioWriteGroupReg(RegHostSwOwn, Group, LockDword, ~((W0 & SET_OWN_FLAG) != 0 ? PadBit : 0),
                      (W0 & SET_OWN_HOST_SW) != 0 ? PadBit : 0);
  }

  GpioWriteGroupReg(RegGpeEn, Group, LockDword, ~RouteMask, (W0 & SET_ROUTE_SCI) != 0 ? PadBit : 0);

  const GpioGroupRecord *Row = GpioGroupRow(GpioPadGroupIndex(Pad));
  if (Row == NULL) {
    return GpioFirstError(Status, EFI_UNSUPPORTED);  // the series read differently just now: no such row
  }
  if (Row->NmiEnReg != GPIO_NO_REGISTER) {
    GpioWriteGroupReg(RegNmiEn, Group, LockDword, ~RouteMask, (W0 & SET_ROUTE_NMI) != 0 ? PadBit : 0);
  } else if ((W0 & SET_ROUTE_NMI) != 0) {
    return GpioFirstError(Status, EFI_UNSUPPORTED);
  }

  if (Row->SmiStsReg != GPIO_NO_REGISTER) {
    GpioWriteGroupReg(RegSmiEn, Group, LockDword, ~RouteMask, (W0 & SET_ROUTE_SMI) != 0 ? PadBit : 0);
  } else if ((W0 & SET_ROUTE_SMI) != 0) {
    return GpioFirstError(Status, EFI_UNSUPPORTED);
  }
  return Status;
}

EFI_STATUS GpioChangePadDirection(GpioPadId Pad, UINT32 Direction) {
  GpioPadSettings Settings = {0, 0};
  EFI_STATUS Status = GpioReadPadSettings(Pad, &Settings);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Direction != GPIO_DIRECTION_OUTPUT && Direction != GPIO_DIRECTION_INPUT) {
    return EFI_INVALID_PARAMETER;
  }
  Settings.W0 = (Settings.W0 & ~SET_DIR_FIELD) | (Direction << SET_DIR_SHIFT);
  return GpioApplyPadSettings(Pad, Settings);
}
