#include "Sim/Scenario.h"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "Board/Wiring.h"
#include "FanControlDxe/FanTables.h"

namespace sim {
namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string &origin, const std::string &what) {
  throw std::runtime_error(origin + ": " + what);
}

// A number given as JSON number or as a string ("0x1C", "28").
uint64_t Number(const json &value, const std::string &origin, const std::string &what, uint64_t max) {
  uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) {
      Fail(origin, what + " must not be negative");
    }
    n = static_cast<uint64_t>(value.get<int64_t>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      n = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
      used = 0;
    }
    if (used == 0 || used != text.size()) {
      Fail(origin, what + ": \"" + text + "\" is not a number");
    }
  } else {
    Fail(origin, what + " must be a number");
  }
  if (n > max) {
    Fail(origin, what + " is out of range (at most " + std::to_string(max) + ")");
  }
  return n;
}

uint32_t Attributes(const json &value, const std::string &origin) {
  if (!value.is_array()) {
    return static_cast<uint32_t>(Number(value, origin, "attributes", 0xFFFFFFFF));
  }
  uint32_t attributes = 0;
  for (const json &item : value) {
    const std::string flag = item.is_string() ? item.get<std::string>() : "";
    if (flag == "NV") {
      attributes |= EFI_VARIABLE_NON_VOLATILE;
    } else if (flag == "BS") {
      attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    } else if (flag == "RT") {
      attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
    } else {
      Fail(origin, "unknown variable attribute " + item.dump() + " (NV, BS or RT)");
    }
  }
  return attributes;
}

std::vector<uint8_t> HexBytes(const std::string &text, const std::string &origin) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == ':' || c == '-') {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      Fail(origin, std::string("hex data has a character that is no hex digit: '") + c + "'");
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    Fail(origin, "hex data has an odd number of digits");
  }
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Field names of one header's settings record, by byte offset.
constexpr const char *kHeaderFields[24] = {
    "ControlMode", "TempSource",  "MultiSource1", "MultiSource2", "MultiSource3", "StepUpTime",
    "StepDownTime", "Unused07",   "Profile",      "Type3Temp3",   "Type3Duty3",   "Type3Temp2",
    "Type3Duty2",  "Type3Temp1",  "Type3Duty1",   "Type3MinDuty", "Type2Temp3",   "Type2Duty3",
    "Type2Temp2",  "Type2Duty2",  "Type2Temp1",   "Type2Duty1",   "Type2MinDuty", "Type2Flag"};
static_assert(sizeof(kHeaderFields) / sizeof(kHeaderFields[0]) == sizeof(FanHeaderSettings));

std::vector<uint8_t> HeaderRecords(const json &headers, const std::string &origin) {
  if (!headers.is_array() || headers.size() > FAN_HEADER_COUNT) {
    Fail(origin, "\"headers\" must be an array of at most 13 records");
  }
  std::vector<uint8_t> bytes(FAN_SETUP_DATA_SIZE, 0);
  for (size_t h = 0; h < headers.size(); ++h) {
    const json &record = headers[h];
    if (!record.is_object()) {
      Fail(origin, "header " + std::to_string(h) + " must be an object");
    }
    for (const auto &[key, value] : record.items()) {
      size_t field = 0;
      while (field < 24 && key != kHeaderFields[field]) {
        ++field;
      }
      if (field == 24) {
        Fail(origin, "header " + std::to_string(h) + ": unknown field \"" + key + "\"");
      }
      bytes[h * sizeof(FanHeaderSettings) + field] =
          static_cast<uint8_t>(Number(value, origin, "header " + std::to_string(h) + " " + key, 0xFF));
    }
  }
  return bytes;
}

}  // namespace

Scenario ParseScenario(const std::string &jsonText, const std::string &origin) {
  json root;
  try {
    root = json::parse(jsonText);
  } catch (const json::parse_error &e) {
    Fail(origin, std::string("not valid JSON: ") + e.what());
  }
  if (!root.is_object()) {
    Fail(origin, "a scenario is a JSON object");
  }
  Scenario scenario;
  scenario.name = root.value("name", "");
  scenario.description = root.value("description", "");

  if (root.contains("board")) {
    const json &boardNode = root["board"];
    if (boardNode.contains("pch")) {
      const json &pch = boardNode["pch"];
      if (pch.contains("series")) {
        const std::string series = pch["series"].is_string() ? pch["series"].get<std::string>() : "";
        if (series == "H") {
          scenario.pchSeries = board::Pch::Series::H;
        } else if (series == "LP") {
          scenario.pchSeries = board::Pch::Series::Lp;
        } else {
          Fail(origin, "pch series must be \"H\" or \"LP\"");
        }
      }
      if (pch.contains("deviceId")) {
        scenario.lpcDeviceId = static_cast<uint16_t>(Number(pch["deviceId"], origin, "pch deviceId", 0xFFFF));
      }
    }
    if (boardNode.contains("fans")) {
      const json &fans = boardNode["fans"];
      if (!fans.is_array() || fans.size() > 7) {
        Fail(origin, "\"fans\" must list at most 7 fitted fan types (2, 3 or null)");
      }
      for (const json &type : fans) {
        if (type.is_null()) {
          scenario.fanTypes.push_back(std::nullopt);
          continue;
        }
        const auto t = static_cast<uint8_t>(Number(type, origin, "fan type", 3));
        if (t != 2 && t != 3) {
          Fail(origin, "a fitted fan is of type 2 or 3");
        }
        scenario.fanTypes.push_back(t);
      }
    }
    if (boardNode.contains("ec")) {
      const json registers = boardNode["ec"].value("registers", json::array());
      for (const json &entry : registers) {
        const auto page = static_cast<uint8_t>(Number(entry.value("page", json(0)), origin, "ec page", 0xFF));
        const auto reg = static_cast<uint8_t>(Number(entry.at("register"), origin, "ec register", 0xFF));
        scenario.ecRegisters[{page, reg}] = static_cast<uint8_t>(Number(entry.at("value"), origin, "ec value", 0xFF));
      }
    }
    if (boardNode.contains("sensors")) {
      for (const auto &[id, reading] : boardNode["sensors"].items()) {
        const auto sensor = static_cast<uint16_t>(Number(json(id), origin, "sensor id", 0xFFFF));
        if (!reading.is_number_integer()) {
          Fail(origin, "sensor " + id + ": a reading is a whole number of degrees");
        }
        scenario.sensorReadings[sensor] = reading.get<int32_t>();
      }
    }
    if (boardNode.contains("hwm")) {
      const json &hwm = boardNode["hwm"];
      if (hwm.contains("bankSelect")) {
        scenario.hwmBankSelect = static_cast<uint8_t>(Number(hwm["bankSelect"], origin, "hwm bankSelect", 0xFF));
      }
      if (hwm.contains("registers")) {
        for (const json &entry : hwm["registers"]) {
          const auto bank = static_cast<uint8_t>(Number(entry.at("bank"), origin, "hwm register bank", 15));
          const auto reg = static_cast<uint8_t>(Number(entry.at("register"), origin, "hwm register", 0xFF));
          scenario.hwmRegisters[{bank, reg}] =
              static_cast<uint8_t>(Number(entry.at("value"), origin, "hwm register value", 0xFF));
        }
      }
    }
  }

  if (root.contains("variables")) {
    for (const json &node : root["variables"]) {
      ScenarioVariable variable;
      const std::string name = node.value("name", "");
      if (name.empty()) {
        Fail(origin, "a variable needs a \"name\"");
      }
      variable.name = uefi::ToUcs2(name);
      variable.guid = gZorvFanVariableGuid;
      if (node.contains("guid")) {
        auto guid = uefi::GuidFromString(node["guid"].get<std::string>());
        if (!guid) {
          Fail(origin, "variable " + name + ": bad GUID");
        }
        variable.guid = *guid;
      }
      variable.attributes = node.contains("attributes")
                                ? Attributes(node["attributes"], origin)
                                : (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS);
      if (node.contains("hex")) {
        variable.data = HexBytes(node["hex"].get<std::string>(), origin + ": variable " + name);
      } else if (node.contains("headers")) {
        variable.data = HeaderRecords(node["headers"], origin + ": variable " + name);
      } else if (node.contains("size")) {
        const size_t size = Number(node["size"], origin, "variable " + name + " size", 0x10000);
        variable.data.assign(size, 0);
        const json bytes = node.value("set", json::object());
        for (const auto &[offset, value] : bytes.items()) {
          const size_t at = Number(json(offset), origin, "variable " + name + " offset", size == 0 ? 0 : size - 1);
          variable.data[at] = static_cast<uint8_t>(Number(value, origin, "variable " + name + " byte", 0xFF));
        }
      } else {
        Fail(origin, "variable " + name + " needs \"hex\", \"headers\" or \"size\"");
      }
      if (variable.data.empty()) {
        Fail(origin, "variable " + name + " has no data (a stored variable is never empty)");
      }
      scenario.variables.push_back(std::move(variable));
    }
  }

  if (root.contains("protocols")) {
    const json &protocols = root["protocols"];
    scenario.protocols.ecAccess = protocols.value("ecAccess", true);
    scenario.protocols.sensorReading = protocols.value("sensorReading", true);
    scenario.protocols.boardEvent = protocols.value("boardEvent", true);
    scenario.protocols.s3SaveState = protocols.value("s3SaveState", true);
  }

  if (root.contains("boot")) {
    const json &boot = root["boot"];
    scenario.installSetupNotify = boot.value("setupNotify", false);
    scenario.endOfDxe = boot.value("endOfDxe", false);
    scenario.s3Resume = boot.value("s3Resume", false);
    if (scenario.s3Resume && !scenario.endOfDxe) {
      Fail(origin, "an S3 resume needs the end of DXE, which records the boot script");
    }
    scenario.readyToBoot = static_cast<unsigned>(Number(boot.value("readyToBoot", json(0)), origin, "readyToBoot", 16));
  }
  return scenario;
}

Scenario LoadScenario(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error(path + ": cannot open scenario file");
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseScenario(text.str(), path);
}

void ApplyScenario(const Scenario &scenario, Machine &machine) {
  board::Board &b = machine.board;
  if (scenario.pchSeries) {
    b.pch.setSeries(*scenario.pchSeries);
  }
  if (scenario.lpcDeviceId) {
    b.pch.lpc.setDeviceId(*scenario.lpcDeviceId);
  }
  for (size_t header = 0; header < scenario.fanTypes.size(); ++header) {
    if (scenario.fanTypes[header]) {
      board::FitFan(b, static_cast<unsigned>(header), *scenario.fanTypes[header]);
    }
  }
  if (scenario.hwmBankSelect) {
    b.hwm.setBankSelect(*scenario.hwmBankSelect);
  }
  for (const auto &[key, value] : scenario.hwmRegisters) {
    b.hwm.setReg(key.first, key.second, value);
  }
  for (const auto &[key, value] : scenario.ecRegisters) {
    b.ec.setPageReg(key.first, key.second, value);
  }
  machine.sensorReadings = scenario.sensorReadings;
  for (const ScenarioVariable &variable : scenario.variables) {
    machine.variables.put(variable.name, variable.guid, variable.attributes, variable.data);
  }
}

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

BootResult RunScenarioBoot(const Scenario &scenario, Machine &machine) {
  BootResult result;
  Boot boot(machine, scenario.protocols);
  result.entryStatus = boot.startDriver("FanControlDxe");
  result.stop = boot.lastStop();
  if (scenario.installSetupNotify) {
    boot.installSetupNotify();
  }
  if (scenario.endOfDxe) {
    boot.signalEndOfDxe();
    if (boot.s3SaveState() != nullptr) {
      result.s3Script = boot.s3SaveState()->script();
      result.restored = ScriptRegisters(result.s3Script, machine.board);
    }
  }
  for (unsigned i = 0; i < scenario.readyToBoot; ++i) {
    boot.signalReadyToBoot();
  }
  if (scenario.s3Resume) {
    machine.resumeFromS3(boot.s3SaveState());
    const std::vector<RestoredRegister> after = ScriptRegisters(result.s3Script, machine.board);
    for (size_t i = 0; i < after.size(); ++i) {
      result.restored[i].afterResume = after[i].atEndOfDxe;
    }
  }
  if (boot.boardEvent() != nullptr) {
    result.boardEvents = boot.boardEvent()->events();
  }
  if (boot.ecAccess() != nullptr) {
    result.ecCalls = boot.ecAccess()->calls();
  }
  return result;
}

}  // namespace sim
