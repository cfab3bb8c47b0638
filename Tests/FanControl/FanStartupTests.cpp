// The start-up pass: every channel's start-up register set, the corrections of the
// saved settings, what each channel is programmed with for its control mode and in
// which order, and the rules for writing the variables back.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "FanBoot.h"
#include "TraceMatchers.h"

using namespace testing_support;

namespace {

class FanStartup : public FanBootTest {
 protected:
  // Every header with a curve already inside the limits.
  SetupData plainSettings() {
    SetupData data;
    for (size_t h = 0; h < 13; ++h) {
      PlainRecord(data, h);
    }
    return data;
  }
  SetupData storedSettings() const {
    SetupData data;
    data.bytes = stored(u"ZorvBrezSetupData")->data;
    return data;
  }
};

// One start-up step of channel 0 (bank 2): the register, its value before and after.
struct StepExpectation {
  uint8_t reg;
  uint8_t before;
  uint8_t after;
};

// The twelve accesses of one read-modify-write in bank 2, with the bank register
// reading back `bankBefore` the first time.
void AppendBank2Update(std::vector<Io> &out, uint8_t bankBefore, const StepExpectation &s) {
  const std::vector<Io> step = {W(0x295, 0x4E), R(0x296, bankBefore), W(0x295, 0x4E), W(0x296, 0x82),
                                W(0x295, s.reg), R(0x296, s.before),  W(0x295, 0x4E), R(0x296, 0x82),
                                W(0x295, 0x4E), W(0x296, 0x82),       W(0x295, s.reg), W(0x296, s.after)};
  out.insert(out.end(), step.begin(), step.end());
}

TEST_F(FanStartup, VariablesThenStartupRegisterSetOfTheFirstChannel) {
  fitType3FansAsStored();
  store(u"ZorvBrezSetupData", plainSettings().bytes);
  store(u"ZorvBrezTuningFlag", {0});
  // Bank 2 (channel 0) holds other values than the start-up set before the boot.
  const StepExpectation steps[18] = {
      {0x00, 0xE5, 0x1C}, {0x02, 0x5A, 0x40}, {0x02, 0x40, 0x40}, {0x21, 0x01, 0x14}, {0x22, 0x02, 0x41},
      {0x23, 0x03, 0x46}, {0x24, 0x04, 0x4B}, {0x35, 0x05, 0x7D}, {0x27, 0x06, 0x33}, {0x28, 0x07, 0xB2},
      {0x29, 0x08, 0xFF}, {0x2A, 0x09, 0xFF}, {0x36, 0x0A, 0x01}, {0x37, 0x0B, 0xFF}, {0x38, 0x0C, 0x02},
      {0x03, 0x0D, 0x00}, {0x04, 0x0E, 0x00}, {0x66, 0x0F, 0x00}};
  for (const StepExpectation &s : steps) {
    if (s.reg != 0x02 || s.before == 0x5A) {
      machine_.board.hwm.setReg(0x02, s.reg, s.before);
    }
  }
  machine_.board.trace.setEnabled(true);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  // Logical device 0x0B register 0xF0 := 0x7E in one configuration cycle, then the
  // 18 steps of channel 0 in bank 2, in order, before anything else touches a port.
  std::vector<Io> expected = {W(0x2E, 0x87), W(0x2E, 0x87), W(0x2E, 0x07), W(0x2F, 0x0B),
                              W(0x2E, 0xF0), W(0x2F, 0x7E), W(0x2E, 0xAA)};
  AppendBank2Update(expected, 0x80, steps[0]);
  for (size_t i = 1; i < 18; ++i) {
    AppendBank2Update(expected, 0x82, steps[i]);
  }
  const std::vector<Io> actual = PortAccesses(machine_.board.trace);
  ASSERT_GE(actual.size(), expected.size());
  EXPECT_TRUE(SameAccesses(expected, {actual.begin(), actual.begin() + expected.size()}));

  // The three variables are read before the first access, and the settings are
  // written back after the last one.
  const auto &records = machine_.board.trace.records();
  const std::vector<std::string> services = serviceRecords();
  ASSERT_GE(services.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(services.begin(), services.begin() + 3),
            (std::vector<std::string>{"GetVariable ZorvFanSetupFeatures 14 -> EFI_SUCCESS",
                                      "GetVariable ZorvBrezSetupData 312 -> EFI_SUCCESS",
                                      "GetVariable ZorvBrezTuningFlag 1 -> EFI_SUCCESS"}));
  EXPECT_EQ(records[3].type, board::TraceRecord::Type::Access);
  EXPECT_EQ(services.back(), "SetVariable ZorvBrezSetupData 0x7 312 -> EFI_SUCCESS");
  EXPECT_EQ(records.back().type, board::TraceRecord::Type::Service);
}

TEST_F(FanStartup, EveryChannelGetsItsStartupSetInItsOwnBankBeforeItsDetection) {
  fitType3FansAsStored();
  store(u"ZorvBrezSetupData", plainSettings().bytes);
  machine_.board.trace.setEnabled(true);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  // Each channel's header detection starts with a read of the PCH; the 216 port
  // accesses right before it are the channel's 18 steps in its own bank (with the
  // chip's bits 0x8 kept), on the registers of the start-up set in order.
  const uint8_t banks[7] = {0x02, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B};
  const uint8_t stepRegisters[18] = {0x00, 0x02, 0x02, 0x21, 0x22, 0x23, 0x24, 0x35, 0x27,
                                     0x28, 0x29, 0x2A, 0x36, 0x37, 0x38, 0x03, 0x04, 0x66};
  std::vector<Io> io;
  std::vector<size_t> detectionStarts;  // index into io where a detection begins
  bool lastWasMmio = false;
  for (const auto &r : machine_.board.trace.records()) {
    if (r.type != board::TraceRecord::Type::Access) {
      continue;
    }
    if (r.bus == board::Bus::Mmio) {
      if (!lastWasMmio) {
        detectionStarts.push_back(io.size());
      }
      lastWasMmio = true;
      continue;
    }
    lastWasMmio = false;
    for (uint64_t i = 0; i < r.count; ++i) {
      io.push_back({r.write, static_cast<uint16_t>(r.addr), r.value});
    }
  }
  ASSERT_EQ(detectionStarts.size(), 7u);
  for (size_t c = 0; c < 7; ++c) {
    ASSERT_GE(detectionStarts[c], 216u);
    const size_t first = detectionStarts[c] - 216;
    for (size_t step = 0; step < 18; ++step) {
      const size_t at = first + step * 12;
      EXPECT_EQ(io[at], W(0x295, 0x4E)) << "channel " << c << " step " << step + 1;
      EXPECT_EQ(io[at + 3], W(0x296, 0x80u | banks[c])) << "channel " << c << " step " << step + 1;
      EXPECT_EQ(io[at + 4], W(0x295, stepRegisters[step])) << "channel " << c << " step " << step + 1;
      EXPECT_EQ(io[at + 10], W(0x295, stepRegisters[step])) << "channel " << c << " step " << step + 1;
    }
  }
}

TEST_F(FanStartup, TemperaturesAboveTheLimitAreCutOnTheSevenChannels) {
  SetupData data = plainSettings();
  const size_t temps[6] = {field::T3Temp3, field::T3Temp2, field::T3Temp1,
                           field::T2Temp3, field::T2Temp2, field::T2Temp1};
  for (size_t h = 0; h < 13; ++h) {
    for (size_t t : temps) {
      data.at(h, t) = 90;
    }
  }
  data.at(1, field::T3Temp3) = 75;  // at the limit: kept
  data.at(1, field::T3Temp2) = 74;  // below: kept
  data.at(1, field::T3Temp1) = 76;  // just above: cut
  data.at(2, field::T2Temp1) = 255;
  store(u"ZorvBrezSetupData", data.bytes);
  fitType3FansAsStored();

  ASSERT_EQ(boot(), EFI_SUCCESS);

  SetupData expected = data;
  for (size_t h = 0; h < 7; ++h) {
    for (size_t t : temps) {
      expected.at(h, t) = 75;
    }
  }
  expected.at(1, field::T3Temp2) = 74;
  expected.at(5, field::Profile) = 3;  // the pumps always end on the manual curve
  expected.at(6, field::Profile) = 3;
  const SetupData after = storedSettings();
  for (size_t i = 0; i < 312; ++i) {  // records 7..12 keep their 90s
    EXPECT_EQ(after.bytes[i], expected.bytes[i]) << "record " << i / 24 << " offset " << i % 24;
  }
}

struct MinimumCase {
  const char *name;
  std::vector<uint8_t> tuningFlag;  // empty: variable absent
  uint8_t type3Duty1, type3Min, type2Duty1, type2Min;
  uint8_t expectType3Duty1, expectType2Duty1;
};
// Shown by name in test listings.
inline void PrintTo(const MinimumCase &c, std::ostream *out) { *out << c.name; }


class FanStartupMinimums : public FanStartup, public ::testing::WithParamInterface<MinimumCase> {};

TEST_P(FanStartupMinimums, DutiesAreRaisedToTheApplicableMinimum) {
  const MinimumCase &c = GetParam();
  SetupData data = plainSettings();
  data.at(3, field::T3Duty1) = c.type3Duty1;
  data.at(3, field::T3Min) = c.type3Min;
  data.at(3, field::T2Duty1) = c.type2Duty1;
  data.at(3, field::T2Min) = c.type2Min;
  // Record 9 (an extension fan) is carried through untouched.
  data.at(9, field::T3Duty1) = 1;
  store(u"ZorvBrezSetupData", data.bytes);
  if (!c.tuningFlag.empty()) {
    store(u"ZorvBrezTuningFlag", c.tuningFlag);
  }

  ASSERT_EQ(boot(), EFI_SUCCESS);

  const SetupData after = storedSettings();
  EXPECT_EQ(after.at(3, field::T3Duty1), c.expectType3Duty1);
  EXPECT_EQ(after.at(3, field::T2Duty1), c.expectType2Duty1);
  EXPECT_EQ(after.at(9, field::T3Duty1), 1);
}

INSTANTIATE_TEST_SUITE_P(
    TuningFlag, FanStartupMinimums,
    ::testing::Values(MinimumCase{"FlagAbsentUsesFixedMinimums", {}, 10, 30, 10, 40, 20, 60},
                      MinimumCase{"FlagZeroUsesFixedMinimums", {0}, 10, 30, 10, 40, 20, 60},
                      MinimumCase{"FlagSetUsesTunedMinimums", {1}, 10, 30, 10, 40, 30, 40},
                      MinimumCase{"DutyAboveTunedMinimumKept", {1}, 50, 30, 70, 40, 50, 70},
                      MinimumCase{"OversizedFlagIsNotRead", {1, 1}, 10, 30, 10, 40, 20, 60}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FanStartup, PumpChannelsWithAControlModeGetTheManualProfile) {
  SetupData data = plainSettings();
  data.at(5, field::ControlMode) = 2;
  data.at(5, field::Profile) = 1;
  data.at(6, field::ControlMode) = 0;  // full speed: profile left alone
  data.at(6, field::Profile) = 1;
  data.at(4, field::ControlMode) = 1;  // not a pump
  data.at(4, field::Profile) = 1;
  store(u"ZorvBrezSetupData", data.bytes);
  fitType3FansAsStored();

  ASSERT_EQ(boot(), EFI_SUCCESS);

  const SetupData after = storedSettings();
  EXPECT_EQ(after.at(5, field::Profile), 3);
  EXPECT_EQ(after.at(6, field::Profile), 1);
  EXPECT_EQ(after.at(4, field::Profile), 1);
}

class FanStartupShortSettings : public FanStartup, public ::testing::WithParamInterface<std::vector<uint8_t>> {};

// Records beyond a short variable were never stored: they start from zeros and get
// the fixed minimum duties even when tuning is done, since they hold no tuning.
TEST_P(FanStartupShortSettings, AreWrittenBackAtFullSizeWithTheirAttributes) {
  fitType3FansAsStored();
  if (!GetParam().empty()) {
    store(u"ZorvBrezTuningFlag", GetParam());
  }
  SetupData data = plainSettings();
  std::vector<uint8_t> shortData(data.bytes.begin(), data.bytes.begin() + 48);  // records 0 and 1
  store(u"ZorvBrezSetupData", shortData, 0x6);  // BS+RT, not non-volatile

  ASSERT_EQ(boot(), EFI_SUCCESS);

  const uefi::Variable *after = stored(u"ZorvBrezSetupData");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->attributes, 0x6u);
  SetupData expected;  // zeros beyond what was stored ...
  std::copy(shortData.begin(), shortData.end(), expected.bytes.begin());
  for (size_t h = 2; h < 7; ++h) {  // ... with the channels' duties raised to 20 and 60
    expected.at(h, field::T3Duty3) = expected.at(h, field::T3Duty2) = expected.at(h, field::T3Duty1) = 20;
    expected.at(h, field::T2Duty3) = expected.at(h, field::T2Duty2) = expected.at(h, field::T2Duty1) = 60;
  }
  EXPECT_EQ(after->data, expected.bytes);
}

INSTANTIATE_TEST_SUITE_P(TuningFlag, FanStartupShortSettings,
                         ::testing::Values(std::vector<uint8_t>{}, std::vector<uint8_t>{1}),
                         [](const auto &info) { return info.param.empty() ? "NoTuning" : "TuningDone"; });

TEST_F(FanStartup, UnreadableVariablesAreNeverWrittenBack) {
  // Larger than the driver's buffers: not read, and they must survive the boot.
  std::vector<uint8_t> bigSettings(400);
  for (size_t i = 0; i < bigSettings.size(); ++i) {
    bigSettings[i] = static_cast<uint8_t>(i * 7);
  }
  const std::vector<uint8_t> bigFeatures(20, 0x02);
  store(u"ZorvBrezSetupData", bigSettings);
  store(u"ZorvFanSetupFeatures", bigFeatures);
  machine_.board.trace.setEnabled(true);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  EXPECT_EQ(stored(u"ZorvBrezSetupData")->data, bigSettings);
  EXPECT_EQ(stored(u"ZorvFanSetupFeatures")->data, bigFeatures);
  for (const std::string &text : serviceRecords()) {
    EXPECT_EQ(text.rfind("SetVariable", 0), std::string::npos) << text;
  }
  EXPECT_EQ(machine_.board.hwm.reg(0x0B, 0x38), 0x02);  // every channel still got its start-up set
}

TEST_F(FanStartup, NoVariablesStillProgramsEveryChannel) {
  ASSERT_EQ(boot(), EFI_SUCCESS);

  // Nothing is created: the detected types differ from the (zero) module copy, but
  // a variable that could not be read is not written.
  EXPECT_TRUE(machine_.variables.list().empty());
  // Zeroed settings mean ControlMode 0: every channel ends on the full-duty curve
  // on top of its start-up set.
  const uint8_t banks[7] = {0x02, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B};
  for (uint8_t bank : banks) {
    EXPECT_EQ(machine_.board.hwm.reg(bank, 0x02), 0x40) << "bank " << int(bank);
    EXPECT_EQ(machine_.board.hwm.reg(bank, 0x36), 0x01) << "bank " << int(bank);
    EXPECT_EQ(machine_.board.hwm.reg(bank, 0x38), 0x02) << "bank " << int(bank);
    EXPECT_EQ(machine_.board.hwm.reg(bank, 0x21), 0) << "bank " << int(bank);
    EXPECT_EQ(machine_.board.hwm.reg(bank, 0x24), 100) << "bank " << int(bank);
    EXPECT_EQ(machine_.board.hwm.reg(bank, 0x28), 0xFF) << "bank " << int(bank);
  }
  EXPECT_EQ(machine_.board.superIo.reg(0x0B, 0xF0), 0x7E);
  EXPECT_EQ(machine_.board.hwm.bankSelect(), 0x8B);  // chip bits kept, last channel's bank
}

TEST_F(FanStartup, FeaturesAreNotWrittenWhenNoTypeChanged) {
  fitType3FansAsStored();
  const std::vector<uint8_t> features = {3, 0, 3, 3, 3, 3, 3, 3, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  store(u"ZorvFanSetupFeatures", features);
  store(u"ZorvBrezSetupData", plainSettings().bytes);
  machine_.board.trace.setEnabled(true);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  EXPECT_EQ(stored(u"ZorvFanSetupFeatures")->data, features);
  for (const std::string &text : serviceRecords()) {
    EXPECT_EQ(text.find("SetVariable ZorvFanSetupFeatures"), std::string::npos) << text;
  }
}

// Each boot loads a fresh image: a tuning byte read in one boot must not leak into
// the next, where the flag no longer exists.
TEST_F(FanStartup, EachBootStartsFromAFreshImage) {
  SetupData data = plainSettings();
  data.at(0, field::T3Duty1) = 10;
  data.at(0, field::T3Min) = 30;
  store(u"ZorvBrezSetupData", data.bytes);
  store(u"ZorvBrezTuningFlag", {1});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  ASSERT_EQ(storedSettings().at(0, field::T3Duty1), 30);

  machine_.reboot();
  store(u"ZorvBrezSetupData", data.bytes);
  ASSERT_TRUE(machine_.variables.erase(u"ZorvBrezTuningFlag", gZorvFanVariableGuid));
  ASSERT_EQ(boot(), EFI_SUCCESS);

  EXPECT_EQ(storedSettings().at(0, field::T3Duty1), 20);
}

// ---------------------------------------------------------------------------
// How each channel is programmed from its settings

// The curve registers of a bank: T1..T4 (0x21..0x24), the critical temperature
// (0x35), D1..D4 (0x27..0x2A) and the critical duty (0x37).
using Curve = std::array<uint8_t, 10>;
Curve CurveIn(const board::Board &b, uint8_t bank) {
  Curve values;
  const uint8_t regs[10] = {0x21, 0x22, 0x23, 0x24, 0x35, 0x27, 0x28, 0x29, 0x2A, 0x37};
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = b.hwm.reg(bank, regs[i]);
  }
  return values;
}
// The step registers of a bank: step-up time 0x03, step-down time 0x04 and their
// companion fields 0x66.
using Steps = std::array<uint8_t, 3>;
Steps StepsIn(const board::Board &b, uint8_t bank) {
  return {b.hwm.reg(bank, 0x03), b.hwm.reg(bank, 0x04), b.hwm.reg(bank, 0x66)};
}
// A fan's source registers in the EC: 0x44..0x47, then the option register 0x5A.
using EcSource = std::array<uint8_t, 5>;
EcSource EcSourceOf(const board::Board &b, uint8_t fan) {
  return {b.ec.fanReg(fan, 0x44), b.ec.fanReg(fan, 0x45), b.ec.fanReg(fan, 0x46), b.ec.fanReg(fan, 0x47),
          b.ec.fanReg(fan, 0x5A)};
}
// What the start-up set leaves when no curve follows it.
constexpr Curve kStartupCurve = {20, 65, 70, 75, 125, 51, 178, 255, 255, 255};
// Preset profile 1 of each type, and the full-duty curve (which leaves 0x37 alone).
constexpr Curve kType3Profile1 = {20, 70, 75, 80, 125, 51, 178, 255, 255, 255};
constexpr Curve kType2Profile1 = {30, 75, 75, 80, 125, 153, 255, 255, 255, 255};
constexpr Curve kFullDuty = {0, 100, 100, 100, 125, 255, 255, 255, 255, 255};

// The EC's registers of fans 0..6 at values the pass does not write, so that every
// write shows: sources 0x77, option register `option`, minimum duty 0x11.
void SeedEcFans(board::EcRegisters &ec, uint8_t option) {
  for (uint8_t fan = 0; fan < 7; ++fan) {
    for (uint8_t reg : {0x44, 0x45, 0x46, 0x47}) {
      ec.setFanReg(fan, reg, 0x77);
    }
    ec.setFanReg(fan, 0x5A, option);
    ec.setFanReg(fan, 0x5B, 0x11);
  }
}

// Channel 1 (bank 1) with the chip-side selection 3 and step times up 4 / down 0;
// its EC option bit starts clear and the chip's multiple-source bit set, so that
// programming the source changes both.
void Channel1WithSource3AndSteps4And0(SetupData &data, board::Board &b) {
  data.at(1, field::TempSource) = 3;
  data.at(1, field::StepUp) = 4;
  data.at(1, field::StepDown) = 0;
  SeedEcFans(b.ec, 0xA4);
  b.hwm.setReg(0x01, 0x1F, 0xA5);
}

struct CpuFullSpeedCase {
  const char *name;
  uint8_t feature;  // CpuFanFullSpeed, byte 1 of the stored features
  bool fullSpeed;
};
inline void PrintTo(const CpuFullSpeedCase &c, std::ostream *out) { *out << c.name; }

class FanStartupCpuFullSpeed : public FanStartup, public ::testing::WithParamInterface<CpuFullSpeedCase> {};

// The CPU fan (channel 0) in mode 2 on a header that detects type 3, with the
// chip's sensor of selection 2; the other channels follow their type-3 fans.
TEST_P(FanStartupCpuFullSpeed, Value1ReplacesOnlyTheCpuFansCurve) {
  const CpuFullSpeedCase &c = GetParam();
  for (unsigned header = 0; header < board::kOnboardFanHeaders; ++header) {
    board::FitFan(machine_.board, header, 3);
  }
  store(u"ZorvFanSetupFeatures", {3, c.feature, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0});
  SetupData data = plainSettings();
  data.at(0, field::ControlMode) = 2;
  data.at(0, field::TempSource) = 2;
  store(u"ZorvBrezSetupData", data.bytes);
  SeedEcFans(machine_.board.ec, 0xA5);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  const board::Board &b = machine_.board;
  // Channel 0 (bank 2) gets its curve, or the full-duty curve in its place ...
  EXPECT_EQ(CurveIn(b, 0x02), c.fullSpeed ? kFullDuty : kType2Profile1);
  // ... and in either case its temperature source (chip code 0x01, EC code 0x0C,
  // option bit cleared), step times 2 and 2, output type 2 and the type-2 minimum
  // duty of 60 %.
  EXPECT_EQ(b.hwm.reg(0x02, 0x00), 0x01);
  EXPECT_EQ(EcSourceOf(b, 0), (EcSource{0x0C, 0x0F, 0x0F, 0xFF, 0xA4}));
  EXPECT_EQ(StepsIn(b, 0x02), (Steps{0x02, 0x02, 0x99}));
  EXPECT_TRUE(b.superIo.lineIsOutput(71));
  EXPECT_FALSE(b.superIo.lineLevel(71));
  EXPECT_EQ(b.ec.fanReg(0, 0x5B), 153);
  // The setting is the CPU fan's alone: the next channel (bank 1) runs its curve.
  EXPECT_EQ(CurveIn(b, 0x01), kType3Profile1);
  EXPECT_EQ(b.ec.fanReg(1, 0x5B), 51);
}

INSTANTIATE_TEST_SUITE_P(Setting, FanStartupCpuFullSpeed,
                         ::testing::Values(CpuFullSpeedCase{"Value1IsFullSpeed", 1, true},
                                           CpuFullSpeedCase{"Value0KeepsTheCurve", 0, false},
                                           CpuFullSpeedCase{"Value2KeepsTheCurve", 2, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A control mode above 3 is passed on as the type: no output type, curve or EC
// minimum duty is programmed for it, but the temperature source and the step times
// are, and the settings are still corrected.
TEST_F(FanStartup, ControlModeAbove3ProgramsOnlySourceAndStepTimes) {
  // Header 2 carries a type-2 fan, every other header a type-3 fan, as stored.
  for (unsigned header = 0; header < board::kOnboardFanHeaders; ++header) {
    board::FitFan(machine_.board, header, header == 2 ? 2 : 3);
  }
  store(u"ZorvFanSetupFeatures", {3, 0, 3, 2, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0});
  SetupData data = plainSettings();
  // Channel 1: mode 4, a point above the temperature limit and a duty below the
  // type-2 minimum.
  Channel1WithSource3AndSteps4And0(data, machine_.board);
  data.at(1, field::ControlMode) = 4;
  data.at(1, field::T3Temp3) = 90;
  data.at(1, field::T2Duty1) = 10;
  // Channel 2: mode 255, selection 1, steps up 0 / down 7.
  data.at(2, field::ControlMode) = 255;
  data.at(2, field::TempSource) = 1;
  data.at(2, field::StepUp) = 0;
  data.at(2, field::StepDown) = 7;
  store(u"ZorvBrezSetupData", data.bytes);
  machine_.board.hwm.setReg(0x03, 0x1F, 0x81);
  machine_.board.trace.setEnabled(true);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  const board::Board &b = machine_.board;
  // Temperature sources: chip codes 0x0B and 0x10 with multiple sources off; EC
  // codes 0x0E and 0x0B with the option bit set.
  EXPECT_EQ(b.hwm.reg(0x01, 0x00), 0x0B);
  EXPECT_EQ(b.hwm.reg(0x01, 0x1F), 0xA4);
  EXPECT_EQ(b.hwm.reg(0x03, 0x00), 0x10);
  EXPECT_EQ(b.hwm.reg(0x03, 0x1F), 0x80);
  EXPECT_EQ(EcSourceOf(b, 1), (EcSource{0x0E, 0x0F, 0x0F, 0xFF, 0xA5}));
  EXPECT_EQ(EcSourceOf(b, 2), (EcSource{0x0B, 0x0F, 0x0F, 0xFF, 0xA5}));
  // Step times.
  EXPECT_EQ(StepsIn(b, 0x01), (Steps{0x06, 0x02, 0x1F}));
  EXPECT_EQ(StepsIn(b, 0x03), (Steps{0x02, 0x0C, 0xF1}));
  // No curve: the start-up curve stays, and only the five other channels wait 10 ms.
  EXPECT_EQ(CurveIn(b, 0x01), kStartupCurve);
  EXPECT_EQ(CurveIn(b, 0x03), kStartupCurve);
  EXPECT_EQ(boot_->uefi().microseconds(), 50000u);
  // No minimum duty in the EC.
  EXPECT_EQ(b.ec.fanReg(1, 0x5B), 0x11);
  EXPECT_EQ(b.ec.fanReg(2, 0x5B), 0x11);
  // The type-select lines stay as detection drove them, and no output type drives
  // them again: one configuration cycle for logical device 0x0B, eight per header
  // detection and eight per output type of the five other channels.
  EXPECT_TRUE(b.superIo.lineIsOutput(50));
  EXPECT_TRUE(b.superIo.lineLevel(50));
  EXPECT_TRUE(b.superIo.lineIsOutput(54));
  EXPECT_FALSE(b.superIo.lineLevel(54));
  const std::vector<Io> ports = PortAccesses(b.trace);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), W(0x2E, 0xAA)), 1 + 7 * 8 + 5 * 8);
  // The modes are written back as they are, the corrections made.
  const SetupData after = storedSettings();
  EXPECT_EQ(after.at(1, field::ControlMode), 4);
  EXPECT_EQ(after.at(1, field::T3Temp3), 75);
  EXPECT_EQ(after.at(1, field::T2Duty1), 60);
  EXPECT_EQ(after.at(2, field::ControlMode), 255);
}

// The temperature source first, then the step times, then the curve around a hold
// of the step registers, then the EC minimum duty: channel 1 (bank 1, a type-3 fan,
// selection 3, steps up 4 / down 0, preset profile 1) between the end of its
// start-up set and the start of channel 2's.
TEST_F(FanStartup, ChannelIsProgrammedSourceStepTimesCurveThenMinimumDuty) {
  fitType3FansAsStored();
  SetupData data = plainSettings();
  Channel1WithSource3AndSteps4And0(data, machine_.board);
  store(u"ZorvBrezSetupData", data.bytes);
  machine_.board.trace.setEnabled(true);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  const std::vector<Op> view = HwmView(machine_.board.trace);
  // The last start-up step of bank 1 writes 0 to register 0x66; channel 2 starts in bank 3.
  const auto startupEnd = std::find(view.begin(), view.end(), Op{Op::HwmWrite, 0x01, 0x66, 0x00, ""});
  ASSERT_NE(startupEnd, view.end());
  const auto next =
      std::find_if(startupEnd, view.end(), [](const Op &op) { return op.kind != Op::Service && op.bank == 0x03; });
  const std::vector<Op> channel1(startupEnd + 1, next);

  Ops expected(0x01);
  // Temperature source: the chip's multiple-source bit cleared and code 0x0B, then
  // the EC's source 0x0E and its option bit set.
  expected.locate(kEcAccessGuid).ecWrite(0xFF, 0x00);
  expected.rw(0x1F, 0xA5, 0xA4).rw(0x00, 0x1C, 0x0B);
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, 0x01).ecWrite(0x44, 0x0E).ecWrite(0x47, 0xFF);
  expected.ecWrite(0x45, 0x0F).ecWrite(0x46, 0x0F);
  expected.ecWrite(0x43, 0x01).ecWrite(0x44, 0x0E).ecWrite(0x47, 0xFF).ecWrite(0x45, 0x0F);
  expected.ecWrite(0x46, 0x0F).ecRead(0x5A, 0xA4).ecWrite(0x5A, 0xA5);
  // Step times: up 4 gives 0x06 and field 1, down 0 takes setting 10: 0x02 and field 0xF.
  expected.r(0x66, 0x00).w(0x03, 0x06).w(0x66, 0x10).r(0x66, 0x10).w(0x04, 0x02).w(0x66, 0x1F);
  // The curve of preset 1 for type 3, with the step registers held at 0 for 10 ms.
  expected.r(0x03, 0x06).r(0x04, 0x02).r(0x66, 0x1F).w(0x03, 0).w(0x04, 0).w(0x66, 0);
  expected.w(0x21, 20).w(0x22, 70).w(0x23, 75).w(0x24, 80).w(0x35, 125);
  expected.w(0x27, 51).w(0x28, 178).w(0x29, 255).w(0x2A, 255).w(0x37, 255);
  expected.stall10ms().w(0x03, 0x06).w(0x04, 0x02).w(0x66, 0x1F);
  // The type-3 minimum of 20 % for fan 1.
  expected.locate(kEcAccessGuid).ecWrite(0xFF, 0x00).ecWrite(0x43, 0x01).ecWrite(0x5B, 51);
  EXPECT_TRUE(SameOps(expected, channel1));
}

// A changed type writes the features back with the bytes that other components keep
// in them and with the attributes the variable was stored with.
class FanStartupFeaturesWriteBack : public FanStartup, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FanStartupFeaturesWriteBack, KeepsBytes8To13AndTheStoredAttributes) {
  const uint32_t attributes = GetParam();
  for (unsigned header = 0; header < board::kOnboardFanHeaders; ++header) {
    board::FitFan(machine_.board, header, 3);
  }
  // Channel 3 (byte 4) was stored as type 2.
  store(u"ZorvFanSetupFeatures", {3, 0, 3, 3, 2, 3, 3, 3, 0x5A, 0xC3, 0x01, 0x80, 0xFF, 0x7E}, attributes);
  store(u"ZorvBrezSetupData", plainSettings().bytes);
  machine_.board.trace.setEnabled(true);

  ASSERT_EQ(boot(), EFI_SUCCESS);

  const uefi::Variable *features = stored(u"ZorvFanSetupFeatures");
  ASSERT_NE(features, nullptr);
  EXPECT_EQ(features->data, (std::vector<uint8_t>{3, 0, 3, 3, 3, 3, 3, 3, 0x5A, 0xC3, 0x01, 0x80, 0xFF, 0x7E}));
  EXPECT_EQ(features->attributes, attributes);
  // The settings keep their own attributes.
  EXPECT_EQ(stored(u"ZorvBrezSetupData")->attributes, kNvBsRt);
  char write[64];
  std::snprintf(write, sizeof write, "SetVariable ZorvFanSetupFeatures 0x%X 14 -> EFI_SUCCESS", attributes);
  const std::vector<std::string> services = serviceRecords();
  EXPECT_EQ(std::count(services.begin(), services.end(), std::string(write)), 1);
}

// Non-volatile without runtime access, and volatile with it.
INSTANTIATE_TEST_SUITE_P(Attributes, FanStartupFeaturesWriteBack, ::testing::Values(0x3u, 0x6u),
                         [](const auto &info) { return info.param == 0x3u ? "NvBs" : "BsRt"; });

}  // namespace
