// The fan feature's variables, the records that hold them, and the board wiring
// compiled into the driver: which hardware-monitor bank, settings record, detect
// input and type-select line belong to each of the seven fan-control channels.
#pragma once
#include <Guid/ZorvFanVariables.h>
#include <Uefi.h>

inline constexpr const CHAR16 *FAN_SETUP_FEATURES_VARIABLE = u"ZorvFanSetupFeatures";
inline constexpr const CHAR16 *FAN_SETUP_DATA_VARIABLE = u"ZorvBrezSetupData";
inline constexpr const CHAR16 *FAN_TUNING_FLAG_VARIABLE = u"ZorvBrezTuningFlag";
inline constexpr const CHAR16 *PLATFORM_SETUP_VARIABLE = u"Setup";

inline constexpr UINTN FAN_CHANNEL_COUNT = 7;
inline constexpr UINTN FAN_HEADER_COUNT = 13;

// Output types of a fan header, and the ControlMode values of its settings.
inline constexpr UINT8 FAN_TYPE_2 = 2;  // detect input low, type-select line 0
inline constexpr UINT8 FAN_TYPE_3 = 3;  // detect input high, type-select line 1
inline constexpr UINT8 FAN_MODE_FULL_SPEED = 0;
inline constexpr UINT8 FAN_MODE_FOLLOW_DETECTED = 1;
inline constexpr UINT8 FAN_PROFILE_MANUAL = 3;

// Start-up corrections of the saved settings.
inline constexpr UINT8 FAN_MAX_CURVE_TEMPERATURE = 75;
inline constexpr UINT8 FAN_TYPE3_DEFAULT_MIN_DUTY = 20;
inline constexpr UINT8 FAN_TYPE2_DEFAULT_MIN_DUTY = 60;

// "ZorvFanSetupFeatures": 14 bytes. The detected type of channel 0 is byte 0, of
// channel k (1..6) byte k + 1; bytes 8..13 belong to other components and are
// written back as read.
struct FanSetupFeatures {
  UINT8 CpuFanHeaderType;
  UINT8 CpuFanFullSpeed;  // 1: channel 0 runs at full speed instead of its curve
  UINT8 HeaderType[6];    // channels 1..6
  UINT8 Other[6];
};
static_assert(sizeof(FanSetupFeatures) == 14);
static_assert(__builtin_offsetof(FanSetupFeatures, CpuFanFullSpeed) == 1);
static_assert(__builtin_offsetof(FanSetupFeatures, HeaderType) == 2);
static_assert(__builtin_offsetof(FanSetupFeatures, Other) == 8);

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
static_assert(sizeof(FanHeaderSettings) == 24);
static_assert(__builtin_offsetof(FanHeaderSettings, TempSource) == 0x01);
static_assert(__builtin_offsetof(FanHeaderSettings, StepUpTime) == 0x05);
static_assert(__builtin_offsetof(FanHeaderSettings, StepDownTime) == 0x06);
static_assert(__builtin_offsetof(FanHeaderSettings, Profile) == 0x08);
static_assert(__builtin_offsetof(FanHeaderSettings, Type3Temp3) == 0x09);
static_assert(__builtin_offsetof(FanHeaderSettings, Type3MinDuty) == 0x0F);
static_assert(__builtin_offsetof(FanHeaderSettings, Type2Temp3) == 0x10);
static_assert(__builtin_offsetof(FanHeaderSettings, Type2MinDuty) == 0x16);
static_assert(__builtin_offsetof(FanHeaderSettings, Type2Flag) == 0x17);
inline constexpr UINTN FAN_SETUP_DATA_SIZE = 312;
static_assert(sizeof(FanHeaderSettings) * FAN_HEADER_COUNT == FAN_SETUP_DATA_SIZE);

// A fan-control channel of the hardware monitor (40 bytes).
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
static_assert(sizeof(FanChannel) == 40);
static_assert(__builtin_offsetof(FanChannel, Bank) == 4);
static_assert(__builtin_offsetof(FanChannel, HeaderId) == 5);
static_assert(__builtin_offsetof(FanChannel, SettingsOffset) == 8);

inline constexpr FanChannel FanChannelTable[FAN_CHANNEL_COUNT] = {
    {0, 0x02, 0, 0, 0, 10, 0, 0},    // CPU Fan
    {1, 0x01, 1, 24, 0, 10, 0, 0},   // Chassis Fan 1
    {2, 0x03, 2, 48, 0, 10, 0, 0},   // Chassis Fan 2
    {3, 0x08, 3, 72, 0, 10, 0, 0},   // Radiator Fan 1
    {4, 0x09, 4, 96, 0, 10, 0, 0},   // Radiator Fan 2
    {5, 0x0A, 5, 120, 0, 10, 0, 0},  // Water Pump+ 1
    {6, 0x0B, 6, 144, 0, 10, 0, 0},  // Water Pump+ 2
};

// How each channel's header is wired, by channel Index: the PCH GPIO pad of its
// detect input, the Super I/O GPIO line (group * 10 + bit) of its type-select
// output, and the byte of FanSetupFeatures that holds its detected type.
struct FanChannelWiring {
  UINT32 DetectPad;
  UINT8 TypeSelectLine;
  UINT8 HeaderTypeByte;
};

inline constexpr FanChannelWiring FanChannelWiringTable[FAN_CHANNEL_COUNT] = {
    {0x03010010, 71, 0}, {0x0302000D, 50, 2}, {0x0302000F, 54, 3}, {0x03070011, 26, 4},
    {0x03020009, 44, 5}, {0x03010015, 34, 6}, {0x0301000F, 35, 7},
};

// A fan header's static description (112 bytes). The driver reads HeaderId and
// EcMirror; the rest describes the header for other firmware components.
struct FanHeader {
  UINT8 Marker;  // 0x65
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
static_assert(sizeof(FanHeader) == 112);
static_assert(__builtin_offsetof(FanHeader, Number) == 0x02);
static_assert(__builtin_offsetof(FanHeader, Name) == 0x03);
static_assert(__builtin_offsetof(FanHeader, Bank) == 0x22);
static_assert(__builtin_offsetof(FanHeader, HeaderId) == 0x23);
static_assert(__builtin_offsetof(FanHeader, TypeSelectLine) == 0x2C);
static_assert(__builtin_offsetof(FanHeader, DetectPad) == 0x34);
static_assert(__builtin_offsetof(FanHeader, Limits) == 0x5C);
static_assert(__builtin_offsetof(FanHeader, EcMirror) == 0x6C);

#define FAN_LIMITS_FAN {70, 100, 45, 60, 40, 60, 70, 100, 25, 20, 20, 20, 200, 0, 1, 1}
#define FAN_LIMITS_PUMP {70, 100, 45, 100, 40, 100, 70, 100, 25, 100, 20, 100, 0, 0, 0, 1}

inline constexpr FanHeader FanHeaderTable[FAN_HEADER_COUNT] = {
    {0x65, 0, 0, "CPU Fan", 0x02, 0, {}, 71, {}, 0x03010010, {}, FAN_LIMITS_FAN, 106, {}},
    {0x65, 0, 1, "Chassis Fan 1", 0x01, 1, {}, 50, {}, 0x0302000D, {}, FAN_LIMITS_FAN, 106, {}},
    {0x65, 0, 2, "Chassis Fan 2", 0x03, 2, {}, 54, {}, 0x0302000F, {}, FAN_LIMITS_FAN, 106, {}},
    {0x65, 0, 3, "Radiator Fan 1", 0x08, 3, {}, 26, {}, 0x03070011, {}, FAN_LIMITS_FAN, 106, {}},
    {0x65, 0, 4, "Radiator Fan 2", 0x09, 4, {}, 44, {}, 0x03020009, {}, FAN_LIMITS_FAN, 106, {}},
    {0x65, 0, 5, "Water Pump+ 1", 0x0A, 5, {}, 34, {}, 0x03010015, {}, FAN_LIMITS_PUMP, 0, {}},
    {0x65, 0, 6, "Water Pump+ 2", 0x0B, 6, {}, 35, {}, 0x0301000F, {}, FAN_LIMITS_PUMP, 0, {}},
    {0x65, 0, 7, "Extension Fan 1", 0xFF, 7, {}, 0, {}, 0, {}, FAN_LIMITS_FAN, 0, {}},
    {0x65, 0, 8, "Extension Fan 2", 0xFF, 8, {}, 0, {}, 0, {}, FAN_LIMITS_FAN, 0, {}},
    {0x65, 0, 9, "Extension Fan 3", 0xFF, 9, {}, 0, {}, 0, {}, FAN_LIMITS_FAN, 0, {}},
    {0x65, 0, 10, "Extension Fan 4", 0xFF, 10, {}, 0, {}, 0, {}, FAN_LIMITS_FAN, 0, {}},
    {0x65, 0, 11, "Extension Fan 5", 0xFF, 11, {}, 0, {}, 0, {}, FAN_LIMITS_FAN, 0, {}},
    {0x65, 0, 12, "Extension Fan 6", 0xFF, 12, {}, 0, {}, 0, {}, FAN_LIMITS_FAN, 0, {}},
};

#undef FAN_LIMITS_FAN
#undef FAN_LIMITS_PUMP
