// The EC-side scenario keys as they reach the machine and the boot: the EC's named
// register and memory bytes, the flash part (by name, by id, none), its contents
// (including a file beside the scenario) and faults, the SPI master's transfer
// time, the EC image and the firmware volumes that hold it, and the console.
#include <Guid/EcFirmwareImage.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Sim/Scenario.h"

namespace {

namespace fs = std::filesystem;

// A scenario given as JSON text, applied to a fresh machine.
struct Applied {
  sim::Scenario scenario;
  sim::Machine machine;
  explicit Applied(const std::string &json) : scenario(sim::ParseScenario(json, "test scenario")) {
    sim::ApplyScenario(scenario, machine);
  }
};

// A folder of its own for files beside a scenario, removed afterwards.
class ScenarioFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("boardsim-keys-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string write(const std::string &name, const std::string &bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return (folder_ / name).string();
  }
  fs::path folder_;
};

TEST(ScenarioKeys, SayingNothingKeepsTheBoardAsItIs) {
  Applied applied("{}");
  const board::Board &b = applied.machine.board;
  ASSERT_NE(b.ecFlash.part(), nullptr);
  EXPECT_EQ(b.ecFlash.part()->name, "MXIC 25L");
  EXPECT_EQ(b.ecFlash.byte(0), 0xFF);
  EXPECT_EQ(b.ecFlash.busyPolls(board::SpiFlash::Operation::Erase), 4u);
  EXPECT_EQ(b.ecSpi.transferPolls(), 0u);
  EXPECT_EQ(b.ec.pageReg(0, 0xDF), 0x02);
  EXPECT_EQ(b.ec.memory.byte(0xF5F8), 0x00);
  EXPECT_EQ(b.ec.memory.byte(0xF5E4), 0x00);
  EXPECT_FALSE(applied.scenario.ecImage);
  EXPECT_TRUE(applied.scenario.firmwareVolumes.empty());
}

TEST(ScenarioKeys, NamedEcPlacesReachTheRegisterFileAndTheMemory) {
  Applied applied(R"({"board": {"ec": {"firmwareState": "0x01", "updateRequest": "updateDirect",
                                        "keepBootBlock": true, "spiTransferPolls": "never"}}})");
  const board::Board &b = applied.machine.board;
  EXPECT_EQ(b.ec.pageReg(0, 0xDF), 0x01);
  EXPECT_EQ(b.ec.memory.byte(0xF5F8), 0xBB);
  EXPECT_EQ(b.ec.memory.byte(0xF5E4), 0x02);
  EXPECT_EQ(b.ecSpi.transferPolls(), board::EcSpiMaster::kNever);

  Applied named(R"({"board": {"ec": {"firmwareState": "current", "updateRequest": "update", "keepBootBlock": 3}}})");
  EXPECT_EQ(named.machine.board.ec.pageReg(0, 0xDF), 0x02);
  EXPECT_EQ(named.machine.board.ec.memory.byte(0xF5F8), 0xEC);
  EXPECT_EQ(named.machine.board.ec.memory.byte(0xF5E4), 0x03);
}

TEST(ScenarioKeys, FlashPartByNameByIdOrNone) {
  Applied sst(R"({"board": {"flash": {"part": "SST 25LF080"}}})");
  ASSERT_NE(sst.machine.board.ecFlash.part(), nullptr);
  EXPECT_EQ(sst.machine.board.ecFlash.part()->jedecId, (std::array<uint8_t, 3>{0xBF, 0x80, 0x14}));

  Applied unknown(R"({"board": {"flash": {"part": {"id": "EF 40 17"}}}})");
  ASSERT_NE(unknown.machine.board.ecFlash.part(), nullptr);
  EXPECT_EQ(unknown.machine.board.ecFlash.part()->jedecId, (std::array<uint8_t, 3>{0xEF, 0x40, 0x17}));
  EXPECT_EQ(unknown.machine.board.ecFlash.part()->capacity, 16u * 1024 * 1024);

  Applied none(R"({"board": {"flash": {"part": null}}})");
  EXPECT_EQ(none.machine.board.ecFlash.part(), nullptr);
}

// The names a scenario can fit are the part names its schema lists.
TEST(ScenarioKeys, SchemaListsEveryNamedPart) {
  std::ifstream in(std::string(SCENARIO_DIR) + "/scenario.schema.json");
  const nlohmann::json schema = nlohmann::json::parse(in);
  const nlohmann::json &names = schema["$defs"]["board"]["properties"]["flash"]["properties"]["part"]["anyOf"][0]["enum"];
  std::vector<std::string> listed = names.get<std::vector<std::string>>();
  std::vector<std::string> fitted;
  for (const board::SpiPart *part : sim::NamedFlashParts()) {
    fitted.emplace_back(part->name);
  }
  EXPECT_EQ(listed, fitted);
  EXPECT_EQ(fitted.back(), "Winbond 25Q128");
}

TEST(ScenarioKeys, FlashContentsAndFaults) {
  Applied filled(R"({"board": {"flash": {"contents": {"fill": "0xA5"},
      "busyPolls": {"program": 7, "erase": "never", "writeStatus": "0x3"},
      "stuckBits": [{"address": "0x100", "count": 2, "mask": "0x81", "level": 0}]}}})");
  const board::SpiFlash &flash = filled.machine.board.ecFlash;
  EXPECT_EQ(flash.byte(0x0000), 0xA5);
  EXPECT_EQ(flash.byte(0x3FFFF), 0xA5);
  EXPECT_EQ(flash.byte(0x100), 0x24);  // bits 7 and 0 stuck at 0
  EXPECT_EQ(flash.byte(0x101), 0x24);
  EXPECT_EQ(flash.byte(0x102), 0xA5);
  EXPECT_EQ(flash.busyPolls(board::SpiFlash::Operation::Program), 7u);
  EXPECT_EQ(flash.busyPolls(board::SpiFlash::Operation::Erase), board::SpiFlash::kNever);
  EXPECT_EQ(flash.busyPolls(board::SpiFlash::Operation::WriteStatus), 3u);

  // The generated pattern: i XOR i >> 8 XOR i >> 16 XOR seed.
  Applied pattern(R"({"board": {"flash": {"contents": {"pattern": "0x5A"}, "neverReady": true}}})");
  EXPECT_EQ(pattern.machine.board.ecFlash.byte(0x00000), 0x5A);
  EXPECT_EQ(pattern.machine.board.ecFlash.byte(0x00101), 0x5A);
  EXPECT_EQ(pattern.machine.board.ecFlash.byte(0x0012F), 0x2F ^ 0x01 ^ 0x5A);
  EXPECT_EQ(pattern.machine.board.ecFlash.byte(0x10000), 0x01 ^ 0x5A);
  EXPECT_EQ(pattern.machine.board.ecFlash.status() & board::SpiFlash::kBusy, board::SpiFlash::kBusy);
}

TEST_F(ScenarioFolder, FilesAreReadFromTheScenariosFolder) {
  const std::string image = std::string(0x2100, '\x3C') + "EC";
  write("ec.bin", image);
  write("old.bin", "\x01\x02\x03");
  const std::string path = write("scenario.json", R"({
      "board": {"flash": {"contents": {"file": "old.bin"}}},
      "firmware": {"ecImage": {"file": "ec.bin"}}})");

  const sim::Scenario scenario = sim::LoadScenario(path);
  ASSERT_TRUE(scenario.ecImage);
  EXPECT_EQ(*scenario.ecImage, std::vector<uint8_t>(image.begin(), image.end()));
  // Without a list of volumes, one volume holds the image, as the file the EC
  // update driver looks for.
  ASSERT_EQ(scenario.firmwareVolumes.size(), 1u);
  ASSERT_EQ(scenario.firmwareVolumes[0].size(), 1u);
  const uefi::FirmwareFile &file = scenario.firmwareVolumes[0][0];
  EXPECT_TRUE(EfiGuidEqual(file.name, gEcFirmwareImageFileGuid));
  ASSERT_EQ(file.sections.size(), 1u);
  EXPECT_EQ(file.sections[0].type, EFI_SECTION_RAW);
  EXPECT_EQ(file.sections[0].data, *scenario.ecImage);

  sim::Machine machine;
  sim::ApplyScenario(scenario, machine);
  EXPECT_EQ(machine.board.ecFlash.bytes(0, 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0xFF}));
}

// An update is due and the only volume has the image's file without a raw section:
// the look-up finds the volume and no image, so the update never starts.
TEST(ScenarioKeys, VolumesArePublishedBeforeTheDrivers) {
  Applied applied(R"({"board": {"ec": {"firmwareId": "KVFW-PLT-0419"}},
      "firmware": {"volumes": [{"files": [{"name": "38715E0A-ECD3-4776-8AC4-7D93510A7468",
                                           "sectionType": "0x10", "hex": "4D 5A"}]}]}})");
  const sim::BootResult result = sim::RunScenarioBoot(applied.scenario, applied.machine);
  const sim::DriverRun &ec = result.drivers.at(1);
  ASSERT_EQ(ec.handleSearches.size(), 1u);
  EXPECT_EQ(ec.handleSearches[0].status, EFI_SUCCESS);
  EXPECT_EQ(ec.handleSearches[0].handles, 1u);
  EXPECT_TRUE(ec.postCodes.empty());
  EXPECT_EQ(ec.console, "");
  EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(ScenarioKeys, ConsoleModesOrNone) {
  Applied modes(R"({"console": {"modes": [{"columns": 80, "rows": 25}, null, {"columns": 132, "rows": 43}], "mode": 2}})");
  const sim::BootResult withConsole = sim::RunScenarioBoot(modes.scenario, modes.machine);
  ASSERT_TRUE(withConsole.screen);
  EXPECT_EQ(withConsole.screen->columns, 132u);
  EXPECT_EQ(withConsole.screen->rows, 43u);
  EXPECT_EQ(withConsole.screen->lines.size(), 43u);

  Applied none(R"({"console": null})");
  const sim::BootResult withoutConsole = sim::RunScenarioBoot(none.scenario, none.machine);
  EXPECT_FALSE(withoutConsole.screen);
  EXPECT_EQ(withoutConsole.drivers.size(), 2u);
}

}  // namespace
