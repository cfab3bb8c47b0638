// Command-line options that more than one boardsim command takes.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>
#include <string>

namespace boardsim {

// --access-cost DURATION: modeled board time per port or MMIO access, in ns, us or
// ms (a bare number is ns); 1 µs unless given.
inline CLI::Option *AddAccessCostOption(CLI::App &command, uint64_t &accessCostNs) {
  return command
      .add_option("--access-cost", accessCostNs,
                  "Modeled board time per port or MMIO access (ns, us or ms; a bare number is ns)")
      ->transform(CLI::AsNumberWithUnit(std::map<std::string, uint64_t>{{"ns", 1}, {"us", 1000}, {"ms", 1000000}},
                                        CLI::AsNumberWithUnit::CASE_SENSITIVE))
      ->type_name("DURATION")
      ->default_str("1us");
}

}  // namespace boardsim
