// The start-up pass: load the fan variables, give every channel its start-up
// register set, detect each header's output type, program each channel from its
// saved settings and write the corrected settings back.
#pragma once
#include <Uefi.h>

#include "FanControlDxe/Curve/FanChannel.h"

// How many bytes of "ZorvBrezSetupData" the pass read (0 when the read failed): a
// record beyond them was never read and carries no valid tuned minimum duties.
// Valid only while the pass runs, like gFanSettings.
extern UINTN gFanSettingsReadSize;

void FanStartupProgram();
// Corrects the channel's settings and programs the channel from them; the status is
// that of the EC minimum duty.
EFI_STATUS FanApplyChannel(const FanChannel *Channel);
