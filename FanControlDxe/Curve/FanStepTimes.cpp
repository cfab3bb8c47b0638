// Step times (how fast a channel's duty may rise and fall), the header's output
// type, and the channel's minimum duty in the EC.
#include "FanControlDxe/Curve/FanStepTimes.h"

#include "FanControlDxe/Curve/FanEcAccess.h"
#include "FanControlDxe/Hwm/SioGpio.h"
#include "FanControlDxe/Hwm/SioHwm.h"

namespace {

// A step setting s gives the step register value R and the 4-bit companion field N.
struct FanStepPreset {
  UINT8 R;
  UINT8 N;
};
constexpr UINT8 FAN_STEP_MAX_SETTING = 10;
constexpr FanStepPreset FanStepPresetsCpu[FAN_STEP_MAX_SETTING + 1] = {
    {0x00, 0x0}, {0x02, 0xC}, {0x02, 0x9}, {0x02, 0x7}, {0x02, 0x6}, {0x02, 0x5},
    {0x02, 0x4}, {0x02, 0x3}, {0x02, 0x2}, {0x02, 0x1}, {0x02, 0xF}};
constexpr FanStepPreset FanStepPresetsOther[FAN_STEP_MAX_SETTING + 1] = {
    {0x00, 0x0}, {0x02, 0x2}, {0x02, 0x1}, {0x04, 0x1}, {0x06, 0x1}, {0x08, 0x1},
    {0x0A, 0x1}, {0x0C, 0x1}, {0x0E, 0x1}, {0x10, 0x1}, {0x02, 0xF}};

// Settings beyond the table keep a zero companion field.
UINT8 FanStepField(const FanStepPreset *Table, UINT8 Setting) {
  return Setting <= FAN_STEP_MAX_SETTING ? Table[Setting].N : 0;
}

}  // namespace

void FanProgramStepTimes(const FanChannel *Channel) {
  if (Channel->Index >= FAN_CHANNEL_COUNT) {
    return;
  }
  const FanHeaderSettings *S = FanChannelSettings(Channel);
  UINT8 Up = S->StepUpTime;
  UINT8 Down = S->StepDownTime;
  // One direction set and the other left at 0 means "slowest" for the other.
  if (Up != 0 && Down == 0) {
    Down = FAN_STEP_MAX_SETTING;
  } else if (Up == 0 && Down != 0) {
    Up = FAN_STEP_MAX_SETTING;
  }

  const UINT8 Bank = Channel->Bank;
  if (Channel->Index == 0) {
    // The CPU channel's step registers hold 0x02 for every setting but 0.
    const UINT8 DownField = HwmRead(Bank, HWM_FAN_STEP_COMPANION) & 0x0F;
    HwmWrite(Bank, HWM_FAN_STEP_UP, 0x02);
    if (Up == 0) {
      HwmWrite(Bank, HWM_FAN_STEP_UP, 0x00);
    }
    HwmWrite(Bank, HWM_FAN_STEP_COMPANION, (UINT8)((FanStepField(FanStepPresetsCpu, Up) << 4) | DownField));
    const UINT8 UpField = HwmRead(Bank, HWM_FAN_STEP_COMPANION) & 0xF0;
    HwmWrite(Bank, HWM_FAN_STEP_DOWN, 0x02);
    if (Down == 0) {
      HwmWrite(Bank, HWM_FAN_STEP_DOWN, 0x00);
    }
    HwmWrite(Bank, HWM_FAN_STEP_COMPANION, (UINT8)(UpField | FanStepField(FanStepPresetsCpu, Down)));
    return;
  }

  const UINT8 DownField = HwmRead(Bank, HWM_FAN_STEP_COMPANION) & 0x0F;
  if (Up <= FAN_STEP_MAX_SETTING) {
    HwmWrite(Bank, HWM_FAN_STEP_UP, FanStepPresetsOther[Up].R);
  }
  HwmWrite(Bank, HWM_FAN_STEP_COMPANION, (UINT8)((FanStepField(FanStepPresetsOther, Up) << 4) | DownField));
  const UINT8 UpField = HwmRead(Bank, HWM_FAN_STEP_COMPANION) & 0xF0;
  if (Down <= FAN_STEP_MAX_SETTING) {
    HwmWrite(Bank, HWM_FAN_STEP_DOWN, FanStepPresetsOther[Down].R);
  }
  HwmWrite(Bank, HWM_FAN_STEP_COMPANION, (UINT8)(UpField | FanStepField(FanStepPresetsOther, Down)));
}

void FanSelectOutputType(const FanChannel *Channel, UINT8 Type) {
  if (Channel->Index >= FAN_CHANNEL_COUNT) {
    return;
  }
  const UINT8 Line = FanChannelWiringTable[Channel->Index].TypeSelectLine;
  if (Type == FAN_TYPE_2) {
    SioGpioSetOutput(Line, 0);
  } else if (Type == FAN_TYPE_3) {
    SioGpioSetOutput(Line, 1);
  }
}

EFI_STATUS FanSetEcMinimumDuty(const FanChannel *Channel, UINT8 Type, UINT8 DetectedType, UINT8 Type3Minimum,
                               UINT8 Type2Minimum) {
  EC_ACCESS_PROTOCOL *Ec;
  EFI_STATUS Status = FanLocateEcAccess(&Ec);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Full speed (0) and "follow the detected type" (1) take the detected type.
  const UINT8 Effective = (Type == FAN_MODE_FULL_SPEED || Type == FAN_MODE_FOLLOW_DETECTED) ? DetectedType : Type;
  UINT8 Duty;
  if (Effective == FAN_TYPE_3) {
    Duty = Type3Minimum;
  } else if (Effective == FAN_TYPE_2) {
    Duty = Type2Minimum;
  } else {
    return EFI_SUCCESS;
  }
  const UINT8 Raw = FanDutyToRegister(Duty);

  const FanHeader *Header = NULL;
  for (const FanHeader &Candidate : FanHeaderTable) {
    if (Candidate.HeaderId == Channel->HeaderId) {
      Header = &Candidate;
      break;
    }
  }
  if (Header == NULL || Header->EcMirror == 0) {
    return EFI_SUCCESS;  // the EC does not keep this header's minimum
  }

  Status = Ec->Write(EC_ACCESS_DEVICE_FAN, EC_REG_PAGE_SELECT, 0);
  if (!EFI_ERROR(Status)) {
    Status = Ec->Write(EC_ACCESS_DEVICE_FAN, EC_REG_FAN_SELECT, Header->HeaderId);
  }
  if (!EFI_ERROR(Status)) {
    Status = Ec->Write(EC_ACCESS_DEVICE_FAN, EC_REG_FAN_MIN_DUTY, Raw);
  }
  return Status;
}
