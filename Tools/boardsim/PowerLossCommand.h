// boardsim power-loss: the EC flash under a power failure at any point of a
// scenario's boot (PowerLoss.h), or under one cut after a chosen flash command.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace boardsim {

struct PowerLossOptions {
  std::string scenarioPath;
  uint64_t accessCostNs = 1000;
  std::optional<uint64_t> cutAfter;  // cut the power after this flash command instead
};

// The subcommand with its arguments, filling `options` when it is parsed.
CLI::App *AddPowerLossCommand(CLI::App &app, PowerLossOptions &options);

// Runs it: the report on `out`, 0; a scenario file that is bad, or one whose board
// has no EC region to judge, on `err` with nothing on `out`, 2; a fault of the tool
// (a driver image that cannot be loaded), on `err`, 1.
int RunPowerLossCommand(const PowerLossOptions &options, std::ostream &out, std::ostream &err);

}  // namespace boardsim
