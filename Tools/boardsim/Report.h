#pragma once
#include <ostream>

#include "S3Listing.h"
#include "Sim/Scenario.h"

namespace boardsim {

// The hardware-monitor registers shown for each fan channel, in order.
extern const unsigned char kChannelRegisters[22];

void PrintBootReport(std::ostream &out, const sim::Scenario &scenario, const ListedBoot &boot, sim::Machine &machine,
                     bool resumed);

}  // namespace boardsim
