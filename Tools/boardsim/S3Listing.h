// The S3 part of boardsim's report: which registers the boot script recorded at
// the end of DXE restores, with their value then and after a simulated resume.
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/Scenario.h"

namespace boardsim {

// A register the S3 boot script restores, with its value right after the end of
// DXE and after the simulated resume.
struct RestoredRegister {
  enum class Device : uint8_t { HardwareMonitor, SuperIo } device;
  uint8_t bankOrLdn;  // hardware-monitor bank, or Super I/O logical device
  uint8_t reg;        // 0x4E: the hardware monitor's bank register itself
  uint8_t atEndOfDxe;
  uint8_t afterResume;
};

// The registers an S3 boot script writes, in the order it first writes them,
// read from the board as it is now (both values).
std::vector<RestoredRegister> ScriptRegisters(const std::vector<uefi::S3SaveStateProducer::Entry> &script,
                                              const board::Board &board);

// A scenario boot with its S3 listing: the restored registers when the boot
// recorded a script (their afterResume values when the scenario resumes).
struct ListedBoot {
  sim::BootResult result;
  std::vector<RestoredRegister> restored;
};
ListedBoot RunListedBoot(const sim::Scenario &scenario, sim::Machine &machine);

}  // namespace boardsim
