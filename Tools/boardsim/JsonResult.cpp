/*
 * Builds the ordered JSON result from a BootSummary. ResultJson writes the top-level object in a
 * fixed key order and hands each section to a helper in the anonymous namespace: drivers, fans,
 * variables, S3, EC with its flash part, and cost parts. Each helper maps summary fields to named
 * keys. Absent optional values and missing sections become JSON null rather than being left out,
 * so these keys appear whether or not the boot produced the data. The name tables turn enums into
 * strings by index, so their entries must follow the enums' order.
 */
#include "JsonResult.h"

#include <Protocol/FirmwareVolume2.h>

#include <cstring>

#include <fmt/format.h>

#include "Uefi/PlatformSettings.h"

namespace boardsim {

namespace {

using Json = nlohmann::ordered_json;

// An empty optional becomes null rather than dropping the key, so readers can rely on the key
// existing.
template <typename T>
Json Optional(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

const char *StopName(sim::Stop stop) {
  // The lookup is by the enum's numeric value. A new sim::Stop value needs its name added here in
  // the same position.
  constexpr const char *kNames[] = {"returned", "halted", "reset"};  // in sim::Stop order
  return kNames[static_cast<size_t>(stop)];
}

Json Resets(const std::vector<board::ResetControl::Request> &requests) {
  Json list = Json::array();
  for (const auto &request : requests) {
    list.push_back({{"written", request.written}, {"kind", board::ResetControl::KindName(request.kind)}});
  }
  return list;
}

Json Point(const DutyPoint &point) {
  return {{"temperature", point.temperature}, {"duty", point.dutyPercent}, {"dutyRaw", point.dutyRaw}};
}

// Bytes become a space-separated hex string, e.g. {0x4B, 0x56} gives "4B 56". An empty vector
// gives "".
Json Hex(const std::vector<uint8_t> &data) { return HexBytes(data); }

Json Fans(const FanSummary &fans) {
  Json channels = Json::array();
  for (const FanChannelSummary &ch : fans.channels) {
    Json curve = Json::array();
    for (const DutyPoint &point : ch.curve) {
      curve.push_back(Point(point));
    }
    Json settings = nullptr;
    if (ch.settings) {
      settings = Json::object();
      // Each setting is keyed by kFanHeaderFields at the same index, so that table must have at
      // least as many entries as ch.settings holds.
      for (size_t i = 0; i < ch.settings->size(); ++i) {
        settings[std::string(uefi::settings::kFanHeaderFields[i])] = (*ch.settings)[i];
      }
    }
    Json registers = Json::array();
    for (const auto &[reg, value] : ch.registers) {
      registers.push_back({{"register", reg}, {"value", value}});
    }
    // ordered_json keeps insertion order, so the channel's keys appear in the JSON exactly in the
    // order written here.
    channels.push_back({
        {"channel", ch.channel},
        {"header", ch.header},
        {"bank", ch.bank},
        {"detectedType", Optional(ch.detectedType)},
        {"controlMode", Optional(ch.controlMode)},
        {"effectiveType", Optional(ch.effectiveType)},
        {"fullSpeed", ch.fullSpeed},
        {"typeSelectLine", {{"line", ch.typeSelectLine}, {"driven", ch.lineDriven}, {"high", ch.lineHigh}}},
        {"temperatureSource",
         {{"multiple", ch.multipleSources},
          {"monitor", ch.monitorSources},
          {"ec", ch.ecSources},
          {"ecMode", ch.ecMode},
          {"ecOptions", ch.ecOptions}}},
        {"steps", {{"up", ch.stepUp}, {"down", ch.stepDown}, {"fields", ch.stepFields}}},
        {"curve", curve},
        {"critical", Point(ch.critical)},
        {"ecMinimumDuty", ch.ecMinimum ? Json{{"duty", ch.ecMinimum->dutyPercent}, {"dutyRaw", ch.ecMinimum->dutyRaw}}
                                       : Json(nullptr)},
        {"settings", settings},
        {"registers", registers},
    });
  }
  Json events = Json::array();
  for (uint16_t code : fans.boardEvents) {
    events.push_back(code);
  }
  // ecD6 pairs the before and after values so a reader can see whether the boot changed them.
  return {{"bankSelect", fans.bankSelect},
          {"superIoF0", fans.superIoF0},
          {"ecD6", {{"before", fans.ecD6Before}, {"after", fans.ecD6After}}},
          {"boardEvents", events},
          {"channels", channels}};
}

Json VariableStateJson(const std::optional<VariableState> &state) {
  if (!state) {
    return nullptr;
  }
  // A missing variable yields null for the whole state rather than a zero size. When a state is
  // present, size is the byte count of the same data that hex spells out.
  return {{"attributes", state->attributes}, {"size", state->data.size()}, {"hex", Hex(state->data)}};
}

Json Variables(const std::vector<VariableSummary> &variables) {
  Json list = Json::array();
  for (const VariableSummary &v : variables) {
    Json changes = Json::array();
    for (const FieldChange &change : v.changes) {
      changes.push_back({{"offset", change.offset},
                         {"field", change.field},
                         {"before", Optional(change.before)},
                         {"after", Optional(change.after)}});
    }
    list.push_back({{"name", v.name},
                    {"guid", v.guid},
                    {"changed", v.changed()},
                    {"before", VariableStateJson(v.before)},
                    {"after", VariableStateJson(v.after)},
                    {"changes", changes}});
  }
  return list;
}

Json S3(const S3Summary &s3) {
  Json blocks = Json::array();
  for (const ScriptBlock &block : s3.blocks) {
    blocks.push_back({{"name", block.name}, {"writes", block.writes}});
  }
  Json restored = Json::array();
  for (const RestoredRegister &reg : s3.restored) {
    // Any device other than SuperIo is labelled hardwareMonitor.
    const bool superIo = reg.device == RestoredRegister::Device::SuperIo;
    // afterResume is null when no resume happened, whatever value reg.afterResume holds.
    restored.push_back({{"name", RestoredRegisterName(reg)},
                        {"device", superIo ? "superIo" : "hardwareMonitor"},
                        {"bankOrDevice", reg.bankOrLdn},
                        {"register", reg.reg},
                        {"atEndOfDxe", reg.atEndOfDxe},
                        {"afterResume", s3.resumed ? Json(reg.afterResume) : Json(nullptr)}});
  }
  return {{"scriptWrites", s3.scriptWrites}, {"blocks", blocks}, {"resumed", s3.resumed}, {"restored", restored}};
}

Json Reply(const std::optional<std::vector<uint8_t>> &reply) {
  if (!reply) {
    return nullptr;
  }
  // A reply is given both as its raw bytes (a number array) and as quoted text with non-printable
  // bytes escaped, e.g. {0x41, 0x00} gives [65, 0] and "A\x00" in quotes.
  return {{"bytes", *reply}, {"text", QuotedText(*reply)}};
}

const char *DecisionName(EcDecision::Kind kind) {
  // Indexed by EcDecision::Kind like StopName, so these names must stay in Kind's order.
  constexpr const char *kNames[] = {"notChecked", "none", "update", "updateDirect", "halt"};  // in Kind order
  return kNames[static_cast<size_t>(kind)];
}

Json Flash(const FlashSummary &flash) {
  Json commands = Json::array();
  for (const FlashCommandGroup &group : flash.commands) {
    commands.push_back({{"kind", group.kind},
                        {"commands", group.commands},
                        {"refused", group.refused},
                        {"first", Optional(group.first)},
                        {"last", Optional(group.last)},
                        {"dataBytes", group.dataBytes}});
  }
  // An empty part name means no flash part is fitted. Then part and jedecId are null, while
  // capacity and the other counts are still written.
  const bool fitted = !flash.part.empty();
  // The compared range is only written when equalsImage has a value; otherwise compareFrom and
  // compareTo are left out as null.
  return {{"part", fitted ? Json(flash.part) : Json(nullptr)},
          {"jedecId", fitted ? Json(flash.jedecId) : Json(nullptr)},
          {"capacity", flash.capacity},
          {"changedBytes", flash.changedBytes},
          {"commands", commands},
          {"equalsImage", Optional(flash.equalsImage)},
          {"compared", flash.equalsImage ? Json{{"from", flash.compareFrom}, {"to", flash.compareTo}} : Json(nullptr)},
          {"differingBytes", flash.differingBytes},
          {"firstDifference", Optional(flash.firstDifference)}};
}

Json Ec(const EcSummary &ec) {
  Json registers = Json::array();
  for (const EcRegisterRead &read : ec.registerReads) {
    registers.push_back({{"register", read.reg}, {"value", Optional(read.value)}});
  }
  Json memory = Json::array();
  for (const auto &access : ec.memory) {
    memory.push_back({{"seq", access.seq},
                      {"channel", access.channel},
                      {"address", access.address},
                      {"value", access.value},
                      {"write", access.write}});
  }
  Json lookups = Json::array();
  for (const sim::HandleSearch &search : ec.imageLookups) {
    // Marks searches for the firmware volume protocol by comparing the GUID bytewise. A search
    // with no protocol is never counted as a volume search and gets a null protocol.
    const bool volume =
        search.protocol && std::memcmp(&*search.protocol, &gEfiFirmwareVolume2ProtocolGuid, sizeof(EFI_GUID)) == 0;
    lookups.push_back({{"protocol", search.protocol ? Json(uefi::GuidToString(*search.protocol)) : Json(nullptr)},
                       {"firmwareVolumes", volume},
                       {"status", uefi::StatusName(search.status)},
                       {"handles", search.handles}});
  }
  Json postCodes = Json::array();
  for (const auto &code : ec.postCodes) {
    postCodes.push_back({{"value", code.value}, {"width", code.width}});
  }
  Json steps = Json::array();
  for (const UpdateStep &step : ec.steps) {
    // AreaKey turns the step's area into its JSON name.
    steps.push_back({{"area", AreaKey(step.area)},
                     {"firstSeq", step.firstSeq},
                     {"endSeq", step.endSeq},
                     {"ioAccesses", step.ioAccesses},
                     {"mmioAccesses", step.mmioAccesses},
                     {"detail", step.detail}});
  }
  // The optional parts (boot mode, both ID replies, image) become null when absent, so the EC
  // object keeps every key.
  return {{"bootMode", Optional(ec.bootMode)},
          {"accesses", ec.accesses},
          {"firmwareId", Reply(ec.firmwareId)},
          {"secondId", Reply(ec.secondId)},
          {"registerReads", registers},
          {"memory", memory},
          {"received", ec.received},
          {"imageLookups", lookups},
          {"decision", {{"kind", DecisionName(ec.decision.kind)}, {"text", ec.decision.text}}},
          {"postCodes", postCodes},
          {"steps", steps},
          {"powerButton", {{"pm1Before", ec.pm1Before}, {"pm1After", ec.pm1After}}},
          {"image", ec.image ? Json{{"size", ec.image->size()}} : Json(nullptr)},
          {"flash", Flash(ec.flash)}};
}

// One cost part, with each (first, end) sequence pair written as a firstSeq/endSeq object. The
// same layout serves the per-part entries and the total.
Json CostPartJson(const CostPart &part) {
  Json ranges = Json::array();
  for (const auto &[first, end] : part.ranges) {
    ranges.push_back({{"firstSeq", first}, {"endSeq", end}});
  }
  return {{"name", part.name},
          {"driver", part.driver},
          {"steps", part.steps},
          {"ranges", ranges},
          {"portAccesses", part.portAccesses},
          {"mmioAccesses", part.mmioAccesses},
          {"stalls", part.stalls},
          {"stallMicroseconds", part.stallMicroseconds},
          {"modeledNs", part.modeledNs}};
}

}  // namespace

// The format number comes first so a reader can check it before reading any other field.
nlohmann::ordered_json ResultJson(const BootSummary &s) {
  Json drivers = Json::array();
  for (const DriverSummary &d : s.drivers) {
    // end is null for a driver that never started. status is non-null only when the driver started
    // and returned; halted or reset runs give no status.
    drivers.push_back({{"name", d.name},
                       {"started", d.started},
                       {"excluded", d.excluded},
                       {"end", d.started ? Json(StopName(d.stop)) : Json(nullptr)},
                       {"status", d.started && d.stop == sim::Stop::Returned ? Json(d.status) : Json(nullptr)},
                       {"postCode", Optional(d.postCode)},
                       {"resetRequests", Resets(d.resetRequests)},
                       {"notifies", d.events}});
  }
  Json parts = Json::array();
  for (const CostPart &part : s.cost.parts) {
    parts.push_back(CostPartJson(part));
  }
  Json violations = Json::array();
  for (const board::Violation &violation : s.violations) {
    violations.push_back({{"seq", violation.seq}, {"what", violation.what}});
  }
  // stoppedIn is null when end.in is empty. The fans and ec sections are null when the summary
  // holds none.
  return {
      {"format", kResultFormat},
      {"scenario", {{"name", s.scenarioName}, {"description", s.scenarioDescription}, {"file", s.scenarioFile}}},
      {"options",
       {{"only", s.options.only}, {"accessCostNs", s.options.accessCostNs}, {"engine", sim::EngineName(s.engine)}}},
      {"boot",
       {{"end", StopName(s.end.stop)},
        {"stoppedIn", s.end.in.empty() ? Json(nullptr) : Json(s.end.in)},
        {"postCode", Optional(s.end.postCode)},
        {"resetRequests", Resets(s.end.resetRequests)},
        {"ran", s.end.ran},
        {"notRun", s.end.notRun}}},
      {"drivers", drivers},
      {"fans", s.fans ? Fans(*s.fans) : Json(nullptr)},
      {"variables", Variables(s.variables)},
      {"s3", S3(s.s3)},
      {"ec", s.ec ? Ec(*s.ec) : Json(nullptr)},
      {"console",
       {{"present", s.console.present},
        {"columns", s.console.columns},
        {"rows", s.console.rows},
        {"mode", s.console.mode},
        {"screen", s.console.screen},
        {"text", s.console.text}}},
      {"cost", {{"accessCostNs", s.cost.accessCostNs}, {"parts", parts}, {"total", CostPartJson(s.cost.total)}}},
      {"violations", violations},
  };
}

}  // namespace boardsim
