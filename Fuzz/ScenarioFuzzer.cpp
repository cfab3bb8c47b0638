// The scenario parser over arbitrary text: a scenario is accepted or refused with a
// ScenarioError (the message boardsim prints), never a crash, a hang or another
// exception; and an accepted scenario puts a machine into its start state without
// any exception either.
//
// The text is parsed as a file in a folder of this program's own, which holds a few
// data files for the scenario keys that name one: "image.bin" (0x2100 bytes),
// "flash.bin" (4 KiB) and "empty.bin" (none).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Sim/Dispatcher.h"
#include "Sim/Scenario.h"

namespace {

std::string gFolder;

void WriteFile(const std::string &name, size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(i * 7 + (i >> 8));
  }
  std::ofstream(gFolder + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

[[noreturn]] void Fail(const char *what, const char *detail) {
  std::fprintf(stderr, "ScenarioFuzzer: %s: %s\n", what, detail);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char folder[] = "/tmp/scenario-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("ScenarioFuzzer: cannot make its folder");
    std::abort();
  }
  gFolder = folder;
  std::atexit(RemoveFolder);
  WriteFile("image.bin", 0x2100);
  WriteFile("flash.bin", 0x1000);
  WriteFile("empty.bin", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  sim::Scenario scenario;
  try {
    scenario = sim::ParseScenario(text, gFolder + "/fuzz.json");
  } catch (const sim::ScenarioError &error) {
    if (std::string(error.what()).empty()) {
      Fail("refused without a message", "");
    }
    return 0;
  } catch (const std::exception &error) {
    Fail("the parser threw something other than a ScenarioError", error.what());
  } catch (...) {
    Fail("the parser threw something other than a ScenarioError", "not an std::exception");
  }
  try {
    const auto machine = std::make_unique<sim::Machine>();
    sim::ApplyScenario(scenario, *machine);
  } catch (const std::exception &error) {
    Fail("an accepted scenario could not be applied to a machine", error.what());
  }
  return 0;
}
