#pragma once
#include <ostream>
#include <string>

#include "S3Listing.h"
#include "Sim/Scenario.h"

namespace boardsim {

// The hardware-monitor registers shown for each fan channel, in order.
extern const unsigned char kChannelRegisters[22];

// "NAME entry point: STATUS", or how it halted, or that it never started (run null).
std::string EntryPointLine(const std::string &name, const sim::DriverRun *run);

// The report of a scenario boot: the scenario, a line saying where the boot
// stopped if driver code halted it, then each driver's section in the order of
// kDrivers (the fan driver's with the fan channels, EC register 0xD6, board events,
// the S3 boot script and resume, and the variables after the boot; then the EC
// update driver's), and the protocol violations the board saw.
void PrintBootReport(std::ostream &out, const sim::Scenario &scenario, const ListedBoot &boot, sim::Machine &machine,
                     bool resumed);

}  // namespace boardsim
