#include "S3Listing.h"

namespace boardsim {

std::vector<RestoredRegister> ScriptRegisters(const std::vector<uefi::S3SaveStateProducer::Entry> &script,
                                              const board::Board &board) {
  std::vector<RestoredRegister> registers;
  auto add = [&](RestoredRegister::Device device, uint8_t where, uint8_t reg) {
    for (const RestoredRegister &known : registers) {
      if (known.device == device && known.bankOrLdn == where && known.reg == reg) {
        return;
      }
    }
    uint8_t value;
    if (device == RestoredRegister::Device::SuperIo) {
      value = board.superIo.readback(where, reg);
    } else if (reg == board::HardwareMonitor::kBankSelect) {
      value = board.hwm.bankSelect();
    } else {
      value = board.hwm.reg(where, reg);
    }
    registers.push_back({device, where, reg, value, value});
  };
  // Follow the script as the chips would: the index ports and the selections.
  uint8_t hwmIndex = 0, bank = 0, sioIndex = 0, ldn = 0;
  for (const auto &entry : script) {
    const auto value = static_cast<uint8_t>(entry.value);
    if (entry.port == board::HardwareMonitor::kIndexPort) {
      hwmIndex = value;
    } else if (entry.port == board::HardwareMonitor::kDataPort) {
      if (hwmIndex == board::HardwareMonitor::kBankSelect) {
        bank = value & 0x0F;
        add(RestoredRegister::Device::HardwareMonitor, 0, board::HardwareMonitor::kBankSelect);
      } else {
        add(RestoredRegister::Device::HardwareMonitor, bank, hwmIndex);
      }
    } else if (entry.port == board::SuperIo::kIndexPort) {
      sioIndex = value;
    } else if (entry.port == board::SuperIo::kDataPort) {
      if (sioIndex == board::SuperIo::kLdnSelect) {
        ldn = value;
      } else if (sioIndex >= board::SuperIo::kFirstLdnReg) {
        add(RestoredRegister::Device::SuperIo, ldn, sioIndex);
      }
    }
  }
  return registers;
}

ListedBoot RunListedBoot(const sim::Scenario &scenario, sim::Machine &machine) {
  ListedBoot listed;
  sim::BootObserver observer;
  observer.afterEndOfDxe = [&](sim::Boot &boot) {
    if (boot.s3SaveState() != nullptr) {
      listed.restored = ScriptRegisters(boot.s3SaveState()->script(), boot.machine().board);
    }
  };
  listed.result = sim::RunScenarioBoot(scenario, machine, observer);
  if (listed.result.resumed) {
    const std::vector<RestoredRegister> after = ScriptRegisters(listed.result.s3Script, machine.board);
    for (size_t i = 0; i < after.size(); ++i) {
      listed.restored[i].afterResume = after[i].atEndOfDxe;
    }
  }
  return listed;
}

}  // namespace boardsim
