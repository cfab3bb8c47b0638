// The whole start-up pass as the firmware runs it: a fresh driver image started by
// the dispatcher on the shipped default board and settings, and what it leaves in
// every channel's hardware-monitor bank, the Super I/O GPIO registers, the EC's fan
// registers and the settings it writes back.
#include <Guid/ZorvFanVariables.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Sim/Dispatcher.h"
#include "Sim/Scenario.h"
#include "TraceMatchers.h"

namespace {

struct Reg {
  uint8_t reg;
  uint8_t value;
};
struct SioReg {
  uint8_t ldn;
  uint8_t reg;
  uint8_t value;
};

// One channel after the pass.
struct ChannelState {
  uint8_t bank;
  std::vector<Reg> hwm;        // registers of the channel's bank
  uint8_t line;                // type-select line
  bool lineHigh;
  std::vector<Reg> ecFan;      // the channel's own EC fan registers
};

// What a header of the default settings holds: mode 1 (follow the detected type),
// source 0, step times 2 and 2, then per type the manual points highest first and
// the minimum duty. The five fan headers (and the six extension headers) use preset
// profile 1; the two pump headers the manual profile 3.
constexpr std::array<uint8_t, 24> kFanHeader = {1,  0,  0,  0,   0,  2,  2,  0,  1,  70, 100, 55,
                                                60, 40, 30, 20,  70, 100, 55, 80, 40, 65, 60,  0};
constexpr std::array<uint8_t, 24> kPumpHeader = {1,  0,  0,  0,   0,  2,  2,  0,  3,  60, 100, 45,
                                                 80, 30, 60, 20,  60, 100, 45, 90, 30, 70, 60,  0};

// The registers every channel of the default board ends with. The source is the
// chip's code 0x1C (selection 0) with multiple sources off; step times 2/2 give
// register value 0x02 each (companion 0x99 on channel 0, 0x11 on the others); the
// fan headers detect type 3 and run preset 1 of type 3, the pumps detect type 2 and
// run their manual type-2 curve (30/70 %, 45/90 %, 60/100 %, option 0).
std::vector<Reg> FanHeaderRegisters(uint8_t companion) {
  return {{0x00, 0x1C}, {0x02, 0x40}, {0x03, 0x02}, {0x04, 0x02}, {0x1D, 0x00}, {0x1E, 0x00},
          {0x1F, 0x00}, {0x21, 20},   {0x22, 70},   {0x23, 75},   {0x24, 80},   {0x27, 51},
          {0x28, 178},  {0x29, 255},  {0x2A, 255},  {0x35, 125},  {0x36, 0x01}, {0x37, 255},
          {0x38, 0x02}, {0x66, companion}, {0x67, 0x00}};
}
std::vector<Reg> PumpHeaderRegisters() {
  return {{0x00, 0x1C}, {0x02, 0x40}, {0x03, 0x02}, {0x04, 0x02}, {0x1D, 0x00}, {0x1E, 0x00},
          {0x1F, 0x00}, {0x21, 30},   {0x22, 45},   {0x23, 60},   {0x24, 75},   {0x27, 178},
          {0x28, 229},  {0x29, 255},  {0x2A, 255},  {0x35, 125},  {0x36, 0x01}, {0x37, 255},
          {0x38, 0x02}, {0x66, 0x11}, {0x67, 0x00}};
}
// EC: source code 0x0B with no second and third source, option bit 0 clear
// (selection 0); minimum duty 20 % (51) for the mirrored type-3 fan headers, none
// for the pumps.
std::vector<Reg> EcFanRegisters(uint8_t minimumDuty) {
  return {{0x44, 0x0B}, {0x45, 0x0F}, {0x46, 0x0F}, {0x47, 0xFF}, {0x5A, 0x00}, {0x5B, minimumDuty}};
}

std::vector<uint8_t> DefaultSettingsWrittenBack() {
  std::vector<uint8_t> data;
  for (int header = 0; header < 13; ++header) {
    const auto &record = header == 5 || header == 6 ? kPumpHeader : kFanHeader;
    data.insert(data.end(), record.begin(), record.end());
  }
  return data;
}

class FanStartupPass : public ::testing::Test {
 protected:
  sim::Scenario defaultScenario() { return sim::LoadScenario(std::string(SCENARIO_DIR) + "/default.json"); }

  // Puts the machine into the scenario's start state and runs the driver's entry
  // point, that is the start-up pass, in a fresh boot.
  void startUp(const sim::Scenario &scenario) {
    sim::ApplyScenario(scenario, machine_);
    machine_.board.trace.setEnabled(true);
    boot_ = std::make_unique<sim::Boot>(machine_, scenario.protocols);
    ASSERT_EQ(boot_->startDriver("FanControlDxe"), EFI_SUCCESS);
    ASSERT_EQ(boot_->lastStop(), sim::Stop::Returned);
  }

  void TearDown() override {
    EXPECT_EQ(machine_.board.violationCount(), 0u);
    EXPECT_TRUE(machine_.board.ec.violations().empty());
    if (boot_) {
      EXPECT_TRUE(boot_->uefi().usageErrors().empty());
      EXPECT_TRUE(boot_->uefi().unsupportedCalls().empty());
    }
  }

  std::vector<uint8_t> stored(const char16_t *name) const {
    const uefi::Variable *v = machine_.variables.find(name, gZorvFanVariableGuid);
    return v != nullptr ? v->data : std::vector<uint8_t>{};
  }
  std::vector<std::string> variableWrites() const {
    std::vector<std::string> writes;
    for (const std::string &text : testing_support::ServiceRecords(machine_.board.trace)) {
      if (text.rfind("SetVariable ", 0) == 0) {
        writes.push_back(text);
      }
    }
    return writes;
  }

  sim::Machine machine_;
  std::unique_ptr<sim::Boot> boot_;
};

TEST_F(FanStartupPass, DefaultBoardEndsInTheStateItsSettingsGive) {
  // Fans fitted: type 3 on headers 0..4, type 2 on the two pumps; the stored types
  // say 3 everywhere, so the pumps' types change.
  const std::vector<ChannelState> channels = {
      {0x02, FanHeaderRegisters(0x99), 71, true, EcFanRegisters(51)},
      {0x01, FanHeaderRegisters(0x11), 50, true, EcFanRegisters(51)},
      {0x03, FanHeaderRegisters(0x11), 54, true, EcFanRegisters(51)},
      {0x08, FanHeaderRegisters(0x11), 26, true, EcFanRegisters(51)},
      {0x09, FanHeaderRegisters(0x11), 44, true, EcFanRegisters(51)},
      {0x0A, PumpHeaderRegisters(), 34, false, EcFanRegisters(0)},
      {0x0B, PumpHeaderRegisters(), 35, false, EcFanRegisters(0)},
  };
  // Super I/O: logical device 0x0B register 0xF0 once; every type-select line a
  // push-pull output of an enabled group. Group 7 (line 71) in logical device 0x07,
  // groups 2 (26), 3 (34, 35), 4 (44) and 5 (50, 54) in logical device 0x09. The
  // data registers hold what was read from the pins with the line's bit set or
  // cleared. Groups 0, 1, 6 and 8 are left as they came up.
  const std::vector<SioReg> superIo = {
      {0x0B, 0xF0, 0x7E},
      {0x0F, 0xE6, 0xFD}, {0x0F, 0xE1, 0xBF}, {0x0F, 0xE2, 0xCF}, {0x0F, 0xE3, 0xEF}, {0x0F, 0xE4, 0xEE},
      {0x0F, 0xE9, 0xFF}, {0x0F, 0xE0, 0xFF}, {0x0F, 0xE5, 0xFF}, {0x0F, 0xE7, 0xFF},
      {0x07, 0x30, 0x02}, {0x07, 0xE0, 0xFD}, {0x07, 0xE1, 0xFF}, {0x07, 0xF4, 0xFF}, {0x07, 0xE4, 0xFF},
      {0x09, 0x30, 0x0F}, {0x09, 0xE0, 0xBF}, {0x09, 0xE1, 0xFF}, {0x09, 0xE4, 0xCF}, {0x09, 0xE5, 0xCF},
      {0x09, 0xF0, 0xEF}, {0x09, 0xF1, 0xFF}, {0x09, 0xF4, 0xEE}, {0x09, 0xF5, 0xFF},
      {0x08, 0x30, 0x00}, {0x08, 0xE0, 0xFF}, {0x08, 0xF0, 0xFF},
  };
  // Detected types: 3 on channels 0..4, 2 on channels 5 and 6 (bytes 6 and 7).
  const std::vector<uint8_t> features = {3, 0, 3, 3, 3, 3, 2, 2, 0, 0, 0, 0, 0, 0};
  // Nothing needed correcting: the pumps' profile went to 0 with their type change
  // and back to the manual profile 3, and the type-2 option stays 0.
  const std::vector<uint8_t> settings = DefaultSettingsWrittenBack();

  startUp(defaultScenario());

  const board::Board &b = machine_.board;
  for (size_t index = 0; index < channels.size(); ++index) {
    const ChannelState &c = channels[index];
    SCOPED_TRACE("channel " + std::to_string(index));
    for (const Reg &r : c.hwm) {
      EXPECT_EQ(b.hwm.reg(c.bank, r.reg), r.value)
          << "bank " << board::Hex(c.bank) << " register " << board::Hex(r.reg);
    }
    EXPECT_TRUE(b.superIo.lineIsOutput(c.line));
    EXPECT_EQ(b.superIo.lineLevel(c.line), c.lineHigh);
    for (const Reg &r : c.ecFan) {
      EXPECT_EQ(b.ec.fanReg(static_cast<uint8_t>(index), r.reg), r.value) << "EC register " << board::Hex(r.reg);
    }
  }
  for (const SioReg &r : superIo) {
    EXPECT_EQ(b.superIo.reg(r.ldn, r.reg), r.value)
        << "logical device " << board::Hex(r.ldn) << " register " << board::Hex(r.reg);
  }
  // The last bank selected is channel 6's; the chip's high nibble is carried through.
  EXPECT_EQ(b.hwm.bankSelect(), 0x8B);
  // The EC's page 0 keeps the scenario's option register; the last fan selected is 6.
  EXPECT_EQ(b.ec.pageReg(0, 0xD6), 0x41);
  EXPECT_EQ(b.ec.selectedFan(), 6);

  EXPECT_EQ(stored(u"ZorvFanSetupFeatures"), features);
  EXPECT_EQ(stored(u"ZorvBrezSetupData"), settings);
  EXPECT_EQ(variableWrites(), (std::vector<std::string>{"SetVariable ZorvFanSetupFeatures 0x7 14 -> EFI_SUCCESS",
                                                         "SetVariable ZorvBrezSetupData 0x7 312 -> EFI_SUCCESS"}));
  // Every source is a chip sensor: no sensor is asked and nothing is reported.
  EXPECT_TRUE(boot_->sensorReading()->queries().empty());
  EXPECT_TRUE(boot_->boardEvent()->events().empty());
  // Seven curves, each with its 10 ms stall.
  EXPECT_EQ(boot_->uefi().microseconds(), 70000u);
}

TEST_F(FanStartupPass, PchLpBoardDetectsEveryHeaderAsType2) {
  // The same settings on a board with a PCH-LP: the seven detect pads carry the
  // PCH-H chipset id and do not exist there.
  sim::Scenario scenario = defaultScenario();
  scenario.pchSeries = board::Pch::Series::Lp;

  startUp(scenario);

  const board::Board &b = machine_.board;
  for (uint8_t line : {71, 50, 54, 26, 44, 34, 35}) {
    EXPECT_TRUE(b.superIo.lineIsOutput(line)) << "line " << unsigned{line};
    EXPECT_FALSE(b.superIo.lineLevel(line)) << "line " << unsigned{line};
  }
  EXPECT_EQ(stored(u"ZorvFanSetupFeatures"), (std::vector<uint8_t>{2, 0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0}));
  // Headers 0..4 follow the detected type, which changed: profile 0, the type-2
  // preset (30, 70, 70, 75 degrees; 153, 255, 255, 255) and the type-2 minimum of
  // 60 % (153) in the EC.
  const std::vector<uint8_t> settings = stored(u"ZorvBrezSetupData");
  ASSERT_EQ(settings.size(), 312u);
  for (unsigned index = 0; index < 7; ++index) {
    SCOPED_TRACE("channel " + std::to_string(index));
    EXPECT_EQ(settings[index * 24 + 8], index < 5 ? 0 : 3);
    if (index < 5) {
      constexpr uint8_t kBanks[5] = {0x02, 0x01, 0x03, 0x08, 0x09};
      const uint8_t bank = kBanks[index];
      EXPECT_EQ(b.hwm.reg(bank, 0x21), 30);
      EXPECT_EQ(b.hwm.reg(bank, 0x22), 70);
      EXPECT_EQ(b.hwm.reg(bank, 0x23), 70);
      EXPECT_EQ(b.hwm.reg(bank, 0x24), 75);
      EXPECT_EQ(b.hwm.reg(bank, 0x27), 153);
      EXPECT_EQ(b.hwm.reg(bank, 0x28), 255);
      EXPECT_EQ(b.ec.fanReg(static_cast<uint8_t>(index), 0x5B), 153);
    }
  }
}

TEST_F(FanStartupPass, DutiesAbove100PercentProgramFullDutyAndAreWrittenBackAsTheyAre) {
  // Header 1 in mode 3 with its manual curve; the tuning flag makes the stored
  // minimums count, and header 1's type-3 minimum is 120 %.
  sim::Scenario scenario = defaultScenario();
  for (sim::ScenarioVariable &v : scenario.variables) {
    if (v.name == u"ZorvBrezSetupData") {
      uint8_t *header1 = &v.data[24];
      header1[0x00] = 3;    // ControlMode: type 3
      header1[0x08] = 3;    // Profile: manual
      header1[0x0A] = 180;  // Type3Duty3
      header1[0x0C] = 101;  // Type3Duty2
      header1[0x0E] = 50;   // Type3Duty1
      header1[0x0F] = 120;  // Type3MinDuty
    } else if (v.name == u"ZorvBrezTuningFlag") {
      v.data = {1};
    }
  }

  startUp(scenario);

  // The duties below the minimum come up to 120 %; every duty above 100 % is full
  // duty, and so is the EC's minimum (120 % would wrap to 50 on 8 bits).
  const board::Board &b = machine_.board;
  EXPECT_EQ(b.hwm.reg(0x01, 0x21), 40);
  EXPECT_EQ(b.hwm.reg(0x01, 0x22), 55);
  EXPECT_EQ(b.hwm.reg(0x01, 0x23), 70);
  for (uint8_t reg = 0x27; reg <= 0x2A; ++reg) {
    EXPECT_EQ(b.hwm.reg(0x01, reg), 255) << board::Hex(reg);
  }
  EXPECT_EQ(b.ec.fanReg(1, 0x5B), 255);

  const std::vector<uint8_t> settings = stored(u"ZorvBrezSetupData");
  ASSERT_EQ(settings.size(), 312u);
  EXPECT_EQ(settings[24 + 0x0A], 180);
  EXPECT_EQ(settings[24 + 0x0C], 120);
  EXPECT_EQ(settings[24 + 0x0E], 120);
  EXPECT_EQ(settings[24 + 0x0F], 120);
}

}  // namespace
