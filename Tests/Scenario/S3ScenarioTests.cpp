// boardsim's S3 report as a user reads it: the boot script recorded at the end of
// DXE, block by block, and with --s3 every restored register with its value at the
// end of DXE and after the resume (all of them in the --json result, the ones that
// came back different in the text). The only register that comes back different
// is the hardware monitor's bank register, whose chip bits the script does not
// carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BoardsimRun.h"
#include "S3Listing.h"
#include "Sim/Scenario.h"

namespace {

using testing_support::Output;
using testing_support::RunBoardsim;
using testing_support::RunBoardsimSeparately;

struct Restored {
  std::string where;
  unsigned atEndOfDxe;
  unsigned afterResume;
  bool flagged;  // the text report shows it as DIFFERS
};

struct S3Report {
  int scriptWrites = -1;
  std::vector<std::pair<unsigned, std::string>> blocks;  // writes, block name
  bool resumed = false;
  unsigned restoredCount = 0;
  unsigned differCount = 0;
  std::vector<Restored> restored;  // every restored register, from --json
  std::vector<std::string> flagged;  // the registers the text lists as DIFFERS
  int violations = -1;
};

// The text report of `arguments` and its --json result together.
S3Report BootAndList(const std::string &arguments) {
  S3Report report;
  const Output out = RunBoardsim("boot " + arguments);
  EXPECT_EQ(out.exitCode, 0) << out.text;
  const std::regex scriptLine(R"(^S3 boot script: (\d+) I/O writes$)");
  const std::regex blockLine(R"(^ +(\d+) writes  (.+)$)");
  const std::regex resumeLine(R"(^S3 resume: (\d+) registers restored, (\d+) differ from the end of DXE$)");
  const std::regex registerLine(R"(^  (\S.*\S) +0x([0-9A-F]{2}) → 0x([0-9A-F]{2})  DIFFERS$)");
  const std::regex violationLine(R"(^Protocol violations seen by the board: (\d+)$)");
  enum { Other, Script, Resume } section = Other;
  std::istringstream in(out.text);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, scriptLine)) {
      report.scriptWrites = std::stoi(m[1]);
      section = Script;
    } else if (std::regex_match(line, m, resumeLine)) {
      report.resumed = true;
      report.restoredCount = std::stoul(m[1]);
      report.differCount = std::stoul(m[2]);
      section = Resume;
    } else if (section == Script && std::regex_match(line, m, blockLine)) {
      report.blocks.push_back({static_cast<unsigned>(std::stoul(m[1])), m[2]});
    } else if (section == Resume && std::regex_match(line, m, registerLine)) {
      report.flagged.push_back(m[1]);
    } else if (std::regex_match(line, m, violationLine)) {
      report.violations = std::stoi(m[1]);
    } else if (line.empty()) {
      section = Other;
    }
  }

  const testing_support::SeparateOutput json = RunBoardsimSeparately("boot --json " + arguments);
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json s3 = nlohmann::json::parse(json.out).at("s3");
  EXPECT_EQ(s3.at("resumed"), report.resumed);
  EXPECT_EQ(s3.at("scriptWrites"), report.scriptWrites);
  for (const nlohmann::json &reg : s3.at("restored")) {
    const std::string where = reg.at("name");
    const unsigned after = reg.at("afterResume").is_null() ? 0x100 : reg.at("afterResume").get<unsigned>();
    report.restored.push_back({where, reg.at("atEndOfDxe"), after,
                               std::find(report.flagged.begin(), report.flagged.end(), where) != report.flagged.end()});
  }
  return report;
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The registers the boot script restores, in the order it first writes them, as
// the report names them.
std::vector<std::string> RestoredRegisterNames() {
  std::vector<std::string> names = {"hardware monitor bank select 0x4E"};
  auto hwm = [&](unsigned bank, unsigned reg) {
    names.push_back("hardware monitor bank " + Hex2(bank) + " register " + Hex2(reg));
  };
  const unsigned shared[21][2] = {{0, 0x04}, {0, 0x12}, {0, 0xAE}, {0, 0x82}, {0, 0x00}, {0, 0x02}, {0, 0x10},
                                  {0, 0x14}, {0, 0x27}, {0, 0x46}, {0, 0x4C}, {0, 0x5D}, {0, 0x5E}, {4, 0xF8},
                                  {4, 0xFA}, {6, 0x00}, {6, 0x01}, {7, 0x01}, {7, 0x02}, {7, 0x03}, {7, 0x09}};
  for (const auto &r : shared) {
    hwm(r[0], r[1]);
  }
  for (unsigned bank : {0x02, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B}) {
    for (unsigned reg : {0x00, 0x02, 0x03, 0x04, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x23,
                         0x24, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x38, 0x3F, 0x66, 0x67}) {
      hwm(bank, reg);
    }
  }
  auto sio = [&](unsigned ldn, std::initializer_list<unsigned> regs) {
    for (unsigned reg : regs) {
      names.push_back("Super I/O device " + Hex2(ldn) + " register " + Hex2(reg));
    }
  };
  sio(0x09, {0x30, 0xE9, 0xE0, 0xE1, 0xEA, 0xE4, 0xE5, 0xEE, 0xF0, 0xF1, 0xEB, 0xF4, 0xF5});
  sio(0x07, {0x30, 0xEC, 0xE0, 0xE1});
  sio(0x0F, {0xE1, 0xE2, 0xE3, 0xE4, 0xE6});
  return names;
}

// The value a register named as in the report holds on the board.
unsigned BoardValue(const board::Board &b, const std::string &where) {
  static const std::regex hwmName(R"(hardware monitor bank 0x([0-9A-F]{2}) register 0x([0-9A-F]{2}))");
  static const std::regex sioName(R"(Super I/O device 0x([0-9A-F]{2}) register 0x([0-9A-F]{2}))");
  std::smatch m;
  if (where == "hardware monitor bank select 0x4E") {
    return b.hwm.bankSelect();
  }
  if (std::regex_match(where, m, hwmName)) {
    return b.hwm.reg(static_cast<uint8_t>(std::stoul(m[1], nullptr, 16)),
                     static_cast<uint8_t>(std::stoul(m[2], nullptr, 16)));
  }
  if (std::regex_match(where, m, sioName)) {
    return b.superIo.reg(static_cast<uint8_t>(std::stoul(m[1], nullptr, 16)),
                         static_cast<uint8_t>(std::stoul(m[2], nullptr, 16)));
  }
  ADD_FAILURE() << "unknown register name " << where;
  return 0x100;
}

const std::string kDefaultScenario = std::string(SCENARIO_DIR) + "/default.json";

TEST(BoardsimS3, ScriptSummaryShowsEveryRegisterBlock) {
  const S3Report report = BootAndList(kDefaultScenario);

  EXPECT_EQ(report.scriptWrites, 709);
  const std::vector<std::pair<unsigned, std::string>> blocks = {
      {52, "hardware monitor bank 0x00"}, {8, "hardware monitor bank 0x04"},  {8, "hardware monitor bank 0x06"},
      {16, "hardware monitor bank 0x07"}, {80, "hardware monitor bank 0x02"}, {80, "hardware monitor bank 0x01"},
      {80, "hardware monitor bank 0x03"}, {80, "hardware monitor bank 0x08"}, {80, "hardware monitor bank 0x09"},
      {80, "hardware monitor bank 0x0A"}, {80, "hardware monitor bank 0x0B"}, {65, "Super I/O configuration"}};
  EXPECT_EQ(report.blocks, blocks);
  EXPECT_FALSE(report.resumed);  // no resume without --s3
}

TEST(BoardsimS3, ResumeReportShowsOnlyTheBankRegistersChipBitsLost) {
  const S3Report report = BootAndList(kDefaultScenario + " --s3");

  ASSERT_TRUE(report.resumed);
  EXPECT_EQ(report.scriptWrites, 709);
  EXPECT_EQ(report.restoredCount, 184u);
  EXPECT_EQ(report.differCount, 1u);
  const std::vector<std::string> names = RestoredRegisterNames();
  ASSERT_EQ(report.restored.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(report.restored[i].where, names[i]) << "line " << i;
  }
  // The chip's power-on bits 0x8 were carried through the boot; the script selects
  // the plain bank 0x0B.
  EXPECT_EQ(report.restored[0].atEndOfDxe, 0x8Bu);
  EXPECT_EQ(report.restored[0].afterResume, 0x0Bu);
  EXPECT_TRUE(report.restored[0].flagged);
  EXPECT_EQ(report.violations, 0);

  // The same boot in this process, stopped after the boot and after the resume: the
  // report shows what the board held at each point.
  sim::Scenario scenario = sim::LoadScenario(kDefaultScenario);
  scenario.endOfDxe = true;
  sim::Machine booted;
  sim::ApplyScenario(scenario, booted);
  sim::RunScenarioBoot(scenario, booted);
  scenario.s3Resume = true;
  sim::Machine resumed;
  sim::ApplyScenario(scenario, resumed);
  sim::RunScenarioBoot(scenario, resumed);
  for (const Restored &r : report.restored) {
    EXPECT_EQ(r.atEndOfDxe, BoardValue(booted.board, r.where)) << r.where;
    EXPECT_EQ(r.afterResume, BoardValue(resumed.board, r.where)) << r.where;
    if (&r != &report.restored[0]) {
      EXPECT_FALSE(r.flagged) << r.where;
      EXPECT_EQ(r.afterResume, r.atEndOfDxe) << r.where;
    }
  }
}

// The default scenario with other chip bits in the bank register and values in
// registers the fan driver never writes, so the resume has something to bring back.
class ChipStateScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(kDefaultScenario);
    nlohmann::json scenario = nlohmann::json::parse(in);
    scenario["name"] = "chip-state";
    scenario["boot"]["endOfDxe"] = true;
    nlohmann::json registers = nlohmann::json::array();
    for (const Preset &p : kPresets) {
      registers.push_back({{"bank", p.bank}, {"register", p.reg}, {"value", p.value}});
    }
    scenario["board"]["hwm"] = {{"bankSelect", "0x50"}, {"registers", registers}};
    // Tests run in parallel processes: each writes its own file.
    path_ = ::testing::TempDir() + "/boardsim-s3-chip-state-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(getpid()) + ".json";
    std::ofstream(path_) << scenario.dump(1);
  }
  void TearDown() override { std::remove(path_.c_str()); }

  struct Preset {
    unsigned bank, reg, value;
  };
  static constexpr Preset kPresets[6] = {{0, 0x04, 0x21}, {0, 0x5E, 0x3C}, {4, 0xFA, 0x44},
                                         {6, 0x01, 0x61}, {7, 0x09, 0x79}, {2, 0x3F, 0x2F}};
  std::string path_;
};

TEST_F(ChipStateScenario, ReportShowsRestoredValuesAndTheLostChipBits) {
  const S3Report report = BootAndList(path_ + " --s3");

  ASSERT_EQ(report.restored.size(), 184u);
  EXPECT_EQ(report.differCount, 1u);
  EXPECT_EQ(report.restored[0].where, "hardware monitor bank select 0x4E");
  EXPECT_EQ(report.restored[0].atEndOfDxe, 0x5Bu);
  EXPECT_EQ(report.restored[0].afterResume, 0x0Bu);
  EXPECT_TRUE(report.restored[0].flagged);
  for (const Preset &p : kPresets) {
    const std::string where = "hardware monitor bank " + Hex2(p.bank) + " register " + Hex2(p.reg);
    bool found = false;
    for (const Restored &r : report.restored) {
      if (r.where == where) {
        found = true;
        EXPECT_EQ(r.atEndOfDxe, p.value) << where;
        EXPECT_EQ(r.afterResume, p.value) << where;
        EXPECT_FALSE(r.flagged) << where;
      }
    }
    EXPECT_TRUE(found) << where;
  }
  EXPECT_EQ(report.violations, 0);
}

TEST_F(ChipStateScenario, BootResultListsTheSameRestoredRegisters) {
  sim::Scenario scenario = sim::LoadScenario(path_);
  scenario.s3Resume = true;
  sim::Machine machine;
  sim::ApplyScenario(scenario, machine);

  const boardsim::ListedBoot listed = boardsim::RunListedBoot(scenario, machine);

  EXPECT_EQ(listed.result.s3Script.size(), 709u);
  ASSERT_EQ(listed.restored.size(), 184u);
  const boardsim::RestoredRegister &bankSelect = listed.restored[0];
  EXPECT_EQ(bankSelect.device, boardsim::RestoredRegister::Device::HardwareMonitor);
  EXPECT_EQ(bankSelect.reg, 0x4E);
  EXPECT_EQ(bankSelect.atEndOfDxe, 0x5B);
  EXPECT_EQ(bankSelect.afterResume, 0x0B);
  for (size_t i = 1; i < listed.restored.size(); ++i) {
    const boardsim::RestoredRegister &r = listed.restored[i];
    EXPECT_EQ(r.afterResume, r.atEndOfDxe) << "entry " << i;
  }
  for (const Preset &p : kPresets) {
    bool found = false;
    for (const boardsim::RestoredRegister &r : listed.restored) {
      if (r.device == boardsim::RestoredRegister::Device::HardwareMonitor && r.bankOrLdn == p.bank && r.reg == p.reg) {
        found = true;
        EXPECT_EQ(r.atEndOfDxe, p.value);
        EXPECT_EQ(r.afterResume, p.value);
      }
    }
    EXPECT_TRUE(found) << Hex2(p.bank) << " " << Hex2(p.reg);
  }
  EXPECT_EQ(machine.board.hwm.bankSelect(), 0x0B);
  EXPECT_EQ(machine.board.violationCount(), 0u);
}

}  // namespace
