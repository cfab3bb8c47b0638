// boardsim's text report of a boot, rendered from the boot's result (BootSummary.h)
// for a reader at an 80-column terminal.
#pragma once

#include <ostream>
#include <string>

#include "BootSummary.h"

namespace boardsim {

struct TextOptions {
  bool colour = false;   // ANSI colours and bold headings
  bool verbose = false;  // raw registers, every restored register, whole variables
};

// Colour is for a terminal only: standard output is one, and NO_COLOR is not set
// (whatever its value).
bool ColourWanted();

// The report: the scenario; how the boot ended; the fan driver's section (fan
// table, chip state, board events); the variables the boot changed; the S3 boot
// script and resume; the EC update driver's section (identity, decision, the steps
// on the board with POST codes, the EC image and the flash); the console screen;
// the cost per driver; the protocol violations.
void PrintReport(std::ostream &out, const BootSummary &summary, const TextOptions &options);

// "FanControlDxe entry point: EFI_SUCCESS", or how it halted or reset, or that it
// never started.
std::string EntryPointLine(const DriverSummary &driver);

// Words over lines of at most 80 columns, the first after `firstColumns` columns
// already printed, the others after `indent` spaces.
std::string Wrap(const std::string &text, size_t firstColumns, size_t indent);

// "74.579 ms", "1 µs", "70 ms": at most three decimals, no trailing zeros.
std::string Duration(uint64_t ns);

}  // namespace boardsim
