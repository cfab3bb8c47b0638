// The fan settings as the board's setup component stores them: the variable
// "ZorvBrezSetupData", 13 records of 24 bytes, one per fan header in header order,
// each a row of one-byte fields; and the vendor GUID under which setup stores its
// variables.
//
// This is the platform's own copy of the record layout, kept apart from the fan
// driver's tables on purpose: scenarios and the board component's producer build
// and read the records from this copy, so a wrong field offset in the driver shows
// up as a wrong result instead of agreeing with itself.
#pragma once

#include <Uefi.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace uefi::settings {

// Setup's variables are stored under this vendor GUID unless another is named.
const EFI_GUID &SetupVendorGuid();

// The fan settings variable.
inline constexpr std::u16string_view kFanSettingsName = u"ZorvBrezSetupData";
inline constexpr size_t kFanHeaderRecords = 13;
inline constexpr size_t kFanHeaderRecordSize = 24;
inline constexpr size_t kFanSettingsSize = kFanHeaderRecords * kFanHeaderRecordSize;  // 312

// Field names of one header record, by byte offset. Every field is one byte.
inline constexpr std::array<std::string_view, kFanHeaderRecordSize> kFanHeaderFields = {
    "ControlMode",  "TempSource", "MultiSource1", "MultiSource2", "MultiSource3", "StepUpTime",
    "StepDownTime", "Unused07",   "Profile",      "Type3Temp3",   "Type3Duty3",   "Type3Temp2",
    "Type3Duty2",   "Type3Temp1", "Type3Duty1",   "Type3MinDuty", "Type2Temp3",   "Type2Duty3",
    "Type2Temp2",   "Type2Duty2", "Type2Temp1",   "Type2Duty1",   "Type2MinDuty", "Type2Flag"};

// The byte offset of a field within its record; nothing for an unknown name.
std::optional<size_t> FanHeaderFieldOffset(std::string_view name);

}  // namespace uefi::settings
