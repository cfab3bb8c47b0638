#include "Sim/Scenario.h"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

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
      } else {
        Fail(origin, "variable " + name + " needs \"hex\" or \"headers\"");
      }
      if (variable.data.empty()) {
        Fail(origin, "variable " + name + " has no data (a stored variable is never empty)");
      }
      scenario.variables.push_back(std::move(variable));
    }
  }

  if (root.contains("boot")) {
    const json &boot = root["boot"];
    scenario.installSetupNotify = boot.value("setupNotify", false);
    scenario.endOfDxe = boot.value("endOfDxe", false);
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
  if (scenario.hwmBankSelect) {
    machine.board.hwm.setBankSelect(*scenario.hwmBankSelect);
  }
  for (const auto &[key, value] : scenario.hwmRegisters) {
    machine.board.hwm.setReg(key.first, key.second, value);
  }
  for (const ScenarioVariable &variable : scenario.variables) {
    machine.variables.put(variable.name, variable.guid, variable.attributes, variable.data);
  }
}

BootResult RunScenarioBoot(const Scenario &scenario, Boot &boot) {
  BootResult result;
  result.entryStatus = boot.startFanControlDxe();
  result.stop = boot.lastStop();
  if (scenario.installSetupNotify) {
    boot.installSetupNotify();
  }
  if (scenario.endOfDxe) {
    boot.signalEndOfDxe();
  }
  for (unsigned i = 0; i < scenario.readyToBoot; ++i) {
    boot.signalReadyToBoot();
  }
  return result;
}

}  // namespace sim
