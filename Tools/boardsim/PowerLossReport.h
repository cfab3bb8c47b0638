// boardsim power-loss: the text of a power-loss analysis (PowerLoss.h) for an
// 80-column terminal.
#pragma once

#include <cstdint>
#include <ostream>

#include "PowerLoss.h"

namespace boardsim {

// The scenario, how the boot ended, where the update writes the EC region, the
// state a power loss after each flash command leaves (as runs of commands), each
// window without a complete EC firmware with its flash commands, accesses and
// modeled time (accessCostNs per access plus the stalls), and what the states mean.
void PrintPowerLossReport(std::ostream &out, const sim::Scenario &scenario, const PowerLossAnalysis &analysis,
                          uint64_t accessCostNs);

// The scenario, where the power was cut and how the boot stopped, and the state the
// EC region was left in.
void PrintPowerCut(std::ostream &out, const sim::Scenario &scenario, uint64_t afterCommand, const PowerCut &cut);

}  // namespace boardsim
