// Every shipped scenario booted in this process, from its file in Scenarios/, with
// its key outcomes read off the machine afterwards: the flash part's contents, the
// reset requests and POST codes, how the boot ended, the fan channels' registers,
// the EC's registers and the variables. The expected values are worked out by hand
// from the drivers' documented behaviour and the scenario's settings.
#include <Guid/ZorvFanVariables.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sim/Scenario.h"

namespace {

// A shipped scenario, booted.
struct ShippedBoot {
  sim::Scenario scenario;
  sim::Machine machine;
  // The flash part's first 256 KiB (all of the EC's part) as the boot found them.
  static constexpr uint32_t kFlashKept = 0x40000;
  std::vector<uint8_t> flashBefore;
  std::vector<uint8_t> boardEventCopy;  // the board component's fan settings at the end of DXE
  sim::BootResult result;

  explicit ShippedBoot(const std::string &name) : scenario(sim::LoadScenario(std::string(SCENARIO_DIR) + "/" + name + ".json")) {
    sim::ApplyScenario(scenario, machine);
    if (const board::SpiPart *part = machine.board.ecFlash.part()) {
      flashBefore = machine.board.ecFlash.bytes(0, std::min(part->capacity, kFlashKept));
    }
    sim::BootObserver observer;
    observer.afterEndOfDxe = [this](sim::Boot &boot) {
      if (boot.boardEvent() != nullptr) {
        boardEventCopy = boot.boardEvent()->setupData();
      }
    };
    result = sim::RunScenarioBoot(scenario, machine, observer);
  }

  const sim::DriverRun &run(const std::string &driver) const {
    for (const sim::DriverRun &run : result.drivers) {
      if (run.name == driver) {
        return run;
      }
    }
    throw std::out_of_range(driver + " did not run");
  }
  std::vector<std::string> ecReceived() const {
    std::vector<std::string> texts;
    for (const auto &transaction : run("EcUpdateDxe").ecReceived) {
      texts.push_back(transaction.text());
    }
    return texts;
  }
  std::vector<uint8_t> flash(uint32_t address, uint32_t count) const {
    return machine.board.ecFlash.bytes(address, count);
  }
  std::vector<uint8_t> before(uint32_t address, uint32_t count) const {
    return {flashBefore.begin() + address, flashBefore.begin() + address + count};
  }
  std::vector<uint8_t> image(uint32_t offset, uint32_t count) const {
    return {scenario.ecImage->begin() + offset, scenario.ecImage->begin() + offset + count};
  }
  std::vector<uint8_t> variable(const char16_t *name) const {
    const uefi::Variable *found = machine.variables.find(name, gZorvFanVariableGuid);
    return found != nullptr ? found->data : std::vector<uint8_t>{};
  }
  uint8_t hwm(unsigned channel, uint8_t reg) const { return machine.board.hwm.reg(kBank[channel], reg); }
  uint8_t ecFan(unsigned channel, uint8_t reg) const { return machine.board.ec.fanReg(static_cast<uint8_t>(channel), reg); }

  static constexpr uint8_t kBank[7] = {0x02, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B};
};

// A channel's curve: T1..T4 (0x21..0x24), critical temperature (0x35), D1..D4
// (0x27..0x2A, percent * 255 / 100 truncated), register -> value.
using Registers = std::map<uint8_t, uint8_t>;
Registers Curve(uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4, uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4) {
  return {{0x21, t1}, {0x22, t2}, {0x23, t3}, {0x24, t4}, {0x35, 125}, {0x27, d1}, {0x28, d2}, {0x29, d3}, {0x2A, d4}};
}
// The full-duty curve: 0, 100, 100, 100 degrees, every duty 255.
const Registers kFullDuty = Curve(0, 100, 100, 100, 255, 255, 255, 255);
// The type-3 preset profile 1 of the default settings: 20, 65 + 5, 75, 80 degrees;
// 20 %, 70 %, 255, 255.
const Registers kType3Preset1 = Curve(20, 70, 75, 80, 51, 178, 255, 255);

Registers ChannelRegisters(const ShippedBoot &boot, unsigned channel, const Registers &which) {
  Registers actual;
  for (const auto &[reg, value] : which) {
    actual[reg] = boot.hwm(channel, reg);
  }
  return actual;
}

void ExpectNoViolations(const ShippedBoot &boot) { EXPECT_EQ(boot.machine.board.violationCount(), 0u); }

// How the EC update driver's run ended.
void ExpectEcUpdateReturned(const ShippedBoot &boot) {
  const sim::DriverRun &ec = boot.run("EcUpdateDxe");
  EXPECT_EQ(ec.stop, sim::Stop::Returned);
  EXPECT_EQ(ec.status, EFI_SUCCESS);
  EXPECT_EQ(boot.result.stop, sim::Stop::Returned);
  EXPECT_EQ(boot.result.haltedIn, "");
  EXPECT_TRUE(boot.result.notRun.empty());
  EXPECT_TRUE(boot.machine.board.resetControl.requests().empty());
}

// The update's end: POST codes 0xEC70, 0xEC71, 0xEC72, the write of 0x0E (full
// reset with CPU reset) to port 0xCF9, and the boot ends there: a reset, not a
// halt, and none of the scenario's events runs.
void ExpectUpdateEndedInReset(const ShippedBoot &boot) {
  const sim::DriverRun &ec = boot.run("EcUpdateDxe");
  EXPECT_EQ(ec.stop, sim::Stop::Reset);
  EXPECT_EQ(ec.postCodes, (std::vector<board::PostCodePort::Code>{{0xEC70, 16}, {0xEC71, 16}, {0xEC72, 16}}));
  EXPECT_EQ(ec.haltPostCode, std::optional<uint32_t>(0xEC72));
  const std::vector<board::ResetControl::Request> reset = {{0x0E, board::ResetControl::Kind::Full}};
  EXPECT_EQ(ec.resetRequests, reset);
  EXPECT_EQ(boot.machine.board.resetControl.requests(), reset);
  EXPECT_EQ(boot.result.stop, sim::Stop::Reset);
  EXPECT_EQ(boot.result.haltedIn, "EcUpdateDxe");
  EXPECT_EQ(boot.result.notRun, (std::vector<std::string>{"setup notify", "end of DXE", "ready to boot"}));
  // The power button stays off until the reset; the EC was told the update is
  // over (bit 0 of its update flags at 0x1814 cleared again).
  EXPECT_FALSE(boot.machine.board.pm1Enable.powerButtonEnabled());
  EXPECT_EQ(boot.machine.board.ec.memory.byte(0x1814) & 0x01, 0);
}

// ---------------------------------------------------------------------------

TEST(ShippedScenario, DefaultHasNoUpdateDueAndTheStandardCurves) {
  ShippedBoot boot("default");
  ExpectEcUpdateReturned(boot);
  const sim::DriverRun &ec = boot.run("EcUpdateDxe");
  EXPECT_TRUE(ec.handleSearches.empty());  // no image looked for
  EXPECT_TRUE(ec.postCodes.empty());
  EXPECT_TRUE(boot.machine.board.ecFlash.commands().empty());
  EXPECT_EQ(ChannelRegisters(boot, 0, kType3Preset1), kType3Preset1);
  EXPECT_EQ(boot.machine.board.ec.pageReg(0, 0xD6), 0x49);  // "Setup" asks for bit 3 at ready to boot
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, EcUpdateProgramsTheWholeImageAndResets) {
  ShippedBoot boot("ec-update");
  ExpectUpdateEndedInReset(boot);
  // Decision 1 (a firmware id other than the expected one): boot notification,
  // identity, second id, the EC registers of the update, then the start sequence.
  EXPECT_EQ(boot.ecReceived(), (std::vector<std::string>{"0xA2", "0xA1", "0xB5", "0x81 0xFF 0x02", "0x81 0x61 0x14",
                                                         "0x81 0xFF 0x00", "0xA2", "0xA0 0x01"}));
  // The 128 KiB image from address 0, the block at 0x20000 erased, the old
  // firmware above it untouched.
  EXPECT_EQ(boot.flash(0, 0x20000), boot.image(0, 0x20000));
  EXPECT_EQ(boot.flash(0x20000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
  EXPECT_EQ(boot.flash(0x21000, 0x1F000), boot.before(0x21000, 0x1F000));
  // The pattern by hand: i XOR i >> 8 XOR i >> 16 XOR seed (image 0xA5, old 0x11).
  EXPECT_EQ(boot.machine.board.ecFlash.byte(0x0000), 0xA5);
  EXPECT_EQ(boot.machine.board.ecFlash.byte(0x1234), 0x34 ^ 0x12 ^ 0xA5);
  EXPECT_EQ(boot.machine.board.ecFlash.byte(0x1FFFF), 0xFF ^ 0xFF ^ 0x01 ^ 0xA5);
  EXPECT_EQ(boot.machine.board.ecFlash.byte(0x21000), 0x00 ^ 0x10 ^ 0x02 ^ 0x11);
  // The warning on the 100 x 31 mode, which the console has as its mode 1.
  ASSERT_TRUE(boot.result.screen);
  EXPECT_EQ(boot.result.screen->columns, 100u);
  EXPECT_EQ(boot.result.screen->rows, 31u);
  EXPECT_EQ(boot.result.screen->lines[0], "BIOS is updating.");
  EXPECT_EQ(boot.result.screen->lines[1], "Do not shut down or reset the system to prevent system bootup failure.");
  // The fan driver ran before the update; the ready-to-boot handler never did.
  EXPECT_EQ(boot.run("FanControlDxe").stop, sim::Stop::Returned);
  EXPECT_EQ(boot.machine.board.ec.pageReg(0, 0xD6), 0x41);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, EcUpdateDirectKeepsTheBootBlockBelow0x2000) {
  ShippedBoot boot("ec-update-direct");
  ExpectUpdateEndedInReset(boot);
  const sim::DriverRun &ec = boot.run("EcUpdateDxe");
  // The EC takes no byte: the decision came from its memory (0xF5F8 = 0xBB).
  EXPECT_TRUE(ec.ecReceived.empty());
  // Two volumes were searched; the second holds the image.
  ASSERT_EQ(ec.handleSearches.size(), 1u);
  EXPECT_EQ(ec.handleSearches[0].handles, 2u);
  // 0xF5E4 = 2: the flash below 0x2000 keeps the EC's boot block; the image's bytes
  // from 0x2000 on are written at 0x2000; the block at 0x20000 is erased.
  EXPECT_EQ(boot.flash(0, 0x2000), boot.before(0, 0x2000));
  EXPECT_EQ(boot.machine.board.ecFlash.byte(0x0000), 0x11);
  EXPECT_EQ(boot.machine.board.ecFlash.byte(0x1FFF), 0xFF ^ 0x1F ^ 0x11);
  EXPECT_EQ(boot.flash(0x2000, 0x1E000), boot.image(0x2000, 0x1E000));
  EXPECT_EQ(boot.machine.board.ecFlash.byte(0x2000), 0x20 ^ 0xA5);
  EXPECT_EQ(boot.flash(0x20000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
  EXPECT_EQ(boot.flash(0x21000, 0x1F000), boot.before(0x21000, 0x1F000));
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, EcSilentHaltsWithPostCodeEc99) {
  ShippedBoot boot("ec-silent");
  const sim::DriverRun &ec = boot.run("EcUpdateDxe");
  EXPECT_EQ(ec.stop, sim::Stop::Halted);
  EXPECT_EQ(ec.haltPostCode, std::optional<uint32_t>(0xEC99));
  EXPECT_EQ(ec.postCodes, (std::vector<board::PostCodePort::Code>{{0xEC99, 16}}));
  EXPECT_TRUE(ec.resetRequests.empty());
  EXPECT_EQ(boot.result.stop, sim::Stop::Halted);
  EXPECT_EQ(boot.result.haltedIn, "EcUpdateDxe");
  EXPECT_EQ(boot.result.notRun, (std::vector<std::string>{"setup notify", "end of DXE", "ready to boot"}));
  // Nothing was sent to the flash, and no boot event ran (no ready-to-boot bit 3).
  EXPECT_TRUE(boot.machine.board.ecFlash.commands().empty());
  EXPECT_EQ(boot.flash(0, 0x40000), boot.flashBefore);
  EXPECT_EQ(boot.machine.board.ec.pageReg(0, 0xD6), 0x41);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, EcUnknownFlashLeavesTheFirmwareAndTheBootGoesOn) {
  ShippedBoot boot("ec-unknown-flash");
  // Nothing but identification and status reads reached the part, whose contents
  // are those it had.
  for (const board::SpiFlash::Command &command : boot.machine.board.ecFlash.commands()) {
    EXPECT_TRUE(command.opcode == 0x9F || command.opcode == 0x05) << command.text();
  }
  EXPECT_EQ(boot.flash(0, 0x21000), std::vector<uint8_t>(0x21000, 0x5A));
  // The update started (screen, 0xEC70, start sequence) and gave up at the part's
  // identification, before any erase: only 0xEC70, no reset.
  ExpectEcUpdateReturned(boot);
  EXPECT_EQ(boot.run("EcUpdateDxe").postCodes, (std::vector<board::PostCodePort::Code>{{0xEC70, 16}}));
  EXPECT_NE(boot.run("EcUpdateDxe").console.find("BIOS is updating."), std::string::npos);
  // The board is put back: the power button works again, the EC's update flag is
  // cleared, the warning is cleared off the screen.
  EXPECT_TRUE(boot.machine.board.pm1Enable.powerButtonEnabled());
  EXPECT_EQ(boot.machine.board.ec.memory.byte(0x1814) & 0x01, 0);
  ASSERT_TRUE(boot.result.screen);
  for (const std::string &line : boot.result.screen->lines) {
    EXPECT_EQ(line, "");
  }
  // The boot went on to its events: ready to boot set bit 3 of EC register 0xD6.
  EXPECT_EQ(boot.machine.board.ec.pageReg(0, 0xD6), 0x49);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, PchLpDetectsEveryHeaderAsType2) {
  ShippedBoot boot("pch-lp");
  // Every detect pad is invalid on the LP series: type 2 everywhere, every
  // type-select line low, and the changed types are stored.
  EXPECT_EQ(boot.variable(u"ZorvFanSetupFeatures"),
            (std::vector<uint8_t>{2, 0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0}));
  for (uint8_t line : {71, 50, 54, 26, 44, 34, 35}) {
    EXPECT_FALSE(boot.machine.board.superIo.lineLevel(line)) << "line " << int{line};
  }
  // Channels 0..4 (control mode 1) change type, so their profile becomes 0: the
  // type-2 preset 0 curve, 30, 70, 70, 75 degrees, 60 %, 100 %, 255, 255, and the
  // EC minimum of type 2, 60 % = 153.
  const Registers type2Preset0 = Curve(30, 70, 70, 75, 153, 255, 255, 255);
  for (unsigned channel = 0; channel < 5; ++channel) {
    EXPECT_EQ(ChannelRegisters(boot, channel, type2Preset0), type2Preset0) << "channel " << channel;
    EXPECT_EQ(boot.ecFan(channel, 0x5B), 153) << "channel " << channel;
    EXPECT_EQ(boot.variable(u"ZorvBrezSetupData").at(channel * 24 + 0x08), 0) << "channel " << channel;
  }
  // The pumps keep their manual type-2 curve: (30, 70 %), (45, 90 %), (60, 100 %).
  const Registers pump = Curve(30, 45, 60, 75, 178, 229, 255, 255);
  EXPECT_EQ(ChannelRegisters(boot, 5, pump), pump);
  ExpectEcUpdateReturned(boot);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, TunedRaisesEachHeadersDutiesToItsOwnMinimum) {
  ShippedBoot boot("tuned");
  // Channels 0..4: manual type-3 points (35, 10 %), (55, 40 %), (70, 90 %) with the
  // tuned minimums 25, 30, 35, 40 and 45 %: the lowest duty rises to the minimum,
  // the middle one too where the minimum is above 40 %.
  const uint8_t minimum[5] = {63, 76, 89, 102, 114};  // 25 % .. 45 % of 255
  const uint8_t middle[5] = {102, 102, 102, 102, 114};
  const std::vector<uint8_t> settings = boot.variable(u"ZorvBrezSetupData");
  ASSERT_EQ(settings.size(), 312u);
  for (unsigned channel = 0; channel < 5; ++channel) {
    const Registers curve = Curve(35, 55, 70, 75, minimum[channel], middle[channel], 229, 255);
    EXPECT_EQ(ChannelRegisters(boot, channel, curve), curve) << "channel " << channel;
    EXPECT_EQ(boot.ecFan(channel, 0x5B), minimum[channel]) << "channel " << channel;
    EXPECT_EQ(settings[channel * 24 + 0x0E], 25 + 5 * channel) << "Type3Duty1 of record " << channel;
  }
  // The pumps: manual type-2 points (30, 40 %), (50, 60 %), (70, 100 %) with the
  // tuned minimums 65 % and 70 %.
  const Registers pump5 = Curve(30, 50, 70, 75, 165, 165, 255, 255);
  const Registers pump6 = Curve(30, 50, 70, 75, 178, 178, 255, 255);
  EXPECT_EQ(ChannelRegisters(boot, 5, pump5), pump5);
  EXPECT_EQ(ChannelRegisters(boot, 6, pump6), pump6);
  EXPECT_EQ(settings[5 * 24 + 0x15], 65);
  EXPECT_EQ(settings[6 * 24 + 0x13], 70);
  // Every detected type as stored: the feature record is not written.
  EXPECT_EQ(boot.variable(u"ZorvFanSetupFeatures"),
            (std::vector<uint8_t>{3, 0, 3, 3, 3, 3, 2, 2, 0, 0, 0, 0, 0, 0}));
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, MultiSourceLeavesOutTheSensorWithoutReading) {
  ShippedBoot boot("multi-source");
  // Channel 1 (bank 0x01), members 0 (the chip's code 0x1C), 5 (sensor 7379, which
  // reads) and 7 (sensor 7387, which does not).
  EXPECT_EQ(boot.hwm(1, 0x00) & 0x1F, 0x1C);
  EXPECT_EQ(boot.hwm(1, 0x1D) & 0x1F, 0x0B);  // an EC-side member
  EXPECT_EQ(boot.hwm(1, 0x1E) & 0x1F, 0x00);  // the missing sensor
  EXPECT_EQ(boot.hwm(1, 0x1F) & 0x01, 0x01);  // several sources
  EXPECT_EQ(boot.ecFan(1, 0x44), 0x00);
  EXPECT_EQ(boot.ecFan(1, 0x45), 0x4D);
  EXPECT_EQ(boot.ecFan(1, 0x46), 0x0F);
  EXPECT_EQ(boot.ecFan(1, 0x47), 0x00);
  EXPECT_EQ(boot.ecFan(1, 0x5A) & 0x01, 0x01);
  // The board is told of the missing sensor, once: event code 7387 + 2.
  ASSERT_EQ(boot.result.boardEvents.size(), 1u);
  EXPECT_EQ(boot.result.boardEvents[0].record.Signature, 0x1C991800u);
  EXPECT_EQ(boot.result.boardEvents[0].record.EventCode, 7389);
  EXPECT_EQ(boot.result.boardEvents[0].argument1, 1);
  EXPECT_EQ(boot.result.boardEvents[0].argument2, 1);
  // Channel 0 keeps a single source.
  EXPECT_EQ(boot.hwm(0, 0x1F) & 0x01, 0x00);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, S3ResumeRestoresTheRecordedRegisters) {
  ShippedBoot boot("s3-resume");
  EXPECT_TRUE(boot.result.resumed);
  EXPECT_EQ(boot.result.s3Script.size(), 709u);
  // Recorded: the curves and step registers come back as the boot left them, the
  // bank register as the plain number of the last bank recorded.
  EXPECT_EQ(ChannelRegisters(boot, 0, kType3Preset1), kType3Preset1);
  EXPECT_EQ(boot.hwm(0, 0x66), 0x99);
  EXPECT_EQ(boot.machine.board.hwm.bankSelect(), 0x0B);
  // The type-select lines: high for the fans, low for the pumps.
  EXPECT_TRUE(boot.machine.board.superIo.lineLevel(71));
  EXPECT_FALSE(boot.machine.board.superIo.lineLevel(34));
  // Not recorded: registers 0x36 and 0x37 (1 and 0xFF after the start-up set) are
  // back at their power-on value 0.
  EXPECT_EQ(boot.hwm(0, 0x36), 0x00);
  EXPECT_EQ(boot.hwm(0, 0x37), 0x00);
  // The EC kept its state through S3.
  EXPECT_EQ(boot.machine.board.ec.pageReg(0, 0xD6), 0x49);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, FullSpeedGivesTheFullDutyCurve) {
  ShippedBoot boot("full-speed");
  // The CPU fan by the feature switch: source, step times and output type as its
  // settings say, then the full-duty curve, which leaves 0x37 at its start-up 0xFF.
  EXPECT_EQ(ChannelRegisters(boot, 0, kFullDuty), kFullDuty);
  EXPECT_EQ(boot.hwm(0, 0x37), 0xFF);
  EXPECT_EQ(boot.hwm(0, 0x00) & 0x1F, 0x1C);
  EXPECT_EQ(boot.hwm(0, 0x66), 0x99);
  EXPECT_EQ(boot.ecFan(0, 0x44), 0x0B);
  EXPECT_EQ(boot.ecFan(0, 0x5B), 51);
  // Chassis Fans 1 and 2, control mode 0: the full-duty curve and nothing else; the
  // step registers keep their start-up zeros and the EC gets no source, only the
  // detected type's minimum duty (type 3, 20 %).
  for (unsigned channel : {1u, 2u}) {
    EXPECT_EQ(ChannelRegisters(boot, channel, kFullDuty), kFullDuty) << "channel " << channel;
    EXPECT_EQ(boot.hwm(channel, 0x03), 0x00) << "channel " << channel;
    EXPECT_EQ(boot.hwm(channel, 0x66), 0x00) << "channel " << channel;
    EXPECT_EQ(boot.ecFan(channel, 0x47), 0x00) << "channel " << channel;
    EXPECT_EQ(boot.ecFan(channel, 0x5B), 51) << "channel " << channel;
  }
  // The other fans keep their preset curve.
  EXPECT_EQ(ChannelRegisters(boot, 3, kType3Preset1), kType3Preset1);
  // The setup notify cleared the CPU fan's control mode in the board component's
  // copy of the settings.
  ASSERT_EQ(boot.boardEventCopy.size(), 312u);
  EXPECT_EQ(boot.boardEventCopy[0], 0);
  EXPECT_EQ(boot.boardEventCopy[24], 0);  // Chassis Fan 1's own setting
  EXPECT_EQ(boot.boardEventCopy[72], 1);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, TunedSilentCorrectsTheSettingsAndResumes) {
  ShippedBoot boot("tuned-silent");
  EXPECT_TRUE(boot.result.resumed);
  // Channel 0 in control mode 0: the full-duty curve, EC minimum 25 % = 63.
  EXPECT_EQ(ChannelRegisters(boot, 0, kFullDuty), kFullDuty);
  EXPECT_EQ(boot.ecFan(0, 0x5B), 63);
  // Channel 1, detected type 2: points cut to 75 degrees and raised to 35 %.
  const Registers type2 = Curve(65, 75, 75, 75, 89, 127, 255, 255);
  EXPECT_EQ(ChannelRegisters(boot, 1, type2), type2);
  EXPECT_EQ(boot.machine.board.hwm.bankSelect(), 0x0B);
  ExpectEcUpdateReturned(boot);
  ExpectNoViolations(boot);
}

TEST(ShippedScenario, EcUpdateDueFindsNoImage) {
  ShippedBoot boot("ec-update-due");
  ExpectEcUpdateReturned(boot);
  const sim::DriverRun &ec = boot.run("EcUpdateDxe");
  EXPECT_EQ(boot.ecReceived(), (std::vector<std::string>{"0xA2", "0xA1", "0xB5"}));
  ASSERT_EQ(ec.handleSearches.size(), 1u);
  EXPECT_EQ(ec.handleSearches[0].status, EFI_NOT_FOUND);
  EXPECT_TRUE(ec.postCodes.empty());
  EXPECT_TRUE(boot.machine.board.ecFlash.commands().empty());
  ExpectNoViolations(boot);
}

// Every scenario file shipped has its test above, a name equal to its file name and
// a description on one line.
TEST(ShippedScenario, EveryFileIsTestedAndDescribed) {
  const std::set<std::string> tested = {"default",  "ec-update",    "ec-update-direct", "ec-silent",
                                        "ec-unknown-flash", "pch-lp", "tuned", "multi-source",
                                        "s3-resume", "full-speed", "tuned-silent", "ec-update-due"};
  std::set<std::string> shipped;
  for (const auto &entry : std::filesystem::directory_iterator(SCENARIO_DIR)) {
    const std::string file = entry.path().filename().string();
    if (entry.path().extension() != ".json" || file.ends_with(".schema.json")) {
      continue;
    }
    shipped.insert(entry.path().stem().string());
    const sim::Scenario scenario = sim::LoadScenario(entry.path().string());
    EXPECT_EQ(scenario.name, entry.path().stem().string());
    EXPECT_FALSE(scenario.description.empty()) << file;
    EXPECT_EQ(scenario.description.find('\n'), std::string::npos) << file;
  }
  EXPECT_EQ(shipped, tested);
}

}  // namespace
