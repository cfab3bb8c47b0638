// boardsim as a user runs it: the printed report must say what the simulated board
// really holds after the boot, for the shipped scenarios.
#include <Guid/ZorvFanVariables.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "BoardsimRun.h"
#include "Sim/Scenario.h"

namespace {

using testing_support::Output;
using testing_support::RunBoardsim;

struct ChannelDetails {
  int detectedType = -1;
  bool lineHigh = false;
  unsigned hwmSource = 0;
  unsigned ecSource[3] = {0, 0, 0};
  unsigned stepUp = 0, stepDown = 0, companion = 0;
  int ecMinimum = -1;  // -1: not kept by the EC
};

struct Report {
  std::map<unsigned, ChannelDetails> details;
  std::map<unsigned, unsigned> bankOfChannel;
  std::map<unsigned, std::map<unsigned, unsigned>> registers;  // channel -> register -> value
  std::map<std::string, std::vector<uint8_t>> variables;
};

Report Parse(const std::string &text) {
  Report report;
  std::istringstream in(text);
  std::string line;
  const std::regex channelLine(R"(^Channel (\d) .* bank 0x([0-9A-F]{2})$)");
  const std::regex pair(R"(([0-9A-F]{2})=([0-9A-F]{2}))");
  const std::regex variableLine(R"(^  (\S+) \{[0-9A-F-]+\} attributes .* size (\d+)$)");
  const std::regex hexLine(R"(^    ([0-9A-F]{4,}):((?: [0-9A-F]{2})+)$)");
  const std::regex typeLine(R"(^  type: detected (?:type (\d)|none) \(type-select line \d+ (driven high|driven low|not driven)\).*$)");
  const std::regex sourceLine(
      R"(^  temperature source: (?:multiple, )?hardware monitor 0x([0-9A-F]{2}).*EC 0x([0-9A-F]{2}) 0x([0-9A-F]{2}) 0x([0-9A-F]{2}) .*$)");
  const std::regex stepLine(R"(^  step registers: up 0x([0-9A-F]{2}) down 0x([0-9A-F]{2}) companion 0x([0-9A-F]{2})$)");
  const std::regex minimumLine(R"(^  EC minimum duty: (?:0x([0-9A-F]{2}) \(\d+%\)|not kept by the EC)$)");
  int channel = -1;
  std::string variable;
  std::smatch m;
  auto hex = [&](int i) { return static_cast<unsigned>(std::stoul(m[i], nullptr, 16)); };
  while (std::getline(in, line)) {
    if (channel >= 0 && std::regex_match(line, m, typeLine)) {
      report.details[channel].detectedType = m[1].matched ? std::stoi(m[1]) : 0;
      report.details[channel].lineHigh = m[2] == "driven high";
    } else if (channel >= 0 && std::regex_match(line, m, sourceLine)) {
      report.details[channel].hwmSource = hex(1);
      for (int i = 0; i < 3; ++i) {
        report.details[channel].ecSource[i] = hex(2 + i);
      }
    } else if (channel >= 0 && std::regex_match(line, m, stepLine)) {
      report.details[channel].stepUp = hex(1);
      report.details[channel].stepDown = hex(2);
      report.details[channel].companion = hex(3);
    } else if (channel >= 0 && std::regex_match(line, m, minimumLine)) {
      report.details[channel].ecMinimum = m[1].matched ? static_cast<int>(hex(1)) : -1;
    } else if (std::regex_match(line, m, channelLine)) {
      channel = std::stoi(m[1]);
      report.bankOfChannel[channel] = std::stoul(m[2], nullptr, 16);
    } else if (channel >= 0 && line.rfind("  registers:", 0) == 0) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), pair); it != std::sregex_iterator(); ++it) {
        report.registers[channel][std::stoul((*it)[1], nullptr, 16)] = std::stoul((*it)[2], nullptr, 16);
      }
    } else if (std::regex_match(line, m, variableLine)) {
      // Rows left out of the dump are zeros: start from the printed size.
      variable = m[1];
      report.variables[variable].assign(std::stoul(m[2]), 0);
    } else if (!variable.empty() && std::regex_match(line, m, hexLine)) {
      size_t offset = std::stoul(m[1], nullptr, 16);
      std::istringstream bytes(m[2]);
      unsigned value;
      while (bytes >> std::hex >> value) {
        report.variables[variable].at(offset++) = static_cast<uint8_t>(value);
      }
    }
  }
  return report;
}

class ShippedScenario : public ::testing::TestWithParam<const char *> {};

TEST_P(ShippedScenario, ReportShowsTheBoardStateAfterTheBoot) {
  const std::string path = std::string(SCENARIO_DIR) + "/" + GetParam();
  const Output out = RunBoardsim("boot " + path);
  ASSERT_EQ(out.exitCode, 0) << out.text;
  const Report report = Parse(out.text);

  // The same boot in this process: what the models hold afterwards.
  const sim::Scenario scenario = sim::LoadScenario(path);
  sim::Machine machine;
  sim::ApplyScenario(scenario, machine);
  const sim::BootResult result = sim::RunScenarioBoot(scenario, machine);
  EXPECT_EQ(result.entryStatus, EFI_SUCCESS);
  EXPECT_EQ(machine.board.violationCount(), 0u);

  const std::map<unsigned, unsigned> banks = {{0, 0x02}, {1, 0x01}, {2, 0x03}, {3, 0x08},
                                              {4, 0x09}, {5, 0x0A}, {6, 0x0B}};
  EXPECT_EQ(report.bankOfChannel, banks);
  ASSERT_EQ(report.registers.size(), 7u);
  for (const auto &[channel, registers] : report.registers) {
    EXPECT_GE(registers.size(), 20u);
    for (const auto &[reg, value] : registers) {
      EXPECT_EQ(value, machine.board.hwm.reg(banks.at(channel), reg))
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
    const uint8_t bank = banks.at(channel);
    EXPECT_EQ(d.detectedType, features->data.at(typeByte[channel])) << "channel " << channel;
    EXPECT_EQ(d.lineHigh, b.superIo.lineLevel(lines[channel])) << "channel " << channel;
    EXPECT_EQ(d.hwmSource, b.hwm.reg(bank, 0x00) & 0x1Fu) << "channel " << channel;
    for (uint8_t i = 0; i < 3; ++i) {
      EXPECT_EQ(d.ecSource[i], b.ec.fanReg(static_cast<uint8_t>(channel), 0x44 + i)) << "channel " << channel;
    }
    EXPECT_EQ(d.stepUp, b.hwm.reg(bank, 0x03)) << "channel " << channel;
    EXPECT_EQ(d.stepDown, b.hwm.reg(bank, 0x04)) << "channel " << channel;
    EXPECT_EQ(d.companion, b.hwm.reg(bank, 0x66)) << "channel " << channel;
    EXPECT_EQ(d.ecMinimum, ecKeepsMinimum[channel] ? b.ec.fanReg(static_cast<uint8_t>(channel), 0x5B) : -1)
        << "channel " << channel;
  }

  ASSERT_EQ(report.variables.size(), machine.variables.list().size());
  for (const auto &entry : machine.variables.list()) {
    EXPECT_EQ(report.variables.at(uefi::ToUtf8(entry.name)), entry.variable.data) << uefi::ToUtf8(entry.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShippedScenario, ::testing::Values("default.json", "tuned-silent.json"),
                         [](const auto &info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.')) == "default" ? std::string("Default")
                                                                               : std::string("TunedSilent");
                         });

TEST(Boardsim, DifferentSettingsGiveDifferentReports) {
  const Report first = Parse(RunBoardsim("boot " + std::string(SCENARIO_DIR) + "/default.json").text);
  const Report second = Parse(RunBoardsim("boot " + std::string(SCENARIO_DIR) + "/tuned-silent.json").text);
  ASSERT_EQ(first.registers.size(), 7u);
  ASSERT_EQ(second.registers.size(), 7u);
  EXPECT_NE(first.registers, second.registers);
  bool someChannelDiffers = false;
  for (unsigned c = 0; c < 7; ++c) {
    const ChannelDetails &a = first.details.at(c), &b = second.details.at(c);
    someChannelDiffers |= a.detectedType != b.detectedType || a.hwmSource != b.hwmSource ||
                          a.stepUp != b.stepUp || a.ecMinimum != b.ecMinimum;
  }
  EXPECT_TRUE(someChannelDiffers);
  EXPECT_NE(first.variables.at("ZorvBrezSetupData"), second.variables.at("ZorvBrezSetupData"));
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

struct BadScenario {
  const char *name;
  const char *json;
  const char *reason;
};
// Shown by name in test listings.
inline void PrintTo(const BadScenario &c, std::ostream *out) { *out << c.name; }


class BadScenarios : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarios, AreRejectedWithTheReason) {
  const BadScenario &c = GetParam();
  try {
    sim::ParseScenario(c.json, "test.json");
    FAIL() << "accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Input, BadScenarios,
    ::testing::Values(
        BadScenario{"NotJson", "{", "not valid JSON"},
        BadScenario{"UnknownField", R"({"variables":[{"name":"ZorvBrezSetupData","headers":[{"Speed":1}]}]})",
                    "unknown field \"Speed\""},
        BadScenario{"ValueTooLarge",
                    R"({"variables":[{"name":"ZorvBrezSetupData","headers":[{"ControlMode":256}]}]})",
                    "out of range"},
        BadScenario{"TooManyHeaders", R"({"variables":[{"name":"X","headers":[{},{},{},{},{},{},{},{},{},{},{},{},{},{}]}]})",
                    "at most 13"},
        BadScenario{"OddHex", R"({"variables":[{"name":"X","hex":"123"}]})", "odd number"},
        BadScenario{"BadAttribute", R"({"variables":[{"name":"X","hex":"00","attributes":["XX"]}]})",
                    "unknown variable attribute"},
        BadScenario{"NoData", R"({"variables":[{"name":"X"}]})", "needs \"hex\", \"headers\" or \"size\""},
        BadScenario{"BankOutOfRange", R"({"board":{"hwm":{"registers":[{"bank":16,"register":0,"value":0}]}}})",
                    "out of range"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Boardsim, MissingScenarioFileIsAClearError) {
  const Output out = RunBoardsim("boot /nonexistent/scenario.json");
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.text.find("cannot open scenario file"), std::string::npos) << out.text;
}

}  // namespace
