// boardsim: boots the drivers on the simulated board and reports what they did.
//
// Exit codes: 0 the boot ran and was reported, whatever it ended in (returned,
// halted, reset; protocol violations are reported, not failed); 2 bad input: a
// wrong command line, or a bad scenario file, reported as one line
// "FILE: JSON-POINTER: REASON" on standard error with nothing on standard output
// (the scenario is parsed completely before the boot); 1 a fault of the tool
// itself (a driver image that cannot be loaded, a trace file that cannot be
// written).
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <optional>

#include "BootSummary.h"
#include "CommandLine.h"
#include "JsonResult.h"
#include "Plot.h"
#include "PowerLossCommand.h"
#include "Progress.h"
#include "Report.h"
#include "ScenarioCommands.h"
#include "Sim/Scenario.h"

#ifndef BOARDSIM_SCENARIO_DIR
#error "BOARDSIM_SCENARIO_DIR must name the folder of the shipped scenarios"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"boardsim: run the fan and EC firmware drivers on a simulated board"};
  app.require_subcommand(1);

  std::string scenarioPath = std::string(BOARDSIM_SCENARIO_DIR) + "/default.json";
  std::string tracePath;
  CLI::App *boot = app.add_subcommand(
      "boot", "Boot the board described by a scenario and report the fans, the EC update, the console and the cost");
  boot->add_option("scenario", scenarioPath, "Scenario file (JSON)")->capture_default_str();
  bool json = false;
  boot->add_flag("--json", json, "Print the whole result as one JSON document (Scenarios/result.schema.json)");
  boot->add_option("--trace", tracePath, "Write every port and MMIO access as JSON lines to this file");
  bool s3 = false;
  boot->add_flag("--s3", s3, "Suspend to S3 after the boot and resume, then report every restored register");
  std::string plotPath;
  boot->add_option("--plot", plotPath, "Write every fan channel's curve as an SVG chart to this file");

  std::string only;
  boot->add_option("--only", only, "Boot only this driver; the other never starts")
      ->check(CLI::IsMember({"fan", "ec"}));
  bool verbose = false;
  boot->add_flag("--verbose,-v", verbose,
                 "Show raw registers, every restored register and every variable in the text report");
  std::string engine = sim::EngineName(sim::Engine::Host);
  boot->add_option("--engine", engine,
                   "How the drivers run: host (the driver sources built for this machine) or efi (the PE32+ "
                   "images of the firmware build on an emulated CPU)")
      ->check(CLI::IsMember({sim::EngineName(sim::Engine::Host), sim::EngineName(sim::Engine::Efi)}))
      ->capture_default_str();
  uint64_t accessCostNs = 1000;
  boardsim::AddAccessCostOption(*boot, accessCostNs);

  CLI::App *scenarios = app.add_subcommand(
      "scenarios", "List the shipped scenarios (" BOARDSIM_SCENARIO_DIR ") with their descriptions");
  std::vector<std::string> validatePaths;
  CLI::App *validate = app.add_subcommand(
      "validate", "Check scenario files: \"FILE: ok\", or each file's problem as \"FILE: POINTER: REASON\"; "
                  "exit code 2 when one is bad");
  validate->add_option("scenario", validatePaths, "Scenario files (JSON)")->required();
  boardsim::PowerLossOptions powerLoss;
  CLI::App *powerLossCommand = boardsim::AddPowerLossCommand(app, powerLoss);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help prints and succeeds; a wrong command line is bad input.
    return app.exit(e) == 0 ? 0 : kExitBadInput;
  }

  if (scenarios->parsed()) {
    return boardsim::ListScenarios(BOARDSIM_SCENARIO_DIR, std::cout, std::cerr);
  }
  if (validate->parsed()) {
    return boardsim::ValidateScenarios(validatePaths, std::cout);
  }
  if (powerLossCommand->parsed()) {
    return boardsim::RunPowerLossCommand(powerLoss, std::cout, std::cerr);
  }

  sim::Scenario scenario;
  try {
    scenario = sim::LoadScenario(scenarioPath);
  } catch (const sim::ScenarioError &e) {
    std::cerr << e.what() << '\n';
    return kExitBadInput;
  }
  try {
    if (s3) {
      scenario.endOfDxe = true;  // the boot script is recorded there
      scenario.s3Resume = true;
    }
    scenario.engine = *sim::EngineFromName(engine);
    boardsim::BootOptions options;
    if (only == "fan") {
      options.only = {"FanControlDxe"};
    } else if (only == "ec") {
      options.only = {"EcUpdateDxe"};
    }
    options.accessCostNs = accessCostNs;
    sim::Machine machine;
    sim::ApplyScenario(scenario, machine);
    // The result digests the accesses as they happen; the trace's records are kept
    // only to be written out.
    machine.board.trace.setEnabled(!tracePath.empty());
    // The EC flash's progress on a terminal while the boot erases and programs it,
    // with the totals of an update of the scenario's EC image.
    std::optional<boardsim::FlashProgress> progress;
    if (boardsim::ShowsFlashProgress(json)) {
      boardsim::FlashPlan plan;
      if (scenario.ecImage.has_value()) {
        plan = boardsim::EcUpdatePlan(scenario.ecImage->size(), sim::KeepsEcBootBlock(scenario));
      }
      progress.emplace(std::cerr, plan);
      machine.board.ecFlash.observeCells(progress->observer());
    }
    const boardsim::BootSummary summary = boardsim::RunSummarizedBoot(scenario, scenarioPath, machine, options);
    if (progress) {
      machine.board.ecFlash.observeCells({});
      progress->finish();
    }
    if (json) {
      std::cout << boardsim::ResultJson(summary).dump(2) << '\n';
    } else {
      boardsim::PrintReport(std::cout, summary, {boardsim::ColourWanted(), verbose});
    }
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
                                (summary.s3.resumed ? " (after the S3 resume)" : "");
      boardsim::WriteFanCurvePlot(plot, title, boardsim::FanCurves(summary));
    }
  } catch (const std::exception &e) {
    std::cerr << "boardsim: " << e.what() << '\n';
    return kExitFailure;
  }
  return 0;
}
