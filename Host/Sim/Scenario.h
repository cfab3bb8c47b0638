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
  std::optional<board::Pch::Series> pchSeries;
  std::optional<uint16_t> lpcDeviceId;
  std::vector<std::optional<uint8_t>> fanTypes;                 // per header 0..6: the fitted fan's type (2 or 3)
  std::optional<uint8_t> hwmBankSelect;                         // register 0x4E at power-on
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> hwmRegisters;  // (bank, register) -> value
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> ecRegisters;   // (page, register) -> value
  std::map<uint16_t, int32_t> sensorReadings;                   // sensor id -> reading (absent: none)
  std::vector<ScenarioVariable> variables;
  PlatformProtocols protocols;
  // What happens in the boot after the driver's entry point.
  bool installSetupNotify = false;
  bool endOfDxe = false;
  unsigned readyToBoot = 0;
  bool s3Resume = false;
};

// Parses a scenario file; throws std::runtime_error with the reason on bad input.
Scenario LoadScenario(const std::string &path);
Scenario ParseScenario(const std::string &jsonText, const std::string &origin);

// Puts the machine into the scenario's start state (board and stored variables).
void ApplyScenario(const Scenario &scenario, Machine &machine);

// A register the S3 boot script restores, with its value right after the end of
// DXE and after the simulated resume.
struct RestoredRegister {
  enum class Device : uint8_t { HardwareMonitor, SuperIo } device;
  uint8_t bankOrLdn;  // hardware-monitor bank, or Super I/O logical device
  uint8_t reg;        // 0x4E: the hardware monitor's bank register itself
  uint8_t atEndOfDxe;
  uint8_t afterResume;
};

// What a scenario boot produced, beyond the machine's state.
struct BootResult {
  EFI_STATUS entryStatus = EFI_SUCCESS;
  Stop stop = Stop::Returned;
  std::vector<uefi::S3SaveStateProducer::Entry> s3Script;  // recorded at the end of DXE
  std::vector<RestoredRegister> restored;                  // when the scenario resumes from S3
  std::vector<uefi::BoardEventProducer::Event> boardEvents;
  std::vector<uefi::EcAccessProducer::Call> ecCalls;
};

// Runs the boot the scenario describes on an already prepared machine (a fresh
// Boot with the scenario's protocols; the machine stays for inspection).
BootResult RunScenarioBoot(const Scenario &scenario, Machine &machine);

// The registers an S3 boot script writes, in the order it first writes them,
// read from the board as it is now.
std::vector<RestoredRegister> ScriptRegisters(const std::vector<uefi::S3SaveStateProducer::Entry> &script,
                                              const board::Board &board);

}  // namespace sim
