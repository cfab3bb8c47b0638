/*
 * Lays out a BootSummary as text for an 80-column terminal. PrintReport calls the section printers
 * in a fixed order: header, fan driver, variables, S3, EC update driver, console, cost and
 * violations. Each gets a Style that adds ANSI colour only when asked, and the verbose flag where
 * there is more detail to show. Columns, Pad and Wrap measure text in screen columns rather than
 * bytes, so UTF-8 arrows and colour sequences keep the columns aligned. The driver sections look
 * their driver up by name and throw when the summary lacks it.
 */
#include "Report.h"

#include <Pi/PiHob.h>
#include <Protocol/FirmwareVolume2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace boardsim {

namespace {

// Wrap breaks lines at this width, and the console frame is capped by it.
constexpr size_t kWidth = 80;  // the terminal the report is laid out for

// ANSI styles, or nothing when colour is off.
class Style {
 public:
  explicit Style(bool colour) : colour_(colour) {}
  std::string heading(const std::string &text) const { return wrap("1", text); }
  std::string good(const std::string &text) const { return wrap("32", text); }
  std::string bad(const std::string &text) const { return wrap("1;31", text); }
  std::string warn(const std::string &text) const { return wrap("33", text); }
  std::string note(const std::string &text) const { return wrap("36", text); }
  // Any status but EFI_SUCCESS is shown in the warning colour, not the error one.
  std::string status(const std::string &name) const { return name == "EFI_SUCCESS" ? good(name) : warn(name); }

 private:
  std::string wrap(const char *code, const std::string &text) const {
    // Each styled piece ends with the reset sequence, so styles do not carry over: heading("Fans")
    // gives "\x1b[1mFans\x1b[0m".
    return colour_ ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : text;
  }
  bool colour_;
};

// Columns a UTF-8 string takes on the screen: every character here is one column
// wide, and colour sequences take none.
size_t Columns(const std::string &text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips a colour sequence through its 'm'. Without an 'm', nothing after the escape is
    // counted.
    if (text[i] == '\x1b') {
      i = text.find('m', i);
      if (i == std::string::npos) {
        break;
      }
    } else if ((text[i] & 0xC0) != 0x80) {
      ++columns;
    }
  }
  return columns;
}

std::string Pad(const std::string &text, size_t width) {
  const size_t columns = Columns(text);
  // Never cuts the text: text already at or over `width` comes back unchanged, and the following
  // column shifts right.
  return columns >= width ? text : text + std::string(width - columns, ' ');
}

}  // namespace

// firstColumns is the column where the text starts on the current line, and indent is where
// continuation lines start. Words are split at single spaces. The first word of a line is always
// placed, even when it alone passes the width.
std::string Wrap(const std::string &text, size_t firstColumns, size_t indent) {
  std::string out;
  size_t column = firstColumns;
  size_t start = 0;
  bool lineEmpty = true;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string word = text.substr(start, end - start);
    // A word moves to a new line when the space plus the word would pass column 80. For example,
    // at column 75 a 5-column word needs 81, so it goes to the indent.
    if (!lineEmpty && column + 1 + Columns(word) > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += Columns(word);
    lineEmpty = false;
    // Two spaces in a row give an empty word, so both spaces are kept. A trailing space is
    // dropped.
    start = end + 1;
  }
  return out;
}

namespace {

// Always at least two digits: 5 gives "0x05".
std::string Hex2(unsigned value) { return fmt::format("0x{:02X}", value); }

std::string JoinTexts(const std::vector<std::string> &texts, const char *separator = ", ") {
  std::string out;
  for (const std::string &text : texts) {
    out += (out.empty() ? "" : separator) + text;
  }
  return out;
}

// "ready to boot x2" for repeated steps.
std::string StepList(const std::vector<std::string> &steps) {
  std::string out;
  // Only neighbouring repeats merge: {"a","a","b","a"} gives "a x2, b, a".
  for (size_t i = 0; i < steps.size();) {
    size_t same = i;
    while (same < steps.size() && steps[same] == steps[i]) {
      ++same;
    }
    out += (out.empty() ? "" : ", ") + steps[i] + (same - i > 1 ? fmt::format(" x{}", same - i) : "");
    i = same;
  }
  return out;
}

}  // namespace

std::string Duration(uint64_t ns) {
  // Uses the largest unit that ns reaches.
  const std::pair<uint64_t, const char *> units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}};
  for (const auto &[scale, unit] : units) {
    if (ns >= scale) {
      // Three decimals, then trailing zeros and a bare point are dropped: 1'500'000 ns gives
      // "1.500", then "1.5 ms", and 2'000'000'000 gives "2 s". Values under 1000 stay in ns, and 0
      // is "0 ns".
      std::string number = fmt::format("{:.3f}", static_cast<double>(ns) / static_cast<double>(scale));
      number.erase(number.find_last_not_of('0') + 1);
      if (number.back() == '.') {
        number.pop_back();
      }
      return number + " " + unit;
    }
  }
  return fmt::format("{} ns", ns);
}

namespace {

std::string AttributeNames(uint32_t attributes) {
  std::string names;
  const std::pair<uint32_t, const char *> flags[] = {{EFI_VARIABLE_NON_VOLATILE, "NV"},
                                                     {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
                                                     {EFI_VARIABLE_RUNTIME_ACCESS, "RT"}};
  for (const auto &[bit, name] : flags) {
    if ((attributes & bit) != 0) {
      // Bits other than these three are not named. 7 gives "NV+BS+RT".
      names += names.empty() ? name : std::string("+") + name;
    }
  }
  return names.empty() ? "none" : names;
}

// A hex dump, sixteen bytes a row. Rows of zeros in a large variable (such as the
// platform's "Setup") are left out; the offsets say where the shown rows are.
void PrintHex(std::ostream &out, const std::vector<uint8_t> &data) {
  // Only data over 256 bytes hides rows, and only rows that are all zero. The last row may be
  // short, since end stops at the data's size.
  const bool large = data.size() > 256;
  size_t omitted = 0;
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    const size_t end = std::min(data.size(), offset + 16);
    if (large && std::all_of(data.begin() + offset, data.begin() + end, [](uint8_t b) { return b == 0; })) {
      ++omitted;
      continue;
    }
    std::string line = fmt::format("      {:04X}:", offset);
    for (size_t i = offset; i < end; ++i) {
      line += fmt::format(" {:02X}", data[i]);
    }
    out << line << '\n';
  }
  if (omitted != 0) {
    fmt::print(out, "      ({} rows of zeros not shown)\n", omitted);
  }
}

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
    // A value without a name is still shown in hex, without a name.
    if (value == *mode) {
      return fmt::format("0x{:X} ({}), from the HOB list", *mode, name);
    }
  }
  return fmt::format("0x{:X}, from the HOB list", *mode);
}

std::string PostCodesText(const std::vector<board::PostCodePort::Code> &codes) {
  std::vector<std::string> texts;
  for (const auto &code : codes) {
    // The code's width is in bits, and each hex digit is 4 bits: a 16-bit code 0x3 prints as
    // 0x0003.
    texts.push_back(fmt::format("0x{:0{}X}", code.value, code.width / 4));
  }
  return texts.empty() ? "none" : JoinTexts(texts);
}

std::string SearchText(const sim::HandleSearch &search) {
  const std::string protocol =
      !search.protocol ? std::string("no protocol")
      : std::memcmp(&*search.protocol, &gEfiFirmwareVolume2ProtocolGuid, sizeof(EFI_GUID)) == 0
          ? std::string("firmware volume")
          : uefi::GuidToString(*search.protocol);
  std::string text = fmt::format("LocateHandleBuffer({}) -> {}", protocol, uefi::StatusName(search.status));
  // A handle count only makes sense after success, so it is left out otherwise.
  if (search.status == EFI_SUCCESS) {
    text += fmt::format(", {} handle{}", search.handles, search.handles == 1 ? "" : "s");
  }
  return text;
}

std::string ResetText(const board::ResetControl::Request &request) {
  return fmt::format("{} reset (0x{:02X} to port 0xCF9)", board::ResetControl::KindName(request.kind),
                     request.written);
}

// ---------------------------------------------------------------------------

void PrintHeader(std::ostream &out, const BootSummary &s, const Style &style) {
  out << style.heading("Scenario: " + (s.scenarioName.empty() ? std::string("(unnamed)") : s.scenarioName)) << '\n';
  if (!s.scenarioDescription.empty()) {
    out << "  " << Wrap(s.scenarioDescription, 2, 2) << '\n';
  }
  std::vector<std::string> excluded;
  for (const DriverSummary &driver : s.drivers) {
    if (driver.excluded) {
      excluded.push_back(driver.name);
    }
  }
  if (!excluded.empty()) {
    fmt::print(out, "  left out by --only: {}\n", JoinTexts(excluded));
  }
  // The host engine is the default and goes unmentioned.
  if (s.engine == sim::Engine::Efi) {
    out << "  engine: efi, the PE32+ images of the firmware build on an emulated CPU\n";
  }
  out << '\n';

  const BootEnd &end = s.end;
  std::string how;
  // The Reset case reads the last reset request, so a reset stop is expected to carry at least
  // one.
  switch (end.stop) {
    case sim::Stop::Returned:
      how = style.good("returned") + ", every step ran";
      break;
    case sim::Stop::Halted:
      how = style.bad("halted") + " in " + end.in + "'s dead loop, " +
            (end.postCode ? fmt::format("POST code 0x{:04X}", *end.postCode) : std::string("no POST code shown"));
      break;
    case sim::Stop::Reset:
      how = style.warn("reset") + " requested in " + end.in + ": " + ResetText(end.resetRequests.back()) +
            (end.postCode ? fmt::format(", POST code 0x{:04X}", *end.postCode) : std::string());
      break;
  }
  // Wrap starts at column 6, the width of "Boot: ", and continuation lines are indented 2. The
  // same holds below for 7 after "  ran: " and 11 after "  not run: ".
  out << "Boot: " << Wrap(how, 6, 2) << '\n';
  out << "  ran: " << Wrap(StepList(end.ran), 7, 7) << '\n';
  if (!end.notRun.empty()) {
    out << "  not run: " << Wrap(StepList(end.notRun), 11, 11) << '\n';
  }
}

// ---------------------------------------------------------------------------
// The fan driver.

std::string ModeText(const FanChannelSummary &ch) {
  if (!ch.controlMode) {
    return "no setting";
  }
  // Full speed wins over the mode value. Modes 2 and 3 both read as "fixed", and any other mode is
  // shown by number.
  if (ch.fullSpeed) {
    return "full speed";
  }
  if (*ch.controlMode == 1) {
    return "follows";
  }
  if (*ch.controlMode == 2 || *ch.controlMode == 3) {
    return "fixed";
  }
  return fmt::format("mode {}", *ch.controlMode);
}

std::string Point(const DutyPoint &point) { return fmt::format("{}°C→{}%", point.temperature, point.dutyPercent); }

void PrintFanTable(std::ostream &out, const FanSummary &fans, bool resumed, const Style &style, bool verbose) {
  out << style.heading(resumed ? "Fan channels (after the S3 resume)" : "Fan channels") << '\n';
  // The header uses the same widths as the data rows below it, so the columns line up.
  fmt::print(out, "{:>2} {} {:>3} {:>3} {} {} {}\n", "ch", Pad("header", 15), "det", "eff", Pad("mode", 11),
             Pad("temperature source", 23), "steps up/down");
  for (const FanChannelSummary &ch : fans.channels) {
    const std::string det = ch.detectedType ? std::to_string(*ch.detectedType) : "-";
    const std::string eff = ch.effectiveType ? std::to_string(*ch.effectiveType) : "-";
    // With a single source, only the first monitor and EC codes are shown. With several, the full
    // lists follow on their own line.
    const std::string source = ch.multipleSources ? std::string("multiple, see below")
                                                  : fmt::format("monitor {} EC {}", Hex2(ch.monitorSources[0]),
                                                                Hex2(ch.ecSources[0]));
    fmt::print(out, "{:>2} {} {:>3} {:>3} {} {} {} / {}\n", ch.channel, Pad(ch.header, 15), det, eff,
               Pad(ModeText(ch), 11), Pad(source, 23), Hex2(ch.stepUp), Hex2(ch.stepDown));
    std::string curve = "   ";
    for (const DutyPoint &point : ch.curve) {
      // Each curve point is padded to 11 columns, so the points line up from channel to channel.
      curve += Pad(Point(point), 11);
    }
    curve += "critical " + Point(ch.critical);
    curve += ch.ecMinimum ? fmt::format("  EC min {}%", ch.ecMinimum->dutyPercent) : std::string("  no EC min");
    out << curve << '\n';
    if (ch.multipleSources) {
      std::vector<std::string> monitor, ec;
      for (uint8_t code : ch.monitorSources) {
        monitor.push_back(Hex2(code));
      }
      for (uint8_t code : ch.ecSources) {
        ec.push_back(Hex2(code));
      }
      fmt::print(out, "   sources: monitor {}, EC {}\n", JoinTexts(monitor, " "), JoinTexts(ec, " "));
    }
    if (verbose) {
      fmt::print(out, "   type-select line {} {}; step fields (0x66) {}\n", ch.typeSelectLine,
                 ch.lineDriven ? (ch.lineHigh ? "driven high" : "driven low") : "not driven", Hex2(ch.stepFields));
      fmt::print(out, "   EC fan registers: sources {} {} {}, mode {}, options {}\n", Hex2(ch.ecSources[0]),
                 Hex2(ch.ecSources[1]), Hex2(ch.ecSources[2]), Hex2(ch.ecMode), Hex2(ch.ecOptions));
      std::string line = "   registers";
      for (size_t i = 0; i < ch.registers.size(); ++i) {
        // After the 11th register pair the line is ended. The rest continue under the first pair,
        // behind 12 spaces.
        if (i == 11) {
          out << line << '\n';
          line = "            ";
        }
        line += fmt::format(" {:02X}={:02X}", ch.registers[i].first, ch.registers[i].second);
      }
      out << line << '\n';
    }
  }
  fmt::print(out, "Hardware monitor bank select 0x4E: 0x{:02X}\n", fans.bankSelect);
  fmt::print(out, "Super I/O logical device 0x0B register 0xF0: 0x{:02X}\n", fans.superIoF0);
  // The earlier value is shown only when the boot changed the register.
  fmt::print(out, "EC register 0xD6 (page 0): 0x{:02X}{}\n", fans.ecD6After,
             fans.ecD6Before != fans.ecD6After ? fmt::format(", was 0x{:02X}", fans.ecD6Before) : std::string());
  std::vector<std::string> events;
  for (uint16_t code : fans.boardEvents) {
    events.push_back(std::to_string(code));
  }
  out << "Board events reported: " << (events.empty() ? "none" : JoinTexts(events)) << '\n';
}

const DriverSummary &DriverNamed(const BootSummary &s, const std::string &name) {
  for (const DriverSummary &driver : s.drivers) {
    if (driver.name == name) {
      return driver;
    }
  }
  // Both driver sections need their driver in the summary. A summary without it ends the text
  // report with this exception.
  throw std::logic_error("the result has no driver " + name);
}

void PrintFanSection(std::ostream &out, const BootSummary &s, const Style &style, bool verbose) {
  const DriverSummary &driver = DriverNamed(s, "FanControlDxe");
  // Wrap starts at column 0 with continuation lines indented 2. The heading's colour sequences
  // count no columns.
  out << '\n' << style.heading(Wrap(EntryPointLine(driver), 0, 2)) << '\n';
  if (!driver.events.empty()) {
    out << "  its notify functions ran at: " << StepList(driver.events) << '\n';
  }
  if (s.fans) {
    out << '\n';
    PrintFanTable(out, *s.fans, s.s3.resumed, style, verbose);
  }
}

// ---------------------------------------------------------------------------
// Variables.

std::string ByteText(const FieldChange &change, bool known) {
  // "-" when neither side has a value. A side without a value reads "(none)".
  if (!change.before && !change.after) {
    return "-";
  }
  auto text = [&](const std::optional<uint8_t> &v) {
    return !v ? std::string("(none)") : known ? std::to_string(*v) : Hex2(*v);
  };
  return text(change.before) + " → " + text(change.after);
}

void PrintVariables(std::ostream &out, const std::vector<VariableSummary> &variables, const Style &style,
                    bool verbose) {
  out << '\n' << style.heading("Variables changed by the boot") << '\n';
  std::vector<std::string> unchanged;
  constexpr size_t kShown = 12;
  for (const VariableSummary &v : variables) {
    if (!v.changed()) {
      unchanged.push_back(v.name);
      continue;
    }
    fmt::print(out, "  {} {{{}}}\n", v.name, v.guid);
    // A variable with no earlier state is reported as created. Its data is dumped only with
    // verbose.
    if (!v.before) {
      fmt::print(out, "    {}: {} bytes, {}\n", style.warn("created"), v.after->data.size(),
                 AttributeNames(v.after->attributes));
      if (verbose) {
        PrintHex(out, v.after->data);
      }
      continue;
    }
    if (!v.after) {
      fmt::print(out, "    {} (it held {} bytes)\n", style.warn("deleted"), v.before->data.size());
      continue;
    }
    if (v.before->attributes != v.after->attributes) {
      fmt::print(out, "    attributes {} → {}\n", AttributeNames(v.before->attributes),
                 AttributeNames(v.after->attributes));
    }
    if (v.before->data.size() != v.after->data.size()) {
      fmt::print(out, "    size {} → {} bytes\n", v.before->data.size(), v.after->data.size());
    }
    size_t shown = 0;
    for (const FieldChange &change : v.changes) {
      // Without verbose, only the first 12 changes are listed: with 20 changes, 12 are shown and
      // then "... and 8 more".
      if (!verbose && shown == kShown) {
        fmt::print(out, "    ... and {} more bytes changed (--verbose or --json lists them)\n",
                   v.changes.size() - kShown);
        break;
      }
      // Tests whether the field starts with "byte ". Such raw-offset fields are shown in hex, and
      // named fields in decimal.
      const bool known = change.field.rfind("byte ", 0) != 0;
      fmt::print(out, "    {} {}\n", Pad(change.field, 44), ByteText(change, known));
      ++shown;
    }
  }
  if (!unchanged.empty()) {
    // 13 is the width of "  unchanged: ", and continuation lines are indented 4.
    out << "  unchanged: " << Wrap(JoinTexts(unchanged), 13, 4) << '\n';
  }
  if (verbose) {
    out << '\n' << style.heading("Variables after the boot") << '\n';
    for (const VariableSummary &v : variables) {
      if (v.after) {
        fmt::print(out, "  {} {{{}}}\n    attributes 0x{:X} ({}), size {}\n", v.name, v.guid, v.after->attributes,
                   AttributeNames(v.after->attributes), v.after->data.size());
        PrintHex(out, v.after->data);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// S3.

void PrintS3(std::ostream &out, const S3Summary &s3, const Style &style, bool verbose) {
  // With no script writes the S3 section is left out entirely, even after a resume.
  if (s3.scriptWrites == 0) {
    return;
  }
  out << '\n' << style.heading(fmt::format("S3 boot script: {} I/O writes", s3.scriptWrites)) << '\n';
  for (const ScriptBlock &block : s3.blocks) {
    fmt::print(out, "  {:>4} writes  {}\n", block.writes, block.name);
  }
  if (!s3.resumed) {
    return;
  }
  size_t differences = 0;
  for (const auto &reg : s3.restored) {
    // Each register that came back different adds one.
    differences += reg.atEndOfDxe != reg.afterResume;
  }
  out << '\n'
      << style.heading(fmt::format("S3 resume: {} registers restored, {} differ from the end of DXE",
                                   s3.restored.size(), differences))
      << '\n';
  // When nothing differs and verbose is off, only the heading is printed.
  if (differences == 0 && !verbose) {
    return;
  }
  fmt::print(out, "  {} end of DXE → after resume\n", Pad("register", 41));
  for (const auto &reg : s3.restored) {
    const bool differs = reg.atEndOfDxe != reg.afterResume;
    if (differs || verbose) {
      fmt::print(out, "  {} 0x{:02X} → 0x{:02X}{}\n", Pad(RestoredRegisterName(reg), 41), reg.atEndOfDxe,
                 reg.afterResume, differs ? "  " + style.bad("DIFFERS") : std::string());
    }
  }
  // Only the short form needs this line, because verbose lists every register.
  if (!verbose) {
    fmt::print(out, "  ({} registers came back as they were; --verbose lists them)\n",
               s3.restored.size() - differences);
  }
}

// ---------------------------------------------------------------------------
// The EC update driver.

void Field(std::ostream &out, const char *label, const std::string &text) {
  // Two spaces plus the 14-column label put the text at column 16, so wrapped lines continue there
  // too.
  out << "  " << Pad(label, 14) << Wrap(text, 16, 16) << '\n';
}

std::string ReplyField(const std::optional<std::vector<uint8_t>> &reply, uint8_t command) {
  // Three cases: no reply at all means the command was never written, an empty reply means it was
  // written but no byte was read, and otherwise the bytes are quoted.
  if (!reply) {
    return fmt::format("not asked (command 0x{:02X} never written)", command);
  }
  return reply->empty() ? std::string("no byte read") : QuotedText(*reply);
}

void PrintFlash(std::ostream &out, const FlashSummary &flash, const std::optional<std::vector<uint8_t>> &image,
                const Style &style) {
  // An empty part name means no flash, so the image comparison is skipped as well.
  if (flash.part.empty()) {
    Field(out, "flash part", "none fitted");
    return;
  }
  Field(out, "flash part",
        fmt::format("{} ({:02X} {:02X} {:02X}), {} KiB", flash.part, flash.jedecId[0], flash.jedecId[1],
                    flash.jedecId[2], flash.capacity / 1024));
  if (!flash.commands.empty()) {
    out << "  flash commands the part decoded\n";
    for (const FlashCommandGroup &group : flash.commands) {
      std::string text = fmt::format("    {} {:>8}", Pad(group.kind, 20), group.commands);
      // The address range is shown only when both ends are known.
      if (group.first && group.last) {
        text += fmt::format("  0x{:06X}-0x{:06X}", *group.first, *group.last);
      }
      if (group.dataBytes != 0) {
        text += fmt::format(", {} bytes", group.dataBytes);
      }
      if (group.refused != 0) {
        text += ", " + style.bad(fmt::format("{} refused", group.refused));
      }
      out << text << '\n';
    }
  }
  Field(out, "flash", flash.changedBytes == 0 ? std::string("unchanged by the boot")
                                              : fmt::format("{} bytes changed by the boot", flash.changedBytes));
  if (!image) {
    Field(out, "EC image", "none in the firmware volumes");
    return;
  }
  Field(out, "EC image", fmt::format("{} bytes in the firmware volumes", image->size()));
  if (flash.equalsImage == true) {
    Field(out, "flash = image",
          style.good("yes") + fmt::format(", 0x{:06X}-0x{:06X}", flash.compareFrom, flash.compareTo - 1) +
              (flash.compareFrom != 0 ? " (the boot block below it kept)" : ""));
  } else if (flash.equalsImage == false) {
    Field(out, "flash = image",
          style.bad("no") + fmt::format(": {} of the bytes 0x{:06X}-0x{:06X} differ", flash.differingBytes,
                                        flash.compareFrom, flash.compareTo == 0 ? 0 : flash.compareTo - 1) +
              (flash.firstDifference ? fmt::format(", the first at 0x{:06X}", *flash.firstDifference) : "") +
              (image->size() > flash.capacity ? ", the image is larger than the part" : ""));
  }
}

void PrintEcSection(std::ostream &out, const BootSummary &s, const Style &style) {
  const DriverSummary &driver = DriverNamed(s, "EcUpdateDxe");
  out << '\n' << style.heading(Wrap(EntryPointLine(driver), 0, 2)) << '\n';
  if (!s.ec) {
    return;
  }
  const EcSummary &ec = *s.ec;
  Field(out, "boot mode", BootModeText(ec.bootMode));
  Field(out, "0xA1 reply", ReplyField(ec.firmwareId, board::EcCommands::kFirmwareId));
  if (ec.firmwareId && !ec.firmwareId->empty()) {
    Field(out, "", HexBytes(*ec.firmwareId));
  }
  Field(out, "0xB5 reply", ReplyField(ec.secondId, board::EcCommands::kSecondId));
  if (ec.secondId && !ec.secondId->empty()) {
    Field(out, "", HexBytes(*ec.secondId));
  }
  std::vector<std::string> registers, memory;
  for (const EcRegisterRead &read : ec.registerReads) {
    registers.push_back(Hex2(read.reg) + (read.value ? " = " + Hex2(*read.value) : std::string(" no answer")));
  }
  for (const EcHostView::MemoryAccess &access : ec.memory) {
    memory.push_back(fmt::format("{} 0x{:04X} {} 0x{:02X}{}", access.write ? "write" : "read", access.address,
                                 access.write ? "<-" : "=", access.value,
                                 access.channel != 4 ? fmt::format(" (channel {})", access.channel) : ""));
  }
  Field(out, "EC registers", registers.empty() ? "none read" : JoinTexts(registers));
  Field(out, "EC memory", memory.empty() ? "none read or written" : JoinTexts(memory));
  Field(out, "EC received", ec.received.empty() ? "nothing" : JoinTexts(ec.received));
  // Both Update and UpdateDirect are shown as warnings, Halt in red, and every other decision
  // plain.
  const bool update = ec.decision.kind == EcDecision::Kind::Update ||
                      ec.decision.kind == EcDecision::Kind::UpdateDirect;
  Field(out, "decision", ec.decision.kind == EcDecision::Kind::Halt ? style.bad(ec.decision.text)
                         : update                                   ? style.warn(ec.decision.text)
                                                                    : ec.decision.text);
  for (const sim::HandleSearch &search : ec.imageLookups) {
    Field(out, "image look-up", SearchText(search));
  }
  Field(out, "POST codes", PostCodesText(ec.postCodes));
  if (ec.pm1Before != ec.pm1After) {
    Field(out, "power button",
          fmt::format("PM1 enable 0x{:04X} → 0x{:04X} ({})", ec.pm1Before, ec.pm1After,
                      (ec.pm1After & board::Pm1EnableRegister::kPowerButtonEnable) != 0 ? "on" : "off"));
  }

  if (!ec.steps.empty()) {
    fmt::print(out, "  {}{:>11} {:>9}  {}\n", Pad("steps on the board", 16), "first seq", "accesses", "what");
    for (const UpdateStep &step : ec.steps) {
      // Steps for POST codes and resets are marked in the note colour, so they stand out among the
      // port accesses.
      const bool marker = step.area == UpdateStep::Area::PostCode || step.area == UpdateStep::Area::Reset;
      std::string area = Pad(AreaName(step.area), 14);
      if (marker) {
        area = style.note(area);
      }
      // 4 + 14 + 11 + 1 + 9 + 2 = 41 is where the "what" column starts, so wrapped details stay
      // under it. The header's 16-column pad is the two spaces plus 14.
      constexpr size_t kDetailColumn = 4 + 14 + 11 + 1 + 9 + 2;
      fmt::print(out, "    {}{:>11} {:>9}  ", area, step.firstSeq, step.accesses());
      out << Wrap(step.detail, kDetailColumn, kDetailColumn) << '\n';
    }
  }
  PrintFlash(out, ec.flash, ec.image, style);
}

// ---------------------------------------------------------------------------
// Console, cost, violations.

void PrintConsole(std::ostream &out, const ConsoleSummary &console, const Style &style) {
  out << '\n';
  if (!console.present) {
    out << style.heading("Console: none") << " (the boot has no console)\n";
    return;
  }
  const std::string size = fmt::format("{}×{}, mode {}", console.columns, console.rows, console.mode);
  if (console.text.empty()) {
    out << style.heading("Console: nothing written") << " (" << size << ")\n";
    return;
  }
  out << style.heading("Console") << " (" << size << "), as the screen shows it:\n";
  // The frame is the screen's size; a screen wider than the report shows its
  // first columns, and a row cut there ends in '>'.
  const size_t inner = std::min<size_t>(console.columns, kWidth - 2);
  const bool clipped = console.columns > inner;
  out << "┌";
  for (size_t i = 0; i < inner; ++i) {
    out << "─";
  }
  out << (clipped ? "┤" : "┐") << '\n';
  for (const std::string &row : console.screen) {
    const size_t columns = Columns(row);
    std::string shown = row;
    bool cut = false;
    if (columns > inner) {
      // Keep the first `inner` characters.
      size_t bytes = 0, kept = 0;
      // Moves on one character at a time, skipping continuation bytes, so a multi-byte character
      // is never split.
      while (bytes < row.size() && kept < inner) {
        ++bytes;
        while (bytes < row.size() && (row[bytes] & 0xC0) == 0x80) {
          ++bytes;
        }
        ++kept;
      }
      shown = row.substr(0, bytes);
      cut = true;
    }
    // Pad fills short rows out to the frame. A row that was cut ends in '>' instead of the border.
    out << "│" << Pad(shown, inner) << (cut ? ">" : "│") << '\n';
  }
  out << "└";
  for (size_t i = 0; i < inner; ++i) {
    out << "─";
  }
  out << (clipped ? "┤" : "┘") << '\n';
  if (clipped) {
    fmt::print(out, "(columns {} to {} of the screen not shown)\n", inner, console.columns - 1);
  }
}

void PrintCost(std::ostream &out, const CostSummary &cost, const Style &style, bool verbose) {
  out << '\n'
      << style.heading(fmt::format("Cost on the board ({} per port or MMIO access, plus stalls)",
                                   Duration(cost.accessCostNs)))
      << '\n';
  // One format for the header and every row keeps the columns aligned.
  constexpr const char *kRow = "  {}{:>10}{:>8}{:>8}{:>13}{:>14}\n";
  fmt::print(out, kRow, Pad("part", 16), "port", "MMIO", "stalls", "stall time", "modeled time");
  auto row = [&](const CostPart &part) {
    fmt::print(out, kRow, Pad(part.name, 16), part.portAccesses, part.mmioAccesses, part.stalls,
               Duration(part.stallMicroseconds * 1000), Duration(part.modeledNs));
    if (verbose && !part.steps.empty()) {
      fmt::print(out, "    ({})\n", StepList(part.steps));
    }
  };
  for (const CostPart &part : cost.parts) {
    row(part);
  }
  // The total uses the same row layout and comes last.
  row(cost.total);
}

void PrintViolations(std::ostream &out, const std::vector<board::Violation> &violations, const Style &style) {
  const std::string count = std::to_string(violations.size());
  out << '\n' << "Protocol violations seen by the board: " << (violations.empty() ? style.good(count) : style.bad(count))
      << '\n';
  for (const auto &violation : violations) {
    // 14 is the width of "  at access " plus ": ", and the sequence number's digits are added to
    // it. Continuation lines are indented 4.
    out << "  at access " << violation.seq << ": " << Wrap(violation.what, 14 + std::to_string(violation.seq).size(), 4)
        << '\n';
  }
}

}  // namespace

// Colour only when standard output is a terminal and NO_COLOR is not set to any value.
bool ColourWanted() { return isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr; }

std::string EntryPointLine(const DriverSummary &driver) {
  // Checked in order: not started, halted, reset, and only then the returned status.
  if (!driver.started) {
    return driver.name + " entry point: " + (driver.excluded ? "not started (left out by --only)" : "not started");
  }
  if (driver.stop == sim::Stop::Halted) {
    return driver.name + " entry point: halted in its dead loop, " +
           (driver.postCode ? fmt::format("POST code 0x{:04X} on port 0x80", *driver.postCode)
                            : std::string("no POST code shown"));
  }
  if (driver.stop == sim::Stop::Reset) {
    return driver.name + " entry point: requested a " +
           (driver.resetRequests.empty() ? std::string("reset") : ResetText(driver.resetRequests.back())) +
           " and spun until it came" +
           (driver.postCode ? fmt::format(", POST code 0x{:04X}", *driver.postCode) : std::string());
  }
  return driver.name + " entry point: " + driver.status;
}

void PrintReport(std::ostream &out, const BootSummary &summary, const TextOptions &options) {
  // The sections print in this order, and each one starts with its own blank line.
  const Style style(options.colour);
  PrintHeader(out, summary, style);
  PrintFanSection(out, summary, style, options.verbose);
  PrintVariables(out, summary.variables, style, options.verbose);
  PrintS3(out, summary.s3, style, options.verbose);
  PrintEcSection(out, summary, style);
  PrintConsole(out, summary.console, style);
  PrintCost(out, summary.cost, style, options.verbose);
  PrintViolations(out, summary.violations, style);
}

}  // namespace boardsim
