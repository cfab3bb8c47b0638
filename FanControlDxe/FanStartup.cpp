// The start-up pass: load the fan variables, give every channel its start-up
// register set, detect each header's output type, program each channel from its
// saved settings and write the corrected settings back.
#include "FanControlDxe/FanStartup.h"

#include <Library/UefiBootServicesTableLib.h>

#include "FanControlDxe/Curve/FanCurve.h"
#include "FanControlDxe/Curve/FanStepTimes.h"
#include "FanControlDxe/Curve/FanTempSource.h"
#include "FanControlDxe/FanDetect.h"
#include "FanControlDxe/FanTables.h"
#include "FanControlDxe/Hwm/SioHwm.h"

UINTN gFanSettingsReadSize;

namespace {

struct HwmUpdateStep {
  UINT8 Reg;
  UINT8 KeepMask;
  UINT8 Value;
};

// Every channel first gets a default four-point curve in the chip's curve mode, so
// that it runs safely even if its own programming later finds nothing usable.
constexpr HwmUpdateStep FanStartupRegisterSet[] = {
    {HWM_FAN_SOURCE1, 0x00, 0x1C},
    {HWM_FAN_MODE, 0x00, 0x40},           // curve mode
    {HWM_FAN_MODE, 0xF0, 0x00},           // low nibble cleared, mode kept
    {HWM_FAN_T1 + 0, 0x00, 20},           // T1
    {HWM_FAN_T1 + 1, 0x00, 65},           // T2
    {HWM_FAN_T1 + 2, 0x00, 70},           // T3
    {HWM_FAN_T1 + 3, 0x00, 75},           // T4
    {HWM_FAN_CRITICAL_TEMP, 0x00, 125},   // critical temperature
    {HWM_FAN_D1 + 0, 0x00, 0x33},         // D1: 20 %
    {HWM_FAN_D1 + 1, 0x00, 0xB2},         // D2: 70 %
    {HWM_FAN_D1 + 2, 0x00, 0xFF},         // D3
    {HWM_FAN_D1 + 3, 0x00, 0xFF},         // D4
    {HWM_FAN_REG_36, 0x00, 0x01},
    {HWM_FAN_CRITICAL_DUTY, 0x00, 0xFF},  // full duty at the critical temperature
    {HWM_FAN_REG_38, 0x00, 0x02},
    {HWM_FAN_STEP_UP, 0x00, 0x00},
    {HWM_FAN_STEP_DOWN, 0x00, 0x00},
    {HWM_FAN_STEP_COMPANION, 0x00, 0x00},
};
static_assert(sizeof(FanStartupRegisterSet) / sizeof(FanStartupRegisterSet[0]) == 18);

// Logical device 0x0B register 0xF0 gets 0x7E once per boot.
constexpr UINT8 SIO_LDN_0B = 0x0B;
constexpr UINT8 SIO_LDN_0B_REG_F0 = 0xF0;
constexpr UINT8 SIO_LDN_0B_REG_F0_VALUE = 0x7E;

void FanClampTemperature(UINT8 &Temperature) {
  if (Temperature > FAN_MAX_CURVE_TEMPERATURE) {
    Temperature = FAN_MAX_CURVE_TEMPERATURE;
  }
}

void FanRaiseDuty(UINT8 &Duty, UINT8 Minimum) {
  if (Duty < Minimum) {
    Duty = Minimum;
  }
}

}  // namespace

EFI_STATUS FanApplyChannel(const FanChannel *Channel) {
  if (Channel->Index >= FAN_CHANNEL_COUNT) {
    return EFI_INVALID_PARAMETER;  // no such channel on this board: nothing to program
  }
  FanHeaderSettings *S = FanChannelSettings(Channel);
  const UINT8 Mode = S->ControlMode;

  FanClampTemperature(S->Type3Temp3);
  FanClampTemperature(S->Type3Temp2);
  FanClampTemperature(S->Type3Temp1);
  FanClampTemperature(S->Type2Temp3);
  FanClampTemperature(S->Type2Temp2);
  FanClampTemperature(S->Type2Temp1);

  UINT8 Min3 = FAN_TYPE3_DEFAULT_MIN_DUTY;
  UINT8 Min2 = FAN_TYPE2_DEFAULT_MIN_DUTY;
  if (gTuningDone != 0 && Channel->SettingsOffset + sizeof(FanHeaderSettings) <= gFanSettingsReadSize) {
    Min3 = S->Type3MinDuty;
    Min2 = S->Type2MinDuty;
  }
  FanRaiseDuty(S->Type3Duty3, Min3);
  FanRaiseDuty(S->Type3Duty2, Min3);
  FanRaiseDuty(S->Type3Duty1, Min3);
  FanRaiseDuty(S->Type2Duty3, Min2);
  FanRaiseDuty(S->Type2Duty2, Min2);
  FanRaiseDuty(S->Type2Duty1, Min2);

  const UINT8 *Features = (const UINT8 *)&gFanSetupFeatures;
  const UINT8 Detected =
      Features[FanChannelWiringTable[Channel->Index].HeaderTypeByte] == FAN_TYPE_2 ? FAN_TYPE_2 : FAN_TYPE_3;

  UINT8 Type;
  if (Mode == FAN_MODE_FULL_SPEED) {
    FanProgramFullSpeed(Channel->Bank);
    Type = 0;
  } else {
    // The pumps always run from their manual curve.
    if (Channel->Index == 5 || Channel->Index == 6) {
      S->Profile = FAN_PROFILE_MANUAL;
    }
    Type = Mode == FAN_MODE_FOLLOW_DETECTED ? Detected : Mode;
    FanProgramTempSource(Channel);
    FanProgramStepTimes(Channel);
    FanSelectOutputType(Channel, Type);
    if (Channel->Index == 0 && gFanSetupFeatures.CpuFanFullSpeed == 1) {
      FanProgramFullSpeed(Channel->Bank);
    } else {
      FanProgramCurve(Channel, Type);
    }
  }
  return FanSetEcMinimumDuty(Channel, Type, Detected, Min3, Min2);
}

void FanStartupProgram() {
  UINT32 FeaturesAttributes = 0;
  UINT32 SettingsAttributes = 0;
  BOOLEAN TypeChanged = FALSE;

  UINTN Size = sizeof(gFanSetupFeatures);
  const EFI_STATUS FeaturesStatus = gRT->GetVariable(FAN_SETUP_FEATURES_VARIABLE, &gZorvFanVariableGuid,
                                                     &FeaturesAttributes, &Size, &gFanSetupFeatures);

  // Cleared first: a variable that cannot be read, or a short one, must leave
  // zeros behind, never whatever the stack held.
  FanHeaderSettings Settings[FAN_HEADER_COUNT] = {};
  Size = sizeof(Settings);
  const EFI_STATUS SettingsStatus =
      gRT->GetVariable(FAN_SETUP_DATA_VARIABLE, &gZorvFanVariableGuid, &SettingsAttributes, &Size, Settings);
  gFanSettings = Settings;
  gFanSettingsReadSize = EFI_ERROR(SettingsStatus) ? 0 : Size;

  Size = sizeof(gTuningDone);
  gRT->GetVariable(FAN_TUNING_FLAG_VARIABLE, &gZorvFanVariableGuid, NULL, &Size, &gTuningDone);

  SioWriteConfig(SIO_LDN_0B, SIO_LDN_0B_REG_F0, SIO_LDN_0B_REG_F0_VALUE);

  for (const FanChannel &Channel : FanChannelTable) {
    for (const HwmUpdateStep &Step : FanStartupRegisterSet) {
      HwmUpdate(Channel.Bank, Step.Reg, Step.KeepMask, Step.Value);
    }
    if (FanUpdateHeaderType(&Channel)) {
      TypeChanged = TRUE;
    }
    FanApplyChannel(&Channel);
  }

  // A write after a failed read would carry no access attributes, which deletes the
  // stored variable (for instance one larger than expected): skip it instead.
  if (TypeChanged && !EFI_ERROR(FeaturesStatus)) {
    gRT->SetVariable(FAN_SETUP_FEATURES_VARIABLE, &gZorvFanVariableGuid, FeaturesAttributes,
                     sizeof(gFanSetupFeatures), &gFanSetupFeatures);
  }
  if (!EFI_ERROR(SettingsStatus)) {
    gRT->SetVariable(FAN_SETUP_DATA_VARIABLE, &gZorvFanVariableGuid, SettingsAttributes, sizeof(Settings),
                     Settings);
  }

  gFanSettings = NULL;
  gFanSettingsReadSize = 0;
}
