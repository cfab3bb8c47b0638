// Fan header type detection: each onboard header's detect input tells a type-3 fan
// (input high) from a type-2 fan (low), and the header's type-select line is driven
// to match.
#pragma once
#include <Uefi.h>

#include "FanControlDxe/Curve/FanChannel.h"

struct FanDetectSource {
  UINT8 Kind;  // FAN_DETECT_PCH_PAD, FAN_DETECT_SIO_LINE, anything else: no input
  UINT8 Reserved;
  UINT8 SioLine;  // Super I/O GPIO line, group * 10 + bit
  UINT32 Pad;     // PCH GPIO pad id
};
static_assert(sizeof(FanDetectSource) == 8);
static_assert(__builtin_offsetof(FanDetectSource, SioLine) == 2);
static_assert(__builtin_offsetof(FanDetectSource, Pad) == 4);
inline constexpr UINT8 FAN_DETECT_PCH_PAD = 0;
inline constexpr UINT8 FAN_DETECT_SIO_LINE = 2;
inline constexpr UINT8 FAN_DETECT_NONE = 3;

// True when the detect input reads high.
BOOLEAN FanReadDetectInput(const FanDetectSource *Source);
// Detects the channel's header type, drives its type-select line and stores the type
// in gFanSetupFeatures; true when the stored type changed.
BOOLEAN FanUpdateHeaderType(const FanChannel *Channel);
