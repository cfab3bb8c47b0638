// A channel's four-point fan curve: from a preset or the user's manual points for
// the header's output type, or a full-duty curve.
#pragma once
#include <Uefi.h>

#include "FanControlDxe/Curve/FanChannel.h"

// The curve of the channel's profile for output type 2 or 3; any other Type
// writes nothing.
void FanProgramCurve(const FanChannel *Channel, UINT8 Type);
// Full duty at every point of the curve of the channel in Bank.
void FanProgramFullSpeed(UINT8 Bank);
