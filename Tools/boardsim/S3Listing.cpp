/*
 * Turns a recorded S3 boot script into two views for the report: blocks of consecutive writes
 * named by register group, and the distinct registers it restores with their board values.
 * ScriptRegisters replays the script's index and data port writes to learn which hardware-monitor
 * bank or Super I/O logical device each data write reaches, then reads each register's current
 * value from the board. RunListedBoot calls it twice: in an afterEndOfDxe hook to fill atEndOfDxe,
 * and, after a resumed boot, on the result's script, copying those values into afterResume by
 * position.
 */
#include "S3Listing.h"

#include <fmt/format.h>

namespace boardsim {

// Super I/O registers are named by logical device; the bank-select register is named without a
// bank because ScriptRegisters always records it under bank 0.
std::string RestoredRegisterName(const RestoredRegister &reg) {
  if (reg.device == RestoredRegister::Device::SuperIo) {
    return fmt::format("Super I/O device 0x{:02X} register 0x{:02X}", reg.bankOrLdn, reg.reg);
  }
  return reg.reg == board::HardwareMonitor::kBankSelect
             ? std::string("hardware monitor bank select 0x4E")
             : fmt::format("hardware monitor bank 0x{:02X} register 0x{:02X}", reg.bankOrLdn, reg.reg);
}

std::vector<ScriptBlock> ScriptBlocks(const std::vector<uefi::S3SaveStateProducer::Entry> &script) {
  std::vector<ScriptBlock> blocks;
  for (size_t i = 0; i < script.size(); ++i) {
    std::string name = "Super I/O configuration";
    // A write joins the last block when its name matches that block's, so repeated writes to one
    // group with nothing between them count as a single block.
    if (script[i].port == board::HardwareMonitor::kIndexPort || script[i].port == board::HardwareMonitor::kDataPort) {
      // A hardware-monitor register is four writes: bank select index, bank,
      // register index, value; name the block by the bank that follows.
      const bool selectsBank = script[i].port == board::HardwareMonitor::kIndexPort &&
                               script[i].value == board::HardwareMonitor::kBankSelect && i + 1 < script.size();
      // Only a bank-select index write that has a following write names a new bank, from the low
      // four bits of that next value; every other hardware-monitor write keeps the last block's
      // name, or "hardware monitor" when it comes first. E.g. 0x4E to the index port, then 0x82 to
      // the data port, gives "hardware monitor bank 0x02".
      name = selectsBank ? fmt::format("hardware monitor bank 0x{:02X}", script[i + 1].value & 0x0F)
                         : (blocks.empty() ? std::string("hardware monitor") : blocks.back().name);
    }
    if (blocks.empty() || blocks.back().name != name) {
      blocks.push_back({name, 0});
    }
    blocks.back().writes++;
  }
  return blocks;
}

std::vector<RestoredRegister> ScriptRegisters(const std::vector<uefi::S3SaveStateProducer::Entry> &script,
                                              const board::Board &board) {
  std::vector<RestoredRegister> registers;
  // Only the first sighting is kept, so a register written again later keeps its first position
  // and gets no second entry. Both values start as the board's current value; RunListedBoot later
  // overwrites afterResume.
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
        // Only the low four bits choose the bank, as in ScriptBlocks; the bank-select register
        // itself is listed once, under bank 0.
        bank = value & 0x0F;
        add(RestoredRegister::Device::HardwareMonitor, 0, board::HardwareMonitor::kBankSelect);
      } else {
        add(RestoredRegister::Device::HardwareMonitor, bank, hwmIndex);
      }
    } else if (entry.port == board::SuperIo::kIndexPort) {
      sioIndex = value;
    } else if (entry.port == board::SuperIo::kDataPort) {
      // A data write to the LDN-select index only changes the current logical device, and data
      // writes to indices below kFirstLdnReg are not listed at all.
      if (sioIndex == board::SuperIo::kLdnSelect) {
        ldn = value;
      } else if (sioIndex >= board::SuperIo::kFirstLdnReg) {
        add(RestoredRegister::Device::SuperIo, ldn, sioIndex);
      }
    }
  }
  return registers;
}

ListedBoot RunListedBoot(const sim::Scenario &scenario, sim::Machine &machine, sim::BootObserver observer,
                         std::span<const sim::DriverImage> drivers) {
  ListedBoot listed;
  // The caller's own afterEndOfDxe is moved into this lambda and runs after the listing, so the
  // registers are read before the caller's hook runs; `listed` is captured by reference, which
  // holds because the boot finishes inside this function.
  observer.afterEndOfDxe = [&, theirs = std::move(observer.afterEndOfDxe)](sim::Boot &boot) {
    if (boot.s3SaveState() != nullptr) {
      listed.restored = ScriptRegisters(boot.s3SaveState()->script(), boot.machine().board);
    }
    if (theirs) {
      theirs(boot);
    }
  };
  listed.result = sim::RunScenarioBoot(scenario, machine, observer, drivers);
  // After a resume the result's script is read again against the board as it now is, and entries
  // are paired by position with the list taken at the end of DXE.
  if (listed.result.resumed) {
    const std::vector<RestoredRegister> after = ScriptRegisters(listed.result.s3Script, machine.board);
    for (size_t i = 0; i < after.size(); ++i) {
      listed.restored[i].afterResume = after[i].atEndOfDxe;
    }
  }
  return listed;
}

}  // namespace boardsim
