/*
 * Builds the old and new reference images of the EC region with EcUpdateLayout, then judges the
 * flash against them with EcFlashClassifier, which keeps one counter per kind of misfit so that
 * changing a byte or asking for the state needs no pass over the region. AnalyzePowerLoss hooks a
 * FailureWatch to the flash part's cell and command observers for one boot. The watch feeds
 * completed erases and programs into the classifier, asks it what a cut of the pending operation
 * would leave, and appends a step only when that state changes. Windows and CommandRuns fold those
 * steps into risk windows and per-command runs. RunWithPowerCut instead boots once, cuts the power
 * at one command release and judges the region afresh.
 */
#include "PowerLoss.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace boardsim {

namespace {

// Update start when sim::KeepsEcBootBlock holds for the scenario; the region's first 0x2000 bytes
// are then only checked for staying old.
constexpr uint32_t kKeptBootBlock = 0x2000;

}  // namespace

const char *EcFlashStateText(EcFlashState state) {
  switch (state) {
    case EcFlashState::OldIntact: return "old firmware intact";
    case EcFlashState::NewComplete: return "new firmware complete";
    case EcFlashState::Erased: return "erased";
    case EcFlashState::PartlyErased: return "partly erased";
    case EcFlashState::PartlyProgrammed: return "partly programmed";
    case EcFlashState::Mixed: return "mixed";
  }
  // Reached only for a value outside the enumerators, since each enumerator returns inside the
  // switch.
  return "?";
}

EcFirmwareLayout EcUpdateLayout(const sim::Scenario &scenario, const board::SpiFlash &flash) {
  const board::SpiPart *part = flash.part();
  // Checked before any byte is read, because flash.bytes over the whole region needs a part of at
  // least kEcRegionBytes; RunPowerLossCommand reports this std::invalid_argument as a bad
  // scenario.
  if (part == nullptr || part->capacity < kEcRegionBytes) {
    throw std::invalid_argument(part == nullptr ? "no EC flash part is fitted: there is no EC firmware to lose"
                                                : "the EC flash part " + std::string(part->name) +
                                                      " is smaller than the 128 KiB EC region");
  }
  EcFirmwareLayout layout;
  layout.start = sim::KeepsEcBootBlock(scenario) ? kKeptBootBlock : 0;
  // The old firmware is the region as the part holds it now, so the layout must be taken before
  // the boot writes anything.
  layout.oldFirmware = flash.bytes(0, kEcRegionBytes);
  if (scenario.ecImage) {
    // The update programs the image at the flash address of each of its bytes, over
    // an erased region, and leaves the old bytes below its start.
    std::vector<uint8_t> written(kEcRegionBytes, 0xFF);
    const std::vector<uint8_t> &image = *scenario.ecImage;
    // The image index equals the flash address, so a longer image is cut at the region's end and a
    // shorter one leaves 0xFF behind it. Example: start 0x2000 and a 0x10000-byte image give old
    // bytes at 0..0x1FFF, image bytes at 0x2000..0xFFFF and 0xFF from 0x10000 on.
    std::copy_n(image.begin(), std::min<size_t>(image.size(), kEcRegionBytes), written.begin());
    // Runs after the image copy so the image's own bytes below the start are replaced by the old
    // ones; with start 0 it copies nothing.
    std::copy_n(layout.oldFirmware.begin(), layout.start, written.begin());
    layout.newFirmware = std::move(written);
  }
  return layout;
}

// ---------------------------------------------------------------------------
// The classifier

EcFlashClassifier::EcFlashClassifier(EcFirmwareLayout layout, std::span<const uint8_t> region)
    : layout_(std::move(layout)), bytes_(region.begin(), region.end()) {
  // Every counter and lookup indexes these three vectors by region address, so each must be
  // exactly kEcRegionBytes long.
  if (bytes_.size() != kEcRegionBytes || layout_.oldFirmware.size() != kEcRegionBytes ||
      (layout_.newFirmware && layout_.newFirmware->size() != kEcRegionBytes)) {
    throw std::invalid_argument("the EC region and its firmware are 128 KiB each");
  }
  // Adds each byte once; set and stateWith later only subtract and re-add single bytes, which
  // keeps these totals exact.
  for (uint32_t address = 0; address < kEcRegionBytes; ++address) {
    count(counts_, address, bytes_[address], 1);
  }
}

// Returns one bit per Fit the byte satisfies: kErasing means it still has every 1 bit of its old
// value, kProgramming every 1 bit of its new value. Example: old 0x3C read as 0x7E fits kErasing
// but not kOld. Without a new image the kProgramming and kNew bits stay clear, so every byte from
// the start on misses them.
uint8_t EcFlashClassifier::fits(uint32_t address, uint8_t value) const {
  const auto bit = [](bool holds, Fit fit) { return holds ? 1u << fit : 0u; };
  const uint8_t old = layout_.oldFirmware[address];
  unsigned f = bit(value == old, kOld) | bit((value & old) == old, kErasing) | bit(value == 0xFF, kErased);
  if (layout_.newFirmware) {
    const uint8_t written = (*layout_.newFirmware)[address];
    f |= bit((value & written) == written, kProgramming) | bit(value == written, kNew);
  }
  return static_cast<uint8_t>(f);
}

// Adds sign (+1 or -1) to each counter the byte misses; bytes below the start are only compared
// with the old firmware. On -1 the unsigned counter wraps to counter - 1, which stays exact
// because each removal undoes an earlier addition of the same value.
void EcFlashClassifier::count(Counts &counts, uint32_t address, uint8_t value, int sign) const {
  const auto add = [sign](uint32_t &counter) { counter = static_cast<uint32_t>(counter + sign); };
  if (address < layout_.start) {
    if (value != layout_.oldFirmware[address]) {
      add(counts.keptChanged);
    }
    return;
  }
  const uint8_t f = fits(address, value);
  for (int i = 0; i < kFits; ++i) {
    if ((f & (1u << i)) == 0) {
      add(counts.misfits[i]);
    }
  }
}

void EcFlashClassifier::set(uint32_t address, uint8_t value) {
  // The stored value's contribution is removed before it is overwritten; at() throws
  // std::out_of_range for an address past the region.
  count(counts_, address, bytes_.at(address), -1);
  bytes_[address] = value;
  count(counts_, address, value, 1);
}

// A state holds when its misfit count is zero. The tests run from narrowest to widest: an all-0xFF
// byte also fits kErasing and kProgramming, so Erased must come before PartlyErased and
// PartlyProgrammed. A region equal to both old and new reports OldIntact.
EcFlashState EcFlashClassifier::Judge(const Counts &counts) {
  const auto all = [&counts](Fit fit) { return counts.misfits[fit] == 0; };
  if (counts.keptChanged != 0) {
    return EcFlashState::Mixed;
  }
  if (all(kOld)) {
    return EcFlashState::OldIntact;
  }
  if (all(kNew)) {
    return EcFlashState::NewComplete;
  }
  if (all(kErased)) {
    return EcFlashState::Erased;
  }
  if (all(kErasing)) {
    return EcFlashState::PartlyErased;
  }
  if (all(kProgramming)) {
    return EcFlashState::PartlyProgrammed;
  }
  return EcFlashState::Mixed;
}

EcFlashState EcFlashClassifier::state() const { return Judge(counts_); }

EcFlashState EcFlashClassifier::stateWith(uint32_t address, std::span<const uint8_t> values) const {
  // Summed in 64 bits so an address near the top of uint32_t cannot wrap past the check.
  if (uint64_t{address} + values.size() > kEcRegionBytes) {
    throw std::out_of_range("bytes beyond the EC region");
  }
  // Works on a copy of the counters and leaves bytes_ untouched, so the hypothetical costs two
  // count calls per byte and changes nothing.
  Counts counts = counts_;
  for (size_t i = 0; i < values.size(); ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    count(counts, at, bytes_[at], -1);
    count(counts, at, values[i], 1);
  }
  return Judge(counts);
}

// ---------------------------------------------------------------------------
// Following a boot

namespace {

// The part of [address, address + bytes) that lies in the region.
std::pair<uint32_t, uint32_t> InRegion(uint32_t address, uint32_t bytes) {
  // Clamps both ends to the region, so a span wholly beyond it, such as one at 0x20000, yields an
  // empty range; 0x1F000 with 0x2000 bytes gives [0x1F000, 0x20000).
  const uint32_t first = std::min(address, kEcRegionBytes);
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{address} + bytes, kEcRegionBytes));
  return {first, std::max(first, end)};
}

// Watches the flash part through a boot and notes every access at which what a power
// failure leaves changes.
class FailureWatch {
 public:
  FailureWatch(sim::Machine &machine, const EcFirmwareLayout &layout, std::vector<PowerLossStep> &steps)
      : machine_(machine), flash_(machine.board.ecFlash), classifier_(layout, layout.oldFirmware), steps_(steps) {
    steps_.push_back({0, 0, 0, FlashChange::BootStart, 0, classifier_.state()});
  }

  void setBoot(sim::Boot *boot) { boot_ = boot; }
  uint64_t commands() const { return released_; }
  // Zero outside the stretch between beforeDrivers and atEnd, when no Boot is set.
  uint64_t microseconds() const { return boot_ != nullptr ? boot_->uefi().microseconds() : 0; }

  // An erase or program completed: its cells are what they read now.
  void cells(board::SpiFlash::CellEvent event, uint32_t address) {
    if (event == board::SpiFlash::CellEvent::Read) {
      return;
    }
    const bool erased = event == board::SpiFlash::CellEvent::Erased;
    // Reads the whole sector or page back from the part's current cells, clipped to the region, so
    // the classifier follows what the flash actually holds.
    const auto [first, end] = InRegion(address, erased ? flash_.part()->sectorSize : flash_.part()->pageSize);
    for (uint32_t at = first; at < end; ++at) {
      classifier_.set(at, flash_.byte(at));
    }
    // The operation has completed, so the next release with an operation pending must compute a
    // fresh cut state.
    cutState_.reset();
    // It completes inside a command that is not released yet.
    note(released_ + 1, erased ? FlashChange::SectorErased : FlashChange::PageProgrammed, address,
         classifier_.state());
  }

  // A command released: when it started an erase or program, a failure from now on
  // cuts that operation half-way.
  void command() {
    // Counts every released command, whatever it is, as RunWithPowerCut does, so command numbers
    // in the report and in a cut run agree.
    ++released_;
    const std::optional<board::SpiFlash::PendingOperation> pending = flash_.pendingOperation();
    // A release with nothing in progress, or with an empty operation, does not change what a
    // failure leaves.
    if (!pending || pending->bytes == 0) {
      return;
    }
    // Computed once per operation and reused for later releases while it is still pending. Only
    // the in-region part is judged, so an operation outside the region yields the current state.
    if (!cutState_) {
      const auto [first, end] = InRegion(pending->address, pending->bytes);
      cutState_ = classifier_.stateWith(first, flash_.bytesAfterPowerFailure(first, end - first));
    }
    note(released_,
         pending->operation == board::SpiFlash::Operation::Erase ? FlashChange::EraseStarts : FlashChange::ProgramStarts,
         pending->address, *cutState_);
  }

 private:
  void note(uint64_t afterCommand, FlashChange change, uint32_t address, EcFlashState state) {
    // Keeps only changes of state; the BootStart step pushed by the constructor guarantees back()
    // exists.
    if (state != steps_.back().state) {
      steps_.push_back({machine_.board.trace.currentSeq(), afterCommand, microseconds(), change, address, state});
    }
  }

  sim::Machine &machine_;
  board::SpiFlash &flash_;
  EcFlashClassifier classifier_;
  std::vector<PowerLossStep> &steps_;
  sim::Boot *boot_ = nullptr;
  uint64_t released_ = 0;
  // What a failure leaves while the current operation is in progress (the cells do
  // not change until it completes).
  std::optional<EcFlashState> cutState_;
};

// Stops the flash part's observers when the run ends, however it ends.
struct Watching {
  board::SpiFlash &flash;
  // Runs at the end of the enclosing block even when the boot throws, so the part keeps no
  // callback holding references into that block's frame.
  ~Watching() {
    flash.observeCells({});
    flash.observeCommands({});
  }
};

// A window opens at a step without complete firmware when no window is open, and closes at the
// next step with complete firmware; steps in between, such as PartlyErased then Erased, stay
// inside one window.
std::vector<RiskWindow> Windows(const PowerLossAnalysis &analysis) {
  std::vector<RiskWindow> windows;
  for (const PowerLossStep &step : analysis.steps) {
    const bool complete = HoldsCompleteFirmware(step.state);
    if (!complete && (windows.empty() || windows.back().closes)) {
      windows.push_back({step, std::nullopt, 0, 0, 0});
    } else if (complete && !windows.empty() && !windows.back().closes) {
      windows.back().closes = step;
    }
  }
  for (RiskWindow &window : windows) {
    const PowerLossStep &opens = window.opens;
    if (window.closes) {
      // The closing step is excluded: a window opening at command 5 and closing at command 9
      // covers failures after commands 5 to 8, four commands.
      window.accesses = window.closes->access - opens.access;
      window.commands = window.closes->afterCommand - opens.afterCommand;
      window.stallMicroseconds = window.closes->stallMicroseconds - opens.stallMicroseconds;
    } else {
      window.accesses = analysis.endAccess - opens.access;
      // An open window runs through the last command, hence + 1: opening at command 5 with 20
      // commands sent covers 5 to 20, sixteen commands.
      window.commands = analysis.commands + 1 - opens.afterCommand;
      window.stallMicroseconds = analysis.endStallMicroseconds - opens.stallMicroseconds;
    }
  }
  return windows;
}

}  // namespace

PowerLossAnalysis AnalyzePowerLoss(const sim::Scenario &scenario, sim::Machine &machine) {
  PowerLossAnalysis analysis;
  // Throws before any boot when there is no usable EC part.
  analysis.layout = EcUpdateLayout(scenario, machine.board.ecFlash);
  board::SpiFlash &flash = machine.board.ecFlash;
  // Declared outside the block below so it outlives the observers that hold references to it.
  FailureWatch watch(machine, analysis.layout, analysis.steps);
  {
    Watching watching{flash};
    flash.observeCells([&watch](board::SpiFlash::CellEvent event, uint32_t address, uint32_t) {
      watch.cells(event, address);
    });
    flash.observeCommands([&watch](const board::SpiFlash::Command &) { watch.command(); });
    sim::BootObserver observer;
    // Until this runs, microseconds() returns 0, so early steps carry no stall time.
    observer.beforeDrivers = [&watch](sim::Boot &boot) { watch.setBoot(&boot); };
    // Takes the final stall time while the Boot is still set, then clears it so microseconds()
    // returns 0 from here on.
    observer.atEnd = [&](sim::Boot &) {
      analysis.endStallMicroseconds = watch.microseconds();
      watch.setBoot(nullptr);
    };
    analysis.boot = sim::RunScenarioBoot(scenario, machine, observer);
  }
  analysis.commands = watch.commands();
  // The seq the next access would take; open windows measure their length up to it.
  analysis.endAccess = machine.board.trace.accessCount();
  analysis.windows = Windows(analysis);
  return analysis;
}

// A later step with the same afterCommand replaces that command's run, and if the replacing state
// equals the run before, the two merge. Example: runs 0 old and 3 partly erased, then a step at
// command 3 back to old, leave one run from 0.
std::vector<CommandRun> CommandRuns(const PowerLossAnalysis &analysis) {
  std::vector<CommandRun> runs;
  for (const PowerLossStep &step : analysis.steps) {
    // Of two steps inside one command, a failure after its release sees the later.
    if (!runs.empty() && runs.back().first == step.afterCommand) {
      runs.pop_back();
    }
    if (runs.empty() || runs.back().state != step.state) {
      runs.push_back({step.afterCommand, 0, step.access, step.state});
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    // Each run ends one command before the next run begins; the last ends at the final command
    // sent.
    runs[i].last = i + 1 < runs.size() ? runs[i + 1].first - 1 : analysis.commands;
  }
  return runs;
}

PowerCut RunWithPowerCut(const sim::Scenario &scenario, sim::Machine &machine, uint64_t afterCommand) {
  // Numbers start at 1: a cut is triggered by a release, and no release comes before the first
  // command.
  if (afterCommand == 0) {
    throw std::invalid_argument("the power is cut after a flash command: 1 or more");
  }
  // Taken before the boot so the classifier below judges against the pre-boot region.
  const EcFirmwareLayout layout = EcUpdateLayout(scenario, machine.board.ecFlash);
  board::Board &board = machine.board;
  PowerCut cut;
  uint64_t released = 0;
  {
    Watching watching{board.ecFlash};
    board.ecFlash.observeCommands([&](const board::SpiFlash::Command &) {
      if (++released == afterCommand) {
        cut.happened = true;
        cut.access = board.trace.currentSeq();
        // The access in progress completes and the boot then returns early, leaving the flash as
        // the cut left it.
        board.losePower();
      }
    });
    cut.boot = sim::RunScenarioBoot(scenario, machine);
  }
  cut.endAccess = board.trace.accessCount();
  // A fresh classifier over the whole region; when no cut happened this judges what the full boot
  // left.
  cut.state = EcFlashClassifier(layout, board.ecFlash.bytes(0, kEcRegionBytes)).state();
  return cut;
}

}  // namespace boardsim
