// boardsim boot's options and exit codes as a user meets them: colour only on a
// terminal and never with NO_COLOR, --json alone on standard output, --only
// keeping the other driver from starting, --verbose, --engine, and the cost section
// agreeing with the trace it was measured on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BoardsimRun.h"

namespace {

using testing_support::Output;
using testing_support::RunBoardsimOnTerminal;
using testing_support::RunBoardsimSeparately;
using testing_support::SeparateOutput;

// Scenario file that most tests boot, built from the SCENARIO_DIR macro the build defines.
const std::string kDefault = std::string(SCENARIO_DIR) + "/default.json";

// A temporary file for one test, removed at its end.
class TempFile {
 public:
  // The path combines gtest's temporary directory, the purpose, the current test name and the
  // process id, so parameterised cases and parallel test processes never share a file.
  // Parameterised names contain '/', which would otherwise read as a directory. Nothing is created
  // here; boardsim writes the file through --trace.
  explicit TempFile(const std::string &what) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    path_ = ::testing::TempDir() + "/boardsim-" + what + "-" + test + "-" + std::to_string(getpid());
  }
  // Removing a file that was never written just fails, and that result is ignored.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// One record of a --trace file. Any kind other than "io" is counted as an MMIO access by the cost
// check.
struct TraceLine {
  uint64_t seq;
  bool io;
  uint64_t addr;
};

// Reads JSON Lines, one object per line. A malformed line throws from parse and fails the test. A
// missing file reads as an empty vector, which callers that need accesses catch with
// ASSERT_FALSE(lines.empty()).
std::vector<TraceLine> ReadTrace(const std::string &path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    lines.push_back({record.at("seq"), record.at("kind") == "io", record.at("addr")});
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Colour.

// Where standard output goes, whether NO_COLOR is set, and whether the report
// comes in colour.
struct ColourCase {
  const char *name;
  bool terminal, noColor, coloured;
};
class ColourRules : public ::testing::TestWithParam<ColourCase> {};
// Lets gtest show the case by its name instead of its raw bytes.
void PrintTo(const ColourCase &c, std::ostream *out) { *out << c.name; }

// Terminal cases go through a pseudo-terminal, where stderr is mixed in and lines end in "\r\n".
// The pipe case keeps only standard output and drops standard error.
TEST_P(ColourRules, EscapesOnlyOnATerminalWithoutNoColor) {
  const ColourCase &c = GetParam();
  Output out;
  if (c.terminal) {
    out = RunBoardsimOnTerminal("boot " + kDefault, c.noColor);
  } else {
    const SeparateOutput piped = RunBoardsimSeparately("boot " + kDefault);
    out = {piped.exitCode, piped.out};
  }
  ASSERT_EQ(out.exitCode, 0) << out.text;
  // Confirms the report was printed at all, so the no-colour cases cannot pass on empty output.
  ASSERT_NE(out.text.find("Fan channels"), std::string::npos) << out.text;
  // Any ESC byte anywhere counts as colour.
  EXPECT_EQ(out.text.find('\x1b') != std::string::npos, c.coloured) << out.text;
  if (c.coloured) {
    // Headings in bold, the entry points' success in green.
    EXPECT_NE(out.text.find("\x1b[1mScenario: default\x1b[0m"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("\x1b[32mreturned\x1b[0m"), std::string::npos) << out.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ColourRules,
                         ::testing::Values(ColourCase{"Terminal", true, false, true},
                                           ColourCase{"TerminalWithNoColor", true, true, false},
                                           ColourCase{"Pipe", false, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// With --json, output stays free of escapes even on a terminal. The terminal's "\r\n" line ends do
// not stop the parse, since JSON treats carriage returns as whitespace.
TEST(BoardsimJson, JsonOnATerminalIsOneDocumentWithoutColour) {
  const Output out = RunBoardsimOnTerminal("boot --json " + kDefault, false);
  ASSERT_EQ(out.exitCode, 0) << out.text;
  EXPECT_EQ(out.text.find('\x1b'), std::string::npos);
  const nlohmann::json result = nlohmann::json::parse(out.text);
  EXPECT_EQ(result.at("scenario").at("name"), "default");
}

// Piped --json must leave standard error empty. Standard output must parse as exactly one
// document, with no text report beside it.
TEST(BoardsimJson, StandardOutputHoldsTheDocumentAndNothingElse) {
  const SeparateOutput run = RunBoardsimSeparately("boot --json " + kDefault);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const nlohmann::json result = nlohmann::json::parse(run.out);  // throws on anything around it
  EXPECT_EQ(result.at("format"), 1);
  EXPECT_EQ(result.at("boot").at("end"), "returned");
  EXPECT_EQ(run.out.find("Scenario:"), std::string::npos);
}

// ---------------------------------------------------------------------------
// --only.

struct OnlyCase {
  const char *name;
  const char *only;
  const char *started;
  // The other driver, whose name the text report must show as left out.
  const char *left;
  std::vector<uint64_t> untouchedPorts;  // the driver left out would have touched them
};
void PrintTo(const OnlyCase &c, std::ostream *out) { *out << c.name; }

class OnlyOneDriver : public ::testing::TestWithParam<OnlyCase> {};

// Two runs of the same selection. The JSON run with a trace checks driver flags, sections and port
// traffic. The text run checks the report's wording.
TEST_P(OnlyOneDriver, TheOtherNeverStarts) {
  const OnlyCase &c = GetParam();
  const TempFile trace("only-trace");
  const SeparateOutput run = RunBoardsimSeparately("boot --json --only " + std::string(c.only) + " --trace " +
                                                   trace.path() + " " + kDefault);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);

  for (const nlohmann::json &driver : result.at("drivers")) {
    const bool chosen = driver.at("name") == c.started;
    // Each listed driver is either started or excluded, never both and never neither.
    EXPECT_EQ(driver.at("started"), chosen) << driver;
    EXPECT_EQ(driver.at("excluded"), !chosen) << driver;
  }
  // The options echo the driver's full name, not the short value given on the command line.
  EXPECT_EQ(result.at("options").at("only"), nlohmann::json::array({c.started}));
  EXPECT_EQ(result.at("boot").at("ran").at(0), c.started);
  EXPECT_EQ(result.at("boot").at("end"), "returned");
  // The fans section exists only when the fan driver ran, and the ec section only when the EC
  // driver ran.
  const bool fan = std::string(c.started) == "FanControlDxe";
  EXPECT_EQ(result.at("fans").is_null(), !fan);
  EXPECT_EQ(result.at("ec").is_null(), fan);
  for (const TraceLine &line : ReadTrace(trace.path())) {
    for (uint64_t port : c.untouchedPorts) {
      // Only port I/O is checked, so an MMIO access at the same numeric address does not count.
      EXPECT_FALSE(line.io && line.addr == port) << "access " << line.seq << " to port " << port;
    }
  }

  const SeparateOutput text = RunBoardsimSeparately("boot --only " + std::string(c.only) + " " + kDefault);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find(std::string(c.left) + " entry point: not started (left out by --only)\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  left out by --only: " + std::string(c.left) + "\n"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, OnlyOneDriver,
    ::testing::Values(
        // The EC driver would have written its boot notice to the EC's command port.
        OnlyCase{"Fan", "fan", "FanControlDxe", "EcUpdateDxe", {0x66, 0x62}},
        // The fan driver would have opened the Super I/O's configuration and the
        // hardware monitor.
        OnlyCase{"Ec", "ec", "EcUpdateDxe", "FanControlDxe", {0x2E, 0x2F, 0x295, 0x296}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Exit codes.

struct BadCommandLine {
  const char *name;
  const char *arguments;
  const char *named;  // what the message names
};
void PrintTo(const BadCommandLine &c, std::ostream *out) { *out << c.name; }

class BadCommandLines : public ::testing::TestWithParam<BadCommandLine> {};

// Each bad command line must exit with 2 and print nothing on standard output. Standard error must
// contain the row's named text, so the user sees what was wrong.
TEST_P(BadCommandLines, AreBadInputWithExitCode2AndNothingOnStandardOutput) {
  const SeparateOutput run = RunBoardsimSeparately(GetParam().arguments);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().named), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCommandLines,
    ::testing::Values(BadCommandLine{"UnknownOption", "boot --tarce /tmp/x.jsonl", "--tarce"},
                      BadCommandLine{"UnknownDriver", "boot --only both", "both"},
                      BadCommandLine{"OnlyWithoutDriver", "boot --only", "--only"},
                      BadCommandLine{"EngineNotYetThere", "boot --engine image", "image"},
                      BadCommandLine{"AccessCostWithoutNumber", "boot --access-cost fast", "fast"},
                      BadCommandLine{"TwoScenarios", "boot a.json b.json", "b.json"},
                      BadCommandLine{"UnknownCommand", "frobnicate", "subcommand"},
                      BadCommandLine{"NoCommand", "", "subcommand"}),
    [](const auto &info) { return std::string(info.param.name); });

// Help goes to standard output with exit 0 and must list each option. Unlike "image", "host" is an
// accepted --engine value and still produces the normal report.
TEST(BoardsimExitCodes, HelpAndTheHostEngineSucceed) {
  const SeparateOutput help = RunBoardsimSeparately("boot --help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char *option : {"--json", "--trace", "--s3", "--only", "--verbose", "--engine", "--access-cost"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const SeparateOutput host = RunBoardsimSeparately("boot --engine host " + kDefault);
  EXPECT_EQ(host.exitCode, 0) << host.err;
  EXPECT_NE(host.out.find("Scenario: default"), std::string::npos);
}

// ---------------------------------------------------------------------------
// --verbose.

TEST(BoardsimVerbose, ShowsRawRegistersEveryRestoredRegisterAndWholeVariables) {
  // Both runs use --s3, so the resume's restored registers exist to be shown. Each string must be
  // absent without --verbose and present with it.
  const SeparateOutput plain = RunBoardsimSeparately("boot --s3 " + kDefault);
  const SeparateOutput verbose = RunBoardsimSeparately("boot --s3 --verbose " + kDefault);
  ASSERT_EQ(plain.exitCode, 0);
  ASSERT_EQ(verbose.exitCode, 0);
  // Channel 0's first registers: source 0x1C, curve mode 0x40, step times 2/2.
  const std::string registers = "   registers 00=1C 02=40 03=02 04=02 ";
  EXPECT_EQ(plain.out.find(registers), std::string::npos);
  EXPECT_NE(verbose.out.find(registers), std::string::npos) << verbose.out;
  // A register the resume brought back as it was.
  const std::string restored = "  hardware monitor bank 0x02 register 0x21  ";
  EXPECT_EQ(plain.out.find(restored), std::string::npos);
  EXPECT_NE(verbose.out.find(restored), std::string::npos) << verbose.out;
  // The feature record after the boot, whole: types 3, 3, 3, 3, 3 and the pumps' 2.
  const std::string features = "      0000: 03 00 03 03 03 03 02 02 00 00 00 00 00 00\n";
  EXPECT_EQ(plain.out.find(features), std::string::npos);
  EXPECT_NE(verbose.out.find(features), std::string::npos) << verbose.out;
}

// ---------------------------------------------------------------------------
// The cost section and the trace.

class CostAndTrace : public ::testing::TestWithParam<const char *> {};

// For each cost part, the test counts the trace lines whose seq falls in one of the part's
// half-open ranges [firstSeq, endSeq), split into port and MMIO. Those counts must match the
// part's figures. Overlapping ranges within a part would count a line twice.
TEST_P(CostAndTrace, CountsAreTheTraceLinesOfEachPart) {
  const TempFile trace("cost-trace");
  const SeparateOutput run =
      RunBoardsimSeparately("boot --json --trace " + trace.path() + " " + std::string(SCENARIO_DIR) + "/" + GetParam());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json cost = nlohmann::json::parse(run.out).at("cost");
  const std::vector<TraceLine> lines = ReadTrace(trace.path());
  ASSERT_FALSE(lines.empty());

  // Also applied to the total, whose ranges must cover the whole trace.
  auto check = [&](const nlohmann::json &part) {
    uint64_t io = 0, mmio = 0;
    for (const nlohmann::json &range : part.at("ranges")) {
      for (const TraceLine &line : lines) {
        if (line.seq >= range.at("firstSeq").get<uint64_t>() && line.seq < range.at("endSeq").get<uint64_t>()) {
          (line.io ? io : mmio)++;
        }
      }
    }
    EXPECT_EQ(part.at("portAccesses"), io) << part;
    EXPECT_EQ(part.at("mmioAccesses"), mmio) << part;
    // 1 µs per access by default, plus the stalls.
    EXPECT_EQ(part.at("modeledNs"), (io + mmio) * 1000 + part.at("stallMicroseconds").get<uint64_t>() * 1000) << part;
  };
  // Sum of every part's accesses, compared below with the number of trace lines.
  uint64_t parts = 0;
  for (const nlohmann::json &part : cost.at("parts")) {
    check(part);
    parts += part.at("portAccesses").get<uint64_t>() + part.at("mmioAccesses").get<uint64_t>();
  }
  check(cost.at("total"));
  EXPECT_EQ(cost.at("total").at("portAccesses").get<uint64_t>() + cost.at("total").at("mmioAccesses").get<uint64_t>(),
            lines.size());
  EXPECT_EQ(parts, lines.size());  // every access is some part's

  // The fan driver: one 10 ms stall after each of the seven channels' curves.
  const nlohmann::json &fan = cost.at("parts").at(0);
  EXPECT_EQ(fan.at("name"), "FanControlDxe");
  EXPECT_EQ(fan.at("stalls"), 7);
  EXPECT_EQ(fan.at("stallMicroseconds"), 70000);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CostAndTrace, ::testing::Values("default.json", "tuned-silent.json"),
                         [](const auto &info) {
                           // Scenario files starting with "tuned" get the resume-flavoured test
                           // name. Every other file is named Default.
                           return std::string(info.param).find("tuned") == 0 ? "TunedSilentWithResume" : "Default";
                         });

// With --access-cost 250ns the per-access price replaces the 1000 ns default, while the fan
// driver's 70000 µs of stalls stay. For example, 1000 accesses give 1000·250 + 70,000,000 ns.
TEST(BoardsimCost, AccessCostSetsTheModeledTimePerAccess) {
  const SeparateOutput run = RunBoardsimSeparately("boot --json --access-cost 250ns " + kDefault);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json total = nlohmann::json::parse(run.out).at("cost").at("total");
  const uint64_t accesses = total.at("portAccesses").get<uint64_t>() + total.at("mmioAccesses").get<uint64_t>();
  EXPECT_EQ(total.at("modeledNs"), accesses * 250 + 70000 * 1000);

  // A microsecond value is accepted too, and the text heading shows it with the µs unit.
  const SeparateOutput text = RunBoardsimSeparately("boot --access-cost 2us " + kDefault);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Cost on the board (2 µs per port or MMIO access, plus stalls)\n"), std::string::npos)
      << text.out;
}

}  // namespace
