// For programs that link the fan driver's code directly: every module global back
// at the value it has when the firmware loads the image, with the service tables
// of the test's emulation and the settings records the start-up pass would provide.
#pragma once

#include <Library/UefiBootServicesTableLib.h>

#include "FanControlDxe/Curve/FanChannel.h"
#include "FanControlDxe/Curve/FanTempSource.h"
#include "FanControlDxe/FanStartup.h"
#include "FanControlDxe/FanTables.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "Uefi/UefiEmulation.h"

namespace testing_support {

inline void ResetFanDriverModuleState(uefi::Emulation &emulation, FanHeaderSettings *settings, UINTN settingsSize) {
  gImageHandle = nullptr;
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
