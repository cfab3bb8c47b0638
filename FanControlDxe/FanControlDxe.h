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

// The settings record of a channel (only while the start-up pass runs).
inline FanHeaderSettings *FanChannelSettings(const FanChannel *Channel) {
  return (FanHeaderSettings *)((UINT8 *)gFanSettings + Channel->SettingsOffset);
}

extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI FanControlEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Start-up pass.
void FanStartupProgram();
EFI_STATUS FanApplyChannel(const FanChannel *Channel);

// Header type detection: true when the channel's stored header type changed.
BOOLEAN FanUpdateHeaderType(const FanChannel *Channel);

// Per-channel programming.
EFI_STATUS FanProgramTempSource(const FanChannel *Channel);
EFI_STATUS FanProgramStepTimes(const FanChannel *Channel);
EFI_STATUS FanSelectOutputType(const FanChannel *Channel, UINT8 Type);
EFI_STATUS FanProgramCurve(const FanChannel *Channel, UINT8 Type);
EFI_STATUS FanProgramFullSpeed(UINT8 Bank);
EFI_STATUS FanSetEcMinimumDuty(const FanChannel *Channel, UINT8 Type, UINT8 DetectedType, UINT8 Type3Minimum,
                               UINT8 Type2Minimum);

// Event handlers.
void EFIAPI FanSetupNotify(EFI_EVENT Event, void *Context);
void EFIAPI FanEndOfDxe(EFI_EVENT Event, void *Context);
void EFIAPI FanReadyToBoot(EFI_EVENT Event, void *Context);
