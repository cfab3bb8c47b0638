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
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Sim/Dispatcher.h"

namespace sim {

struct ScenarioVariable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

// What a scenario that says nothing about the EC boots with: an EC whose firmware
// is current. It answers command 0xA1 with the identifier this firmware release
// expects and 0xB5 with its second identifier, and page 0 register 0xDF holds 0x02,
// so a scenario about something else never has an EC update due. (The EC model's
// own power-on replies play no part in a scenario boot.)
inline constexpr std::string_view kEcCurrentFirmwareId = "KVFW-PLT-0507";
inline constexpr std::string_view kEcSecondId = "KVFW-917";
inline constexpr uint8_t kEcFirmwareStateRegister = 0xDF;
inline constexpr uint8_t kEcFirmwareCurrent = 0x02;

// A reply given as text, as the EC sends it: the characters, then a 0x00 when they
// leave room for it in the EC's 16-byte reply.
std::vector<uint8_t> EcReplyText(std::string_view text);

struct Scenario {
  std::string name;
  std::string description;
  // Board state before the boot.
  std::optional<board::Pch::Series> pchSeries;
  std::optional<uint16_t> lpcDeviceId;
  std::vector<std::optional<uint8_t>> fanTypes;                 // per header 0..6: the fitted fan's type (2 or 3)
  std::optional<uint8_t> hwmBankSelect;                         // register 0x4E at power-on
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> hwmRegisters;  // (bank, register) -> value
  // The EC: its register file, (page, register) -> value, page 0 register 0xDF
  // reporting current firmware unless the scenario says otherwise ...
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> ecRegisters = {{{0, kEcFirmwareStateRegister}, kEcFirmwareCurrent}};
  // ... its replies to commands 0xA1 and 0xB5 (none: taken, never answered) ...
  std::optional<std::vector<uint8_t>> ecFirmwareId = EcReplyText(kEcCurrentFirmwareId);
  std::optional<std::vector<uint8_t>> ecSecondId = EcReplyText(kEcSecondId);
  bool ecAnswersRegisterReads = true;
  // ... how many status reads each byte from the host keeps its input buffer full
  // (board::Ec::kNever: for ever), and its memory, address -> value (the rest 0).
  uint64_t ecInputLatency = 0;
  std::map<uint16_t, uint8_t> ecMemory;
  std::map<uint16_t, int32_t> sensorReadings;                   // sensor id -> reading (absent: none)
  std::vector<ScenarioVariable> variables;
  PlatformProtocols protocols;
  // The boot mode the boot's HOB list hands over (none: the boot has no HOB list).
  HandOffBootMode bootMode = BOOT_WITH_FULL_CONFIGURATION;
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

// What a scenario boot produced, beyond the machine's state.
struct BootResult {
  HandOffBootMode bootMode;      // as the boot's HOB list handed it over (none: no HOB list)
  std::vector<DriverRun> drivers;  // the drivers that started, in that order
  // Where driver code entered its dead loop and stopped the boot ("" if it did not:
  // a driver's name, or the event whose handler halted), and the steps of the boot
  // that therefore never ran (drivers by name, then the events).
  std::string haltedIn;
  std::vector<std::string> notRun;
  bool resumed = false;                                    // the S3 resume took place
  std::vector<uefi::S3SaveStateProducer::Entry> s3Script;  // recorded at the end of DXE
  std::vector<uefi::BoardEventProducer::Event> boardEvents;
  std::vector<uefi::EcAccessProducer::Call> ecCalls;
};

// Points in a scenario boot where a caller may look at the machine.
struct BootObserver {
  std::function<void(Boot &)> beforeDrivers;  // the boot is set up, no driver started yet
  std::function<void(Boot &)> afterEndOfDxe;
  std::function<void(Boot &)> atEnd;  // every step ran (or the boot stopped); the boot still exists
};

// Runs the boot the scenario describes on an already prepared machine: a fresh
// Boot with the scenario's protocols and boot mode starts every driver of
// `drivers` (the project's, kDrivers) in order, then produces the scenario's events
// (setup component installed, end of DXE, ready to boot, S3 resume). A halt stops
// it there: no later driver starts and no event follows. The machine stays for
// inspection.
BootResult RunScenarioBoot(const Scenario &scenario, Machine &machine, const BootObserver &observer = {},
                           std::span<const DriverImage> drivers = kDrivers);

}  // namespace sim
