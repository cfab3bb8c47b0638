/*
 * Turns a JSON scenario document into a Scenario, applies it to a Machine, and runs one boot of
 * it. Every value is reached through a Node, which carries its JSON Pointer so that each refusal
 * names the file and the place. Each section is a table of Member rows, and ParseMembers walks a
 * table in row order rather than document order, so a later member can check what an earlier one
 * set. ApplyScenario writes the parsed settings onto the board, the EC, the flash part, the sensor
 * readings and the variable store. RunScenarioBoot then publishes the firmware volumes, opens a
 * Boot, runs drivers and events as ordered steps, and stops at the first step that ends the boot.
 */
#include "Sim/Scenario.h"

#include <Guid/EcFirmwareImage.h>
#include <Pi/PiFirmwareFile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string_view>

#include "Board/Wiring.h"
#include "Uefi/PlatformSettings.h"

namespace sim {

// The 0x00 is added only while the text is shorter than kMaxReply, so a text of exactly kMaxReply
// bytes goes out without it. ParseEcReply refuses longer texts, so the result never exceeds
// kMaxReply bytes.
std::vector<uint8_t> EcReplyText(std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (bytes.size() < board::EcCommands::kMaxReply) {
    bytes.push_back(0x00);
  }
  return bytes;
}

// Each byte is the XOR of the index's three low bytes and the seed. For example, seed 0x5A at
// index 0x0102 gives 0x0102 ^ 0x01 ^ 0x00 ^ 0x5A = 0x0159, and the uint8_t cast keeps 0x59. The EC
// image pattern and the flash pattern both come from here, so the same seed and size give the same
// bytes.
std::vector<uint8_t> PatternBytes(uint8_t seed, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ seed);
  }
  return bytes;
}

// A freeform file named by the EC image GUID, holding one raw section with all of the image's
// bytes.
uefi::FirmwareFile EcImageFile(std::vector<uint8_t> image) {
  return {gEcFirmwareImageFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, std::move(image)}}};
}

// These are the parts a scenario's "part" name is matched against: the table's rows in order, then
// the unknown part last. A name shared by several entries matches the first of them.
std::vector<const board::SpiPart *> NamedFlashParts() {
  std::vector<const board::SpiPart *> parts;
  for (const board::SpiPart &part : board::SpiFlashParts()) {
    parts.push_back(&part);
  }
  parts.push_back(&board::kUnknownSpiPart);
  return parts;
}

// The message reads "file: pointer: reason". The pointer part is left out when it is empty, as it
// is for errors about the whole document.
ScenarioError::ScenarioError(const std::string &file, const std::string &pointer, const std::string &reason)
    : std::runtime_error(file + ": " + (pointer.empty() ? std::string() : pointer + ": ") + reason),
      file_(file),
      pointer_(pointer),
      reason_(reason) {}

namespace {

using nlohmann::json;

// A value of the scenario document with its JSON Pointer, so that every complaint
// names where it is.
class Node {
 public:
  // Only references to the JSON value and to the file name are kept, so both must outlive the
  // Node. The pointer string is the Node's own copy.
  Node(const json &value, std::string pointer, const std::string &file)
      : value_(value), pointer_(std::move(pointer)), file_(file) {}

  const json &value() const { return value_; }
  const std::string &file() const { return file_; }
  bool has(std::string_view key) const { return value_.contains(key); }
  // at() throws json's out_of_range for a missing key or index, so callers check has() or the
  // array size first. The child's pointer is this one plus "/" and the escaped token, for example
  // "/board/ec/memory/3".
  Node operator[](std::string_view key) const { return {value_.at(key), pointer_ + "/" + Escaped(key), file_}; }
  Node operator[](size_t index) const { return {value_.at(index), pointer_ + "/" + std::to_string(index), file_}; }

  // Never returns, so a caller can use it where a value would otherwise have to be returned.
  [[noreturn]] void fail(const std::string &reason) const { throw ScenarioError(file_, pointer_, reason); }

 private:
  // A key as a JSON Pointer token: "~" becomes "~0", "/" becomes "~1".
  static std::string Escaped(std::string_view key) {
    // For example, the key "a/b~c" becomes the token "a~1b~0c".
    std::string token;
    for (char c : key) {
      token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return token;
  }

  // A reference into the parsed document, not a copy.
  const json &value_;
  std::string pointer_;
  const std::string &file_;
};

// The offending value as a message shows it.
std::string Shown(const json &value) {
  // Objects and arrays are named by kind only. Scalars are shown as their JSON text, and anything
  // over 40 characters is cut to 37 characters plus "...".
  if (value.is_object()) {
    return "an object";
  }
  if (value.is_array()) {
    return "an array";
  }
  std::string text = value.dump();
  return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// An object whose keys are all among `known`.
void ExpectObject(const Node &node, std::span<const std::string_view> known) {
  // Only the key names are checked here; required keys are checked separately by Require. The
  // first unknown key fails at its own pointer, and the message lists the known keys in table
  // order.
  if (!node.value().is_object()) {
    node.fail("expected an object, got " + Shown(node.value()));
  }
  for (const auto &[key, value] : node.value().items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      std::string names;
      for (std::string_view name : known) {
        names += (names.empty() ? "" : ", ") + std::string(name);
      }
      node[key].fail("unknown key (known keys: " + names + ")");
    }
  }
}

void ExpectObject(const Node &node, std::initializer_list<std::string_view> known) {
  // Lets callers pass a brace list of keys instead of an array.
  ExpectObject(node, std::span<const std::string_view>(known.begin(), known.size()));
}

void Require(const Node &node, std::initializer_list<std::string_view> keys) {
  // Keys are checked in the order given, and only the first missing one is reported.
  for (std::string_view key : keys) {
    if (!node.has(key)) {
      node.fail("missing key \"" + std::string(key) + "\"");
    }
  }
}

void ExpectArray(const Node &node, size_t maxItems, const std::string &items) {
  // Callers that pass SIZE_MAX as the limit put no cap on the number of items.
  if (!node.value().is_array()) {
    node.fail("expected an array of " + items + ", got " + Shown(node.value()));
  }
  if (node.value().size() > maxItems) {
    node.fail("expected at most " + std::to_string(maxItems) + " " + items + ", got " +
              std::to_string(node.value().size()));
  }
}

bool Boolean(const Node &node) {
  // There is no coercion: 0, 1, "true" and null are all refused.
  if (!node.value().is_boolean()) {
    node.fail("expected true or false, got " + Shown(node.value()));
  }
  return node.value().get<bool>();
}

std::string String(const Node &node) {
  // The empty string is accepted here; callers that need a non-empty string check for it
  // themselves.
  if (!node.value().is_string()) {
    node.fail("expected a string, got " + Shown(node.value()));
  }
  return node.value().get<std::string>();
}

// A JSON number with a whole value (as JSON Schema counts integers, 1.0 is one).
std::optional<double> WholeNumber(const json &value) {
  // Unsigned values are tested before signed ones, because nlohmann's is_number_integer is also
  // true for unsigned numbers. Whole numbers written as floats count, so 3.0 gives 3, while 3.5
  // gives nothing. Integers past 2^53 lose precision once they become a double.
  if (value.is_number_unsigned()) {
    return static_cast<double>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.get<int64_t>());
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d) {
      return d;
    }
  }
  return std::nullopt;
}

// A whole number from `min` to `max`, given as a JSON number only.
int64_t Integer(const Node &node, int64_t min, int64_t max) {
  // The range is checked on the double value and the result is cast back. For example, with min 0
  // and max 16, the value 16.0 gives 16, 17 fails with "expected 0 to 16", and "16" (a string)
  // fails because it is not a number at all.
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  const std::optional<double> n = WholeNumber(node.value());
  if (!n) {
    node.fail("expected an integer from " + range + ", got " + Shown(node.value()));
  }
  if (*n < static_cast<double>(min) || *n > static_cast<double>(max)) {
    node.fail("expected " + range + ", got " + Shown(node.value()));
  }
  return static_cast<int64_t>(*n);
}

// "0x" or "0X" followed by hex digits.
bool IsHexString(std::string_view text) {
  // At least one digit must follow the prefix, so "0x" alone is refused. No sign, spaces or suffix
  // are allowed.
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
         std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The value of a hex string, or nothing when it has more than `digits` significant
// digits.
std::optional<uint64_t> HexValue(std::string_view text, unsigned digits) {
  // Precondition: IsHexString has already accepted the text. Leading zeros are stripped but one
  // digit is kept, so "0x0000" becomes "0", and "0x00FF" still fits a limit of 2 digits. Callers
  // pass at most 16 digits, so stoull stays within 64 bits.
  text.remove_prefix(2);
  while (text.size() > 1 && text.front() == '0') {
    text.remove_prefix(1);
  }
  if (text.size() > digits) {
    return std::nullopt;
  }
  return std::stoull(std::string(text), nullptr, 16);
}

// Register-sized values: up to this many hex digits.
constexpr unsigned kNibble = 1, kByte = 2, kWord = 4, kDword = 8;

// An unsigned value from `min` to `max`, given as a JSON number or as a hex string
// ("0x1C").
uint64_t UnsignedIn(const Node &node, uint64_t min, uint64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  const json &value = node.value();
  // Strings must be hex. A decimal string such as "28" is refused here, even though the number 28
  // would be accepted. For example, "0x1C" with a range of 0 to 255 gives 28.
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (!IsHexString(text)) {
      node.fail("expected an integer from " + range + " or a hex string \"0x...\", got " + Shown(value));
    }
    const std::optional<uint64_t> n = HexValue(text, 16);
    if (!n || *n < min || *n > max) {
      node.fail("expected " + range + ", got " + Shown(value));
    }
    return *n;
  }
  // A non-whole number fails with the message that offers both forms. A whole number goes through
  // Integer, which checks the range.
  if (!WholeNumber(value)) {
    node.fail("expected an integer from " + range + " or a hex string \"0x...\", got " + Shown(value));
  }
  return static_cast<uint64_t>(Integer(node, static_cast<int64_t>(min), static_cast<int64_t>(max)));
}

// An unsigned value of at most `digits` hex digits.
uint64_t Unsigned(const Node &node, unsigned digits) { return UnsignedIn(node, 0, (uint64_t{1} << (4 * digits)) - 1); }

// An object key that names a number from 0 to 65535: decimal without leading zeros
// ("7379") or hex ("0x81F").
uint16_t WordKey(const Node &node, const std::string &key) {
  // A decimal key has 1 to 5 digits with no leading zero, so "0" is accepted but "007" is not.
  // "65536" passes the digit test but not the limit, and then fails the hex test too. For example,
  // "0x81F" gives 0x81F, which is 2079, and "0x0000FFFF" is accepted because its zeros are
  // stripped first.
  const bool decimal = !key.empty() && key.size() <= 5 && (key.size() == 1 || key[0] != '0') &&
                       std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (decimal && std::stoul(key) <= 0xFFFF) {
    return static_cast<uint16_t>(std::stoul(key));
  }
  if (IsHexString(key)) {
    if (const std::optional<uint64_t> n = HexValue(key, kWord)) {
      return static_cast<uint16_t>(*n);
    }
  }
  // Reached for every key that is neither form, and it throws, so the function needs no final
  // return.
  node.fail("expected a key from 0 to 65535 (decimal, or hex such as \"0x81F\"), got \"" + key + "\"");
}

// Hex bytes in pairs; `whyNotEmpty` says why none is refused.
std::vector<uint8_t> ParseHex(const Node &node, std::string_view whyNotEmpty) {
  // Spaces, newlines, tabs, colons and dashes are skipped, so "DE AD:BE-EF" gives four bytes. The
  // whole string must yield an even number of digits, but pairs may straddle separators, so "D
  // EAD" gives 0xDE 0xAD.
  const std::string text = String(node);
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == ':' || c == '-') {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      node.fail(std::string("expected hex digits in pairs, got the character '") + c + "'");
    }
    digits += c;
  }
  if (digits.empty()) {
    node.fail("expected hex digits in pairs, got none (" + std::string(whyNotEmpty) + ")");
  }
  if (digits.size() % 2 != 0) {
    node.fail("expected hex digits in pairs, got an odd number of digits (" + std::to_string(digits.size()) + ")");
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The one of `forms` that an object gives: they exclude each other, and one is
// needed (`what` says for what).
std::string_view OneForm(const Node &node, std::initializer_list<std::string_view> forms, const std::string &what) {
  // The second form found fails at its own pointer, naming the first one. When no form is given,
  // the message lists all of them, for example "\"fill\", \"pattern\" or \"file\"". The returned
  // view points into the caller's literals.
  std::string_view given;
  std::string names;
  for (std::string_view form : forms) {
    // The first name gets just an opening quote, the last one gets " or " before it, and all
    // others get ", ".
    names += (names.empty() ? "\"" : form == *std::prev(forms.end()) ? " or \"" : ", \"") + std::string(form) + "\"";
    if (node.has(form)) {
      if (!given.empty()) {
        node[form].fail("\"" + std::string(given) + "\" and \"" + std::string(form) + "\" exclude each other");
      }
      given = form;
    }
  }
  if (given.empty()) {
    node.fail("needs " + what + ": " + names);
  }
  return given;
}

// A count of polls, or "never": the thing polled never gets done (`never`).
uint64_t CountOrNever(const Node &node, std::string_view polls, uint64_t never) {
  // "never" maps to the caller's sentinel. Any other string must be hex, and a non-hex string
  // fails with this message, which mentions "never", instead of Unsigned's. Numbers and hex
  // strings are limited to 0 to 0xFFFFFFFF.
  if (node.value() == "never") {
    return never;
  }
  if (node.value().is_string() && !IsHexString(node.value().get<std::string>())) {
    node.fail("expected a number of " + std::string(polls) + " from 0 to 4294967295 or \"never\", got " +
              Shown(node.value()));
  }
  return Unsigned(node, kDword);
}

// A byte given as a number, a hex string or one of its names.
uint8_t NamedByte(const Node &node, std::initializer_list<std::pair<std::string_view, uint8_t>> names) {
  // Names are compared before any number. Each name is added to the message together with its byte
  // value, for use if nothing matches.
  std::string known;
  for (const auto &[name, value] : names) {
    if (node.value() == std::string(name)) {
      return value;
    }
    known += "\"" + std::string(name) + "\" (" + board::Hex(value) + "), ";
  }
  const json &value = node.value();
  // Strings that are neither a listed name nor hex fail here, so the message can list the names.
  if (!WholeNumber(value) && !(value.is_string() && IsHexString(value.get<std::string>()))) {
    node.fail("expected " + known + "or a byte from 0 to 255, got " + Shown(value));
  }
  return static_cast<uint8_t>(Unsigned(node, kByte));
}

// The bytes of a file the scenario names, at most `maxBytes` of them; a relative
// path is taken from the scenario file's folder.
std::vector<uint8_t> ReadDataFile(const Node &node, size_t maxBytes) {
  namespace fs = std::filesystem;
  // The empty name is refused before any path is built from it.
  const std::string given = String(node);
  if (given.empty()) {
    node.fail("expected a file name, got \"\"");
  }
  fs::path path(given);
  std::string named = "\"" + given + "\"";
  if (path.is_relative()) {
    // node.file() is the scenario's origin, so a relative name works only when that origin is a
    // path.
    path = fs::path(node.file()).parent_path() / path;
    named += " (relative to the scenario's folder)";
  }
  std::error_code error;
  // Using the error_code form means a missing path does not throw here. It falls through to the
  // ifstream check below, which reports errno.
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) {
    node.fail("cannot read " + named + ": it is a folder");
  }
  // A device or a pipe may never end (or never open): only a file holds data.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    node.fail("cannot read " + named + ": it is not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    node.fail("cannot read " + named + ": " + std::strerror(errno));
  }
  // Reading stops as soon as more than allowed has come, so a file that grows while
  // it is read cannot keep it going.
  std::vector<uint8_t> bytes;
  char chunk[65536];
  // The loop stops once more than maxBytes have been read, so at most one chunk past the limit is
  // held. A file of exactly maxBytes is accepted.
  while (bytes.size() <= maxBytes && in.read(chunk, sizeof chunk).gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  if (bytes.size() > maxBytes) {
    // The size is used only for the message. If it cannot be read, the message just says "more
    // than" the limit.
    const uint64_t size = fs::file_size(path, error);
    node.fail(named + " has " + (error ? "more than " + std::to_string(maxBytes) + " bytes"
                                       : std::to_string(size) + " bytes, more than " + std::to_string(maxBytes)));
  }
  // An empty file is refused, because none of the data this reads may be empty.
  if (bytes.empty()) {
    node.fail(named + " is empty");
  }
  return bytes;
}

// ---- sections ----

// A section of the document is an object whose keys are its members; each member
// names the function that parses its value. Keys that are no member are refused,
// and members are parsed in table order (so a later one can check an earlier one).
template <typename T>
struct Member {
  // The key in the section object and the function that parses that key's value into the target.
  std::string_view key;
  void (*parse)(const Node &value, T &into);
};

// Absent members are skipped, leaving the target's defaults. Present members are parsed in table
// order, whatever order the document uses. In kEc, for example, this is why "firmwareState" always
// sees "registers" already filled.
template <typename T, size_t N>
void ParseMembers(const Node &node, const Member<T> (&members)[N], T &into) {
  std::array<std::string_view, N> keys;
  for (size_t i = 0; i < N; ++i) {
    keys[i] = members[i].key;
  }
  ExpectObject(node, keys);
  for (const Member<T> &member : members) {
    if (node.has(member.key)) {
      member.parse(node[member.key], into);
    }
  }
}

void ParseFans(const Node &node, Scenario &scenario) {
  // The array index is the header number. The limit is board::kOnboardFanHeaders entries, and
  // fewer entries leave the remaining headers out.
  ExpectArray(node, board::kOnboardFanHeaders, "fan types (one per onboard fan header)");
  for (size_t header = 0; header < node.value().size(); ++header) {
    const Node type = node[header];
    // null keeps the header's slot but fits nothing there; ApplyScenario skips empty slots.
    if (type.value().is_null()) {
      scenario.fanTypes.push_back(std::nullopt);
      continue;
    }
    const std::optional<double> n = WholeNumber(type.value());
    // Only 2 and 3 are accepted, including as 2.0 or 3.0.
    if (!n || (*n != 2 && *n != 3)) {
      type.fail("expected 2 or 3, got " + Shown(type.value()));
    }
    scenario.fanTypes.push_back(static_cast<uint8_t>(*n));
  }
}

// Register entries {bank or page, register, value}: (where, register) -> value.
void ParseRegisters(const Node &node, std::string_view where, unsigned whereDigits, bool whereRequired,
                    std::map<std::pair<uint8_t, uint8_t>, uint8_t> &into) {
  // Entries are stored by (bank or page, register). A repeated pair is overwritten by the later
  // entry without complaint.
  ExpectArray(node, SIZE_MAX, "registers");
  for (size_t i = 0; i < node.value().size(); ++i) {
    const Node entry = node[i];
    const std::string_view keys[] = {where, "register", "value"};
    ExpectObject(entry, keys);
    if (whereRequired) {
      Require(entry, {where});
    }
    Require(entry, {"register", "value"});
    // When `where` is optional and absent, the entry lands at bank or page 0. kNibble limits a
    // bank to 0 to 15; a page is limited by whereDigits.
    const auto at = entry.has(where) ? static_cast<uint8_t>(Unsigned(entry[where], whereDigits)) : uint8_t{0};
    const auto reg = static_cast<uint8_t>(Unsigned(entry["register"], kByte));
    into[{at, reg}] = static_cast<uint8_t>(Unsigned(entry["value"], kByte));
  }
}

// Readings of the sensors known to the EC, by sensor id.
void ParseSensors(const Node &node, Scenario &scenario) {
  // Keys are sensor ids in WordKey form, and readings are limited to int32. "16" and "0x10" name
  // the same id. nlohmann's default object iterates in sorted key order, so "16" is reached last
  // and wins.
  if (!node.value().is_object()) {
    node.fail("expected an object of sensor ids and readings, got " + Shown(node.value()));
  }
  for (const auto &[key, value] : node.value().items()) {
    const Node reading = node[key];
    const uint16_t id = WordKey(reading, key);
    scenario.sensorReadings[id] = static_cast<int32_t>(Integer(reading, INT32_MIN, INT32_MAX));
  }
}

// The series must be exactly "H" or "LP", case included. The device id is limited to 0xFFFF.
constexpr Member<Scenario> kPch[] = {
    {"series",
     [](const Node &node, Scenario &scenario) {
       if (node.value() == "H") {
         scenario.pchSeries = board::Pch::Series::H;
       } else if (node.value() == "LP") {
         scenario.pchSeries = board::Pch::Series::Lp;
       } else {
         node.fail("expected \"H\" or \"LP\", got " + Shown(node.value()));
       }
     }},
    {"deviceId",
     [](const Node &node, Scenario &scenario) { scenario.lpcDeviceId = static_cast<uint16_t>(Unsigned(node, kWord)); }},
};

// Banks are required in the register entries here and are limited to a single hex digit.
constexpr Member<Scenario> kHwm[] = {
    {"bankSelect",
     [](const Node &node, Scenario &scenario) { scenario.hwmBankSelect = static_cast<uint8_t>(Unsigned(node, kByte)); }},
    {"registers",
     [](const Node &node, Scenario &scenario) { ParseRegisters(node, "bank", kNibble, true, scenario.hwmRegisters); }},
};

// A reply of the EC to an identifier command: text (printable ASCII, sent with a
// 0x00 after it when there is room), {"hex": "..."} for exact bytes, or null for a
// command the EC takes but never answers.
std::optional<std::vector<uint8_t>> ParseEcReply(const Node &node) {
  // A null reply means nothing to store, and ApplyScenario then makes the command never answered.
  constexpr size_t kMax = board::EcCommands::kMaxReply;
  const json &value = node.value();
  if (value.is_null()) {
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    for (char c : text) {
      // This test catches bytes above 0x7F whether char is signed (they come out negative) or
      // unsigned (they exceed 0x7E).
      if (c < 0x20 || c > 0x7E) {
        node.fail("expected printable ASCII characters (other bytes go in {\"hex\": ...}), got " + Shown(value));
      }
    }
    if (text.size() > kMax) {
      node.fail("expected at most " + std::to_string(kMax) + " characters, got " + std::to_string(text.size()));
    }
    return EcReplyText(text);
  }
  if (!value.is_object()) {
    node.fail("expected a text, {\"hex\": \"...\"} or null (never answered), got " + Shown(value));
  }
  ExpectObject(node, {"hex"});
  Require(node, {"hex"});
  // An empty hex reply is refused; null is the way to give no reply.
  std::vector<uint8_t> bytes = ParseHex(node["hex"], "a reply without bytes is null: never answered");
  if (bytes.size() > kMax) {
    node["hex"].fail("expected at most " + std::to_string(kMax) + " bytes, got " + std::to_string(bytes.size()));
  }
  return bytes;
}

// Bytes of EC memory: {address, value} entries.
void ParseEcMemory(const Node &node, Scenario &scenario) {
  // Addresses are limited to 0xFFFF and bytes to 0xFF. A repeated address takes the later value.
  ExpectArray(node, SIZE_MAX, "EC memory bytes");
  for (size_t i = 0; i < node.value().size(); ++i) {
    const Node entry = node[i];
    ExpectObject(entry, {"address", "value"});
    Require(entry, {"address", "value"});
    scenario.ecMemory[static_cast<uint16_t>(Unsigned(entry["address"], kWord))] =
        static_cast<uint8_t>(Unsigned(entry["value"], kByte));
  }
}

// A byte of EC memory that the scenario gives by name.
void SetNamedMemory(const Node &node, uint16_t address, uint8_t value, Scenario &scenario) {
  // "memory" comes before the named members in kEc, so a clash is caught whichever order the
  // document uses.
  if (scenario.ecMemory.contains(address)) {
    node.fail("EC memory " + board::Hex(address) + " is also given in \"memory\": give it in one place");
  }
  scenario.ecMemory[address] = value;
}

// Row order matters here: "registers" and "memory" must be parsed before "firmwareState",
// "updateRequest" and "keepBootBlock", which refuse places those lists already set.
constexpr Member<Scenario> kEc[] = {
    {"registers",
     [](const Node &node, Scenario &scenario) { ParseRegisters(node, "page", kByte, false, scenario.ecRegisters); }},
    {"firmwareId", [](const Node &node, Scenario &scenario) { scenario.ecFirmwareId = ParseEcReply(node); }},
    {"secondId", [](const Node &node, Scenario &scenario) { scenario.ecSecondId = ParseEcReply(node); }},
    {"answersRegisterReads",
     [](const Node &node, Scenario &scenario) { scenario.ecAnswersRegisterReads = Boolean(node); }},
    {"inputLatency",
     [](const Node &node, Scenario &scenario) {
       scenario.ecInputLatency = CountOrNever(node, "status reads", board::Ec::kNever);
     }},
    {"memory", ParseEcMemory},
    // Named places of the register file and the memory, after the lists, which
    // must not give them too.
    {"firmwareState",
     [](const Node &node, Scenario &scenario) {
       // The place is page 0 at kEcFirmwareStateRegister, the same place ApplyScenario presets
       // before applying ecRegisters.
       const std::pair<uint8_t, uint8_t> where = {0, kEcFirmwareStateRegister};
       if (scenario.ecRegisters.contains(where)) {
         node.fail("page 0 register 0xDF is also given in \"registers\": give it in one place");
       }
       scenario.ecRegisters[where] = NamedByte(node, {{"current", kEcFirmwareCurrent}});
     }},
    {"updateRequest",
     [](const Node &node, Scenario &scenario) {
       // "none" stores 0x00 at the fallback-state address. A plain byte can be given instead of a
       // name.
       SetNamedMemory(node, board::Ec::kFallbackState,
                      NamedByte(node, {{"none", 0x00}, {"update", kEcRequestsUpdate},
                                       {"updateDirect", kEcRequestsUpdateDirect}}),
                      scenario);
     }},
    {"keepBootBlock",
     [](const Node &node, Scenario &scenario) {
       const json &value = node.value();
       if (!value.is_boolean() && !WholeNumber(value) && !(value.is_string() && IsHexString(value.get<std::string>()))) {
         node.fail("expected true (0x02), false (0x00) or a byte from 0 to 255, got " + Shown(value));
       }
       // true stores kEcKeepsBootBlock and false stores 0. A number or hex string is stored as it
       // is, and KeepsEcBootBlock later counts any byte of at least kEcKeepsBootBlock as keeping.
       const uint8_t byte = value.is_boolean() ? (Boolean(node) ? kEcKeepsBootBlock : uint8_t{0})
                                               : static_cast<uint8_t>(Unsigned(node, kByte));
       SetNamedMemory(node, board::Ec::kBootBlockState, byte, scenario);
     }},
    {"spiTransferPolls",
     [](const Node &node, Scenario &scenario) {
       // Sets how many polls the EC's SPI transfers take, or board::EcSpiMaster::kNever for
       // "never".
       scenario.spiTransferPolls = CountOrNever(node, "control-register reads", board::EcSpiMaster::kNever);
     }},
};

// ---- the EC's SPI flash part ----

std::string PartNames() {
  // The same names, in the same order, that ParseFlashPart accepts, for its message.
  std::string names;
  for (const board::SpiPart *part : NamedFlashParts()) {
    names += (names.empty() ? "" : ", ") + std::string(part->name);
  }
  return names;
}

// A part by its name, an unknown part by its JEDEC id, or null: no part.
void ParseFlashPart(const Node &node, Scenario &scenario) {
  const json &value = node.value();
  // null means no part is fitted, and later flash members that need a part then fail through
  // FittedPart.
  if (value.is_null()) {
    scenario.flashPart = std::nullopt;
    return;
  }
  if (value.is_string()) {
    for (const board::SpiPart *part : NamedFlashParts()) {
      if (value == std::string(part->name)) {
        scenario.flashPart = *part;
        return;
      }
    }
    node.fail("unknown part " + Shown(value) + " (known parts: " + PartNames() + ")");
  }
  if (!value.is_object()) {
    node.fail("expected a part name, {\"id\": \"...\"} or null (no part fitted), got " + Shown(value));
  }
  ExpectObject(node, {"id"});
  Require(node, {"id"});
  const std::vector<uint8_t> id = ParseHex(node["id"], "a part answers three id bytes");
  // The id must be exactly three bytes.
  if (id.size() != 3) {
    node["id"].fail("expected 3 id bytes (manufacturer, memory type, capacity code), got " +
                    std::to_string(id.size()));
  }
  // Only the first two id bytes are used for the lookup. An id matching a known part is refused,
  // so a known part is always given by name.
  if (const board::SpiPart *known = board::FindSpiPart(id[0], id[1])) {
    node["id"].fail("the id of \"" + std::string(known->name) + "\", a part the updater knows: give its name");
  }
  // A part no row describes: the geometry and commands of the real part that the
  // updater does not know, under this id.
  board::SpiPart part = board::kUnknownSpiPart;
  // The geometry and commands stay those of kUnknownSpiPart; only the name and the id are
  // replaced.
  part.name = "unknown part";
  part.jedecId = {id[0], id[1], id[2]};
  scenario.flashPart = part;
}

// Faults and contents need a part to hold them.
const board::SpiPart &FittedPart(const Node &node, const Scenario &scenario) {
  // "part" comes first in kFlash, so this sees the document's part when one is given, and the
  // Scenario's default when none is.
  if (!scenario.flashPart) {
    node.fail("no part is fitted (\"part\": null)");
  }
  return *scenario.flashPart;
}

void ParseFlashContents(const Node &node, Scenario &scenario) {
  FlashContents &contents = scenario.flashContents;
  // "erased" resets the contents to a default FlashContents.
  if (node.value() == "erased") {
    contents = {};
    return;
  }
  if (!node.value().is_object()) {
    node.fail("expected \"erased\", {\"fill\": ...}, {\"pattern\": ...} or {\"file\": ...}, got " +
              Shown(node.value()));
  }
  // The part is checked after the form, so a bad form is reported before a missing part.
  ExpectObject(node, {"fill", "pattern", "file"});
  const std::string_view form = OneForm(node, {"fill", "pattern", "file"}, "its contents");
  const board::SpiPart &part = FittedPart(node, scenario);
  if (form == "file") {
    contents.kind = FlashContents::Kind::Bytes;
    // A file may be shorter than the part, in which case only its own bytes are set from offset 0.
    // Longer files are refused by ReadDataFile.
    contents.bytes = ReadDataFile(node["file"], part.capacity);
  } else {
    contents.kind = form == "fill" ? FlashContents::Kind::Fill : FlashContents::Kind::Pattern;
    contents.value = static_cast<uint8_t>(Unsigned(node[form], kByte));
  }
}

constexpr Member<Scenario> kFlashBusy[] = {
    {"program",
     [](const Node &node, Scenario &scenario) {
       // Each row writes the slot of flashBusyPolls for its operation. ApplyFlash passes every
       // slot to the flash, whether or not the row was given.
       scenario.flashBusyPolls[static_cast<size_t>(board::SpiFlash::Operation::Program)] =
           CountOrNever(node, "status reads", board::SpiFlash::kNever);
     }},
    {"erase",
     [](const Node &node, Scenario &scenario) {
       scenario.flashBusyPolls[static_cast<size_t>(board::SpiFlash::Operation::Erase)] =
           CountOrNever(node, "status reads", board::SpiFlash::kNever);
     }},
    {"writeStatus",
     [](const Node &node, Scenario &scenario) {
       scenario.flashBusyPolls[static_cast<size_t>(board::SpiFlash::Operation::WriteStatus)] =
           CountOrNever(node, "status reads", board::SpiFlash::kNever);
     }},
};

void ParseStuckBits(const Node &node, Scenario &scenario) {
  ExpectArray(node, SIZE_MAX, "stuck-bit faults");
  for (size_t i = 0; i < node.value().size(); ++i) {
    const Node entry = node[i];
    // "count" may be left out, in which case it is 1. When given, it must be at least 1.
    ExpectObject(entry, {"address", "count", "mask", "level"});
    Require(entry, {"address", "mask", "level"});
    const board::SpiPart &part = FittedPart(entry, scenario);
    const auto address = static_cast<uint32_t>(Unsigned(entry["address"], kDword));
    const auto count = static_cast<uint32_t>(entry.has("count") ? UnsignedIn(entry["count"], 1, 0xFFFFFFFF) : 1);
    const auto mask = static_cast<uint8_t>(Unsigned(entry["mask"], kByte));
    const int64_t level = Integer(entry["level"], 0, 1);
    // The sum is done in 64 bits, so address plus count cannot wrap. For example, on a part of
    // 0x100000 bytes, address 0xFFFFF with count 2 reaches 0x100001 and is refused.
    if (uint64_t{address} + count > part.capacity) {
      entry.fail("bytes " + board::Hex(address) + " to " + board::Hex(uint64_t{address} + count - 1) +
                 " reach beyond the part's " + std::to_string(part.capacity) + " bytes");
    }
    scenario.flashStuckBits.push_back(
        {address, count, mask, level == 1 ? board::SpiFlash::StuckAt::One : board::SpiFlash::StuckAt::Zero});
  }
}

constexpr Member<Scenario> kFlash[] = {
    {"part", ParseFlashPart},
    {"contents", ParseFlashContents},
    {"busyPolls", [](const Node &node, Scenario &scenario) { ParseMembers(node, kFlashBusy, scenario); }},
    {"neverReady",
     [](const Node &node, Scenario &scenario) {
       // false needs no part. true requires one, and FittedPart is called only for its check.
       scenario.flashNeverReady = Boolean(node);
       if (scenario.flashNeverReady) {
         FittedPart(node, scenario);
       }
     }},
    {"stuckBits", ParseStuckBits},
};

// Sections are parsed in the order pch, fans, hwm, ec, flash, sensors.
constexpr Member<Scenario> kBoard[] = {
    {"pch", [](const Node &node, Scenario &scenario) { ParseMembers(node, kPch, scenario); }},
    {"fans", ParseFans},
    {"hwm", [](const Node &node, Scenario &scenario) { ParseMembers(node, kHwm, scenario); }},
    {"ec", [](const Node &node, Scenario &scenario) { ParseMembers(node, kEc, scenario); }},
    {"flash", [](const Node &node, Scenario &scenario) { ParseMembers(node, kFlash, scenario); }},
    {"sensors", ParseSensors},
};

constexpr Member<Scenario> kProtocols[] = {
    {"ecAccess", [](const Node &node, Scenario &scenario) { scenario.protocols.ecAccess = Boolean(node); }},
    {"sensorReading", [](const Node &node, Scenario &scenario) { scenario.protocols.sensorReading = Boolean(node); }},
    {"boardEvent", [](const Node &node, Scenario &scenario) { scenario.protocols.boardEvent = Boolean(node); }},
    {"s3SaveState", [](const Node &node, Scenario &scenario) { scenario.protocols.s3SaveState = Boolean(node); }},
};

constexpr Member<Scenario> kBoot[] = {
    {"bootMode",
     [](const Node &node, Scenario &scenario) {
       // null means the boot publishes no HOB list.
       const json &value = node.value();
       if (value.is_null()) {
         scenario.bootMode = std::nullopt;
         return;
       }
       // Strings go on to Unsigned, which accepts only hex strings, for example "0x11".
       if (!value.is_string() && !WholeNumber(value)) {
         node.fail("expected a boot mode from 0 to 4294967295 or null (no HOB list), got " + Shown(value));
       }
       scenario.bootMode = static_cast<EFI_BOOT_MODE>(Unsigned(node, kDword));
     }},
    {"setupNotify", [](const Node &node, Scenario &scenario) { scenario.installSetupNotify = Boolean(node); }},
    {"endOfDxe", [](const Node &node, Scenario &scenario) { scenario.endOfDxe = Boolean(node); }},
    {"readyToBoot",
     [](const Node &node, Scenario &scenario) { scenario.readyToBoot = static_cast<unsigned>(Integer(node, 0, 16)); }},
    {"s3Resume",
     [](const Node &node, Scenario &scenario) {
       // "endOfDxe" comes earlier in kBoot, so this checks the document's value, or the Scenario's
       // default when it is absent.
       scenario.s3Resume = Boolean(node);
       if (scenario.s3Resume && !scenario.endOfDxe) {
         node.fail("an S3 resume needs \"endOfDxe\": true, which records the boot script");
       }
     }},
};

// ---- variables ----

uint32_t ParseAttributes(const Node &node) {
  // A number or hex string is taken as the raw attribute bits.
  if (!node.value().is_array()) {
    if (!WholeNumber(node.value()) && !node.value().is_string()) {
      node.fail("expected a list of \"NV\", \"BS\" and \"RT\" or a number, got " + Shown(node.value()));
    }
    return static_cast<uint32_t>(Unsigned(node, kDword));
  }
  uint32_t attributes = 0;
  // Flags are ORed together, so repeats do no harm, and an empty list gives 0.
  for (size_t i = 0; i < node.value().size(); ++i) {
    const json &flag = node.value()[i];
    if (flag == "NV") {
      attributes |= EFI_VARIABLE_NON_VOLATILE;
    } else if (flag == "BS") {
      attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    } else if (flag == "RT") {
      attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
    } else {
      node[i].fail("expected \"NV\", \"BS\" or \"RT\", got " + Shown(flag));
    }
  }
  return attributes;
}

// The setup component's fan settings, record by record and field by field.
std::vector<uint8_t> ParseHeaders(const Node &node) {
  namespace settings = uefi::settings;
  // The buffer is always the full zero-filled kFanSettingsSize bytes, and fields that are not
  // given stay 0.
  ExpectArray(node, settings::kFanHeaderRecords, "settings records (one per fan header)");
  std::vector<uint8_t> bytes(settings::kFanSettingsSize, 0);
  for (size_t h = 0; h < node.value().size(); ++h) {
    const Node record = node[h];
    ExpectObject(record, settings::kFanHeaderFields);
    for (const auto &[field, value] : record.value().items()) {
      // Record h starts at h * kFanHeaderRecordSize. ExpectObject has already limited the fields
      // to kFanHeaderFields, and the offset is dereferenced without a further check.
      bytes[h * settings::kFanHeaderRecordSize + *settings::FanHeaderFieldOffset(field)] =
          static_cast<uint8_t>(Unsigned(record[field], kByte));
    }
  }
  return bytes;
}

std::vector<uint8_t> ParseSizedBytes(const Node &variable) {
  // The size is 1 to 0x10000. WordKey limits offsets to 0xFFFF, which reaches the last byte of the
  // largest size. For example, size 4 with "set": {"2": 7} gives 00 00 07 00.
  const auto size = static_cast<size_t>(Integer(variable["size"], 1, 0x10000));
  std::vector<uint8_t> bytes(size, 0);
  if (variable.has("set")) {
    const Node set = variable["set"];
    if (!set.value().is_object()) {
      set.fail("expected an object of byte offsets and values, got " + Shown(set.value()));
    }
    for (const auto &[key, value] : set.value().items()) {
      const Node byte = set[key];
      const uint16_t offset = WordKey(byte, key);
      if (offset >= size) {
        byte.fail("offset " + std::to_string(offset) + " is beyond the variable's " + std::to_string(size) +
                  " bytes");
      }
      bytes[offset] = static_cast<uint8_t>(Unsigned(byte, kByte));
    }
  }
  return bytes;
}

ScenarioVariable ParseVariable(const Node &node) {
  // The name is required. The GUID defaults to the setup vendor GUID and the attributes to NV, BS
  // and RT.
  ExpectObject(node, {"name", "guid", "attributes", "hex", "headers", "size", "set"});
  Require(node, {"name"});
  ScenarioVariable variable;
  const std::string name = String(node["name"]);
  if (name.empty()) {
    node["name"].fail("expected a variable name, got \"\"");
  }
  variable.name = uefi::ToUcs2(name);
  variable.guid = uefi::settings::SetupVendorGuid();
  if (node.has("guid")) {
    const std::optional<EFI_GUID> guid = uefi::GuidFromString(String(node["guid"]));
    if (!guid) {
      node["guid"].fail("expected a GUID such as \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\", got " +
                        Shown(node["guid"].value()));
    }
    variable.guid = *guid;
  }
  variable.attributes =
      node.has("attributes")
          ? ParseAttributes(node["attributes"])
          : (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);

  // Exactly one data form is required. The result is not kept, because the has() tests below
  // choose the branch.
  OneForm(node, {"hex", "headers", "size"}, "its data");
  if (node.has("set") && !node.has("size")) {
    node["set"].fail("needs \"size\": it sets bytes of a zero-filled variable");
  }
  if (node.has("hex")) {
    variable.data = ParseHex(node["hex"], "a stored variable is never empty");
  } else if (node.has("headers")) {
    variable.data = ParseHeaders(node["headers"]);
  } else {
    variable.data = ParseSizedBytes(node);
  }
  return variable;
}

void ParseVariables(const Node &node, Scenario &scenario) {
  // Variables keep their document order; ApplyScenario puts them in that order.
  ExpectArray(node, SIZE_MAX, "variables");
  for (size_t i = 0; i < node.value().size(); ++i) {
    scenario.variables.push_back(ParseVariable(node[i]));
  }
}

// ---- the firmware's EC image and volumes ----

// Larger than any flash part of the board: an image the drivers would refuse is
// still one a scenario can give.
constexpr uint64_t kMaxImageBytes = 16 * 1024 * 1024;

void ParseEcImage(const Node &node, Scenario &scenario) {
  ExpectObject(node, {"file", "pattern", "size"});
  // "file" and "pattern" exclude each other. "size" is allowed only with "pattern" and is then
  // required, from 1 to kMaxImageBytes.
  const std::string_view form = OneForm(node, {"file", "pattern"}, "its bytes");
  if (form == "file") {
    if (node.has("size")) {
      node["size"].fail("goes with \"pattern\" (a file's size is its own)");
    }
    scenario.ecImage = ReadDataFile(node["file"], kMaxImageBytes);
    return;
  }
  Require(node, {"size"});
  const auto seed = static_cast<uint8_t>(Unsigned(node["pattern"], kByte));
  scenario.ecImage = PatternBytes(seed, UnsignedIn(node["size"], 1, kMaxImageBytes));
}

uefi::FirmwareFile ParseVolumeFile(const Node &node, const Scenario &scenario) {
  // The string "ecImage" refers to the firmware's EC image. kFirmware parses "ecImage" before
  // "volumes", so the image is already known when this runs.
  if (node.value() == "ecImage") {
    if (!scenario.ecImage) {
      node.fail("no EC image is given (\"ecImage\" of \"firmware\")");
    }
    return EcImageFile(*scenario.ecImage);
  }
  if (!node.value().is_object()) {
    node.fail("expected \"ecImage\" or a file {\"name\": ..., \"hex\": ...}, got " + Shown(node.value()));
  }
  ExpectObject(node, {"name", "sectionType", "hex"});
  Require(node, {"name", "hex"});
  const std::optional<EFI_GUID> name = uefi::GuidFromString(String(node["name"]));
  if (!name) {
    node["name"].fail("expected a GUID such as \"38715E0A-ECD3-4776-8AC4-7D93510A7468\", got " +
                      Shown(node["name"].value()));
  }
  // The section type defaults to raw. Any byte is accepted, and the file type is always freeform.
  const auto type = static_cast<EFI_SECTION_TYPE>(node.has("sectionType") ? Unsigned(node["sectionType"], kByte)
                                                                          : EFI_SECTION_RAW);
  return {*name, EFI_FV_FILETYPE_FREEFORM, {{type, ParseHex(node["hex"], "a section holds at least one byte")}}};
}

void ParseVolumes(const Node &node, Scenario &scenario) {
  ExpectArray(node, SIZE_MAX, "firmware volumes");
  // A volume without "files" is published empty.
  for (size_t v = 0; v < node.value().size(); ++v) {
    const Node volume = node[v];
    ExpectObject(volume, {"files"});
    std::vector<uefi::FirmwareFile> files;
    if (volume.has("files")) {
      const Node list = volume["files"];
      ExpectArray(list, SIZE_MAX, "files");
      for (size_t f = 0; f < list.value().size(); ++f) {
        uefi::FirmwareFile file = ParseVolumeFile(list[f], scenario);
        // File names must be unique within one volume. The same name in different volumes is
        // allowed.
        for (const uefi::FirmwareFile &earlier : files) {
          if (EfiGuidEqual(earlier.name, file.name)) {
            list[f].fail("the volume already holds a file named " + uefi::GuidToString(file.name));
          }
        }
        files.push_back(std::move(file));
      }
    }
    scenario.firmwareVolumes.push_back(std::move(files));
  }
}

constexpr Member<Scenario> kFirmware[] = {
    {"ecImage", ParseEcImage},
    {"volumes", ParseVolumes},
};

void ParseFirmware(const Node &node, Scenario &scenario) {
  // With "volumes" given, the EC image is published only where a volume names "ecImage".
  ParseMembers(node, kFirmware, scenario);
  // Without a list of volumes, an EC image is in one volume of its own.
  if (!node.has("volumes") && scenario.ecImage) {
    scenario.firmwareVolumes = {{EcImageFile(*scenario.ecImage)}};
  }
}

// ---- the console ----

constexpr int64_t kMaxConsoleCells = 1024;  // columns, and rows

constexpr Member<ConsoleSetup> kConsole[] = {
    {"modes",
     [](const Node &node, ConsoleSetup &console) {
       // The list holds 1 to 64 modes and replaces the default list as a whole.
       ExpectArray(node, 64, "text modes");
       if (node.value().empty()) {
         node.fail("expected at least one text mode, got none");
       }
       console.modes.clear();
       for (size_t i = 0; i < node.value().size(); ++i) {
         const Node mode = node[i];
         if (mode.value().is_null()) {
           // null gives a mode whose query fails with EFI_UNSUPPORTED, at its place in the list.
           console.modes.push_back({0, 0, EFI_UNSUPPORTED});
           continue;
         }
         ExpectObject(mode, {"columns", "rows"});
         Require(mode, {"columns", "rows"});
         console.modes.push_back({static_cast<UINTN>(Integer(mode["columns"], 1, kMaxConsoleCells)),
                                  static_cast<UINTN>(Integer(mode["rows"], 1, kMaxConsoleCells))});
       }
     }},
    {"mode",
     [](const Node &node, ConsoleSetup &console) {
       // "mode" comes after "modes" in kConsole, so it is checked against the list the document
       // gives, or the default list when "modes" is absent.
       const auto mode = static_cast<size_t>(Integer(node, 0, 63));
       if (mode >= console.modes.size()) {
         node.fail("expected a mode of the list, 0 to " + std::to_string(console.modes.size() - 1) + ", got " +
                   std::to_string(mode));
       }
       if (console.modes[mode].query != EFI_SUCCESS) {
         node.fail("mode " + std::to_string(mode) + " is one the console does not support (null in \"modes\")");
       }
       console.mode = mode;
     }},
};

void ParseConsole(const Node &node, Scenario &scenario) {
  if (node.value().is_null()) {
    scenario.console = std::nullopt;
    return;
  }
  if (!node.value().is_object()) {
    node.fail("expected an object or null (no console), got " + Shown(node.value()));
  }
  ConsoleSetup console;
  ParseMembers(node, kConsole, console);
  // When no mode is chosen, mode 0 is the one in force, so it must be supported.
  if (!node.has("mode") && console.modes[0].query != EFI_SUCCESS) {
    node.fail("needs \"mode\": mode 0, the one in force by default, is not supported");
  }
  scenario.console = console;
}

// "$schema" must be a string and is otherwise ignored. Sections are parsed in the order board,
// protocols, variables, firmware, console, boot, so firmware volumes and boot checks see what came
// before them.
constexpr Member<Scenario> kScenario[] = {
    {"$schema", [](const Node &node, Scenario &) { String(node); }},  // for editors
    {"name", [](const Node &node, Scenario &scenario) { scenario.name = String(node); }},
    {"description", [](const Node &node, Scenario &scenario) { scenario.description = String(node); }},
    {"board", [](const Node &node, Scenario &scenario) { ParseMembers(node, kBoard, scenario); }},
    {"protocols", [](const Node &node, Scenario &scenario) { ParseMembers(node, kProtocols, scenario); }},
    {"variables", ParseVariables},
    {"firmware", ParseFirmware},
    {"console", ParseConsole},
    {"boot", [](const Node &node, Scenario &scenario) { ParseMembers(node, kBoot, scenario); }},
};

}  // namespace

Scenario ParseScenario(const std::string &jsonText, const std::string &origin) {
  json root;
  try {
    root = json::parse(jsonText);
  } catch (const json::exception &e) {
    // A syntax error, or a number no type holds ("1e999"). nlohmann's text starts
    // with its own error id in brackets.
    const std::string what = e.what();
    // Everything up to and including the first "] " is dropped, leaving just nlohmann's
    // description; text without that marker is kept whole.
    const size_t id = what.find("] ");
    throw ScenarioError(origin, "", "not valid JSON: " + (id == std::string::npos ? what : what.substr(id + 2)));
  }
  // Top-level errors carry an empty pointer, so the message reads "origin: reason".
  if (!root.is_object()) {
    throw ScenarioError(origin, "", "expected a JSON object at the top level, got " + Shown(root));
  }
  Scenario scenario;
  // The root pointer is "", so children's pointers start with "/".
  ParseMembers(Node(root, "", origin), kScenario, scenario);
  return scenario;
}

Scenario LoadScenario(const std::string &path) {
  std::error_code ec;
  // A folder is checked first, so it is reported as such instead of by whatever opening it would
  // give.
  if (std::filesystem::is_directory(path, ec)) {
    throw ScenarioError(path, "", "cannot open scenario file (it is a folder)");
  }
  std::ifstream in(path);
  if (!in) {
    throw ScenarioError(path, "", std::string("cannot open scenario file (") + std::strerror(errno) + ")");
  }
  std::stringstream text;
  text << in.rdbuf();
  // The path becomes the origin, so a relative data file is looked for in the scenario's folder.
  return ParseScenario(text.str(), path);
}

namespace {

void ApplyFlash(const Scenario &scenario, board::SpiFlash &flash) {
  // Busy polls are set for all three operations even when no part is fitted.
  for (const board::SpiFlash::Operation operation :
       {board::SpiFlash::Operation::Program, board::SpiFlash::Operation::Erase,
        board::SpiFlash::Operation::WriteStatus}) {
    flash.setBusyPolls(operation, scenario.flashBusyPolls[static_cast<size_t>(operation)]);
  }
  if (!scenario.flashPart) {
    flash.removePart();
    return;
  }
  // The part is fitted before its contents are set. Stuck bits are applied after the contents, and
  // neverReady last.
  flash.fit(*scenario.flashPart);
  const uint32_t capacity = scenario.flashPart->capacity;
  const FlashContents &contents = scenario.flashContents;
  switch (contents.kind) {
    case FlashContents::Kind::Erased:
      break;
    case FlashContents::Kind::Fill:
      flash.fill(0, capacity, contents.value);
      break;
    case FlashContents::Kind::Pattern:
      flash.setBytes(0, PatternBytes(contents.value, capacity));
      break;
    case FlashContents::Kind::Bytes:
      flash.setBytes(0, contents.bytes);
      break;
  }
  for (const FlashStuckBits &stuck : scenario.flashStuckBits) {
    flash.stickBits(stuck.address, stuck.count, stuck.mask, stuck.level);
  }
  flash.setNeverReady(scenario.flashNeverReady);
}

}  // namespace

bool KeepsEcBootBlock(const Scenario &scenario) {
  // False when the scenario gives no byte at the boot-block-state address. Any byte of at least
  // kEcKeepsBootBlock counts as keeping.
  const auto keep = scenario.ecMemory.find(board::Ec::kBootBlockState);
  return keep != scenario.ecMemory.end() && keep->second >= kEcKeepsBootBlock;
}

// Optional board settings change the board only when they are given. Sensor readings replace the
// machine's readings as a whole, and variables are put on top of what the store already holds.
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
  // The firmware-state register is preset first, so page 0's entry in ecRegisters (set through
  // "registers" or "firmwareState") overrides it.
  b.ec.setPageReg(0, kEcFirmwareStateRegister, kEcFirmwareCurrent);
  for (const auto &[key, value] : scenario.ecRegisters) {
    b.ec.setPageReg(key.first, key.second, value);
  }
  board::EcCommands &commands = b.ec.commands;
  for (const auto &[command, reply] : {std::pair(board::EcCommands::kFirmwareId, &scenario.ecFirmwareId),
                                       std::pair(board::EcCommands::kSecondId, &scenario.ecSecondId)}) {
    // A reply that is absent makes the command never answered, for both identifier commands.
    if (*reply) {
      commands.setReply(command, **reply);
    } else {
      commands.setNeverAnswered(command);
    }
  }
  // Register reads are made never answered only when the scenario says so; otherwise they are left
  // as the board has them.
  if (!scenario.ecAnswersRegisterReads) {
    commands.setNeverAnswered(board::EcCommands::kReadRegister);
  }
  b.ec.handshake.setInputLatency(scenario.ecInputLatency);
  for (const auto &[address, value] : scenario.ecMemory) {
    b.ec.memory.setByte(address, value);
  }
  b.ecSpi.setTransferPolls(scenario.spiTransferPolls);
  ApplyFlash(scenario, b.ecFlash);
  machine.sensorReadings = scenario.sensorReadings;
  for (const ScenarioVariable &variable : scenario.variables) {
    machine.variables.put(variable.name, variable.guid, variable.attributes, variable.data);
  }
}

BootResult RunScenarioBoot(const Scenario &scenario, Machine &machine, const BootObserver &observer,
                           std::span<const DriverImage> drivers) {
  BootResult result;
  // The volumes outlive the boot that publishes them.
  std::vector<std::unique_ptr<uefi::FirmwareVolume>> volumes;
  for (const std::vector<uefi::FirmwareFile> &files : scenario.firmwareVolumes) {
    volumes.push_back(std::make_unique<uefi::FirmwareVolume>(files));
  }
  // Only resets requested after this count decide Stop::Reset, so requests left on the machine by
  // earlier boots do not count.
  const size_t resetsBefore = machine.board.resetControl.requests().size();
  // The volumes are declared before the Boot, so they are destroyed after it.
  Boot boot(machine, scenario.protocols, scenario.bootMode, scenario.engine);
  result.bootMode = boot.bootMode();
  // The console is set up or removed before any driver runs, and so are the volumes.
  if (scenario.console) {
    boot.uefi().console().setModes(scenario.console->modes, scenario.console->mode);
  } else {
    boot.uefi().removeConsole();
  }
  for (const std::unique_ptr<uefi::FirmwareVolume> &volume : volumes) {
    volume->install(boot.uefi());
  }

  // The boot's steps in order. Driver code that enters its dead loop stops the
  // boot at that step: on the board the DXE dispatcher never gets control back, so
  // neither a later driver nor any event of the boot runs.
  struct Step {
    std::string name;
    std::function<void()> run;
  };
  std::vector<Step> steps;
  for (const DriverImage &driver : drivers) {
    // The name is captured as its own string, and the Boot by reference. Drivers start in the
    // order of `drivers`.
    steps.push_back({driver.name, [&boot, name = std::string(driver.name)] { boot.startDriver(name); }});
  }
  if (scenario.installSetupNotify) {
    steps.push_back({"setup notify", [&] { boot.installSetupNotify(); }});
  }
  if (scenario.endOfDxe) {
    steps.push_back({"end of DXE", [&] {
                       boot.signalEndOfDxe();
                       // The script is taken at end of DXE, before the observer runs, and only
                       // when the boot has the save-state protocol.
                       if (boot.s3SaveState() != nullptr) {
                         result.s3Script = boot.s3SaveState()->script();
                       }
                       if (observer.afterEndOfDxe) {
                         observer.afterEndOfDxe(boot);
                       }
                     }});
  }
  for (unsigned i = 0; i < scenario.readyToBoot; ++i) {
    steps.push_back({"ready to boot", [&] { boot.signalReadyToBoot(); }});
  }
  if (scenario.s3Resume) {
    steps.push_back({"S3 resume", [&] {
                       // Without the save-state protocol the script is null, and resumeFromS3 then
                       // replays nothing.
                       machine.resumeFromS3(boot.s3SaveState());
                       result.resumed = true;
                     }});
  }
  // Runs once, after the volumes and the console are in place and before the first step.
  if (observer.beforeDrivers) {
    observer.beforeDrivers(boot);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    if (observer.beforeStep) {
      observer.beforeStep(boot, steps[i].name);
    }
    steps[i].run();
    if (boot.halted()) {
      // A boot that ended with more reset requests than before counts as a reset, and otherwise as
      // a halt. Every step after the halted one is listed in notRun, in order.
      result.stop = machine.board.resetControl.requests().size() > resetsBefore ? Stop::Reset : Stop::Halted;
      result.haltedIn = steps[i].name;
      for (size_t later = i + 1; later < steps.size(); ++later) {
        result.notRun.push_back(steps[later].name);
      }
      break;
    }
  }

  // Runs whether the boot finished or stopped early.
  if (observer.atEnd) {
    observer.atEnd(boot);
  }
  result.drivers = boot.runs();
  if (scenario.console) {
    const uefi::Console &console = boot.uefi().console();
    // The screen is read row by row at the end of the boot, and only when the scenario has a
    // console.
    BootResult::Screen screen{console.columns(), console.rows(), {}};
    for (UINTN row = 0; row < console.rows(); ++row) {
      screen.lines.push_back(console.row(row));
    }
    result.screen = std::move(screen);
  }
  // Board events and EC calls are recorded only when the boot has the matching protocol.
  if (boot.boardEvent() != nullptr) {
    result.boardEvents = boot.boardEvent()->events();
  }
  if (boot.ecAccess() != nullptr) {
    result.ecCalls = boot.ecAccess()->calls();
  }
  return result;
}

}  // namespace sim
