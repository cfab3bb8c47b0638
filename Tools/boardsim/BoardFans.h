// The board's fan headers as its documentation describes them, for reading the
// board after a boot: which hardware-monitor bank holds a channel's registers,
// which settings record and which byte of the feature record belong to it, and
// whether the EC keeps its minimum duty. The type-select lines are the board
// wiring's (Board/Wiring.h).
//
// This is the tool's own copy, kept apart from the fan driver's tables on purpose:
// a report read through the driver's tables would agree with a wrong table instead
// of showing the fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace boardsim {

// The 13 fan headers in settings-record order ("ZorvBrezSetupData" record n).
inline constexpr std::array<std::string_view, 13> kFanHeaderNames = {
    "CPU Fan",         "Chassis Fan 1",   "Chassis Fan 2",   "Radiator Fan 1",  "Radiator Fan 2",
    "Water Pump+ 1",   "Water Pump+ 2",   "Extension Fan 1", "Extension Fan 2", "Extension Fan 3",
    "Extension Fan 4", "Extension Fan 5", "Extension Fan 6"};

// The seven channels of the hardware monitor, each on the onboard header of the
// same number.
struct BoardFanChannel {
  uint8_t bank;               // hardware-monitor bank of the channel's registers
  size_t featuresTypeByte;    // "ZorvFanSetupFeatures" byte with the detected type
  bool ecKeepsMinimum;        // the EC keeps the header's minimum duty (EC fan register 0x5B)
};
inline constexpr std::array<BoardFanChannel, 7> kBoardFanChannels = {{
    {0x02, 0, true},   // CPU Fan
    {0x01, 2, true},   // Chassis Fan 1
    {0x03, 3, true},   // Chassis Fan 2
    {0x08, 4, true},   // Radiator Fan 1
    {0x09, 5, true},   // Radiator Fan 2
    {0x0A, 6, false},  // Water Pump+ 1
    {0x0B, 7, false},  // Water Pump+ 2
}};

// Byte 1 of "ZorvFanSetupFeatures": the CPU fan runs at full speed when it is 1.
inline constexpr size_t kFeaturesCpuFullSpeedByte = 1;

// The hardware-monitor registers of a channel's bank that a report lists.
inline constexpr std::array<uint8_t, 22> kChannelRegisters = {0x00, 0x02, 0x03, 0x04, 0x1D, 0x1E, 0x1F, 0x21,
                                                              0x22, 0x23, 0x24, 0x27, 0x28, 0x29, 0x2A, 0x35,
                                                              0x36, 0x37, 0x38, 0x3F, 0x66, 0x67};

}  // namespace boardsim
