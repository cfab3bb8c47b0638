// The EC update driver in whole scenario boots of its host image on the simulated
// board: the update decision for each kind of EC answer, the boot-mode gate, and the
// halt on an EC state the driver does not know, which stops the whole boot.
//
// The decision is read off what the boot shows: an update that is due looks for
// the EC image in the firmware volumes (this board has none: EFI_NOT_FOUND), one
// that is not due looks for nothing, and an unknown EC state halts with POST code
// 0xEC99. Port 0xEB counts the EC waits: the driver writes it only while it waits,
// 60 writes after each status read that did not show what it waits for, so a wait
// that runs out costs 1024 x 60 = 61440 writes, and a memory-window read 3 x 60.
#include <Protocol/FirmwareVolume2.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardsimRun.h"
#include "EcUpdateReport.h"
#include "Sim/Scenario.h"

namespace {

using testing_support::Output;
using testing_support::RunBoardsim;

constexpr uint64_t kWaitRunOut = 1024 * 60;
constexpr uint64_t kWindowRead = 3 * 60;

// Whole commands as the EC logs them.
const std::vector<std::string> kIdentified = {"0xA2", "0xA1", "0xB5"};
const std::vector<std::string> kIdentifiedAndStateRead = {"0xA2", "0xA1", "0xB5", "0x81 0xFF 0x00", "0x80 0xDF"};

// A boot of a scenario given as JSON text, with its trace recorded.
struct ScenarioBoot {
  sim::Machine machine;
  sim::BootResult result;

  explicit ScenarioBoot(const std::string &json, std::span<const sim::DriverImage> drivers = sim::kDrivers) {
    const sim::Scenario scenario = sim::ParseScenario(json, "test scenario");
    sim::ApplyScenario(scenario, machine);
    machine.board.trace.setEnabled(true);
    result = sim::RunScenarioBoot(scenario, machine, {}, drivers);
  }

  const sim::DriverRun *run(const std::string &name) const {
    for (const sim::DriverRun &run : result.drivers) {
      if (run.name == name) {
        return &run;
      }
    }
    return nullptr;
  }
  std::vector<std::string> ecReceived(const sim::DriverRun &run) const {
    std::vector<std::string> texts;
    for (const auto &transaction : run.ecReceived) {
      texts.push_back(transaction.text());
    }
    return texts;
  }
};

// Table rows are shown by name in test listings.
template <typename Row>
  requires requires(const Row &row) { row.name; }
void PrintTo(const Row &row, std::ostream *out) {
  *out << row.name;
}

bool IsFirmwareVolume(const std::optional<EFI_GUID> &guid) {
  return guid && std::memcmp(&*guid, &gEfiFirmwareVolume2ProtocolGuid, sizeof(EFI_GUID)) == 0;
}

// ---------------------------------------------------------------------------
// The decision for each kind of EC answer.

// What the documents decide for the row: 0 no update, 1 update, 2 update with the
// short start, or the halt.
enum class Decision { None, Update, UpdateDirect, Halt };

struct MemoryRead {
  uint16_t address;
  uint8_t value;
  bool operator==(const MemoryRead &) const = default;
};

struct DecisionRow {
  const char *name;
  const char *ec;  // the scenario's "board": {"ec": ...}
  Decision decision;
  std::vector<std::string> received;  // what the EC logs, in order
  std::vector<MemoryRead> memoryReads;  // through the channel-4 window
  uint64_t delayWrites;
};

class EcDecision : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(EcDecision, BootShowsTheDecisionAndTheEcRecordsWhatItReceived) {
  const DecisionRow &row = GetParam();
  ScenarioBoot boot(std::string(R"({"board": {"ec": )") + row.ec + "}}");

  const sim::DriverRun *ec = boot.run("EcUpdateDxe");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(boot.ecReceived(*ec), row.received);
  std::vector<MemoryRead> reads;
  for (const auto &read : boardsim::ViewEcHost(boot.machine.board.trace, ec->firstAccess, ec->endAccess).memoryReads) {
    EXPECT_EQ(read.channel, 4u);
    reads.push_back({read.address, read.value});
  }
  EXPECT_EQ(reads, row.memoryReads);
  EXPECT_EQ(boot.machine.board.delayPort.writes(), row.delayWrites);
  EXPECT_EQ(ec->console, "");
  EXPECT_EQ(boot.machine.board.violationCount(), 0u);

  switch (row.decision) {
    case Decision::None:
      EXPECT_EQ(ec->stop, sim::Stop::Returned);
      EXPECT_EQ(ec->status, EFI_SUCCESS);
      EXPECT_TRUE(ec->handleSearches.empty());
      EXPECT_TRUE(ec->postCodes.empty());
      break;
    case Decision::Update:
    case Decision::UpdateDirect:
      // The update looks for its image once, finds no firmware volume and returns;
      // the entry point still succeeds.
      EXPECT_EQ(ec->stop, sim::Stop::Returned);
      EXPECT_EQ(ec->status, EFI_SUCCESS);
      ASSERT_EQ(ec->handleSearches.size(), 1u);
      EXPECT_EQ(ec->handleSearches[0].searchType, ByProtocol);
      EXPECT_TRUE(IsFirmwareVolume(ec->handleSearches[0].protocol));
      EXPECT_EQ(ec->handleSearches[0].status, EFI_NOT_FOUND);
      EXPECT_TRUE(ec->postCodes.empty());
      break;
    case Decision::Halt:
      EXPECT_EQ(ec->stop, sim::Stop::Halted);
      EXPECT_EQ(ec->haltPostCode, std::optional<uint32_t>(0xEC99));
      EXPECT_TRUE(ec->handleSearches.empty());
      EXPECT_EQ(ec->postCodes, (std::vector<board::PostCodePort::Code>{{0xEC99, 16}}));
      EXPECT_EQ(boot.result.haltedIn, "EcUpdateDxe");
      break;
  }
  if (row.decision != Decision::Halt) {
    EXPECT_EQ(boot.result.haltedIn, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EcDecision,
    ::testing::Values(
        DecisionRow{"ExpectedIdAndCurrentState",
                    R"({"firmwareId": "KVFW-PLT-0507", "registers": [{"register": "0xDF", "value": "0x02"}]})",
                    Decision::None, kIdentifiedAndStateRead, {}, 0},
        DecisionRow{"ExpectedIdAndOtherState",
                    R"({"firmwareId": "KVFW-PLT-0507", "registers": [{"register": "0xDF", "value": "0x01"}]})",
                    Decision::Update, kIdentifiedAndStateRead, {}, 0},
        // The 0xDF read runs out: no evidence that the EC needs reprogramming.
        DecisionRow{"ExpectedIdAndStateNeverAnswered",
                    R"({"firmwareId": "KVFW-PLT-0507", "answersRegisterReads": false})", Decision::None,
                    kIdentifiedAndStateRead, {}, kWaitRunOut},
        // '0' '0' at bytes 9 and 10 wins over everything else: no register access.
        DecisionRow{"ZerosAtBytes9And10",
                    R"({"firmwareId": "KVFW-PLT-0017", "registers": [{"register": "0xDF", "value": "0x01"}]})",
                    Decision::None, kIdentified, {}, 0},
        DecisionRow{"ZerosAtBytes9And10AmongOtherBytes",
                    R"({"firmwareId": {"hex": "FF FF FF FF FF FF FF FF FF 30 30 FF FF FF FF FF"}})", Decision::None,
                    kIdentified, {}, 0},
        DecisionRow{"DifferentId", R"({"firmwareId": "KVFW-PLT-0419"})", Decision::Update, kIdentified, {}, 0},
        DecisionRow{"ExpectedIdFollowedByMore", R"({"firmwareId": "KVFW-PLT-0507-B"})", Decision::None,
                    kIdentifiedAndStateRead, {}, 0},
        // Twelve bytes and no 0x00: the wait for the 13th runs out, and the cleared
        // buffer has 0x00 where the expected id has '7'.
        DecisionRow{"ShortReply", R"({"firmwareId": {"hex": "4B 56 46 57 2D 50 4C 54 2D 30 35 30"}})",
                    Decision::Update, kIdentified, {}, kWaitRunOut},
        DecisionRow{"AcceptedWithoutReplyByte", R"({"firmwareId": null})", Decision::Update, kIdentified, {},
                    kWaitRunOut},
        // Reading ends after the 16th byte: no wait for a 17th.
        DecisionRow{"SixteenNonZeroBytes", R"({"firmwareId": "KVFW-PLT-0507XYZ"})", Decision::None,
                    kIdentifiedAndStateRead, {}, 0},
        // The EC takes no byte: the wait after 0xA2 and the waits before 0xA1 and
        // 0xB5 run out, then the driver reads EC memory 0xF5F8.
        DecisionRow{"CommandNotAcceptedUpdateAsked",
                    R"({"inputLatency": "never", "memory": [{"address": "0xF5F8", "value": "0xEC"}]})",
                    Decision::Update, {}, {{0xF5F8, 0xEC}}, 3 * kWaitRunOut + kWindowRead},
        DecisionRow{"CommandNotAcceptedShortUpdateAsked",
                    R"({"inputLatency": "never", "memory": [{"address": "0xF5F8", "value": "0xBB"}]})",
                    Decision::UpdateDirect, {}, {{0xF5F8, 0xBB}}, 3 * kWaitRunOut + kWindowRead},
        DecisionRow{"CommandNotAcceptedUnknownState",
                    R"({"inputLatency": "never", "memory": [{"address": "0xF5F8", "value": "0x00"}]})",
                    Decision::Halt, {}, {{0xF5F8, 0x00}}, 3 * kWaitRunOut + kWindowRead}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The boot-mode gate.

struct GateRow {
  const char *name;
  const char *bootMode;             // as the scenario gives it
  sim::HandOffBootMode handedOver;  // in the boot's HOB list
  bool checks;                      // the EC driver checks the EC
};

class EcBootModeGate : public ::testing::TestWithParam<GateRow> {};

TEST_P(EcBootModeGate, FlashUpdateAndRecoveryBootsLeaveTheEcAlone) {
  ScenarioBoot boot(std::string(R"({"boot": {"bootMode": )") + GetParam().bootMode + "}}");
  const GateRow &row = GetParam();
  EXPECT_EQ(boot.result.bootMode, row.handedOver);
  const sim::DriverRun *ec = boot.run("EcUpdateDxe");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(ec->stop, sim::Stop::Returned);
  EXPECT_EQ(ec->status, EFI_SUCCESS);
  EXPECT_EQ(ec->console, "");
  EXPECT_TRUE(ec->handleSearches.empty());
  if (row.checks) {
    // The EC's device is made and the whole check runs; the EC's firmware is current.
    EXPECT_EQ(ec->callCount(uefi::Service::AllocatePool), 1u);
    EXPECT_EQ(boot.ecReceived(*ec), kIdentifiedAndStateRead);
  } else {
    EXPECT_EQ(ec->accesses(), 0u);
    EXPECT_EQ(ec->callCount(uefi::Service::AllocatePool), 0u);
    EXPECT_TRUE(ec->ecReceived.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BootModes, EcBootModeGate,
                         ::testing::Values(GateRow{"FlashUpdate", R"("0x12")", 0x12, false},
                                           GateRow{"Recovery", "32", 0x20, false},
                                           GateRow{"S3Resume", R"("0x11")", 0x11, true},
                                           GateRow{"NoHobListCountsAsFullConfiguration", "null", std::nullopt, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The halt stops the boot.

// An EC that takes no command and whose memory asks for nothing known, on a board
// whose "Setup" asks for EC option bit 3 at ready to boot, with every event of the
// boot asked for.
constexpr const char *kHaltingBoot = R"({
  "board": {"ec": {"inputLatency": "never", "memory": [{"address": "0xF5F8", "value": "0x00"}],
                   "registers": [{"register": "0xD6", "value": "0x41"}]}},
  "variables": [{"name": "Setup", "size": 2226, "set": {"0x81F": 1}}],
  "boot": {"setupNotify": true, "endOfDxe": true, "readyToBoot": 2, "s3Resume": true}})";

TEST(EcHalt, NothingOfTheBootRunsAfterIt) {
  ScenarioBoot boot(kHaltingBoot);

  ASSERT_EQ(boot.result.drivers.size(), 2u);
  EXPECT_EQ(boot.result.drivers[0].stop, sim::Stop::Returned);
  const sim::DriverRun &ec = boot.result.drivers[1];
  EXPECT_EQ(ec.name, "EcUpdateDxe");
  EXPECT_EQ(ec.stop, sim::Stop::Halted);
  EXPECT_EQ(boot.result.haltedIn, "EcUpdateDxe");
  EXPECT_EQ(boot.result.notRun,
            (std::vector<std::string>{"setup notify", "end of DXE", "ready to boot", "ready to boot", "S3 resume"}));
  // The POST code is the last access of the whole boot.
  const std::vector<board::TraceRecord> accesses = boot.machine.board.trace.accesses();
  ASSERT_FALSE(accesses.empty());
  EXPECT_EQ(accesses.back().addr, 0x80u);
  EXPECT_TRUE(accesses.back().write);
  EXPECT_EQ(accesses.back().width, 16);
  EXPECT_EQ(accesses.back().value, 0xEC99u);
  EXPECT_EQ(accesses.back().seq, ec.endAccess - 1);
  EXPECT_EQ(boot.machine.board.trace.accessCount(), ec.endAccess);
  // No end of DXE (no boot script), no ready to boot (bit 3 of 0xD6 stays clear), no
  // resume.
  EXPECT_TRUE(boot.result.s3Script.empty());
  EXPECT_EQ(boot.machine.board.ec.pageReg(0, 0xD6), 0x41);
  EXPECT_FALSE(boot.result.resumed);
}

TEST(EcHalt, LaterDriverNeverStarts) {
  const sim::DriverImage ecFirst[] = {{"EcUpdateDxe", "EcUpdateEntryPoint"}, {"FanControlDxe", "FanControlEntryPoint"}};
  ScenarioBoot boot(kHaltingBoot, ecFirst);

  ASSERT_EQ(boot.result.drivers.size(), 1u);
  EXPECT_EQ(boot.result.drivers[0].stop, sim::Stop::Halted);
  EXPECT_EQ(boot.result.notRun.front(), "FanControlDxe");
  // The fan driver would have opened the Super I/O's configuration first of all.
  for (const board::TraceRecord &access : boot.machine.board.trace.accesses()) {
    EXPECT_NE(access.addr, 0x2Eu) << "access " << access.seq;
  }
}

TEST(EcHalt, HaltedBootRefusesToRunAnythingElse) {
  sim::Machine machine;
  sim::ApplyScenario(sim::ParseScenario(kHaltingBoot, "test scenario"), machine);
  sim::Boot boot(machine);
  EXPECT_EQ(boot.startDriver("EcUpdateDxe"), EFI_ABORTED);
  ASSERT_TRUE(boot.halted());
  const uint64_t accesses = machine.board.trace.accessCount();
  const uint64_t calls = boot.uefi().callCount(uefi::Service::LocateProtocol);

  EXPECT_THROW(boot.startDriver("FanControlDxe"), std::logic_error);
  EXPECT_THROW(boot.installSetupNotify(), std::logic_error);
  EXPECT_THROW(boot.signalEndOfDxe(), std::logic_error);
  EXPECT_THROW(boot.signalReadyToBoot(), std::logic_error);

  EXPECT_EQ(machine.board.trace.accessCount(), accesses);
  EXPECT_EQ(boot.uefi().callCount(uefi::Service::LocateProtocol), calls);
  EXPECT_EQ(boot.runs().size(), 1u);
}

TEST(EcHalt, ReportSaysWhereTheBootStoppedAndWhatNeverRan) {
  const std::string path = ::testing::TempDir() + "/boardsim-halt-" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << kHaltingBoot;
  const Output out = RunBoardsim("boot " + path + " --s3");
  std::remove(path.c_str());
  ASSERT_EQ(out.exitCode, 0) << out.text;

  EXPECT_NE(out.text.find("\nBoot: halted in EcUpdateDxe's dead loop, POST code 0xEC99\n"
                          "  ran: FanControlDxe, EcUpdateDxe\n"
                          "  not run: setup notify, end of DXE, ready to boot x2, S3 resume\n"),
            std::string::npos)
      << out.text;
  EXPECT_NE(out.text.find("\nEcUpdateDxe entry point: halted in its dead loop, POST code 0xEC99 on port 0x80\n"
                          "  boot mode     0x0 (BOOT_WITH_FULL_CONFIGURATION), from the HOB list\n"
                          "  0xA1 reply    not asked (command 0xA1 never written)\n"
                          "  0xB5 reply    not asked (command 0xB5 never written)\n"
                          "  EC registers  none read\n"
                          "  EC memory     read 0xF5F8 = 0x00\n"
                          "  EC received   nothing\n"
                          "  decision      halted with POST code 0xEC99\n"
                          "  POST codes    0xEC99\n"),
            std::string::npos)
      << out.text;
  EXPECT_EQ(out.text.find("S3 boot script"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("S3 resume:"), std::string::npos) << out.text;
}

}  // namespace
