// The seven fan-control channels that the per-channel operations program: the
// channel, header and settings records, the board wiring compiled into the driver
// (which hardware-monitor bank, settings record, detect input and type-select line
// belong to each channel), and the settings of the start-up pass. The layouts that
// the variables and other firmware components fix for these records are checked in
// FanControlDxe/FanTables.h, next to the variables.
#pragma once
#include <Uefi.h>

inline constexpr UINTN FAN_CHANNEL_COUNT = 7;
inline constexpr UINTN FAN_HEADER_COUNT = 13;

// Output types of a fan header, and the ControlMode values of its settings.
inline constexpr UINT8 FAN_TYPE_2 = 2;  // detect input low, type-select line 0
inline constexpr UINT8 FAN_TYPE_3 = 3;  // detect input high, type-select line 1
inline constexpr UINT8 FAN_MODE_FULL_SPEED = 0;
inline constexpr UINT8 FAN_MODE_FOLLOW_DETECTED = 1;
inline constexpr UINT8 FAN_PROFILE_MANUAL = 3;

// One header's saved settings, 24 bytes; "ZorvBrezSetupData" holds 13 of them in
// header order. Temperatures in degrees Celsius, duties in percent.
struct FanHeaderSettings {
  UINT8 ControlMode;  // 0 full speed, 1 follow detected type, 2 or 3 that type
  UINT8 TempSource;
  UINT8 MultiSource1;
  UINT8 MultiSource2;
  UINT8 MultiSource3;
  UINT8 StepUpTime;
  UINT8 StepDownTime;
  UINT8 Unused07;
  UINT8 Profile;  // 0..2 preset curves, 3 manual curve
  UINT8 Type3Temp3;
  UINT8 Type3Duty3;
  UINT8 Type3Temp2;
  UINT8 Type3Duty2;
  UINT8 Type3Temp1;
  UINT8 Type3Duty1;
  UINT8 Type3MinDuty;
  UINT8 Type2Temp3;
  UINT8 Type2Duty3;
  UINT8 Type2Temp2;
  UINT8 Type2Duty2;
  UINT8 Type2Temp1;
  UINT8 Type2Duty1;
  UINT8 Type2MinDuty;
  UINT8 Type2Flag;
};

// A fan-control channel of the hardware monitor (40 bytes). The driver reads none
// of the reserved fields.
struct FanChannel {
  UINT32 Index;           // 0..6
  UINT8 Bank;             // hardware-monitor bank holding the channel's registers
  UINT8 HeaderId;         // fan header number
  UINT64 SettingsOffset;  // byte offset of the header's settings in "ZorvBrezSetupData"
  UINT64 Reserved0;
  UINT64 Reserved1;
  UINT16 Reserved2;
  UINT16 Reserved3;
};

// Reserved fields not named below are 0.
inline constexpr FanChannel FanChannelTable[FAN_CHANNEL_COUNT] = {
    {.Index = 0, .Bank = 0x02, .HeaderId = 0, .SettingsOffset = 0, .Reserved1 = 10},    // CPU Fan
    {.Index = 1, .Bank = 0x01, .HeaderId = 1, .SettingsOffset = 24, .Reserved1 = 10},   // Chassis Fan 1
    {.Index = 2, .Bank = 0x03, .HeaderId = 2, .SettingsOffset = 48, .Reserved1 = 10},   // Chassis Fan 2
    {.Index = 3, .Bank = 0x08, .HeaderId = 3, .SettingsOffset = 72, .Reserved1 = 10},   // Radiator Fan 1
    {.Index = 4, .Bank = 0x09, .HeaderId = 4, .SettingsOffset = 96, .Reserved1 = 10},   // Radiator Fan 2
    {.Index = 5, .Bank = 0x0A, .HeaderId = 5, .SettingsOffset = 120, .Reserved1 = 10},  // Water Pump+ 1
    {.Index = 6, .Bank = 0x0B, .HeaderId = 6, .SettingsOffset = 144, .Reserved1 = 10},  // Water Pump+ 2
};

// How each channel's header is wired, by channel Index: the PCH GPIO pad of its
// detect input, the Super I/O GPIO line (group * 10 + bit) of its type-select
// output, and the byte of the "ZorvFanSetupFeatures" record that holds its detected
// type.
struct FanChannelWiring {
  UINT32 DetectPad;
  UINT8 TypeSelectLine;
  UINT8 HeaderTypeByte;
};

inline constexpr FanChannelWiring FanChannelWiringTable[FAN_CHANNEL_COUNT] = {
    {.DetectPad = 0x03010010, .TypeSelectLine = 71, .HeaderTypeByte = 0},
    {.DetectPad = 0x0302000D, .TypeSelectLine = 50, .HeaderTypeByte = 2},
    {.DetectPad = 0x0302000F, .TypeSelectLine = 54, .HeaderTypeByte = 3},
    {.DetectPad = 0x03070011, .TypeSelectLine = 26, .HeaderTypeByte = 4},
    {.DetectPad = 0x03020009, .TypeSelectLine = 44, .HeaderTypeByte = 5},
    {.DetectPad = 0x03010015, .TypeSelectLine = 34, .HeaderTypeByte = 6},
    {.DetectPad = 0x0301000F, .TypeSelectLine = 35, .HeaderTypeByte = 7},
};

// A fan header's static description (112 bytes). The driver reads HeaderId and
// EcMirror; the rest describes the header for other firmware components.
struct FanHeader {
  UINT8 Marker = 0x65;  // the same in every record
  UINT8 Reserved01;
  UINT8 Number;
  CHAR8 Name[31];
  UINT8 Bank;  // 0xFF: no hardware-monitor channel
  UINT8 HeaderId;
  UINT8 Reserved24[8];
  UINT8 TypeSelectLine;
  UINT8 Reserved2D[7];
  UINT32 DetectPad;  // 0 for extension fans
  UINT8 Reserved38[36];
  UINT8 Limits[16];
  UINT8 EcMirror;  // non-zero: the header's minimum duty is mirrored to the EC
  UINT8 Reserved6D[3];
};

// An onboard header (Number 0..6, the index of its channel) carries its channel's
// bank, type-select line and detect pad.
constexpr FanHeader FanOnboardHeader(FanHeader Header) {
  Header.Bank = FanChannelTable[Header.Number].Bank;
  Header.TypeSelectLine = FanChannelWiringTable[Header.Number].TypeSelectLine;
  Header.DetectPad = FanChannelWiringTable[Header.Number].DetectPad;
  return Header;
}

#define FAN_LIMITS_FAN {70, 100, 45, 60, 40, 60, 70, 100, 25, 20, 20, 20, 200, 0, 1, 1}
#define FAN_LIMITS_PUMP {70, 100, 45, 100, 40, 100, 70, 100, 25, 100, 20, 100, 0, 0, 0, 1}

// Fields not named are 0. The extension fans have no channel (Bank 0xFF), no
// type-select line, no detect pad and no EC mirror.
inline constexpr FanHeader FanHeaderTable[FAN_HEADER_COUNT] = {
    FanOnboardHeader({.Number = 0, .Name = "CPU Fan", .HeaderId = 0, .Limits = FAN_LIMITS_FAN, .EcMirror = 106}),
    FanOnboardHeader({.Number = 1, .Name = "Chassis Fan 1", .HeaderId = 1, .Limits = FAN_LIMITS_FAN, .EcMirror = 106}),
    FanOnboardHeader({.Number = 2, .Name = "Chassis Fan 2", .HeaderId = 2, .Limits = FAN_LIMITS_FAN, .EcMirror = 106}),
    FanOnboardHeader({.Number = 3, .Name = "Radiator Fan 1", .HeaderId = 3, .Limits = FAN_LIMITS_FAN, .EcMirror = 106}),
    FanOnboardHeader({.Number = 4, .Name = "Radiator Fan 2", .HeaderId = 4, .Limits = FAN_LIMITS_FAN, .EcMirror = 106}),
    FanOnboardHeader({.Number = 5, .Name = "Water Pump+ 1", .HeaderId = 5, .Limits = FAN_LIMITS_PUMP, .EcMirror = 0}),
    FanOnboardHeader({.Number = 6, .Name = "Water Pump+ 2", .HeaderId = 6, .Limits = FAN_LIMITS_PUMP, .EcMirror = 0}),
    {.Number = 7, .Name = "Extension Fan 1", .Bank = 0xFF, .HeaderId = 7, .Limits = FAN_LIMITS_FAN},
    {.Number = 8, .Name = "Extension Fan 2", .Bank = 0xFF, .HeaderId = 8, .Limits = FAN_LIMITS_FAN},
    {.Number = 9, .Name = "Extension Fan 3", .Bank = 0xFF, .HeaderId = 9, .Limits = FAN_LIMITS_FAN},
    {.Number = 10, .Name = "Extension Fan 4", .Bank = 0xFF, .HeaderId = 10, .Limits = FAN_LIMITS_FAN},
    {.Number = 11, .Name = "Extension Fan 5", .Bank = 0xFF, .HeaderId = 11, .Limits = FAN_LIMITS_FAN},
    {.Number = 12, .Name = "Extension Fan 6", .Bank = 0xFF, .HeaderId = 12, .Limits = FAN_LIMITS_FAN},
};

#undef FAN_LIMITS_FAN
#undef FAN_LIMITS_PUMP

// The 13 settings records of the start-up pass, set by the pass while it runs and
// null otherwise; every per-channel operation reaches its channel's record through
// it.
extern FanHeaderSettings *gFanSettings;

// The settings record of a channel (only while the start-up pass runs).
inline FanHeaderSettings *FanChannelSettings(const FanChannel *Channel) {
  return (FanHeaderSettings *)((UINT8 *)gFanSettings + Channel->SettingsOffset);
}

// A duty in percent on the chip's and the EC's 0..255 scale. Settings can hold
// values above 100, which would wrap to a nearly stopped fan: the result stops at
// full duty.
inline UINT8 FanDutyToRegister(UINT8 Percent) {
  const UINT32 Raw = (UINT32)Percent * 255 / 100;
  return Raw > 255 ? (UINT8)255 : (UINT8)Raw;
}
