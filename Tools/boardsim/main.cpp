// boardsim: boots the drivers on the simulated board and reports what they did.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "Report.h"
#include "Sim/Scenario.h"

#ifndef BOARDSIM_SCENARIO_DIR
#error "BOARDSIM_SCENARIO_DIR must name the folder of the shipped scenarios"
#endif

int main(int argc, char **argv) {
  CLI::App app{"boardsim: run the fan and EC firmware drivers on a simulated board"};
  app.require_subcommand(1);

  std::string scenarioPath = std::string(BOARDSIM_SCENARIO_DIR) + "/default.json";
  std::string tracePath;
  CLI::App *boot = app.add_subcommand("boot", "Boot the board described by a scenario and report the fan state");
  boot->add_option("scenario", scenarioPath, "Scenario file (JSON)")->capture_default_str();
  boot->add_option("--trace", tracePath, "Write every port and MMIO access as JSON lines to this file");
  bool s3 = false;
  boot->add_flag("--s3", s3, "Suspend to S3 after the boot and resume, then report every restored register");

  CLI11_PARSE(app, argc, argv);

  try {
    sim::Scenario scenario = sim::LoadScenario(scenarioPath);
    if (s3) {
      scenario.endOfDxe = true;  // the boot script is recorded there
      scenario.s3Resume = true;
    }
    sim::Machine machine;
    sim::ApplyScenario(scenario, machine);
    machine.board.trace.setEnabled(!tracePath.empty());
    const sim::BootResult result = sim::RunScenarioBoot(scenario, machine);
    boardsim::PrintBootReport(std::cout, scenario, result, machine, scenario.s3Resume);
    if (!tracePath.empty()) {
      std::ofstream trace(tracePath);
      if (!trace) {
        std::cerr << "boardsim: cannot write trace file " << tracePath << '\n';
        return 1;
      }
      machine.board.trace.writeJsonLines(trace);
    }
  } catch (const std::exception &e) {
    std::cerr << "boardsim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
