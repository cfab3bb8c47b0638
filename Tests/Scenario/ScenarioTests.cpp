// boardsim as a user runs it on the shipped scenarios. Each scenario's key outcomes
// (curve points, step registers, temperature sources, EC minimum duties, variables
// after the boot) are written out below from the fan settings' documented meaning
// and checked in the result that `boardsim boot --json` prints; a second test checks
// that the result says what the simulated board holds, and the text report is
// checked against the default scenario's fan table and changed variables, worked
// out by hand.
#include <Guid/ZorvFanVariables.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "BoardsimRun.h"
#include "Sim/Scenario.h"

namespace {

using testing_support::Output;
using testing_support::RunBoardsim;
using testing_support::RunBoardsimSeparately;
using testing_support::SeparateOutput;

struct ChannelDetails {
  int detectedType = -1;
  bool lineHigh = false;
  bool multipleSources = false;
  unsigned hwmSource = 0;
  unsigned ecSource[3] = {0, 0, 0};
  unsigned ecMode = 0, ecOptions = 0;
  unsigned stepUp = 0, stepDown = 0, companion = 0;
  int ecMinimum = -1;  // -1: not kept by the EC
};

struct Report {
  std::optional<unsigned> bankSelect;
  std::map<unsigned, ChannelDetails> details;
  std::map<unsigned, unsigned> bankOfChannel;
  std::map<unsigned, std::map<unsigned, unsigned>> registers;  // channel -> register -> value
  std::optional<unsigned> ecD6;
  bool boardEvents = false;
  std::map<std::string, std::vector<uint8_t>> variables;
  int violations = -1;
};

std::vector<uint8_t> BytesOf(const std::string &hex) {
  std::vector<uint8_t> bytes;
  std::istringstream in(hex);
  unsigned value;
  while (in >> std::hex >> value) {
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

// The result of `boardsim boot --json`.
nlohmann::json BootResultOf(const std::string &arguments) {
  const SeparateOutput run = RunBoardsimSeparately("boot --json " + arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return nlohmann::json::parse(run.out);
}

Report Parse(const nlohmann::json &result) {
  Report report;
  const nlohmann::json &fans = result.at("fans");
  report.bankSelect = fans.at("bankSelect").get<unsigned>();
  for (const nlohmann::json &ch : fans.at("channels")) {
    const unsigned channel = ch.at("channel");
    report.bankOfChannel[channel] = ch.at("bank");
    for (const nlohmann::json &reg : ch.at("registers")) {
      report.registers[channel][reg.at("register")] = reg.at("value");
    }
    ChannelDetails &d = report.details[channel];
    d.detectedType = ch.at("detectedType").is_null() ? 0 : ch.at("detectedType").get<int>();
    d.lineHigh = ch.at("typeSelectLine").at("high");
    const nlohmann::json &source = ch.at("temperatureSource");
    d.multipleSources = source.at("multiple");
    d.hwmSource = source.at("monitor").at(0);
    for (unsigned i = 0; i < 3; ++i) {
      d.ecSource[i] = source.at("ec").at(i);
    }
    d.ecMode = source.at("ecMode");
    d.ecOptions = source.at("ecOptions");
    d.stepUp = ch.at("steps").at("up");
    d.stepDown = ch.at("steps").at("down");
    d.companion = ch.at("steps").at("fields");
    d.ecMinimum = ch.at("ecMinimumDuty").is_null() ? -1 : ch.at("ecMinimumDuty").at("dutyRaw").get<int>();
  }
  report.ecD6 = fans.at("ecD6").at("after").get<unsigned>();
  report.boardEvents = !fans.at("boardEvents").empty();
  for (const nlohmann::json &variable : result.at("variables")) {
    if (!variable.at("after").is_null()) {
      report.variables[variable.at("name")] = BytesOf(variable.at("after").at("hex"));
    }
  }
  report.violations = static_cast<int>(result.at("violations").size());
  return report;
}

const std::map<unsigned, unsigned> kBankOfChannel = {{0, 0x02}, {1, 0x01}, {2, 0x03}, {3, 0x08},
                                                     {4, 0x09}, {5, 0x0A}, {6, 0x0B}};

// ---------------------------------------------------------------------------
// Key outcomes of the shipped scenarios, worked out by hand.

// Hardware-monitor registers of one channel's bank, as register -> value.
using Registers = std::map<unsigned, unsigned>;

Registers Merge(std::initializer_list<Registers> parts) {
  Registers all;
  for (const Registers &part : parts) {
    all.insert(part.begin(), part.end());
  }
  return all;
}

// Curve registers: T1..T4 (0x21..0x24), critical temperature (0x35), D1..D4
// (0x27..0x2A, duty percent * 255 / 100 truncated).
Registers Curve(unsigned t1, unsigned t2, unsigned t3, unsigned t4, unsigned critical, unsigned d1, unsigned d2,
                unsigned d3, unsigned d4) {
  return {{0x21, t1}, {0x22, t2}, {0x23, t3}, {0x24, t4}, {0x35, critical},
          {0x27, d1}, {0x28, d2}, {0x29, d3}, {0x2A, d4}};
}

// Step-up time 0x03, step-down time 0x04, their companion fields 0x66.
Registers Steps(unsigned up, unsigned down, unsigned companion) { return {{0x03, up}, {0x04, down}, {0x66, companion}}; }

struct ChannelOutcome {
  int detectedType;
  bool lineHigh;
  Registers registers;
  std::array<unsigned, 5> ec;  // EC fan registers 0x44, 0x45, 0x46 (sources), 0x47 (mode), 0x5A (options)
  int ecMinimum;               // EC fan register 0x5B; -1: the header's minimum is not kept by the EC
};

// One settings record of "ZorvBrezSetupData", fields in offset order: ControlMode,
// TempSource, MultiSource1..3, StepUpTime, StepDownTime, unused, Profile,
// Type3Temp3, Type3Duty3, Type3Temp2, Type3Duty2, Type3Temp1, Type3Duty1,
// Type3MinDuty, Type2Temp3, Type2Duty3, Type2Temp2, Type2Duty2, Type2Temp1,
// Type2Duty1, Type2MinDuty, Type2Flag.
using Record = std::array<uint8_t, 24>;

std::vector<uint8_t> SettingsOf(const std::array<Record, 13> &records) {
  std::vector<uint8_t> bytes;
  for (const Record &r : records) {
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  return bytes;
}

std::vector<uint8_t> SetupWithOption(uint8_t option) {
  std::vector<uint8_t> setup(2226, 0);
  setup[0x81F] = option;
  return setup;
}

struct ScenarioOutcome {
  const char *file;
  std::optional<unsigned> bankSelect;  // register 0x4E as the report shows it
  std::array<ChannelOutcome, 7> channels;
  unsigned ecD6;
  std::map<std::string, std::vector<uint8_t>> variables;  // every variable after the boot, whole
  std::string ecUpdateSection;  // the EC update driver's part of the report, down to its POST codes
};

// The EC update section of a boot whose EC runs current firmware: the expected id
// and register 0xDF = 0x02, so no update is due and no image is looked for.
const char *const kEcCurrentSection =
    "EcUpdateDxe entry point: EFI_SUCCESS\n"
    "  boot mode     0x0 (BOOT_WITH_FULL_CONFIGURATION), from the HOB list\n"
    "  0xA1 reply    \"KVFW-PLT-0507\\x00\"\n"
    "                4B 56 46 57 2D 50 4C 54 2D 30 35 30 37 00\n"
    "  0xB5 reply    \"KVFW-917\\x00\"\n"
    "                4B 56 46 57 2D 39 31 37 00\n"
    "  EC registers  0xDF = 0x02\n"
    "  EC memory     none read or written\n"
    "  EC received   0xA2, 0xA1, 0xB5, 0x81 0xFF 0x00, 0x80 0xDF\n"
    "  decision      no update due (no EC image look-up)\n"
    "  POST codes    none\n";

// default.json: stock settings, type-3 fans on headers 0..4 and type-2 pumps on 5
// and 6, although "ZorvFanSetupFeatures" still records type 3 for the pumps.
ScenarioOutcome DefaultOutcome() {
  // Every channel: ControlMode 1, TempSource 0 (hardware-monitor code 0x1C; EC code
  // 0x0B, fan-select option bit 0 cleared), start-up curve mode 0x40 in 0x02 and
  // 0x36 = 1, 0x37 = 0xFF, 0x38 = 2 from the start-up set.
  const Registers common = {{0x00, 0x1C}, {0x02, 0x40}, {0x36, 0x01}, {0x37, 0xFF}, {0x38, 0x02}};
  const std::array<unsigned, 5> ec = {0x0B, 0x0F, 0x0F, 0xFF, 0x00};
  // Type 3, preset profile 1: T = 20, 65 + 5, 75, 80; D = 20 %, 70 %, 255, 255;
  // the tuning flag is 0, so the EC minimum is the default 20 % = 51.
  const Registers preset3 = Curve(20, 70, 75, 80, 125, 51, 178, 255, 255);
  // Step times 2/2: channel 0's table gives N = 9 for both fields, the others N = 1.
  const ChannelOutcome cpu = {3, true, Merge({common, preset3, Steps(0x02, 0x02, 0x99)}), ec, 51};
  const ChannelOutcome fan = {3, true, Merge({common, preset3, Steps(0x02, 0x02, 0x11)}), ec, 51};
  // The pumps detect type 2 and always use the manual curve (profile 3): type-2
  // points (30, 70 %), (45, 90 %), (60, 100 %), T4 75, option register 0x67 = 0.
  // Their headers keep no minimum in the EC.
  const ChannelOutcome pump = {
      2, false, Merge({common, Curve(30, 45, 60, 75, 125, 178, 229, 255, 255), Steps(0x02, 0x02, 0x11), {{0x67, 0}}}),
      ec, -1};

  const Record preset = {1, 0, 0, 0, 0, 2, 2, 0, 1, 70, 100, 55, 60, 40, 30, 20, 70, 100, 55, 80, 40, 65, 60, 0};
  const Record manual = {1, 0, 0, 0, 0, 2, 2, 0, 3, 60, 100, 45, 80, 30, 60, 20, 60, 100, 45, 90, 30, 70, 60, 0};
  return {"default.json",
          std::nullopt,
          {cpu, fan, fan, fan, fan, pump, pump},
          0x41 | 0x08,  // "Setup" asks for the EC option bit 3
          {
              // The pumps' detected types change from 3 to 2, so the record is written.
              {"ZorvFanSetupFeatures", {0x03, 0x00, 0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0, 0, 0, 0, 0, 0}},
              // Nothing to correct: written back as stored.
              {"ZorvBrezSetupData", SettingsOf({preset, preset, preset, preset, preset, manual, manual, preset,
                                                preset, preset, preset, preset, preset})},
              {"ZorvBrezTuningFlag", {0x00}},
              {"Setup", SetupWithOption(1)},
          },
          kEcCurrentSection};
}

// ec-update-due.json: the default board whose EC reports the older id
// "KVFW-PLT-0419": the first 13 bytes differ from the expected id, so an update is
// due at once (no register access), and the update stops at the image look-up, as
// this board has no firmware volume. The fan side is the default one.
ScenarioOutcome EcUpdateDueOutcome() {
  ScenarioOutcome outcome = DefaultOutcome();
  outcome.file = "ec-update-due.json";
  outcome.ecUpdateSection =
      "EcUpdateDxe entry point: EFI_SUCCESS\n"
      "  boot mode     0x0 (BOOT_WITH_FULL_CONFIGURATION), from the HOB list\n"
      "  0xA1 reply    \"KVFW-PLT-0419\\x00\"\n"
      "                4B 56 46 57 2D 50 4C 54 2D 30 34 31 39 00\n"
      "  0xB5 reply    \"KVFW-917\\x00\"\n"
      "                4B 56 46 57 2D 39 31 37 00\n"
      "  EC registers  none read\n"
      "  EC memory     none read or written\n"
      "  EC received   0xA2, 0xA1, 0xB5\n"
      "  decision      update due (decision 1)\n"
      "  image look-up LocateHandleBuffer(firmware volume) -> EFI_NOT_FOUND\n"
      "  POST codes    none\n";
  return outcome;
}

// tuned-silent.json: tuning done, curve points above 75, low duties, channel 0 in
// ControlMode 0 with the CPU fan full-speed feature on, pumps in ControlMode 2;
// the scenario resumes from S3, so the report shows the registers as the boot
// script restored them (0x36, 0x37 and 0x1F are not in the script).
ScenarioOutcome TunedSilentOutcome() {
  // Curve mode in 0x02 and 0x38 = 2 from the start-up set, kept by the boot script.
  const Registers startUp = {{0x02, 0x40}, {0x38, 0x02}};
  // Channel 0, ControlMode 0: full-duty curve, no source, step times or output type
  // programmed (the start-up values stay: source 0x1C, steps 0); the EC minimum
  // follows the detected type 3 with the tuned minimum 25 % = 63. The board's own
  // value in bank 2 register 0x3F is restored too.
  const ChannelOutcome cpu = {
      3, true,
      Merge({startUp, {{0x00, 0x1C}, {0x3F, 0x5A}}, Curve(0, 100, 100, 100, 125, 255, 255, 255, 255), Steps(0, 0, 0)}),
      {0x00, 0x00, 0x00, 0x00, 0x00}, 63};
  // Channels 1..4, ControlMode 1, TempSource 2 (hardware-monitor code 0x01, EC code
  // 0x0C, option bit 0 cleared), step times 3/3 (R = 0x04, N = 1), manual curve with
  // the temperatures cut to 75 and the lowest duty raised to the tuned minimum.
  const Registers chassis = Merge({startUp, {{0x00, 0x01}}, Steps(0x04, 0x04, 0x11)});
  const std::array<unsigned, 5> ecChassis = {0x0C, 0x0F, 0x0F, 0xFF, 0x00};
  // Detected type 2: points (65, 35 %), (75, 50 %), (75, 100 %); minimum 35 % = 89.
  const ChannelOutcome type2 = {
      2, false, Merge({chassis, Curve(65, 75, 75, 75, 125, 89, 127, 255, 255), {{0x67, 0}}}), ecChassis, 89};
  // Detected type 3: points (60, 15 %), (75, 70 %), (75, 100 %); minimum 15 % = 38.
  const ChannelOutcome type3 = {3, true, Merge({chassis, Curve(60, 75, 75, 75, 125, 38, 178, 255, 255)}),
                                ecChassis, 38};
  // Pumps, ControlMode 2: TempSource 0, step times 0/0, manual type-2 curve
  // (65, 50 %), (75, 50 %), (75, 100 %) after the tuned minimum 50 %.
  const ChannelOutcome pump = {
      2, false, Merge({startUp, {{0x00, 0x1C}, {0x67, 0}}, Curve(65, 75, 75, 75, 125, 127, 127, 255, 255), Steps(0, 0, 0)}),
      {0x0B, 0x0F, 0x0F, 0xFF, 0x00}, -1};

  // Records 0..6 corrected (temperatures at most 75, duties at least the tuned
  // minimums, pumps on profile 3); records 7..12 are carried through as stored.
  const Record cpuRecord = {0, 1, 0, 0, 0, 4, 0, 0, 2, 75, 100, 75, 70, 60, 25, 25, 75, 100, 75, 50, 65, 45, 45, 0};
  const Record chassisRecord = {1, 2, 0, 0, 0, 3, 3, 0, 3, 75, 100, 75, 70, 60, 15, 15, 75, 100, 75, 50, 65, 35, 35, 0};
  const Record pumpRecord = {2, 0, 0, 0, 0, 0, 0, 0, 3, 75, 100, 75, 70, 60, 30, 30, 75, 100, 75, 50, 65, 50, 50, 0};
  const Record extension = {1, 0, 0, 0, 0, 2, 2, 0, 1, 90, 100, 80, 70, 60, 10, 20, 95, 100, 85, 50, 65, 30, 60, 0};
  return {"tuned-silent.json",
          0x0B,  // restored as the plain bank number, without the chip's bits 0x50
          {cpu, type2, type3, type2, type3, pump, pump},
          0x41,  // "Setup" does not ask for the EC option bit
          {
              // Every detected type as stored: not written, bytes 8..13 untouched.
              {"ZorvFanSetupFeatures", {0x03, 0x01, 0x02, 0x03, 0x02, 0x03, 0x02, 0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
              {"ZorvBrezSetupData",
               SettingsOf({cpuRecord, chassisRecord, chassisRecord, chassisRecord, chassisRecord, pumpRecord, pumpRecord,
                           extension, extension, extension, extension, extension, extension})},
              {"ZorvBrezTuningFlag", {0x01}},
              {"Setup", SetupWithOption(0)},
          },
          // The scenario says nothing about the EC: its firmware is current.
          kEcCurrentSection};
}

// Test names from scenario files: "ec-update-due.json" -> "EcUpdateDue".
std::string TestName(const std::string &file) {
  std::string name;
  bool upper = true;
  for (char c : file.substr(0, file.find('.'))) {
    if (c == '-') {
      upper = true;
    } else {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return name;
}

// Shown by file name in test listings.
void PrintTo(const ScenarioOutcome &outcome, std::ostream *out) { *out << outcome.file; }

class ShippedScenarioOutcome : public ::testing::TestWithParam<ScenarioOutcome> {};

TEST_P(ShippedScenarioOutcome, ResultShowsTheExpectedFanStateAndEcSection) {
  const ScenarioOutcome &expected = GetParam();
  const std::string path = std::string(SCENARIO_DIR) + "/" + expected.file;
  const nlohmann::json result = BootResultOf(path);
  const Report report = Parse(result);

  EXPECT_EQ(result.at("drivers").at(0).at("name"), "FanControlDxe");
  EXPECT_EQ(result.at("drivers").at(0).at("status"), "EFI_SUCCESS");
  if (expected.bankSelect) {
    EXPECT_EQ(report.bankSelect, expected.bankSelect);
  }
  EXPECT_EQ(report.bankOfChannel, kBankOfChannel);
  ASSERT_EQ(report.details.size(), 7u);
  for (unsigned c = 0; c < 7; ++c) {
    const ChannelOutcome &want = expected.channels[c];
    const ChannelDetails &got = report.details.at(c);
    EXPECT_EQ(got.detectedType, want.detectedType) << "channel " << c;
    EXPECT_EQ(got.lineHigh, want.lineHigh) << "channel " << c;
    for (const auto &[reg, value] : want.registers) {
      EXPECT_EQ(report.registers.at(c).at(reg), value) << "channel " << c << " register 0x" << std::hex << reg;
    }
    EXPECT_FALSE(got.multipleSources) << "channel " << c;  // register 0x1F bit 0
    const std::array<unsigned, 5> ec = {got.ecSource[0], got.ecSource[1], got.ecSource[2], got.ecMode, got.ecOptions};
    EXPECT_EQ(ec, want.ec) << "channel " << c;
    EXPECT_EQ(got.ecMinimum, want.ecMinimum) << "channel " << c;
  }
  EXPECT_EQ(report.ecD6, expected.ecD6);
  EXPECT_FALSE(report.boardEvents);  // no channel reads an EC-side sensor
  EXPECT_EQ(report.variables.size(), expected.variables.size());
  for (const auto &[name, bytes] : expected.variables) {
    ASSERT_EQ(report.variables.count(name), 1u) << name;
    EXPECT_EQ(report.variables.at(name), bytes) << name;
  }
  EXPECT_EQ(report.violations, 0);

  // The text report: the fan driver's section starts with its entry point, and the
  // EC update driver's section follows the fan driver's part as a section of its own.
  const Output out = RunBoardsim("boot " + path);
  ASSERT_EQ(out.exitCode, 0) << out.text;
  EXPECT_NE(out.text.find("\nFanControlDxe entry point: EFI_SUCCESS\n"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("\n\n" + expected.ecUpdateSection), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("\nProtocol violations seen by the board: 0\n"), std::string::npos) << out.text;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShippedScenarioOutcome,
                         ::testing::Values(DefaultOutcome(), TunedSilentOutcome(), EcUpdateDueOutcome()),
                         [](const auto &info) { return TestName(info.param.file); });

// ---------------------------------------------------------------------------
// The report itself: what it prints is what the board holds.

class ShippedScenario : public ::testing::TestWithParam<const char *> {};

TEST_P(ShippedScenario, ResultShowsTheBoardStateAfterTheBoot) {
  const std::string path = std::string(SCENARIO_DIR) + "/" + GetParam();
  const Report report = Parse(BootResultOf(path));

  // The same boot in this process: what the models hold afterwards.
  const sim::Scenario scenario = sim::LoadScenario(path);
  sim::Machine machine;
  sim::ApplyScenario(scenario, machine);
  const sim::BootResult result = sim::RunScenarioBoot(scenario, machine);
  ASSERT_EQ(result.drivers.size(), 2u);
  EXPECT_EQ(result.drivers[0].name, "FanControlDxe");
  EXPECT_EQ(result.drivers[0].status, EFI_SUCCESS);
  EXPECT_EQ(result.drivers[1].name, "EcUpdateDxe");
  EXPECT_EQ(result.drivers[1].status, EFI_SUCCESS);
  EXPECT_EQ(machine.board.violationCount(), 0u);

  EXPECT_EQ(report.bankOfChannel, kBankOfChannel);
  ASSERT_EQ(report.registers.size(), 7u);
  for (const auto &[channel, registers] : report.registers) {
    EXPECT_GE(registers.size(), 20u);
    for (const auto &[reg, value] : registers) {
      EXPECT_EQ(value, machine.board.hwm.reg(kBankOfChannel.at(channel), reg))
          << "channel " << channel << " register " << std::hex << reg;
    }
  }
  // The per-channel summary says what the chips and the EC hold.
  const board::Board &b = machine.board;
  const uint8_t lines[7] = {71, 50, 54, 26, 44, 34, 35};
  const bool ecKeepsMinimum[7] = {true, true, true, true, true, false, false};
  const uefi::Variable *features = machine.variables.find(u"ZorvFanSetupFeatures", gZorvFanVariableGuid);
  ASSERT_NE(features, nullptr);
  const size_t typeByte[7] = {0, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(report.details.size(), 7u);
  for (const auto &[channel, d] : report.details) {
    const uint8_t bank = kBankOfChannel.at(channel);
    const auto fan = static_cast<uint8_t>(channel);
    EXPECT_EQ(d.detectedType, features->data.at(typeByte[channel])) << "channel " << channel;
    EXPECT_EQ(d.lineHigh, b.superIo.lineLevel(lines[channel])) << "channel " << channel;
    EXPECT_EQ(d.hwmSource, b.hwm.reg(bank, 0x00) & 0x1Fu) << "channel " << channel;
    for (uint8_t i = 0; i < 3; ++i) {
      EXPECT_EQ(d.ecSource[i], b.ec.fanReg(fan, 0x44 + i)) << "channel " << channel;
    }
    EXPECT_EQ(d.ecMode, b.ec.fanReg(fan, 0x47)) << "channel " << channel;
    EXPECT_EQ(d.ecOptions, b.ec.fanReg(fan, 0x5A)) << "channel " << channel;
    EXPECT_EQ(d.stepUp, b.hwm.reg(bank, 0x03)) << "channel " << channel;
    EXPECT_EQ(d.stepDown, b.hwm.reg(bank, 0x04)) << "channel " << channel;
    EXPECT_EQ(d.companion, b.hwm.reg(bank, 0x66)) << "channel " << channel;
    EXPECT_EQ(d.ecMinimum, ecKeepsMinimum[channel] ? b.ec.fanReg(fan, 0x5B) : -1) << "channel " << channel;
  }

  ASSERT_EQ(report.variables.size(), machine.variables.list().size());
  for (const auto &entry : machine.variables.list()) {
    EXPECT_EQ(report.variables.at(uefi::ToUtf8(entry.name)), entry.variable.data) << uefi::ToUtf8(entry.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShippedScenario,
                         ::testing::Values("default.json", "tuned-silent.json", "ec-update-due.json"),
                         [](const auto &info) { return TestName(info.param); });

// ---------------------------------------------------------------------------
// The text report of the default scenario, as a user reads it.

// The text between the line that starts with `first` and the next empty line.
std::string Section(const std::string &text, const std::string &first) {
  const size_t start = text.find("\n" + first);
  if (start == std::string::npos) {
    return "";
  }
  const size_t end = text.find("\n\n", start + 1);
  return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

TEST(BoardsimReport, DefaultScenarioFanTable) {
  const Output out = RunBoardsim("boot " + std::string(SCENARIO_DIR) + "/default.json");
  ASSERT_EQ(out.exitCode, 0) << out.text;
  // Type-3 fans on the preset curve: (20 °C, 20 %), (65 + 5 °C, 70 %), (75, 100 %),
  // (80, 100 %), critical 125 °C at full duty, EC minimum 20 %; the pumps detect
  // type 2 and run the manual type-2 curve (30, 70 %), (45, 90 %), (60, 100 %),
  // (75, 100 %) with no minimum in the EC. Step times 2/2 write register value 2;
  // every channel follows hardware-monitor source 0x1C and EC source 0x0B. The bank
  // register keeps its power-on chip bits 0x80 with the last bank, 0x0B; "Setup"
  // sets bit 3 of EC register 0xD6 at ready to boot.
  const std::string fan = "   20°C→20%   70°C→70%   75°C→100%  80°C→100%  critical 125°C→100%  EC min 20%\n";
  const std::string pump = "   30°C→70%   45°C→90%   60°C→100%  75°C→100%  critical 125°C→100%  no EC min\n";
  const std::string source = " follows     monitor 0x1C EC 0x0B    0x02 / 0x02\n";
  EXPECT_EQ(Section(out.text, "Fan channels"),
            "Fan channels\n"
            "ch header          det eff mode        temperature source      steps up/down\n"
            " 0 CPU Fan           3   3" + source + fan +
            " 1 Chassis Fan 1     3   3" + source + fan +
            " 2 Chassis Fan 2     3   3" + source + fan +
            " 3 Radiator Fan 1    3   3" + source + fan +
            " 4 Radiator Fan 2    3   3" + source + fan +
            " 5 Water Pump+ 1     2   2" + source + pump +
            " 6 Water Pump+ 2     2   2" + source + pump +
            "Hardware monitor bank select 0x4E: 0x8B\n"
            "Super I/O logical device 0x0B register 0xF0: 0x7E\n"
            "EC register 0xD6 (page 0): 0x49, was 0x41\n"
            "Board events reported: none\n");
}

TEST(BoardsimReport, DefaultScenarioChangedVariables) {
  const Output out = RunBoardsim("boot " + std::string(SCENARIO_DIR) + "/default.json");
  ASSERT_EQ(out.exitCode, 0) << out.text;
  // The pumps' stored type 3 becomes the detected type 2, so the feature record is
  // written; the settings go back as stored.
  EXPECT_EQ(Section(out.text, "Variables changed by the boot"),
            "Variables changed by the boot\n"
            "  ZorvFanSetupFeatures {EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}\n"
            "    HeaderType of channel 5 (Water Pump+ 1)      3 → 2\n"
            "    HeaderType of channel 6 (Water Pump+ 2)      3 → 2\n"
            "  unchanged: Setup, ZorvBrezSetupData, ZorvBrezTuningFlag\n");
}

// The result names every byte the start-up corrected in tuned-silent.json's
// settings: temperatures above 75 cut (Type3Temp3 90, Type3Temp2 80, Type2Temp3 95,
// Type2Temp2 85), the lowest duties (Type3Duty1 10, Type2Duty1 30) raised to the
// header's tuned minimums, and the pumps' Profile set to 3.
TEST(BoardsimResult, TunedSilentChangesEveryCorrectedFieldByName) {
  const nlohmann::json result = BootResultOf(std::string(SCENARIO_DIR) + "/tuned-silent.json");
  struct Minimums {
    unsigned type3, type2;
  };
  const Minimums tuned[7] = {{25, 45}, {15, 35}, {15, 35}, {15, 35}, {15, 35}, {30, 50}, {30, 50}};
  const char *headers[7] = {"CPU Fan",        "Chassis Fan 1", "Chassis Fan 2", "Radiator Fan 1",
                            "Radiator Fan 2", "Water Pump+ 1", "Water Pump+ 2"};
  nlohmann::json expected = nlohmann::json::array();
  for (unsigned r = 0; r < 7; ++r) {
    auto change = [&](unsigned offset, const char *field, unsigned before, unsigned after) {
      expected.push_back({{"offset", r * 24 + offset},
                          {"field", "record " + std::to_string(r) + " (" + headers[r] + ") " + field},
                          {"before", before},
                          {"after", after}});
    };
    if (r >= 5) {
      change(0x08, "Profile", 0, 3);
    }
    change(0x09, "Type3Temp3", 90, 75);
    change(0x0B, "Type3Temp2", 80, 75);
    change(0x0E, "Type3Duty1", 10, tuned[r].type3);
    change(0x10, "Type2Temp3", 95, 75);
    change(0x12, "Type2Temp2", 85, 75);
    change(0x15, "Type2Duty1", 30, tuned[r].type2);
  }
  bool found = false;
  for (const nlohmann::json &variable : result.at("variables")) {
    const bool settings = variable.at("name") == "ZorvBrezSetupData";
    EXPECT_EQ(variable.at("changed"), settings) << variable.at("name");
    if (settings) {
      found = true;
      EXPECT_EQ(variable.at("changes"), expected);
      EXPECT_EQ(variable.at("before").at("size"), 312);
      EXPECT_EQ(variable.at("after").at("attributes"), 7);
    }
  }
  EXPECT_TRUE(found);
}

TEST(Boardsim, DefaultScenarioAndTraceFile) {
  const std::string trace = ::testing::TempDir() + "/boardsim-trace-" + std::to_string(getpid()) + ".jsonl";
  const Output out = RunBoardsim("boot --trace " + trace);
  ASSERT_EQ(out.exitCode, 0) << out.text;
  EXPECT_NE(out.text.find("Scenario: default"), std::string::npos);

  std::ifstream in(trace);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  // The first access of a boot is the Super I/O enter key.
  EXPECT_EQ(first, R"({"seq":0,"kind":"io","op":"w","addr":46,"width":8,"value":135})");
  size_t lines = 1;
  for (std::string line; std::getline(in, line);) {
    ++lines;
  }
  EXPECT_GE(lines, 7u + 7u * 18u * 12u);
}

}  // namespace
