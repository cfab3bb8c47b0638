/*
 * Registers the power-loss subcommand and runs it: the scenario is loaded, applied to a fresh
 * machine and either followed over a whole boot or booted once with a cut. The report is built in
 * a string and written to out only after every step succeeded.
 */
#include "PowerLossCommand.h"

#include <sstream>
#include <stdexcept>

#include "CommandLine.h"
#include "PowerLossReport.h"
#include "ScenarioCommands.h"

namespace boardsim {

CLI::App *AddPowerLossCommand(CLI::App &app, PowerLossOptions &options) {
  CLI::App *command = app.add_subcommand(
      "power-loss",
      "Boot a scenario and report what a power loss after each flash command leaves in the EC flash, and how long "
      "the board runs with no complete EC firmware");
  command->add_option("scenario", options.scenarioPath, "Scenario file (JSON)")->required();
  AddAccessCostOption(*command, options.accessCostNs);
  command->add_option("--cut-after", options.cutAfter,
                      "Cut the power during the release of this flash command instead, and report what the EC "
                      "flash holds then")
      ->check(CLI::Validator(
          [](std::string &text) {
            // Accepts only decimal digits with at least one nonzero digit: 7 and 007 pass, while
            // 0, 000, an empty string and signed numbers fail; an empty return means valid.
            return text.find_first_not_of("0123456789") == std::string::npos && text.find_first_not_of('0') != std::string::npos
                       ? std::string()
                       : "expected a flash command number, 1 or more, got " + text;
          },
          ""))
      ->type_name("N");
  return command;
}

int RunPowerLossCommand(const PowerLossOptions &options, std::ostream &out, std::ostream &err) {
  sim::Scenario scenario;
  try {
    scenario = sim::LoadScenario(options.scenarioPath);
  } catch (const sim::ScenarioError &e) {
    err << e.what() << '\n';
    return kExitBadScenario;
  }
  std::ostringstream text;  // nothing on `out` unless the run succeeds
  try {
    sim::Machine machine;
    sim::ApplyScenario(scenario, machine);
    if (options.cutAfter) {
      PrintPowerCut(text, scenario, *options.cutAfter, RunWithPowerCut(scenario, machine, *options.cutAfter));
    } else {
      PrintPowerLossReport(text, scenario, AnalyzePowerLoss(scenario, machine), options.accessCostNs);
    }
  } catch (const std::invalid_argument &e) {
    // std::invalid_argument comes from EcUpdateLayout when the board lacks a large enough EC part,
    // so it is reported against the scenario file; it must be caught before its base
    // std::exception.
    err << options.scenarioPath << ": " << e.what() << '\n';
    return kExitBadScenario;
  } catch (const std::exception &e) {
    err << "boardsim: " << e.what() << '\n';
    return 1;
  }
  out << text.str();
  return 0;
}

}  // namespace boardsim
