// Fan header type detection. Each onboard header reports through a detect input
// whether the fitted fan is a type-3 fan (input high) or a type-2 fan (low); the
// header's type-select line is then driven to match.
#include "FanControlDxe/FanDetect.h"

#include <Library/PchGpio/PchGpio.h>

#include "FanControlDxe/FanTables.h"
#include "FanControlDxe/Hwm/SioGpio.h"

namespace {

constexpr UINT32 FAN_PAD_OWNER_HOST = 0;

}  // namespace

BOOLEAN FanReadDetectInput(const FanDetectSource *Source) {
  switch (Source->Kind) {
    case FAN_DETECT_PCH_PAD: {
      if (!GpioPadExists(Source->Pad)) {
        return FALSE;
      }
      UINT32 Owner = ~FAN_PAD_OWNER_HOST;  // unknown counts as foreign
      GpioReadPadOwner(Source->Pad, &Owner);
      if (Owner != FAN_PAD_OWNER_HOST) {
        return FALSE;  // another agent of the PCH drives this pad
      }
      return (GpioReadPadDword(Source->Pad, 0) & GPIO_DW0_RX_STATE) != 0 ? TRUE : FALSE;
    }
    case FAN_DETECT_SIO_LINE:
      return SioGpioGetLevel(Source->SioLine);
    default:
      return FALSE;  // no input: read as a type-2 header
  }
}

BOOLEAN FanUpdateHeaderType(const FanChannel *Channel) {
  FanHeaderSettings *S = FanChannelSettings(Channel);
  BOOLEAN Changed = FALSE;
  if (Channel->Index < FAN_CHANNEL_COUNT) {
    const FanChannelWiring &Wiring = FanChannelWiringTable[Channel->Index];
    const FanDetectSource Source = {FAN_DETECT_PCH_PAD, 0, 0, Wiring.DetectPad};
    UINT8 Type;
    if (FanReadDetectInput(&Source)) {
      SioGpioSetOutput(Wiring.TypeSelectLine, 1);
      Type = FAN_TYPE_3;
    } else {
      SioGpioSetOutput(Wiring.TypeSelectLine, 0);
      Type = FAN_TYPE_2;
    }
    UINT8 *Stored = (UINT8 *)&gFanSetupFeatures + Wiring.HeaderTypeByte;
    if (Type != *Stored) {
      *Stored = Type;
      // A curve chosen for the other fan type does not suit the new fan.
      if (S->ControlMode == FAN_MODE_FOLLOW_DETECTED) {
        S->Profile = 0;
      }
      Changed = TRUE;
    }
  }
  if ((Channel->Index == 5 || Channel->Index == 6) && S->ControlMode != FAN_MODE_FULL_SPEED) {
    S->Profile = FAN_PROFILE_MANUAL;
  }
  return Changed;
}
