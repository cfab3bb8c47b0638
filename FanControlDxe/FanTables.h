// The fan feature's variables and the module records that hold them, and the
// layouts that the variables and other firmware components fix for the channel,
// header and settings records of the per-channel layer (Curve/FanChannel.h).
#pragma once
#include <Guid/ZorvFanVariables.h>
#include <Uefi.h>

#include "FanControlDxe/Curve/FanChannel.h"

inline constexpr const CHAR16 *FAN_SETUP_FEATURES_VARIABLE = u"ZorvFanSetupFeatures";
inline constexpr const CHAR16 *FAN_SETUP_DATA_VARIABLE = u"ZorvBrezSetupData";
inline constexpr const CHAR16 *FAN_TUNING_FLAG_VARIABLE = u"ZorvBrezTuningFlag";
inline constexpr const CHAR16 *PLATFORM_SETUP_VARIABLE = u"Setup";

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

// "ZorvBrezSetupData": 13 settings records in header order.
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

static_assert(sizeof(FanChannel) == 40);
static_assert(__builtin_offsetof(FanChannel, Bank) == 4);
static_assert(__builtin_offsetof(FanChannel, HeaderId) == 5);
static_assert(__builtin_offsetof(FanChannel, SettingsOffset) == 8);
static_assert(__builtin_offsetof(FanChannel, Reserved0) == 16);
static_assert(__builtin_offsetof(FanChannel, Reserved1) == 24);
static_assert(__builtin_offsetof(FanChannel, Reserved2) == 32);
static_assert(__builtin_offsetof(FanChannel, Reserved3) == 34);

static_assert(sizeof(FanHeader) == 112);
static_assert(__builtin_offsetof(FanHeader, Number) == 0x02);
static_assert(__builtin_offsetof(FanHeader, Name) == 0x03);
static_assert(__builtin_offsetof(FanHeader, Bank) == 0x22);
static_assert(__builtin_offsetof(FanHeader, HeaderId) == 0x23);
static_assert(__builtin_offsetof(FanHeader, TypeSelectLine) == 0x2C);
static_assert(__builtin_offsetof(FanHeader, DetectPad) == 0x34);
static_assert(__builtin_offsetof(FanHeader, Limits) == 0x5C);
static_assert(__builtin_offsetof(FanHeader, EcMirror) == 0x6C);

// Module records that outlive the start-up pass (zero at load).
extern FanSetupFeatures gFanSetupFeatures;
extern UINT8 gTuningDone;
