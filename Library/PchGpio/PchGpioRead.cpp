// PCH series detection, the group tables and the pad and group register reads.
#include <Library/IoLib.h>

#include "Library/PchGpio/PchGpioInternal.h"

UINT8 gPchSeriesCache = PchSeriesUnknown;

// Shorthand for "the group has no such register" inside the tables.
static constexpr UINT16 NONE = GPIO_NO_REGISTER;

// The group layouts of both series. The board model (Host/Board/Pch.cpp) keeps its
// own copy of these layouts on purpose, written separately from the chip's register
// map: were the model to share this table, a wrong entry here would place the
// model's registers just as wrongly and pass every test of the library.
//
// PortId, PadOwn, HostSwOwn, GpiIs, GpiIe, GpeSts, GpeEn, SmiSts, SmiEn, NmiSts, NmiEn,
// CfgLock, TxLock, PadCfgBase, PadCount.
constexpr GpioGroupRecord GpioGroupTableH[GPIO_GROUP_COUNT_H] = {
    {0x6E, 0x0020, 0x00C0, 0x0100, 0x0120, 0x0140, 0x0160, NONE, NONE, NONE, NONE, 0x0080, 0x0084, 0x0600, 25},
    {0x6E, 0x0030, 0x00C4, 0x0104, 0x0124, 0x0144, 0x0164, 0x0184, 0x01A4, 0x01C4, 0x01E4, 0x0088, 0x008C, 0x0790, 26},
    {0x6D, 0x0020, 0x00C0, 0x0100, 0x0120, 0x0140, 0x0160, 0x0180, 0x01A0, 0x01C0, 0x01E0, 0x0080, 0x0084, 0x0600, 24},
    {0x6D, 0x002C, 0x00C4, 0x0104, 0x0124, 0x0144, 0x0164, 0x0184, 0x01A4, 0x01C4, 0x01E4, 0x0088, 0x008C, 0x0780, 24},
    {0x6B, 0x0038, 0x00C8, 0x0108, 0x0128, 0x0148, 0x0168, 0x0188, 0x01A8, 0x01C8, 0x01E8, 0x0090, 0x0094, 0x0900, 13},
    {0x6B, 0x0040, 0x00CC, 0x010C, 0x012C, 0x014C, 0x016C, NONE, NONE, NONE, NONE, 0x0098, 0x009C, 0x09D0, 24},
    {0x6D, 0x0038, 0x00C8, 0x0108, 0x0128, 0x0148, 0x0168, 0x0188, 0x01A8, NONE, NONE, 0x0090, 0x0094, 0x0900, 8},
    {0x6B, 0x002C, 0x00C4, 0x0104, 0x0124, 0x0144, 0x0164, NONE, NONE, NONE, NONE, 0x0088, 0x008C, 0x0780, 24},
    {0x6A, 0x0030, 0x00C8, 0x0108, 0x0128, 0x0148, 0x0168, 0x0188, 0x01A8, 0x01C8, 0x01E8, 0x0090, 0x0094, 0x0740, 18},
    {0x6A, 0x003C, 0x00CC, 0x010C, 0x012C, 0x014C, 0x016C, NONE, NONE, NONE, NONE, 0x0098, 0x009C, 0x0860, 12},
    {0x6B, 0x0020, 0x00C0, 0x0100, 0x0120, 0x0140, 0x0160, NONE, NONE, NONE, NONE, 0x0080, 0x0084, 0x0600, 24},
    {0x6C, 0x0020, 0x00B0, 0x0100, 0x0120, 0x0140, 0x0160, NONE, NONE, NONE, NONE, 0x0080, 0x0084, 0x0600, 16},
    {0x6D, 0x0040, 0x00D0, 0x0110, 0x0130, 0x0150, 0x0170, NONE, NONE, NONE, NONE, 0x00A0, 0x00A4, 0x0A00, 40},
    {0x6B, 0x004C, 0x00D0, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0x00A0, 0x00A4, 0x0B50, 9},
    {0x6D, 0x003C, 0x00CC, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0x0098, 0x009C, 0x0980, 8},
    {0x6A, 0x0020, 0x00C0, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0x0080, 0x0084, 0x0600, 11},
    {0x6A, 0x0028, 0x00C4, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0x0088, 0x008C, 0x06B0, 9},
};

constexpr GpioGroupRecord GpioGroupTableLp[GPIO_GROUP_COUNT_LP] = {
    {0x6E, 0x0020, 0x00B0, 0x0100, 0x0120, 0x0140, 0x0160, NONE, NONE, NONE, NONE, 0x0080, 0x0084, 0x0600, 25},
    {0x6E, 0x0030, 0x00B4, 0x0104, 0x0124, 0x0144, 0x0164, 0x0184, 0x01A4, 0x01C4, 0x01E4, 0x0088, 0x008C, 0x0790, 26},
    {0x6A, 0x0020, 0x00B0, 0x0100, 0x0120, 0x0140, 0x0160, 0x0180, 0x01A0, 0x01C0, 0x01E0, 0x0080, 0x0084, 0x0600, 24},
    {0x6D, 0x0020, 0x00B0, 0x0100, 0x0120, 0x0140, 0x0160, 0x0180, 0x01A0, 0x01C0, 0x01E0, 0x0080, 0x0084, 0x0600, 24},
    {0x6A, 0x002C, 0x00B4, 0x0104, 0x0124, 0x0144, 0x0164, 0x0184, 0x01A4, 0x01C4, 0x01E4, 0x0088, 0x008C, 0x0780, 24},
    {0x6D, 0x0030, 0x00B4, 0x0104, 0x0124, 0x0144, 0x0164, NONE, NONE, NONE, NONE, 0x0088, 0x008C, 0x0790, 24},
    {0x6E, 0x0040, 0x00B8, 0x0108, 0x0128, 0x0148, 0x0168, NONE, NONE, NONE, NONE, 0x0090, 0x0094, 0x0930, 8},
    {0x6D, 0x003C, 0x00B8, 0x0108, 0x0128, 0x0148, 0x0168, NONE, NONE, NONE, NONE, 0x0090, 0x0094, 0x0910, 24},
    {0x6C, 0x0020, 0x00B0, 0x0100, 0x0120, 0x0140, 0x0160, NONE, NONE, NONE, NONE, 0x0080, 0x0084, 0x0600, 16},
    {0x6D, 0x0048, 0x00BC, 0x010C, 0x012C, 0x014C, 0x016C, NONE, NONE, NONE, NONE, 0x0098, 0x009C, 0x0A90, 40},
    {0x6E, 0x0044, 0x00BC, 0x010C, 0x012C, 0x014C, 0x016C, NONE, NONE, NONE, NONE, 0x0098, 0x009C, 0x09B0, 9},
    {0x6B, 0x0020, 0x00B0, 0x0100, 0x0120, 0x0140, 0x0160, NONE, NONE, NONE, NONE, 0x0080, 0x0084, 0x0600, 8},
    {0x6B, 0x0024, 0x00B4, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0x0088, 0x008C, 0x0680, 11},
    {0x6A, 0x0038, 0x00B8, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0x0090, 0x0094, 0x0900, 9},
    {0x6A, 0x0040, 0x00BC, 0x010C, 0x012C, 0x014C, 0x016C, NONE, NONE, NONE, NONE, 0x0098, 0x009C, 0x0990, 6},
};

// Device ids (masked with 0xFFE0) of the LPC/eSPI bridge and the series they mean.
struct PchDeviceIdEntry {
  UINT16 MaskedId;
  UINT8 Series;
};
static constexpr PchDeviceIdEntry PchDeviceIds[] = {
    {0x0280, PchSeriesLp},
    {0x9D80, PchSeriesLp},
    {0x0680, PchSeriesH},
    {0xA300, PchSeriesH},
};

// Field and dword stride of each GpioRegKind, by kind.
static constexpr GpioRegKindInfo GpioRegKinds[] = {
    {&GpioGroupRecord::HostSwOwnReg, 4, FALSE},  // RegHostSwOwn
    {&GpioGroupRecord::GpeEnReg, 4, TRUE},       // RegGpeEn
    {&GpioGroupRecord::GpeStsReg, 4, FALSE},     // RegGpeSts
    {&GpioGroupRecord::SmiEnReg, 4, TRUE},       // RegSmiEn
    {&GpioGroupRecord::SmiStsReg, 4, FALSE},     // RegSmiSts
    {&GpioGroupRecord::NmiEnReg, 4, TRUE},       // RegNmiEn
    {&GpioGroupRecord::CfgLockReg, 8, FALSE},    // RegCfgLock
    {&GpioGroupRecord::TxLockReg, 8, FALSE},     // RegTxLock
};
static_assert(sizeof(GpioRegKinds) / sizeof(GpioRegKinds[0]) == RegTxLock + 1);

const GpioRegKindInfo *GpioRegKindLookup(GpioRegKind Kind) {
  if ((UINT32)Kind > RegTxLock) {
    return NULL;
  }
  return &GpioRegKinds[Kind];
}

UINT8 DetectPchSeries() {
  if (gPchSeriesCache != PchSeriesUnknown) {
    return gPchSeriesCache;
  }
  UINT16 DeviceId = MmioRead16(PCH_LPC_DEVICE_ID_ADDRESS) & PCH_LPC_DEVICE_ID_MASK;
  UINT8 Series = PchSeriesUnknown;
  for (const PchDeviceIdEntry &Entry : PchDeviceIds) {
    if (Entry.MaskedId == DeviceId) {
      Series = Entry.Series;
      break;
    }
  }
  // An unrecognised id leaves the cache at PchSeriesUnknown, so the next call reads
  // the id again.
  gPchSeriesCache = Series;
  return Series;
}

// Everything that is not a PCH-LP is driven with the PCH-H table and chipset id.
static const GpioGroupRecord *GpioTableOfSeries(UINT8 Series, UINT32 *RowCount) {
  if (Series == PchSeriesLp) {
    *RowCount = GPIO_GROUP_COUNT_LP;
    return GpioGroupTableLp;
  }
  *RowCount = GPIO_GROUP_COUNT_H;
  return GpioGroupTableH;
}

static UINT32 GpioChipsetIdOfSeries(UINT8 Series) {
  return Series == PchSeriesLp ? GPIO_CHIPSET_ID_LP : GPIO_CHIPSET_ID_H;
}

const GpioGroupRecord *GpioSelectGroupTable(UINT32 *RowCount) {
  return GpioTableOfSeries(DetectPchSeries(), RowCount);
}

const GpioGroupRecord *GpioGroupRow(UINT32 GroupIndex) {
  UINT32 RowCount;
  const GpioGroupRecord *Table = GpioSelectGroupTable(&RowCount);
  if (GroupIndex >= RowCount) {
    return NULL;
  }
  return &Table[GroupIndex];
}

BOOLEAN GpioPadExists(GpioPadId Pad) {
  UINT8 Series = DetectPchSeries();
  UINT32 RowCount;
  const GpioGroupRecord *Table = GpioTableOfSeries(Series, &RowCount);
  if ((Pad >> 24) != GpioChipsetIdOfSeries(Series)) {
    return FALSE;
  }
  UINT32 GroupIndex = GpioPadGroupIndex(Pad);
  if (GroupIndex >= RowCount) {
    return FALSE;
  }
  return GpioPadNumber(Pad) < Table[GroupIndex].PadCount;
}

EFI_STATUS GpioReadPadOwner(GpioPadId Pad, UINT32 *Owner) {
  if (!GpioPadExists(Pad)) {
    return EFI_INVALID_PARAMETER;
  }
  const GpioGroupRecord *Row = GpioGroupRow(GpioPadGroupIndex(Pad));
  if (Row == NULL) {
    return EFI_INVALID_PARAMETER;  // the series read differently just now: no such row
  }
  UINT32 PadNumber = GpioPadNumber(Pad);
  // Eight pads per PAD_OWN dword, four bits each, of which the low two are the owner.
  UINT32 Value = MmioRead32(GpioRegisterAddress(Row, Row->PadOwnReg + (PadNumber / 8) * 4));
  *Owner = (Value >> ((PadNumber % 8) * 4)) & 0x3;
  return EFI_SUCCESS;
}

BOOLEAN GpioPadCfgAddress(GpioPadId Pad, UINT32 Dword, UINTN *Address) {
  const GpioGroupRecord *Row = GpioGroupRow(GpioPadGroupIndex(Pad));
  if (Row == NULL) {
    return FALSE;
  }
  *Address = GpioRegisterAddress(Row, Row->PadCfgBase + GpioPadNumber(Pad) * 16 + Dword * 4);
  return TRUE;
}

UINT32 GpioReadPadDword(GpioPadId Pad, UINT32 Dword) {
  UINTN Address;
  if (!GpioPadCfgAddress(Pad, Dword, &Address)) {
    return 0;
  }
  return MmioRead32(Address);
}

BOOLEAN GpioGroupDwordExists(GpioGroupId Group, UINT32 Dword) {
  UINT8 Series = DetectPchSeries();
  UINT32 RowCount;
  const GpioGroupRecord *Table = GpioTableOfSeries(Series, &RowCount);
  UINT32 Base = GpioChipsetIdOfSeries(Series) << 8;
  if (Group < Base || Group > (Base | (RowCount - 1)) || GpioGroupIndex(Group) >= RowCount) {
    return FALSE;
  }
  UINT32 PadCount = Table[GpioGroupIndex(Group)].PadCount & 0xFF;
  return Dword <= (PadCount - 1) / 32;
}

void GpioReadGroupReg(GpioRegKind Kind, GpioGroupId Group, UINT32 Dword, UINT32 *Value) {
  const GpioRegKindInfo *Info = GpioRegKindLookup(Kind);
  const GpioGroupRecord *Row = GpioGroupRow(GpioGroupIndex(Group));
  if (Info == NULL || Row == NULL || Row->*Info->Field == GPIO_NO_REGISTER) {
    *Value = 0;
    return;
  }
  *Value = MmioRead32(GpioRegisterAddress(Row, Row->*Info->Field + Dword * Info->Stride));
}

EFI_STATUS GpioReadCfgLock(GpioGroupId Group, UINT32 Dword, UINT32 *Value) {
  if (!GpioGroupDwordExists(Group, Dword)) {
    return EFI_INVALID_PARAMETER;
  }
  GpioReadGroupReg(RegCfgLock, Group, Dword, Value);
  return EFI_SUCCESS;
}

EFI_STATUS GpioReadTxLock(GpioGroupId Group, UINT32 Dword, UINT32 *Value) {
  if (!GpioGroupDwordExists(Group, Dword)) {
    return EFI_INVALID_PARAMETER;
  }
  GpioReadGroupReg(RegTxLock, Group, Dword, Value);
  return EFI_SUCCESS;
}
