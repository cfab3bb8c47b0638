/*
 * Holds the one definition of the settings pointer that the per-channel operations share.
 */
#include "FanControlDxe/Curve/FanChannel.h"

// A namespace-scope pointer starts as null, so FanChannelSettings only works once the start-up
// pass has set it.
FanHeaderSettings *gFanSettings;
