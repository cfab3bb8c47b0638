// PCH GPIO access, linked into both drivers (each image carries its own copy of the
// tables and of the PCH-series cache).
//
// Pads and their groups live in the GPIO communities of the PCH's private sideband
// register window at 0xFD000000; every register is a 32-bit location
//   0xFD000000 | (PortId << 16) | (offset & 0xFFFF)
// with the offset computed in 16 bits. Which group table applies depends on the PCH
// series, told by the LPC/eSPI bridge's PCI device id. The pad-configuration lock
// registers (PADCFGLOCK, PADCFGLOCKTX) ignore memory writes; they change only by a
// sideband message sent through the P2SB bridge (bus 0, device 31, function 1).
#pragma once
#include <Uefi.h>

// Pad identifier: bits 31..24 chipset id (3 on PCH-H, 4 on PCH-LP), bits 23..16
// group index (row of the group table), bits 15..0 pad number within the group.
typedef UINT32 GpioPadId;
// Group identifier: chipset id * 256 + group index (a pad id shifted right by 16).
// Operations that take a group use its low byte as the row.
typedef UINT32 GpioGroupId;

inline constexpr UINT32 GPIO_CHIPSET_ID_H = 3;
inline constexpr UINT32 GPIO_CHIPSET_ID_LP = 4;

// DetectPchSeries results. Everything that is not PchSeriesLp uses the PCH-H table.
inline constexpr UINT8 PchSeriesH = 1;
inline constexpr UINT8 PchSeriesLp = 2;
inline constexpr UINT8 PchSeriesUnknown = 0xFF;

// LPC/eSPI bridge (bus 0, device 31, function 0) device id in the PCI Express
// configuration window at 0xE0000000.
inline constexpr UINTN PCH_LPC_DEVICE_ID_ADDRESS = 0xE00F8002;
inline constexpr UINT16 PCH_LPC_DEVICE_ID_MASK = 0xFFE0;

inline constexpr UINTN PCH_SBREG_BASE = 0xFD000000;

// A group's place in its GPIO community. Except PortId and PadCount, every field is
// the 16-bit offset of a register in the community, GPIO_NO_REGISTER when the group
// has no such register.
struct GpioGroupRecord {
  UINT16 PortId;        // sideband port id of the community (low byte used)
  UINT16 PadOwnReg;     // PAD_OWN: 4 bits per pad (2-bit owner field), 8 pads per dword
  UINT16 HostSwOwnReg;  // HOSTSW_OWN: 1 bit per pad, 32 pads per dword
  UINT16 GpiIsReg;      // GPI interrupt status
  UINT16 GpiIeReg;      // GPI interrupt enable
  UINT16 GpeStsReg;
  UINT16 GpeEnReg;
  UINT16 SmiStsReg;
  UINT16 SmiEnReg;
  UINT16 NmiStsReg;
  UINT16 NmiEnReg;
  UINT16 CfgLockReg;  // PADCFGLOCK: 1 bit per pad, dwords 8 bytes apart
  UINT16 TxLockReg;   // PADCFGLOCKTX: as PADCFGLOCK
  UINT16 PadCfgBase;  // PAD_CFG_DW0 of pad 0; 16 bytes per pad
  UINT16 PadCount;
};
static_assert(sizeof(GpioGroupRecord) == 30);
static_assert(__builtin_offsetof(GpioGroupRecord, PortId) == 0);
static_assert(__builtin_offsetof(GpioGroupRecord, PadOwnReg) == 2);
static_assert(__builtin_offsetof(GpioGroupRecord, HostSwOwnReg) == 4);
static_assert(__builtin_offsetof(GpioGroupRecord, GpiIsReg) == 6);
static_assert(__builtin_offsetof(GpioGroupRecord, GpiIeReg) == 8);
static_assert(__builtin_offsetof(GpioGroupRecord, GpeStsReg) == 10);
static_assert(__builtin_offsetof(GpioGroupRecord, GpeEnReg) == 12);
static_assert(__builtin_offsetof(GpioGroupRecord, SmiStsReg) == 14);
static_assert(__builtin_offsetof(GpioGroupRecord, SmiEnReg) == 16);
static_assert(__builtin_offsetof(GpioGroupRecord, NmiStsReg) == 18);
static_assert(__builtin_offsetof(GpioGroupRecord, NmiEnReg) == 20);
static_assert(__builtin_offsetof(GpioGroupRecord, CfgLockReg) == 22);
static_assert(__builtin_offsetof(GpioGroupRecord, TxLockReg) == 24);
static_assert(__builtin_offsetof(GpioGroupRecord, PadCfgBase) == 26);
static_assert(__builtin_offsetof(GpioGroupRecord, PadCount) == 28);

inline constexpr UINT16 GPIO_NO_REGISTER = 0xFFFF;

inline constexpr UINT32 GPIO_GROUP_COUNT_H = 17;
inline constexpr UINT32 GPIO_GROUP_COUNT_LP = 15;
extern const GpioGroupRecord GpioGroupTableH[GPIO_GROUP_COUNT_H];
extern const GpioGroupRecord GpioGroupTableLp[GPIO_GROUP_COUNT_LP];

// Per-group registers. Kinds above RegTxLock name no register.
enum GpioRegKind : UINT32 {
  RegHostSwOwn = 0,
  RegGpeEn = 1,
  RegGpeSts = 2,
  RegSmiEn = 3,
  RegSmiSts = 4,
  RegNmiEn = 5,
  RegCfgLock = 6,  // read only by memory access; written by sideband message
  RegTxLock = 7,   // as RegCfgLock
};

// PAD_CFG_DW0 bits.
inline constexpr UINT32 GPIO_DW0_TX_STATE = 1u << 0;
inline constexpr UINT32 GPIO_DW0_RX_STATE = 1u << 1;  // the pad's input level
inline constexpr UINT32 GPIO_DW0_TX_DISABLE = 1u << 8;
inline constexpr UINT32 GPIO_DW0_RX_DISABLE = 1u << 9;
inline constexpr UINT32 GPIO_DW0_PAD_MODE = 7u << 10;
inline constexpr UINT32 GPIO_DW0_ROUTE_NMI = 1u << 17;
inline constexpr UINT32 GPIO_DW0_ROUTE_SMI = 1u << 18;
inline constexpr UINT32 GPIO_DW0_ROUTE_SCI = 1u << 19;
inline constexpr UINT32 GPIO_DW0_ROUTE_IOXAPIC = 1u << 20;
inline constexpr UINT32 GPIO_DW0_RX_INVERT = 1u << 23;
inline constexpr UINT32 GPIO_DW0_RX_EVENT = 3u << 25;
inline constexpr UINT32 GPIO_DW0_RX_RAW_OVERRIDE = 1u << 28;
inline constexpr UINT32 GPIO_DW0_PAD_RESET = 3u << 30;
// PAD_CFG_DW1 bits.
inline constexpr UINT32 GPIO_DW1_TERMINATION = 0xFu << 10;

// A pad's whole configuration as a packed request. Each field carries a change flag
// in its lowest bit; a field whose bits are all 0 asks for no change.
//   W0  4..0  ModeReq   flag, 3..1 pad mode
//   W0  6..5  OwnReq    flag, 6 HOSTSW_OWN bit
//   W0 12..7  DirReq    7 flag for 8..9 (8 TX disable, 9 RX disable), 10 flag for 11 (RX invert)
//   W0 14..13 TxReq     flag, 14 output state
//   W0 23..15 IntReq    15 flag for 16..19 (route NMI, SMI, SCI, IOxAPIC), 20 flag for 22..21 (RX event)
//   W0 31..24 ResetReq  reset-domain code: 0 no change; 1, 3, 5 pad reset configuration 0, 1, 2
//   W1  8..0  TermReq   flag, 4..1 termination
//   W1 12..9  LockReq   9 valid, 10 PADCFGLOCK open, 11 PADCFGLOCKTX open (as read)
//   W1 21..13 RxRawReq  flag, 14 RX raw override
//   W1 31..22 not looked at
struct GpioPadSettings {
  UINT32 W0;
  UINT32 W1;
};
static_assert(sizeof(GpioPadSettings) == 8);
static_assert(__builtin_offsetof(GpioPadSettings, W1) == 4);

// Values of DirReq.
inline constexpr UINT32 GPIO_DIRECTION_OUTPUT = 5;  // TX enabled, RX disabled
inline constexpr UINT32 GPIO_DIRECTION_INPUT = 11;  // TX disabled, RX enabled, not inverted

// The P2SB bridge's sideband-message interface.
inline constexpr UINT32 P2SB_OPCODE_GPIO_LOCK_WRITE = 0x13;
inline constexpr UINT32 P2SB_MAX_POLLS = 0x0FFFFFFF;

// ---------------------------------------------------------------------------
// Series, tables and reads

// The PCH series, from the LPC/eSPI bridge's device id; cached once recognised. An
// unrecognised id is read again on every call.
UINT8 DetectPchSeries();
// Row 0 of the group table for the detected series, and its row count.
const GpioGroupRecord *GpioSelectGroupTable(UINT32 *RowCount);

// TRUE when the chipset id matches the series, the group is a row of its table and
// the pad number is below the row's PadCount.
BOOLEAN GpioPadExists(GpioPadId Pad);
// The pad's 2-bit PAD_OWN field (0: owned by the host). EFI_INVALID_PARAMETER, owner
// untouched, when the pad does not exist.
EFI_STATUS GpioReadPadOwner(GpioPadId Pad, UINT32 *Owner);
// PAD_CFG dword Dword (0..2) of the pad. The pad is not checked; a group index beyond
// the table reads 0 without touching the hardware.
UINT32 GpioReadPadDword(GpioPadId Pad, UINT32 Dword);
// TRUE when the group belongs to the series, is a row of its table and has pad dword
// Dword (32 pads per dword).
BOOLEAN GpioGroupDwordExists(GpioGroupId Group, UINT32 Dword);
// Dword Dword of a per-group register. The group is not checked; kinds above
// RegTxLock, registers the group lacks and group indexes beyond the table read 0.
void GpioReadGroupReg(GpioRegKind Kind, GpioGroupId Group, UINT32 Dword, UINT32 *Value);
// PADCFGLOCK / PADCFGLOCKTX dword. EFI_INVALID_PARAMETER, value untouched, when the
// group or dword does not exist.
EFI_STATUS GpioReadCfgLock(GpioGroupId Group, UINT32 Dword, UINT32 *Value);
EFI_STATUS GpioReadTxLock(GpioGroupId Group, UINT32 Dword, UINT32 *Value);

// ---------------------------------------------------------------------------
// Writes and locks

// PAD_CFG dword Dword = (old & AndMask) | OrMask. When the pad exists, its
// PADCFGLOCK (for changes beyond the output state) and PADCFGLOCKTX (for a change of
// the output state) are opened around the write if they are closed, only the pad's
// own bit, and closed again afterwards. The write is made even when an unlock fails
// (the closed lock then drops what it guards): the result is the first failed
// unlock's error, EFI_SUCCESS when every lock the write needed was opened or none
// was closed. Failures to close a lock again are not reported.
EFI_STATUS GpioWritePadDword(GpioPadId Pad, UINT32 Dword, UINT32 AndMask, UINT32 OrMask);
// Per-group register (kinds RegHostSwOwn..RegNmiEn) = (old & AndMask) | OrMask. The
// enable registers (GPE, SMI, NMI) are locked with the pad configuration: when the
// bits the write may change ((~AndMask) | OrMask) include a pad whose PADCFGLOCK is
// closed, every closed pad of that PADCFGLOCK dword is opened by one message, the
// register is written, and the same pads are closed again. When that unlock fails
// the register is not written. Nothing is reported. Registers the group lacks, and
// group indexes beyond the table, are not written.
void GpioWriteGroupReg(GpioRegKind Kind, GpioGroupId Group, UINT32 Dword, UINT32 AndMask, UINT32 OrMask);
// Lock register (RegCfgLock or RegTxLock) = (current & AndMask) | OrMask, by sideband
// message. EFI_UNSUPPORTED for other kinds and for a register the group lacks.
EFI_STATUS GpioModifyLockReg(GpioRegKind Kind, GpioGroupId Group, UINT32 Dword, UINT32 AndMask, UINT32 OrMask);
// Open or close the lock bits PadBits of a group dword.
EFI_STATUS GpioCfgUnlock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits);
EFI_STATUS GpioCfgLock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits);
EFI_STATUS GpioTxUnlock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits);
EFI_STATUS GpioTxLock(GpioGroupId Group, UINT32 Dword, UINT32 PadBits);

// Pad dwords to settings (Dw2 is not used). OwnReq and LockReq are left to
// GpioReadPadSettings; W1 bits 31..22 are not touched.
void GpioSettingsFromRegs(UINT32 Dw0, UINT32 Dw1, UINT32 Dw2, GpioPadSettings *Settings);
// Settings to per-dword values and masks, ORed into Value[0..1] and Mask[0..1]
// (the caller clears all four of each). An unknown reset-domain code sets nothing.
void GpioSettingsToRegs(GpioPadSettings Settings, UINT32 Value[4], UINT32 Mask[4]);
// The pad's settings including host ownership and lock state. The caller clears
// Settings first. EFI_UNSUPPORTED when the pad does not exist or is not host owned.
EFI_STATUS GpioReadPadSettings(GpioPadId Pad, GpioPadSettings *Settings);
// Writes the pad dwords and the group registers the settings ask for. A pad dword
// whose lock could not be opened does not stop the rest; the call then returns that
// unlock's error (the first error met wins over a later EFI_UNSUPPORTED).
EFI_STATUS GpioApplyPadSettings(GpioPadId Pad, GpioPadSettings Settings);
// Makes the pad an output (GPIO_DIRECTION_OUTPUT) or an input (GPIO_DIRECTION_INPUT),
// writing everything else back as read.
EFI_STATUS GpioChangePadDirection(GpioPadId Pad, UINT32 Direction);

// Sends one sideband message through the P2SB bridge. Response receives the
// message's response status (4 once the message was started and until it
// completes).
EFI_STATUS P2sbSendMessage(UINT8 PortId, UINT32 Offset, UINT32 Opcode, UINT32 Data, UINT8 *Response);
