// A scenario: the board and the stored settings a simulated boot starts from, and
// which of the boot's events happen. Scenarios are JSON files (Scenarios/); the
// JSON Schema Scenarios/scenario.schema.json describes every key, and the parser
// accepts exactly what that schema accepts.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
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
  // What happens in the boot after the drivers' entry points.
  bool installSetupNotify = false;
  bool endOfDxe = false;
  unsigned readyToBoot = 0;
  bool s3Resume = false;
};

// Bad scenario input: the file, the JSON Pointer of the offending value (empty
// when the file as a whole is at fault: unreadable, not JSON, not an object) and
// the reason. what() is "FILE: POINTER: REASON" (or "FILE: REASON").
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(const std::string &file, const std::string &pointer, const std::string &reason);
  const std::string &file() const { return file_; }
  const std::string &pointer() const { return pointer_; }
  const std::string &reason() const { return reason_; }

 private:
  std::string file_, pointer_, reason_;
};

// Parses a scenario file completely; throws ScenarioError on bad input.
Scenario LoadScenario(const std::string &path);
Scenario ParseScenario(const std::string &jsonText, const std::string &origin);

// Puts the machine into the scenario's start state (board and stored variables).
void ApplyScenario(const Scenario &scenario, Machine &machine);

// One driver's entry point in a scenario boot.
struct DriverRun {
  std::string name;
  EFI_STATUS status = EFI_SUCCESS;
  Stop stop = Stop::Returned;
};

// What a scenario boot produced, beyond the machine's state.
struct BootResult {
  std::vector<DriverRun> drivers;                          // in the order they started
  std::vector<uefi::S3SaveStateProducer::Entry> s3Script;  // recorded at the end of DXE
  std::vector<uefi::BoardEventProducer::Event> boardEvents;
  std::vector<uefi::EcAccessProducer::Call> ecCalls;
};

// Points in a scenario boot where a caller may look at the machine.
struct BootObserver {
  std::function<void(Boot &)> afterEndOfDxe;
};

// Runs the boot the scenario describes on an already prepared machine: a fresh
// Boot with the scenario's protocols starts every driver of kDrivers in table
// order, then produces the scenario's events (setup component installed, end of
// DXE, ready to boot, S3 resume). The machine stays for inspection.
BootResult RunScenarioBoot(const Scenario &scenario, Machine &machine, const BootObserver &observer = {});

}  // namespace sim
