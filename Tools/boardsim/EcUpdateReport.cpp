#include "EcUpdateReport.h"

#include <Pi/PiHob.h>
#include <Protocol/FirmwareVolume2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "Report.h"

namespace boardsim {

namespace {

// The EC's identifier commands.
constexpr uint8_t kFirmwareIdCommand = board::EcCommands::kFirmwareId;
constexpr uint8_t kSecondIdCommand = board::EcCommands::kSecondId;

// The PI boot modes by their names.
constexpr std::array<std::pair<EFI_BOOT_MODE, const char *>, 12> kBootModeNames = {{
    {BOOT_WITH_FULL_CONFIGURATION, "BOOT_WITH_FULL_CONFIGURATION"},
    {BOOT_WITH_MINIMAL_CONFIGURATION, "BOOT_WITH_MINIMAL_CONFIGURATION"},
    {BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES"},
    {BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, "BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS"},
    {BOOT_WITH_DEFAULT_SETTINGS, "BOOT_WITH_DEFAULT_SETTINGS"},
    {BOOT_ON_S4_RESUME, "BOOT_ON_S4_RESUME"},
    {BOOT_ON_S5_RESUME, "BOOT_ON_S5_RESUME"},
    {BOOT_WITH_MFG_MODE_SETTINGS, "BOOT_WITH_MFG_MODE_SETTINGS"},
    {BOOT_ON_S2_RESUME, "BOOT_ON_S2_RESUME"},
    {BOOT_ON_S3_RESUME, "BOOT_ON_S3_RESUME"},
    {BOOT_ON_FLASH_UPDATE, "BOOT_ON_FLASH_UPDATE"},
    {BOOT_IN_RECOVERY_MODE, "BOOT_IN_RECOVERY_MODE"},
}};

std::string BootModeText(const sim::HandOffBootMode &mode) {
  if (!mode) {
    return "none, the boot has no HOB list";
  }
  for (const auto &[value, name] : kBootModeNames) {
    if (value == *mode) {
      return fmt::format("0x{:X} ({}), from the HOB list", *mode, name);
    }
  }
  return fmt::format("0x{:X}, from the HOB list", *mode);
}

std::string ReplyLine(const EcHostView &view, uint8_t command) {
  const EcHostView::Exchange *exchange = view.find(command);
  if (exchange == nullptr) {
    return fmt::format("not asked (command 0x{:02X} never written)", command);
  }
  return exchange->read.empty() ? std::string("no byte read") : ReplyText(exchange->read);
}

std::string SearchText(const sim::HandleSearch &search) {
  const std::string protocol =
      !search.protocol ? std::string("no protocol")
      : std::memcmp(&*search.protocol, &gEfiFirmwareVolume2ProtocolGuid, sizeof(EFI_GUID)) == 0
          ? std::string("firmware volume")
          : uefi::GuidToString(*search.protocol);
  std::string text = fmt::format("LocateHandleBuffer({}) -> {}", protocol, uefi::StatusName(search.status));
  if (search.status == EFI_SUCCESS) {
    text += fmt::format(", {} handle{}", search.handles, search.handles == 1 ? "" : "s");
  }
  return text;
}

// The update decision as the boot shows it. The driver makes one kind of handle
// search only: the EC image look-up (the firmware volumes), which its update
// function makes first of all when the identity check left an update due and
// never otherwise; the check itself searches no handles. So a run that talked to
// the EC and searched nothing found no update due, and one that searched found an
// update due; the search's result is what the look-up found. The two kinds of
// update differ only later in the flow, so the report does not tell them apart.
std::string DecisionText(const sim::DriverRun &run) {
  if (run.stop == sim::Stop::Halted) {
    return run.haltPostCode ? fmt::format("halted with POST code 0x{:04X}", *run.haltPostCode)
                            : std::string("halted with no POST code shown");
  }
  if (!run.handleSearches.empty()) {
    std::string text = "update due; EC image look-up: ";
    for (size_t i = 0; i < run.handleSearches.size(); ++i) {
      text += (i == 0 ? "" : ", ") + SearchText(run.handleSearches[i]);
    }
    return text;
  }
  if (run.accesses() == 0) {
    return "none taken (no EC access, no EC image look-up)";
  }
  return "no update due (no EC image look-up)";
}

std::string PostCodesText(const std::vector<board::PostCodePort::Code> &codes) {
  if (codes.empty()) {
    return "none";
  }
  std::string text;
  for (const auto &code : codes) {
    text += fmt::format("{}0x{:0{}X}", text.empty() ? "" : ", ", code.value, code.width / 4);
  }
  return text;
}

}  // namespace

const EcHostView::Exchange *EcHostView::find(uint8_t command) const {
  const auto it = std::find_if(exchanges.begin(), exchanges.end(),
                               [&](const Exchange &exchange) { return exchange.command == command; });
  return it != exchanges.end() ? &*it : nullptr;
}

EcHostView ViewEcHost(const board::Trace &trace, uint64_t first, uint64_t end) {
  EcHostView view;
  std::array<board::EcWindowLatch, 2> latches{};  // channel 4, channel 1
  for (const board::TraceRecord &record : trace.records()) {
    if (record.type != board::TraceRecord::Type::Access || record.bus != board::Bus::Io) {
      continue;
    }
    // A merged run of reads counts for each of its reads inside the range.
    const uint64_t from = std::max(record.seq, first);
    const uint64_t to = std::min(record.seq + record.count, end);
    if (from >= to || record.width != 8) {
      continue;
    }
    const auto value = static_cast<uint8_t>(record.value);
    const auto port = static_cast<uint16_t>(record.addr);
    for (uint64_t n = from; n < to; ++n) {
      if (port == board::Ec::kCommandPort && record.write) {
        view.exchanges.push_back({value, {}, {}});
      } else if (port == board::Ec::kDataPort && !view.exchanges.empty()) {
        (record.write ? view.exchanges.back().written : view.exchanges.back().read).push_back(value);
      } else {
        for (unsigned w = 0; w < latches.size(); ++w) {
          const uint16_t base = w == 0 ? board::Ec::kWindowChannel4 : board::Ec::kWindowChannel1;
          if (port == base && record.write) {
            latches[w].high = value;
          } else if (port == base + 1 && record.write) {
            latches[w].low = value;
          } else if (port == base + 2 && !record.write) {
            view.memoryReads.push_back({w == 0 ? 4u : 1u, latches[w].address(), value});
          }
        }
      }
    }
  }
  return view;
}

std::string ReplyText(const std::vector<uint8_t> &bytes) {
  std::string text = "\"";
  std::string hex;
  for (uint8_t byte : bytes) {
    text += byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\' ? std::string(1, static_cast<char>(byte))
                                                                         : fmt::format("\\x{:02X}", byte);
    hex += fmt::format("{}{:02X}", hex.empty() ? "" : " ", byte);
  }
  return text + "\" (" + hex + ")";
}

void PrintEcUpdateSection(std::ostream &out, const sim::BootResult &result, const sim::DriverRun *run,
                          const board::Board &board) {
  out << '\n' << EntryPointLine("EcUpdateDxe", run) << '\n';
  if (run == nullptr) {
    return;
  }
  fmt::print(out, "  boot mode: {}\n", BootModeText(result.bootMode));
  if (run->accesses() != 0 && !board.trace.enabled()) {
    out << "  EC replies: not recorded (the boot's trace was off)\n";
  } else {
    const EcHostView view = ViewEcHost(board.trace, run->firstAccess, run->endAccess);
    fmt::print(out, "  reply to 0xA1 (firmware id): {}\n", ReplyLine(view, kFirmwareIdCommand));
    fmt::print(out, "  reply to 0xB5 (second id): {}\n", ReplyLine(view, kSecondIdCommand));
    std::string registers;
    for (const auto &exchange : view.exchanges) {
      if (exchange.command == board::EcCommands::kReadRegister && !exchange.written.empty()) {
        registers += fmt::format("{}0x{:02X} {}", registers.empty() ? "" : ", ", exchange.written[0],
                                 exchange.read.empty() ? std::string("no answer")
                                                       : fmt::format("= 0x{:02X}", exchange.read[0]));
      }
    }
    fmt::print(out, "  EC register read: {}\n", registers.empty() ? "none" : registers);
    std::string reads;
    for (const auto &read : view.memoryReads) {
      reads += fmt::format("{}0x{:04X} = 0x{:02X}", reads.empty() ? "" : ", ", read.address, read.value);
      if (read.channel != 4) {
        reads += fmt::format(" (channel {})", read.channel);
      }
    }
    fmt::print(out, "  EC memory read: {}\n", reads.empty() ? "none" : reads);
  }
  std::string received;
  for (const auto &transaction : run->ecReceived) {
    received += (received.empty() ? "" : ", ") + transaction.text();
  }
  fmt::print(out, "  EC received: {}\n", received.empty() ? "nothing" : received);
  fmt::print(out, "  decision: {}\n", DecisionText(*run));
  fmt::print(out, "  POST codes: {}\n", PostCodesText(run->postCodes));
}

}  // namespace boardsim
