// Library-internal declarations of the PCH GPIO library: the module state and the
// helpers that the read and write sides share.
#pragma once
#include "Library/PchGpio/PchGpio.h"

// The PCH-series cache: PchSeriesUnknown (0xFF) at load, the series once recognised.
extern UINT8 gPchSeriesCache;

// Group index (row) of a pad or a group identifier.
inline UINT32 GpioPadGroupIndex(GpioPadId Pad) { return (Pad >> 16) & 0xFF; }
inline UINT32 GpioPadNumber(GpioPadId Pad) { return Pad & 0xFFFF; }
inline UINT32 GpioGroupIndex(GpioGroupId Group) { return Group & 0xFF; }

// The row of the table in force, or NULL when the index lies beyond the table (then
// nothing may be read from the table or from the hardware for it).
const GpioGroupRecord *GpioGroupRow(UINT32 GroupIndex);

// A community register in the sideband window; Offset is taken in 16 bits.
inline UINTN GpioRegisterAddress(const GpioGroupRecord *Row, UINT32 Offset) {
  return PCH_SBREG_BASE | ((UINTN)(Row->PortId & 0xFF) << 16) | (UINTN)(Offset & 0xFFFF);
}

// The register of a per-group kind: its field in the record and the distance
// between the dwords of 32 pads. Field is NULL for kinds that name no register.
struct GpioRegKindInfo {
  UINT16 GpioGroupRecord::*Field;
  UINT32 Stride;
  BOOLEAN LockedWithPadConfig;  // enable bits that PADCFGLOCK also locks
};
const GpioRegKindInfo *GpioRegKindLookup(GpioRegKind Kind);

// PAD_CFG dword address of a pad; FALSE when its group index lies beyond the table.
BOOLEAN GpioPadCfgAddress(GpioPadId Pad, UINT32 Dword, UINTN *Address);
