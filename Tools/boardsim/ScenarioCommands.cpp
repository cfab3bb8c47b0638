/*
 * Implements the scenarios and validate commands. Each one parses every scenario file completely
 * through sim::LoadScenario, prints whatever loaded, and reports each ScenarioError's text before
 * going on to the next file. One bad file therefore still lets the others be listed or checked,
 * and it turns the result into kExitBadScenario. The listing pads every name to the longest name
 * plus two spaces and uses Wrapped to wrap each description under that column.
 */
#include "ScenarioCommands.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "Sim/Scenario.h"

namespace boardsim {

namespace {

constexpr size_t kLineWidth = 80;

// `text` in lines of at most kLineWidth columns, the first after `lead`, the others
// indented as far as the first (a word longer than a line gets a line of its own).
std::string Wrapped(const std::string &lead, const std::string &text) {
  std::string result = lead;
  size_t column = lead.size();
  std::istringstream words(text);
  bool first = true;
  for (std::string word; words >> word;) {
    // A word moves to a new line only when it is not first on its line and, with its space, would
    // pass column 80. E.g. at column 75, a 6-letter word gives 82, so the line breaks. A first
    // word never breaks, so an over-long word stays whole.
    if (!first && column + 1 + word.size() > kLineWidth) {
      result += "\n" + std::string(lead.size(), ' ');
      column = lead.size();
      first = true;
    }
    if (!first) {
      result += ' ';
      ++column;
    }
    result += word;
    column += word.size();
    first = false;
  }
  // Empty text still gives the lead followed by a newline.
  return result + "\n";
}

}  // namespace

int ListScenarios(const std::string &folder, std::ostream &out, std::ostream &err) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  // With the error_code overload, a folder that cannot be opened gives an end iterator and sets
  // `error` instead of throwing; the check after the loop reports it.
  for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".json" && !name.ends_with(".schema.json")) {
      files.push_back(entry.path());
    }
  }
  if (error) {
    err << folder << ": cannot list the scenario folder (" << error.message() << ")\n";
    return kExitBadScenario;
  }
  // default.json sorts before every other file, whatever their names; the rest compare by file
  // name.
  std::sort(files.begin(), files.end(), [](const fs::path &a, const fs::path &b) {
    const bool aDefault = a.filename() == "default.json";
    const bool bDefault = b.filename() == "default.json";
    return aDefault != bDefault ? aDefault : a.filename() < b.filename();
  });

  struct Listed {
    std::string name;
    std::string description;
  };
  std::vector<Listed> listed;
  int result = 0;
  for (const fs::path &file : files) {
    try {
      const sim::Scenario scenario = sim::LoadScenario(file.string());
      // A scenario with an empty name is listed by its file name without the extension.
      listed.push_back({scenario.name.empty() ? file.stem().string() : scenario.name, scenario.description});
    } catch (const sim::ScenarioError &e) {
      err << e.what() << '\n';
      result = kExitBadScenario;
    }
  }
  size_t width = 0;
  for (const Listed &scenario : listed) {
    width = std::max(width, scenario.name.size());
  }
  for (const Listed &scenario : listed) {
    // The padding is width + 2 − name size, so every description starts two columns past the
    // longest name. E.g. with names of 7 and 12 characters, the first gets 7 spaces and the second
    // gets 2.
    out << Wrapped(scenario.name + std::string(width + 2 - scenario.name.size(), ' '), scenario.description);
  }
  return result;
}

// Every file is tried even after a failure, and both the ok lines and the problems go to `out`.
int ValidateScenarios(const std::vector<std::string> &files, std::ostream &out) {
  int result = 0;
  for (const std::string &file : files) {
    try {
      sim::LoadScenario(file);
      out << file << ": ok\n";
    } catch (const sim::ScenarioError &e) {
      out << e.what() << '\n';
      result = kExitBadScenario;
    }
  }
  return result;
}

}  // namespace boardsim
