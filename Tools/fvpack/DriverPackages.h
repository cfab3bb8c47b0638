// The product's drivers as the firmware build packages them: the FFS file name of
// each (chosen once; a firmware build, an a-priori file or a later update finds the
// driver by it, so it never changes) and the architectural protocols its entry
// point needs before the DXE dispatcher may start it.
//
//   FanControlDxe  {05EBB257-CA4E-4352-8DE7-68A1A9683919}
//     reads "ZorvFanSetupFeatures", "ZorvBrezSetupData" and "ZorvBrezTuningFlag"
//     (GetVariable: Variable), writes the corrected settings back as non-volatile
//     variables (SetVariable: Variable Write) and waits 10 ms after each curve
//     update (Stall: Metronome). Its events, protocol notify and protocol look-ups
//     are the DXE core's own services and need nothing more.
//   EcUpdateDxe    {EC3B3721-8009-4994-8FB1-463A9D09C188}
//     uses only services the DXE core has from the start: the HOB list in the
//     configuration table, pool memory, the handle database and the firmware volume
//     protocol (its EC image look-up), the console when there is one, and port and
//     memory-mapped I/O; its delays are port writes and its reset goes through
//     port 0xCF9. Its expression is TRUE.
#pragma once

#include <Pi/PiArchProtocols.h>

#include <array>
#include <span>
#include <string_view>

#include "FirmwarePackage.h"

namespace fvpack {

inline constexpr EFI_GUID gFanControlDxeFileGuid = {
    0x05EBB257, 0xCA4E, 0x4352, {0x8D, 0xE7, 0x68, 0xA1, 0xA9, 0x68, 0x39, 0x19}};
inline constexpr EFI_GUID gEcUpdateDxeFileGuid = {
    0xEC3B3721, 0x8009, 0x4994, {0x8F, 0xB1, 0x46, 0x3A, 0x9D, 0x09, 0xC1, 0x88}};

// What the fan driver's entry point calls: GetVariable, SetVariable of
// non-volatile variables, Stall.
inline constexpr std::array<EFI_GUID, 3> kFanControlDxeDependsOn = {
    gEfiVariableArchProtocolGuid, gEfiVariableWriteArchProtocolGuid, gEfiMetronomeArchProtocolGuid};

struct ProductDriver {
  std::string_view Name;
  EFI_GUID FileGuid;
  std::span<const EFI_GUID> DependsOn;  // empty: TRUE
};

inline constexpr std::array<ProductDriver, 2> kProductDrivers = {{
    {"FanControlDxe", gFanControlDxeFileGuid, kFanControlDxeDependsOn},
    {"EcUpdateDxe", gEcUpdateDxeFileGuid, {}},
}};

// Protocols a dependency expression may name on the command line by a short name.
struct NamedProtocol {
  std::string_view Name;
  EFI_GUID Guid;
};
inline constexpr std::array<NamedProtocol, 3> kNamedProtocols = {{
    {"variable", gEfiVariableArchProtocolGuid},
    {"variable-write", gEfiVariableWriteArchProtocolGuid},
    {"metronome", gEfiMetronomeArchProtocolGuid},
}};

}  // namespace fvpack
