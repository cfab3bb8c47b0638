// Step times (how fast a channel's duty may rise and fall), the header's output
// type, and the channel's minimum duty in the EC.
#pragma once
#include <Uefi.h>

#include "FanControlDxe/Curve/FanChannel.h"

// Step-up and step-down registers of the channel's bank from its settings.
void FanProgramStepTimes(const FanChannel *Channel);
// Drives the channel's type-select line for Type 2 (low) or 3 (high); any other
// Type drives nothing.
void FanSelectOutputType(const FanChannel *Channel, UINT8 Type);
// The effective type's minimum duty (in percent) to the EC for headers that mirror
// it there. Type 0 (full speed) and 1 (follow) take DetectedType.
EFI_STATUS FanSetEcMinimumDuty(const FanChannel *Channel, UINT8 Type, UINT8 DetectedType, UINT8 Type3Minimum,
                               UINT8 Type2Minimum);
