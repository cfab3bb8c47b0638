/*
 * Runs one scenario boot and builds a BootSummary from what the machine, the boot result and the
 * trace show afterwards. Before the boot it records the variables, EC page-0 register 0xD6, the
 * PM1 enable value, the EC flash bytes and command-log length, and the reset-request count. During
 * the boot a BoardDigest listens to the trace and numbers phases by the count of driver and event
 * runs so far; `running` must point at the boot for that count to grow. At the boot's end the
 * observer takes the events, the console and the final access count, detaches the digest, and then
 * reads the EC image. The Collect functions then only read these snapshots to fill the fan,
 * variable, EC, flash and cost records.
 */
#include "BootSummary.h"

#include <Guid/EcFirmwareImage.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "BoardFans.h"
#include "Board/Wiring.h"
#include "Uefi/Console.h"
#include "Uefi/PlatformSettings.h"

namespace boardsim {

// Rounds to nearest by adding 127 (about half of 255) before dividing: raw 128 gives 12927/255 =
// 50, raw 2 gives 327/255 = 1, raw 255 gives 100.
unsigned DutyPercent(unsigned raw) { return (raw * 100 + 127) / 255; }

bool VariableSummary::changed() const {
  // With a side missing, the variable changed only if exactly one side exists; missing on both
  // sides counts as unchanged.
  if (!before || !after) {
    return before.has_value() != after.has_value();
  }
  // Attributes alone differing counts as a change even though CollectVariables records no
  // FieldChange for them.
  return before->attributes != after->attributes || before->data != after->data;
}

namespace {

// What the boot leaves only while it exists: read at its end.
struct BootView {
  // Copied from the boot at its end, because the boot object does not outlive RunListedBoot.
  std::vector<sim::EventRun> events;
  ConsoleSummary console;
  std::optional<std::vector<uint8_t>> image;
  // Trace access count at the boot's end: the end of the total cost range and of the S3 resume
  // range.
  uint64_t endAccess = 0;
};

// The EC image as the boot's firmware volumes hold it: the first raw section of the
// EC image file, in the first volume that has it in handle order. Read through the
// boot's own services, as the firmware would; none when no volume has it.
std::optional<std::vector<uint8_t>> ReadEcImage(sim::Boot &boot) {
  // The system table's boot services are used as the firmware would use them, so the image is the
  // one the boot's volumes present.
  EFI_BOOT_SERVICES &services = *boot.uefi().systemTable()->BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (services.LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count, &handles) !=
      EFI_SUCCESS) {
    // No firmware volume handles at all yields no image.
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> image;
  // `!image` stops the search at the first volume that returns the section; later volumes are
  // never asked.
  for (UINTN i = 0; i < count && !image; ++i) {
    void *interface = nullptr;
    if (services.HandleProtocol(handles[i], &gEfiFirmwareVolume2ProtocolGuid, &interface) != EFI_SUCCESS) {
      // A handle whose protocol cannot be fetched is skipped, not treated as a failure.
      continue;
    }
    auto *volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(interface);
    void *buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (volume->ReadSection(volume, &gEcFirmwareImageFileGuid, EFI_SECTION_RAW, 0, &buffer, &size, &authentication) ==
        EFI_SUCCESS) {
      const auto *bytes = static_cast<const uint8_t *>(buffer);
      // The bytes are copied out before the section buffer is freed, so the returned vector does
      // not depend on the pool.
      image.emplace(bytes, bytes + size);
      services.FreePool(buffer);
    }
  }
  // The handle buffer from LocateHandleBuffer is freed on every path after the search.
  services.FreePool(handles);
  return image;
}

ConsoleSummary ViewConsole(sim::Boot &boot) {
  ConsoleSummary summary;
  uefi::Emulation &emulation = boot.uefi();
  const uefi::Console &console = emulation.console();
  // `present` reflects only whether ConOut is set; the mode, size and rows are read from the
  // emulated console either way.
  summary.present = emulation.systemTable()->ConOut != nullptr;
  summary.columns = console.columns();
  summary.rows = console.rows();
  summary.mode = console.mode().Mode;
  // One screen entry per row of the mode in force.
  for (UINTN row = 0; row < console.rows(); ++row) {
    summary.screen.push_back(console.row(row));
  }
  summary.text = console.text();
  return summary;
}

// ---------------------------------------------------------------------------

const sim::DriverRun *RunOf(const sim::BootResult &result, const std::string &name) {
  // Linear search returning the first run with that name, or nullptr when the driver never ran.
  for (const sim::DriverRun &run : result.drivers) {
    if (run.name == name) {
      return &run;
    }
  }
  return nullptr;
}

const uefi::Variable *FanVariable(const sim::Machine &machine, std::u16string_view name) {
  // Fan variables live under the setup vendor GUID; nullptr when the boot left no such variable.
  return machine.variables.find(name, uefi::settings::SetupVendorGuid());
}

// Reads the board after the boot, one FanChannelSummary per kBoardFanChannels entry. `ecD6Before`
// is passed in because that register had to be read before the boot started.
FanSummary CollectFans(const sim::Machine &machine, const sim::BootResult &result, uint8_t ecD6Before) {
  const board::Board &board = machine.board;
  FanSummary fans;
  fans.bankSelect = board.hwm.bankSelect();
  fans.superIoF0 = board.superIo.reg(0x0B, 0xF0);
  fans.ecD6Before = ecD6Before;
  fans.ecD6After = board.ec.pageReg(0, 0xD6);
  for (const auto &event : result.boardEvents) {
    fans.boardEvents.push_back(event.record.EventCode);
  }

  const uefi::Variable *features = FanVariable(machine, u"ZorvFanSetupFeatures");
  const uefi::Variable *settings = FanVariable(machine, uefi::settings::kFanSettingsName);
  // The CPU full-speed flag counts only when the features variable is long enough to hold that
  // byte and the byte is exactly 1.
  const bool cpuFullSpeed = features != nullptr && features->data.size() > kFeaturesCpuFullSpeedByte &&
                            features->data[kFeaturesCpuFullSpeedByte] == 1;
  for (unsigned c = 0; c < kBoardFanChannels.size(); ++c) {
    const BoardFanChannel &wiring = kBoardFanChannels[c];
    const uint8_t bank = wiring.bank;
    // Every hardware-monitor read of a channel goes to that channel's own bank.
    auto hwm = [&](uint8_t reg) { return board.hwm.reg(bank, reg); };
    // Builds a curve point from a temperature and a raw duty, deriving the percent with
    // DutyPercent.
    auto duty = [](unsigned temperature, unsigned raw) { return DutyPoint{temperature, raw, DutyPercent(raw)}; };
    FanChannelSummary ch;
    ch.channel = c;
    ch.header = std::string(kFanHeaderNames[c]);
    ch.bank = bank;

    // Channel c's record starts at c times the record size. The record is used only if the
    // variable holds all of it; otherwise settings and controlMode stay empty, so effectiveType
    // stays empty and fullSpeed is false.
    const size_t record = c * uefi::settings::kFanHeaderRecordSize;
    if (settings != nullptr && settings->data.size() >= record + uefi::settings::kFanHeaderRecordSize) {
      std::array<uint8_t, 24> fields{};
      std::copy_n(settings->data.begin() + static_cast<ptrdiff_t>(record), fields.size(), fields.begin());
      ch.settings = fields;
      ch.controlMode = fields[0];
    }
    if (features != nullptr && features->data.size() > wiring.featuresTypeByte) {
      const uint8_t type = features->data[wiring.featuresTypeByte];
      // Only type values 2 and 3 are recorded; any other byte leaves detectedType empty.
      if (type == 2 || type == 3) {
        ch.detectedType = type;
      }
    }
    // The type the channel runs as: its mode's, the detected one for mode 1 (a
    // header that detected nothing counts as type 3).
    if (ch.controlMode == 1) {
      ch.effectiveType = ch.detectedType.value_or(3);
    } else if (ch.controlMode == 2 || ch.controlMode == 3) {
      ch.effectiveType = ch.controlMode;
    }
    // Mode 0 is full speed on any channel. Channel 0 is also full speed with the CPU flag set,
    // provided it has a record: channel 0 in mode 2 with the flag at 1 gives fullSpeed true while
    // effectiveType stays 2.
    ch.fullSpeed = ch.controlMode == 0 || (c == 0 && cpuFullSpeed && ch.controlMode.has_value());

    ch.typeSelectLine = board::kFanHeaderWiring[c].typeSelectLine;
    // Both line values are read from the Super I/O after the boot, whichever side decides the
    // level.
    ch.lineDriven = board.superIo.lineIsOutput(ch.typeSelectLine);
    ch.lineHigh = board.superIo.lineLevel(ch.typeSelectLine);

    // Only the low five bits of each source register are kept. With bit 0 of 0x1F clear, the
    // channel lists one monitor source.
    ch.multipleSources = (hwm(0x1F) & 1) != 0;
    ch.monitorSources.push_back(hwm(0x00) & 0x1F);
    if (ch.multipleSources) {
      ch.monitorSources.push_back(hwm(0x1D) & 0x1F);
      ch.monitorSources.push_back(hwm(0x1E) & 0x1F);
    }
    const auto fan = static_cast<uint8_t>(c);
    // The EC registers are read by fan index c, which the code takes to match the channel index.
    ch.ecSources = {board.ec.fanReg(fan, 0x44), board.ec.fanReg(fan, 0x45), board.ec.fanReg(fan, 0x46)};
    ch.ecMode = board.ec.fanReg(fan, 0x47);
    ch.ecOptions = board.ec.fanReg(fan, 0x5A);
    ch.stepUp = hwm(0x03);
    ch.stepDown = hwm(0x04);
    ch.stepFields = hwm(0x66);
    for (unsigned i = 0; i < 4; ++i) {
      // Point i pairs temperature register 0x21+i with duty register 0x27+i; for example, point 3
      // is 0x24 with 0x2A.
      ch.curve[i] = duty(hwm(static_cast<uint8_t>(0x21 + i)), hwm(static_cast<uint8_t>(0x27 + i)));
    }
    ch.critical = duty(hwm(0x35), hwm(0x37));
    ch.ecKeepsMinimum = wiring.ecKeepsMinimum;
    if (wiring.ecKeepsMinimum) {
      // The EC minimum is read only for channels whose wiring says the EC keeps one; its
      // temperature is fixed at 0.
      ch.ecMinimum = duty(0, board.ec.fanReg(fan, 0x5B));
    }
    for (uint8_t reg : kChannelRegisters) {
      // Raw register dump in kChannelRegisters order, read from the channel's bank.
      ch.registers.emplace_back(reg, hwm(reg));
    }
    fans.channels.push_back(std::move(ch));
  }
  return fans;
}

// ---------------------------------------------------------------------------
// Variables.

std::string FieldName(const std::string &name, const EFI_GUID &guid, size_t offset) {
  // Compares the GUID bytewise against the setup vendor GUID; only that GUID gets named fields.
  const bool setupGuid = std::memcmp(&guid, &uefi::settings::SetupVendorGuid(), sizeof(EFI_GUID)) == 0;
  if (setupGuid && name == uefi::ToUtf8(uefi::settings::kFanSettingsName) &&
      offset < uefi::settings::kFanSettingsSize) {
    // In the fan settings, the byte offset splits into a record index (offset / record size) and a
    // field (offset % record size). Offsets at or past kFanSettingsSize fall through to the plain
    // byte label.
    const size_t record = offset / uefi::settings::kFanHeaderRecordSize;
    return fmt::format("record {} ({}) {}", record, kFanHeaderNames[record],
                       uefi::settings::kFanHeaderFields[offset % uefi::settings::kFanHeaderRecordSize]);
  }
  if (setupGuid && name == "ZorvFanSetupFeatures") {
    // The CPU full-speed byte is checked before the channel type bytes, so it wins if a channel's
    // type byte shares that offset.
    if (offset == kFeaturesCpuFullSpeedByte) {
      return "CpuFanFullSpeed";
    }
    // The first channel whose features type byte is at this offset names the field.
    for (unsigned c = 0; c < kBoardFanChannels.size(); ++c) {
      if (kBoardFanChannels[c].featuresTypeByte == offset) {
        return fmt::format("HeaderType of channel {} ({})", c, kFanHeaderNames[c]);
      }
    }
  }
  if (setupGuid && name == "ZorvBrezTuningFlag" && offset == 0) {
    return "TuningDone";
  }
  // Fallback label in uppercase hex, for example offset 2079 gives "byte 0x81F".
  return fmt::format("byte 0x{:X}", offset);
}

// Merges the store listings from before and after the boot into one summary per variable. The map
// orders the result by GUID text, then by name, whatever order the inputs came in.
std::vector<VariableSummary> CollectVariables(const std::vector<uefi::VariableStore::Entry> &before,
                                              const std::vector<uefi::VariableStore::Entry> &after) {
  struct Slot {
    EFI_GUID guid;
    VariableSummary summary;
  };
  std::map<std::pair<std::string, std::string>, Slot> all;  // by GUID text, then name, as the store lists them
  // The first sight of a (GUID, name) key creates the slot. The name and GUID are rewritten with
  // the same values when the other listing has the key too.
  auto slot = [&](const uefi::VariableStore::Entry &entry) -> VariableSummary & {
    const std::string name = uefi::ToUtf8(entry.name);
    const std::string guid = uefi::GuidToString(entry.guid);
    Slot &s = all[{guid, name}];
    s.guid = entry.guid;
    s.summary.name = name;
    s.summary.guid = guid;
    return s.summary;
  };
  for (const auto &entry : before) {
    slot(entry).before = VariableState{entry.variable.attributes, entry.variable.data};
  }
  for (const auto &entry : after) {
    slot(entry).after = VariableState{entry.variable.attributes, entry.variable.data};
  }
  std::vector<VariableSummary> variables;
  // A variable found in only one listing keeps its other side empty and gets no per-byte changes.
  for (auto &[key, s] : all) {
    VariableSummary &summary = s.summary;
    if (summary.before && summary.after) {
      const auto &a = summary.before->data;
      const auto &b = summary.after->data;
      // Bytes are compared up to the longer length, and a missing byte counts as no value. Data
      // growing from 4 to 6 bytes gives changes at offsets 4 and 5 with an empty `before`.
      for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::optional<uint8_t> was = i < a.size() ? std::optional<uint8_t>(a[i]) : std::nullopt;
        const std::optional<uint8_t> is = i < b.size() ? std::optional<uint8_t>(b[i]) : std::nullopt;
        if (was != is) {
          summary.changes.push_back({i, FieldName(summary.name, s.guid, i), was, is});
        }
      }
    }
    variables.push_back(std::move(summary));
  }
  return variables;
}

// ---------------------------------------------------------------------------
// The EC update driver.

// The update decision as the boot shows it. The driver makes one kind of handle
// search only: the EC image look-up (the firmware volumes), which its update
// function makes first of all when the identity check left an update due and
// never otherwise; the check itself searches no handles. So a run that talked to
// the EC and searched nothing found no update due, and one that searched found an
// update due. Which kind of update shows in what the EC received at its start (the
// update notice 0xA0 0x01 opens a normal update; the short start sends no command)
// or, when the EC took no command, in the EC memory byte 0xF5F8 the driver read
// (0xEC normal, 0xBB short start); an identity reply decides only normal updates.
constexpr uint32_t kFlashStartCode = 0xEC70;  // the update's POST code right before its start sequence

// The checks run in a fixed order: a halt wins even over handle searches, then an empty search
// list, then the flash start POST code, then the EC memory reads.
EcDecision Decide(const sim::DriverRun &run, const EcHostView &view) {
  using Kind = EcDecision::Kind;
  if (run.stop == sim::Stop::Halted) {
    return {Kind::Halt, run.haltPostCode ? fmt::format("halted with POST code 0x{:04X}", *run.haltPostCode)
                                         : std::string("halted with no POST code shown")};
  }
  if (run.handleSearches.empty()) {
    // An empty search list means "not checked" only if the run made no accesses at all; any EC
    // access means the identity check ran and found nothing due.
    return run.accesses() == 0 ? EcDecision{Kind::NotChecked, "none taken (no EC access, no EC image look-up)"}
                               : EcDecision{Kind::None, "no update due (no EC image look-up)"};
  }
  bool direct = false;
  const bool started = std::any_of(run.postCodes.begin(), run.postCodes.end(),
                                   [](const board::PostCodePort::Code &code) { return code.value == kFlashStartCode; });
  if (started) {
    // Once the start code was posted, the update is direct unless the EC received the update
    // notice.
    direct = std::none_of(run.ecReceived.begin(), run.ecReceived.end(), [](const auto &received) {
      return received.command == board::EcCommands::kUpdateNotice;
    });
  } else {
    // Without the start code, the last read of the fallback-state byte decides. No such read
    // leaves `direct` false and reports a normal update.
    for (const EcHostView::MemoryAccess &read : view.memoryReads) {
      if (read.address == board::Ec::kFallbackState) {
        direct = read.value == 0xBB;
      }
    }
  }
  return direct ? EcDecision{Kind::UpdateDirect, "update due, short start (decision 2)"}
                : EcDecision{Kind::Update, "update due (decision 1)"};
}

// Names an opcode by the first entry of the part's opcode table it equals, in the listed order.
// Zero entries are skipped so unset opcodes never match. With no part or no match the opcode is
// shown in hex, for example 0x7 as "opcode 0x07".
std::string FlashKind(const board::SpiPart *part, uint8_t opcode) {
  if (part != nullptr) {
    const board::SpiPartOpcodes &o = part->opcodes;
    const std::pair<uint8_t, const char *> kinds[] = {
        {o.readId, "read id"},         {o.readStatus, "read status"},   {o.writeEnable, "write enable"},
        {o.writeDisable, "write disable"}, {o.enableWriteStatus, "enable write status"},
        {o.writeStatus, "write status"}, {o.erase, "erase"},          {o.program, "program"},
        {o.read, "read"},              {o.fastRead, "fast read"}};
    for (const auto &[code, kind] : kinds) {
      if (code != 0 && code == opcode) {
        return kind;
      }
    }
  }
  return fmt::format("opcode 0x{:02X}", opcode);
}

// Summarizes what the flash part saw during the boot. With no fitted part it returns the default
// summary: an empty name and no image comparison.
FlashSummary CollectFlash(const board::SpiFlash &flash, size_t logBefore, const std::vector<uint8_t> &before,
                          const std::optional<std::vector<uint8_t>> &image, std::optional<uint32_t> imageStart) {
  FlashSummary summary;
  const board::SpiPart *part = flash.part();
  if (part == nullptr) {
    return summary;
  }
  summary.part = std::string(part->name);
  summary.jedecId = part->jedecId;
  summary.capacity = part->capacity;
  const std::vector<uint8_t> after = flash.bytes(0, part->capacity);
  // Cells are counted only over the shorter of the before and after copies.
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
    summary.changedBytes += after[i] != before[i];
  }
  const auto &log = flash.commands();
  // Only log entries added during the boot count. `logBefore` is clamped, so a log shorter than
  // the snapshot yields no groups.
  for (size_t i = std::min(logBefore, log.size()); i < log.size(); ++i) {
    const board::SpiFlash::Command &command = log[i];
    const std::string kind = FlashKind(part, command.opcode);
    auto group = std::find_if(summary.commands.begin(), summary.commands.end(),
                              [&](const FlashCommandGroup &g) { return g.kind == kind; });
    // Groups are keyed by kind text and kept in the order each kind first appears.
    if (group == summary.commands.end()) {
      summary.commands.push_back({kind});
      group = std::prev(summary.commands.end());
    }
    // One log entry can stand for repeated commands, so counts and data bytes are multiplied by
    // `count`.
    group->commands += command.count;
    if (command.outcome != board::SpiFlash::Outcome::Done) {
      group->refused += command.count;
    }
    group->dataBytes += command.dataBytes * command.count;
    if (command.hasAddress) {
      uint32_t last = command.address;
      // An erase is widened to its whole sector, which assumes a power-of-two sector size. With
      // 0x1000-byte sectors, address 0x2345 spans 0x2000 to 0x2FFF.
      if (kind == "erase") {
        last = (command.address & ~(part->sectorSize - 1)) + part->sectorSize - 1;
      } else if (command.dataBytes != 0) {
        // A data command reaches its last data byte: 256 bytes programmed at 0x100 end at 0x1FF. A
        // command with no data reaches only its own address.
        last = command.address + command.dataBytes - 1;
      }
      const uint32_t first = kind == "erase" ? command.address & ~(part->sectorSize - 1) : command.address;
      // The group's range widens to the lowest first and highest last seen over all its commands.
      group->first = std::min(group->first.value_or(first), first);
      group->last = std::max(group->last.value_or(last), last);
    }
  }
  if (image && !image->empty()) {
    // The flash holds the image from its start, or from the kept boot block on when
    // the update kept it.
    summary.compareFrom = imageStart.value_or(0);
    // Comparison stops at the image size or the capacity, whichever is smaller. Flash and image
    // are indexed at the same offset.
    summary.compareTo = static_cast<uint32_t>(std::min<size_t>(image->size(), part->capacity));
    for (uint32_t a = summary.compareFrom; a < summary.compareTo; ++a) {
      if (after[a] != (*image)[a]) {
        summary.differingBytes++;
        if (!summary.firstDifference) {
          summary.firstDifference = a;
        }
      }
    }
    // An image larger than the part never equals it, even when every compared byte matches.
    summary.equalsImage = summary.differingBytes == 0 && image->size() <= part->capacity;
  }
  return summary;
}

// Builds the EC record from the EcUpdateDxe run. The host view covers only the trace range
// [firstAccess, endAccess) of that run.
EcSummary CollectEc(const sim::Machine &machine, const sim::DriverRun &run, const sim::BootResult &result,
                    const BootView &view, const BoardDigest &digest, size_t flashLogBefore,
                    const std::vector<uint8_t> &flashBefore, uint16_t pm1Before) {
  const board::Board &board = machine.board;
  EcSummary ec;
  ec.bootMode = result.bootMode;
  ec.accesses = run.accesses();
  const EcHostView host = digest.ecHost(run.firstAccess, run.endAccess);
  auto reply = [&](uint8_t command) -> std::optional<std::vector<uint8_t>> {
    const EcHostView::Exchange *exchange = host.find(command);
    // No reply value when the command was never written during the run.
    return exchange != nullptr ? std::optional(exchange->read) : std::nullopt;
  };
  ec.firmwareId = reply(board::EcCommands::kFirmwareId);
  ec.secondId = reply(board::EcCommands::kSecondId);
  for (const EcHostView::Exchange &exchange : host.exchanges) {
    // Read-register exchanges with no written byte are skipped. An empty reply records the
    // register with no value.
    if (exchange.command == board::EcCommands::kReadRegister && !exchange.written.empty()) {
      ec.registerReads.push_back(
          {exchange.written[0], exchange.read.empty() ? std::nullopt : std::optional<uint8_t>(exchange.read[0])});
    }
  }
  ec.memory = host.memory;
  for (const auto &received : run.ecReceived) {
    ec.received.push_back(received.text());
  }
  ec.imageLookups = run.handleSearches;
  ec.decision = Decide(run, host);
  ec.postCodes = run.postCodes;
  ec.steps = digest.steps(run.firstAccess, run.endAccess);
  ec.image = view.image;
  ec.pm1Before = pm1Before;
  ec.pm1After = board.pm1Enable.value();
  // The update keeps the flash's boot block when it read a kept-block request
  // (EC memory byte 0xF5E4 of 2 or more) after it started.
  std::optional<uint32_t> start;
  // The last read of the boot-block byte decides the comparison start. With no read the start
  // stays empty, which CollectFlash treats as 0.
  for (const EcHostView::MemoryAccess &read : host.memoryReads) {
    if (read.address == board::Ec::kBootBlockState) {
      start = read.value >= 2 ? 0x2000u : 0u;
    }
  }
  ec.flash = CollectFlash(board.ecFlash, flashLogBefore, flashBefore, view.image, start);
  return ec;
}

// ---------------------------------------------------------------------------
// Cost.

CostPart Costed(CostPart part, const BoardDigest &digest, uint64_t accessCostNs) {
  // Sums port and MMIO accesses over each trace range of the part.
  for (const auto &[first, end] : part.ranges) {
    const AccessCount count = digest.count(first, end);
    part.portAccesses += count.io;
    part.mmioAccesses += count.mmio;
  }
  // Modeled time is accesses times the per-access cost plus stall time: 500 accesses at 1000 ns
  // and 20 µs of stalls give 520000 ns.
  part.modeledNs = (part.portAccesses + part.mmioAccesses) * accessCostNs + part.stallMicroseconds * 1000;
  return part;
}

// Parts are keyed by name in first-seen order: drivers in run order, then event owners. A name
// seen twice merges into one part and keeps the `driver` flag from its first creation.
CostSummary CollectCost(const sim::BootResult &result, const BootView &view, const BoardDigest &digest,
                        uint64_t accessCostNs) {
  CostSummary cost;
  cost.accessCostNs = accessCostNs;
  std::map<std::string, size_t> partOf;
  auto part = [&](const std::string &name, bool driver) -> CostPart & {
    if (!partOf.count(name)) {
      partOf[name] = cost.parts.size();
      cost.parts.push_back({name, driver});
    }
    return cost.parts[partOf[name]];
  };
  uint64_t lastEnd = 0;
  for (const sim::DriverRun &run : result.drivers) {
    CostPart &p = part(run.name, true);
    p.steps.push_back("entry point");
    p.ranges.emplace_back(run.firstAccess, run.endAccess);
    p.stalls += run.callCount(uefi::Service::Stall);
    p.stallMicroseconds += run.stallMicroseconds;
    // `lastEnd` tracks the latest end over drivers and events, so the resume range starts after
    // every recorded step.
    lastEnd = std::max(lastEnd, run.endAccess);
  }
  for (const sim::EventRun &event : view.events) {
    std::string owner = "firmware";
    // An event's owner joins its drivers with "+" (for example "A+B"). An event with no drivers
    // goes to "firmware". Only a single-driver event marks its part as a driver.
    if (!event.drivers.empty()) {
      owner = event.drivers[0];
      for (size_t i = 1; i < event.drivers.size(); ++i) {
        owner += "+" + event.drivers[i];
      }
    }
    CostPart &p = part(owner, event.drivers.size() == 1);
    p.steps.push_back(event.name);
    p.ranges.emplace_back(event.firstAccess, event.endAccess);
    p.stalls += event.stalls;
    p.stallMicroseconds += event.stallMicroseconds;
    lastEnd = std::max(lastEnd, event.endAccess);
  }
  if (result.resumed) {
    // The firmware's resume path replays the boot script after the boot's last
    // event.
    CostPart &p = part("S3 resume", false);
    p.steps.push_back("boot script replay");
    p.ranges.emplace_back(lastEnd, view.endAccess);
  }
  for (CostPart &p : cost.parts) {
    p = Costed(std::move(p), digest, accessCostNs);
  }
  // The total spans the whole trace [0, endAccess), so accesses outside every part still count.
  // Its stalls are the sum of the parts' stalls.
  CostPart total{"total", false, {}, {{0, view.endAccess}}};
  for (const CostPart &p : cost.parts) {
    total.stalls += p.stalls;
    total.stallMicroseconds += p.stallMicroseconds;
  }
  cost.total = Costed(std::move(total), digest, accessCostNs);
  return cost;
}

}  // namespace

// The machine must already be prepared with the scenario. The trace listener is the local digest,
// which is removed on every exit.
BootSummary RunSummarizedBoot(const sim::Scenario &scenario, const std::string &scenarioFile, sim::Machine &machine,
                              const BootOptions &options, std::function<void(sim::Boot &)> setUp) {
  board::Board &board = machine.board;

  // What the boot starts from.
  const std::vector<uefi::VariableStore::Entry> variablesBefore = machine.variables.list();
  const uint8_t ecD6Before = board.ec.pageReg(0, 0xD6);
  const uint16_t pm1Before = board.pm1Enable.value();
  const size_t flashLogBefore = board.ecFlash.commands().size();
  const std::vector<uint8_t> flashBefore =
      board.ecFlash.part() != nullptr ? board.ecFlash.bytes(0, board.ecFlash.part()->capacity) : std::vector<uint8_t>();
  // Only reset requests added after this count belong to this boot.
  const size_t resetsBefore = board.resetControl.requests().size();

  std::vector<sim::DriverImage> drivers;
  // Filtering keeps kDrivers order. A name in `only` that matches no driver selects nothing.
  for (const sim::DriverImage &driver : sim::kDrivers) {
    if (options.only.empty() ||
        std::find(options.only.begin(), options.only.end(), driver.name) != options.only.end()) {
      drivers.push_back(driver);
    }
  }

  // The accesses are digested as they happen, phase by phase of the boot: each
  // driver run and each event the boot records starts a new one.
  sim::Boot *running = nullptr;
  // The phase number is the count of driver runs plus event runs so far, 0 before the boot exists,
  // so each new run or event starts a phase.
  BoardDigest digest([&running] { return running != nullptr ? running->runs().size() + running->eventRuns().size() : 0; });
  struct Listening {
    board::Trace &trace;
    // Clears the listener when the function exits, including by exception, so the trace never
    // keeps pointing at the local digest.
    ~Listening() { trace.setListener(nullptr); }
  } listening{board.trace};
  board.trace.setListener(&digest);

  BootView view;
  sim::BootObserver observer;
  observer.beforeDrivers = [&, setUp = std::move(setUp)](sim::Boot &boot) {
    // `running` is set before any driver starts so the digest's phase count follows the boot.
    running = &boot;
    if (setUp) {
      setUp(boot);
    }
  };
  observer.atEnd = [&](sim::Boot &boot) {
    view.events = boot.eventRuns();
    view.console = ViewConsole(boot);
    view.endAccess = boot.machine().board.trace.accessCount();
    // The end count is taken and the digest finished and detached before ReadEcImage, so the reads
    // that function makes through the boot's services fall outside the digest and the cost.
    digest.finish(view.endAccess);
    board.trace.setListener(nullptr);
    running = nullptr;
    view.image = ReadEcImage(boot);
  };
  const ListedBoot listed = RunListedBoot(scenario, machine, observer, drivers);
  const sim::BootResult &result = listed.result;

  BootSummary summary;
  summary.scenarioName = scenario.name;
  summary.scenarioDescription = scenario.description;
  summary.scenarioFile = scenarioFile;
  summary.options = options;
  summary.engine = scenario.engine;

  // How each driver and the boot ended.
  for (const sim::DriverImage &driver : sim::kDrivers) {
    DriverSummary d;
    d.name = driver.name;
    d.excluded = std::none_of(drivers.begin(), drivers.end(),
                              [&](const sim::DriverImage &chosen) { return d.name == chosen.name; });
    if (const sim::DriverRun *run = RunOf(result, d.name)) {
      d.started = true;
      d.stop = run->stop;
      d.status = uefi::StatusName(run->status);
      d.postCode = run->haltPostCode;
      d.resetRequests = run->resetRequests;
    }
    for (const sim::EventRun &event : view.events) {
      if (std::find(event.drivers.begin(), event.drivers.end(), d.name) != event.drivers.end()) {
        d.events.push_back(event.name);
      }
    }
    summary.drivers.push_back(std::move(d));
  }
  BootEnd &end = summary.end;
  for (const sim::DriverRun &run : result.drivers) {
    end.ran.push_back(run.name);
  }
  for (const sim::EventRun &event : view.events) {
    end.ran.push_back(event.name);
  }
  if (result.resumed) {
    end.ran.push_back("S3 resume");
  }
  end.notRun = result.notRun;
  end.in = result.haltedIn;
  const auto &requests = board.resetControl.requests();
  // The start is clamped to the list size, and the requests from before the boot are dropped.
  end.resetRequests.assign(requests.begin() + static_cast<ptrdiff_t>(std::min(resetsBefore, requests.size())),
                           requests.end());
  // A reset request outranks a halt. A boot with neither stays Returned and reads no POST code.
  if (!end.resetRequests.empty()) {
    end.stop = sim::Stop::Reset;
  } else if (!result.haltedIn.empty()) {
    end.stop = sim::Stop::Halted;
  }
  if (end.stop != sim::Stop::Returned) {
    end.postCode = board.postCodes.shown();
  }

  // Fan data is collected only when FanControlDxe ran; otherwise `fans` stays empty.
  if (RunOf(result, "FanControlDxe") != nullptr) {
    summary.fans = CollectFans(machine, result, ecD6Before);
  }
  summary.variables = CollectVariables(variablesBefore, machine.variables.list());

  summary.s3.scriptWrites = result.s3Script.size();
  summary.s3.blocks = ScriptBlocks(result.s3Script);
  summary.s3.resumed = result.resumed;
  summary.s3.restored = listed.restored;

  // The EC record exists only when EcUpdateDxe ran. The flash and PM1 snapshots from before the
  // boot feed its comparisons.
  if (const sim::DriverRun *run = RunOf(result, "EcUpdateDxe")) {
    summary.ec = CollectEc(machine, *run, result, view, digest, flashLogBefore, flashBefore, pm1Before);
  }
  summary.console = view.console;
  summary.cost = CollectCost(result, view, digest, options.accessCostNs);
  summary.violations = board.violations();
  return summary;
}

}  // namespace boardsim
