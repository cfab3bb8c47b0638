// The per-channel steps of the fan driver's start-up pass, one operation at a time:
// header type detection, step times, output type, temperature sources, curves and
// the EC minimum duty. Each is checked as the accesses it makes (hardware-monitor
// registers, EC registers and service calls in one ordered view, or the raw port
// and memory accesses) and as the state it leaves in the chips and the settings.
#include <gtest/gtest.h>

#include "DriverModuleState.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Board/Board.h"
#include "FanControlDxe/Curve/FanCurve.h"
#include "FanControlDxe/Curve/FanStepTimes.h"
#include "FanControlDxe/Curve/FanTempSource.h"
#include "FanControlDxe/FanDetect.h"
#include "FanControlDxe/FanTables.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "Sim/Dispatcher.h"
#include "TraceMatchers.h"
#include "Uefi/PlatformProtocols.h"
#include "Uefi/UefiEmulation.h"

using namespace testing_support;

namespace {

// The hardware-monitor bank of each channel, as the board wires them.
constexpr uint8_t kBank[7] = {0x02, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B};

const FanChannel *Channel(unsigned index) { return &FanChannelTable[index]; }

// A channel this board does not have (the extension header 7).
constexpr FanChannel kChannel7 = {7, 0x0C, 7, 168, 0, 10, 0, 0};

// ---------------------------------------------------------------------------
// Fixture: one board, the emulated services, the platform's protocols, and the
// driver's module state as the start-up pass has it.

class FanChannelTest : public ::testing::Test {
 protected:
  // The platform's protocols as a dispatcher boot would have them; the channel
  // operations use the EC access, sensor reading and board event protocols.
  virtual sim::PlatformProtocols platform() const { return {}; }

  void SetUp() override {
    board::SetActiveBoard(&board_);
    // Every module global back at its load-time value, with the settings records
    // in place as the start-up pass provides them.
    ResetFanDriverModuleState(emulation_, settings_, sizeof(settings_));

    // platform() is virtual and is called here in SetUp rather than in the constructor, so the
    // override of a derived fixture takes effect. The base fixture's empty list installs all three
    // protocols, as its tests locate each one successfully. Each protocol that is left out is
    // simply never installed in the emulation, so a look-up for it fails.
    const sim::PlatformProtocols p = platform();
    if (p.ecAccess) {
      emulation_.installProtocol(gEcAccessProtocolGuid, ec_.interface());
    }
    if (p.sensorReading) {
      emulation_.installProtocol(gSensorReadingProtocolGuid, sensors_.interface());
    }
    if (p.boardEvent) {
      emulation_.installProtocol(gBoardEventProtocolGuid, events_.interface());
    }

    // The EC's fan registers hold values that no step writes, so every write shows;
    // some other fan is selected.
    for (uint8_t fan = 0; fan < 8; ++fan) {
      // Source registers 0x44 to 0x47 start at 0x77, 0x5A starts at 0xA4 with bit 0 clear, and
      // 0x5B starts at 0x11. A test can therefore tell a written register from one that was left
      // alone on every one of the eight fans.
      for (uint8_t reg : {0x44, 0x45, 0x46, 0x47}) {
        board_.ec.setFanReg(fan, reg, 0x77);
      }
      board_.ec.setFanReg(fan, 0x5A, 0xA4);
      board_.ec.setFanReg(fan, 0x5B, 0x11);
    }
    // The EC's fan select starts at 9, which is not a fan any channel uses. selectedFan() still
    // reading 9 after a call shows that the select was never written.
    board_.ec.setPageReg(0, 0x43, 9);
    // Tracing is switched on only after all the seeding above. The trace that view(), MmioAccesses
    // and PortAccesses read therefore starts with the test body.
    board_.trace.setEnabled(true);
  }

  // Every test must leave no board or EC violation, no misuse of the emulated services, and the
  // Super I/O out of configuration mode. The globals that point into this fixture's members are
  // cleared because those members are destroyed with the fixture.
  void TearDown() override {
    EXPECT_EQ(board_.violationCount(), 0u);
    EXPECT_TRUE(board_.ec.violations().empty());
    EXPECT_TRUE(emulation_.usageErrors().empty());
    EXPECT_FALSE(board_.superIo.configMode());
    board::SetActiveBoard(nullptr);
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    gFanSettings = nullptr;
  }

  // Records are indexed by header number, so channel 7's record is settings_[7].
  FanHeaderSettings &S(unsigned header) { return settings_[header]; }
  // view() gives hardware-monitor register accesses, EC protocol calls and service records in one
  // ordered list. An Ops expectation built on the same bank is compared against it with SameOps.
  std::vector<Op> view() const { return HwmView(board_.trace); }
  // rfind(text, 0) == 0 is a prefix test, so every service record beginning with "Stall" counts,
  // whatever its duration.
  size_t stallRecords() const {
    const std::vector<std::string> texts = ServiceRecords(board_.trace);
    return std::count_if(texts.begin(), texts.end(), [](const std::string &t) { return t.rfind("Stall", 0) == 0; });
  }
  // Counts whole-record matches, e.g. "LocateProtocol <guid> -> EFI_SUCCESS", so a failed look-up
  // of the same protocol is not counted.
  size_t serviceRecords(const std::string &text) const {
    const std::vector<std::string> texts = ServiceRecords(board_.trace);
    return std::count(texts.begin(), texts.end(), text);
  }
  // Only port and memory accesses count here. EC protocol calls and service calls do not, which is
  // why the minimum-duty tests expect EC calls and still expect no bus access.
  bool noBusAccess() const { return board_.trace.accesses().empty(); }

  // Declaration order matters: board_ and variables_ come first because emulation_ and the three
  // producers take references to them and are built after them.
  board::Board board_;
  uefi::VariableStore variables_;
  uefi::Emulation emulation_{variables_, &board_.trace};
  uefi::EcAccessProducer ec_{board_.ec, &board_.trace};
  uefi::SensorReadingProducer sensors_{&board_.trace};
  uefi::BoardEventProducer events_{{}, &board_.trace};
  // Thirteen zeroed records, passed as gFanSettings with their full size by
  // ResetFanDriverModuleState in SetUp.
  FanHeaderSettings settings_[13] = {};
};

// Each derived fixture leaves out one protocol through a designated initializer. The other members
// keep their defaults, so the two remaining protocols are still installed.
class WithoutEcAccess : public FanChannelTest {
  sim::PlatformProtocols platform() const override { return {.ecAccess = false}; }
};
class WithoutSensorReading : public FanChannelTest {
  sim::PlatformProtocols platform() const override { return {.sensorReading = false}; }
};
class WithoutBoardEvent : public FanChannelTest {
  sim::PlatformProtocols platform() const override { return {.boardEvent = false}; }
};

// ===========================================================================
// Header type detection

// The detect pads used below, with their registers on a PCH-H:
//   0x03010010: row 1 (port 0x6E), pad 16: PAD_OWN 0xFD6E0038 bits 1:0, DW0 0xFD6E0890
//   0x03070011: row 7 (port 0x6B), pad 17: PAD_OWN 0xFD6B0034 bits 5:4, DW0 0xFD6B0890
//   0x03020009: row 2 (port 0x6D), pad 9:  PAD_OWN 0xFD6D0024 bits 5:4, DW0 0xFD6D0690
constexpr Mmio kReadLpcDeviceIdH = {false, 0xE00F8002, 16, 0xA305};

// One detect-pad case. accesses is the exact ordered list of memory accesses the read must make.
// For the cases named OwnedByAnotherAgent and the host cases, owner is the value placed in the
// pad's PAD_OWN field, and 2 is the non-host owner.
struct PadCase {
  const char *name;
  uint32_t pad;
  bool exists;  // on this PCH-H
  uint8_t owner;
  bool inputHigh;
  bool result;
  std::vector<Mmio> accesses;
};
// Lets gtest print the case name instead of a byte dump when a parameterised test fails.
inline void PrintTo(const PadCase &c, std::ostream *out) { *out << c.name; }

class DetectPad : public FanChannelTest, public ::testing::WithParamInterface<PadCase> {};

// Each case checks both the returned level and every memory access, so a pad that is rejected for
// the wrong reason still fails through its access list.
TEST_P(DetectPad, ReadsThePadOnlyWhenItExistsAndTheHostOwnsIt) {
  const PadCase &c = GetParam();
  // The real detect pads all read high here, so that a wrong pad cannot read low
  // by accident.
  for (uint32_t pad : {0x03010010u, 0x03070011u, 0x03020009u}) {
    board_.pch.gpio.setPadInput(pad, true);
  }
  // For cases where exists is false, the driver must reject the pad from its number alone, so no
  // owner or level is set for it in the model.
  if (c.exists) {
    board_.pch.gpio.setPadInput(c.pad, c.inputHigh);
    board_.pch.gpio.setPadOwner(c.pad, c.owner);
  }
  // The source has kind FAN_DETECT_PCH_PAD and carries a Super I/O line of 71 as well. The empty
  // port-access check below shows that the line is not used for this kind.
  const FanDetectSource source = {FAN_DETECT_PCH_PAD, 0, 71, c.pad};

  EXPECT_EQ(FanReadDetectInput(&source), c.result ? TRUE : FALSE);

  const std::vector<Mmio> actual = MmioAccesses(board_.trace);
  // Lists are compared whole, so an extra, missing or reordered access fails. Describe prints the
  // actual list to help find which one.
  EXPECT_TRUE(actual == c.accesses) << "accesses:" << Describe(actual);
  EXPECT_TRUE(PortAccesses(board_.trace).empty());
}

// The LPC device id is read first in every case, including the rejected ones. The series lookup
// comes before the pad is decoded, and gPchSeriesCache is reset for every test. DW0 reading 0x2
// gives high, 0 gives low. PAD_OWN reading 0x20 has owner 2 in bits 5:4, so DW0 is never read.
INSTANTIATE_TEST_SUITE_P(
    PchPads, DetectPad,
    ::testing::Values(
        // Row 6 has 8 pads: pad 8 does not exist.
        PadCase{"PadNumberBeyondTheGroup", 0x03060008, false, 0, true, false, {kReadLpcDeviceIdH}},
        // Chipset id 4 names a PCH-LP pad.
        PadCase{"PadOfTheOtherSeries", 0x04010010, false, 0, true, false, {kReadLpcDeviceIdH}},
        // Row 17 is beyond the 17 rows of the PCH-H table.
        PadCase{"GroupBeyondTheTable", 0x03110001, false, 0, true, false, {kReadLpcDeviceIdH}},
        PadCase{"OwnedByAnotherAgent", 0x03070011, true, 2, true, false,
                {kReadLpcDeviceIdH, {false, 0xFD6B0034, 32, 0x00000020}}},
        PadCase{"HostOwnedLow", 0x03010010, true, 0, false, false,
                {kReadLpcDeviceIdH, {false, 0xFD6E0038, 32, 0}, {false, 0xFD6E0890, 32, 0}}},
        PadCase{"HostOwnedHigh", 0x03020009, true, 0, true, true,
                {kReadLpcDeviceIdH, {false, 0xFD6D0024, 32, 0}, {false, 0xFD6D0690, 32, 0x00000002}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FanChannelTest, DetectInputOnASuperIoLineIsOneReadOfItsGroupsDataRegister) {
  board_.superIo.setLineInput(73, false);

  const FanDetectSource low = {FAN_DETECT_SIO_LINE, 0, 73, 0x03010010};
  const FanDetectSource high = {FAN_DETECT_SIO_LINE, 0, 74, 0x03010010};
  board_.pch.gpio.setPadInput(0x03010010, true);
  EXPECT_EQ(FanReadDetectInput(&low), FALSE);
  EXPECT_EQ(FanReadDetectInput(&high), TRUE);

  // Group 7: logical device 0x07, data register 0xE1; line 73 pulls bit 3 low.
  const std::vector<Io> cycle = {W(0x2E, 0x87), W(0x2E, 0x87), W(0x2E, 0x07), W(0x2F, 0x07),
                                 W(0x2E, 0xE1), R(0x2F, 0xF7), W(0x2E, 0xAA)};
  std::vector<Io> both = cycle;
  both.insert(both.end(), cycle.begin(), cycle.end());
  EXPECT_TRUE(SameAccesses(both, PortAccesses(board_.trace)));
  EXPECT_TRUE(MmioAccesses(board_.trace).empty());
}

// Every listed kind gives FALSE without any access, not even the LPC device id read that a PCH pad
// source always starts with.
TEST_F(FanChannelTest, DetectInputOfKind3OrAnUnknownKindIsLowWithoutAnyAccess) {
  board_.pch.gpio.setPadInput(0x03010010, true);  // both possible inputs read high
  for (uint8_t kind : {3, 1, 4, 0x80, 0xFF}) {
    const FanDetectSource source = {kind, 0, 74, 0x03010010};
    EXPECT_EQ(FanReadDetectInput(&source), FALSE) << "kind " << unsigned{kind};
  }
  EXPECT_TRUE(noBusAccess());
}

// featureByte follows the layout the other tests show: channel 0 at byte 0, byte 1 skipped, and
// channels 1 to 6 at bytes 2 to 7.
struct WiringCase {
  unsigned index;
  uint32_t pad;
  uint8_t line;
  size_t featureByte;  // where FanSetupFeatures keeps the channel's detected type
};
inline void PrintTo(const WiringCase &c, std::ostream *out) { *out << "channel " << c.index; }

class DetectChannel : public FanChannelTest, public ::testing::WithParamInterface<WiringCase> {
 protected:
  // gFanSetupFeatures is read and written as raw bytes, so a test addresses a channel's type by
  // offset without naming the struct's members.
  uint8_t feature(size_t byte) const { return reinterpret_cast<const uint8_t *>(&gFanSetupFeatures)[byte]; }
  void setFeature(size_t byte, uint8_t value) { reinterpret_cast<uint8_t *>(&gFanSetupFeatures)[byte] = value; }
};

// The whole features block is filled with 0xEE so that a write to any byte but the channel's shows
// up in the final loop. Mode 2 is used so that the type changes here never reset the profile.
TEST_P(DetectChannel, DrivesTheTypeSelectLineToTheInputAndRecordsTheType) {
  const WiringCase &c = GetParam();
  std::memset(&gFanSetupFeatures, 0xEE, sizeof(gFanSetupFeatures));
  setFeature(c.featureByte, 2);
  S(c.index).ControlMode = 2;
  S(c.index).Profile = 1;

  // A type-3 fan: input high; the line is wired low so that only driving it makes it high.
  board_.pch.gpio.setPadInput(c.pad, true);
  // The line's modelled input is low, so a high level afterwards can only come from the driver
  // setting it as an output driven high.
  board_.superIo.setLineInput(c.line, false);
  EXPECT_EQ(FanUpdateHeaderType(Channel(c.index)), TRUE);
  EXPECT_EQ(feature(c.featureByte), 3);
  EXPECT_TRUE(board_.superIo.lineIsOutput(c.line));
  EXPECT_TRUE(board_.superIo.lineLevel(c.line));

  // A type-2 fan: input low, the line driven low although the board pulls it high.
  board_.pch.gpio.setPadInput(c.pad, false);
  // The board now pulls the line high, so reading it low proves type 2 drives it low rather than
  // leaving it as an input.
  board_.superIo.setLineInput(c.line, true);
  EXPECT_EQ(FanUpdateHeaderType(Channel(c.index)), TRUE);
  EXPECT_EQ(feature(c.featureByte), 2);
  EXPECT_FALSE(board_.superIo.lineLevel(c.line));

  // The same type again: no change, but the line is driven all the same (eight
  // configuration cycles of seven port accesses).
  board_.trace.clear();
  EXPECT_EQ(FanUpdateHeaderType(Channel(c.index)), FALSE);
  EXPECT_EQ(feature(c.featureByte), 2);
  // The trace was cleared just before, so these 56 port accesses (eight cycles of seven) are the
  // whole port cost of an unchanged call. The detect read itself goes through memory, because
  // these sources are PCH pads.
  EXPECT_EQ(PortAccesses(board_.trace).size(), 8u * 7u);
  EXPECT_FALSE(board_.superIo.lineLevel(c.line));

  for (size_t byte = 0; byte < sizeof(gFanSetupFeatures); ++byte) {
    if (byte != c.featureByte) {
      EXPECT_EQ(feature(byte), 0xEE) << "byte " << byte;
    }
  }
}

// Each channel's detect pad, type-select line and feature byte as the board wires them. No channel
// uses feature byte 1.
INSTANTIATE_TEST_SUITE_P(Wiring, DetectChannel,
                         ::testing::Values(WiringCase{0, 0x03010010, 71, 0}, WiringCase{1, 0x0302000D, 50, 2},
                                           WiringCase{2, 0x0302000F, 54, 3}, WiringCase{3, 0x03070011, 26, 4},
                                           WiringCase{4, 0x03020009, 44, 5}, WiringCase{5, 0x03010015, 34, 6},
                                           WiringCase{6, 0x0301000F, 35, 7}),
                         [](const auto &info) { return "Channel" + std::to_string(info.param.index); });

struct ProfileCase {
  const char *name;
  unsigned index;
  uint8_t controlMode;
  uint8_t storedType;
  bool inputHigh;
  uint8_t profileBefore;
  bool changed;
  uint8_t profileAfter;
};
inline void PrintTo(const ProfileCase &c, std::ostream *out) { *out << c.name; }

class DetectProfile : public FanChannelTest, public ::testing::WithParamInterface<ProfileCase> {};

// storedType is what the features said before detection. A high input means type 3 and a low input
// means type 2. For example, channel 1 in mode 1 has 3 stored and reads low, so it detects 2,
// returns TRUE and its profile goes from 2 to 0. Control mode must never change.
TEST_P(DetectProfile, ChangedTypeResetsTheProfileOnlyWhenTheModeFollowsIt) {
  const ProfileCase &c = GetParam();
  constexpr uint32_t kPads[7] = {0x03010010, 0x0302000D, 0x0302000F, 0x03070011, 0x03020009, 0x03010015, 0x0301000F};
  constexpr size_t kFeatureByte[7] = {0, 2, 3, 4, 5, 6, 7};
  // The same pad table and feature-byte layout as the wiring cases, indexed by channel.
  reinterpret_cast<uint8_t *>(&gFanSetupFeatures)[kFeatureByte[c.index]] = c.storedType;
  board_.pch.gpio.setPadInput(kPads[c.index], c.inputHigh);
  S(c.index).ControlMode = c.controlMode;
  S(c.index).Profile = c.profileBefore;

  EXPECT_EQ(FanUpdateHeaderType(Channel(c.index)), c.changed ? TRUE : FALSE);
  EXPECT_EQ(S(c.index).Profile, c.profileAfter);
  EXPECT_EQ(S(c.index).ControlMode, c.controlMode);
}

// Channels 5 and 6 end at profile 3 in modes 1 and 2, whether or not the type changed. In mode 0,
// channel 5 keeps its profile, like every other channel.
INSTANTIATE_TEST_SUITE_P(
    Modes, DetectProfile,
    ::testing::Values(ProfileCase{"Mode1ChangedResetsProfile", 1, 1, 3, false, 2, true, 0},
                      ProfileCase{"Mode2ChangedKeepsProfile", 2, 2, 3, false, 2, true, 2},
                      ProfileCase{"Mode3ChangedKeepsProfile", 3, 3, 2, true, 1, true, 1},
                      ProfileCase{"Mode0ChangedKeepsProfile", 4, 0, 2, true, 2, true, 2},
                      ProfileCase{"Mode1UnchangedKeepsProfile", 4, 1, 3, true, 2, false, 2},
                      ProfileCase{"StoredTypeZeroIsAChange", 0, 1, 0, true, 2, true, 0},
                      ProfileCase{"Channel5Mode2UnchangedGetsManualProfile", 5, 2, 2, false, 1, false, 3},
                      ProfileCase{"Channel6Mode1ChangedEndsWithManualProfile", 6, 1, 3, false, 2, true, 3},
                      ProfileCase{"Channel5Mode0KeepsProfile", 5, 0, 3, false, 1, true, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// On a PCH-LP, every detect pad carries chipset id 3, so none of them is read and each header
// counts as type 2. All features start at 3, so every call reports a change. The lines are pulled
// high first, so a low level can only come from driving.
TEST_F(FanChannelTest, OnAPchLpEveryHeaderIsType2AndEveryLineIsDrivenLow) {
  board_.pch.setSeries(board::Pch::Series::Lp);
  gFanSetupFeatures = {3, 0, {3, 3, 3, 3, 3, 3}, {}};
  for (uint8_t line : {71, 50, 54, 26, 44, 34, 35}) {
    board_.superIo.setLineInput(line, true);
  }

  for (unsigned index = 0; index < 7; ++index) {
    EXPECT_EQ(FanUpdateHeaderType(Channel(index)), TRUE) << "channel " << index;
  }

  // Byte 1 and bytes 8 to 13 stay 0 as the aggregate initialiser left them, and only the seven
  // channel bytes become 2.
  const uint8_t expected[14] = {2, 0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&gFanSetupFeatures, expected, sizeof(expected)), 0);
  for (uint8_t line : {71, 50, 54, 26, 44, 34, 35}) {
    EXPECT_TRUE(board_.superIo.lineIsOutput(line)) << "line " << unsigned{line};
    EXPECT_FALSE(board_.superIo.lineLevel(line)) << "line " << unsigned{line};
  }
  // The chipset id 3 of every pad is not the LP's: only the device id is read, once.
  const std::vector<Mmio> mmio = MmioAccesses(board_.trace);
  const std::vector<Mmio> deviceIdOnly = {{false, 0xE00F8002, 16, 0x9D84}};
  EXPECT_TRUE(mmio == deviceIdOnly) << Describe(mmio);
}

// ===========================================================================
// A channel the board does not have

TEST_F(FanChannelTest, ChannelIndexAbove6ProgramsNothingAndReadsNoInput) {
  // The record for header 7 is filled with values any step would act on: source 5 (a sensor
  // source), steps 4 and 4, mode 1 and profile 1. The features carry non-zero bytes at the end.
  // The bytewise comparisons then show that nothing at all was written.
  board_.pch.gpio.setPadInput(0x03010010, true);
  gFanSetupFeatures = {3, 0, {3, 3, 3, 3, 3, 3}, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
  S(7) = {1, 5, 5, 0, 2, 4, 4, 0, 1, 70, 100, 55, 60, 40, 30, 25, 70, 100, 55, 80, 40, 65, 61, 1};
  const FanHeaderSettings record7 = S(7);
  const FanSetupFeatures features = gFanSetupFeatures;

  EXPECT_EQ(FanUpdateHeaderType(&kChannel7), FALSE);
  FanProgramTempSource(&kChannel7);
  FanProgramStepTimes(&kChannel7);
  FanSelectOutputType(&kChannel7, 3);
  FanProgramCurve(&kChannel7, 3);
  FanSetEcMinimumDuty(&kChannel7, 3, 3, 20, 60);

  // Every operation on channel 7 returns before any bus access, stall, EC call or sensor query.
  EXPECT_TRUE(noBusAccess());
  EXPECT_EQ(stallRecords(), 0u);
  EXPECT_TRUE(ec_.calls().empty());
  EXPECT_TRUE(sensors_.queries().empty());
  EXPECT_EQ(std::memcmp(&S(7), &record7, sizeof(record7)), 0);
  EXPECT_EQ(std::memcmp(&gFanSetupFeatures, &features, sizeof(features)), 0);
}

// ===========================================================================
// Step times

struct StepRow {
  // The register values for one table row. For channel 0, both halves of 0x66 take cpuN. For
  // channels 1 to 6, otherR goes to 0x03 and 0x04, and otherN goes to both halves of 0x66.
  uint8_t setting;
  uint8_t cpuN;                  // channel 0: companion field (register 0x03/0x04 is 0x02, 0 for setting 0)
  std::optional<uint8_t> otherR;  // channels 1..6: register value (none: not written)
  uint8_t otherN;
};
inline void PrintTo(const StepRow &r, std::ostream *out) { *out << "setting " << unsigned{r.setting}; }

class StepTable : public FanChannelTest, public ::testing::WithParamInterface<StepRow> {};

// Step-up and step-down set alike, so that no substitution applies. The registers
// start at values no row gives.
TEST_P(StepTable, Channel0) {
  const StepRow &row = GetParam();
  S(0).StepUpTime = row.setting;
  S(0).StepDownTime = row.setting;
  board_.hwm.setReg(0x02, 0x03, 0x5A);
  board_.hwm.setReg(0x02, 0x04, 0xA5);
  board_.hwm.setReg(0x02, 0x66, 0x3C);

  FanProgramStepTimes(Channel(0));

  const uint8_t n = row.cpuN;
  const uint8_t upField = static_cast<uint8_t>(n << 4);
  Ops expected(0x02);
  expected.r(0x66, 0x3C).w(0x03, 0x02);
  // At setting 0, channel 0 writes 0x02 and then 0x00 to each step register, so the register ends
  // at 0 after two writes.
  if (row.setting == 0) {
    expected.w(0x03, 0x00);
  }
  expected.w(0x66, upField | 0x0C).r(0x66, upField | 0x0C).w(0x04, 0x02);
  if (row.setting == 0) {
    expected.w(0x04, 0x00);
  }
  expected.w(0x66, upField | n);
  EXPECT_TRUE(SameOps(expected, view()));

  // Channel 0 writes 0x02 for every non-zero setting, including settings beyond the table, so 0x03
  // and 0x04 never keep their seeds on this channel.
  const uint8_t r = row.setting == 0 ? 0x00 : 0x02;
  EXPECT_EQ(board_.hwm.reg(0x02, 0x03), r);
  EXPECT_EQ(board_.hwm.reg(0x02, 0x04), r);
  EXPECT_EQ(board_.hwm.reg(0x02, 0x66), upField | n);
}

// The trace is cleared on each pass, so view() holds only the current channel. For settings beyond
// the table, 0x03 and 0x04 are not written at all and keep 0x5A and 0xA5, while 0x66 ends at 0x00.
TEST_P(StepTable, Channels1To6) {
  const StepRow &row = GetParam();
  for (unsigned index = 1; index < 7; ++index) {
    SCOPED_TRACE("channel " + std::to_string(index));
    const uint8_t bank = kBank[index];
    S(index).StepUpTime = row.setting;
    S(index).StepDownTime = row.setting;
    board_.hwm.setReg(bank, 0x03, 0x5A);
    board_.hwm.setReg(bank, 0x04, 0xA5);
    board_.hwm.setReg(bank, 0x66, 0x3C);
    board_.trace.clear();

    FanProgramStepTimes(Channel(index));

    const uint8_t n = row.otherN;
    const uint8_t upField = static_cast<uint8_t>(n << 4);
    Ops expected(bank);
    expected.r(0x66, 0x3C);
    if (row.otherR) {
      expected.w(0x03, *row.otherR);
    }
    expected.w(0x66, upField | 0x0C).r(0x66, upField | 0x0C);
    if (row.otherR) {
      expected.w(0x04, *row.otherR);
    }
    expected.w(0x66, upField | n);
    EXPECT_TRUE(SameOps(expected, view()));

    // value_or gives the seed when the row writes nothing, e.g. setting 11 leaves 0x5A in 0x03.
    EXPECT_EQ(board_.hwm.reg(bank, 0x03), row.otherR.value_or(0x5A));
    EXPECT_EQ(board_.hwm.reg(bank, 0x04), row.otherR.value_or(0xA5));
    EXPECT_EQ(board_.hwm.reg(bank, 0x66), upField | n);
  }
}

// Setting 10 reuses setting 1's register value 0x02 but has nibble 0xF. On channels 1 to 6, 0x66
// goes 0xFC and then 0xFF.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, StepTable,
    ::testing::Values(StepRow{0, 0x0, 0x00, 0x0}, StepRow{1, 0xC, 0x02, 0x2}, StepRow{2, 0x9, 0x02, 0x1},
                      StepRow{3, 0x7, 0x04, 0x1}, StepRow{4, 0x6, 0x06, 0x1}, StepRow{5, 0x5, 0x08, 0x1},
                      StepRow{6, 0x4, 0x0A, 0x1}, StepRow{7, 0x3, 0x0C, 0x1}, StepRow{8, 0x2, 0x0E, 0x1},
                      StepRow{9, 0x1, 0x10, 0x1}, StepRow{10, 0xF, 0x02, 0xF},
                      // Settings beyond the table.
                      StepRow{11, 0x0, std::nullopt, 0x0}, StepRow{12, 0x0, std::nullopt, 0x0},
                      StepRow{200, 0x0, std::nullopt, 0x0}, StepRow{255, 0x0, std::nullopt, 0x0}),
    [](const auto &info) { return "Setting" + std::to_string(info.param.setting); });

struct StepCase {
  const char *name;
  unsigned index;
  uint8_t up;
  uint8_t down;
  uint8_t reg03;
  uint8_t reg04;
  uint8_t reg66;
};
inline void PrintTo(const StepCase &c, std::ostream *out) { *out << c.name; }

class StepTimes : public FanChannelTest, public ::testing::WithParamInterface<StepCase> {};

// Traced for channel 3 with up 4 and down 0: up gives 0x06 in 0x03 and nibble 1. The zero down is
// programmed as setting 10, giving 0x02 and nibble F, so 0x66 ends at 0x1F. When both are zero,
// nothing is substituted and all three registers end at 0.
TEST_P(StepTimes, OneDirectionAtZeroTakesTheSlowestSettingForIt) {
  const StepCase &c = GetParam();
  const uint8_t bank = kBank[c.index];
  S(c.index).StepUpTime = c.up;
  S(c.index).StepDownTime = c.down;
  board_.hwm.setReg(bank, 0x03, 0x5A);
  board_.hwm.setReg(bank, 0x04, 0xA5);
  board_.hwm.setReg(bank, 0x66, 0x3C);

  FanProgramStepTimes(Channel(c.index));

  EXPECT_EQ(board_.hwm.reg(bank, 0x03), c.reg03);
  EXPECT_EQ(board_.hwm.reg(bank, 0x04), c.reg04);
  EXPECT_EQ(board_.hwm.reg(bank, 0x66), c.reg66);
  // The substitution only affects the registers. The stored settings keep their zeros.
  EXPECT_EQ(S(c.index).StepUpTime, c.up);  // the settings keep what the user chose
  EXPECT_EQ(S(c.index).StepDownTime, c.down);
}

// With up 12 and down 5 on channel 1, up is beyond the table, so 0x03 keeps 0x5A and the up nibble
// is 0. Down 5 gives 0x08 and nibble 1, so 0x66 ends at 0x01. With up 12 and down 0 on channel 0,
// the result is 0x0F.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepTimes,
    ::testing::Values(StepCase{"Channel3Up4Down0", 3, 4, 0, 0x06, 0x02, 0x1F},
                      StepCase{"Channel0Up0Down3", 0, 0, 3, 0x02, 0x02, 0xF7},
                      StepCase{"Channel5Up0Down7", 5, 0, 7, 0x02, 0x0C, 0xF1},
                      StepCase{"Channel0BothZero", 0, 0, 0, 0x00, 0x00, 0x00},
                      StepCase{"Channel2BothZero", 2, 0, 0, 0x00, 0x00, 0x00},
                      StepCase{"Channel0Up12Down0", 0, 12, 0, 0x02, 0x02, 0x0F},
                      StepCase{"Channel1Up12Down5", 1, 12, 5, 0x5A, 0x08, 0x01}),
    [](const auto &info) { return std::string(info.param.name); });

// ===========================================================================
// Output type

TEST_F(FanChannelTest, OutputTypeDrivesTheChannelsTypeSelectLine) {
  // The type-select line of each channel, the same lines the detection cases drive.
  constexpr uint8_t kLine[7] = {71, 50, 54, 26, 44, 34, 35};
  for (unsigned index = 0; index < 7; ++index) {
    SCOPED_TRACE("channel " + std::to_string(index));
    // The line's input is set against the requested level each time, so the level read afterwards
    // must come from the driver.
    board_.superIo.setLineInput(kLine[index], false);
    FanSelectOutputType(Channel(index), 3);
    EXPECT_TRUE(board_.superIo.lineIsOutput(kLine[index]));
    EXPECT_TRUE(board_.superIo.lineLevel(kLine[index]));

    board_.superIo.setLineInput(kLine[index], true);
    FanSelectOutputType(Channel(index), 2);
    EXPECT_FALSE(board_.superIo.lineLevel(kLine[index]));
  }
}

// Types 0, 1, 4 and 0xFF return without touching the Super I/O.
TEST_F(FanChannelTest, OutputTypesOtherThan2And3DriveNothing) {
  for (unsigned index = 0; index < 7; ++index) {
    for (uint8_t type : {0, 1, 4, 0xFF}) {
      FanSelectOutputType(Channel(index), type);
    }
  }
  EXPECT_TRUE(noBusAccess());
}

// ===========================================================================
// EC minimum duty

struct MinDutyCase {
  const char *name;
  unsigned index;
  uint8_t type;
  uint8_t detected;
  uint8_t min3;
  uint8_t min2;
  // raw is the expected byte in EC register 0x5B, computed as percent × 255 / 100 with the
  // remainder dropped.
  std::optional<uint8_t> raw;  // none: nothing is sent
};
inline void PrintTo(const MinDutyCase &c, std::ostream *out) { *out << c.name; }

class EcMinimumDuty : public FanChannelTest, public ::testing::WithParamInterface<MinDutyCase> {};

// The EC sequence is page select 0xFF ← 0, fan select 0x43 ← channel index, then 0x5B ← raw. Types
// 2 and 3 choose min2 or min3 directly, while types 0 and 1 take the detected type instead. For
// example, 35 % on type 3 gives 8925 / 100 = 89, and 45 % gives 114.
TEST_P(EcMinimumDuty, SendsTheEffectiveTypesMinimumOnTheEcScale) {
  const MinDutyCase &c = GetParam();

  const EFI_STATUS status = FanSetEcMinimumDuty(Channel(c.index), c.type, c.detected, c.min3, c.min2);

  if (c.raw) {
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_TRUE(SameEcCalls({{true, 0xFF, 0x00}, {true, 0x43, static_cast<uint8_t>(c.index)}, {true, 0x5B, *c.raw}},
                            ec_.calls()));
  } else {
    EXPECT_TRUE(ec_.calls().empty());
  }
  // Only the chosen fan's 0x5B may change. Every other fan keeps the 0x11 seed.
  for (uint8_t fan = 0; fan < 8; ++fan) {
    EXPECT_EQ(board_.ec.fanReg(fan, 0x5B), fan == c.index && c.raw ? *c.raw : 0x11) << "fan " << unsigned{fan};
  }
  EXPECT_TRUE(noBusAccess());
}

// For 101 %, 101 × 255 / 100 = 257, which the cap turns into 255. Channels 5 and 6 send nothing
// even with a valid type. An effective type of 4, or a type of 0 with no detected type, also sends
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, EcMinimumDuty,
    ::testing::Values(MinDutyCase{"Type3Takes20Percent", 1, 3, 2, 20, 60, 51},
                      MinDutyCase{"Type2Takes60Percent", 2, 2, 3, 20, 60, 153},
                      MinDutyCase{"Type0FallsBackToDetectedType2", 0, 0, 2, 20, 60, 153},
                      MinDutyCase{"Type0FallsBackToDetectedType3", 4, 0, 3, 35, 60, 89},
                      MinDutyCase{"Type1FollowsDetectedType3", 3, 1, 3, 100, 60, 255},
                      MinDutyCase{"Type1FollowsDetectedType2", 3, 1, 2, 20, 45, 114},
                      // Above 100 % the value stops at full duty instead of wrapping
                      // (101 % would give 1, 200 % 254, 255 % 138).
                      MinDutyCase{"Duty101PercentIsFull", 3, 3, 2, 101, 60, 255},
                      MinDutyCase{"Duty200PercentIsFull", 1, 2, 3, 20, 200, 255},
                      MinDutyCase{"Duty255PercentIsFull", 0, 3, 3, 255, 60, 255},
                      MinDutyCase{"WaterPump1IsNotMirrored", 5, 2, 2, 20, 60, std::nullopt},
                      MinDutyCase{"WaterPump2IsNotMirrored", 6, 3, 3, 20, 60, std::nullopt},
                      MinDutyCase{"Type4SendsNothing", 1, 4, 3, 20, 60, std::nullopt},
                      MinDutyCase{"Type0WithNoDetectedTypeSendsNothing", 2, 0, 0, 20, 60, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// Three calls produce three successful look-ups. The EC access protocol is not cached between
// calls, unlike the board event protocol.
TEST_F(FanChannelTest, EcAccessIsLocatedAnewByEveryUser) {
  FanSetEcMinimumDuty(Channel(1), 3, 3, 20, 60);
  FanProgramTempSource(Channel(1));
  FanSetEcMinimumDuty(Channel(2), 3, 3, 20, 60);

  EXPECT_EQ(serviceRecords(std::string("LocateProtocol ") + kEcAccessGuid + " -> EFI_SUCCESS"), 3u);
}

// Without the EC protocol, both operations return EFI_NOT_FOUND before anything else. Source 5
// would need sensor 7379, yet no sensor is queried, and the seeded registers stay as they are.
TEST_F(WithoutEcAccess, MinimumDutyAndTemperatureSourceChangeNothing) {
  S(1).TempSource = 5;
  sensors_.setReading(7379, 40);
  board_.hwm.setReg(0x01, 0x00, 0xE7);
  board_.hwm.setReg(0x01, 0x1F, 0xA5);

  EXPECT_EQ(FanSetEcMinimumDuty(Channel(1), 3, 3, 20, 60), EFI_NOT_FOUND);
  EXPECT_EQ(FanProgramTempSource(Channel(1)), EFI_NOT_FOUND);

  EXPECT_TRUE(noBusAccess());
  EXPECT_TRUE(sensors_.queries().empty());
  EXPECT_EQ(board_.hwm.reg(0x01, 0x00), 0xE7);
  EXPECT_EQ(board_.hwm.reg(0x01, 0x1F), 0xA5);
  EXPECT_EQ(board_.ec.fanReg(1, 0x44), 0x77);
  EXPECT_EQ(board_.ec.fanReg(1, 0x5B), 0x11);
}

// failAccess(0, …) fails the first EC access of the next call, which is the leading page select.
// Each call returns the status it was given.
TEST_F(FanChannelTest, FailingFirstEcWriteEndsMinimumDutyAndTemperatureSource) {
  S(1).TempSource = 5;
  sensors_.setReading(7379, 40);
  board_.hwm.setReg(0x01, 0x00, 0xE7);
  board_.hwm.setReg(0x01, 0x1F, 0xA5);

  ec_.failAccess(0, EFI_DEVICE_ERROR);
  EXPECT_EQ(FanSetEcMinimumDuty(Channel(1), 3, 3, 20, 60), EFI_DEVICE_ERROR);
  ec_.failAccess(0, EFI_TIMEOUT);
  EXPECT_EQ(FanProgramTempSource(Channel(1)), EFI_TIMEOUT);

  EXPECT_TRUE(SameEcCalls({{true, 0xFF, 0x00, EFI_DEVICE_ERROR}, {true, 0xFF, 0x00, EFI_TIMEOUT}}, ec_.calls()));
  // Neither the EC nor the hardware monitor is programmed, and no sensor is asked.
  EXPECT_TRUE(noBusAccess());
  EXPECT_TRUE(sensors_.queries().empty());
  EXPECT_EQ(board_.ec.selectedFan(), 9);
  EXPECT_EQ(board_.ec.fanReg(1, 0x44), 0x77);
  EXPECT_EQ(board_.ec.fanReg(1, 0x5B), 0x11);
}

// Channel 1 with source 3 first sets the chip: 0x1F goes from 0xA5 to 0xA4 (bit 0 cleared), and
// 0x00 goes from 0xE7 to 0xEB (top three bits kept, code 0x0B). Only then does the EC sequence
// start, so those writes remain after the failure.
TEST_F(FanChannelTest, FailureInTheCommonSequenceKeepsWhatWasWrittenAndTheNextChannelIsProgrammed) {
  S(1).TempSource = 3;
  S(2).TempSource = 3;
  board_.hwm.setReg(0x01, 0x00, 0xE7);
  board_.hwm.setReg(0x01, 0x1F, 0xA5);
  board_.hwm.setReg(0x03, 0x00, 0x47);
  board_.hwm.setReg(0x03, 0x1F, 0x81);
  board_.ec.setFanReg(2, 0x5A, 0xA4);

  // Accesses 0 to 2: page select, then page select and fan select of the common
  // sequence; access 3 (the source code) fails.
  ec_.failAccess(3, EFI_DEVICE_ERROR);
  EXPECT_EQ(FanProgramTempSource(Channel(1)), EFI_DEVICE_ERROR);

  Ops expected(0x01);
  expected.locate(kEcAccessGuid).ecWrite(0xFF, 0x00);
  expected.rw(0x1F, 0xA5, 0xA4).rw(0x00, 0xE7, 0xEB);
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, 0x01).ecWrite(0x44, 0x0E, "EFI_DEVICE_ERROR");
  EXPECT_TRUE(SameOps(expected, view()));
  // Written before the failure: the hardware monitor's source and the fan select.
  EXPECT_EQ(board_.hwm.reg(0x01, 0x00), 0xEB);
  EXPECT_EQ(board_.hwm.reg(0x01, 0x1F), 0xA4);
  EXPECT_EQ(board_.ec.selectedFan(), 1);
  // Not reached: the fan's source registers and its option bit.
  for (uint8_t reg : {0x44, 0x45, 0x46, 0x47}) {
    EXPECT_EQ(board_.ec.fanReg(1, reg), 0x77) << board::Hex(reg);
  }
  EXPECT_EQ(board_.ec.fanReg(1, 0x5A), 0xA4);

  // The EC itself is fine: the next channel gets its source and its minimum duty.
  EXPECT_EQ(FanProgramTempSource(Channel(2)), EFI_SUCCESS);
  EXPECT_EQ(FanSetEcMinimumDuty(Channel(2), 3, 3, 20, 60), EFI_SUCCESS);
  EXPECT_EQ(board_.hwm.reg(0x03, 0x00), 0x4B);
  EXPECT_EQ(board_.hwm.reg(0x03, 0x1F), 0x80);
  EXPECT_EQ(board_.ec.fanReg(2, 0x44), 0x0E);
  EXPECT_EQ(board_.ec.fanReg(2, 0x45), 0x0F);
  EXPECT_EQ(board_.ec.fanReg(2, 0x46), 0x0F);
  EXPECT_EQ(board_.ec.fanReg(2, 0x47), 0xFF);
  EXPECT_EQ(board_.ec.fanReg(2, 0x5A), 0xA5);
  EXPECT_EQ(board_.ec.fanReg(2, 0x5B), 51);
}

// Channel 3's failure leaves its 0x5B at the seed. Channel 4 then runs the full sequence, and type
// 2 gives 60 %, which is 153, even though the detected type is 3.
TEST_F(FanChannelTest, FailureInTheMinimumDutySequenceLeavesTheDutyAndTheNextChannelIsProgrammed) {
  ec_.failAccess(1, EFI_DEVICE_ERROR);  // the fan select
  EXPECT_EQ(FanSetEcMinimumDuty(Channel(3), 2, 3, 20, 60), EFI_DEVICE_ERROR);
  EXPECT_EQ(FanSetEcMinimumDuty(Channel(4), 2, 3, 20, 60), EFI_SUCCESS);

  EXPECT_TRUE(SameEcCalls({{true, 0xFF, 0x00},
                           {true, 0x43, 0x03, EFI_DEVICE_ERROR},
                           {true, 0xFF, 0x00},
                           {true, 0x43, 0x04},
                           {true, 0x5B, 153}},
                          ec_.calls()));
  EXPECT_EQ(board_.ec.fanReg(3, 0x5B), 0x11);
  EXPECT_EQ(board_.ec.fanReg(4, 0x5B), 153);
}

// ===========================================================================
// Temperature sources

struct SourceRow {
  uint8_t selection;
  // Rows with a sensor are the EC sensor selections whose reading is checked. multiCode is 0x40 |
  // ecCode for those rows (e.g. 0x4D for selection 5) and the chip code itself for selections 0 to
  // 2.
  uint8_t hwmCode;       // chip source code
  uint8_t hwmCodeBankB;  // the same on the channel of bank 0x0B
  uint8_t ecCode;        // EC source code in single-source mode
  uint16_t sensor;       // sensor whose reading is checked (0: none)
  uint8_t multiCode;     // code as a member of multiple sources (with a reading)
};
// Lets gtest print only the selection when a parameterised test fails.
inline void PrintTo(const SourceRow &r, std::ostream *out) { *out << "selection " << unsigned{r.selection}; }

const SourceRow kSourceRows[] = {
    {0, 0x1C, 0x1C, 0x0B, 0, 0x1C},     {1, 0x10, 0x10, 0x0B, 0, 0x10},     {2, 0x01, 0x01, 0x0C, 0, 0x01},
    {3, 0x0B, 0x1F, 0x0E, 0, 0x4E},     {4, 0x0B, 0x1F, 0x0A, 0, 0x4A},     {5, 0x0B, 0x1F, 0x0D, 7379, 0x4D},
    {7, 0x0B, 0x1F, 0x13, 7387, 0x53},  {8, 0x0B, 0x1F, 0x14, 7391, 0x54},  {11, 0x0B, 0x1F, 0x18, 7399, 0x58},
    {12, 0x0B, 0x1F, 0x19, 7403, 0x59}, {13, 0x0B, 0x1F, 0x1A, 7407, 0x5A}, {14, 0x0B, 0x1F, 0x1B, 7411, 0x5B},
    {15, 0x0B, 0x1F, 0x10, 7415, 0x50}, {16, 0x0B, 0x1F, 0x11, 7419, 0x51}, {17, 0x0B, 0x1F, 0x12, 7423, 0x52},
    // Every other selection but 99 (multiple sources).
    {6, 0x1C, 0x1C, 0x00, 0, 0x1F},     {9, 0x1C, 0x1C, 0x00, 0, 0x1F},     {10, 0x1C, 0x1C, 0x00, 0, 0x1F},
    {18, 0x1C, 0x1C, 0x00, 0, 0x1F},    {98, 0x1C, 0x1C, 0x00, 0, 0x1F},    {100, 0x1C, 0x1C, 0x00, 0, 0x1F},
    {255, 0x1C, 0x1C, 0x00, 0, 0x1F},
};
// Every sensor the table names. All are given a reading in the single-source test so that no row
// reports an event.
constexpr uint16_t kSensorIds[] = {7379, 7387, 7391, 7399, 7403, 7407, 7411, 7415, 7419, 7423};

class SingleSource : public FanChannelTest,
                     public ::testing::WithParamInterface<std::tuple<SourceRow, unsigned>> {};

// Each row runs on channels 1 and 6, which use banks 0x01 and 0x0B, because bank 0x0B uses 0x1F
// where other banks use 0x0B. Selections 0 and 2 clear bit 0 of EC register 0x5A, and all others
// set it. 0x5A is seeded with the opposite value so that the write shows.
TEST_P(SingleSource, ProgramsTheChipsSourceAndTheEcsSourceForTheChannel) {
  const auto &[row, index] = GetParam();
  const uint8_t bank = kBank[index];
  const uint8_t code = bank == 0x0B ? row.hwmCodeBankB : row.hwmCode;
  const bool clearsOption = row.selection == 0 || row.selection == 2;
  const uint8_t optionAfter = clearsOption ? 0xA4 : 0xA5;
  for (uint16_t id : kSensorIds) {
    sensors_.setReading(id, 40);
  }
  S(index).TempSource = row.selection;
  S(index).MultiSource1 = 5;  // members are not looked at in single-source mode
  S(index).MultiSource2 = 7;
  S(index).MultiSource3 = 2;
  board_.hwm.setReg(bank, 0x00, 0xE7);
  board_.hwm.setReg(bank, 0x1D, 0x33);
  board_.hwm.setReg(bank, 0x1E, 0x44);
  board_.hwm.setReg(bank, 0x1F, 0xA5);
  board_.ec.setFanReg(static_cast<uint8_t>(index), 0x5A, optionAfter ^ 1);

  EXPECT_EQ(FanProgramTempSource(Channel(index)), EFI_SUCCESS);

  const auto i = static_cast<uint8_t>(index);
  Ops expected(bank);
  expected.locate(kEcAccessGuid).ecWrite(0xFF, 0x00);
  // Only rows with a sensor look up the sensor reading and board event protocols and read the
  // temperature, all before any register is written.
  if (row.sensor != 0) {
    expected.locate(kSensorReadingGuid).locate(kBoardEventGuid).readTemperature(row.sensor, 40);
  }
  // Register 0x1F loses bit 0, and 0x00 keeps its top three bits (0xE0 from 0xE7) while taking the
  // code in its low five bits.
  expected.rw(0x1F, 0xA5, 0xA4).rw(0x00, 0xE7, static_cast<uint8_t>(0xE0 | code));
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, i).ecWrite(0x44, row.ecCode).ecWrite(0x47, 0xFF);
  expected.ecWrite(0x45, 0x0F).ecWrite(0x46, 0x0F);
  // The two option paths differ. Clearing selects the page and fan again before reading 0x5A.
  // Setting writes the source block a second time without a page select, then reads and sets 0x5A.
  if (clearsOption) {
    expected.ecWrite(0xFF, 0x00).ecWrite(0x43, i).ecRead(0x5A, 0xA5).ecWrite(0x5A, 0xA4);
  } else {
    expected.ecWrite(0x43, i).ecWrite(0x44, row.ecCode).ecWrite(0x47, 0xFF).ecWrite(0x45, 0x0F);
    expected.ecWrite(0x46, 0x0F).ecRead(0x5A, 0xA4).ecWrite(0x5A, 0xA5);
  }
  EXPECT_TRUE(SameOps(expected, view()));

  EXPECT_EQ(board_.hwm.reg(bank, 0x00), 0xE0 | code);
  // In single-source mode, the member registers 0x1D and 0x1E keep their seeds.
  EXPECT_EQ(board_.hwm.reg(bank, 0x1D), 0x33);
  EXPECT_EQ(board_.hwm.reg(bank, 0x1E), 0x44);
  EXPECT_EQ(board_.hwm.reg(bank, 0x1F), 0xA4);
  EXPECT_EQ(board_.ec.fanReg(i, 0x44), row.ecCode);
  EXPECT_EQ(board_.ec.fanReg(i, 0x45), 0x0F);
  EXPECT_EQ(board_.ec.fanReg(i, 0x46), 0x0F);
  EXPECT_EQ(board_.ec.fanReg(i, 0x47), 0xFF);
  EXPECT_EQ(board_.ec.fanReg(i, 0x5A), optionAfter);
  EXPECT_TRUE(events_.events().empty());
}

// The names combine selection and channel, so each of the 22 rows × 2 channels gives a unique
// test.
INSTANTIATE_TEST_SUITE_P(EveryRow, SingleSource,
                         ::testing::Combine(::testing::ValuesIn(kSourceRows), ::testing::Values(1u, 6u)),
                         [](const auto &info) {
                           return "Selection" + std::to_string(std::get<0>(info.param).selection) + "Channel" +
                                  std::to_string(std::get<1>(info.param));
                         });

// On channel 0 only, EC fan 0 first gets source 0x0B with 0x47 ← 0xFF, before the chip is touched.
// After that comes the normal sequence for selection 4, with EC code 0x0A.
TEST_F(FanChannelTest, Channel0FirstPointsTheEcsFan0AtTheDefaultSource) {
  S(0).TempSource = 4;
  board_.hwm.setReg(0x02, 0x00, 0xE7);
  board_.hwm.setReg(0x02, 0x1F, 0xA5);

  EXPECT_EQ(FanProgramTempSource(Channel(0)), EFI_SUCCESS);

  Ops expected(0x02);
  expected.locate(kEcAccessGuid).ecWrite(0xFF, 0x00);
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, 0x00).ecWrite(0x44, 0x0B).ecWrite(0x47, 0xFF);
  expected.rw(0x1F, 0xA5, 0xA4).rw(0x00, 0xE7, 0xEB);
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, 0x00).ecWrite(0x44, 0x0A).ecWrite(0x47, 0xFF);
  expected.ecWrite(0x45, 0x0F).ecWrite(0x46, 0x0F);
  expected.ecWrite(0x43, 0x00).ecWrite(0x44, 0x0A).ecWrite(0x47, 0xFF).ecWrite(0x45, 0x0F);
  expected.ecWrite(0x46, 0x0F).ecRead(0x5A, 0xA4).ecWrite(0x5A, 0xA5);
  EXPECT_TRUE(SameOps(expected, view()));
  EXPECT_EQ(board_.ec.fanReg(0, 0x44), 0x0A);
}

// No reading is set for sensor 7407, so event 7409 (sensor + 2) is reported. The source is still
// programmed: chip 0x00 goes from 0x07 to 0x0B, the EC source becomes 0x1A, and bit 0 of 0x5A is
// set.
TEST_F(FanChannelTest, MissingSensorInSingleSourceModeIsReportedAndStillFollowed) {
  S(2).TempSource = 13;
  board_.hwm.setReg(0x03, 0x00, 0x07);

  EXPECT_EQ(FanProgramTempSource(Channel(2)), EFI_SUCCESS);

  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].record.EventCode, 7409);
  EXPECT_EQ(sensors_.queries(), std::vector<uint16_t>{7407});
  EXPECT_EQ(board_.hwm.reg(0x03, 0x00), 0x0B);
  EXPECT_EQ(board_.ec.fanReg(2, 0x44), 0x1A);
  EXPECT_EQ(board_.ec.fanReg(2, 0x5A), 0xA5);
}

class MultiSourceCodes : public FanChannelTest, public ::testing::WithParamInterface<SourceRow> {};

// Rows without a sensor return their code with no query and no event. A row with a sensor is asked
// twice: with a reading it gives multiCode, and without one it gives 0 and reports sensor + 2.
TEST_P(MultiSourceCodes, AreTheTablesCodeOr0WithoutAReading) {
  const SourceRow &row = GetParam();
  if (row.sensor == 0) {
    EXPECT_EQ(MultiSourceCode(row.selection), row.multiCode);
    EXPECT_TRUE(sensors_.queries().empty());
    EXPECT_TRUE(events_.events().empty());
    return;
  }
  sensors_.setReading(row.sensor, 25);
  EXPECT_EQ(MultiSourceCode(row.selection), row.multiCode);
  EXPECT_TRUE(events_.events().empty());

  sensors_.setReading(row.sensor, std::nullopt);
  EXPECT_EQ(MultiSourceCode(row.selection), 0);
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].record.EventCode, row.sensor + 2);
  EXPECT_EQ(sensors_.queries(), (std::vector<uint16_t>{row.sensor, row.sensor}));
}

INSTANTIATE_TEST_SUITE_P(EveryRow, MultiSourceCodes, ::testing::ValuesIn(kSourceRows),
                         [](const auto &info) { return "Selection" + std::to_string(info.param.selection); });

class MultipleSources : public FanChannelTest, public ::testing::WithParamInterface<unsigned> {};

// Members 0 (a chip sensor), 5 (an EC sensor with a reading) and 2 (a chip sensor).
TEST_P(MultipleSources, EachMemberGoesToItsChipRegisterOrItsEcRegister) {
  // ecInput is the chip code meaning the EC's input: 0x0B, or 0x1F on bank 0x0B.
  const unsigned index = GetParam();
  const auto i = static_cast<uint8_t>(index);
  const uint8_t bank = kBank[index];
  const uint8_t ecInput = bank == 0x0B ? 0x1F : 0x0B;
  sensors_.setReading(7379, 30);
  S(index).TempSource = 99;
  S(index).MultiSource1 = 0;
  S(index).MultiSource2 = 5;
  S(index).MultiSource3 = 2;
  board_.hwm.setReg(bank, 0x00, 0xE7);
  board_.hwm.setReg(bank, 0x1D, 0x33);
  board_.hwm.setReg(bank, 0x1E, 0x44);
  board_.hwm.setReg(bank, 0x1F, 0xA4);

  EXPECT_EQ(FanProgramTempSource(Channel(index)), EFI_SUCCESS);

  Ops expected(bank);
  expected.locate(kEcAccessGuid).ecWrite(0xFF, 0x00);
  // Before the members, the chip source is pointed at the EC input, and the EC's four source
  // registers are reset: 0x44 and 0x47 to 0 and 0xFF, and 0x45 and 0x46 to 0x0F.
  expected.rw(0x1F, 0xA4, 0xA4).rw(0x00, 0xE7, static_cast<uint8_t>(0xE0 | ecInput));
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, i).ecWrite(0x44, 0x00).ecWrite(0x47, 0xFF);
  expected.ecWrite(0x45, 0x0F).ecWrite(0x46, 0x0F);
  // Member 1: selection 0, chip code 0x1C.
  expected.rw(0x00, static_cast<uint8_t>(0xE0 | ecInput), 0xFC);
  // Member 2: selection 5, an EC sensor: the EC takes it, the chip follows the EC's input.
  expected.locate(kSensorReadingGuid).locate(kBoardEventGuid).readTemperature(7379, 30);
  expected.ecWrite(0xFF, 0x00).ecWrite(0x47, 0x00).ecWrite(0x45, 0x4D);
  expected.rw(0x1D, 0x33, static_cast<uint8_t>(0x20 | ecInput));
  // Member 3: selection 2, chip code 0x01.
  expected.rw(0x1E, 0x44, 0x41);
  // The option steps that close multi-source mode are setting bit 0 of EC 0x5A and then setting
  // bit 0 of chip 0x1F back.
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, i).ecRead(0x5A, 0xA4).ecWrite(0x5A, 0xA5);
  expected.rw(0x1F, 0xA4, 0xA5);
  EXPECT_TRUE(SameOps(expected, view()));

  EXPECT_EQ(board_.hwm.reg(bank, 0x00), 0xFC);
  EXPECT_EQ(board_.hwm.reg(bank, 0x1D), 0x20 | ecInput);
  EXPECT_EQ(board_.hwm.reg(bank, 0x1E), 0x41);
  EXPECT_EQ(board_.hwm.reg(bank, 0x1F), 0xA5);
  EXPECT_EQ(board_.ec.fanReg(i, 0x44), 0x00);
  EXPECT_EQ(board_.ec.fanReg(i, 0x45), 0x4D);
  // The third member is a chip sensor, so EC register 0x46 keeps the reset value 0x0F.
  EXPECT_EQ(board_.ec.fanReg(i, 0x46), 0x0F);
  EXPECT_EQ(board_.ec.fanReg(i, 0x47), 0x00);
  EXPECT_EQ(board_.ec.fanReg(i, 0x5A), 0xA5);
  EXPECT_TRUE(events_.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Channels, MultipleSources, ::testing::Values(2u, 6u),
                         [](const auto &info) { return "Channel" + std::to_string(info.param); });

TEST_F(FanChannelTest, MultipleSourcesMemberWithoutReadingGetsCode0AndIsReported) {
  // Members 7 (an EC sensor without a reading), 1 (a chip sensor) and 17 (an EC
  // sensor with a reading), on channel 4 (bank 9).
  sensors_.setReading(7423, 22);
  // Member 1 is selection 7 with no reading, so its code is 0: chip 0x00 goes from 0xEB to 0xE0,
  // and the EC is not written for it. Member 2 is chip code 0x10: 0x1D goes from 0x33 to 0x30.
  // Member 3 is EC code 0x12: 0x46 ← 0x52, and chip 0x1E ← 0x40 | 0x0B.
  S(4).TempSource = 99;
  S(4).MultiSource1 = 7;
  S(4).MultiSource2 = 1;
  S(4).MultiSource3 = 17;
  board_.hwm.setReg(0x09, 0x00, 0xE7);
  board_.hwm.setReg(0x09, 0x1D, 0x33);
  board_.hwm.setReg(0x09, 0x1E, 0x44);
  board_.hwm.setReg(0x09, 0x1F, 0xA4);

  EXPECT_EQ(FanProgramTempSource(Channel(4)), EFI_SUCCESS);

  Ops expected(0x09);
  expected.locate(kEcAccessGuid).ecWrite(0xFF, 0x00);
  expected.rw(0x1F, 0xA4, 0xA4).rw(0x00, 0xE7, 0xEB);
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, 0x04).ecWrite(0x44, 0x00).ecWrite(0x47, 0xFF);
  expected.ecWrite(0x45, 0x0F).ecWrite(0x46, 0x0F);
  // The trace shows -274 as the reading for a sensor without one, so the event follows it
  // directly.
  expected.locate(kSensorReadingGuid).locate(kBoardEventGuid).readTemperature(7387, -274).reportEvent(7389);
  expected.rw(0x00, 0xEB, 0xE0);
  expected.rw(0x1D, 0x33, 0x30);
  // The board event protocol is kept from the first look-up.
  expected.locate(kSensorReadingGuid).readTemperature(7423, 22);
  // The member write selects the page again but not the fan, relying on the fan 4 select made a
  // few steps earlier.
  expected.ecWrite(0xFF, 0x00).ecWrite(0x47, 0x00).ecWrite(0x46, 0x52);
  expected.rw(0x1E, 0x44, 0x4B);
  expected.ecWrite(0xFF, 0x00).ecWrite(0x43, 0x04).ecRead(0x5A, 0xA4).ecWrite(0x5A, 0xA5);
  expected.rw(0x1F, 0xA4, 0xA5);
  EXPECT_TRUE(SameOps(expected, view()));

  EXPECT_EQ(board_.ec.fanReg(4, 0x44), 0x00);
  EXPECT_EQ(board_.ec.fanReg(4, 0x45), 0x0F);
  EXPECT_EQ(board_.ec.fanReg(4, 0x46), 0x52);
  EXPECT_EQ(board_.ec.fanReg(4, 0x47), 0x00);
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].record.EventCode, 7389);
}

// ---------------------------------------------------------------------------
// Sensor readings

struct ReadingCase {
  const char *name;
  // reading is optional, and an empty value is passed on to setReading as-is.
  std::optional<int32_t> reading;  // none: the sensor gives no reading
  bool hasReading;
};
inline void PrintTo(const ReadingCase &c, std::ostream *out) { *out << c.name; }

class SensorReading : public FanChannelTest, public ::testing::WithParamInterface<ReadingCase> {};

// Sensor 7403 is queried exactly once per call. -273 still counts as a reading, while -274,
// INT32_MIN and no reading do not, and each of those reports one event.
TEST_P(SensorReading, BelowMinus273IsNoReadingAndIsReportedAsAnEvent) {
  const ReadingCase &c = GetParam();
  sensors_.setReading(7403, c.reading);

  EXPECT_EQ(SensorHasReading(7403), c.hasReading ? TRUE : FALSE);

  EXPECT_EQ(sensors_.queries(), std::vector<uint16_t>{7403});
  if (c.hasReading) {
    EXPECT_TRUE(events_.events().empty());
    return;
  }
  ASSERT_EQ(events_.events().size(), 1u);
  const uefi::BoardEventProducer::Event &event = events_.events()[0];
  // The record is copied to raw bytes so the check covers its whole 24-byte layout, including the
  // bytes that were never written. static_assert keeps the sizes equal.
  uint8_t bytes[24];
  static_assert(sizeof(event.record) == sizeof(bytes));
  std::memcpy(bytes, &event.record, sizeof(bytes));
  // 0x1C991800, four bytes not written, a 64-bit 0, the event code 7405 (0x1CED),
  // six bytes not written; what is not written is zero.
  const uint8_t expected[24] = {0x00, 0x18, 0x99, 0x1C, 0, 0, 0, 0, 0, 0, 0, 0,
                                0,    0,    0,    0,    0xED, 0x1C, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
  // Both event arguments are 1 in the reported call.
  EXPECT_EQ(event.argument1, 1);
  EXPECT_EQ(event.argument2, 1);
}

// The values on either side of -273 show where the boundary falls: -273 passes and -274 fails.
INSTANTIATE_TEST_SUITE_P(Readings, SensorReading,
                         ::testing::Values(ReadingCase{"Warm", 40, true}, ReadingCase{"Freezing", -20, true},
                                           ReadingCase{"ExactlyMinus273", -273, true},
                                           ReadingCase{"Minus274", -274, false},
                                           ReadingCase{"Lowest", INT32_MIN, false},
                                           ReadingCase{"Absent", std::nullopt, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Neither sensor has a reading, so two events are reported, 7381 and 7389 (sensor + 2). The board
// event protocol is looked up only on the first call and kept in gFanBoardEvent, which
// ResetFanDriverModuleState clears for every test.
TEST_F(FanChannelTest, BoardEventProtocolIsLocatedOnceAndKept) {
  EXPECT_EQ(SensorHasReading(7379), FALSE);
  EXPECT_EQ(SensorHasReading(7387), FALSE);

  EXPECT_EQ(serviceRecords(std::string("LocateProtocol ") + kBoardEventGuid + " -> EFI_SUCCESS"), 1u);
  EXPECT_EQ(gFanBoardEvent, events_.interface());
  ASSERT_EQ(events_.events().size(), 2u);
  EXPECT_EQ(events_.events()[0].record.EventCode, 7381);
  EXPECT_EQ(events_.events()[1].record.EventCode, 7389);
}

// Without the sensor reading protocol, each EC sensor counts as having no reading, yet nothing is
// reported and the board event protocol is never looked up. Selection 3 needs no reading and still
// gives its code.
TEST_F(WithoutSensorReading, EverySensorOfTheEcCountsAsWithoutReadingAndNothingIsReported) {
  EXPECT_EQ(SensorHasReading(7379), FALSE);
  EXPECT_EQ(MultiSourceCode(5), 0);
  EXPECT_EQ(MultiSourceCode(17), 0);
  EXPECT_EQ(MultiSourceCode(3), 0x4E);  // no reading needed for it

  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(serviceRecords(std::string("LocateProtocol ") + kBoardEventGuid + " -> EFI_SUCCESS"), 0u);
  EXPECT_EQ(gFanBoardEvent, nullptr);
}

// Each call, including the one with a reading, tries the board event look-up again, because a
// failed look-up leaves nothing cached. This is why there are two EFI_NOT_FOUND records.
TEST_F(WithoutBoardEvent, TheReadingAloneDecidesAndTheLookUpIsTriedAgain) {
  sensors_.setReading(7391, -273);

  EXPECT_EQ(SensorHasReading(7379), FALSE);
  EXPECT_EQ(SensorHasReading(7391), TRUE);

  EXPECT_EQ(serviceRecords(std::string("LocateProtocol ") + kBoardEventGuid + " -> EFI_NOT_FOUND"), 2u);
  EXPECT_EQ(gFanBoardEvent, nullptr);
  EXPECT_TRUE(events_.events().empty());
}

// ===========================================================================
// Curves

// Step registers as FanProgramStepTimes leaves them (up 4, down 0 on a channel 1..6),
// and curve registers that no curve writes.
void SeedCurveRegisters(board::HardwareMonitor &hwm, uint8_t bank) {
  // These are the values that the Channel3Up4Down0 step case leaves. The curve registers get seeds
  // no curve writes, so any write or missing write shows in the final values.
  hwm.setReg(bank, 0x03, 0x06);
  hwm.setReg(bank, 0x04, 0x02);
  hwm.setReg(bank, 0x66, 0x1F);
  for (uint8_t reg = 0x21; reg <= 0x24; ++reg) {
    hwm.setReg(bank, reg, 0x11);
  }
  for (uint8_t reg = 0x27; reg <= 0x2A; ++reg) {
    hwm.setReg(bank, reg, 0x22);
  }
  hwm.setReg(bank, 0x35, 0x33);
  hwm.setReg(bank, 0x37, 0x44);
  hwm.setReg(bank, 0x67, 0x99);
}

// Step registers read and held at 0 before the curve.
Ops &HoldSteps(Ops &ops) { return ops.r(0x03, 0x06).r(0x04, 0x02).r(0x66, 0x1F).w(0x03, 0).w(0x04, 0).w(0x66, 0); }
// The 10 ms for the chip to take the curve, then the step registers back.
Ops &SettleAndRestoreSteps(Ops &ops) { return ops.stall10ms().w(0x03, 0x06).w(0x04, 0x02).w(0x66, 0x1F); }

struct PresetCase {
  const char *name;
  unsigned index;
  uint8_t type;
  uint8_t profile;
  std::array<uint8_t, 4> t;
  uint8_t d1;
  uint8_t d2;
};
inline void PrintTo(const PresetCase &c, std::ostream *out) { *out << c.name; }

class PresetCurve : public FanChannelTest, public ::testing::WithParamInterface<PresetCase> {};

// A preset writes four temperatures, 0x35 ← 125, duties d1 and d2, then 255 twice, and 0x37 ← 255.
// Register 0x67 is left out. On type 3, d1 is 51 (20 %), and on type 2 it is 153 (60 %).
TEST_P(PresetCurve, WritesThePresetAroundA10msHoldOfTheStepRegisters) {
  const PresetCase &c = GetParam();
  const uint8_t bank = kBank[c.index];
  SeedCurveRegisters(board_.hwm, bank);
  // Manual points and minimums that a preset must not use.
  S(c.index) = {1, 0, 0, 0, 0, 4, 0, 0, c.profile, 71, 91, 61, 81, 51, 71, 41, 72, 92, 62, 82, 52, 72, 42, 1};

  FanProgramCurve(Channel(c.index), c.type);

  Ops expected(bank);
  HoldSteps(expected);
  expected.w(0x21, c.t[0]).w(0x22, c.t[1]).w(0x23, c.t[2]).w(0x24, c.t[3]).w(0x35, 125);
  expected.w(0x27, c.d1).w(0x28, c.d2).w(0x29, 255).w(0x2A, 255).w(0x37, 255);
  SettleAndRestoreSteps(expected);
  EXPECT_TRUE(SameOps(expected, view()));

  EXPECT_EQ(board_.hwm.reg(bank, 0x03), 0x06);
  EXPECT_EQ(board_.hwm.reg(bank, 0x04), 0x02);
  EXPECT_EQ(board_.hwm.reg(bank, 0x66), 0x1F);
  EXPECT_EQ(board_.hwm.reg(bank, 0x67), 0x99);
  // The single 10 ms stall is the only time that passes.
  EXPECT_EQ(emulation_.microseconds(), 10000u);
  // The type-2 option means nothing on a type-3 header: it is cleared there.
  EXPECT_EQ(S(c.index).Type2Flag, c.type == 3 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPreset, PresetCurve,
    ::testing::Values(PresetCase{"Type3Profile0", 0, 3, 0, {20, 65, 70, 75}, 51, 178},
                      PresetCase{"Type3Profile1", 1, 3, 1, {20, 70, 75, 80}, 51, 178},
                      PresetCase{"Type3Profile2", 2, 3, 2, {20, 55, 60, 65}, 51, 178},
                      PresetCase{"Type2Profile0", 3, 2, 0, {30, 70, 70, 75}, 153, 255},
                      PresetCase{"Type2Profile1", 4, 2, 1, {30, 75, 75, 80}, 153, 255},
                      PresetCase{"Type2Profile2", 6, 2, 2, {30, 60, 60, 65}, 153, 255}),
    [](const auto &info) { return std::string(info.param.name); });

struct ManualCase {
  const char *name;
  unsigned index;
  uint8_t type;
  FanHeaderSettings settings;
  std::optional<uint8_t> reg67;
  std::array<uint8_t, 4> t;
  std::array<uint8_t, 4> d;
};
inline void PrintTo(const ManualCase &c, std::ostream *out) { *out << c.name; }

class ManualCurve : public FanChannelTest, public ::testing::WithParamInterface<ManualCase> {};

// Traced for type 3: the stored points are 40 °C/30 %, 60/50 and 75/100, giving temperatures 40,
// 60, 75 and duties 76, 127, 255. A fourth point of 75 at 255 follows. In every case here, that
// fourth point is 75 °C at duty 255.
TEST_P(ManualCurve, WritesTheStoredPointsLowestFirstAndLeavesTheSettingsAsTheyAre) {
  const ManualCase &c = GetParam();
  const uint8_t bank = kBank[c.index];
  SeedCurveRegisters(board_.hwm, bank);
  S(c.index) = c.settings;

  FanProgramCurve(Channel(c.index), c.type);

  Ops expected(bank);
  HoldSteps(expected);
  // Only type 2 writes 0x67, right after the hold: an option value of 1 gives 10, while values 0
  // and 2 give 0.
  if (c.reg67) {
    expected.w(0x67, *c.reg67);
  }
  // The points are written in stored order without sorting. In UnorderedPointsAsStored, the
  // temperatures 60, 45, 50 reach the registers as they are.
  expected.w(0x21, c.t[0]).w(0x22, c.t[1]).w(0x23, c.t[2]).w(0x24, c.t[3]).w(0x35, 125);
  expected.w(0x27, c.d[0]).w(0x28, c.d[1]).w(0x29, c.d[2]).w(0x2A, c.d[3]).w(0x37, 255);
  SettleAndRestoreSteps(expected);
  EXPECT_TRUE(SameOps(expected, view()));

  // The only change a manual curve makes to the record is clearing Type2Flag on a type-3 header.
  FanHeaderSettings after = c.settings;
  if (c.type == 3) {
    after.Type2Flag = 0;
  }
  EXPECT_EQ(std::memcmp(&S(c.index), &after, sizeof(after)), 0);
}

// Records: mode, source, members, steps, unused, profile 3, then the type-3 points
// (highest first) and minimum, the type-2 points and minimum, the type-2 option.
INSTANTIATE_TEST_SUITE_P(
    Points, ManualCurve,
    ::testing::Values(
        ManualCase{"Type3",
                   0,
                   3,
                   {3, 0, 0, 0, 0, 2, 2, 0, 3, 75, 100, 60, 50, 40, 30, 20, 72, 92, 62, 82, 52, 72, 60, 1},
                   std::nullopt,
                   {40, 60, 75, 75},
                   {76, 127, 255, 255}},
        ManualCase{"Type2WithOption",
                   6,
                   2,
                   {2, 0, 0, 0, 0, 2, 2, 0, 3, 71, 91, 61, 81, 51, 71, 20, 70, 90, 50, 75, 35, 62, 60, 1},
                   10,
                   {35, 50, 70, 75},
                   {158, 191, 229, 255}},
        ManualCase{"Type2OptionValue2IsOff",
                   5,
                   2,
                   {2, 0, 0, 0, 0, 2, 2, 0, 3, 71, 91, 61, 81, 51, 71, 20, 70, 90, 50, 75, 35, 62, 60, 2},
                   0,
                   {35, 50, 70, 75},
                   {158, 191, 229, 255}},
        ManualCase{"UnorderedPointsAsStored",
                   1,
                   3,
                   {3, 0, 0, 0, 0, 2, 2, 0, 3, 50, 40, 45, 90, 60, 70, 20, 72, 92, 62, 82, 52, 72, 60, 0},
                   std::nullopt,
                   {60, 45, 50, 75},
                   {178, 229, 102, 255}},
        // Above 100 % a duty stops at full duty instead of wrapping (101 % would
        // give 1, 150 % 126, 255 % 138); the stored percentages stay.
        ManualCase{"Type3DutiesAbove100AreFull",
                   2,
                   3,
                   {3, 0, 0, 0, 0, 2, 2, 0, 3, 70, 101, 55, 150, 40, 255, 20, 72, 92, 62, 82, 52, 72, 60, 0},
                   std::nullopt,
                   {40, 55, 70, 75},
                   {255, 255, 255, 255}},
        ManualCase{"Type2DutiesAbove100AreFull",
                   3,
                   2,
                   {2, 0, 0, 0, 0, 2, 2, 0, 3, 71, 91, 61, 81, 51, 71, 20, 70, 200, 50, 101, 30, 100, 60, 0},
                   0,
                   {30, 50, 70, 75},
                   {255, 255, 255, 255}}),
    [](const auto &info) { return std::string(info.param.name); });

struct NoCurveCase {
  uint8_t type;
  uint8_t profile;
};
inline void PrintTo(const NoCurveCase &c, std::ostream *out) {
  *out << "type " << unsigned{c.type} << " profile " << unsigned{c.profile};
}

class UnknownProfile : public FanChannelTest, public ::testing::WithParamInterface<NoCurveCase> {};

// Profiles with no curve (type 3 profile 7, type 2 profiles 4 and 255) still hold the steps, wait
// 10 ms and restore them. Curve registers such as 0x21 and 0x37 keep their seeds.
TEST_P(UnknownProfile, OnlyHoldsAndRestoresTheStepRegisters) {
  const NoCurveCase &c = GetParam();
  SeedCurveRegisters(board_.hwm, 0x08);
  S(3).Profile = c.profile;
  S(3).Type2Flag = 1;

  FanProgramCurve(Channel(3), c.type);

  Ops expected(0x08);
  HoldSteps(expected);
  SettleAndRestoreSteps(expected);
  EXPECT_TRUE(SameOps(expected, view()));
  EXPECT_EQ(board_.hwm.reg(0x08, 0x21), 0x11);
  EXPECT_EQ(board_.hwm.reg(0x08, 0x37), 0x44);
}

INSTANTIATE_TEST_SUITE_P(Profiles, UnknownProfile,
                         ::testing::Values(NoCurveCase{3, 7}, NoCurveCase{2, 4}, NoCurveCase{2, 255}),
                         [](const auto &info) {
                           return "Type" + std::to_string(info.param.type) + "Profile" +
                                  std::to_string(info.param.profile);
                         });

// Other types return before the hold, so there are no register accesses and no stall. Type2Flag
// stays 1 even though profile 0 is a preset.
TEST_F(FanChannelTest, CurveOfATypeOtherThan2And3WritesNothingAndDoesNotWait) {
  S(1).Profile = 0;
  S(1).Type2Flag = 1;
  for (uint8_t type : {0, 1, 4, 0xFF}) {
    FanProgramCurve(Channel(1), type);
  }
  EXPECT_TRUE(noBusAccess());
  EXPECT_EQ(stallRecords(), 0u);
  EXPECT_EQ(emulation_.microseconds(), 0u);
  EXPECT_EQ(S(1).Type2Flag, 1);
}

class FullSpeed : public FanChannelTest, public ::testing::WithParamInterface<uint8_t> {};

// FanProgramFullSpeed takes a bank rather than a channel. It writes temperatures 0, 100, 100, 100,
// sets 0x35 ← 125 and all four duties to 255, and leaves out 0x37, which curves set to 255.
TEST_P(FullSpeed, WritesTheFullDutyCurveAndLeavesTheCriticalDuty) {
  const uint8_t bank = GetParam();
  SeedCurveRegisters(board_.hwm, bank);

  FanProgramFullSpeed(bank);

  Ops expected(bank);
  HoldSteps(expected);
  expected.w(0x21, 0).w(0x22, 100).w(0x23, 100).w(0x24, 100).w(0x35, 125);
  expected.w(0x27, 255).w(0x28, 255).w(0x29, 255).w(0x2A, 255);
  SettleAndRestoreSteps(expected);
  EXPECT_TRUE(SameOps(expected, view()));
  EXPECT_EQ(board_.hwm.reg(bank, 0x37), 0x44);
}

// std::to_string prints the bank in decimal, so the names are Bank2 and Bank10.
INSTANTIATE_TEST_SUITE_P(Banks, FullSpeed, ::testing::Values(uint8_t{0x02}, uint8_t{0x0A}),
                         [](const auto &info) { return "Bank" + std::to_string(info.param); });

}  // namespace
