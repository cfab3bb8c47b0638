// Handlers that run after the entry point: the setup component's installation, the
// end of DXE (the fan registers go into the S3 boot script) and each ready-to-boot
// signal (one EC option bit).
#include "FanControlDxe/FanHandlers.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BoardEvent.h>
#include <Protocol/S3SaveState.h>

#include "FanControlDxe/Curve/FanEcAccess.h"
#include "FanControlDxe/FanTables.h"
#include "FanControlDxe/Hwm/SioHwm.h"

namespace {

struct FanS3HwmRegister {
  UINT8 Bank;
  UINT8 Reg;
};

// Hardware-monitor registers outside the channels' banks that the fans depend on.
constexpr FanS3HwmRegister FanS3RegisterList[21] = {
    {0, 0x04}, {0, 0x12}, {0, 0xAE}, {0, 0x82}, {0, 0x00}, {0, 0x02}, {0, 0x10},
    {0, 0x14}, {0, 0x27}, {0, 0x46}, {0, 0x4C}, {0, 0x5D}, {0, 0x5E}, {4, 0xF8},
    {4, 0xFA}, {6, 0x00}, {6, 0x01}, {7, 0x01}, {7, 0x02}, {7, 0x03}, {7, 0x09}};

// The fan-control registers of every channel's bank.
constexpr UINT8 FanS3ChannelRegisters[20] = {0x00, 0x02, 0x03, 0x04, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x23,
                                             0x24, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x38, 0x3F, 0x66, 0x67};

// Super I/O GPIO groups that carry the type-select lines: the logical device and
// three of its registers, recorded after the device's enable register 0x30.
struct FanS3SioGroup {
  UINT8 Ldn;
  UINT8 A;
  UINT8 B;
  UINT8 C;
};
constexpr FanS3SioGroup FanS3SioGroups[5] = {
    {0x09, 0xE0, 0xE1, 0xE9}, {0x09, 0xE4, 0xE5, 0xEA}, {0x09, 0xF0, 0xF1, 0xEE},
    {0x09, 0xF4, 0xF5, 0xEB}, {0x07, 0xE0, 0xE1, 0xEC}};

// Output-type registers of logical device 0x0F.
constexpr UINT8 FanS3SioOutputTypeRegs[5] = {0xE1, 0xE2, 0xE3, 0xE4, 0xE6};

constexpr UINTN PLATFORM_SETUP_SIZE = 2226;
constexpr UINTN PLATFORM_SETUP_EC_OPTION_OFFSET = 0x81F;
constexpr UINT8 EC_BOOT_OPTION_BIT = 0x08;

// One boot-script entry: an 8-bit write of Value to Port on resume.
void FanS3Record(EFI_S3_SAVE_STATE_PROTOCOL *Save, UINT16 Port, UINT8 Value) {
  Save->Write(Save, (UINTN)EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, (UINT64)Port, (UINTN)1,
              &Value);
}

// The resume path selects the bank as a plain number (no chip bits), then writes
// the register with the value it holds now.
void FanS3RecordHwm(EFI_S3_SAVE_STATE_PROTOCOL *Save, UINT8 Bank, UINT8 Reg) {
  FanS3Record(Save, HWM_INDEX_PORT, HWM_BANK_SELECT);
  FanS3Record(Save, HWM_DATA_PORT, Bank);
  const UINT8 Value = HwmRead(Bank, Reg);
  FanS3Record(Save, HWM_INDEX_PORT, Reg);
  FanS3Record(Save, HWM_DATA_PORT, Value);
}

void FanS3RecordSioSelect(EFI_S3_SAVE_STATE_PROTOCOL *Save, UINT8 Ldn) {
  SioSelectLdn(Ldn);
  FanS3Record(Save, SIO_INDEX_PORT, SIO_LDN_SELECT);
  FanS3Record(Save, SIO_DATA_PORT, Ldn);
}

void FanS3RecordSio(EFI_S3_SAVE_STATE_PROTOCOL *Save, UINT8 Reg) {
  const UINT8 Value = SioReadIndexed(Reg);
  FanS3Record(Save, SIO_INDEX_PORT, Reg);
  FanS3Record(Save, SIO_DATA_PORT, Value);
}

}  // namespace

void EFIAPI FanSetupNotify(EFI_EVENT Event, void *Context) {
  (void)Context;
  UINTN Size = sizeof(gFanSetupFeatures);
  gRT->GetVariable(FAN_SETUP_FEATURES_VARIABLE, &gZorvFanVariableGuid, NULL, &Size, &gFanSetupFeatures);
  if (gFanSetupFeatures.CpuFanFullSpeed == 1) {
    // The setup component's copy of the CPU fan's settings must not offer a curve
    // the fan does not run.
    void *Interface = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gBoardEventProtocolGuid, NULL, &Interface)) && Interface != NULL) {
      BOARD_EVENT_PROTOCOL *Board = (BOARD_EVENT_PROTOCOL *)Interface;
      void *Data = NULL;
      UINTN DataSize = FAN_SETUP_DATA_SIZE;
      if (!EFI_ERROR(Board->GetVariableBuffer(FAN_SETUP_DATA_VARIABLE, &gZorvFanVariableGuid, &Data, &DataSize)) &&
          Data != NULL) {
        ((FanHeaderSettings *)Data)->ControlMode = FAN_MODE_FULL_SPEED;
      }
    }
  }
  gBS->CloseEvent(Event);
}

void EFIAPI FanEndOfDxe(EFI_EVENT Event, void *Context) {
  (void)Context;
  void *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiS3SaveStateProtocolGuid, NULL, &Interface)) || Interface == NULL) {
    return;
  }
  EFI_S3_SAVE_STATE_PROTOCOL *Save = (EFI_S3_SAVE_STATE_PROTOCOL *)Interface;

  for (const FanS3HwmRegister &Entry : FanS3RegisterList) {
    FanS3RecordHwm(Save, Entry.Bank, Entry.Reg);
  }
  for (const FanChannel &Channel : FanChannelTable) {
    for (UINT8 Reg : FanS3ChannelRegisters) {
      FanS3RecordHwm(Save, Channel.Bank, Reg);
    }
  }

  SioEnterConfig();
  FanS3Record(Save, SIO_INDEX_PORT, SIO_ENTER_KEY);
  FanS3Record(Save, SIO_INDEX_PORT, SIO_ENTER_KEY);
  for (const FanS3SioGroup &Group : FanS3SioGroups) {
    FanS3RecordSioSelect(Save, Group.Ldn);
    FanS3RecordSio(Save, 0x30);
    FanS3RecordSio(Save, Group.C);
    FanS3RecordSio(Save, Group.A);
    FanS3RecordSio(Save, Group.B);
  }
  FanS3RecordSioSelect(Save, 0x0F);
  for (UINT8 Reg : FanS3SioOutputTypeRegs) {
    FanS3RecordSio(Save, Reg);
  }
  SioExitConfig();
  FanS3Record(Save, SIO_INDEX_PORT, SIO_EXIT_KEY);

  gBS->CloseEvent(Event);
}

void EFIAPI FanReadyToBoot(EFI_EVENT Event, void *Context) {
  (void)Event;
  (void)Context;
  // Cleared first: a "Setup" shorter than the option's offset must read the
  // option as 0, never as whatever the stack held.
  UINT8 Setup[PLATFORM_SETUP_SIZE] = {};
  UINTN Size = sizeof(Setup);
  if (EFI_ERROR(gRT->GetVariable(PLATFORM_SETUP_VARIABLE, &gZorvFanVariableGuid, NULL, &Size, Setup))) {
    return;
  }
  EC_ACCESS_PROTOCOL *Ec;
  if (EFI_ERROR(FanLocateEcAccess(&Ec))) {
    return;
  }
  if (EFI_ERROR(Ec->Write(EC_ACCESS_DEVICE_FAN, EC_REG_PAGE_SELECT, 0))) {
    return;
  }
  UINT8 Options = 0;
  if (EFI_ERROR(Ec->Read(EC_ACCESS_DEVICE_FAN, EC_REG_BOOT_OPTIONS, &Options))) {
    return;
  }
  if (Setup[PLATFORM_SETUP_EC_OPTION_OFFSET] == 1) {
    Ec->Write(EC_ACCESS_DEVICE_FAN, EC_REG_BOOT_OPTIONS, (UINT8)(Options | EC_BOOT_OPTION_BIT));
  }
}
