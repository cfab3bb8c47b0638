// For programs that link the fan driver's code directly: every module global back
// at the value it has when the firmware loads the image, with the service tables
// of the test's emulation and the settings records the start-up pass would provide.
#pragma once

#include "FanControlDxe/FanControlDxe.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "Uefi/UefiEmulation.h"

namespace testing_support {

inline void ResetFanDriverModuleState(uefi::Emulation &emulation, FanHeaderSettings *settings, UINTN settingsSize) {
  gST = emulation.systemTable();
  gBS = gST->BootServices;
  gRT = gST->RuntimeServices;
  gFanSettings = settings;
  gFanSettingsReadSize = settingsSize;
  gFanSetupFeatures = {};
  gTuningDone = 0;
  gFanBoardEvent = nullptr;
  gPchSeriesCache = PchSeriesUnknown;
}

}  // namespace testing_support
