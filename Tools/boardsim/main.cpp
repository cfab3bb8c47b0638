// boardsim: boots the drivers on the simulated board and reports what they did.
//
// Exit codes: 0 the boot ran and was reported; 1 another failure (a wrong command
// line, a driver image that cannot be loaded, a trace file that cannot be
// written); 2 a bad scenario
// file, reported as one line "FILE: JSON-POINTER: REASON" on standard error with
// nothing on standard output (the scenario is parsed completely before the boot).
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <optional>

#include "Plot.h"
#include "Progress.h"
#include "Report.h"
#include "S3Listing.h"
#include "ScenarioCommands.h"
#include "Sim/Scenario.h"

#ifndef BOARDSIM_SCENARIO_DIR
#error "BOARDSIM_SCENARIO_DIR must name the folder of the shipped scenarios"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadScenario = 2;

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"boardsim: run the fan and EC firmware drivers on a simulated board"};
  app.require_subcommand(1);

  std::string scenarioPath = std::string(BOARDSIM_SCENARIO_DIR) + "/default.json";
  std::string tracePath;
  CLI::App *boot =
      app.add_subcommand("boot", "Boot the board described by a scenario and report the fan state and the EC update");
  boot->add_option("scenario", scenarioPath, "Scenario file (JSON)")->capture_default_str();
  boot->add_option("--trace", tracePath, "Write every port and MMIO access as JSON lines to this file");
  bool s3 = false;
  boot->add_flag("--s3", s3, "Suspend to S3 after the boot and resume, then report every restored register");
  std::string plotPath;
  boot->add_option("--plot", plotPath, "Write every fan channel's curve as an SVG chart to this file");

  CLI::App *scenarios = app.add_subcommand(
      "scenarios", "List the shipped scenarios (" BOARDSIM_SCENARIO_DIR ") with their descriptions");
  std::vector<std::string> validatePaths;
  CLI::App *validate = app.add_subcommand(
      "validate", "Check scenario files: \"FILE: ok\", or each file's problem as \"FILE: POINTER: REASON\"; "
                  "exit code 2 when one is bad");
  validate->add_option("scenario", validatePaths, "Scenario files (JSON)")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help prints and succeeds; a wrong command line is a failure like any other.
    return app.exit(e) == 0 ? 0 : kExitFailure;
  }

  if (scenarios->parsed()) {
    return boardsim::ListScenarios(BOARDSIM_SCENARIO_DIR, std::cout, std::cerr);
  }
  if (validate->parsed()) {
    return boardsim::ValidateScenarios(validatePaths, std::cout);
  }

  sim::Scenario scenario;
  try {
    scenario = sim::LoadScenario(scenarioPath);
  } catch (const sim::ScenarioError &e) {
    std::cerr << e.what() << '\n';
    return kExitBadScenario;
  }
  try {
    if (s3) {
      scenario.endOfDxe = true;  // the boot script is recorded there
      scenario.s3Resume = true;
    }
    sim::Machine machine;
    sim::ApplyScenario(scenario, machine);
    // The report reads the EC driver's exchange with the EC from the trace, so the
    // boot is always traced; --trace decides only whether the trace is written out.
    machine.board.trace.setEnabled(true);
    // The EC flash's progress on a terminal while the boot erases and programs it,
    // with the totals of an update of the scenario's EC image.
    std::optional<boardsim::FlashProgress> progress;
    if (boardsim::ShowsFlashProgress(/*json=*/false)) {
      boardsim::FlashPlan plan;
      if (scenario.ecImage.has_value()) {
        const auto keep = scenario.ecMemory.find(board::Ec::kBootBlockState);
        plan = boardsim::EcUpdatePlan(scenario.ecImage->size(),
                                      keep != scenario.ecMemory.end() && keep->second >= sim::kEcKeepsBootBlock);
      }
      progress.emplace(std::cerr, plan);
      machine.board.ecFlash.observeCells(progress->observer());
    }
    const boardsim::ListedBoot listed = boardsim::RunListedBoot(scenario, machine);
    if (progress) {
      machine.board.ecFlash.observeCells({});
      progress->finish();
    }
    boardsim::PrintBootReport(std::cout, scenario, listed, machine, listed.result.resumed);
    if (!tracePath.empty()) {
      std::ofstream trace(tracePath);
      if (!trace) {
        std::cerr << "boardsim: cannot write trace file " << tracePath << '\n';
        return kExitFailure;
      }
      machine.board.trace.writeJsonLines(trace);
    }
    if (!plotPath.empty()) {
      std::ofstream plot(plotPath);
      if (!plot) {
        std::cerr << "boardsim: cannot write plot file " << plotPath << '\n';
        return kExitFailure;
      }
      const std::string title = "Fan curves: " + (scenario.name.empty() ? "(unnamed scenario)" : scenario.name) +
                                (listed.result.resumed ? " (after the S3 resume)" : "");
      boardsim::WriteFanCurvePlot(plot, title, boardsim::FanCurves(machine.board));
    }
  } catch (const std::exception &e) {
    std::cerr << "boardsim: " << e.what() << '\n';
    return kExitFailure;
  }
  return 0;
}
