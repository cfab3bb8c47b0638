// The temperature a channel follows. Sensors of the hardware monitor are selected
// by their code in the chip; sensors known to the EC are reached through one fixed
// chip input, with the EC told which sensor to feed it. A channel may follow up to
// three sources at once.
#include "FanControlDxe/Curve/FanTempSource.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SensorReading.h>

#include "FanControlDxe/Curve/FanEcAccess.h"
#include "FanControlDxe/Hwm/SioHwm.h"

// Set by the first SensorHasReading call that finds the board component; a failed lookup leaves it
// null, so each later call tries again.
BOARD_EVENT_PROTOCOL *gFanBoardEvent;

namespace {

// One row per selectable source; EC-side rows all share HwmCode 0x0B, and their MultiCode is
// EcCode plus bit 6 (0x0E becomes 0x4E).
struct FanTempSourceRow {
  UINT8 Selection;
  UINT8 HwmCode;    // chip source code (bits 4:0 of the source register)
  UINT8 EcCode;     // EC source code in single-source mode
  UINT16 SensorId;  // EC-side sensor whose reading is checked, 0: none
  UINT8 MultiCode;  // code in multiple-source mode; bit 6 set: an EC-side sensor
};

constexpr UINT8 FAN_SOURCE_MULTIPLE = 99;
constexpr UINT8 FAN_HWM_CODE_EC_INPUT = 0x0B;       // the chip input fed by the EC
// FanProgramTempSource uses this code instead of 0x0B on bank 0x0B, both for a single source and
// for EC-side members.
constexpr UINT8 FAN_HWM_CODE_EC_INPUT_B = 0x1F;     // the same on bank 0x0B
constexpr UINT8 FAN_MULTI_CODE_EC_SENSOR = 0x40;
constexpr UINT8 FAN_EC_NO_SOURCE = 0x0F;

// Rows without a SensorId check no reading.
constexpr FanTempSourceRow FanTempSourceTable[] = {
    {.Selection = 0, .HwmCode = 0x1C, .EcCode = 0x0B, .MultiCode = 0x1C},
    {.Selection = 1, .HwmCode = 0x10, .EcCode = 0x0B, .MultiCode = 0x10},
    {.Selection = 2, .HwmCode = 0x01, .EcCode = 0x0C, .MultiCode = 0x01},
    {.Selection = 3, .HwmCode = 0x0B, .EcCode = 0x0E, .MultiCode = 0x4E},
    {.Selection = 4, .HwmCode = 0x0B, .EcCode = 0x0A, .MultiCode = 0x4A},
    {.Selection = 5, .HwmCode = 0x0B, .EcCode = 0x0D, .SensorId = 7379, .MultiCode = 0x4D},
    {.Selection = 7, .HwmCode = 0x0B, .EcCode = 0x13, .SensorId = 7387, .MultiCode = 0x53},
    {.Selection = 8, .HwmCode = 0x0B, .EcCode = 0x14, .SensorId = 7391, .MultiCode = 0x54},
    {.Selection = 11, .HwmCode = 0x0B, .EcCode = 0x18, .SensorId = 7399, .MultiCode = 0x58},
    {.Selection = 12, .HwmCode = 0x0B, .EcCode = 0x19, .SensorId = 7403, .MultiCode = 0x59},
    {.Selection = 13, .HwmCode = 0x0B, .EcCode = 0x1A, .SensorId = 7407, .MultiCode = 0x5A},
    {.Selection = 14, .HwmCode = 0x0B, .EcCode = 0x1B, .SensorId = 7411, .MultiCode = 0x5B},
    {.Selection = 15, .HwmCode = 0x0B, .EcCode = 0x10, .SensorId = 7415, .MultiCode = 0x50},
    {.Selection = 16, .HwmCode = 0x0B, .EcCode = 0x11, .SensorId = 7419, .MultiCode = 0x51},
    {.Selection = 17, .HwmCode = 0x0B, .EcCode = 0x12, .SensorId = 7423, .MultiCode = 0x52},
    // Multiple sources: the members decide; as a member itself it selects nothing.
    {.Selection = FAN_SOURCE_MULTIPLE, .HwmCode = 0x0B, .EcCode = 0x00, .MultiCode = 0x1F},
};
// Every other selection.
constexpr FanTempSourceRow FanTempSourceDefault = {.Selection = 0, .HwmCode = 0x1C, .EcCode = 0x00, .MultiCode = 0x1F};

// The first row with a matching selection wins; unlisted selections such as 6, 9 or 10 get the
// default row, which checks no sensor.
const FanTempSourceRow &FanTempSourceLookup(UINT8 Selection) {
  for (const FanTempSourceRow &Row : FanTempSourceTable) {
    if (Row.Selection == Selection) {
      return Row;
    }
  }
  return FanTempSourceDefault;
}

// Keeps bits 7:5 of the source register and writes only the code's low five bits, so a code of 0
// clears the field.
void FanSetSourceCode(UINT8 Bank, UINT8 Reg, UINT8 Code) { HwmUpdate(Bank, Reg, 0xE0, (UINT8)(Code & 0x1F)); }

}  // namespace

BOOLEAN SensorHasReading(UINT16 SensorId) {
  void *Interface = NULL;
  // The sensor protocol is looked up on every call; without it the sensor counts as giving no
  // reading and nothing is reported.
  if (EFI_ERROR(gBS->LocateProtocol(&gSensorReadingProtocolGuid, NULL, &Interface)) || Interface == NULL) {
    return FALSE;
  }
  SENSOR_READING_PROTOCOL *Sensors = (SENSOR_READING_PROTOCOL *)Interface;
  EFI_STATUS BoardStatus = EFI_SUCCESS;
  if (gFanBoardEvent == NULL) {
    void *Board = NULL;
    BoardStatus = gBS->LocateProtocol(&gBoardEventProtocolGuid, NULL, &Board);
    if (!EFI_ERROR(BoardStatus) && Board == NULL) {
      BoardStatus = EFI_NOT_FOUND;
    }
    gFanBoardEvent = EFI_ERROR(BoardStatus) ? NULL : (BOARD_EVENT_PROTOCOL *)Board;
  }
  const INT32 Reading = Sensors->ReadTemperature(SensorId);
  if (Reading >= SENSOR_NO_READING_BELOW) {
    return TRUE;
  }
  if (!EFI_ERROR(BoardStatus)) {
    SensorEventRecord Record = {};
    Record.Signature = SENSOR_EVENT_SIGNATURE;
    Record.Reserved8 = 0;
    // The event code is the sensor id plus two, so sensor 7379 reports 7381.
    Record.EventCode = (UINT16)(SensorId + 2);
    gFanBoardEvent->ReportEvent(&Record, 1, 1);
  }
  return FALSE;
}

// Rows without a SensorId return their MultiCode unchecked; an unlisted selection yields the
// default 0x1F.
UINT8 MultiSourceCode(UINT8 Selection) {
  const FanTempSourceRow &Row = FanTempSourceLookup(Selection);
  if (Row.SensorId != 0 && !SensorHasReading(Row.SensorId)) {
    return 0;
  }
  return Row.MultiCode;
}

// Writes the channel's single-source setting to chip and EC, then ends one of three ways: option
// bit 0 cleared for selections 0 and 2, the members set up, or bit 0 set.
EFI_STATUS FanProgramTempSource(const FanChannel *Channel) {
  if (Channel->Index >= FAN_CHANNEL_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  const FanHeaderSettings *S = FanChannelSettings(Channel);
  const UINT8 Selection = S->TempSource;
  const UINT8 Index = (UINT8)Channel->Index;
  const UINT8 Bank = Channel->Bank;
  const UINT8 EcInputCode = Bank == 0x0B ? FAN_HWM_CODE_EC_INPUT_B : FAN_HWM_CODE_EC_INPUT;

  EC_ACCESS_PROTOCOL *Ec;
  EFI_STATUS Status = FanLocateEcAccess(&Ec);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Each EC access runs only while every earlier one succeeded.
  auto Write = [&](UINT8 Reg, UINT8 Value) {
    if (!EFI_ERROR(Status)) {
      Status = Ec->Write(EC_ACCESS_DEVICE_FAN, Reg, Value);
    }
    return !EFI_ERROR(Status);
  };
  // Read-modify-write of option bit 0 in this channel's EC slot, after reselecting page 0 and the
  // slot.
  auto SetOptionBit0 = [&](bool Set) {
    UINT8 Value = 0;
    if (Write(EC_REG_PAGE_SELECT, 0) && Write(EC_REG_FAN_SELECT, Index)) {
      Status = Ec->Read(EC_ACCESS_DEVICE_FAN, EC_REG_FAN_SOURCE_OPTIONS, &Value);
      Write(EC_REG_FAN_SOURCE_OPTIONS, Set ? (UINT8)(Value | 1) : (UINT8)(Value & 0xFE));
    }
    return !EFI_ERROR(Status);
  };

  if (!Write(EC_REG_PAGE_SELECT, 0)) {
    return Status;
  }
  const FanTempSourceRow &Row = FanTempSourceLookup(Selection);
  UINT8 HwmCode = Row.HwmCode;
  if (Row.SensorId != 0) {
    SensorHasReading(Row.SensorId);  // reports a missing sensor; the channel follows it anyway
  }
  // Channel 0's EC slot first gets source 0x0B in mode 0xFF; the writes below select the same slot
  // again and overwrite source 1.
  if (Index == 0) {
    Write(EC_REG_PAGE_SELECT, 0);
    Write(EC_REG_FAN_SELECT, 0);
    Write(EC_REG_FAN_SOURCE1, FAN_HWM_CODE_EC_INPUT);
    if (!Write(EC_REG_FAN_SOURCE_MODE, 0xFF)) {
      return Status;
    }
  }
  if (HwmCode == FAN_HWM_CODE_EC_INPUT) {
    HwmCode = EcInputCode;
  }

  // Bit 0 of the chip's multiple-source register is cleared for every selection and set again only
  // after a fully successful multiple-source setup.
  HwmUpdate(Bank, HWM_FAN_MULTI_SOURCE, 0xFE, 0);
  FanSetSourceCode(Bank, HWM_FAN_SOURCE1, HwmCode);

  // The EC gets the single-source setting even for the multiple-source selection, whose EcCode is
  // 0x00.
  Write(EC_REG_PAGE_SELECT, 0);
  Write(EC_REG_FAN_SELECT, Index);
  Write(EC_REG_FAN_SOURCE1, Row.EcCode);
  Write(EC_REG_FAN_SOURCE_MODE, 0xFF);
  Write(EC_REG_FAN_SOURCE2, FAN_EC_NO_SOURCE);
  if (!Write(EC_REG_FAN_SOURCE3, FAN_EC_NO_SOURCE)) {
    return Status;
  }

  if (Selection == 0 || Selection == 2) {
    SetOptionBit0(false);
    return Status;
  }

  if (Selection == FAN_SOURCE_MULTIPLE) {
    struct Member {
      UINT8 Selection;
      UINT8 HwmReg;
      UINT8 EcReg;
    };
    const Member Members[3] = {{S->MultiSource1, HWM_FAN_SOURCE1, EC_REG_FAN_SOURCE1},
                               {S->MultiSource2, HWM_FAN_SOURCE2, EC_REG_FAN_SOURCE2},
                               {S->MultiSource3, HWM_FAN_SOURCE3, EC_REG_FAN_SOURCE3}};
    for (const Member &M : Members) {
      // Code 0 (an EC sensor without a reading) leaves the EC alone and clears the chip field; a
      // code with bit 6 goes whole to the EC while the chip gets the EC input code.
      const UINT8 Code = MultiSourceCode(M.Selection);
      UINT8 MemberHwmCode = Code;
      if ((Code & FAN_MULTI_CODE_EC_SENSOR) != 0) {
        // The EC slot is not reselected here; it is still this channel's, from the single-source
        // writes above.
        Write(EC_REG_PAGE_SELECT, 0);
        Write(EC_REG_FAN_SOURCE_MODE, 0);
        if (!Write(M.EcReg, Code)) {
          return Status;
        }
        MemberHwmCode = EcInputCode;
      }
      FanSetSourceCode(Bank, M.HwmReg, MemberHwmCode);
    }
    if (SetOptionBit0(true)) {
      HwmUpdate(Bank, HWM_FAN_MULTI_SOURCE, 0xFE, 1);
    }
    return Status;
  }

  // Page 0 is still selected from the earlier writes; the single-source values are written again
  // before option bit 0 is set.
  Write(EC_REG_FAN_SELECT, Index);
  Write(EC_REG_FAN_SOURCE1, Row.EcCode);
  Write(EC_REG_FAN_SOURCE_MODE, 0xFF);
  Write(EC_REG_FAN_SOURCE2, FAN_EC_NO_SOURCE);
  Write(EC_REG_FAN_SOURCE3, FAN_EC_NO_SOURCE);
  if (!EFI_ERROR(Status)) {
    UINT8 Value = 0;
    // A failed Read skips the Write through the shared Status and is returned to the caller.
    Status = Ec->Read(EC_ACCESS_DEVICE_FAN, EC_REG_FAN_SOURCE_OPTIONS, &Value);
    Write(EC_REG_FAN_SOURCE_OPTIONS, (UINT8)(Value | 1));
  }
  return Status;
}
