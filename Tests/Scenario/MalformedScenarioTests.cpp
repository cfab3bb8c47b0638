// boardsim refuses a bad scenario before it boots anything: one line naming the
// file, the JSON Pointer of the offending value and the reason on standard error,
// nothing on standard output, exit code 2; boardsim validate names the same problem.
// The cases are the table in MalformedScenarios.json, which the schema agreement
// test also runs through the JSON Schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "BoardsimRun.h"

namespace {

using testing_support::RunBoardsimSeparately;
using testing_support::SeparateOutput;

struct MalformedScenario {
  std::string name;
  std::string fileText;  // what the scenario file holds
  std::string error;     // the expected message after "FILE: "
};
// Shown by name in test listings.
void PrintTo(const MalformedScenario &c, std::ostream *out) { *out << c.name; }

std::vector<MalformedScenario> LoadTable() {
  std::ifstream in(MALFORMED_SCENARIOS);
  const nlohmann::json table = nlohmann::json::parse(in);
  std::vector<MalformedScenario> cases;
  for (const nlohmann::json &row : table) {
    cases.push_back({row.at("name"), row.contains("text") ? row.at("text").get<std::string>() : row.at("scenario").dump(1),
                     row.at("error")});
  }
  return cases;
}

class MalformedScenarios : public ::testing::TestWithParam<MalformedScenario> {
 protected:
  void SetUp() override {
    // Tests run in parallel processes: each writes its own file.
    path_ = ::testing::TempDir() + "/boardsim-malformed-" + GetParam().name + "-" + std::to_string(getpid()) + ".json";
    std::ofstream(path_) << GetParam().fileText;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_P(MalformedScenarios, BoardsimNamesTheFileThePathAndTheReasonAndBootsNothing) {
  const SeparateOutput run = RunBoardsimSeparately("boot " + path_);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, path_ + ": " + GetParam().error + "\n");
  EXPECT_EQ(run.out, "");
}

// boardsim validate names the same problem, on standard output, and fails.
TEST_P(MalformedScenarios, ValidateNamesTheSameProblem) {
  const SeparateOutput run = RunBoardsimSeparately("validate " + path_);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, path_ + ": " + GetParam().error + "\n");
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedScenarios, ::testing::ValuesIn(LoadTable()),
                         [](const auto &info) { return info.param.name; });

TEST(MalformedScenarioFile, MissingFileIsRefusedWithExitCode2) {
  const SeparateOutput run = RunBoardsimSeparately("boot /nonexistent/scenario.json");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "/nonexistent/scenario.json: cannot open scenario file (No such file or directory)\n");
  EXPECT_EQ(run.out, "");
}

TEST(MalformedScenarioFile, FolderIsRefusedWithExitCode2) {
  const SeparateOutput run = RunBoardsimSeparately("boot " + std::string(SCENARIO_DIR));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, std::string(SCENARIO_DIR) + ": cannot open scenario file (it is a folder)\n");
  EXPECT_EQ(run.out, "");
}

// ---------------------------------------------------------------------------
// boardsim validate and boardsim scenarios.

// The scenario files shipped, default.json first, then by file name.
std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(SCENARIO_DIR)) {
    const std::string file = entry.path().filename().string();
    if (entry.path().extension() == ".json" && !file.ends_with(".schema.json") && file != "default.json") {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return a + "." < b + "."; });
  names.insert(names.begin(), "default");
  return names;
}

TEST(BoardsimValidate, EveryShippedScenarioIsOk) {
  std::string arguments = "validate";
  std::string expected;
  for (const std::string &name : ShippedScenarios()) {
    const std::string path = std::string(SCENARIO_DIR) + "/" + name + ".json";
    arguments += " " + path;
    expected += path + ": ok\n";
  }
  const SeparateOutput run = RunBoardsimSeparately(arguments);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

// Each file gets its line, in order; one bad file makes the exit code 2.
TEST(BoardsimValidate, ChecksEveryFileAndFailsWhenOneIsBad) {
  const std::string good = std::string(SCENARIO_DIR) + "/default.json";
  const SeparateOutput run = RunBoardsimSeparately("validate /nonexistent/scenario.json " + good);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "/nonexistent/scenario.json: cannot open scenario file (No such file or directory)\n" + good +
                         ": ok\n");
}

// One entry per shipped scenario, by its name, default first; descriptions wrap
// within 80 columns under the description column.
TEST(BoardsimScenarios, ListsEveryShippedScenarioWithItsDescription) {
  const SeparateOutput run = RunBoardsimSeparately("scenarios");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> listed;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    if (!line.empty() && line[0] != ' ') {
      listed.push_back(line.substr(0, line.find(' ')));
    }
  }
  EXPECT_EQ(listed, ShippedScenarios());
  EXPECT_EQ(run.out.rfind("default           Stock settings as setup leaves them: every header follows its\n"
                          "                  detected type with the standard curve.\n",
                          0),
            0u)
      << run.out;
}

TEST(BoardsimHelp, EveryCommandHasHelp) {
  for (const char *command : {"boot", "scenarios", "validate"}) {
    const SeparateOutput run = RunBoardsimSeparately(std::string(command) + " --help");
    EXPECT_EQ(run.exitCode, 0) << command;
    EXPECT_NE(run.out.find(std::string("Usage: ") + BOARDSIM_EXE + " " + command), std::string::npos) << run.out;
  }
}

// A fault of the tool itself is exit code 1 (a wrong command line is bad input, exit
// code 2: BoardsimOptionTests.cpp).
TEST(BoardsimFailure, UnwritableTraceFileGivesExitCode1) {
  const SeparateOutput run =
      RunBoardsimSeparately("boot " + std::string(SCENARIO_DIR) + "/default.json --trace /nonexistent/trace.jsonl");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "boardsim: cannot write trace file /nonexistent/trace.jsonl\n");
}

}  // namespace
