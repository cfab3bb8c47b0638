// The temperature a channel follows: hardware-monitor sensors by their chip code,
// EC-side sensors through one fixed chip input with the EC told which sensor feeds
// it, or up to three sources at once.
#pragma once
#include <Protocol/BoardEvent.h>
#include <Uefi.h>

#include "FanControlDxe/Curve/FanChannel.h"

// The board component's interface, kept once found (null until then).
extern BOARD_EVENT_PROTOCOL *gFanBoardEvent;

// TRUE when the EC-side sensor gives a reading; FALSE when it does not (reported
// as a board event when the board component is there) or when no sensor-reading
// protocol is installed.
BOOLEAN SensorHasReading(UINT16 SensorId);
// The code of a selection as a member of a multiple-source channel; 0 for an
// EC-side sensor without a reading.
UINT8 MultiSourceCode(UINT8 Selection);
// Programs the channel's source in the hardware monitor and in the EC. Stops at the
// first EC access that fails and returns its status.
EFI_STATUS FanProgramTempSource(const FanChannel *Channel);
