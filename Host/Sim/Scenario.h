// A scenario: the board and the stored settings a simulated boot starts from, and
// which of the boot's events happen. Scenarios are JSON files (Scenarios/).
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Dispatcher.h"

namespace sim {

struct ScenarioVariable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

struct Scenario {
  std::string name;
  std::string description;
  // Board state before the boot.
  std::optional<uint8_t> hwmBankSelect;                        // register 0x4E at power-on
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> hwmRegisters;  // (bank, register) -> value
  std::vector<ScenarioVariable> variables;
  // What happens in the boot after the driver's entry point.
  bool installSetupNotify = false;
  bool endOfDxe = false;
  unsigned readyToBoot = 0;
};

// Parses a scenario file; throws std::runtime_error with the reason on bad input.
Scenario LoadScenario(const std::string &path);
Scenario ParseScenario(const std::string &jsonText, const std::string &origin);

// Puts the machine into the scenario's start state (board and stored variables).
void ApplyScenario(const Scenario &scenario, Machine &machine);

// Runs the boot the scenario describes on an already prepared machine.
struct BootResult {
  EFI_STATUS entryStatus = EFI_SUCCESS;
  Stop stop = Stop::Returned;
};
BootResult RunScenarioBoot(const Scenario &scenario, Boot &boot);

}  // namespace sim
