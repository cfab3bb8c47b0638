/*
 * Turns a PowerLossAnalysis or a PowerCut into the text report: a scenario header, how the boot
 * ended, the region layout, a table of per-command runs from CommandRuns, one paragraph per risk
 * window and a fixed key to the states. Modeled times are the access count times the per-access
 * cost plus the stall time, kept in nanoseconds and passed to Duration for display.
 */
#include "PowerLossReport.h"

#include <string>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "Report.h"

namespace boardsim {

namespace {

void PrintScenario(std::ostream &out, const sim::Scenario &scenario) {
  out << "Scenario: " << (scenario.name.empty() ? std::string("(unnamed)") : scenario.name) << '\n';
  if (!scenario.description.empty()) {
    out << "  " << Wrap(scenario.description, 2, 2) << '\n';
  }
}

// "reset requested in EcUpdateDxe", "halted in EcUpdateDxe", "returned, every step ran".
std::string HowTheBootEnded(const sim::BootResult &boot) {
  switch (boot.stop) {
    case sim::Stop::Returned:
      return "returned, every step ran";
    case sim::Stop::Halted:
      return "halted in " + boot.haltedIn;
    case sim::Stop::Reset:
      return "reset requested in " + boot.haltedIn;
  }
  return "?";
}

std::string Change(const PowerLossStep &step) {
  switch (step.change) {
    case FlashChange::BootStart:
      return "the boot starts";
    case FlashChange::EraseStarts:
      return fmt::format("the erase of the sector at 0x{:06X} starts", step.address);
    case FlashChange::ProgramStarts:
      return fmt::format("the program of the page at 0x{:06X} starts", step.address);
    case FlashChange::SectorErased:
      return fmt::format("the sector at 0x{:06X} is erased", step.address);
    case FlashChange::PageProgrammed:
      return fmt::format("the page at 0x{:06X} is programmed", step.address);
  }
  return "?";
}

// Modeled board time from the boot's start to the start of an access.
uint64_t ModeledNsAt(uint64_t access, uint64_t stallMicroseconds, uint64_t accessCostNs) {
  // Same formula as RiskWindow::modeledNs applied at one point, so a window's start and end differ
  // by exactly its modeled length. Example: access 400 at 1000 ns with 50 µs of stalls gives
  // 450000 ns.
  return access * accessCostNs + stallMicroseconds * 1000;
}

void PrintWindow(std::ostream &out, const PowerLossAnalysis &analysis, const RiskWindow &window, uint64_t costNs) {
  const PowerLossStep &opens = window.opens;
  // A window is named by its opening step's access, the command whose release it follows and what
  // changed there.
  std::string text = fmt::format("No complete EC firmware after a power loss from access {} (flash command {}: {}) ",
                                 opens.access, opens.afterCommand, Change(opens));
  uint64_t endNs = 0;
  if (window.closes) {
    text += fmt::format("to access {} (flash command {}: {}):", window.closes->access, window.closes->afterCommand,
                        Change(*window.closes));
    // A closed window ends at the closing step's access, where complete firmware is back.
    endNs = ModeledNsAt(window.closes->access, window.closes->stallMicroseconds, costNs);
  } else {
    text += fmt::format("to the end of the boot ({}), which leaves the EC without a complete firmware:",
                        HowTheBootEnded(analysis.boot));
    // An open window ends at endAccess, the seq after the boot's last access.
    endNs = ModeledNsAt(analysis.endAccess, analysis.endStallMicroseconds, costNs);
  }
  out << '\n' << Wrap(text, 0, 2) << '\n';
  fmt::print(out, "  {} flash commands, {} accesses\n", window.commands, window.accesses);
  // Stall time is kept in microseconds while Duration takes nanoseconds, hence the factor 1000.
  const std::string stalls =
      window.stallMicroseconds == 0 ? "no stalls" : "stalls " + Duration(window.stallMicroseconds * 1000);
  out << "  " << Wrap(fmt::format("modeled time {} ({} per access, {}), from {} to {} after the boot began",
                                  Duration(window.modeledNs(costNs)), Duration(costNs), stalls,
                                  Duration(ModeledNsAt(opens.access, opens.stallMicroseconds, costNs)),
                                  Duration(endNs)),
                      2, 2)
      << '\n';
}

}  // namespace

void PrintPowerLossReport(std::ostream &out, const sim::Scenario &scenario, const PowerLossAnalysis &analysis,
                          uint64_t accessCostNs) {
  PrintScenario(out, scenario);
  out << '\n'
      << Wrap(fmt::format("Boot: {}; {} flash commands, {} accesses", HowTheBootEnded(analysis.boot), analysis.commands,
                          analysis.endAccess),
              0, 2)
      << '\n';
  const EcFirmwareLayout &layout = analysis.layout;
  std::string where = "EC region 0x000000-0x01FFFF: ";
  if (!scenario.ecImage) {
    where += "the scenario has no EC image, so no state holds new firmware";
  } else {
    where += fmt::format("an update writes the scenario's {}-byte EC image from 0x{:06X} on", scenario.ecImage->size(),
                         layout.start);
    // The boot-block note applies only when the update starts above 0.
    if (layout.start != 0) {
      where += fmt::format("; the EC keeps its boot block, so the bytes below 0x{:06X} stay old in every state",
                           layout.start);
    }
  }
  out << Wrap(where, 0, 2) << '\n';

  out << "\nA power loss right after flash command N leaves the EC region\n";
  // Right-aligned columns of widths 19 and 11 keep the header and each row lined up.
  constexpr const char *kRow = "  {:>19}  {:>11}  {}\n";
  fmt::print(out, kRow, "N", "from access", "holding");
  for (const CommandRun &run : CommandRuns(analysis)) {
    // A run of one command shows its number alone, otherwise first - last.
    const std::string range = run.first == run.last ? std::to_string(run.first)
                                                    : fmt::format("{} - {}", run.first, run.last);
    fmt::print(out, kRow, range, run.access, EcFlashStateText(run.state));
  }
  out << "  (N = 0: before the first flash command)\n";

  // No window means every step held old or new firmware.
  if (analysis.windows.empty()) {
    out << '\n' << Wrap("A power loss anywhere in this boot leaves the EC a complete firmware.", 0, 2) << '\n';
  }
  for (const RiskWindow &window : analysis.windows) {
    PrintWindow(out, analysis, window, accessCostNs);
  }

  out << "\nThe EC region against its firmware before the boot (old) and after the update (new):\n"
         "  old firmware intact    every byte old\n"
         "  new firmware complete  every byte new\n"
         "  erased                 every byte from the update's start on reads 0xFF\n"
         "  partly erased          between old and erased: every byte from the start on\n"
         "                         holds at least the 1 bits of its old value\n"
         "  partly programmed      between erased and new: every byte from the start on\n"
         "                         holds at least the 1 bits of its new value\n"
         "  mixed                  anything else (a byte below the start changed, or bytes\n"
         "                         no erase or program on the way from old to new gives)\n"
         "An erase or program that the power cuts leaves its bytes half-way: an erase has\n"
         "set their low four bits, a program has cleared only the low four it clears.\n";
}

void PrintPowerCut(std::ostream &out, const sim::Scenario &scenario, uint64_t afterCommand, const PowerCut &cut) {
  PrintScenario(out, scenario);
  out << '\n';
  if (cut.happened) {
    // endAccess is the seq the next access would take, so the accesses after the cut are endAccess
    // - access - 1; a cut at access 500 with endAccess 501 prints that no access followed.
    const uint64_t after = cut.endAccess - cut.access - 1;
    // A boot that still returned is described as such; any other stop is named by where it
    // stopped, halt or reset alike.
    out << Wrap(fmt::format("Power cut during the release of flash command {} (access {}): the boot {}; {}",
                            afterCommand, cut.access,
                            cut.boot.stop == sim::Stop::Returned ? HowTheBootEnded(cut.boot) : "stopped in " + cut.boot.haltedIn,
                            after == 0 ? std::string("no access followed") : fmt::format("{} accesses followed", after)),
                0, 2)
        << '\n';
  } else {
    out << Wrap(fmt::format("The boot ({}) sent fewer than {} flash commands: the power was never cut",
                            HowTheBootEnded(cut.boot), afterCommand),
                0, 2)
        << '\n';
  }
  // Printed in both cases; without a cut it is the state the complete boot left.
  out << "The EC region then holds: " << EcFlashStateText(cut.state) << '\n';
}

}  // namespace boardsim
