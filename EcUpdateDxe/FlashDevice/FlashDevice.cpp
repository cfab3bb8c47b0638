/*
 * Builds the one operation table that every flash device shares and makes devices from device-list
 * entries. The table points the SPI command entries at the Spi functions and the flash operations
 * at the Flash functions. Every other entry gets a do-nothing function of its own signature,
 * produced by converting the Empty object. FlashDeviceCreate allocates and fills a device, points
 * it at the table and makes it the current device, which all later operations use.
 */
#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

#include <Library/UefiBootServicesTableLib.h>

#include "EcUpdateDxe/FlashDevice/FlashOperations.h"
#include "EcUpdateDxe/FlashDevice/SpiCommands.h"
#include "EcUpdateDxe/FlashDevice/SpiPart.h"

// Zero-initialised, so NULL until the first device is made. Each creation replaces it, and earlier
// devices are not freed here.
FlashDevice *gCurrentFlashDevice;

namespace {

// The empty operation: does nothing and returns at once (a zero result where the
// operation has one). Every empty entry of the table is an instance of this one
// function, one per signature; identical instances fold into one in the image.
template <typename Result, typename... Arguments>
Result FlashEmptyOperation(Arguments...) {
  // Result() is value-initialisation: 0 or FALSE for the integer and BOOLEAN results, and a plain
  // return for void.
  return Result();
}

// Converts to the empty operation of whatever entry it initialises.
struct FlashEmpty {
  // The alias lets the conversion operator below name any function-pointer type.
  template <typename Result, typename... Arguments>
  using Operation = Result (*)(Arguments...);

  // Result and Arguments are deduced from the entry's type, so .AfterAccess = Empty instantiates
  // FlashEmptyOperation<void, FlashDevice *>.
  template <typename Result, typename... Arguments>
  constexpr operator Operation<Result, Arguments...>() const {
    return &FlashEmptyOperation<Result, Arguments...>;
  }
};
// constexpr so that the table can be built at compile time.
constexpr FlashEmpty Empty;

}  // namespace

// C++ designated initialisers must follow the order of the fields. An entry left out would be a
// null pointer, not the empty operation, so every field is named.
constexpr FlashDeviceOps FlashDeviceOpsTable = {
    .Delay = SpiDelay,
    .AfterAccess = Empty,
    .ReadRegister = SpiReadRegister,
    .WriteRegister = SpiWriteRegister,
    .WaitTransferDone = SpiWaitTransferDone,
    .WaitDataReady = SpiWaitDataReady,
    .SendByte = SpiSendByte,
    .SelectChip = SpiSelectChip,
    .DeselectChip = SpiDeselectChip,
    .ReceiveByte = SpiReceiveByte,
    .SendAddress = SpiSendAddress,
    .Unused11 = Empty,
    .WriteEnable = SpiWriteEnable,
    .ReadJedecId = SpiReadJedecId,
    .ReadStatus = SpiReadStatus,
    .WriteStatus = SpiWriteStatus,
    .ReadByte = SpiReadByte,
    .FastReadByte = SpiFastReadByte,
    .ReadData = SpiReadData,
    .WriteData = SpiWriteData,
    .EraseSectors = SpiEraseSectors,
    .ProgramPages = SpiProgramPages,
    .PrepareOpcodes = Empty,
    .Unused23 = Empty,
    .BlankCheck = SpiBlankCheck,
    .CompareData = SpiCompareData,
    .Unprotect = SpiUnprotect,
    .Unused27 = Empty,
    .WaitReadyBounded = SpiWaitReadyBounded,
    .WaitReady = SpiWaitReady,
    .SetWriteFlag = FlashSetWriteFlag,
    .ClearWriteFlag = FlashClearWriteFlag,
    .TranslateAddress = SpiTranslateAddress,
    .Identify = FlashIdentify,
    .Erase = FlashErase,
    .Read = FlashRead,
    .Program = FlashProgram,
    .CheckBlank = FlashCheckBlank,
    .CheckStub = FlashCheckStub,
    .Unlock = FlashUnlock,
    .EnsureIdentified = FlashEnsureIdentified,
    .BeginWrite = FlashBeginWrite,
    .EndWrite = FlashEndWrite,
    .BeginWriteHook = Empty,
    .EndWriteHook = Empty,
    .GetPartInfo = FlashGetPartInfo,
    .ConvertPointers = FlashConvertPointers,
    .CompareBuffers = FlashCompareBuffers,
    .EraseBlock = FlashEraseBlock,
    .WriteBlock = FlashWriteBlock,
    .ReadBlock = FlashReadBlock,
    .WriteFullBlock = FlashWriteFullBlock,
    .UpdateBlock = FlashUpdateBlock,
};

FlashDevice *FlashDeviceCreate(const FlashDeviceEntry *Entry, UINT8 Index, EFI_HANDLE ImageHandle) {
  void *Buffer = NULL;
  // On failure the function returns before gCurrentFlashDevice is touched, so an older device
  // stays current.
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(FlashDevice), &Buffer)) || Buffer == NULL) {
    return NULL;
  }
  // Clearing leaves PageSize at 0, which makes the first flash operation identify the part.
  gBS->SetMem(Buffer, sizeof(FlashDevice), 0);
  FlashDevice *Device = (FlashDevice *)Buffer;
  Device->Index = Index;
  Device->Ops = &FlashDeviceOpsTable;
  // Description points into the device itself, so GetPartInfo copies this device's PartName.
  Device->Description = Device->PartName;
  Device->Entry = Entry;
  Device->FileGuid = Entry->FileGuid;
  Device->ImageHandle = ImageHandle;
  // The entry's Check and Update work on this device.
  gCurrentFlashDevice = Device;
  return Device;
}
