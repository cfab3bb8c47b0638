// For programs that link the EC update driver's code directly: every module global
// of the driver back at the value it has when the firmware loads the image, with
// the service tables of the program's emulation.
#pragma once

#include <Library/UefiBootServicesTableLib.h>

#include "EcUpdateDxe/EcBootMode.h"
#include "EcUpdateDxe/EcIdentity.h"
#include "EcUpdateDxe/FlashDevice/FlashDevice.h"
#include "EcUpdateDxe/FlashDevice/FlashOperations.h"
#include "EcUpdateDxe/FlashDevice/SpiCommands.h"
#include "EcUpdateDxe/FlashDevice/SpiPart.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "Uefi/UefiEmulation.h"

namespace testing_support {

inline void ResetEcUpdateModuleState(uefi::Emulation &emulation) {
  // The service tables as the entry point keeps them (without an image handle).
  UefiBootServicesTableLibConstructor(nullptr, emulation.systemTable());
  gHobList = nullptr;
  gCurrentFlashDevice = nullptr;
  // The flash layer: part records with no patch, nothing identified, no flag set,
  // the words ConvertPointers hands over as the image holds them.
  gSpiPartRecords = SpiPartRecordsAtLoad;
  gSpiPartCapacity = 0x20000;
  gSpiPartCapacityKnown = FALSE;
  gSpiPartId = 0;
  gSpiCurrentOps = {};
  gFlashNotAnswering = FALSE;
  gSpiChipSelected = FALSE;
  gFlashWriteFlag = 0;
  gFlashVirtualMode = 0;
  gFlashPortBase = 0xAA0;
  gFlashMappedBase = 0xFFFE0000;
  gFlashBlockSize = 0x1000;
  gEcUpdateDecision = EC_DECISION_NONE;
  gPchSeriesCache = PchSeriesUnknown;
}

}  // namespace testing_support
