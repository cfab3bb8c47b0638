// Per-channel programming from the saved settings. Until each operation is built,
// a channel keeps the default curve of the start-up register set.
#include "FanControlDxe/FanControlDxe.h"

EFI_STATUS FanProgramTempSource(const FanChannel *Channel) {
  (void)Channel;
  return EFI_SUCCESS;
}

EFI_STATUS FanProgramStepTimes(const FanChannel *Channel) {
  (void)Channel;
  return EFI_SUCCESS;
}

EFI_STATUS FanSelectOutputType(const FanChannel *Channel, UINT8 Type) {
  (void)Channel;
  (void)Type;
  return EFI_SUCCESS;
}

EFI_STATUS FanProgramCurve(const FanChannel *Channel, UINT8 Type) {
  (void)Channel;
  (void)Type;
  return EFI_SUCCESS;
}

EFI_STATUS FanProgramFullSpeed(UINT8 Bank) {
  (void)Bank;
  return EFI_SUCCESS;
}

EFI_STATUS FanSetEcMinimumDuty(const FanChannel *Channel, UINT8 Type, UINT8 DetectedType, UINT8 Type3Minimum,
                               UINT8 Type2Minimum) {
  (void)Channel;
  (void)Type;
  (void)DetectedType;
  (void)Type3Minimum;
  (void)Type2Minimum;
  return EFI_SUCCESS;
}
