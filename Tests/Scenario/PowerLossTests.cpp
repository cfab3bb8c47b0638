// A power loss during the EC update: what the EC region holds after a power loss at
// each point of the shipped update scenarios, the window without a complete EC
// firmware, real power cuts that stop the boot, and boardsim power-loss.
//
// The expected points are worked out by hand from the update's documented flash
// commands. Every command is one chip select; with the MXIC part's busy times
// (erase 4 status reads, program 2) the update sends, in order:
//
//   identification       read status, read id, read status           commands 1-3
//   erase at 0x20000     read status (protection), then for its one sector:
//                        write enable, erase, 5 status reads (busy on the first
//                        4, the 4th completes it), fast read of its first byte:
//                        8 commands                                   commands 4-12
//   erase from Start     read status, then 8 commands per sector: sector i's
//                        erase is command 15 + 8i and completes in 19 + 8i
//   program from Start   read status, then per page: write enable, program,
//                        3 status reads (the 2nd completes it), 256 fast reads:
//                        261 commands
//
// Through the EC's SPI master each register access is 3 port accesses (address
// high, address low, data), so a command costs: chip select and release 6 each,
// each byte sent 6 (transmit, then one control read: the master is never busy
// here), each byte received 3. Read status 27, write enable 18, erase 36, fast
// read 54, page program 1572 accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "BoardsimRun.h"
#include "PowerLoss.h"

namespace boardsim {
namespace {

using State = EcFlashState;
using testing_support::RunBoardsim;
using testing_support::RunBoardsimSeparately;

std::string ScenarioPath(const std::string &name) { return std::string(SCENARIO_DIR) + "/" + name + ".json"; }

// A shipped scenario applied to a new machine, not booted yet.
struct Prepared {
  sim::Scenario scenario;
  sim::Machine machine;
  explicit Prepared(const std::string &name) : scenario(sim::LoadScenario(ScenarioPath(name))) {
    sim::ApplyScenario(scenario, machine);
  }
};

// ---------------------------------------------------------------------------
// The states of the EC region

TEST(EcFlashStates, EachRegionIsJudgedByWhatItsBytesHold) {
  // Old firmware all 0x3C, the image all 0xA5.
  using Change = std::function<void(std::vector<uint8_t> &)>;
  const auto fill = [](uint32_t from, uint32_t to, uint8_t value) {
    return [=](std::vector<uint8_t> &r) { std::fill(r.begin() + from, r.begin() + to, value); };
  };
  const auto both = [](Change a, Change b) {
    return [=](std::vector<uint8_t> &r) {
      a(r);
      b(r);
    };
  };
  const auto at = [](uint32_t address, uint8_t value) { return [=](std::vector<uint8_t> &r) { r[address] = value; }; };
  const Change untouched = [](std::vector<uint8_t> &) {};
  const Change erased = [](std::vector<uint8_t> &r) { std::fill(r.begin(), r.end(), 0xFF); };
  const Change written = [](std::vector<uint8_t> &r) { std::fill(r.begin(), r.end(), 0xA5); };
  struct Case {
    const char *name;
    uint32_t start;
    bool image;
    Change change;
    State expected;
  };
  const Case cases[] = {
      {"untouched", 0, true, untouched, State::OldIntact},
      {"one sector erased", 0, true, fill(0, 0x1000, 0xFF), State::PartlyErased},
      {"one byte half-erased", 0, true, at(5, 0x3F), State::PartlyErased},
      {"erased", 0, true, erased, State::Erased},
      {"one page programmed", 0, true, both(erased, fill(0, 0x100, 0xA5)), State::PartlyProgrammed},
      {"one byte half-programmed", 0, true, both(erased, at(0, 0xF5)), State::PartlyProgrammed},
      {"every byte new", 0, true, written, State::NewComplete},
      {"a page programmed over the old firmware", 0, true, fill(0, 0x100, 0xA5), State::Mixed},
      {"a bit that a program left at 0", 0, true, both(written, at(100, 0x25)), State::Mixed},
      {"boot block kept, untouched", 0x2000, true, untouched, State::OldIntact},
      {"boot block kept, the rest erased", 0x2000, true, fill(0x2000, 0x20000, 0xFF), State::Erased},
      {"boot block kept, the rest new", 0x2000, true, fill(0x2000, 0x20000, 0xA5), State::NewComplete},
      {"boot block changed, the rest new", 0x2000, true, both(fill(0x2000, 0x20000, 0xA5), at(0x10, 0xFF)),
       State::Mixed},
      {"no image, erased", 0, false, erased, State::Erased},
      {"no image, one sector erased", 0, false, fill(0x1F000, 0x20000, 0xFF), State::PartlyErased},
      {"no image, every byte 0xA5", 0, false, written, State::Mixed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EcFirmwareLayout layout;
    layout.start = c.start;
    layout.oldFirmware.assign(kEcRegionBytes, 0x3C);
    if (c.image) {
      std::vector<uint8_t> image(kEcRegionBytes, 0xA5);
      std::fill_n(image.begin(), c.start, 0x3C);
      layout.newFirmware = image;
    }
    std::vector<uint8_t> region = layout.oldFirmware;
    c.change(region);

    EXPECT_EQ(EcFlashClassifier(layout, region).state(), c.expected);
    // The same, reached byte by byte from the old firmware.
    EcFlashClassifier following(layout, layout.oldFirmware);
    EXPECT_EQ(following.stateWith(0, region), c.expected);
    for (uint32_t address = 0; address < kEcRegionBytes; ++address) {
      following.set(address, region[address]);
    }
    EXPECT_EQ(following.state(), c.expected);
  }
}

TEST(EcFlashStates, ARegionThePartCannotHoldIsRefused) {
  sim::Scenario scenario;
  board::SpiFlash flash;
  flash.fit(board::SpiPartById(0x1F, 0x65));  // ATMEL 25F512B: 64 KiB
  EXPECT_THROW(EcUpdateLayout(scenario, flash), std::invalid_argument);
  flash.removePart();
  EXPECT_THROW(EcUpdateLayout(scenario, flash), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The shipped updates, power loss by power loss

// The flash commands at which a shipped update changes what a power loss leaves.
struct UpdateCase {
  const char *scenario;
  uint32_t start;
  uint64_t firstErase;      // the region's first erase is released: partly erased
  uint64_t lastErased;      // the last sector's erase completes in it: erased
  uint64_t firstProgram;    // the first page's program is released: partly programmed
  uint64_t lastProgrammed;  // the last page's program completes in it: new complete
  uint64_t commands;        // of the whole boot
  uint64_t windowAccesses;
};

// Decision 1, 32 sectors and 512 pages from 0. Sector 0's erase is command 15,
// sector 31's completes in command 19 + 8 * 31 = 267 and its check is 269; the
// program's protection check is 270, page p's program is 272 + 261p and completes
// in 274 + 261p: page 511 in 133645; its last fast read, 531 + 261 * 511 = 133902,
// ends the flash commands.
//
// Accesses from the erase of sector 0's release to the status byte that completes
// page 511: the rest of sector 0 (5 status reads and a fast read: 189), sectors
// 1-31 (31 * 243), the program's status read (27), pages 0-510 (511 * 15495), page
// 511's write enable, program and first status read (1617) and the completing
// status read's chip select, opcode and second byte's transmit write (15):
// 7927326.
//
// Decision 2 with the boot block kept, 30 sectors and 480 pages from 0x2000:
// sector 29's erase completes in 19 + 8 * 29 = 251, the program's protection check
// is 254, page p's program is 256 + 261p and completes in 258 + 261p: page 479 in
// 125277; the last command is 515 + 261 * 479 = 125534. Window: 189 + 29 * 243 + 27
// + 479 * 15495 + 1617 + 15 = 7431000 accesses.
const UpdateCase kUpdates[] = {
    {"ec-update", 0x0000, 15, 267, 272, 133645, 133902, 7927326},
    {"ec-update-direct", 0x2000, 15, 251, 256, 125277, 125534, 7431000},
};

void PrintTo(const UpdateCase &c, std::ostream *out) { *out << c.scenario; }

class ShippedUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(ShippedUpdate, EveryPowerLossPointAndTheWindowWithoutCompleteFirmware) {
  const UpdateCase &c = GetParam();
  Prepared boot(c.scenario);
  const PowerLossAnalysis analysis = AnalyzePowerLoss(boot.scenario, boot.machine);

  EXPECT_EQ(analysis.boot.stop, sim::Stop::Reset);
  EXPECT_EQ(analysis.layout.start, c.start);
  EXPECT_EQ(analysis.commands, c.commands);
  // Access and stall time are not compared.
  const PowerLossStep steps[] = {
      {0, 0, 0, FlashChange::BootStart, 0, State::OldIntact},
      {0, c.firstErase, 0, FlashChange::EraseStarts, c.start, State::PartlyErased},
      {0, c.lastErased, 0, FlashChange::SectorErased, 0x01F000, State::Erased},
      {0, c.firstProgram, 0, FlashChange::ProgramStarts, c.start, State::PartlyProgrammed},
      {0, c.lastProgrammed, 0, FlashChange::PageProgrammed, 0x01FF00, State::NewComplete},
  };
  ASSERT_EQ(analysis.steps.size(), std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(analysis.steps[i].afterCommand, steps[i].afterCommand);
    EXPECT_EQ(analysis.steps[i].change, steps[i].change);
    EXPECT_EQ(analysis.steps[i].address, steps[i].address);
    EXPECT_EQ(analysis.steps[i].state, steps[i].state);
    if (i > 0) {
      EXPECT_GT(analysis.steps[i].access, analysis.steps[i - 1].access);
    }
  }
  const CommandRun runs[] = {
      {0, c.firstErase - 1, 0, State::OldIntact},
      {c.firstErase, c.lastErased - 1, 0, State::PartlyErased},
      {c.lastErased, c.firstProgram - 1, 0, State::Erased},
      {c.firstProgram, c.lastProgrammed - 1, 0, State::PartlyProgrammed},
      {c.lastProgrammed, c.commands, 0, State::NewComplete},
  };
  const std::vector<CommandRun> got = CommandRuns(analysis);
  ASSERT_EQ(got.size(), std::size(runs));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(got[i].first, runs[i].first);
    EXPECT_EQ(got[i].last, runs[i].last);
    EXPECT_EQ(got[i].state, runs[i].state);
  }

  // One window: from the first erase in the region to the last page programmed.
  ASSERT_EQ(analysis.windows.size(), 1u);
  const RiskWindow &window = analysis.windows[0];
  EXPECT_EQ(window.opens.afterCommand, c.firstErase);
  ASSERT_TRUE(window.closes.has_value());
  EXPECT_EQ(window.closes->afterCommand, c.lastProgrammed);
  EXPECT_EQ(window.commands, c.lastProgrammed - c.firstErase);
  EXPECT_EQ(window.accesses, c.windowAccesses);
  EXPECT_EQ(window.accesses, window.closes->access - window.opens.access);
  EXPECT_EQ(window.stallMicroseconds, 0u);  // the update stalls nowhere between
  EXPECT_EQ(window.modeledNs(250), c.windowAccesses * 250);
  EXPECT_EQ(boot.machine.board.violationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShippedUpdate, ::testing::ValuesIn(kUpdates), [](const auto &info) {
  std::string name = info.param.scenario;
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
});

// ---------------------------------------------------------------------------
// Real power cuts

struct CutCase {
  const char *scenario;
  uint64_t afterCommand;
  State expected;
  // A byte of the region after the cut, worked out from the old firmware (what the
  // flash held before the boot) and the image.
  uint32_t address;
  std::function<uint8_t(uint8_t old, uint8_t image)> byte;
};

const CutCase kCuts[] = {
    // The erase at 0x20000 done, the region's first erase not sent yet.
    {"ec-update", 14, State::OldIntact, 0x000000, [](uint8_t old, uint8_t) { return old; }},
    // Sector 0's erase released and cut: its bytes half-way, sector 1 old.
    {"ec-update", 15, State::PartlyErased, 0x000FFF, [](uint8_t old, uint8_t) { return old | 0x0F; }},
    {"ec-update", 15, State::PartlyErased, 0x001000, [](uint8_t old, uint8_t) { return old; }},
    // Sector 31 erased within command 267.
    {"ec-update", 267, State::Erased, 0x01F000, [](uint8_t, uint8_t) { return 0xFF; }},
    // Page 0's program released and cut.
    {"ec-update", 272, State::PartlyProgrammed, 0x0000FF, [](uint8_t, uint8_t image) { return image | 0xF0; }},
    // Page 511 programmed within command 133645, before the end notice and the reset.
    {"ec-update", 133645, State::NewComplete, 0x01FFFF, [](uint8_t, uint8_t image) { return image; }},
    // The boot block stays old whatever the state.
    {"ec-update-direct", 15, State::PartlyErased, 0x001FFF, [](uint8_t old, uint8_t) { return old; }},
    {"ec-update-direct", 15, State::PartlyErased, 0x002000, [](uint8_t old, uint8_t) { return old | 0x0F; }},
    {"ec-update-direct", 256, State::PartlyProgrammed, 0x000000, [](uint8_t old, uint8_t) { return old; }},
};

void PrintTo(const CutCase &c, std::ostream *out) {
  *out << c.scenario << ", cut after flash command " << c.afterCommand;
}

class PowerCutRun : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCutRun, StopsTheBootAtTheCommandAndLeavesTheFlashAsTheAnalysisSays) {
  const CutCase &c = GetParam();
  Prepared boot(c.scenario);
  const sim::Scenario &scenario = boot.scenario;
  sim::Machine &machine = boot.machine;
  const std::vector<uint8_t> old = machine.board.ecFlash.bytes(0, kEcRegionBytes);

  const PowerCut cut = RunWithPowerCut(scenario, machine, c.afterCommand);

  ASSERT_TRUE(cut.happened);
  EXPECT_EQ(cut.endAccess, cut.access + 1);  // nothing after the access the power went in
  EXPECT_EQ(cut.boot.stop, sim::Stop::Halted);
  EXPECT_EQ(cut.boot.haltedIn, "EcUpdateDxe");
  EXPECT_FALSE(machine.board.powered());
  EXPECT_TRUE(machine.board.resetControl.requests().empty());
  std::vector<uint32_t> codes;
  for (const board::PostCodePort::Code &code : machine.board.postCodes.codes()) {
    codes.push_back(code.value);
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xEC70u), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xEC71u), 0);
  EXPECT_EQ(cut.state, c.expected);
  EXPECT_EQ(machine.board.ecFlash.byte(c.address), c.byte(old[c.address], (*scenario.ecImage)[c.address]));

  // The power back: the EC starts again, the flash as the cut left it.
  const std::vector<uint8_t> left = machine.board.ecFlash.bytes(0, kEcRegionBytes);
  machine.reboot();
  EXPECT_TRUE(machine.board.powered());
  EXPECT_EQ(machine.board.ec.pageReg(0, 0xD6), 0x00);
  EXPECT_EQ(machine.board.ecFlash.bytes(0, kEcRegionBytes), left);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutRun, ::testing::ValuesIn(kCuts), [](const auto &info) {
  std::string name = info.param.scenario;
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name + "After" + std::to_string(info.param.afterCommand) + "At" + std::to_string(info.param.address);
});

// The update given up before any erase (an unknown part) sends 17 flash commands
// and returns; a cut after the 17th still stops it, one after an 18th never comes.
TEST(PowerCutEdges, ACutPastTheLastCommandNeverHappensAndTheBootRunsOn) {
  for (const uint64_t after : {uint64_t{17}, uint64_t{18}}) {
    SCOPED_TRACE(after);
    Prepared boot("ec-unknown-flash");
    const PowerCut cut = RunWithPowerCut(boot.scenario, boot.machine, after);
    EXPECT_EQ(cut.happened, after == 17);
    EXPECT_EQ(cut.boot.stop, after == 17 ? sim::Stop::Halted : sim::Stop::Returned);
    EXPECT_EQ(boot.machine.board.powered(), after != 17);
    EXPECT_EQ(cut.state, State::OldIntact);
  }
  sim::Machine machine;
  EXPECT_THROW(RunWithPowerCut(sim::Scenario{}, machine, 0), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// boardsim power-loss

uint64_t Number(const std::string &text, const std::string &pattern) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, std::regex(pattern))) << pattern << "\n" << text;
  return match.size() > 1 ? std::stoull(match[1]) : 0;
}

TEST(BoardsimPowerLoss, ReportsTheTableAndAWindowWhoseFiguresAgree) {
  const auto run = RunBoardsimSeparately("power-loss " + ScenarioPath("ec-update") + " --access-cost 250ns");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string &out = run.out;
  for (const char *row : {"0 - 14 +[0-9]+  old firmware intact", "15 - 266 +[0-9]+  partly erased",
                          "267 - 271 +[0-9]+  erased", "272 - 133644 +[0-9]+  partly programmed",
                          "133645 - 133902 +[0-9]+  new firmware complete"}) {
    EXPECT_TRUE(std::regex_search(out, std::regex(row))) << row << "\n" << out;
  }
  const uint64_t opens = Number(out, R"(from access (\d+) \(flash command\s+15:)");
  const uint64_t closes = Number(out, R"(to access (\d+) \(flash command\s+133645:)");
  const uint64_t accesses = Number(out, R"(133630 flash commands, (\d+) accesses)");
  EXPECT_EQ(accesses, 7927326u);
  EXPECT_EQ(closes - opens, accesses);
  // 7927326 accesses at 250 ns: 1.9818315 s, shown to three decimals.
  EXPECT_NE(out.find("modeled time 1.982 s (250 ns per access, no stalls)"), std::string::npos) << out;
}

TEST(BoardsimPowerLoss, CutsThePowerWhenAsked) {
  const auto run = RunBoardsim("power-loss " + ScenarioPath("ec-update-direct") + " --cut-after 256");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::regex_search(run.text, std::regex(R"(Power cut during the release of flash command 256 \(access \d+\): the boot\s+stopped in EcUpdateDxe; no access followed)")))
      << run.text;
  EXPECT_NE(run.text.find("The EC region then holds: partly programmed"), std::string::npos) << run.text;
}

TEST(BoardsimPowerLoss, BadInputIsRefusedWithNothingOnStandardOutput) {
  const std::string noPart = ::testing::TempDir() + "/power-loss-no-part.json";
  std::ofstream(noPart) << R"({"name": "no part", "board": {"flash": {"part": null}}})";
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"power-loss " + noPart, "no EC flash part is fitted"},
      {"power-loss /nonexistent.json", "/nonexistent.json"},
      {"power-loss " + ScenarioPath("ec-update") + " --cut-after 0", "1 or more, got 0"},
      {"power-loss", "scenario is required"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = RunBoardsimSeparately(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  std::remove(noPart.c_str());
}

}  // namespace
}  // namespace boardsim
