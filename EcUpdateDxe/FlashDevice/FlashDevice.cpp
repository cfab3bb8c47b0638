#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

#include <Library/UefiBootServicesTableLib.h>

FlashDevice *gCurrentFlashDevice;

namespace {

// The empty operation: does nothing and returns at once (a zero result where the
// operation has one). Every empty entry of the table is an instance of this one
// function, one per signature; identical instances fold into one in the image.
// The table's unused slots stay empty for good; the others hold it until their
// operation is built.
template <typename Result, typename... Arguments>
Result FlashEmptyOperation(Arguments...) {
  return Result();
}

// Converts to the empty operation of whatever entry it initialises.
struct FlashEmpty {
  template <typename Result, typename... Arguments>
  using Operation = Result (*)(Arguments...);

  template <typename Result, typename... Arguments>
  constexpr operator Operation<Result, Arguments...>() const {
    return &FlashEmptyOperation<Result, Arguments...>;
  }
};
constexpr FlashEmpty Empty;

}  // namespace

constexpr FlashDeviceOps FlashDeviceOpsTable = {
    .Delay = Empty,
    .AfterAccess = Empty,
    .ReadRegister = Empty,
    .WriteRegister = Empty,
    .WaitTransferDone = Empty,
    .WaitDataReady = Empty,
    .SendByte = Empty,
    .SelectChip = Empty,
    .DeselectChip = Empty,
    .ReceiveByte = Empty,
    .SendAddress = Empty,
    .Unused11 = Empty,
    .WriteEnable = Empty,
    .ReadJedecId = Empty,
    .ReadStatus = Empty,
    .WriteStatus = Empty,
    .ReadByte = Empty,
    .FastReadByte = Empty,
    .ReadData = Empty,
    .WriteData = Empty,
    .EraseSectors = Empty,
    .ProgramPages = Empty,
    .PrepareOpcodes = Empty,
    .Unused23 = Empty,
    .BlankCheck = Empty,
    .CompareData = Empty,
    .Unprotect = Empty,
    .Unused27 = Empty,
    .WaitReadyBounded = Empty,
    .WaitReady = Empty,
    .SetWriteFlag = Empty,
    .ClearWriteFlag = Empty,
    .TranslateAddress = Empty,
    .Identify = Empty,
    .Erase = Empty,
    .Read = Empty,
    .Program = Empty,
    .CheckBlank = Empty,
    .CheckStub = Empty,
    .Unlock = Empty,
    .EnsureIdentified = Empty,
    .BeginWrite = Empty,
    .EndWrite = Empty,
    .BeginWriteHook = Empty,
    .EndWriteHook = Empty,
    .GetPartInfo = Empty,
    .ConvertPointers = Empty,
    .CompareBuffers = Empty,
    .EraseBlock = Empty,
    .WriteBlock = Empty,
    .ReadBlock = Empty,
    .WriteFullBlock = Empty,
    .UpdateBlock = Empty,
};

FlashDevice *FlashDeviceCreate(const FlashDeviceEntry *Entry, UINT8 Index, EFI_HANDLE ImageHandle) {
  void *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(FlashDevice), &Buffer)) || Buffer == NULL) {
    return NULL;
  }
  gBS->SetMem(Buffer, sizeof(FlashDevice), 0);
  FlashDevice *Device = (FlashDevice *)Buffer;
  Device->Index = Index;
  Device->Ops = &FlashDeviceOpsTable;
  Device->Description = Device->PartName;
  Device->Entry = Entry;
  Device->FileGuid = Entry->FileGuid;
  Device->ImageHandle = ImageHandle;
  gCurrentFlashDevice = Device;
  return Device;
}
