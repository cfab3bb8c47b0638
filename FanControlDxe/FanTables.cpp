/*
 * Storage for the records FanTables.h declares extern; static storage starts them at zero.
 */
#include "FanControlDxe/FanTables.h"

FanSetupFeatures gFanSetupFeatures;
UINT8 gTuningDone;
