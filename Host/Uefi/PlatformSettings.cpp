/*
 * Supplies the vendor GUID for setup's variables and finds a fan header field's byte offset by
 * scanning the field-name table in offset order.
 */
#include "Uefi/PlatformSettings.h"

#include <Guid/ZorvFanVariables.h>

namespace uefi::settings {

const EFI_GUID &SetupVendorGuid() { return gZorvFanVariableGuid; }

std::optional<size_t> FanHeaderFieldOffset(std::string_view name) {
  for (size_t offset = 0; offset < kFanHeaderFields.size(); ++offset) {
    if (kFanHeaderFields[offset] == name) {
      return offset;
    }
  }
  return std::nullopt;
}

}  // namespace uefi::settings
