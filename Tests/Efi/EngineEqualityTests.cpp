// The two engines on the same scenario: the host build of the driver sources and
// the real PE32+ images on the image engine must leave the same trace, port and
// MMIO accesses with the service records interleaved in them, and the same end
// state. A deliberately different image must be caught by the same comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Scenario.h"

namespace {

namespace fs = std::filesystem;

// The text of one trace event as the comparison sees it. Service records hold no
// host addresses (names, GUIDs, sizes, statuses, port values), so both engines
// write the same text and nothing needs normalising; a record that ever carried a
// pool address or a handle would be normalised here, in this one place.
std::string AccessText(uint64_t seq, board::Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value) {
  return std::to_string(seq) + (bus == board::Bus::Io ? " io " : " mmio ") + (write ? "w " : "r ") +
         std::to_string(addr) + " " + std::to_string(width) + " " + std::to_string(value);
}
std::string ServiceText(uint64_t seq, const std::string &text) { return std::to_string(seq) + " service " + text; }

// Every event of a boot as it happens, kept as a hash each (an EC update makes eight
// million accesses, too many to keep as records twice); the events in `window` also
// as text, to show where two boots part.
class TraceFingerprint : public board::Trace::Listener {
 public:
  std::vector<uint64_t> hashes;
  std::vector<uint64_t> seqs;  // each event's access sequence number
  size_t windowFrom = std::numeric_limits<size_t>::max();
  size_t windowTo = 0;
  std::vector<std::string> window;

  void access(uint64_t seq, board::Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value) override {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (uint64_t field : {seq, uint64_t(bus), uint64_t(write), addr, uint64_t(width), uint64_t(value)}) {
      h = (h ^ field) * 0x100000001B3ULL;
    }
    add(seq, h, [&] { return AccessText(seq, bus, write, addr, width, value); });
  }
  void service(uint64_t seq, const std::string &text) override {
    add(seq, std::hash<std::string>{}(ServiceText(seq, text)), [&] { return ServiceText(seq, text); });
  }

 private:
  template <typename Text>
  void add(uint64_t seq, uint64_t hash, Text text) {
    if (hashes.size() >= windowFrom && hashes.size() < windowTo) {
      window.push_back(text());
    }
    hashes.push_back(hash);
    seqs.push_back(seq);
  }
};

// One boot of a shipped scenario and what it left.
struct EngineRun {
  TraceFingerprint trace;
  sim::BootResult result;
  std::vector<uefi::VariableStore::Entry> variables;
  std::vector<uint8_t> flash;
  std::vector<board::PostCodePort::Code> postCodes;
  std::vector<board::ResetControl::Request> resets;
  uint8_t ecD6 = 0;
  uint64_t violations = 0;
  struct Image {
    std::string name;
    uint64_t base;
    uint64_t preferredBase;
  };
  std::vector<Image> images;  // the image engine's, when it ran
};

EngineRun Boot(const std::string &scenarioName, sim::Engine engine, size_t windowFrom = 0, size_t windowTo = 0) {
  sim::Scenario scenario = sim::LoadScenario(std::string(SCENARIO_DIR) + "/" + scenarioName + ".json");
  scenario.engine = engine;
  EngineRun run;
  run.trace.windowFrom = windowFrom;
  run.trace.windowTo = windowTo;
  sim::Machine machine;
  sim::ApplyScenario(scenario, machine);
  machine.board.trace.setListener(&run.trace);
  sim::BootObserver observer;
  observer.atEnd = [&](sim::Boot &boot) {
    if (const efi::ImageEngine *images = boot.imageEngine()) {
      for (const auto &image : images->images()) {
        run.images.push_back({image->name(), image->base(), image->preferredBase()});
      }
    }
  };
  run.result = sim::RunScenarioBoot(scenario, machine, observer);
  machine.board.trace.setListener(nullptr);
  run.variables = machine.variables.list();
  if (const board::SpiPart *part = machine.board.ecFlash.part()) {
    run.flash = machine.board.ecFlash.bytes(0, part->capacity);
  }
  run.postCodes = machine.board.postCodes.codes();
  run.resets = machine.board.resetControl.requests();
  run.ecD6 = machine.board.ec.pageReg(0, 0xD6);
  run.violations = machine.board.violationCount();
  return run;
}

// Where two boots' traces part (none: they are the same, event for event).
std::optional<size_t> FirstDifference(const EngineRun &a, const EngineRun &b) {
  const size_t common = std::min(a.trace.hashes.size(), b.trace.hashes.size());
  for (size_t i = 0; i < common; ++i) {
    if (a.trace.hashes[i] != b.trace.hashes[i]) {
      return i;
    }
  }
  if (a.trace.hashes.size() != b.trace.hashes.size()) {
    return common;
  }
  return std::nullopt;
}

// The events around a difference, booted again with their text kept.
std::string ShowDifference(const std::string &scenario, size_t at) {
  const size_t from = at >= 3 ? at - 3 : 0;
  std::string shown;
  for (sim::Engine engine : {sim::Engine::Host, sim::Engine::Efi}) {
    const EngineRun again = Boot(scenario, engine, from, at + 4);
    shown += std::string("\n") + sim::EngineName(engine) + ", events " + std::to_string(from) + "..:";
    for (const std::string &text : again.trace.window) {
      shown += "\n  " + text;
    }
  }
  return shown;
}

void ExpectSameEnd(const EngineRun &host, const EngineRun &efi) {
  EXPECT_EQ(efi.result.stop, host.result.stop);
  EXPECT_EQ(efi.result.haltedIn, host.result.haltedIn);
  EXPECT_EQ(efi.result.notRun, host.result.notRun);
  ASSERT_EQ(efi.result.drivers.size(), host.result.drivers.size());
  for (size_t i = 0; i < host.result.drivers.size(); ++i) {
    const sim::DriverRun &h = host.result.drivers[i];
    const sim::DriverRun &e = efi.result.drivers[i];
    SCOPED_TRACE(h.name);
    EXPECT_EQ(e.name, h.name);
    EXPECT_EQ(e.stop, h.stop);
    EXPECT_EQ(e.status, h.status);
    EXPECT_EQ(e.haltPostCode, h.haltPostCode);
    EXPECT_EQ(e.firstAccess, h.firstAccess);
    EXPECT_EQ(e.endAccess, h.endAccess);
    EXPECT_EQ(e.calls, h.calls);
    EXPECT_EQ(e.postCodes, h.postCodes);
    EXPECT_EQ(e.console, h.console);
    EXPECT_EQ(e.stallMicroseconds, h.stallMicroseconds);
    EXPECT_EQ(e.resetRequests, h.resetRequests);
    EXPECT_EQ(e.ecReceived.size(), h.ecReceived.size());
    EXPECT_EQ(e.handleSearches.size(), h.handleSearches.size());
  }
  ASSERT_EQ(efi.result.screen.has_value(), host.result.screen.has_value());
  if (host.result.screen) {
    EXPECT_EQ(efi.result.screen->lines, host.result.screen->lines);
  }
  ASSERT_EQ(efi.variables.size(), host.variables.size());
  for (size_t i = 0; i < host.variables.size(); ++i) {
    EXPECT_EQ(efi.variables[i].name, host.variables[i].name);
    EXPECT_EQ(efi.variables[i].variable.attributes, host.variables[i].variable.attributes);
    EXPECT_EQ(efi.variables[i].variable.data, host.variables[i].variable.data);
  }
  EXPECT_TRUE(efi.flash == host.flash) << "the EC flash differs";
  EXPECT_EQ(efi.postCodes, host.postCodes);
  EXPECT_EQ(efi.resets, host.resets);
  EXPECT_EQ(efi.ecD6, host.ecD6);
  EXPECT_EQ(efi.violations, host.violations);
}

void ExpectLoadedAwayFromPreferredBase(const EngineRun &efi) {
  ASSERT_EQ(efi.images.size(), efi.result.drivers.size()) << "one image per started driver";
  for (const EngineRun::Image &image : efi.images) {
    EXPECT_NE(image.base, image.preferredBase) << image.name;
  }
}

class BothEngines : public ::testing::TestWithParam<const char *> {};

TEST_P(BothEngines, LeaveTheSameTraceAndEndState) {
  const EngineRun host = Boot(GetParam(), sim::Engine::Host);
  const EngineRun efi = Boot(GetParam(), sim::Engine::Efi);

  ASSERT_GT(host.trace.hashes.size(), 1000u) << "the boot did nothing";
  const std::optional<size_t> difference = FirstDifference(host, efi);
  EXPECT_FALSE(difference) << "the traces part at event " << *difference << " of " << host.trace.hashes.size()
                           << " (host) and " << efi.trace.hashes.size() << " (efi):"
                           << ShowDifference(GetParam(), *difference);
  ExpectSameEnd(host, efi);
  ExpectLoadedAwayFromPreferredBase(efi);
}

// Every shipped scenario: fan boots of every kind, S3, the EC check's outcomes,
// whole EC updates that end in a reset, an update given up, a halt.
INSTANTIATE_TEST_SUITE_P(Engines, BothEngines,
                         ::testing::Values("default", "tuned-silent", "tuned", "full-speed", "multi-source", "pch-lp",
                                           "s3-resume", "ec-update-due", "ec-update", "ec-update-direct",
                                           "ec-unknown-flash", "ec-silent"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST(ImageEngineLoad, EveryBootLoadsTheImagesAwayFromTheirPreferredBase) {
  for (int boot = 0; boot < 3; ++boot) {
    const EngineRun efi = Boot("ec-update-due", sim::Engine::Efi);
    ASSERT_EQ(efi.images.size(), 2u);
    EXPECT_EQ(efi.images[0].name, "FanControlDxe.efi");
    EXPECT_EQ(efi.images[1].name, "EcUpdateDxe.efi");
    ExpectLoadedAwayFromPreferredBase(efi);
  }
}

// The images of the build in a folder of their own, the EC updater's expected
// firmware id changed in one byte: "KVFW-PLT-0507" becomes "KVFW-PLT-0508".
class PatchedImages {
 public:
  PatchedImages() : dir_(fs::temp_directory_path() / ("engine-patched-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    for (const char *name : {"FanControlDxe.efi", "EcUpdateDxe.efi"}) {
      fs::copy_file(fs::path(FIRMWARE_IMAGE_DIR) / name, dir_ / name, fs::copy_options::overwrite_existing);
    }
    std::fstream image(dir_ / "EcUpdateDxe.efi", std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>()};
    const std::string id = "KVFW-PLT-0507";
    const size_t at = bytes.find(id);
    found_ = at != std::string::npos && bytes.find(id, at + 1) == std::string::npos;
    if (found_) {
      image.clear();
      image.seekp(static_cast<std::streamoff>(at + id.size() - 1));
      image.put('8');
    }
    const char *previous = std::getenv("BOARDSIM_EFI_IMAGE_DIR");
    previous_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("BOARDSIM_EFI_IMAGE_DIR", dir_.c_str(), 1);
  }
  ~PatchedImages() {
    if (previous_) {
      ::setenv("BOARDSIM_EFI_IMAGE_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("BOARDSIM_EFI_IMAGE_DIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool patched() const { return found_; }

 private:
  fs::path dir_;
  bool found_ = false;
  std::optional<std::string> previous_;
};

// On the default board the EC runs the firmware the updater expects. An image that
// expects another id judges an update due, and the comparison shows it from the EC
// updater's run on; the fan driver's part of the trace is untouched.
TEST(ImageEngineComparison, CatchesAnImageWithAChangedConstant) {
  const EngineRun host = Boot("default", sim::Engine::Host);
  EngineRun patched;
  {
    const PatchedImages images;
    ASSERT_TRUE(images.patched()) << "the expected firmware id is not in EcUpdateDxe.efi exactly once";
    patched = Boot("default", sim::Engine::Efi);
  }

  const std::optional<size_t> difference = FirstDifference(host, patched);
  ASSERT_TRUE(difference) << "the patched image left the same trace";
  ASSERT_EQ(host.result.drivers.size(), 2u);
  const sim::DriverRun &ec = host.result.drivers[1];
  ASSERT_EQ(ec.name, "EcUpdateDxe");
  ASSERT_LT(*difference, host.trace.seqs.size());
  EXPECT_GE(host.trace.seqs[*difference], ec.firstAccess) << "the traces part before the EC updater starts";
}

}  // namespace
