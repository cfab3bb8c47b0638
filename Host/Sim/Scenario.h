// A scenario: the board and the stored settings a simulated boot starts from, and
// which of the boot's events happen. Scenarios are JSON files (Scenarios/); the
// JSON Schema Scenarios/scenario.schema.json describes every key, and the parser
// accepts exactly what that schema accepts.
#pragma once

#include <Uefi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Board/SpiFlash.h"
#include "Sim/Dispatcher.h"
#include "Uefi/Console.h"
#include "Uefi/FirmwareVolumes.h"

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

// Values of EC memory byte 0xF5F8, what the EC asks for when it takes no command:
// an update, or an update with the short start.
inline constexpr uint8_t kEcRequestsUpdate = 0xEC;
inline constexpr uint8_t kEcRequestsUpdateDirect = 0xBB;
// EC memory byte 0xF5E4 at this value or above keeps the flash's first 8 KiB.
inline constexpr uint8_t kEcKeepsBootBlock = 0x02;

// The generated pattern of scenario files, for an EC image or flash contents that
// no file has to hold: the byte at offset i is (i XOR i >> 8 XOR i >> 16 XOR seed)
// mod 256, so every 256-byte page of the first 16 MiB differs from the pages near
// it and from an erased page.
std::vector<uint8_t> PatternBytes(uint8_t seed, size_t size);

// What the SPI flash part holds before the boot.
struct FlashContents {
  enum class Kind { Erased, Fill, Pattern, Bytes };
  Kind kind = Kind::Erased;
  uint8_t value = 0xFF;        // Fill: the byte of every cell; Pattern: the seed
  std::vector<uint8_t> bytes;  // Bytes: from address 0 on (the rest erased)
};

// A stuck-bit fault of the flash part (board::SpiFlash::stickBits).
struct FlashStuckBits {
  uint32_t address;
  uint32_t count;
  uint8_t mask;
  board::SpiFlash::StuckAt level;
};

// The boot's text console: its modes, in mode-number order, and the mode in force.
struct ConsoleSetup {
  std::vector<uefi::Console::TextMode> modes = {{80, 25}};
  UINTN mode = 0;
};

// The firmware-volume file that carries the EC image: the name the EC updater looks
// for, a freeform file with one raw section holding the image.
uefi::FirmwareFile EcImageFile(std::vector<uint8_t> image);

struct Scenario {
  std::string name;
  std::string description;
  // Board state before the boot.
  std::optional<board::Pch::Series> pchSeries;
  std::optional<uint16_t> lpcDeviceId;
  std::vector<std::optional<uint8_t>> fanTypes;                 // per header 0..6: the fitted fan's type (2 or 3)
  std::optional<uint8_t> hwmBankSelect;                         // register 0x4E at power-on
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> hwmRegisters;  // (bank, register) -> value
  // The EC: its register file, (page, register) -> value; page 0 register 0xDF
  // reports current firmware (kEcFirmwareCurrent) unless listed here ...
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> ecRegisters;
  // ... its replies to commands 0xA1 and 0xB5 (none: taken, never answered) ...
  std::optional<std::vector<uint8_t>> ecFirmwareId = EcReplyText(kEcCurrentFirmwareId);
  std::optional<std::vector<uint8_t>> ecSecondId = EcReplyText(kEcSecondId);
  bool ecAnswersRegisterReads = true;
  // ... how many status reads each byte from the host keeps its input buffer full
  // (board::Ec::kNever: for ever), and its memory, address -> value (the rest 0).
  uint64_t ecInputLatency = 0;
  std::map<uint16_t, uint8_t> ecMemory;
  // The EC's SPI master: control-register reads each transfer reads busy
  // (board::EcSpiMaster::kNever: it never finishes).
  uint64_t spiTransferPolls = 0;
  // The SPI flash part behind it (none: no part fitted), what it holds, its busy
  // times by operation (board::SpiFlash::kNever: never completes) and its faults.
  std::optional<board::SpiPart> flashPart = board::DefaultEcFlashPart();
  FlashContents flashContents;
  std::array<uint64_t, 3> flashBusyPolls = board::SpiFlash::kDefaultBusyPolls;
  bool flashNeverReady = false;
  std::vector<FlashStuckBits> flashStuckBits;
  std::map<uint16_t, int32_t> sensorReadings;                   // sensor id -> reading (absent: none)
  std::vector<ScenarioVariable> variables;
  // What the firmware holds: the EC image (none: no image given) and the firmware
  // volumes the boot publishes, each a list of files, before the drivers start.
  std::optional<std::vector<uint8_t>> ecImage;
  std::vector<std::vector<uefi::FirmwareFile>> firmwareVolumes;
  // The boot's console (none: the boot has no console).
  std::optional<ConsoleSetup> console = ConsoleSetup{};
  PlatformProtocols protocols;
  // The boot mode the boot's HOB list hands over (none: the boot has no HOB list).
  HandOffBootMode bootMode = BOOT_WITH_FULL_CONFIGURATION;
  // What happens in the boot after the drivers' entry points.
  bool installSetupNotify = false;
  bool endOfDxe = false;
  unsigned readyToBoot = 0;
  bool s3Resume = false;
  // How the drivers run: no key of the file (any scenario runs on either engine),
  // chosen by whoever runs it (boardsim boot --engine).
  Engine engine = Engine::Host;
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

// Parses a scenario file completely, files it names included (an EC image, flash
// contents: relative paths are relative to the folder of the scenario file, or of
// `origin` when it names one); throws ScenarioError on bad input.
Scenario LoadScenario(const std::string &path);
Scenario ParseScenario(const std::string &jsonText, const std::string &origin);

// The flash part rows a scenario can fit by name: the parts the EC updater knows,
// then board::kUnknownSpiPart, which it does not.
std::vector<const board::SpiPart *> NamedFlashParts();

// Whether the scenario's EC keeps its boot block: EC memory byte 0xF5E4 at
// kEcKeepsBootBlock or above, so an update writes the flash from 0x2000 on.
bool KeepsEcBootBlock(const Scenario &scenario);

// Puts the machine into the scenario's start state (board, its flash part, and
// stored variables).
void ApplyScenario(const Scenario &scenario, Machine &machine);

// What a scenario boot produced, beyond the machine's state.
struct BootResult {
  HandOffBootMode bootMode;      // as the boot's HOB list handed it over (none: no HOB list)
  std::vector<DriverRun> drivers;  // the drivers that started, in that order
  // How the boot ended: Returned when every step ran; Halted when driver code
  // entered its dead loop without requesting a reset (a halt, such as the EC
  // updater's after POST code 0xEC99), or the board lost power under it
  // (board::Board::powered() is false then); Reset when driver code requested a
  // platform reset on port 0xCF9 (the end of an EC update), which ends the boot as
  // well but is no halt.
  Stop stop = Stop::Returned;
  // Where the boot stopped, by a halt or a reset ("" if it did not: a driver's name,
  // or the event whose handler stopped it), and the steps of the boot that
  // therefore never ran (drivers by name, then the events).
  std::string haltedIn;
  std::vector<std::string> notRun;
  // The console's screen as the boot left it: its size and its rows (without the
  // blanks at their ends); none when the boot has no console.
  struct Screen {
    UINTN columns = 0;
    UINTN rows = 0;
    std::vector<std::string> lines;
  };
  std::optional<Screen> screen;
  bool resumed = false;                                    // the S3 resume took place
  std::vector<uefi::S3SaveStateProducer::Entry> s3Script;  // recorded at the end of DXE
  std::vector<uefi::BoardEventProducer::Event> boardEvents;
  std::vector<uefi::EcAccessProducer::Call> ecCalls;
};

// Points in a scenario boot where a caller may look at the machine.
struct BootObserver {
  std::function<void(Boot &)> beforeDrivers;  // the boot is set up, no driver started yet
  // Right before each step of the boot: a driver (by name) or an event ("setup
  // notify", "end of DXE", "ready to boot", "S3 resume").
  std::function<void(Boot &, const std::string &step)> beforeStep;
  std::function<void(Boot &)> afterEndOfDxe;
  std::function<void(Boot &)> atEnd;  // every step ran (or the boot stopped); the boot still exists
};

// Runs the boot the scenario describes on an already prepared machine: a fresh
// Boot on the scenario's engine with its protocols, boot mode, console and
// firmware volumes starts every driver of `drivers` (the project's, kDrivers) in
// order, then produces the scenario's events (setup component installed, end of DXE, ready to
// boot, S3 resume). A halt or a reset stops it there: no later driver starts and no
// event follows. The machine stays for inspection.
BootResult RunScenarioBoot(const Scenario &scenario, Machine &machine, const BootObserver &observer = {},
                           std::span<const DriverImage> drivers = kDrivers);

}  // namespace sim
