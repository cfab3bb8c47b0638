// The result of a scenario boot as boardsim reports it: plain records collected
// after the boot from what the boot shows — the board's registers, the variables
// before and after, the flash contents, the trace, the boot's record of each
// driver run and event — never from the drivers' internals. The text report
// (Report.h) and the JSON document (JsonResult.h) both render this one model.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoardDigest.h"
#include "EcUpdateReport.h"
#include "S3Listing.h"
#include "Sim/Scenario.h"

namespace boardsim {

// How boardsim runs a boot (its command line's say in it).
struct BootOptions {
  // The drivers to start, by name (kDrivers order kept); empty: every driver.
  std::vector<std::string> only;
  // Nanoseconds of modeled board time per port or MMIO access.
  uint64_t accessCostNs = 1000;
};

// ---------------------------------------------------------------------------
// How the boot and each driver ended.

struct DriverSummary {
  std::string name;
  bool started = false;
  bool excluded = false;  // left out by the command line (--only)
  sim::Stop stop = sim::Stop::Returned;
  std::string status;                  // the entry point's status name (when it returned)
  std::optional<uint32_t> postCode;    // shown when it halted or reset
  std::vector<board::ResetControl::Request> resetRequests;
  std::vector<std::string> events;     // the events whose notify functions of this driver ran
};

struct BootEnd {
  sim::Stop stop = sim::Stop::Returned;  // Returned: every step ran to its end
  std::string in;                        // the driver or event that halted or reset it
  std::optional<uint32_t> postCode;      // the POST display then
  std::vector<board::ResetControl::Request> resetRequests;  // of the whole boot
  std::vector<std::string> ran;          // the steps that ran, in order
  std::vector<std::string> notRun;       // the steps that never ran
};

// ---------------------------------------------------------------------------
// Fans.

// A point of a fan curve: temperature in °C, duty on the chip's 0..255 scale and as
// the nearest whole percent.
struct DutyPoint {
  unsigned temperature = 0;
  unsigned dutyRaw = 0;
  unsigned dutyPercent = 0;
};
unsigned DutyPercent(unsigned raw);  // nearest whole percent of 0..255

struct FanChannelSummary {
  unsigned channel = 0;
  std::string header;
  uint8_t bank = 0;
  // The header's settings record after the boot (none: the variable does not hold it).
  std::optional<std::array<uint8_t, 24>> settings;
  std::optional<uint8_t> detectedType;   // "ZorvFanSetupFeatures" after the boot: 2 or 3
  std::optional<uint8_t> controlMode;    // the settings record's ControlMode
  std::optional<uint8_t> effectiveType;  // 2 or 3 (none: full speed, or a mode that selects none)
  bool fullSpeed = false;                // ControlMode 0
  uint8_t typeSelectLine = 0;
  bool lineDriven = false;  // the Super I/O drives the line (else the wiring decides)
  bool lineHigh = false;
  // Temperature source: the hardware monitor's source registers 0x00 (and 0x1D,
  // 0x1E with several sources, register 0x1F bit 0), the EC's fan registers 0x44 to
  // 0x46, 0x47 and 0x5A.
  bool multipleSources = false;
  std::vector<uint8_t> monitorSources;
  std::array<uint8_t, 3> ecSources{};
  uint8_t ecMode = 0;
  uint8_t ecOptions = 0;
  // Step times: registers 0x03 (up), 0x04 (down) and their fields in 0x66.
  uint8_t stepUp = 0;
  uint8_t stepDown = 0;
  uint8_t stepFields = 0;
  std::array<DutyPoint, 4> curve{};  // registers 0x21..0x24 with 0x27..0x2A
  DutyPoint critical;                // registers 0x35 with 0x37
  bool ecKeepsMinimum = false;
  std::optional<DutyPoint> ecMinimum;  // EC fan register 0x5B (temperature unused)
  std::vector<std::pair<uint8_t, uint8_t>> registers;  // kChannelRegisters with their values
};

struct FanSummary {
  uint8_t bankSelect = 0;     // hardware-monitor register 0x4E
  uint8_t superIoF0 = 0;      // Super I/O logical device 0x0B register 0xF0
  uint8_t ecD6Before = 0;     // EC register 0xD6 of page 0
  uint8_t ecD6After = 0;
  std::vector<uint16_t> boardEvents;  // event codes reported
  std::vector<FanChannelSummary> channels;
};

// ---------------------------------------------------------------------------
// Variables.

struct VariableState {
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

// One byte that differs: its offset and the field it belongs to ("record 5 (Water
// Pump+ 1) Profile" for a fan record, "byte 0x81F" for a variable without known
// fields); no value where the variable did not reach that far.
struct FieldChange {
  size_t offset = 0;
  std::string field;
  std::optional<uint8_t> before;
  std::optional<uint8_t> after;
};

struct VariableSummary {
  std::string name;
  std::string guid;
  std::optional<VariableState> before;  // none: created by the boot
  std::optional<VariableState> after;   // none: deleted by the boot
  std::vector<FieldChange> changes;     // when it exists before and after
  bool changed() const;
};

// ---------------------------------------------------------------------------
// The EC update driver.

struct EcRegisterRead {
  uint8_t reg = 0;
  std::optional<uint8_t> value;  // none: no answer
};

// The decision as the boot shows it.
struct EcDecision {
  enum class Kind { NotChecked, None, Update, UpdateDirect, Halt } kind = Kind::NotChecked;
  std::string text;  // what the report says about it
};

// What the flash part decoded during the boot, by kind of command in the order each
// kind first came.
struct FlashCommandGroup {
  std::string kind;      // "read id", "erase", "program", "read", "read status" ...
  uint64_t commands = 0;
  uint64_t refused = 0;  // not carried out (not enabled, protected, busy ...)
  std::optional<uint32_t> first;  // lowest address reached
  std::optional<uint32_t> last;   // highest address reached
  uint64_t dataBytes = 0;
};

struct FlashSummary {
  std::string part;                // the fitted part's name ("" with no part)
  std::array<uint8_t, 3> jedecId{};
  uint32_t capacity = 0;
  uint64_t changedBytes = 0;       // cells that differ from before the boot
  std::vector<FlashCommandGroup> commands;
  // The comparison with the EC image (none: no image, or no part): flash addresses
  // compareFrom to compareTo - 1 against the image's bytes at the same offsets.
  std::optional<bool> equalsImage;
  uint32_t compareFrom = 0;
  uint32_t compareTo = 0;
  uint64_t differingBytes = 0;
  std::optional<uint32_t> firstDifference;
};

struct EcSummary {
  sim::HandOffBootMode bootMode;
  uint64_t accesses = 0;
  // Replies as the driver read them (none: command never written).
  std::optional<std::vector<uint8_t>> firmwareId;
  std::optional<std::vector<uint8_t>> secondId;
  std::vector<EcRegisterRead> registerReads;
  std::vector<EcHostView::MemoryAccess> memory;  // reads and writes through the windows, in order
  std::vector<std::string> received;  // what the EC logged, as text
  std::vector<sim::HandleSearch> imageLookups;
  EcDecision decision;
  std::vector<board::PostCodePort::Code> postCodes;
  std::vector<UpdateStep> steps;
  std::optional<std::vector<uint8_t>> image;  // the EC image the boot's firmware volumes held
  uint16_t pm1Before = 0;
  uint16_t pm1After = 0;
  FlashSummary flash;
};

// ---------------------------------------------------------------------------
// Console, S3, cost.

struct ConsoleSummary {
  bool present = true;              // the boot had one (ConOut)
  std::vector<std::string> screen;  // every row, without its trailing blanks
  uint64_t columns = 0;             // of the mode in force
  uint64_t rows = 0;
  int32_t mode = 0;
  std::string text;  // everything written, as written
};

struct S3Summary {
  uint64_t scriptWrites = 0;
  std::vector<ScriptBlock> blocks;
  bool resumed = false;
  std::vector<RestoredRegister> restored;
};

// The board time and accesses one driver (or the firmware itself) cost.
struct CostPart {
  std::string name;                // a driver, "S3 resume" or "firmware"
  bool driver = false;
  std::vector<std::string> steps;  // "entry point", the events whose notifies ran ...
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // accesses [first, end) of the trace
  uint64_t portAccesses = 0;
  uint64_t mmioAccesses = 0;
  uint64_t stalls = 0;
  uint64_t stallMicroseconds = 0;
  uint64_t modeledNs = 0;  // accesses x cost + stalls
};

struct CostSummary {
  uint64_t accessCostNs = 0;
  std::vector<CostPart> parts;
  CostPart total;
};

// ---------------------------------------------------------------------------

struct BootSummary {
  std::string scenarioName;
  std::string scenarioDescription;
  std::string scenarioFile;
  BootOptions options;
  sim::Engine engine = sim::Engine::Host;  // the scenario's: how the drivers ran
  BootEnd end;
  std::vector<DriverSummary> drivers;  // every driver of kDrivers, in order
  std::optional<FanSummary> fans;      // none: the fan driver never started
  std::vector<VariableSummary> variables;  // every variable before or after, sorted
  S3Summary s3;
  std::optional<EcSummary> ec;  // none: the EC driver never started
  ConsoleSummary console;
  CostSummary cost;
  std::vector<board::Violation> violations;
};

// Runs the scenario's boot on a machine already prepared with ApplyScenario (trace
// recording is switched on) and collects its result. The boot is the scenario's,
// with the drivers of `options.only`; `setUp` (if any) runs once the boot exists,
// before its first driver (a test puts firmware volumes or console modes in it).
BootSummary RunSummarizedBoot(const sim::Scenario &scenario, const std::string &scenarioFile, sim::Machine &machine,
                              const BootOptions &options, std::function<void(sim::Boot &)> setUp = {});

}  // namespace boardsim
