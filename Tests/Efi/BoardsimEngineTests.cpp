// boardsim boot --engine efi: the same report as the host engine, which it names,
// and a driver image that cannot be loaded is a fault of the tool (exit code 1).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "Scenario/BoardsimRun.h"

namespace {

using testing_support::RunBoardsimSeparately;

// The scenario that every test here boots, read from SCENARIO_DIR.
const std::string kScenario = std::string(SCENARIO_DIR) + "/ec-update-due.json";
// The exact line the efi engine adds, with its indent and newline, so erasing it leaves only the
// rest of the report.
const std::string kEngineLine = "  engine: efi, the PE32+ images of the firmware build on an emulated CPU\n";

TEST(BoardsimEngine, EfiPrintsTheHostReportAndSaysWhichEngineRan) {
  const testing_support::SeparateOutput host = RunBoardsimSeparately("boot " + kScenario);
  const testing_support::SeparateOutput efi = RunBoardsimSeparately("boot --engine efi " + kScenario);

  ASSERT_EQ(host.exitCode, 0) << host.err;
  ASSERT_EQ(efi.exitCode, 0) << efi.err;
  EXPECT_EQ(host.out.find("engine:"), std::string::npos) << "the default engine goes unmentioned";
  const size_t at = efi.out.find(kEngineLine);
  ASSERT_NE(at, std::string::npos) << efi.out;
  // Only the first match is erased, so a second engine line would leave the copy unequal to the
  // host report.
  EXPECT_EQ(std::string(efi.out).erase(at, kEngineLine.size()), host.out);
}

TEST(BoardsimEngine, JsonResultNamesTheEngine) {
  for (const char *engine : {"host", "efi"}) {
    const testing_support::SeparateOutput run =
        RunBoardsimSeparately(std::string("boot --json --engine ") + engine + " " + kScenario);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // parse throws on output that is not JSON; the host run must name itself too, though its text
    // report does not.
    EXPECT_EQ(nlohmann::json::parse(run.out)["options"]["engine"], engine);
  }
}

TEST(BoardsimEngine, MissingImageIsAFaultOfTheTool) {
  const std::string command =
      "BOARDSIM_EFI_IMAGE_DIR=/nonexistent " + std::string(BOARDSIM_EXE) + " boot --engine efi " + kScenario;
  // The same command twice: this run drops stderr, so the text is stdout alone.
  const testing_support::Output out = testing_support::Capture(command + " 2>/dev/null");
  // Redirections apply left to right: stderr joins the pipe before stdout goes to /dev/null,
  // leaving only stderr.
  const testing_support::Output err = testing_support::Capture(command + " 2>&1 >/dev/null");

  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.text, "");
  EXPECT_NE(err.text.find("/nonexistent/FanControlDxe.efi"), std::string::npos) << err.text;
}

}  // namespace
