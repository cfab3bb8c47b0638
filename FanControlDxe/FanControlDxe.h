// FanControlDxe: programs the hardware monitor's seven fan-control channels from the
// user's saved fan settings when the driver loads, and keeps them across S3.
#pragma once
#include <Uefi.h>

#include "FanControlDxe/FanTables.h"

// Service tables, kept by the entry point.
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Module records that outlive the start-up pass (zero at load).
extern FanSetupFeatures gFanSetupFeatures;
extern UINT8 gTuningDone;

// The 13 settings records of the start-up pass; valid only while the pass runs.
extern FanHeaderSettings *gFanSettings;
// How many bytes of "ZorvBrezSetupData" the pass read (0 when the read failed): a
// record beyond them was never read and carries no valid tuned minimum duties.
extern UINTN gFanSettingsReadSize;

// The board component's interface, kept once found (null until then).
struct BOARD_EVENT_PROTOCOL;
extern BOARD_EVENT_PROTOCOL *gFanBoardEvent;

// The settings record of a channel (only while the start-up pass runs).
inline FanHeaderSettings *FanChannelSettings(const FanChannel *Channel) {
  return (FanHeaderSettings *)((UINT8 *)gFanSettings + Channel->SettingsOffset);
}

extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI FanControlEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Start-up pass.
void FanStartupProgram();
EFI_STATUS FanApplyChannel(const FanChannel *Channel);

// Header type detection.
struct FanDetectSource {
  UINT8 Kind;  // FAN_DETECT_PCH_PAD, FAN_DETECT_SIO_LINE, anything else: no input
  UINT8 Reserved;
  UINT8 SioLine;  // Super I/O GPIO line, group * 10 + bit
  UINT32 Pad;     // PCH GPIO pad id
};
static_assert(sizeof(FanDetectSource) == 8);
static_assert(__builtin_offsetof(FanDetectSource, SioLine) == 2);
static_assert(__builtin_offsetof(FanDetectSource, Pad) == 4);
inline constexpr UINT8 FAN_DETECT_PCH_PAD = 0;
inline constexpr UINT8 FAN_DETECT_SIO_LINE = 2;
inline constexpr UINT8 FAN_DETECT_NONE = 3;

// True when the detect input reads high.
BOOLEAN FanReadDetectInput(const FanDetectSource *Source);
// True when the channel's stored header type changed.
BOOLEAN FanUpdateHeaderType(const FanChannel *Channel);

// Per-channel programming.
BOOLEAN SensorHasReading(UINT16 SensorId);
UINT8 MultiSourceCode(UINT8 Selection);
EFI_STATUS FanProgramTempSource(const FanChannel *Channel);
void FanProgramStepTimes(const FanChannel *Channel);
void FanSelectOutputType(const FanChannel *Channel, UINT8 Type);
void FanProgramCurve(const FanChannel *Channel, UINT8 Type);
void FanProgramFullSpeed(UINT8 Bank);
EFI_STATUS FanSetEcMinimumDuty(const FanChannel *Channel, UINT8 Type, UINT8 DetectedType, UINT8 Type3Minimum,
                               UINT8 Type2Minimum);

// A duty in percent on the chip's and the EC's 0..255 scale. Settings can hold
// values above 100, which would wrap to a nearly stopped fan: the result stops at
// full duty.
inline UINT8 FanDutyToRegister(UINT8 Percent) {
  const UINT32 Raw = (UINT32)Percent * 255 / 100;
  return Raw > 255 ? (UINT8)255 : (UINT8)Raw;
}

// Event handlers.
void EFIAPI FanSetupNotify(EFI_EVENT Event, void *Context);
void EFIAPI FanEndOfDxe(EFI_EVENT Event, void *Context);
void EFIAPI FanReadyToBoot(EFI_EVENT Event, void *Context);
