// A channel's four-point fan curve: from a preset or the user's manual points for
// the header's output type, or a full-duty curve. The chip's step registers are
// held at zero while the curve changes, so the new curve takes effect at once
// instead of being ramped towards from the old one.
#include "FanControlDxe/Curve/FanCurve.h"

#include <Library/UefiBootServicesTableLib.h>

#include "FanControlDxe/Hwm/SioHwm.h"

namespace {

struct FanCurveBase {
  UINT8 T1;
  UINT8 T2;
  UINT8 D1;
  UINT8 D2;
};
constexpr FanCurveBase FanCurveBaseType3 = {.T1 = 20, .T2 = 65, .D1 = 51, .D2 = 178};
constexpr FanCurveBase FanCurveBaseType2 = {.T1 = 30, .T2 = 70, .D1 = 153, .D2 = 255};

// Preset profiles 0..2: T2 relative to the type's base, T3 and T4 absolute.
struct FanCurvePreset {
  INT8 T2Offset;
  UINT8 T3;
  UINT8 T4;
};
constexpr FanCurvePreset FanCurvePresets[3] = {{0, 70, 75}, {5, 75, 80}, {-10, 60, 65}};

constexpr UINT8 FAN_CRITICAL_TEMPERATURE = 125;
constexpr UINT8 FAN_FULL_DUTY = 255;
constexpr UINT8 FAN_MANUAL_T4 = 75;
constexpr UINT8 FAN_TYPE2_OPTION_ON = 10;
constexpr UINTN FAN_CURVE_SETTLE_US = 10000;

struct FanStepRegisters {
  UINT8 StepUp;
  UINT8 StepDown;
  UINT8 Companion;
};

FanStepRegisters FanHoldSteps(UINT8 Bank) {
  FanStepRegisters Saved;
  Saved.StepUp = HwmRead(Bank, HWM_FAN_STEP_UP);
  Saved.StepDown = HwmRead(Bank, HWM_FAN_STEP_DOWN);
  Saved.Companion = HwmRead(Bank, HWM_FAN_STEP_COMPANION);
  HwmWrite(Bank, HWM_FAN_STEP_UP, 0);
  HwmWrite(Bank, HWM_FAN_STEP_DOWN, 0);
  HwmWrite(Bank, HWM_FAN_STEP_COMPANION, 0);
  return Saved;
}

void FanSettleAndRestoreSteps(UINT8 Bank, const FanStepRegisters &Saved) {
  gBS->Stall(FAN_CURVE_SETTLE_US);
  HwmWrite(Bank, HWM_FAN_STEP_UP, Saved.StepUp);
  HwmWrite(Bank, HWM_FAN_STEP_DOWN, Saved.StepDown);
  HwmWrite(Bank, HWM_FAN_STEP_COMPANION, Saved.Companion);
}

// T1..T4, the critical temperature, D1..D4 and (when asked) the duty
// at the critical temperature, in the order the chip takes them.
void FanWriteCurve(UINT8 Bank, const UINT8 (&T)[4], const UINT8 (&D)[4], bool WriteCriticalDuty) {
  for (UINT8 I = 0; I < 4; I++) {
    HwmWrite(Bank, (UINT8)(HWM_FAN_T1 + I), T[I]);
  }
  HwmWrite(Bank, HWM_FAN_CRITICAL_TEMP, FAN_CRITICAL_TEMPERATURE);
  for (UINT8 I = 0; I < 4; I++) {
    HwmWrite(Bank, (UINT8)(HWM_FAN_D1 + I), D[I]);
  }
  if (WriteCriticalDuty) {
    HwmWrite(Bank, HWM_FAN_CRITICAL_DUTY, FAN_FULL_DUTY);
  }
}

}  // namespace

void FanProgramCurve(const FanChannel *Channel, UINT8 Type) {
  if (Channel->Index >= FAN_CHANNEL_COUNT) {
    return;
  }
  FanHeaderSettings *S = FanChannelSettings(Channel);
  const FanCurveBase *Base;
  UINT8 Type2Flag = 0;
  if (Type == FAN_TYPE_3) {
    S->Type2Flag = 0;  // the type-2 option means nothing on a type-3 header
    Base = &FanCurveBaseType3;
  } else if (Type == FAN_TYPE_2) {
    Type2Flag = S->Type2Flag;
    Base = &FanCurveBaseType2;
  } else {
    return;
  }

  const UINT8 Bank = Channel->Bank;
  const FanStepRegisters Saved = FanHoldSteps(Bank);
  const UINT8 Profile = S->Profile;
  if (Profile < FAN_PROFILE_MANUAL) {
    const FanCurvePreset &P = FanCurvePresets[Profile];
    const UINT8 T[4] = {Base->T1, (UINT8)(Base->T2 + P.T2Offset), P.T3, P.T4};
    const UINT8 D[4] = {Base->D1, Base->D2, FAN_FULL_DUTY, FAN_FULL_DUTY};
    FanWriteCurve(Bank, T, D, true);
  } else if (Profile == FAN_PROFILE_MANUAL) {
    // The settings store the highest point first.
    if (Type == FAN_TYPE_2) {
      HwmWrite(Bank, HWM_FAN_TYPE2_OPTION, Type2Flag == 1 ? FAN_TYPE2_OPTION_ON : 0);
      const UINT8 T[4] = {S->Type2Temp1, S->Type2Temp2, S->Type2Temp3, FAN_MANUAL_T4};
      const UINT8 D[4] = {FanDutyToRegister(S->Type2Duty1), FanDutyToRegister(S->Type2Duty2),
                          FanDutyToRegister(S->Type2Duty3), FAN_FULL_DUTY};
      FanWriteCurve(Bank, T, D, true);
    } else {
      const UINT8 T[4] = {S->Type3Temp1, S->Type3Temp2, S->Type3Temp3, FAN_MANUAL_T4};
      const UINT8 D[4] = {FanDutyToRegister(S->Type3Duty1), FanDutyToRegister(S->Type3Duty2),
                          FanDutyToRegister(S->Type3Duty3), FAN_FULL_DUTY};
      FanWriteCurve(Bank, T, D, true);
    }
  }
  FanSettleAndRestoreSteps(Bank, Saved);
}

void FanProgramFullSpeed(UINT8 Bank) {
  const FanStepRegisters Saved = FanHoldSteps(Bank);
  const UINT8 T[4] = {0, 100, 100, 100};
  const UINT8 D[4] = {FAN_FULL_DUTY, FAN_FULL_DUTY, FAN_FULL_DUTY, FAN_FULL_DUTY};
  FanWriteCurve(Bank, T, D, false);
  FanSettleAndRestoreSteps(Bank, Saved);
}
