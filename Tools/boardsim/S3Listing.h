// The S3 part of boardsim's report: which registers the boot script recorded at
// the end of DXE restores, with their value then and after a simulated resume.
#pragma once

#include <cstdint>
#include <string>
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

// "hardware monitor bank 0x02 register 0x21", "hardware monitor bank select 0x4E",
// "Super I/O device 0x09 register 0x30".
std::string RestoredRegisterName(const RestoredRegister &reg);

// The boot script in blocks of consecutive writes to one register group: a
// hardware-monitor bank ("hardware monitor bank 0x02") or the Super I/O's
// configuration ("Super I/O configuration").
struct ScriptBlock {
  std::string name;
  uint64_t writes = 0;
  bool operator==(const ScriptBlock &) const = default;
};
std::vector<ScriptBlock> ScriptBlocks(const std::vector<uefi::S3SaveStateProducer::Entry> &script);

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
// `observer` sees the boot too (its afterEndOfDxe after the listing's own).
ListedBoot RunListedBoot(const sim::Scenario &scenario, sim::Machine &machine, sim::BootObserver observer = {},
                         std::span<const sim::DriverImage> drivers = sim::kDrivers);

}  // namespace boardsim
