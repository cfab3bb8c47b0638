// boardsim refuses a bad scenario before it boots anything: one line naming the
// file, the JSON Pointer of the offending value and the reason on standard error,
// nothing on standard output, exit code 2. The cases are the table in
// MalformedScenarios.json, which the schema agreement test also runs through the
// JSON Schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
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

// A fault of the tool itself is exit code 1 (a wrong command line is bad input, exit
// code 2: BoardsimOptionTests.cpp).
TEST(BoardsimFailure, UnwritableTraceFileGivesExitCode1) {
  const SeparateOutput run =
      RunBoardsimSeparately("boot " + std::string(SCENARIO_DIR) + "/default.json --trace /nonexistent/trace.jsonl");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "boardsim: cannot write trace file /nonexistent/trace.jsonl\n");
}

}  // namespace
