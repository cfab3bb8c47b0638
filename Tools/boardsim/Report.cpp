#include "Report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "FanControlDxe/FanTables.h"

namespace boardsim {

const unsigned char kChannelRegisters[22] = {0x00, 0x02, 0x03, 0x04, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x23, 0x24,
                                             0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x3F, 0x66, 0x67};

namespace {

std::string AttributeNames(uint32_t attributes) {
  std::string names;
  const std::pair<uint32_t, const char *> flags[] = {{EFI_VARIABLE_NON_VOLATILE, "NV"},
                                                     {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
                                                     {EFI_VARIABLE_RUNTIME_ACCESS, "RT"}};
  for (const auto &[bit, name] : flags) {
    if ((attributes & bit) != 0) {
      names += names.empty() ? name : std::string("+") + name;
    }
  }
  return names.empty() ? "none" : names;
}

void PrintHex(std::ostream &out, const std::vector<uint8_t> &data) {
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    std::string line = fmt::format("    {:04X}:", offset);
    for (size_t i = offset; i < data.size() && i < offset + 16; ++i) {
      line += fmt::format(" {:02X}", data[i]);
    }
    out << line << '\n';
  }
}

}  // namespace

void PrintBootReport(std::ostream &out, const sim::Scenario &scenario, const sim::BootResult &result,
                     sim::Machine &machine) {
  board::Board &board = machine.board;
  fmt::print(out, "Scenario: {}\n", scenario.name.empty() ? "(unnamed)" : scenario.name);
  if (!scenario.description.empty()) {
    fmt::print(out, "  {}\n", scenario.description);
  }
  fmt::print(out, "FanControlDxe entry point: {}{}\n", uefi::StatusName(result.entryStatus),
             result.stop == sim::Stop::Halted ? " (halted in its dead loop)" : "");
  fmt::print(out, "Hardware monitor bank select (0x4E): 0x{:02X}\n", board.hwm.bankSelect());
  fmt::print(out, "Super I/O logical device 0x0B register 0xF0: 0x{:02X}\n", board.superIo.reg(0x0B, 0xF0));

  out << "\nFan channels (hardware-monitor registers, hex):\n";
  for (const FanChannel &channel : FanChannelTable) {
    fmt::print(out, "Channel {} {} bank 0x{:02X}\n", channel.Index, FanHeaderTable[channel.HeaderId].Name,
               channel.Bank);
    std::string line = "  registers:";
    for (unsigned char reg : kChannelRegisters) {
      line += fmt::format(" {:02X}={:02X}", reg, board.hwm.reg(channel.Bank, reg));
    }
    out << line << '\n';
    fmt::print(out, "  curve: {}C/{} {}C/{} {}C/{} {}C/{} critical {}C/{}\n", board.hwm.reg(channel.Bank, 0x21),
               board.hwm.reg(channel.Bank, 0x27), board.hwm.reg(channel.Bank, 0x22),
               board.hwm.reg(channel.Bank, 0x28), board.hwm.reg(channel.Bank, 0x23),
               board.hwm.reg(channel.Bank, 0x29), board.hwm.reg(channel.Bank, 0x24),
               board.hwm.reg(channel.Bank, 0x2A), board.hwm.reg(channel.Bank, 0x35),
               board.hwm.reg(channel.Bank, 0x37));
  }

  out << "\nVariables after the boot:\n";
  for (const auto &entry : machine.variables.list()) {
    fmt::print(out, "  {} {{{}}} attributes 0x{:X} ({}) size {}\n", uefi::ToUtf8(entry.name),
               uefi::GuidToString(entry.guid), entry.variable.attributes, AttributeNames(entry.variable.attributes),
               entry.variable.data.size());
    PrintHex(out, entry.variable.data);
  }

  const auto violations = board.violations();
  fmt::print(out, "\nProtocol violations seen by the board: {}\n", violations.size());
  for (const auto &violation : violations) {
    fmt::print(out, "  at access {}: {}\n", violation.seq, violation.what);
  }
}

}  // namespace boardsim
