// Power failures during a scenario boot, seen from the EC's flash: what the EC
// region (flash 0x000000..0x01FFFF, the firmware the EC runs) holds when the power
// goes at any point of the boot, and the windows in which a failure leaves the EC
// with no complete firmware.
//
// The region is judged against the firmware it held before the boot ("old") and the
// firmware a finished update leaves ("new": below the update's start the old bytes,
// from the start on the EC image, erased bytes behind a short image). The update
// starts at 0, or at 0x2000 when the EC keeps its boot block; the bytes below the
// start then belong to no phase of the update and stay old in every state (every
// state but "mixed" requires them old). The states, the first that fits:
//
//   old firmware intact    every byte of the region equals the old firmware
//   new firmware complete  every byte equals the new firmware
//   erased                 every byte from the start on reads 0xFF
//   partly erased          every byte from the start on holds at least the 1 bits of
//                          its old value (on its way from old to erased: an erase
//                          only sets bits), some byte does not equal it
//   partly programmed      every byte from the start on holds at least the 1 bits of
//                          its new value (on its way from erased to new: a program
//                          only clears bits)
//   mixed                  anything else: a byte below the start changed, or bytes
//                          that no erase or program on the way from old to new
//                          gives (a program over unerased cells, a failed program)
//
// "Old firmware intact" and "new firmware complete" leave the EC a firmware to
// start; every other state leaves it none. The block at 0x20000 that the update
// also erases lies outside the region and plays no part.
//
// A failure is placed at a board access: the power goes during that access, which
// completes, and driver code runs no further (board::Board::losePower). What the
// flash holds then changes only at two kinds of access: the release of an erase or
// program command (from then on a failure cuts that operation half-way, see
// board::SpiFlash) and the status read during which the operation completes. One
// boot that watches the flash part at those accesses therefore gives every state a
// failure at any access of the boot can leave, without a boot per failure point.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sim/Scenario.h"

namespace boardsim {

inline constexpr uint32_t kEcRegionBytes = 0x20000;

enum class EcFlashState : uint8_t { OldIntact, NewComplete, Erased, PartlyErased, PartlyProgrammed, Mixed };

// "old firmware intact", "new firmware complete", "erased", "partly erased",
// "partly programmed", "mixed".
const char *EcFlashStateText(EcFlashState state);

// Whether the EC has a whole firmware to start in that state.
constexpr bool HoldsCompleteFirmware(EcFlashState state) {
  return state == EcFlashState::OldIntact || state == EcFlashState::NewComplete;
}

// The region before the boot and after a finished update.
struct EcFirmwareLayout {
  uint32_t start = 0;               // where the update writes from: 0, or 0x2000
  std::vector<uint8_t> oldFirmware;  // kEcRegionBytes
  // kEcRegionBytes; none when the scenario has no EC image.
  std::optional<std::vector<uint8_t>> newFirmware;
};

// The layout of a scenario's update on its machine before the boot: the region as
// the flash part holds it, the scenario's EC image from the start on. Throws
// std::invalid_argument when no part is fitted or the part is smaller than the
// region.
EcFirmwareLayout EcUpdateLayout(const sim::Scenario &scenario, const board::SpiFlash &flash);

// Judges the region byte by byte as its bytes change: each change costs a constant
// time, so a boot can be followed access by access.
class EcFlashClassifier {
 public:
  // The region holding `region` (kEcRegionBytes).
  EcFlashClassifier(EcFirmwareLayout layout, std::span<const uint8_t> region);
  void set(uint32_t address, uint8_t value);
  EcFlashState state() const;
  // The state if the bytes from `address` held `values` (inside the region).
  EcFlashState stateWith(uint32_t address, std::span<const uint8_t> values) const;

 private:
  // What a byte from the start on can be: the bit of each in fits().
  enum Fit : uint8_t { kOld, kErasing, kErased, kProgramming, kNew, kFits };
  struct Counts {
    uint32_t keptChanged = 0;    // bytes below the start that differ from the old firmware
    uint32_t misfits[kFits]{};  // bytes from the start on without each fit
  };
  uint8_t fits(uint32_t address, uint8_t value) const;
  void count(Counts &counts, uint32_t address, uint8_t value, int sign) const;
  static EcFlashState Judge(const Counts &counts);

  EcFirmwareLayout layout_;
  std::vector<uint8_t> bytes_;
  Counts counts_;
};

// What starts or ends at an access that changes what a power failure leaves.
enum class FlashChange : uint8_t { BootStart, EraseStarts, ProgramStarts, SectorErased, PageProgrammed };

// From this access on, up to the next step, a power failure leaves `state`.
struct PowerLossStep {
  uint64_t access = 0;        // sequence number of the access (the trace's seq)
  // The first flash command after whose release a power failure leaves `state` (0:
  // from before the first command); a step inside a command names that command.
  uint64_t afterCommand = 0;
  uint64_t stallMicroseconds = 0;  // simulated stall time before the access
  FlashChange change = FlashChange::BootStart;
  uint32_t address = 0;  // of the sector or page
  EcFlashState state = EcFlashState::OldIntact;
};

// A stretch of the boot in which a power failure leaves no complete EC firmware.
struct RiskWindow {
  PowerLossStep opens;
  std::optional<PowerLossStep> closes;  // none: still open when the boot ended
  // The accesses during which, and the flash commands after whose release, a power
  // failure leaves no complete firmware (to the boot's end when it stays open).
  uint64_t accesses = 0;
  uint64_t commands = 0;
  uint64_t stallMicroseconds = 0;  // simulated stall time in it
  // Modeled board time: each access costs accessCostNs, and the stalls their time.
  uint64_t modeledNs(uint64_t accessCostNs) const { return accesses * accessCostNs + stallMicroseconds * 1000; }
};

struct PowerLossAnalysis {
  EcFirmwareLayout layout;
  sim::BootResult boot;
  uint64_t commands = 0;              // flash commands the boot sent
  uint64_t endAccess = 0;             // the boot's accesses: the next one's seq
  uint64_t endStallMicroseconds = 0;  // at the end of the boot
  // Every access at which the state changes, in order; the first is the boot's start.
  std::vector<PowerLossStep> steps;
  std::vector<RiskWindow> windows;
};

// Boots the scenario on its machine (ApplyScenario done, nothing booted yet) and
// follows every change of the EC region, as above.
PowerLossAnalysis AnalyzePowerLoss(const sim::Scenario &scenario, sim::Machine &machine);

// The state after each flash command as a table of runs: a failure right after
// flash command N, first <= N <= last, leaves `state` (N = 0: before the first).
struct CommandRun {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t access = 0;  // where the state begins
  EcFlashState state = EcFlashState::OldIntact;
};
std::vector<CommandRun> CommandRuns(const PowerLossAnalysis &analysis);

// A boot of the scenario whose power fails during the release of flash command
// `afterCommand` (1 or more): the boot stops there, and the flash keeps what it
// holds then.
struct PowerCut {
  bool happened = false;  // false: the boot sent fewer flash commands
  uint64_t access = 0;    // the access during which the power went
  sim::BootResult boot;
  uint64_t endAccess = 0;  // the boot's accesses (access + 1 when the cut stopped it)
  EcFlashState state = EcFlashState::OldIntact;  // the region afterwards, judged whole
};
PowerCut RunWithPowerCut(const sim::Scenario &scenario, sim::Machine &machine, uint64_t afterCommand);

}  // namespace boardsim
