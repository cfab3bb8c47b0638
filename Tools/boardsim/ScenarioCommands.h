// boardsim's scenario commands: the list of shipped scenarios and the check of
// scenario files. Both parse each file completely, as `boot` does before it boots.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace boardsim {

// Exit code of a command that found a bad scenario file.
inline constexpr int kExitBadScenario = 2;

// Every scenario file of `folder` (*.json but the schemas), default.json first and
// the others by file name: its name and its description, wrapped to 80 columns.
// A file that cannot be parsed is named on `err` with its problem; the result is
// then kExitBadScenario, 0 otherwise.
int ListScenarios(const std::string &folder, std::ostream &out, std::ostream &err);

// Each file on a line of its own: "FILE: ok", or its problem as "FILE: POINTER:
// REASON" ("FILE: REASON" when the file as a whole is at fault). kExitBadScenario
// when one of them is bad, 0 otherwise.
int ValidateScenarios(const std::vector<std::string> &files, std::ostream &out);

}  // namespace boardsim
