// The fan driver's handlers after its entry point: the setup component's
// installation (the CPU fan's mode in the board component's copy of the settings),
// the end of DXE without the save-state protocol and with it, and the ready-to-boot
// signal that sets the EC option bit from "Setup".
#include <Guid/EventGroup.h>

#include <ostream>
#include <string>
#include <vector>

#include "FanBoot.h"
#include "TraceMatchers.h"

using namespace testing_support;

namespace {

constexpr EFI_GUID kEndOfDxe = {0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
constexpr EFI_GUID kReadyToBoot = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

constexpr size_t kSetupSize = 2226;
constexpr size_t kSetupOption = 0x81F;  // 1: set bit 3 of EC register 0xD6 at ready to boot
constexpr uint8_t kEcOptionsBefore = 0x41;

// "Setup" as stored: `size` bytes of `fill`, with the EC option byte where it fits.
std::vector<uint8_t> SetupVariable(size_t size, uint8_t fill, uint8_t option) {
  std::vector<uint8_t> data(size, fill);
  if (size > kSetupOption) {
    data[kSetupOption] = option;
  }
  return data;
}

class FanHandlers : public FanBootTest {
 protected:
  void SetUp() override {
    for (size_t h = 0; h < 13; ++h) {
      PlainRecord(settings_, h);
    }
    store(u"ZorvBrezSetupData", settings_.bytes);
  }

  // The driver's event of a handler: the end-of-DXE or ready-to-boot group member,
  // or (no group) the setup component's notification.
  uefi::Emulation::EventInfo handlerEvent(const EFI_GUID *group) const {
    std::vector<uefi::Emulation::EventInfo> found;
    for (const auto &event : boot_->uefi().events()) {
      const bool match = group == nullptr ? !event.group.has_value()
                                          : event.group.has_value() && EfiGuidEqual(*event.group, *group);
      if (match) {
        found.push_back(event);
      }
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? uefi::Emulation::EventInfo{} : found.front();
  }

  void restartTrace() {
    machine_.board.trace.clear();
    machine_.board.trace.setEnabled(true);
  }

  SetupData settings_;
};

// ---------------------------------------------------------------------------
// Setup component installed

enum class FeaturesChange { None, StoreOn, StoreOff, Delete, FailRead };

struct SetupNotifyCase {
  const char *name;
  uint8_t fullSpeedAtLoad;  // CpuFanFullSpeed stored when the driver loads
  FeaturesChange change;    // what happens to "ZorvFanSetupFeatures" before the installation
  bool bufferFails;         // the board component's GetVariableBuffer fails
  const char *reRead;       // status of the handler's read of the features
  bool cleared;             // the CPU fan's mode in the board component's copy becomes 0
};
// Shown by name in test listings.
inline void PrintTo(const SetupNotifyCase &c, std::ostream *out) { *out << c.name; }

class FanSetupNotify : public FanHandlers, public ::testing::WithParamInterface<SetupNotifyCase> {};

TEST_P(FanSetupNotify, ClearsTheCpuFanModeOnlyForFullSpeedAndRunsOnce) {
  const SetupNotifyCase &c = GetParam();
  store(u"ZorvFanSetupFeatures", {3, c.fullSpeedAtLoad, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  // The board component took its copy when it loaded: the CPU fan follows its type.
  const std::vector<uint8_t> copyBefore = boot_->boardEvent()->setupData();
  ASSERT_EQ(copyBefore, settings_.bytes);
  ASSERT_EQ(copyBefore[0], 1);

  switch (c.change) {
    case FeaturesChange::None: break;
    case FeaturesChange::StoreOn: store(u"ZorvFanSetupFeatures", {3, 1, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0}); break;
    case FeaturesChange::StoreOff: store(u"ZorvFanSetupFeatures", {3, 0, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0}); break;
    case FeaturesChange::Delete: machine_.variables.erase(u"ZorvFanSetupFeatures", gZorvFanVariableGuid); break;
    case FeaturesChange::FailRead: boot_->uefi().failService(uefi::Service::GetVariable, EFI_DEVICE_ERROR); break;
  }
  if (c.bufferFails) {
    boot_->boardEvent()->failGetVariableBuffer(EFI_NOT_READY);
  }
  restartTrace();
  const uint64_t accessesBefore = machine_.board.trace.accessCount();

  ASSERT_EQ(boot_->installSetupNotify(), EFI_SUCCESS);

  std::vector<uint8_t> expected = settings_.bytes;
  if (c.cleared) {
    expected[0] = 0;
  }
  EXPECT_EQ(boot_->boardEvent()->setupData(), expected);
  // The features are read again, 14 bytes; the board component is asked only when
  // the re-read (or, failing that, the copy from load) says full speed.
  std::vector<std::string> records = {std::string("GetVariable ZorvFanSetupFeatures 14 -> ") + c.reRead};
  if (c.cleared || c.bufferFails) {
    records.push_back("LocateProtocol 451175CF-377B-4BBC-B0C3-F592C4920871 -> EFI_SUCCESS");
    records.push_back(std::string("GetVariableBuffer ZorvBrezSetupData -> ") +
                      (c.bufferFails ? "EFI_NOT_READY" : "EFI_SUCCESS"));
  }
  EXPECT_EQ(serviceRecords(), records);
  EXPECT_EQ(machine_.board.trace.accessCount(), accessesBefore);

  // The notification closed its event; a second installation does not run it again.
  EXPECT_TRUE(handlerEvent(nullptr).closed);
  EXPECT_EQ(handlerEvent(nullptr).notifyRuns, 1u);
  restartTrace();
  ASSERT_EQ(boot_->installSetupNotify(), EFI_SUCCESS);
  EXPECT_EQ(handlerEvent(nullptr).notifyRuns, 1u);
  EXPECT_TRUE(serviceRecords().empty());
  EXPECT_EQ(boot_->boardEvent()->setupData(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FanSetupNotify,
    ::testing::Values(
        SetupNotifyCase{"FullSpeed", 1, FeaturesChange::None, false, "EFI_SUCCESS", true},
        SetupNotifyCase{"FeatureOff", 0, FeaturesChange::None, false, "EFI_SUCCESS", false},
        SetupNotifyCase{"OtherValueIsNotOn", 2, FeaturesChange::None, false, "EFI_SUCCESS", false},
        SetupNotifyCase{"BoardBufferFails", 1, FeaturesChange::None, true, "EFI_SUCCESS", false},
        SetupNotifyCase{"ReReadTurnsItOn", 0, FeaturesChange::StoreOn, false, "EFI_SUCCESS", true},
        SetupNotifyCase{"ReReadTurnsItOff", 1, FeaturesChange::StoreOff, false, "EFI_SUCCESS", false},
        SetupNotifyCase{"MissingVariableKeepsTheLoadedFeatures", 1, FeaturesChange::Delete, false, "EFI_NOT_FOUND",
                        true},
        SetupNotifyCase{"FailedReadKeepsTheLoadedFeatures", 1, FeaturesChange::FailRead, false, "EFI_DEVICE_ERROR",
                        true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FanHandlers, SetupNotifyWithoutBoardComponentOnlyClosesItsEvent) {
  store(u"ZorvFanSetupFeatures", {3, 1, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0});
  sim::PlatformProtocols protocols;
  protocols.boardEvent = false;
  ASSERT_EQ(newBoot(protocols).startDriver("FanControlDxe"), EFI_SUCCESS);
  restartTrace();

  ASSERT_EQ(boot_->installSetupNotify(), EFI_SUCCESS);

  EXPECT_EQ(serviceRecords(), (std::vector<std::string>{
                                  "GetVariable ZorvFanSetupFeatures 14 -> EFI_SUCCESS",
                                  "LocateProtocol 451175CF-377B-4BBC-B0C3-F592C4920871 -> EFI_NOT_FOUND"}));
  EXPECT_TRUE(handlerEvent(nullptr).closed);
  EXPECT_EQ(handlerEvent(nullptr).notifyRuns, 1u);
}

TEST_F(FanHandlers, SetupComponentInstalledBeforeTheDriverNeverRunsTheNotification) {
  store(u"ZorvFanSetupFeatures", {3, 1, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0});
  sim::Boot &run = newBoot();
  ASSERT_EQ(run.installSetupNotify(), EFI_SUCCESS);
  ASSERT_EQ(run.startDriver("FanControlDxe"), EFI_SUCCESS);
  run.signalEndOfDxe();
  run.signalReadyToBoot();

  EXPECT_EQ(run.boardEvent()->setupData(), settings_.bytes);
  EXPECT_FALSE(handlerEvent(nullptr).closed);
  EXPECT_EQ(handlerEvent(nullptr).notifyRuns, 0u);
}

// ---------------------------------------------------------------------------
// End of DXE

struct MissingSaveStateCase {
  const char *name;
  bool protocolInstalled;  // false: the platform has none; true: its look-up fails
};
// Shown by name in test listings.
inline void PrintTo(const MissingSaveStateCase &c, std::ostream *out) { *out << c.name; }

class FanEndOfDxeWithoutSaveState : public FanHandlers, public ::testing::WithParamInterface<MissingSaveStateCase> {};

TEST_P(FanEndOfDxeWithoutSaveState, RecordsNothingTouchesNoPortAndStaysOpen) {
  const MissingSaveStateCase &c = GetParam();
  sim::PlatformProtocols protocols;
  protocols.s3SaveState = c.protocolInstalled;
  ASSERT_EQ(newBoot(protocols).startDriver("FanControlDxe"), EFI_SUCCESS);
  if (c.protocolInstalled) {
    boot_->uefi().failService(uefi::Service::LocateProtocol, EFI_NOT_FOUND);
  }
  machine_.board.hwm.setBankSelect(0x63);
  restartTrace();
  const uint64_t accessesBefore = machine_.board.trace.accessCount();

  boot_->signalEndOfDxe();

  EXPECT_EQ(machine_.board.trace.accessCount(), accessesBefore);
  EXPECT_EQ(serviceRecords(), (std::vector<std::string>{
                                  "LocateProtocol E857CAF6-C046-45DC-BE3F-EE0765FBA887 -> EFI_NOT_FOUND"}));
  if (c.protocolInstalled) {
    EXPECT_TRUE(boot_->s3SaveState()->script().empty());
  }
  EXPECT_EQ(machine_.board.hwm.bankSelect(), 0x63);
  EXPECT_FALSE(handlerEvent(&kEndOfDxe).closed);
  EXPECT_EQ(handlerEvent(&kEndOfDxe).notifyRuns, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FanEndOfDxeWithoutSaveState,
                         ::testing::Values(MissingSaveStateCase{"NoProtocol", false},
                                           MissingSaveStateCase{"LookUpFails", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FanHandlers, EndOfDxeClosesItsEventAndLeavesTheChipsUsable) {
  ASSERT_EQ(boot(), EFI_SUCCESS);
  // Bank 3 selected, chip bits 0x6 in the high nibble.
  machine_.board.hwm.setBankSelect(0x63);

  boot_->signalEndOfDxe();

  EXPECT_EQ(boot_->s3SaveState()->script().size(), 709u);
  // The last channel's bank stays selected, the chip's nibble carried through; the
  // configuration space is closed again.
  EXPECT_EQ(machine_.board.hwm.bankSelect(), 0x6B);
  EXPECT_FALSE(machine_.board.superIo.configMode());
  EXPECT_EQ(machine_.board.violationCount(), 0u);
  EXPECT_TRUE(handlerEvent(&kEndOfDxe).closed);
  EXPECT_EQ(handlerEvent(&kEndOfDxe).notifyRuns, 1u);
}

// ---------------------------------------------------------------------------
// Ready to boot

class FanReadyToBoot : public FanHandlers {
 protected:
  // Boots with "Setup" stored (or not), then puts EC register 0xD6 of page 0 at
  // 0x41 and leaves another page selected, as other EC users may.
  void bootWithSetup(const std::vector<uint8_t> *setup, const sim::PlatformProtocols &protocols = {}) {
    if (setup != nullptr) {
      store(u"Setup", *setup);
    }
    ASSERT_EQ(newBoot(protocols).startDriver("FanControlDxe"), EFI_SUCCESS);
    board::EcRegisters &ec = machine_.board.ec;
    ec.setPageReg(0, 0xD6, kEcOptionsBefore);
    ec.setPageReg(3, 0xD6, 0x00);
    ASSERT_TRUE(ec.write(4, 0xFF, 3));
    firstCall_ = protocols.ecAccess ? boot_->ecAccess()->calls().size() : 0;
    restartTrace();
  }
  // The EC accesses since bootWithSetup.
  std::vector<std::string> ecCalls() const {
    std::vector<std::string> shown;
    const auto &calls = boot_->ecAccess()->calls();
    for (size_t i = firstCall_; i < calls.size(); ++i) {
      shown.push_back(Describe(calls[i]));
    }
    return shown;
  }
  // The service records that are not EC accesses (those are in the access log).
  std::vector<std::string> otherServiceRecords() const {
    std::vector<std::string> texts;
    for (const std::string &text : serviceRecords()) {
      if (text.rfind("Ec", 0) != 0) {
        texts.push_back(text);
      }
    }
    return texts;
  }
  uint8_t ecOptions() const { return machine_.board.ec.pageReg(0, 0xD6); }

  size_t firstCall_ = 0;
};

struct SetupOptionCase {
  const char *name;
  size_t setupSize;  // 0: no "Setup" stored
  uint8_t fill;      // every stored byte but the option
  uint8_t option;    // the byte at 0x81F, where the variable reaches it
  const char *setupRead;
  uint8_t optionsAfter;
  std::vector<std::string> calls;
};
// Shown by name in test listings.
inline void PrintTo(const SetupOptionCase &c, std::ostream *out) { *out << c.name; }

class FanReadyToBootOption : public FanReadyToBoot, public ::testing::WithParamInterface<SetupOptionCase> {};

TEST_P(FanReadyToBootOption, SetsBit3OfEcRegisterD6OnlyForOption1) {
  const SetupOptionCase &c = GetParam();
  const std::vector<uint8_t> setup = SetupVariable(c.setupSize, c.fill, c.option);
  bootWithSetup(c.setupSize != 0 ? &setup : nullptr);
  const uint64_t accessesBefore = machine_.board.trace.accessCount();

  boot_->signalReadyToBoot();

  EXPECT_EQ(ecOptions(), c.optionsAfter);
  EXPECT_EQ(ecCalls(), c.calls);
  std::vector<std::string> expectedRecords = {std::string("GetVariable Setup 2226 -> ") + c.setupRead};
  if (!c.calls.empty()) {
    expectedRecords.push_back("LocateProtocol 4058B109-BA63-4F6A-846C-64A7DCC44FD9 -> EFI_SUCCESS");
  }
  EXPECT_EQ(otherServiceRecords(), expectedRecords);
  EXPECT_EQ(machine_.board.trace.accessCount(), accessesBefore);  // the EC is reached only through the protocol
  EXPECT_FALSE(handlerEvent(&kReadyToBoot).closed);
}

const std::vector<std::string> kOptionSet = {"Write(4, 0xFF, 0x00)", "Read(4, 0xD6) = 0x41", "Write(4, 0xD6, 0x49)"};
const std::vector<std::string> kOptionLeft = {"Write(4, 0xFF, 0x00)", "Read(4, 0xD6) = 0x41"};

INSTANTIATE_TEST_SUITE_P(
    Cases, FanReadyToBootOption,
    ::testing::Values(
        SetupOptionCase{"Option1", kSetupSize, 0x00, 1, "EFI_SUCCESS", 0x49, kOptionSet},
        SetupOptionCase{"Option0", kSetupSize, 0x01, 0, "EFI_SUCCESS", 0x41, kOptionLeft},
        SetupOptionCase{"Option3", kSetupSize, 0x00, 3, "EFI_SUCCESS", 0x41, kOptionLeft},
        // Ends one byte before the option; every byte it has holds 1.
        SetupOptionCase{"ShortSetupReadsTheOptionAs0", kSetupOption, 0x01, 0, "EFI_SUCCESS", 0x41, kOptionLeft},
        SetupOptionCase{"MissingSetup", 0, 0x00, 0, "EFI_NOT_FOUND", 0x41, {}},
        SetupOptionCase{"SetupLargerThanTheBuffer", kSetupSize + 1, 0x01, 1, "EFI_BUFFER_TOO_SMALL", 0x41, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Firmware stacks are not cleared: a handler's local buffer starts with whatever
// earlier, deeper calls left there. Leaves that much stack below the caller
// holding `value`.
[[gnu::noinline]] void LeaveOnTheStack(uint8_t value) {
  volatile uint8_t area[64 * 1024];
  for (volatile uint8_t &byte : area) {
    byte = value;
  }
}

TEST_F(FanReadyToBoot, ShortSetupLeavesTheOptionOffWhateverTheStackHeld) {
  const std::vector<uint8_t> setup = SetupVariable(0x800, 0x01, 0);
  bootWithSetup(&setup);

  LeaveOnTheStack(0x01);
  boot_->signalReadyToBoot();

  EXPECT_EQ(ecOptions(), 0x41);
  EXPECT_EQ(ecCalls(), (std::vector<std::string>{"Write(4, 0xFF, 0x00)", "Read(4, 0xD6) = 0x41"}));
}

TEST_F(FanReadyToBoot, EverySignalRunsTheWholeHandler) {
  const std::vector<uint8_t> setup = SetupVariable(kSetupSize, 0x00, 1);
  bootWithSetup(&setup);

  boot_->signalReadyToBoot();
  boot_->signalReadyToBoot();

  EXPECT_EQ(ecOptions(), 0x49);
  EXPECT_EQ(ecCalls(), (std::vector<std::string>{"Write(4, 0xFF, 0x00)", "Read(4, 0xD6) = 0x41", "Write(4, 0xD6, 0x49)",
                                                 "Write(4, 0xFF, 0x00)", "Read(4, 0xD6) = 0x49",
                                                 "Write(4, 0xD6, 0x49)"}));
  EXPECT_FALSE(handlerEvent(&kReadyToBoot).closed);
  EXPECT_EQ(handlerEvent(&kReadyToBoot).notifyRuns, 2u);
}

struct EcFailureCase {
  const char *name;
  uint64_t failingAccess;  // 0: the page select, 1: the read, 2: the write of 0xD6
  uint8_t optionsAfter;
  std::vector<std::string> calls;
};
// Shown by name in test listings.
inline void PrintTo(const EcFailureCase &c, std::ostream *out) { *out << c.name; }

class FanReadyToBootEcFailure : public FanReadyToBoot, public ::testing::WithParamInterface<EcFailureCase> {};

TEST_P(FanReadyToBootEcFailure, EndsTheHandlerAndTheNextSignalRunsItAgain) {
  const EcFailureCase &c = GetParam();
  const std::vector<uint8_t> setup = SetupVariable(kSetupSize, 0x00, 1);
  bootWithSetup(&setup);
  boot_->ecAccess()->failAccess(c.failingAccess, EFI_DEVICE_ERROR);

  boot_->signalReadyToBoot();

  EXPECT_EQ(ecOptions(), c.optionsAfter);
  EXPECT_EQ(ecCalls(), c.calls);

  // Nothing is kept from the failed run.
  firstCall_ = boot_->ecAccess()->calls().size();
  boot_->signalReadyToBoot();
  EXPECT_EQ(ecOptions(), 0x49);
  EXPECT_EQ(ecCalls(), kOptionSet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FanReadyToBootEcFailure,
    ::testing::Values(
        EcFailureCase{"PageSelect", 0, 0x41, {"Write(4, 0xFF, 0x00) -> EFI_DEVICE_ERROR"}},
        EcFailureCase{"ReadOfD6", 1, 0x41, {"Write(4, 0xFF, 0x00)", "Read(4, 0xD6) = 0x00 -> EFI_DEVICE_ERROR"}},
        EcFailureCase{"WriteOfD6",
                      2,
                      0x41,
                      {"Write(4, 0xFF, 0x00)", "Read(4, 0xD6) = 0x41", "Write(4, 0xD6, 0x49) -> EFI_DEVICE_ERROR"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FanReadyToBoot, WithoutTheEcAccessProtocolNothingChanges) {
  const std::vector<uint8_t> setup = SetupVariable(kSetupSize, 0x00, 1);
  sim::PlatformProtocols protocols;
  protocols.ecAccess = false;
  bootWithSetup(&setup, protocols);

  boot_->signalReadyToBoot();

  EXPECT_EQ(ecOptions(), 0x41);
  EXPECT_EQ(serviceRecords(), (std::vector<std::string>{
                                  "GetVariable Setup 2226 -> EFI_SUCCESS",
                                  "LocateProtocol 4058B109-BA63-4F6A-846C-64A7DCC44FD9 -> EFI_NOT_FOUND"}));
}

}  // namespace
