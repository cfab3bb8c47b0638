// The fault matrix: the faults the board models and the service emulation can
// inject, each at the point of the boot where it hits, in whole boots of both
// drivers' host images as a scenario boot runs them (FanControlDxe, EcUpdateDxe,
// then the setup component's installation, the end of DXE and ready to boot).
//
// A row is one boot: the fault, the point, and the outcome worked out by hand from
// the drivers' documented behaviour. The checks are shared. A fault is injected as
// the boot reaches the step of its point (the driver's entry point, or the event),
// so the steps before it run on a sound board; within the EC update, a fault is
// placed by a count (the n-th call of a service, the n-th operation of the flash
// part, the first byte of a value that the EC never takes). A failing service call
// must fall into its point's step: the check counts that step's calls.
//
// Two boards. On the fan board the EC runs the firmware the driver expects, so no
// update is due and every event of the boot runs. On the update board the EC runs
// older firmware and a 12 KiB EC image is in a firmware volume: the update runs and
// ends the boot in a platform reset. Both carry fan settings that the start-up pass
// corrects, so a boot writes both fan variables back.
//
// The update's own status never leaves the image: the entry point drops it and
// returns EFI_SUCCESS. Where the update gives up before erasing, the board shows it:
// the image given back, the power button, the pad and the screen put back, the EC
// told that the update is over, and no reset.
#include <Guid/ZorvFanVariables.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EcUpdate/BoardViolations.h"
#include "Sim/Scenario.h"

namespace {

using testing_support::ViolationTexts;
using uefi::Service;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The boards

// What the EC flash holds before the boot (the generated pattern with seed 0xC3) up
// to the end of the area the checks look at: the EC region, the block behind it
// and one more block that no erase reaches.
constexpr uint32_t kCheckedEnd = 0x22000;
std::vector<uint8_t> OldFirmware() { return sim::PatternBytes(0xC3, kCheckedEnd); }

// The EC image: 48 pages of the generated pattern with seed 0x5A, written from 0.
constexpr uint32_t kImageSize = 0x3000;
std::vector<uint8_t> EcImage() { return sim::PatternBytes(0x5A, kImageSize); }

// The update pad (pad 2 of row 6 of the PCH-H table): its dword 0 before the update
// (an input: TX disabled, RX enabled; output state 1; reset configuration 1) and as
// the update leaves it (an output, driven low); its lock bits.
constexpr uint32_t kUpdatePad = 0x03060002;
constexpr uint32_t kPadInput = 0x40000101;
constexpr uint32_t kPadOutputLow = 0x40000200;
constexpr uint64_t kCfgLock = 0xFD6D0090;
constexpr uint64_t kTxLock = 0xFD6D0094;
constexpr uint32_t kUpdatePadLockBit = 1u << 2;

// The PM1 enable word: power button, RTC, global and timer enables; the update
// clears the power button's.
constexpr uint16_t kPm1Before = 0x0521;
constexpr uint16_t kPm1ButtonOff = 0x0421;

// EC memory byte 0x1814 with bit 0 (the host is updating the EC) clear and a bit of
// the EC's own set.
constexpr uint16_t kUpdateFlags = 0x1814;
constexpr uint8_t kUpdateFlagsClear = 0x42;

constexpr uint8_t kEcOptionsBefore = 0x41;  // EC register 0xD6
constexpr uint8_t kEcOptionBit = 0x08;

const std::string kLine0 = "BIOS is updating.";
const std::string kLine1 = "Do not shut down or reset the system to prevent system bootup failure.";

// The fan variables. "ZorvFanSetupFeatures": no header type stored yet (so every
// detected type is a change), the CPU fan at full speed, bytes 8..13 the setup's
// own. "ZorvBrezSetupData": the CPU fan follows its detected type with a curve
// point at 90 degrees (cut to 75), every other record zero (duties raised to the
// minimums). No tuning. "Setup" asks for the EC option bit.
std::vector<sim::ScenarioVariable> FanVariables() {
  constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  std::vector<uint8_t> features(14, 0x00);
  features[1] = 1;
  std::fill(features.begin() + 8, features.end(), 0xA5);
  std::vector<uint8_t> settings(312, 0x00);
  settings[0x00] = 1;   // record 0 ControlMode
  settings[0x09] = 90;  // record 0 Type3Temp3
  std::vector<uint8_t> setup(2226, 0x00);
  setup[0x81F] = 1;
  return {{u"ZorvFanSetupFeatures", gZorvFanVariableGuid, kNvBsRt, features},
          {u"ZorvBrezSetupData", gZorvFanVariableGuid, kNvBsRt, settings},
          {u"ZorvBrezTuningFlag", gZorvFanVariableGuid, kNvBsRt, {0x00}},
          {u"Setup", gZorvFanVariableGuid, kNvBsRt, setup}};
}

enum class Board : uint8_t { Fan, Update };

sim::Scenario MatrixScenario(Board board) {
  sim::Scenario s;
  s.name = board == Board::Fan ? "fault matrix, no update due" : "fault matrix, update due";
  s.fanTypes = {3, 3, 3, 3, 3, 2, 2};
  s.ecRegisters[{0, 0xD6}] = kEcOptionsBefore;
  s.ecMemory[kUpdateFlags] = kUpdateFlagsClear;
  s.flashContents.kind = sim::FlashContents::Kind::Bytes;
  s.flashContents.bytes = OldFirmware();
  s.console = sim::ConsoleSetup{{{80, 25}, {100, 31}}, 0};
  s.variables = FanVariables();
  s.installSetupNotify = true;
  s.endOfDxe = true;
  s.readyToBoot = 1;
  if (board == Board::Update) {
    s.ecFirmwareId = sim::EcReplyText("KVFW-PLT-0419");
    s.ecImage = EcImage();
    s.firmwareVolumes = {{sim::EcImageFile(*s.ecImage)}};
  }
  return s;
}

// ---------------------------------------------------------------------------
// Points and faults

enum class Point : uint8_t {
  None,  // no fault
  FanEntry, SetupNotify, EndOfDxe, ReadyToBoot,
  EcCheck, BeforeFirstErase, DuringErase, DuringProgram, AfterProgram,
};

// The step of the boot in which the point lies.
std::string StepOf(Point point) {
  switch (point) {
    case Point::None: return "";
    case Point::FanEntry: return "FanControlDxe";
    case Point::SetupNotify: return "setup notify";
    case Point::EndOfDxe: return "end of DXE";
    case Point::ReadyToBoot: return "ready to boot";
    default: return "EcUpdateDxe";
  }
}

struct Fault {
  std::function<void(sim::Boot &, sim::Machine &)> inject;
  // A failed service call: which service, and which of the step's calls (0: its
  // first) fails.
  std::optional<Service> service;
  uint64_t afterCalls = 0;
};

Fault NoFault() { return {[](sim::Boot &, sim::Machine &) {}}; }

// The call-th call (from 1) of the service in the point's step fails with `status`.
Fault FailCall(Service service, uint64_t call, EFI_STATUS status) {
  return {[=](sim::Boot &boot, sim::Machine &) { boot.uefi().failService(service, status, call - 1); }, service,
          call - 1};
}

// The EC's input buffer never frees: it takes no byte the host writes. What the EC
// asks for in its memory byte 0xF5F8 is then all the driver can go by.
Fault EcNeverFrees(uint8_t request) {
  return {[=](sim::Boot &, sim::Machine &m) {
    m.board.ec.handshake.setInputLatency(board::Ec::kNever);
    m.board.ec.memory.setByte(0xF5F8, request);
  }};
}
// The EC stops answering at the first command or data byte of this value: it never
// takes it, so its input buffer stays full from then on.
Fault EcNeverTakes(bool command, uint8_t value) {
  return {[=](sim::Boot &, sim::Machine &m) {
    m.board.ec.handshake.setInputLatency({command, value}, board::Ec::kNever);
  }};
}
// The EC takes the register-read command and its register, and never offers a value.
Fault EcRegisterReadsUnanswered() {
  return {[](sim::Boot &, sim::Machine &m) { m.board.ec.commands.setNeverAnswered(board::EcCommands::kReadRegister); }};
}
Fault SpiTransfersNeverEnd() {
  return {[](sim::Boot &, sim::Machine &m) { m.board.ecSpi.setTransferPolls(board::EcSpiMaster::kNever); }};
}
Fault PartNeverReady() {
  return {[](sim::Boot &, sim::Machine &m) { m.board.ecFlash.setNeverReady(true); }};
}
// The part stops answering in the middle of the operation it accepts after
// `afterOperations` others (erases, programs, status writes).
Fault PartHangs(uint64_t afterOperations) {
  return {[=](sim::Boot &, sim::Machine &m) { m.board.ecFlash.hangOperation(afterOperations); }};
}
Fault StuckBits(uint32_t address, uint8_t mask, board::SpiFlash::StuckAt level) {
  return {[=](sim::Boot &, sim::Machine &m) { m.board.ecFlash.stickBits(address, 1, mask, level); }};
}
Fault ProtectionBits(uint8_t status) {
  return {[=](sim::Boot &, sim::Machine &m) { m.board.ecFlash.setStatus(status); }};
}
Fault NoPart() {
  return {[](sim::Boot &, sim::Machine &m) { m.board.ecFlash.removePart(); }};
}
// A part that no identify routine knows, holding the same old contents.
Fault UnknownPart() {
  return {[](sim::Boot &, sim::Machine &m) {
    m.board.ecFlash.fit(board::kUnknownSpiPart);
    m.board.ecFlash.setBytes(0, OldFirmware());
  }};
}
// The P2SB bridge's faults matter where a pad lock must be opened: the update pad's
// configuration and output locks are closed.
Fault P2sb(std::function<void(board::P2sbBridge &)> fault) {
  return {[=](sim::Boot &, sim::Machine &m) {
    m.board.pch.gpio.setReg(kCfgLock, kUpdatePadLockBit);
    m.board.pch.gpio.setReg(kTxLock, kUpdatePadLockBit);
    fault(m.board.pch.p2sb);
  }};
}
Fault P2sbHidden() {
  return P2sb([](board::P2sbBridge &p2sb) { p2sb.setHidden(true); });
}
Fault P2sbFails() {
  return P2sb([](board::P2sbBridge &p2sb) { p2sb.setResponseStatus(board::P2sbBridge::kResponseUnsuccessful); });
}
// Busy for 1000 status polls per message, well inside the driver's bound.
Fault P2sbSlow() {
  return P2sb([](board::P2sbBridge &p2sb) { p2sb.setMessageBusyPolls(1000); });
}
// The next access through the EC access protocol fails.
Fault EcAccessFails() {
  return {[](sim::Boot &boot, sim::Machine &) { boot.ecAccess()->failAccess(0, EFI_DEVICE_ERROR); }};
}
// The board component cannot hand out its copy of the fan settings.
Fault BoardCopyUnavailable() {
  return {[](sim::Boot &boot, sim::Machine &) { boot.boardEvent()->failGetVariableBuffer(EFI_NOT_FOUND); }};
}

// ---------------------------------------------------------------------------
// One boot with one fault

using CallCounts = std::array<uint64_t, static_cast<size_t>(Service::Count)>;

CallCounts Calls(sim::Boot &boot) {
  CallCounts counts{};
  for (size_t i = 0; i < counts.size(); ++i) {
    counts[i] = boot.uefi().callCount(static_cast<Service>(i));
  }
  return counts;
}

struct MatrixBoot {
  sim::Scenario scenario;
  sim::Machine machine;
  std::vector<uefi::VariableStore::Entry> variablesBefore;
  sim::BootResult result;
  // Observed when the boot has ended.
  std::vector<sim::EventRun> events;
  size_t openEvents = 0;
  uint64_t poolInUse = 0;
  Texts usageErrors;
  Texts consoleCalls;
  std::optional<uint8_t> boardCopyMode;  // byte 0 of the board component's copy of the fan settings
  size_t bootScript = 0;
  CallCounts calls{};  // every service call of the boot, by service
  // The pad's lock registers as the boot found them, once the fault was in place.
  uint32_t cfgLockBefore = 0;
  uint32_t txLockBefore = 0;
  // Calls of the faulted service made in the fault's step (none: the step never ran).
  std::optional<uint64_t> serviceCallsInStep;

  MatrixBoot(Board board, const Fault &fault, Point point) : scenario(MatrixScenario(board)) {
    sim::ApplyScenario(scenario, machine);
    machine.board.pm1Enable.setPowerOnValue(kPm1Before);
    machine.board.pch.gpio.setPadCfg(kUpdatePad, 0, kPadInput);
    variablesBefore = machine.variables.list();
    const std::string faultStep = StepOf(point);
    std::optional<CallCounts> atFault;
    auto closeFaultStep = [&](sim::Boot &boot) {
      if (atFault && fault.service) {
        const size_t s = static_cast<size_t>(*fault.service);
        serviceCallsInStep = Calls(boot)[s] - (*atFault)[s];
      }
      atFault.reset();
    };
    sim::BootObserver observer;
    observer.beforeDrivers = [&](sim::Boot &) { readLocks(); };
    observer.beforeStep = [&](sim::Boot &boot, const std::string &step) {
      closeFaultStep(boot);
      if (step == faultStep) {
        fault.inject(boot, machine);
        readLocks();
        atFault = Calls(boot);
      }
    };
    observer.atEnd = [&](sim::Boot &boot) {
      closeFaultStep(boot);
      calls = Calls(boot);
      events = boot.eventRuns();
      openEvents = boot.uefi().openEventCount();
      poolInUse = boot.uefi().pool().bytesInUse;
      usageErrors = boot.uefi().usageErrors();
      for (const uefi::Console::Call &call : boot.uefi().console().calls()) {
        consoleCalls.push_back(call.describe());
      }
      if (boot.boardEvent() != nullptr && !boot.boardEvent()->setupData().empty()) {
        boardCopyMode = boot.boardEvent()->setupData()[0];
      }
      if (boot.s3SaveState() != nullptr) {
        bootScript = boot.s3SaveState()->script().size();
      }
    };
    result = sim::RunScenarioBoot(scenario, machine, observer);
  }

  const sim::DriverRun *run(const std::string &driver) const {
    for (const sim::DriverRun &run : result.drivers) {
      if (run.name == driver) {
        return &run;
      }
    }
    return nullptr;
  }
  // The variables (Variables bits) whose presence, attributes or data the boot changed.
  unsigned changedVariables() const;
  // The events of the boot whose FanControlDxe notify functions ran.
  unsigned fanNotified() const;

 private:
  void readLocks() {
    cfgLockBefore = machine.board.pch.gpio.reg(kCfgLock);
    txLockBefore = machine.board.pch.gpio.reg(kTxLock);
  }
};

enum Variables : unsigned {
  kFeatures = 1,
  kSettings = 2,
  kTuningFlag = 4,
  kSetupVariable = 8,
  kOtherVariable = 16,  // one that the boards do not store
  kBothWrittenBack = kFeatures | kSettings,
};
constexpr std::array<std::pair<const char16_t *, unsigned>, 4> kVariableBits = {{{u"ZorvFanSetupFeatures", kFeatures},
                                                                                 {u"ZorvBrezSetupData", kSettings},
                                                                                 {u"ZorvBrezTuningFlag", kTuningFlag},
                                                                                 {u"Setup", kSetupVariable}}};

unsigned MatrixBoot::changedVariables() const {
  unsigned changed = 0;
  const std::vector<uefi::VariableStore::Entry> after = machine.variables.list();
  for (const auto &[name, bit] : kVariableBits) {
    auto find = [&, name = name](const std::vector<uefi::VariableStore::Entry> &list) -> const uefi::Variable * {
      for (const uefi::VariableStore::Entry &e : list) {
        if (e.name == name) {
          return &e.variable;
        }
      }
      return nullptr;
    };
    const uefi::Variable *b = find(variablesBefore);
    const uefi::Variable *a = find(after);
    if ((a == nullptr) != (b == nullptr) || (a != nullptr && (a->attributes != b->attributes || a->data != b->data))) {
      changed |= bit;
    }
  }
  if (after.size() != variablesBefore.size()) {
    changed |= kOtherVariable;
  }
  return changed;
}

enum Notified : unsigned { kSetup = 1, kEndOfDxe = 2, kReadyToBoot = 4, kNoHandler = 0, kAllHandlers = 7 };

unsigned MatrixBoot::fanNotified() const {
  unsigned notified = 0;
  for (const sim::EventRun &event : events) {
    if (std::find(event.drivers.begin(), event.drivers.end(), "FanControlDxe") == event.drivers.end()) {
      continue;
    }
    notified |= event.name == "setup notify" ? kSetup : event.name == "end of DXE" ? kEndOfDxe : kReadyToBoot;
  }
  return notified;
}

constexpr auto kRowName = [](const auto &info) { return std::string(info.param.name); };

// Every row: the fault hit in its point's step, and the services saw no misuse.
void ExpectSound(const MatrixBoot &boot, const Fault &fault) {
  if (fault.service) {
    ASSERT_TRUE(boot.serviceCallsInStep.has_value()) << "the fault's step never ran";
    EXPECT_GT(*boot.serviceCallsInStep, fault.afterCalls)
        << uefi::ServiceName(*fault.service) << ": the failing call is not one of the step's";
  }
  EXPECT_EQ(boot.usageErrors, Texts{});
}

// ---------------------------------------------------------------------------
// The fan driver

// Columns: the fault, its point; FanControlDxe's entry point result; the events whose
// fan notify functions ran; the driver's events still open at the end; the
// variables the boot changed; whether the board component's copy of the CPU fan's
// ControlMode was cleared; the S3 boot-script entries recorded; whether EC register
// 0xD6 got its bit 3.
struct FanRow {
  const char *name;
  Fault fault;
  Point point;
  EFI_STATUS entry;
  unsigned notified;
  size_t openEvents;
  unsigned changed;
  bool cpuModeCleared;
  size_t bootScript;
  bool ecOption;
};

void PrintTo(const FanRow &row, std::ostream *out) { *out << row.name; }

class FanFaultMatrix : public ::testing::TestWithParam<FanRow> {};

// On the fan board the EC driver always finds its firmware current: it returns, and
// neither the EC nor its flash are touched, whatever the fan driver met.
TEST_P(FanFaultMatrix, BootEndsAsWorkedOut) {
  const FanRow &row = GetParam();
  const MatrixBoot boot(Board::Fan, row.fault, row.point);

  ExpectSound(boot, row.fault);
  EXPECT_EQ(ViolationTexts(boot.machine.board), Texts{});
  EXPECT_EQ(boot.result.stop, sim::Stop::Returned);
  EXPECT_EQ(boot.result.notRun, Texts{});
  const sim::DriverRun *fan = boot.run("FanControlDxe");
  ASSERT_NE(fan, nullptr);
  EXPECT_EQ(fan->status, row.entry) << uefi::StatusName(fan->status);
  const sim::DriverRun *ec = boot.run("EcUpdateDxe");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(ec->stop, sim::Stop::Returned);
  EXPECT_EQ(ec->status, EFI_SUCCESS);
  EXPECT_TRUE(ec->postCodes.empty());
  EXPECT_TRUE(boot.machine.board.resetControl.requests().empty());
  EXPECT_TRUE(boot.machine.board.ecFlash.bytes(0, kCheckedEnd) == OldFirmware()) << "the EC flash changed";

  EXPECT_EQ(boot.fanNotified(), row.notified);
  EXPECT_EQ(boot.openEvents, row.openEvents);
  EXPECT_EQ(boot.changedVariables(), row.changed);
  ASSERT_TRUE(boot.boardCopyMode.has_value());
  EXPECT_EQ(*boot.boardCopyMode, row.cpuModeCleared ? 0 : 1) << "the CPU fan's ControlMode in the board's copy";
  EXPECT_EQ(boot.bootScript, row.bootScript);
  EXPECT_EQ(boot.machine.board.ec.pageReg(0, 0xD6), row.ecOption ? kEcOptionsBefore | kEcOptionBit : kEcOptionsBefore);
}

// The sound boot: every handler runs (the setup notify and end-of-DXE events close
// themselves, the ready-to-boot event stays), the corrected settings and the
// detected types are written back, the board's copy loses the CPU fan's curve, the
// boot script holds 709 entries and the EC option bit is set.
const FanRow kFanRows[] = {
    // name, fault, point,
    //     entry, notified, open, written, cleared, script, option
    {"NoFault", NoFault(), Point::None,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, true},

    // The entry point. The start-up pass runs before any registration, so it
    // programs and writes back whatever fails later; a variable whose read failed
    // is not written back. A failed registration closes what was created and is
    // returned: no handler ever runs.
    {"FeaturesReadFails", FailCall(Service::GetVariable, 1, EFI_DEVICE_ERROR), Point::FanEntry,
     EFI_SUCCESS, kAllHandlers, 1, kSettings, true, 709, true},
    {"SettingsReadFails", FailCall(Service::GetVariable, 2, EFI_DEVICE_ERROR), Point::FanEntry,
     EFI_SUCCESS, kAllHandlers, 1, kFeatures, true, 709, true},
    // No tuning is stored: the read that fails leaves the same "not tuned".
    {"TuningFlagReadFails", FailCall(Service::GetVariable, 3, EFI_DEVICE_ERROR), Point::FanEntry,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, true},
    {"FeaturesWriteFails", FailCall(Service::SetVariable, 1, EFI_OUT_OF_RESOURCES), Point::FanEntry,
     EFI_SUCCESS, kAllHandlers, 1, kSettings, true, 709, true},
    {"SettingsWriteFails", FailCall(Service::SetVariable, 2, EFI_WRITE_PROTECTED), Point::FanEntry,
     EFI_SUCCESS, kAllHandlers, 1, kFeatures, true, 709, true},
    {"CurveSettleStallFails", FailCall(Service::Stall, 1, EFI_DEVICE_ERROR), Point::FanEntry,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, true},
    {"SetupEventNotCreated", FailCall(Service::CreateEvent, 1, EFI_OUT_OF_RESOURCES), Point::FanEntry,
     EFI_OUT_OF_RESOURCES, kNoHandler, 0, kBothWrittenBack, false, 0, false},
    {"SetupNotifyNotRegistered", FailCall(Service::RegisterProtocolNotify, 1, EFI_OUT_OF_RESOURCES), Point::FanEntry,
     EFI_OUT_OF_RESOURCES, kNoHandler, 0, kBothWrittenBack, false, 0, false},
    {"EndOfDxeEventNotCreated", FailCall(Service::CreateEventEx, 1, EFI_INVALID_PARAMETER), Point::FanEntry,
     EFI_INVALID_PARAMETER, kNoHandler, 0, kBothWrittenBack, false, 0, false},
    {"ReadyToBootEventNotCreated", FailCall(Service::CreateEventEx, 2, EFI_OUT_OF_RESOURCES), Point::FanEntry,
     EFI_OUT_OF_RESOURCES, kNoHandler, 0, kBothWrittenBack, false, 0, false},
    // The fan driver only reads PCH pads: no sideband message, nothing changes.
    {"P2sbHiddenAtFanEntry", P2sbHidden(), Point::FanEntry,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, true},

    // Setup notify. A failed re-read keeps the start-up copy, which asks for full
    // speed; without the board component's copy nothing is cleared; the event
    // closes itself unless that call fails.
    {"SetupNotifyReadFails", FailCall(Service::GetVariable, 1, EFI_DEVICE_ERROR), Point::SetupNotify,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, true},
    {"BoardComponentNotFound", FailCall(Service::LocateProtocol, 1, EFI_NOT_FOUND), Point::SetupNotify,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, false, 709, true},
    {"BoardCopyUnavailable", BoardCopyUnavailable(), Point::SetupNotify,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, false, 709, true},
    {"SetupNotifyCloseFails", FailCall(Service::CloseEvent, 1, EFI_INVALID_PARAMETER), Point::SetupNotify,
     EFI_SUCCESS, kAllHandlers, 2, kBothWrittenBack, true, 709, true},

    // End of DXE. Without the save-state protocol nothing is recorded and the event
    // stays open; a failed close leaves it open after a whole recording.
    {"SaveStateNotFound", FailCall(Service::LocateProtocol, 1, EFI_NOT_FOUND), Point::EndOfDxe,
     EFI_SUCCESS, kAllHandlers, 2, kBothWrittenBack, true, 0, true},
    {"EndOfDxeCloseFails", FailCall(Service::CloseEvent, 1, EFI_INVALID_PARAMETER), Point::EndOfDxe,
     EFI_SUCCESS, kAllHandlers, 2, kBothWrittenBack, true, 709, true},

    // Ready to boot. The first failing step ends the handler: the EC keeps 0xD6.
    {"SetupVariableReadFails", FailCall(Service::GetVariable, 1, EFI_NOT_FOUND), Point::ReadyToBoot,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, false},
    {"EcAccessNotFound", FailCall(Service::LocateProtocol, 1, EFI_NOT_FOUND), Point::ReadyToBoot,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, false},
    {"EcAccessFails", EcAccessFails(), Point::ReadyToBoot,
     EFI_SUCCESS, kAllHandlers, 1, kBothWrittenBack, true, 709, false},
};
INSTANTIATE_TEST_SUITE_P(FanDriver, FanFaultMatrix, ::testing::ValuesIn(kFanRows), kRowName);

// ---------------------------------------------------------------------------
// The EC driver

// What the flash holds afterwards, region by region up to kCheckedEnd: the old
// contents, erased cells, the image's bytes at the same offsets, or one byte.
enum class Cells : uint8_t { Old, Erased, Image, Byte };
struct Region {
  uint32_t from, to;
  Cells cells;
  uint8_t value = 0;  // Byte
};
using Layout = std::vector<Region>;  // empty: no part fitted

const Layout kOldFirmware = {{0, kCheckedEnd, Cells::Old}};
// The image from 0, erased behind it up to the end of the block at 0x20000.
const Layout kNewImage = {{0, kImageSize, Cells::Image}, {kImageSize, 0x21000, Cells::Erased}, {0x21000, kCheckedEnd, Cells::Old}};
const Layout kNoPartFitted = {};

// How the board is left besides the flash: untouched (no update began: the power
// button, the EC's update flag and the console as before); as the update leaves it
// for the reset (power button off, the EC told the update is over, the warning on
// the screen); or given back after an update given up before any erase (power
// button and pad as before, the EC told the update is over, the screen cleared).
enum class After : uint8_t { Untouched, Updated, GivenBack };

// The POST codes of an update that ran to its reset, of one given up after the
// preparation, and of the halt on an EC whose state cannot be judged.
const std::vector<uint32_t> kNoPostCode = {};
const std::vector<uint32_t> kUpdatePostCodes = {0xEC70, 0xEC71, 0xEC72};
const std::vector<uint32_t> kGivenUpPostCodes = {0xEC70};
const std::vector<uint32_t> kHaltPostCodes = {0xEC99};

// What the EC took from its host ports: the check on the update board (boot
// notice, identifier, second identifier), the preparation's register writes, the
// start sequence.
Texts Took(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}
const Texts kCheck = {"0xA2", "0xA1", "0xB5"};
const Texts kPreparation = {"0x81 0xFF 0x02", "0x81 0x61 0x14", "0x81 0xFF 0x00"};
const Texts kStart = {"0xA2", "0xA0 0x01"};
const Texts kWholeUpdate = Took({kCheck, kPreparation, kStart});

// Pool memory left in use: the driver's flash device (112 bytes) lives on.
constexpr uint64_t kDevice = 112;

// The erases and programs of the whole update: the block at 0x20000 and the 32
// sectors below it; the image's 48 pages.
constexpr unsigned kErases = 33;
constexpr unsigned kPrograms = 48;

// Columns: the fault, its point, the board; how the boot ended (Returned: every
// step ran; Halted or Reset: in EcUpdateDxe); the POST codes; the flash afterwards;
// the rest of the board; the update pad's dword 0; the erase and program commands
// the part carried out; what the EC took from its host ports; the pool left in use;
// the protocol violations the board saw.
struct EcRow {
  const char *name;
  Fault fault;
  Point point;
  Board board;
  sim::Stop ends;
  std::vector<uint32_t> post;
  Layout flash;
  After after;
  uint32_t pad;
  unsigned erases, programs;
  Texts ecTook;
  uint64_t pool;
  Texts violations;
};

void PrintTo(const EcRow &row, std::ostream *out) { *out << row.name; }

class EcFaultMatrix : public ::testing::TestWithParam<EcRow> {};

void ExpectFlash(const board::SpiFlash &flash, const Layout &layout) {
  if (layout.empty()) {
    EXPECT_EQ(flash.part(), nullptr);
    return;
  }
  ASSERT_NE(flash.part(), nullptr);
  const std::vector<uint8_t> old = OldFirmware();
  const std::vector<uint8_t> image = EcImage();
  uint32_t expectedFrom = 0;
  for (const Region &r : layout) {
    ASSERT_EQ(r.from, expectedFrom) << "the layout has a gap";
    expectedFrom = r.to;
    const std::vector<uint8_t> got = flash.bytes(r.from, r.to - r.from);
    for (uint32_t a = r.from; a < r.to; ++a) {
      const uint8_t want = r.cells == Cells::Old      ? old[a]
                           : r.cells == Cells::Erased ? 0xFF
                           : r.cells == Cells::Image  ? image[a]
                                                      : r.value;
      if (got[a - r.from] != want) {
        ADD_FAILURE() << "flash " << board::Hex(a) << " holds " << board::Hex(got[a - r.from]) << ", expected "
                      << board::Hex(want) << " (region " << board::Hex(r.from) << ".." << board::Hex(r.to) << ")";
        break;
      }
    }
  }
  EXPECT_EQ(expectedFrom, kCheckedEnd);
}

unsigned CommandsDone(const board::SpiFlash &flash, uint8_t opcode) {
  unsigned n = 0;
  for (const board::SpiFlash::Command &c : flash.commands()) {
    if (c.opcode == opcode && c.outcome == board::SpiFlash::Outcome::Done) {
      n += static_cast<unsigned>(c.count);
    }
  }
  return n;
}

TEST_P(EcFaultMatrix, BootEndsAsWorkedOut) {
  const EcRow &row = GetParam();
  const MatrixBoot boot(row.board, row.fault, row.point);
  const board::Board &b = boot.machine.board;

  ExpectSound(boot, row.fault);
  EXPECT_EQ(ViolationTexts(b).size(), row.violations.size()) << ::testing::PrintToString(ViolationTexts(b));
  for (const std::string &expected : row.violations) {
    const Texts got = ViolationTexts(b);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string &v) { return v.ends_with(": " + expected); }))
        << "no violation \"" << expected << "\"";
  }

  // The fan driver ran first on a sound board, and the EC driver writes no variable.
  const sim::DriverRun *fan = boot.run("FanControlDxe");
  ASSERT_NE(fan, nullptr);
  EXPECT_EQ(fan->status, EFI_SUCCESS);
  EXPECT_EQ(boot.changedVariables(), kBothWrittenBack);

  const sim::DriverRun *ec = boot.run("EcUpdateDxe");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(boot.result.stop, row.ends);
  EXPECT_EQ(ec->stop, row.ends);
  const Texts events = {"setup notify", "end of DXE", "ready to boot"};
  if (row.ends == sim::Stop::Returned) {
    EXPECT_EQ(ec->status, EFI_SUCCESS);
    EXPECT_EQ(boot.result.notRun, Texts{});
  } else {
    EXPECT_EQ(boot.result.haltedIn, "EcUpdateDxe");
    EXPECT_EQ(boot.result.notRun, events);
  }
  const std::vector<board::ResetControl::Request> fullReset = {{0x0E, board::ResetControl::Kind::Full}};
  EXPECT_EQ(ec->resetRequests, row.ends == sim::Stop::Reset ? fullReset : std::vector<board::ResetControl::Request>{});
  std::vector<uint32_t> post;
  for (const board::PostCodePort::Code &code : ec->postCodes) {
    EXPECT_EQ(code.width, 16);
    post.push_back(code.value);
  }
  EXPECT_EQ(post, row.post);

  ExpectFlash(b.ecFlash, row.flash);
  EXPECT_EQ(CommandsDone(b.ecFlash, 0x20), row.erases) << "erases";
  EXPECT_EQ(CommandsDone(b.ecFlash, 0x02), row.programs) << "programs";

  EXPECT_EQ(b.pm1Enable.value(), row.after == After::Updated ? kPm1ButtonOff : kPm1Before);
  EXPECT_EQ(b.ec.memory.byte(kUpdateFlags), kUpdateFlagsClear);
  ASSERT_TRUE(boot.result.screen.has_value());
  const std::vector<std::string> &screen = boot.result.screen->lines;
  switch (row.after) {
    case After::Untouched:
      EXPECT_EQ(boot.consoleCalls, Texts{});
      break;
    case After::Updated:
      EXPECT_EQ(screen[0], kLine0);
      EXPECT_EQ(screen[1], kLine1);
      break;
    case After::GivenBack:
      ASSERT_FALSE(boot.consoleCalls.empty());
      EXPECT_EQ(boot.consoleCalls.back(), "ClearScreen() -> EFI_SUCCESS");
      EXPECT_EQ(screen[0], "");
      EXPECT_EQ(screen[1], "");
      break;
  }
  EXPECT_EQ(b.pch.gpio.padCfg(kUpdatePad, 0), row.pad) << board::Hex(b.pch.gpio.padCfg(kUpdatePad, 0));
  EXPECT_EQ(b.pch.gpio.reg(kCfgLock), boot.cfgLockBefore) << "the pad's configuration lock";
  EXPECT_EQ(b.pch.gpio.reg(kTxLock), boot.txLockBefore) << "the pad's output lock";

  Texts took;
  for (const board::EcCommands::Received &received : ec->ecReceived) {
    took.push_back(received.text());
  }
  EXPECT_EQ(took, row.ecTook);
  EXPECT_EQ(boot.poolInUse, row.pool);
}

// The sound update: the warning, the power button off, the pad low, the EC told,
// the block at 0x20000 and the region below it erased, the image programmed, the
// EC told again, the reset.
//
// The flash part (the board's MXIC 25L) counts its operations from 0: the erase of
// the block at 0x20000 is operation 0, the sectors 0x0000..0x1F000 are operations 1
// to 32, the pages 0x000..0x2F00 operations 33 to 80. Each sector is verified by a
// read of its first byte, each page by all its bytes; a unit that does not verify is
// sent again, five times in all, and then passed over.
//
// The image at the offsets the stuck bits hit (pattern seed 0x5A): 0x1000 holds
// 0x10 ^ 0x5A = 0x4A, 0x2005 holds 0x05 ^ 0x20 ^ 0x5A = 0x7F.
using enum Point;
using Stop = sim::Stop;
using StuckAt = board::SpiFlash::StuckAt;
const EcRow kEcRows[] = {
    {"NoFault", NoFault(), None, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms, kWholeUpdate, kDevice, {}},

    // The check. An EC that takes no byte and asks for nothing is the deliberate
    // halt; one that asks for the update gets it, every EC command of the update
    // timing out unheeded. A register 0xDF that does not answer is no reason to
    // update. Without its device the driver checks and updates nothing.
    {"EcNeverFreesAndAsksForNothing", EcNeverFrees(0x00), EcCheck, Board::Update,
     Stop::Halted, kHaltPostCodes, kOldFirmware, After::Untouched, kPadInput, 0, 0, {}, kDevice, {}},
    {"EcNeverFreesAndAsksForTheUpdate", EcNeverFrees(0xEC), EcCheck, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms, {}, kDevice, {}},
    {"FirmwareStateNotAnswered", EcRegisterReadsUnanswered(), EcCheck, Board::Fan,
     Stop::Returned, kNoPostCode, kOldFirmware, After::Untouched, kPadInput, 0, 0,
     {"0xA2", "0xA1", "0xB5", "0x81 0xFF 0x00", "0x80 0xDF"}, kDevice, {}},
    {"DeviceNotAllocated", FailCall(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES), EcCheck, Board::Update,
     Stop::Returned, kNoPostCode, kOldFirmware, After::Untouched, kPadInput, 0, 0, {}, 0, {}},

    // Before the first erase. No image: nothing happens and the boot goes on. A lost
    // free, EC time-outs and pad writes the locks drop are passed over. A part that
    // does not answer or is not known gives the update up.
    {"NoVolumeList", FailCall(Service::LocateHandleBuffer, 1, EFI_OUT_OF_RESOURCES), BeforeFirstErase, Board::Update,
     Stop::Returned, kNoPostCode, kOldFirmware, After::Untouched, kPadInput, 0, 0, kCheck, kDevice, {}},
    {"VolumeProtocolNotOpened", FailCall(Service::HandleProtocol, 1, EFI_UNSUPPORTED), BeforeFirstErase, Board::Update,
     Stop::Returned, kNoPostCode, kOldFirmware, After::Untouched, kPadInput, 0, 0, kCheck, kDevice, {}},
    // The handle buffer (one handle, 8 bytes) stays allocated.
    {"VolumeListNotFreed", FailCall(Service::FreePool, 1, EFI_INVALID_PARAMETER), BeforeFirstErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms, kWholeUpdate, kDevice + 8, {}},
    {"EcStopsAtThePreparation", EcNeverTakes(true, 0x81), BeforeFirstErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms, kCheck, kDevice, {}},
    {"EcStopsInTheStartSequence", EcNeverTakes(false, 0x01), BeforeFirstErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms,
     Took({kCheck, kPreparation, {"0xA2", "0xA0 (incomplete)"}}), kDevice, {}},
    // The pad's writes go to it under closed locks that could not be opened: the
    // locks drop them, and the pad stays an input.
    {"P2sbHidden", P2sbHidden(), BeforeFirstErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadInput, kErases, kPrograms, kWholeUpdate, kDevice,
     {"write of 0x40000201 to 0xFD6D0920 changes bits 0x300 under a closed pad lock (lost)",
      "write of 0x40000100 to 0xFD6D0920 changes bits 0x01 under a closed pad lock (lost)"}},
    {"P2sbAnswersAnError", P2sbFails(), BeforeFirstErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadInput, kErases, kPrograms, kWholeUpdate, kDevice,
     {"write of 0x40000201 to 0xFD6D0920 changes bits 0x300 under a closed pad lock (lost)",
      "write of 0x40000100 to 0xFD6D0920 changes bits 0x01 under a closed pad lock (lost)"}},
    {"P2sbSlow", P2sbSlow(), BeforeFirstErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms, kWholeUpdate, kDevice, {}},
    {"PartNeverReady", PartNeverReady(), BeforeFirstErase, Board::Update,
     Stop::Returned, kGivenUpPostCodes, kOldFirmware, After::GivenBack, kPadInput, 0, 0, kWholeUpdate, kDevice, {}},
    {"NoPart", NoPart(), BeforeFirstErase, Board::Update,
     Stop::Returned, kGivenUpPostCodes, kNoPartFitted, After::GivenBack, kPadInput, 0, 0, kWholeUpdate, kDevice, {}},
    {"UnknownPart", UnknownPart(), BeforeFirstErase, Board::Update,
     Stop::Returned, kGivenUpPostCodes, kOldFirmware, After::GivenBack, kPadInput, 0, 0, kWholeUpdate, kDevice, {}},
    // The first transfer (the status read of the first ready-wait) never ends: the
    // wait gives up after its 16,777,215 reads and releases the chip select with the
    // transfer still in progress.
    {"SpiTransferNeverEnds", SpiTransfersNeverEnd(), BeforeFirstErase, Board::Update,
     Stop::Returned, kGivenUpPostCodes, kOldFirmware, After::GivenBack, kPadInput, 0, 0, kWholeUpdate, kDevice,
     {"chip select released during a transfer (the byte in flight was already shifted)"}},
    // The block-protect bits are cleared by a status write before the first erase.
    {"ProtectionBitsSet", ProtectionBits(0x1C), BeforeFirstErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms, kWholeUpdate, kDevice, {}},

    // During the erase. Once the first erase has started, the update runs to its
    // reset: a part that stops answering ends the flash work where it stopped.
    {"PartHangsInTheFirstErase", PartHangs(0), DuringErase, Board::Update,
     Stop::Reset, kUpdatePostCodes, kOldFirmware, After::Updated, kPadOutputLow, 1, 0, kWholeUpdate, kDevice, {}},
    {"PartHangsErasingSector0x5000", PartHangs(6), DuringErase, Board::Update,
     Stop::Reset, kUpdatePostCodes,
     {{0, 0x5000, Cells::Erased}, {0x5000, 0x20000, Cells::Old}, {0x20000, 0x21000, Cells::Erased}, {0x21000, kCheckedEnd, Cells::Old}},
     After::Updated, kPadOutputLow, 7, 0, kWholeUpdate, kDevice, {}},
    // A bit at 0x1000 that an erase never sets: the sector fails its check five
    // times, and so does the page programmed there (0x4A reads 0x48).
    {"StuckBitFailsTheEraseCheck", StuckBits(0x1000, 0x02, StuckAt::Zero), DuringErase, Board::Update,
     Stop::Reset, kUpdatePostCodes,
     {{0, 0x1000, Cells::Image}, {0x1000, 0x1001, Cells::Byte, 0x48}, {0x1001, kImageSize, Cells::Image},
      {kImageSize, 0x21000, Cells::Erased}, {0x21000, kCheckedEnd, Cells::Old}},
     After::Updated, kPadOutputLow, kErases + 4, kPrograms + 4, kWholeUpdate, kDevice, {}},

    // During the program.
    {"PartHangsProgrammingPage0x300", PartHangs(36), DuringProgram, Board::Update,
     Stop::Reset, kUpdatePostCodes,
     {{0, 0x300, Cells::Image}, {0x300, 0x21000, Cells::Erased}, {0x21000, kCheckedEnd, Cells::Old}},
     After::Updated, kPadOutputLow, kErases, 4, kWholeUpdate, kDevice, {}},
    // A bit at 0x2005 that a program never clears: its page fails its check five
    // times (0x7F reads 0xFF) and is passed over.
    {"StuckBitFailsTheProgramCheck", StuckBits(0x2005, 0x80, StuckAt::One), DuringProgram, Board::Update,
     Stop::Reset, kUpdatePostCodes,
     {{0, 0x2005, Cells::Image}, {0x2005, 0x2006, Cells::Byte, 0xFF}, {0x2006, kImageSize, Cells::Image},
      {kImageSize, 0x21000, Cells::Erased}, {0x21000, kCheckedEnd, Cells::Old}},
     After::Updated, kPadOutputLow, kErases, kPrograms + 4, kWholeUpdate, kDevice, {}},

    // After the program: the image (12 KiB) that could not be given back stays
    // allocated; the reset follows all the same.
    {"ImageNotFreed", FailCall(Service::FreePool, 2, EFI_INVALID_PARAMETER), AfterProgram, Board::Update,
     Stop::Reset, kUpdatePostCodes, kNewImage, After::Updated, kPadOutputLow, kErases, kPrograms, kWholeUpdate,
     kDevice + kImageSize, {}},
};
INSTANTIATE_TEST_SUITE_P(EcDriver, EcFaultMatrix, ::testing::ValuesIn(kEcRows), kRowName);

// A part that stops answering in the first erase leaves the EC firmware whole, yet
// the update resets the platform. The part keeps its standby power through the
// reset and is still stuck when the next boot checks the EC: that boot gives the
// update up before any erase and goes on, so the board does not reset for ever.
TEST(FaultMatrix, APartStuckInTheFirstEraseLetsTheNextBootGoOn) {
  MatrixBoot first(Board::Update, PartHangs(0), Point::DuringErase);
  ASSERT_EQ(first.result.stop, sim::Stop::Reset);

  first.machine.reboot();
  const sim::BootResult next = sim::RunScenarioBoot(first.scenario, first.machine);

  EXPECT_EQ(next.stop, sim::Stop::Returned);
  EXPECT_EQ(next.notRun, Texts{});
  ASSERT_EQ(next.drivers.size(), 2u);
  std::vector<uint32_t> post;
  for (const board::PostCodePort::Code &code : next.drivers[1].postCodes) {
    post.push_back(code.value);
  }
  EXPECT_EQ(post, (std::vector<uint32_t>{0xEC70}));
  EXPECT_TRUE(next.drivers[1].resetRequests.empty());
  EXPECT_TRUE(first.machine.board.ecFlash.bytes(0, kCheckedEnd) == OldFirmware()) << "the EC flash changed";
  EXPECT_EQ(first.machine.board.pm1Enable.value(), kPm1Before);
  EXPECT_EQ(ViolationTexts(first.machine.board), Texts{});
}

// The services the emulation can fail that neither driver calls in a boot: failing
// them cannot change one, so the matrix has no row for them.
TEST(FaultMatrix, NeitherDriverCallsTheOtherFailableServices) {
  for (const Board board : {Board::Fan, Board::Update}) {
    const MatrixBoot boot(board, NoFault(), Point::None);
    ASSERT_NE(boot.run("EcUpdateDxe"), nullptr);
    for (const Service service : {Service::SignalEvent, Service::InstallProtocolInterface, Service::LocateHandle,
                                  Service::ConvertPointer}) {
      EXPECT_EQ(boot.calls[static_cast<size_t>(service)], 0u) << uefi::ServiceName(service);
    }
  }
}

}  // namespace
