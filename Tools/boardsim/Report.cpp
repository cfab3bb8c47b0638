#include "Report.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "EcUpdateReport.h"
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

// A hex dump, sixteen bytes a row. Rows of zeros in a large variable (such as the
// platform's "Setup") are left out; the offsets say where the shown rows are.
void PrintHex(std::ostream &out, const std::vector<uint8_t> &data) {
  const bool large = data.size() > 256;
  size_t omitted = 0;
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    const size_t end = std::min(data.size(), offset + 16);
    if (large && std::all_of(data.begin() + offset, data.begin() + end, [](uint8_t b) { return b == 0; })) {
      ++omitted;
      continue;
    }
    std::string line = fmt::format("    {:04X}:", offset);
    for (size_t i = offset; i < end; ++i) {
      line += fmt::format(" {:02X}", data[i]);
    }
    out << line << '\n';
  }
  if (omitted != 0) {
    fmt::print(out, "    ({} rows of zeros not shown)\n", omitted);
  }
}

// The boot script in blocks of the register groups it restores.
void PrintS3Script(std::ostream &out, const sim::BootResult &result) {
  fmt::print(out, "\nS3 boot script: {} I/O writes\n", result.s3Script.size());
  struct Block {
    std::string name;
    size_t entries = 0;
  };
  std::vector<Block> blocks;
  const auto &script = result.s3Script;
  for (size_t i = 0; i < script.size(); ++i) {
    std::string name = "Super I/O configuration";
    if (script[i].port == 0x295 || script[i].port == 0x296) {
      // A hardware-monitor register is four writes: bank select index, bank,
      // register index, value; name the block by the bank that follows.
      const bool selectsBank = script[i].port == 0x295 && script[i].value == 0x4E && i + 1 < script.size();
      name = selectsBank ? fmt::format("hardware monitor bank 0x{:02X}", script[i + 1].value & 0x0F)
                         : (blocks.empty() ? std::string("hardware monitor") : blocks.back().name);
    }
    if (blocks.empty() || blocks.back().name != name) {
      blocks.push_back({name, 0});
    }
    blocks.back().entries++;
  }
  for (const Block &block : blocks) {
    fmt::print(out, "  {:>4} writes  {}\n", block.entries, block.name);
  }
}

void PrintResume(std::ostream &out, const std::vector<RestoredRegister> &restored) {
  size_t differences = 0;
  for (const auto &reg : restored) {
    differences += reg.atEndOfDxe != reg.afterResume;
  }
  fmt::print(out, "\nS3 resume: {} registers restored by the boot script, {} differ from the end of DXE\n",
             restored.size(), differences);
  for (const auto &reg : restored) {
    const std::string where =
        reg.device == RestoredRegister::Device::SuperIo
            ? fmt::format("Super I/O device 0x{:02X} register 0x{:02X}", reg.bankOrLdn, reg.reg)
            : (reg.reg == 0x4E ? std::string("hardware monitor bank select 0x4E")
                               : fmt::format("hardware monitor bank 0x{:02X} register 0x{:02X}", reg.bankOrLdn, reg.reg));
    fmt::print(out, "  {:<48} end of DXE 0x{:02X} after resume 0x{:02X}{}\n", where, reg.atEndOfDxe, reg.afterResume,
               reg.atEndOfDxe != reg.afterResume ? "  DIFFERS" : "");
  }
}

// Where driver code halted the boot, and which of its steps never ran.
std::string StopLine(const sim::BootResult &result) {
  std::string notRun;
  for (size_t i = 0; i < result.notRun.size();) {
    size_t same = i;
    while (same < result.notRun.size() && result.notRun[same] == result.notRun[i]) {
      ++same;
    }
    notRun += (notRun.empty() ? "" : ", ") + result.notRun[i] + (same - i > 1 ? fmt::format(" x{}", same - i) : "");
    i = same;
  }
  return fmt::format("Boot stopped: {} entered its dead loop, so nothing of the boot ran after it{}",
                     result.haltedIn, notRun.empty() ? std::string() : " (not run: " + notRun + ")");
}

const sim::DriverRun *RunOf(const sim::BootResult &result, const std::string &name) {
  for (const sim::DriverRun &run : result.drivers) {
    if (run.name == name) {
      return &run;
    }
  }
  return nullptr;
}

// The fan driver's section.
void PrintFanSection(std::ostream &out, const ListedBoot &boot, sim::Machine &machine, bool resumed) {
  const sim::BootResult &result = boot.result;
  board::Board &board = machine.board;
  out << EntryPointLine("FanControlDxe", RunOf(result, "FanControlDxe")) << '\n';
  fmt::print(out, "Hardware monitor bank select (0x4E): 0x{:02X}\n", board.hwm.bankSelect());
  fmt::print(out, "Super I/O logical device 0x0B register 0xF0: 0x{:02X}\n", board.superIo.reg(0x0B, 0xF0));

  // The settings as written back, and the detected types.
  const uefi::Variable *features = machine.variables.find(u"ZorvFanSetupFeatures", gZorvFanVariableGuid);
  const uefi::Variable *settings = machine.variables.find(u"ZorvBrezSetupData", gZorvFanVariableGuid);

  fmt::print(out, "\nFan channels (hardware-monitor registers, hex{}):\n", resumed ? ", after the S3 resume" : "");
  for (const FanChannel &channel : FanChannelTable) {
    const uint8_t bank = channel.Bank;
    auto hwm = [&](uint8_t reg) { return board.hwm.reg(bank, reg); };
    fmt::print(out, "Channel {} {} bank 0x{:02X}\n", channel.Index, FanHeaderTable[channel.HeaderId].Name, bank);
    std::string line = "  registers:";
    for (unsigned char reg : kChannelRegisters) {
      line += fmt::format(" {:02X}={:02X}", reg, hwm(reg));
    }
    out << line << '\n';

    const size_t typeByte = FanChannelWiringTable[channel.Index].HeaderTypeByte;
    const int detected = features != nullptr && features->data.size() > typeByte ? features->data[typeByte] : -1;
    const size_t record = channel.SettingsOffset;
    const int mode = settings != nullptr && settings->data.size() > record ? settings->data[record] : -1;
    std::string effective = "unknown (no settings)";
    if (mode == 0) {
      effective = "full speed";
    } else if (mode == 1) {
      effective = detected == 2 ? "type 2 (follows detected)" : "type 3 (follows detected)";
    } else if (mode > 1) {
      effective = fmt::format("type {}", mode);
    }
    const uint8_t line0 = FanChannelWiringTable[channel.Index].TypeSelectLine;
    fmt::print(out, "  type: detected {} (type-select line {} {}), effective {}\n",
               detected == 2 || detected == 3 ? fmt::format("type {}", detected) : std::string("none"), line0,
               board.superIo.lineIsOutput(line0) ? (board.superIo.lineLevel(line0) ? "driven high" : "driven low")
                                                 : "not driven",
               effective);
    const bool multiple = (hwm(0x1F) & 1) != 0;
    const uint8_t fan = static_cast<uint8_t>(channel.Index);
    if (multiple) {
      fmt::print(out, "  temperature source: multiple, hardware monitor 0x{:02X} 0x{:02X} 0x{:02X}", hwm(0x00) & 0x1F,
                 hwm(0x1D) & 0x1F, hwm(0x1E) & 0x1F);
    } else {
      fmt::print(out, "  temperature source: hardware monitor 0x{:02X}", hwm(0x00) & 0x1F);
    }
    fmt::print(out, ", EC 0x{:02X} 0x{:02X} 0x{:02X} (mode 0x{:02X}, options 0x{:02X})\n", board.ec.fanReg(fan, 0x44),
               board.ec.fanReg(fan, 0x45), board.ec.fanReg(fan, 0x46), board.ec.fanReg(fan, 0x47),
               board.ec.fanReg(fan, 0x5A));
    fmt::print(out, "  step registers: up 0x{:02X} down 0x{:02X} companion 0x{:02X}\n", hwm(0x03), hwm(0x04), hwm(0x66));
    fmt::print(out, "  curve: {}C/{}% {}C/{}% {}C/{}% {}C/{}% critical {}C/{}%\n", hwm(0x21), hwm(0x27) * 100 / 255,
               hwm(0x22), hwm(0x28) * 100 / 255, hwm(0x23), hwm(0x29) * 100 / 255, hwm(0x24),
               hwm(0x2A) * 100 / 255, hwm(0x35), hwm(0x37) * 100 / 255);
    const uint8_t minimum = board.ec.fanReg(channel.HeaderId, 0x5B);
    fmt::print(out, "  EC minimum duty: {}\n",
               FanHeaderTable[channel.HeaderId].EcMirror == 0
                   ? std::string("not kept by the EC")
                   : fmt::format("0x{:02X} ({}%)", minimum, minimum * 100 / 255));
  }

  fmt::print(out, "\nEC register 0xD6 (page 0): 0x{:02X}\n", board.ec.pageReg(0, 0xD6));
  if (!result.boardEvents.empty()) {
    out << "Board events reported:";
    for (const auto &event : result.boardEvents) {
      fmt::print(out, " {}", event.record.EventCode);
    }
    out << '\n';
  }

  if (!result.s3Script.empty()) {
    PrintS3Script(out, result);
  }
  if (resumed) {
    PrintResume(out, boot.restored);
  }

  out << "\nVariables after the boot:\n";
  for (const auto &entry : machine.variables.list()) {
    fmt::print(out, "  {} {{{}}} attributes 0x{:X} ({}) size {}\n", uefi::ToUtf8(entry.name),
               uefi::GuidToString(entry.guid), entry.variable.attributes, AttributeNames(entry.variable.attributes),
               entry.variable.data.size());
    PrintHex(out, entry.variable.data);
  }
}

}  // namespace

std::string EntryPointLine(const std::string &name, const sim::DriverRun *run) {
  if (run == nullptr) {
    return name + " entry point: not started";
  }
  if (run->stop == sim::Stop::Halted) {
    return name + " entry point: halted in its dead loop, " +
           (run->haltPostCode ? fmt::format("POST code 0x{:04X} on port 0x80", *run->haltPostCode)
                              : std::string("no POST code shown"));
  }
  return name + " entry point: " + uefi::StatusName(run->status);
}

void PrintBootReport(std::ostream &out, const sim::Scenario &scenario, const ListedBoot &boot, sim::Machine &machine,
                     bool resumed) {
  const sim::BootResult &result = boot.result;
  fmt::print(out, "Scenario: {}\n", scenario.name.empty() ? "(unnamed)" : scenario.name);
  if (!scenario.description.empty()) {
    fmt::print(out, "  {}\n", scenario.description);
  }
  if (!result.haltedIn.empty()) {
    out << StopLine(result) << '\n';
  }
  PrintFanSection(out, boot, machine, resumed);
  PrintEcUpdateSection(out, result, RunOf(result, "EcUpdateDxe"), machine.board);

  const auto violations = machine.board.violations();
  fmt::print(out, "\nProtocol violations seen by the board: {}\n", violations.size());
  for (const auto &violation : violations) {
    fmt::print(out, "  at access {}: {}\n", violation.seq, violation.what);
  }
}

}  // namespace boardsim
