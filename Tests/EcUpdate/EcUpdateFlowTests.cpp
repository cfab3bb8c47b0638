// The EC update from its image in the firmware volumes to the platform reset, on the
// simulated board, entered in two ways:
//  - the driver's host image in a boot, as the firmware runs it: its check decides
//    from the EC's answers, the update follows, and the boot ends at the reset;
//  - the update function of the linked driver code, entered as a driver of a boot
//    with the decision already made, where its result matters (the entry point
//    drops it): the updates given up before anything is erased.
// Expected traces are milestone lists written by hand: the port and memory accesses
// of every step around the flash work exactly (order, width, value), the writes to
// the delay port counted in delays, the console's calls in their places, and the
// SPI transfers of identification, erase and program as one step whose commands
// the flash part's own log shows.
#include <Guid/EcFirmwareImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "BoardViolations.h"
#include "EcUpdateDxe/EcUpdateRun.h"
#include "FlashFixture.h"
#include "Sim/Dispatcher.h"
#include "TraceMatchers.h"
#include "Uefi/Console.h"
#include "Uefi/FirmwareVolumes.h"

using namespace testing_support;

namespace {

using Texts = std::vector<std::string>;
using ConOutProtocol = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

std::vector<uint8_t> Terminated(const std::string &text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0x00);
  return bytes;
}

// ---------------------------------------------------------------------------
// The board's side of the update

constexpr GpioPadId kPad = 0x03060002;  // the update pad: row 6 of the PCH-H table, pad 2
constexpr uint64_t kLpcDeviceId = 0xE00F8002;
constexpr uint64_t kDw0 = 0xFD6D0920;
constexpr uint64_t kDw1 = 0xFD6D0924;
constexpr uint64_t kDw2 = 0xFD6D0928;
constexpr uint64_t kPadOwn = 0xFD6D0038;  // the pad's owner in bits 9..8
constexpr uint64_t kHostSwOwn = 0xFD6D00C8;
constexpr uint64_t kGpeEn = 0xFD6D0168;
constexpr uint64_t kSmiEn = 0xFD6D01A8;
constexpr uint64_t kCfgLock = 0xFD6D0090;
constexpr uint64_t kTxLock = 0xFD6D0094;
// Pad 2 of row 6 on a PCH-LP: the place the update pad's address leads to there.
constexpr uint64_t kLpDw0OfRow6Pad2 = 0xFD6E0950;

// The pad before the update: an input (TX disabled, RX enabled), its output state 1,
// reset configuration 1, no routing, no lock closed.
constexpr uint32_t kPadDw0Before = 0x40000101;
// Switched to output (TX enabled, RX disabled), then driven low.
constexpr uint32_t kPadDw0Output = 0x40000201;
constexpr uint32_t kPadDw0Low = 0x40000200;

// The PM1 enable register: power button, RTC, global and timer enables; the update
// clears the power button's.
constexpr uint16_t kPm1Before = 0x0521;
constexpr uint16_t kPm1ButtonOff = 0x0421;

// EC memory byte 0x1814, whose bit 0 says that the EC is being updated, with
// another bit of the EC's own set.
constexpr uint16_t kUpdateFlagAddress = 0x1814;
constexpr uint8_t kUpdateFlagClear = 0x42;
constexpr uint8_t kUpdateFlagSet = 0x43;

const std::string kLine0 = "BIOS is updating.";
const std::string kLine1 = "Do not shut down or reset the system to prevent system bootup failure.";

// What the flash held before the update: the region the update erases and the block
// behind it, or the whole part when it is smaller.
std::vector<uint8_t> OldContents(uint32_t capacity) { return Pattern(std::min<uint32_t>(capacity, 0x22000), 0xC3); }

uefi::FirmwareFile EcImageFile(std::vector<uint8_t> image) {
  return {gEcFirmwareImageFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, std::move(image)}}};
}
// Another file of the firmware, with a raw section of its own.
uefi::FirmwareFile OtherFile() {
  constexpr EFI_GUID kName = {0x6E1D2F7A, 0x3C58, 0x4B90, {0x9A, 0x41, 0x27, 0x0C, 0xD5, 0x8E, 0x16, 0xB3}};
  return {kName, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, {0x55, 0xAA, 0x01}}}};
}

// The 64 KiB parts of the board's part table, whose rows in the driver's table give
// their capacity.
const board::SpiPart &Atmel64KiB() { return board::SpiPartById(0x1F, 0x65); }
const board::SpiPart &Winbond64KiB() { return board::SpiPartById(0xEF, 0x30); }

// ---------------------------------------------------------------------------
// The update as milestones

struct Step {
  enum class Kind : uint8_t { Io, Mmio, Delays, Spi, Service };
  Kind kind = Kind::Io;
  bool write = false;
  uint8_t width = 8;
  uint64_t addr = 0;
  uint32_t value = 0;  // for Delays: how many EC delays (30 pairs of delay-port writes each)
  std::string text;    // for Service: the record's text
  bool operator==(const Step &) const = default;
};

std::string Describe(const Step &s) {
  char text[96];
  switch (s.kind) {
    case Step::Kind::Io:
    case Step::Kind::Mmio:
      std::snprintf(text, sizeof text, "%s %c%u 0x%llX 0x%X", s.kind == Step::Kind::Io ? "io" : "mmio",
                    s.write ? 'w' : 'r', unsigned{s.width}, static_cast<unsigned long long>(s.addr), s.value);
      return text;
    case Step::Kind::Delays:
      return "delay x" + std::to_string(s.value);
    case Step::Kind::Spi:
      return "SPI transfers";
    case Step::Kind::Service:
      return s.text;
  }
  return "?";
}

struct FlatAccess {
  bool service;
  std::string text;
  board::Bus bus;
  bool write;
  uint64_t addr;
  uint8_t width;
  uint32_t value;
};

// A register access of the EC's SPI master as the flash layer makes it: EC address
// 0x0A1D..0x0A1F through the channel-4 window, the three ports back to back. (The
// EC memory accesses of the host interface put a delay after each port.)
bool SpiRegisterAccessAt(const std::vector<FlatAccess> &flat, size_t i) {
  auto port = [&](size_t k, uint16_t p) {
    return k < flat.size() && !flat[k].service && flat[k].bus == board::Bus::Io && flat[k].addr == p;
  };
  return port(i, 0xAA1) && flat[i].write && flat[i].value == 0x0A && port(i + 1, 0xAA2) && flat[i + 1].write &&
         flat[i + 1].value >= 0x1D && flat[i + 1].value <= 0x1F && port(i + 2, 0xAA3);
}

// The trace as milestones: each access, except that a run of delay-port writes in
// whole delays of 0x55/0xAA pairs is one step, and a run of SPI-master register
// accesses is one step; service records in their places.
std::vector<Step> FlowSteps(const board::Trace &trace) {
  std::vector<FlatAccess> flat;
  for (const board::TraceRecord &r : trace.records()) {
    if (r.type == board::TraceRecord::Type::Service) {
      flat.push_back({true, r.text, board::Bus::Io, false, 0, 0, 0});
      continue;
    }
    for (uint64_t n = 0; n < r.count; ++n) {
      flat.push_back({false, "", r.bus, r.write, r.addr, r.width, r.value});
    }
  }
  std::vector<Step> steps;
  std::vector<uint32_t> delayWrites;
  auto flushDelays = [&] {
    bool whole = delayWrites.size() % 60 == 0;
    for (size_t k = 0; whole && k < delayWrites.size(); ++k) {
      whole = delayWrites[k] == (k % 2 == 0 ? 0x55u : 0xAAu);
    }
    if (whole && !delayWrites.empty()) {
      steps.push_back({Step::Kind::Delays, true, 8, 0xEB, static_cast<uint32_t>(delayWrites.size() / 60), ""});
    } else {
      for (uint32_t v : delayWrites) {
        steps.push_back({Step::Kind::Io, true, 8, 0xEB, v, ""});
      }
    }
    delayWrites.clear();
  };
  for (size_t i = 0; i < flat.size(); ++i) {
    const FlatAccess &a = flat[i];
    if (!a.service && a.bus == board::Bus::Io && a.write && a.addr == 0xEB && a.width == 8) {
      delayWrites.push_back(a.value);
      continue;
    }
    flushDelays();
    if (a.service) {
      steps.push_back({Step::Kind::Service, false, 0, 0, 0, a.text});
    } else if (SpiRegisterAccessAt(flat, i)) {
      if (steps.empty() || steps.back().kind != Step::Kind::Spi) {
        steps.push_back({Step::Kind::Spi, false, 0, 0, 0, ""});
      }
      i += 2;
    } else {
      const Step::Kind kind = a.bus == board::Bus::Io ? Step::Kind::Io : Step::Kind::Mmio;
      steps.push_back({kind, a.write, a.width, a.addr, a.value, ""});
    }
  }
  flushDelays();
  return steps;
}

// Hand-written milestones.
class Flow {
 public:
  Flow &r8(uint16_t port, uint32_t value) { return add({Step::Kind::Io, false, 8, port, value, ""}); }
  Flow &w8(uint16_t port, uint32_t value) { return add({Step::Kind::Io, true, 8, port, value, ""}); }
  Flow &r16(uint16_t port, uint32_t value) { return add({Step::Kind::Io, false, 16, port, value, ""}); }
  Flow &w16(uint16_t port, uint32_t value) { return add({Step::Kind::Io, true, 16, port, value, ""}); }
  Flow &mmioR16(uint64_t addr, uint32_t value) { return add({Step::Kind::Mmio, false, 16, addr, value, ""}); }
  Flow &mmioR32(uint64_t addr, uint32_t value) { return add({Step::Kind::Mmio, false, 32, addr, value, ""}); }
  Flow &mmioW32(uint64_t addr, uint32_t value) { return add({Step::Kind::Mmio, true, 32, addr, value, ""}); }
  Flow &mmioRw32(uint64_t addr, uint32_t before, uint32_t after) { return mmioR32(addr, before).mmioW32(addr, after); }
  Flow &delays(uint32_t count) {
    if (!steps.empty() && steps.back().kind == Step::Kind::Delays) {
      steps.back().value += count;
      return *this;
    }
    return add({Step::Kind::Delays, true, 8, 0xEB, count, ""});
  }
  Flow &spi() { return add({Step::Kind::Spi, false, 0, 0, 0, ""}); }
  // One call of the console, as it answered: "ClearScreen() -> EFI_SUCCESS".
  Flow &conOut(const std::string &call) { return add({Step::Kind::Service, false, 0, 0, 0, "ConOut " + call}); }
  // A volume's ReadSection of the EC image's raw section (type 0x19, instance 0).
  Flow &readEcImage(const std::string &status) {
    return add({Step::Kind::Service, false, 0, 0, 0,
                "ReadSection 38715E0A-ECD3-4776-8AC4-7D93510A7468 0x19 0 -> " + status});
  }
  Flow &then(const Flow &more) {
    for (const Step &s : more.steps) {
      add(s);
    }
    return *this;
  }

  // The EC host interface on channel 4, with an EC that takes every byte at once:
  // the status reads free (0x00) before the byte, and after it free, or with a reply
  // byte waiting (0x01).
  Flow &command(uint8_t byte, uint8_t statusAfter = 0x00) {
    return r8(0x66, 0x00).w8(0x66, byte).r8(0x66, statusAfter);
  }
  Flow &data(uint8_t byte, uint8_t statusAfter = 0x00) { return r8(0x66, 0x00).w8(0x62, byte).r8(0x66, statusAfter); }
  // A reply read byte by byte: the status shows a byte waiting, the data port gives it.
  Flow &reply(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) {
      r8(0x66, 0x01).r8(0x62, b);
    }
    return *this;
  }
  Flow &registerWrite(uint8_t reg, uint8_t value) { return command(0x81).data(reg).data(value); }
  // One byte of EC memory through the channel-4 window, a delay after each port.
  Flow &memoryRead(uint16_t address, uint8_t value) {
    return w8(0xAA1, address >> 8).delays(1).w8(0xAA2, address & 0xFF).delays(1).r8(0xAA3, value).delays(1);
  }
  Flow &memoryWrite(uint16_t address, uint8_t value) {
    return w8(0xAA1, address >> 8).delays(1).w8(0xAA2, address & 0xFF).delays(1).w8(0xAA3, value).delays(1);
  }

  std::vector<Step> steps;

 private:
  Flow &add(Step s) {
    steps.push_back(std::move(s));
    return *this;
  }
};

::testing::AssertionResult SameSteps(const Flow &expected, const std::vector<Step> &actual) {
  return SameSequence(expected.steps, actual, [](const Step &s) { return Describe(s); }, "step", "steps");
}

// The steps from the first one equal to `from` on (none when there is none).
std::vector<Step> StepsFrom(const std::vector<Step> &steps, const Step &from) {
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == from) {
      return {steps.begin() + static_cast<ptrdiff_t>(i), steps.end()};
    }
  }
  return {};
}
const Step kPostFlashStart = {Step::Kind::Io, true, 16, 0x80, 0xEC70, ""};
const Step kSpiTransfers = {Step::Kind::Spi, false, 0, 0, 0, ""};

// The check of a boot whose EC reports the older firmware "KVFW-PLT-0419": boot
// notification 0xA2, the identifier 0xA1 and its reply up to the 0x00, the second
// identifier 0xB5 and its reply. The ids differ: an update is due (decision 1).
Flow CheckFindingOlderFirmware() {
  return Flow()
      .command(0xA2)
      .command(0xA1, 0x01)
      .reply(Terminated("KVFW-PLT-0419"))
      .command(0xB5, 0x01)
      .reply(Terminated("KVFW-917"));
}

// The console warning on a console whose modes are 80x25 (mode 0) and 100x31.
Flow ScreenWith100x31AsMode1() {
  return Flow()
      .conOut("Reset(0) -> EFI_SUCCESS")
      .conOut("QueryMode(0) -> EFI_SUCCESS")
      .conOut("QueryMode(1) -> EFI_SUCCESS")
      .conOut("SetMode(1) -> EFI_SUCCESS")
      .conOut("EnableCursor(0) -> EFI_SUCCESS")
      .conOut("SetAttribute(7) -> EFI_SUCCESS")
      .conOut("ClearScreen() -> EFI_SUCCESS")
      .conOut("SetCursorPosition(0, 0) -> EFI_SUCCESS")
      .conOut("OutputString(\"" + kLine0 + "\") -> EFI_SUCCESS")
      .conOut("SetCursorPosition(0, 1) -> EFI_SUCCESS")
      .conOut("OutputString(\"" + kLine1 + "\") -> EFI_SUCCESS");
}

// The update pad (host owned, no lock closed, no routing) read, switched to output
// and driven low, on a PCH-H whose series nothing asked for yet in this image.
Flow PadToOutputLow() {
  Flow f;
  // The dword 0 kept for putting the pad back.
  f.mmioR16(kLpcDeviceId, 0xA305).mmioR32(kDw0, kPadDw0Before);
  // The direction change: the pad's settings read (owner, three dwords, host
  // ownership, both locks), the owner again, then the dwords written back with only
  // TX and RX disable changed (each under the locks its changed bits need, all
  // open), host ownership as read, the GPE and SMI enables following the pad's
  // routing (none); row 6 has no NMI registers.
  f.mmioR32(kPadOwn, 0)
      .mmioR32(kDw0, kPadDw0Before)
      .mmioR32(kDw1, 0)
      .mmioR32(kDw2, 0)
      .mmioR32(kHostSwOwn, 0)
      .mmioR32(kCfgLock, 0)
      .mmioR32(kTxLock, 0)
      .mmioR32(kPadOwn, 0);
  f.mmioR32(kCfgLock, 0).mmioR32(kTxLock, 0).mmioRw32(kDw0, kPadDw0Before, kPadDw0Output);
  f.mmioR32(kCfgLock, 0).mmioRw32(kDw1, 0, 0);
  f.mmioRw32(kDw2, 0, 0);
  f.mmioRw32(kHostSwOwn, 0, 0);
  f.mmioR32(kCfgLock, 0).mmioRw32(kGpeEn, 0, 0);
  f.mmioR32(kCfgLock, 0).mmioRw32(kSmiEn, 0, 0);
  // Host owned: the output state cleared under its (open) output lock.
  f.mmioR32(kPadOwn, 0).mmioR32(kTxLock, 0).mmioRw32(kDw0, kPadDw0Output, kPadDw0Low);
  return f;
}

// Power button off, update pad low, EC registers 0xFF/0x61/0xFF, POST code 0xEC70.
Flow PreparationFor(Flow pad) {
  Flow f;
  f.r16(0x1802, kPm1Before).w16(0x1802, kPm1ButtonOff);
  f.then(pad);
  f.registerWrite(0xFF, 0x02).registerWrite(0x61, 0x14).registerWrite(0xFF, 0x00);
  return f.w16(0x80, 0xEC70);
}

// The part's view of the update on a board's MXIC part (recognised by the first
// identify routine; erases read busy for 4 status reads, programs for 2): the id
// read, the block at 0x20000 erased, the sectors from `start` to 0x1F000 erased,
// each checked by a fast read of its first byte, then `length` bytes programmed page
// by page from `start`, each page read back byte by byte. Every erase and program
// opens with a status read that finds no protection.
PartLog MxicUpdateLog(uint32_t start, uint32_t length) {
  PartLog log;
  log.status().jedecId().status();
  auto eraseSector = [&](uint32_t address) {
    log.writeEnable().erase(0x20, address).status(5).fastReads(address, 1);
  };
  log.status();
  eraseSector(0x20000);
  log.status();
  for (uint32_t address = start; address < 0x20000; address += 0x1000) {
    eraseSector(address);
  }
  log.status();
  for (uint32_t offset = 0; offset < length; offset += 256) {
    log.writeEnable().program(start + offset, 256).status(3).fastReads(start + offset, 256);
  }
  return log;
}

// What identification shows the part when routine `routine` (1 to 7) recognises it:
// every JEDEC routine up to it reads the status, the id and the status again; the
// two 0x90 routines (3 and 7) reach the part with one status read only.
PartLog IdentifiedByRoutine(unsigned routine) {
  PartLog log;
  for (unsigned r = 1; r <= routine; ++r) {
    log.status();
    if (r != 3 && r != 7) {
      log.jedecId().status();
    }
  }
  return log;
}

// ---------------------------------------------------------------------------
// The console in the trace

// The console's members record each call in the board's trace as it returns, so
// that the warning takes its place among the port accesses.
ConOutProtocol gConsoleMembers;  // the console's own members
uefi::Console *gTappedConsole = nullptr;

template <auto Member, typename... Args>
EFI_STATUS EFIAPI TappedMember(ConOutProtocol *self, Args... args) {
  const EFI_STATUS status = (gConsoleMembers.*Member)(self, args...);
  board::ActiveBoard()->trace.service("ConOut " + gTappedConsole->calls().back().describe());
  return status;
}

template <auto Member, typename... Args>
void Tap(ConOutProtocol &protocol, EFI_STATUS(EFIAPI *)(ConOutProtocol *, Args...)) {
  protocol.*Member = &TappedMember<Member, Args...>;
}

void TapConsole(uefi::Console &console) {
  ConOutProtocol &p = *console.protocol();
  gConsoleMembers = p;
  gTappedConsole = &console;
  Tap<&ConOutProtocol::Reset>(p, p.Reset);
  Tap<&ConOutProtocol::OutputString>(p, p.OutputString);
  Tap<&ConOutProtocol::TestString>(p, p.TestString);
  Tap<&ConOutProtocol::QueryMode>(p, p.QueryMode);
  Tap<&ConOutProtocol::SetMode>(p, p.SetMode);
  Tap<&ConOutProtocol::SetAttribute>(p, p.SetAttribute);
  Tap<&ConOutProtocol::ClearScreen>(p, p.ClearScreen);
  Tap<&ConOutProtocol::SetCursorPosition>(p, p.SetCursorPosition);
  Tap<&ConOutProtocol::EnableCursor>(p, p.EnableCursor);
}

Texts ConsoleCalls(const uefi::Console &console) {
  Texts calls;
  for (const uefi::Console::Call &call : console.calls()) {
    calls.push_back(call.describe());
  }
  return calls;
}

// ---------------------------------------------------------------------------
// The fixture

// The linked update function, entered as a boot's driver.
EFI_STATUS EFIAPI LinkedUpdateEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EcUpdateRun(nullptr); }

// A board whose EC runs older firmware than the driver carries ("KVFW-PLT-0419"), on
// a PCH-H with the update pad an input, the MXIC part holding older contents, and a
// boot (full configuration) with the board's one console, whose modes a test may
// change before the driver runs.
class EcUpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ec().commands.setReply(0xA1, Terminated("KVFW-PLT-0419"));
    ec().commands.setReply(0xB5, Terminated("KVFW-917"));
    ec().setPageReg(0, 0xDF, 0x02);
    ec().memory.setByte(kUpdateFlagAddress, kUpdateFlagClear);
    board().pm1Enable.setPowerOnValue(kPm1Before);
    board().pch.gpio.setPadCfg(kPad, 0, kPadDw0Before);
    fit(board::DefaultEcFlashPart());
    boot_ = std::make_unique<sim::Boot>(machine_, sim::PlatformProtocols{false, false, false, false},
                                        BOOT_WITH_FULL_CONFIGURATION);
  }
  void TearDown() override {
    EXPECT_EQ(ViolationTexts(board()), Texts{});
    EXPECT_EQ(uefi().usageErrors(), Texts{});
    // The linked driver code's globals point into this test's boot and device.
    gCurrentFlashDevice = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    gTappedConsole = nullptr;
  }

  // A new part of that row in the socket, holding older contents.
  void fit(const board::SpiPart &part) {
    flash().fit(part);
    old_ = OldContents(part.capacity);
    flash().setBytes(0, old_);
  }
  // A firmware volume with these files, installed after those installed before.
  uefi::FirmwareVolume &addVolume(std::vector<uefi::FirmwareFile> files) {
    volumes_.push_back(std::make_unique<uefi::FirmwareVolume>(std::move(files)));
    EXPECT_EQ(volumes_.back()->install(uefi()), EFI_SUCCESS);
    return *volumes_.back();
  }

  // The driver's host image, started in the boot. `traced`: the trace records every
  // access and the console's calls in their places.
  const sim::DriverRun &bootDriver(bool traced = true) {
    prepareTrace(traced);
    boot_->startDriver("EcUpdateDxe");
    return boot_->runs().back();
  }
  // The linked update function, started in the boot with its module state as the
  // image loads it, the decision as the check would leave it, and a flash device of
  // the test's own as the current one (not from pool memory, so that the pool shows
  // only what the update allocates).
  const sim::DriverRun &runLinked(UINT8 decision, bool traced = true) {
    ResetEcUpdateModuleState(uefi());
    device_ = {};
    device_.Ops = &FlashDeviceOpsTable;
    device_.Description = device_.PartName;
    device_.FileGuid = gEcFirmwareImageFileGuid;
    gCurrentFlashDevice = &device_;
    gEcUpdateDecision = decision;
    prepareTrace(traced);
    boot_->startEntryPoint("EcUpdateRun", &LinkedUpdateEntry);
    return boot_->runs().back();
  }

  board::Board &board() { return machine_.board; }
  board::Ec &ec() { return machine_.board.ec; }
  board::SpiFlash &flash() { return machine_.board.ecFlash; }
  uefi::Emulation &uefi() { return boot_->uefi(); }
  uefi::Console &console() { return boot_->uefi().console(); }
  std::vector<Step> steps() const { return FlowSteps(machine_.board.trace); }
  uint32_t padDw0() { return board().pch.gpio.padCfg(kPad, 0); }

  // The update's end: the reset requested through port 0xCF9 (a full reset), which
  // ends the boot, after all three POST codes.
  void expectFullReset(const sim::DriverRun &run) {
    EXPECT_EQ(run.stop, sim::Stop::Reset);
    EXPECT_EQ(run.resetRequests,
              (std::vector<board::ResetControl::Request>{{0x0E, board::ResetControl::Kind::Full}}));
    EXPECT_EQ(run.postCodes, (std::vector<board::PostCodePort::Code>{{0xEC70, 16}, {0xEC71, 16}, {0xEC72, 16}}));
  }
  // The flash holds the image from `start` on, erased behind it up to 0x21000, and
  // the old contents below `start` and from 0x21000 on.
  void expectFlash(uint32_t start, const std::vector<uint8_t> &written) {
    const uint32_t end = start + static_cast<uint32_t>(written.size());
    EXPECT_TRUE(flash().bytes(0, start) == std::vector<uint8_t>(old_.begin(), old_.begin() + start))
        << "the flash below the image changed";
    EXPECT_TRUE(flash().bytes(start, static_cast<uint32_t>(written.size())) == written)
        << "the flash does not hold the image";
    EXPECT_EQ(flash().bytes(end, 0x21000 - end), std::vector<uint8_t>(0x21000 - end, 0xFF));
    EXPECT_TRUE(flash().bytes(0x21000, 0x1000) == std::vector<uint8_t>(old_.begin() + 0x21000, old_.end()))
        << "the flash behind the erased block changed";
  }

  sim::Machine machine_;
  std::vector<uint8_t> old_;
  std::vector<std::unique_ptr<uefi::FirmwareVolume>> volumes_;  // outlive the boot
  std::unique_ptr<sim::Boot> boot_;
  FlashDevice device_{};

 private:
  void prepareTrace(bool traced) {
    if (traced && gTappedConsole == nullptr && uefi().systemTable()->ConOut != nullptr) {
      TapConsole(console());
    }
    board().trace.clear();
    board().trace.setEnabled(traced);
  }
};

// Tables of cases: each case is named by its `name`, in the test names and in
// failure messages.
template <typename Case>
  requires std::is_convertible_v<decltype(Case::name), const char *>
void PrintTo(const Case &c, std::ostream *out) {
  *out << c.name;
}
template <typename Case>
class EcUpdateTable : public EcUpdateFlow, public ::testing::WithParamInterface<Case> {};

// ---------------------------------------------------------------------------
// The whole update

// Decision 1 and EC byte 0xF5E4 at 0: the warning, the board prepared, the EC told,
// the part identified, the block at 0x20000 and then 0..0x1FFFF erased, the image
// programmed from 0 and read back, the EC told again, the reset; nothing after it.
TEST_F(EcUpdateFlow, UpdateFromFlashStartEndsInAFullReset) {
  console().setModes({{80, 25}, {100, 31}});
  const std::vector<uint8_t> image = Pattern(0x3000, 0x1D);
  addVolume({EcImageFile(image)});

  const sim::DriverRun &run = bootDriver();

  Flow expected = CheckFindingOlderFirmware();
  expected.readEcImage("EFI_SUCCESS");
  expected.then(ScreenWith100x31AsMode1()).then(PreparationFor(PadToOutputLow()));
  // EcNotifyUpdateStart: bit 0 of 0x1814 cleared, command 0xA2, command 0xA0 with
  // data 0x01, the long wait, bit 0 set.
  expected.memoryRead(kUpdateFlagAddress, kUpdateFlagClear)
      .memoryWrite(kUpdateFlagAddress, kUpdateFlagClear)
      .command(0xA2)
      .command(0xA0)
      .data(0x01)
      .delays(1000)
      .memoryRead(kUpdateFlagAddress, kUpdateFlagClear)
      .memoryWrite(kUpdateFlagAddress, kUpdateFlagSet);
  expected.memoryRead(0xF5E4, 0x00);
  expected.spi();
  expected.w16(0x80, 0xEC71);
  // EcNotifyUpdateEnd: bit 0 of 0x1814 cleared.
  expected.memoryRead(kUpdateFlagAddress, kUpdateFlagSet).memoryWrite(kUpdateFlagAddress, kUpdateFlagClear);
  expected.w16(0x80, 0xEC72).w8(0xCF9, 0x0E);
  EXPECT_TRUE(SameSteps(expected, steps()));

  EXPECT_EQ(flash().commandText(), MxicUpdateLog(0, 0x3000).list());
  expectFullReset(run);
  expectFlash(0, image);
  EXPECT_EQ(console().row(0), kLine0);
  EXPECT_EQ(console().row(1), kLine1);
  EXPECT_EQ(console().columns(), 100u);
  EXPECT_EQ(console().rows(), 31u);
  EXPECT_EQ(ec().commands.receivedText(), (Texts{"0xA2", "0xA1", "0xB5", "0x81 0xFF 0x02", "0x81 0x61 0x14",
                                                 "0x81 0xFF 0x00", "0xA2", "0xA0 0x01"}));
  // The board as the reset finds it: power button off, pad low, the EC told.
  EXPECT_EQ(board().pm1Enable.value(), kPm1ButtonOff);
  EXPECT_EQ(padDw0(), kPadDw0Low);
  EXPECT_EQ(ec().memory.byte(kUpdateFlagAddress), kUpdateFlagClear);
  // The image given back: the driver keeps only its device (112 bytes).
  EXPECT_EQ(uefi().pool().bytesInUse, 112u);
}

// Decision 2 (the EC did not take the identifier command and its byte 0xF5F8 asks
// for the short start) and EC byte 0xF5E4 at 3: the EC is only flagged, the boot
// block below 0x2000 is neither erased nor written, and the image goes from its
// offset 0x2000 to flash address 0x2000.
TEST_F(EcUpdateFlow, DirectUpdateKeepsTheBootBlock) {
  ec().commands.setNeverAnswered(0xA1);
  ec().handshake.setInputLatency({true, 0xA1}, kTakenAfterTheDriverGivesUp);
  ec().memory.setByte(0xF5F8, 0xBB);
  ec().memory.setByte(0xF5E4, 0x03);
  const std::vector<uint8_t> image = Pattern(0x3000, 0x1D);
  addVolume({EcImageFile(image)});

  const sim::DriverRun &run = bootDriver();

  Flow expected;
  expected.w16(0x80, 0xEC70);
  // EcNotifyUpdateStartDirect: bit 0 of 0x1814 set, nothing sent to the EC.
  expected.memoryRead(kUpdateFlagAddress, kUpdateFlagClear).memoryWrite(kUpdateFlagAddress, kUpdateFlagSet);
  expected.memoryRead(0xF5E4, 0x03).spi().w16(0x80, 0xEC71);
  expected.memoryRead(kUpdateFlagAddress, kUpdateFlagSet).memoryWrite(kUpdateFlagAddress, kUpdateFlagClear);
  expected.w16(0x80, 0xEC72).w8(0xCF9, 0x0E);
  EXPECT_TRUE(SameSteps(expected, StepsFrom(steps(), kPostFlashStart)));

  EXPECT_EQ(flash().commandText(), MxicUpdateLog(0x2000, 0x1000).list());
  expectFullReset(run);
  expectFlash(0x2000, std::vector<uint8_t>(image.begin() + 0x2000, image.end()));
  EXPECT_EQ(ec().commands.receivedText(),
            (Texts{"0xA2", "0xA1", "0xB5", "0x81 0xFF 0x02", "0x81 0x61 0x14", "0x81 0xFF 0x00"}));
}

// The first volume lacks the image file; the second one's image is written.
TEST_F(EcUpdateFlow, ImageOnlyInTheSecondVolumeIsWritten) {
  const std::vector<uint8_t> image = Pattern(0x2100, 0x6B);
  uefi::FirmwareVolume &first = addVolume({OtherFile()});
  uefi::FirmwareVolume &second = addVolume({OtherFile(), EcImageFile(image)});

  const sim::DriverRun &run = bootDriver(false);

  ASSERT_EQ(first.readSectionCalls().size(), 1u);
  EXPECT_EQ(first.readSectionCalls()[0].status, EFI_NOT_FOUND);
  ASSERT_EQ(second.readSectionCalls().size(), 1u);
  EXPECT_EQ(second.readSectionCalls()[0].status, EFI_SUCCESS);
  EXPECT_FALSE(second.readSectionCalls()[0].callerBuffer);
  expectFullReset(run);
  expectFlash(0, image);
}

// ---------------------------------------------------------------------------
// Whole images

struct WholeImageCase {
  const char *name;
  const board::SpiPart &(*part)();
  uint32_t imageSize;
};
using EcUpdateWholeImage = EcUpdateTable<WholeImageCase>;

// The image fills the region from 0; a 64 KiB part takes a 64 KiB image from 0.
TEST_P(EcUpdateWholeImage, IsWrittenFromTheStart) {
  const WholeImageCase &c = GetParam();
  fit(c.part());
  const std::vector<uint8_t> image = Pattern(c.imageSize, 0x2E);
  addVolume({EcImageFile(image)});

  const sim::DriverRun &run = bootDriver(false);

  expectFullReset(run);
  EXPECT_TRUE(flash().bytes(0, c.imageSize) == image) << "the flash does not hold the image";
  if (c.imageSize == 0x20000) {
    EXPECT_EQ(flash().bytes(0x20000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, EcUpdateWholeImage,
    ::testing::Values(WholeImageCase{"Mxic128KiB", &board::DefaultEcFlashPart, 0x20000},
                      WholeImageCase{"Atmel64KiBOn64KiBPart", &Atmel64KiB, 0x10000}),
    kCaseName);

// ---------------------------------------------------------------------------
// The console

struct ConsoleCase {
  const char *name;
  std::vector<uefi::Console::TextMode> modes;  // empty: no console at all
  UINTN current;
  Texts modeCalls;  // between Reset and EnableCursor
  UINTN modeAfter, columns, rows;
};
using EcUpdateConsole = EcUpdateTable<ConsoleCase>;

// The warning's mode: the first 100x31 mode that answers its query, else the first
// 80x25, else the mode in force; the two lines at rows 0 and 1 in light grey on
// black, the cursor hidden. Without a console the update goes on all the same.
TEST_P(EcUpdateConsole, ShowsTheWarningInTheModeItFinds) {
  const ConsoleCase &c = GetParam();
  if (c.modes.empty()) {
    uefi().removeConsole();
  } else {
    console().setModes(c.modes, c.current);
  }
  const std::vector<uint8_t> image = Pattern(0x2100, 0x3A);
  addVolume({EcImageFile(image)});

  const sim::DriverRun &run = bootDriver(false);

  expectFullReset(run);
  expectFlash(0, image);
  if (c.modes.empty()) {
    EXPECT_EQ(ConsoleCalls(console()), Texts{});
    return;
  }
  Texts calls = {"Reset(0) -> EFI_SUCCESS"};
  calls.insert(calls.end(), c.modeCalls.begin(), c.modeCalls.end());
  calls.insert(calls.end(), {"EnableCursor(0) -> EFI_SUCCESS", "SetAttribute(7) -> EFI_SUCCESS",
                             "ClearScreen() -> EFI_SUCCESS", "SetCursorPosition(0, 0) -> EFI_SUCCESS",
                             "OutputString(\"" + kLine0 + "\") -> EFI_SUCCESS",
                             "SetCursorPosition(0, 1) -> EFI_SUCCESS",
                             "OutputString(\"" + kLine1 + "\") -> EFI_SUCCESS"});
  EXPECT_EQ(ConsoleCalls(console()), calls);
  EXPECT_EQ(static_cast<UINTN>(console().mode().Mode), c.modeAfter);
  EXPECT_EQ(console().columns(), c.columns);
  EXPECT_EQ(console().rows(), c.rows);
  EXPECT_EQ(console().row(0), kLine0);
  EXPECT_EQ(console().row(1), kLine1);
  EXPECT_EQ(console().row(2), "");
  EXPECT_EQ(console().cell(0, 0).attribute, 0x07);
  EXPECT_EQ(console().cell(69, 1).attribute, 0x07);
  EXPECT_FALSE(console().mode().CursorVisible);
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, EcUpdateConsole,
    ::testing::Values(
        ConsoleCase{"Mode100x31",
                    {{80, 25}, {80, 50, EFI_UNSUPPORTED}, {100, 31}},
                    0,
                    {"QueryMode(0) -> EFI_SUCCESS", "QueryMode(1) -> EFI_UNSUPPORTED", "QueryMode(2) -> EFI_SUCCESS",
                     "SetMode(2) -> EFI_SUCCESS"},
                    2,
                    100,
                    31},
        ConsoleCase{"Only80x25",
                    {{80, 25}, {128, 40}},
                    1,
                    {"QueryMode(0) -> EFI_SUCCESS", "QueryMode(1) -> EFI_SUCCESS", "QueryMode(0) -> EFI_SUCCESS",
                     "SetMode(0) -> EFI_SUCCESS"},
                    0,
                    80,
                    25},
        // Mode 0 does not answer its query: neither mode is there, the mode stays.
        ConsoleCase{"NeitherModeKeepsTheMode",
                    {{80, 25, EFI_DEVICE_ERROR}, {128, 40}},
                    1,
                    {"QueryMode(0) -> EFI_DEVICE_ERROR", "QueryMode(1) -> EFI_SUCCESS",
                     "QueryMode(0) -> EFI_DEVICE_ERROR", "QueryMode(1) -> EFI_SUCCESS"},
                    1,
                    128,
                    40},
        ConsoleCase{"NoConsole", {}, 0, {}, 0, 0, 0}),
    kCaseName);

// ---------------------------------------------------------------------------
// The update pad

struct PadCase {
  const char *name;
  bool lpBoard;
  uint8_t owner;
  std::vector<Mmio> accesses;  // every memory access of the boot
};
using EcUpdatePad = EcUpdateTable<PadCase>;

// A pad the host does not own, or one that the board's PCH does not have: the
// direction change fails inside the GPIO library, nothing is written to the pad,
// and the update goes on to the reset.
TEST_P(EcUpdatePad, ThatTheHostCannotDriveIsLeftAlone) {
  const PadCase &c = GetParam();
  if (c.lpBoard) {
    board().pch.setSeries(board::Pch::Series::Lp);
  } else {
    board().pch.gpio.setPadOwner(kPad, c.owner);
  }
  const std::vector<uint8_t> image = Pattern(0x2100, 0x47);
  addVolume({EcImageFile(image)});

  const sim::DriverRun &run = bootDriver();

  EXPECT_EQ(MmioAccesses(board().trace), c.accesses) << Describe(MmioAccesses(board().trace));
  if (!c.lpBoard) {
    EXPECT_EQ(padDw0(), kPadDw0Before);
  }
  expectFullReset(run);
  expectFlash(0, image);
}

INSTANTIATE_TEST_SUITE_P(
    Pads, EcUpdatePad,
    ::testing::Values(
        // Its dword 0 read; the owner read by the direction change and by the flow.
        PadCase{"OwnedByAnotherAgent",
                false,
                1,
                {{false, kLpcDeviceId, 16, 0xA305},
                 {false, kDw0, 32, kPadDw0Before},
                 {false, kPadOwn, 32, 0x100},
                 {false, kPadOwn, 32, 0x100}}},
        // A PCH-H pad id on a PCH-LP: the dword read lands on the LP's row 6, pad 2;
        // the pad does not exist, so nothing else is read or written.
        PadCase{"PchLpBoard", true, 0, {{false, kLpcDeviceId, 16, 0x9D84}, {false, kLpDw0OfRow6Pad2, 32, 0}}}),
    kCaseName);

// ---------------------------------------------------------------------------
// No update

struct NoUpdateCase {
  const char *name;
  bool updateDue;
  bool imageThere;
};
using EcUpdateNone = EcUpdateTable<NoUpdateCase>;

// The boot makes the check's accesses and nothing else: no screen, no hardware
// touched, no reset; the boot goes on.
TEST_P(EcUpdateNone, TouchesNothingAfterTheCheck) {
  const NoUpdateCase &c = GetParam();
  Flow check;
  if (!c.updateDue) {
    // The expected firmware, with register 0xDF at 0x02.
    ec().commands.setReply(0xA1, Terminated("KVFW-PLT-0507"));
    check.command(0xA2).command(0xA1, 0x01).reply(Terminated("KVFW-PLT-0507"));
    check.command(0xB5, 0x01).reply(Terminated("KVFW-917"));
    check.registerWrite(0xFF, 0x00).command(0x80).data(0xDF, 0x01).reply({0x02});
  } else {
    check = CheckFindingOlderFirmware().readEcImage("EFI_NOT_FOUND").readEcImage("EFI_NOT_FOUND");
  }
  uefi::FirmwareVolume &first = addVolume({OtherFile()});
  uefi::FirmwareVolume &second =
      c.imageThere ? addVolume({EcImageFile(Pattern(0x3000, 0x11))}) : addVolume({OtherFile()});

  const sim::DriverRun &run = bootDriver();

  EXPECT_TRUE(SameSteps(check, steps()));
  EXPECT_EQ(run.stop, sim::Stop::Returned);
  EXPECT_EQ(run.status, EFI_SUCCESS);
  EXPECT_TRUE(run.resetRequests.empty());
  EXPECT_TRUE(run.postCodes.empty());
  EXPECT_EQ(ConsoleCalls(console()), Texts{});
  EXPECT_EQ(first.readSectionCalls().size(), c.updateDue ? 1u : 0u);
  EXPECT_EQ(second.readSectionCalls().size(), c.updateDue ? 1u : 0u);
  EXPECT_TRUE(flash().commands().empty());
  EXPECT_EQ(uefi().pool().bytesInUse, 112u);  // the device only
}

INSTANTIATE_TEST_SUITE_P(Cases, EcUpdateNone,
                         ::testing::Values(NoUpdateCase{"NoUpdateDueWithTheImageThere", false, true},
                                           NoUpdateCase{"UpdateDueWithoutTheImage", true, false}),
                         kCaseName);

// ---------------------------------------------------------------------------
// Updates given up before anything is erased

struct GiveUpCase {
  const char *name;
  const board::SpiPart &(*part)();  // the part fitted
  bool neverReady;
  uint32_t imageSize;
  UINT8 decision;
  uint8_t keepBootBlock;  // EC byte 0xF5E4
  EFI_STATUS status;
  PartLog (*partLog)();
  bool traced;  // a part that never gets ready costs 65,535 status reads: untraced
};
using EcUpdateGiveUp = EcUpdateTable<GiveUpCase>;

// Once the part is identified, the update finds that it cannot be done: the image
// is given back, the EC is told the update is over, the power button, the pad and
// the screen are put back, and the error is returned. The EC firmware is untouched
// and the boot goes on, with no reset.
TEST_P(EcUpdateGiveUp, PutsTheBoardBackAndReturns) {
  const GiveUpCase &c = GetParam();
  fit(c.part());
  flash().setNeverReady(c.neverReady);
  console().setModes({{80, 25}, {100, 31}});
  ec().memory.setByte(0xF5E4, c.keepBootBlock);
  addVolume({EcImageFile(Pattern(c.imageSize, 0x59))});

  const sim::DriverRun &run = runLinked(c.decision, c.traced);

  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.stop, sim::Stop::Returned);
  EXPECT_TRUE(run.resetRequests.empty());
  EXPECT_EQ(run.postCodes, (std::vector<board::PostCodePort::Code>{{0xEC70, 16}}));
  if (c.traced) {
    // After the identification: EcNotifyUpdateEnd, the PM1 word as it was, the
    // pad's direction and output state as they were (under its open locks), the
    // screen cleared.
    Flow tail;
    tail.spi().memoryRead(kUpdateFlagAddress, kUpdateFlagSet).memoryWrite(kUpdateFlagAddress, kUpdateFlagClear);
    tail.w16(0x1802, kPm1Before);
    tail.mmioR32(kCfgLock, 0).mmioR32(kTxLock, 0).mmioRw32(kDw0, kPadDw0Low, kPadDw0Before);
    tail.conOut("ClearScreen() -> EFI_SUCCESS");
    EXPECT_TRUE(SameSteps(tail, StepsFrom(steps(), kSpiTransfers)));
  }
  EXPECT_EQ(flash().commandText(), c.partLog().list());
  EXPECT_TRUE(flash().bytes(0, static_cast<uint32_t>(old_.size())) == old_) << "the EC firmware changed";
  EXPECT_EQ(board().pm1Enable.value(), kPm1Before);
  EXPECT_EQ(padDw0(), kPadDw0Before);
  EXPECT_EQ(ec().memory.byte(kUpdateFlagAddress), kUpdateFlagClear);
  EXPECT_EQ(ConsoleCalls(console()).back(), "ClearScreen() -> EFI_SUCCESS");
  EXPECT_EQ(console().row(0), "");
  EXPECT_EQ(console().row(1), "");
  // The handle buffer and the image, both given back.
  EXPECT_EQ(uefi().pool().allocations, 2u);
  EXPECT_EQ(uefi().pool().frees, 2u);
  EXPECT_EQ(uefi().pool().bytesInUse, 0u);
}

const board::SpiPart &UnknownPart() { return board::kUnknownSpiPart; }

const GiveUpCase kGiveUpCases[] = {
    {"UnrecognisedPart", &UnknownPart, false, 0x3000, EC_DECISION_UPDATE, 0x00, EFI_DEVICE_ERROR,
     [] { return PartLog().identificationAttempt(); }, true},
    // The first ready-wait of identification runs to its bound; nothing more is sent.
    {"PartNeverReady", &board::DefaultEcFlashPart, true, 0x3000, EC_DECISION_UPDATE, 0x00, EFI_DEVICE_ERROR,
     [] { return PartLog().status(65535); }, false},
    {"ImageLargerThanThePart", &Winbond64KiB, false, 0x20000, EC_DECISION_UPDATE, 0x00, EFI_BAD_BUFFER_SIZE,
     [] { return IdentifiedByRoutine(5); }, true},
    // The part holds the image from 0x2000, but has no block at 0x20000: that erase,
    // and the one from 0x2000, would wrap onto the boot block the EC asked to keep.
    {"KeptBootBlockOnA64KiBPart", &Atmel64KiB, false, 0x10000, EC_DECISION_UPDATE_DIRECT, 0x03,
     EFI_BAD_BUFFER_SIZE, [] { return IdentifiedByRoutine(4); }, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, EcUpdateGiveUp, ::testing::ValuesIn(kGiveUpCases), kCaseName);

// ---------------------------------------------------------------------------
// The image's memory

// With the boot block kept, the update writes from 0x2000 bytes into the image, but
// gives back the block that ReadSection allocated: the pool is as before, and no
// free of a pointer the pool never handed out.
TEST_F(EcUpdateFlow, KeptBootBlockFreesTheBlockTheVolumeAllocated) {
  ec().memory.setByte(0xF5E4, 0x02);
  const std::vector<uint8_t> image = Pattern(0x3000, 0x7C);
  addVolume({EcImageFile(image)});

  const sim::DriverRun &run = runLinked(EC_DECISION_UPDATE, false);

  expectFullReset(run);
  expectFlash(0x2000, std::vector<uint8_t>(image.begin() + 0x2000, image.end()));
  EXPECT_EQ(run.callCount(uefi::Service::FreePool), 2u);  // the handle buffer, the image
  EXPECT_EQ(uefi().pool().allocations, 2u);
  EXPECT_EQ(uefi().pool().frees, 2u);
  EXPECT_EQ(uefi().pool().bytesInUse, 0u);
  EXPECT_EQ(uefi().usageErrors(), Texts{});
}

}  // namespace
