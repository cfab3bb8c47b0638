/*
 * Turns the SPI flash's cell events into one progress line per phase. observer() hands out a
 * callback that feeds onCell, which reads the clock, opens a new phase when the event kind
 * changes, counts bytes into done_ or read_, and redraws when the redraw interval has passed.
 * begin() ends the previous phase's line before it resets the counters, and finish() (also run by
 * the destructor) ends the last one.
 */
#include "Progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

namespace boardsim {

namespace {

constexpr uint64_t kBootBlockEnd = 0x2000;   // kept when the EC asks for it
constexpr uint64_t kRegionEnd = 0x20000;     // the EC region erased before programming
constexpr uint64_t kTopBlockBytes = 0x1000;  // the block at 0x20000, erased first
constexpr int kBarWidth = 14;

double KiB(uint64_t bytes) { return static_cast<double>(bytes) / 1024.0; }

}  // namespace

FlashPlan EcUpdatePlan(uint64_t imageBytes, bool keepsBootBlock) {
  const uint64_t start = keepsBootBlock ? kBootBlockEnd : 0;
  // With the boot block kept: erase 0x1000 + (0x20000 - 0x2000) = 0x1F000 bytes (124 KiB), and a
  // 0x20000-byte image programs 0x1E000. Without it: erase 0x21000 (132 KiB) and program the whole
  // image. An image no longer than the start programs 0.
  return {kTopBlockBytes + (kRegionEnd - start), imageBytes > start ? imageBytes - start : 0};
}

double FlashProgress::SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FlashProgress::FlashProgress(std::ostream &out, FlashPlan plan, Clock clock, double redrawSeconds)
    : out_(out), plan_(plan), clock_(std::move(clock)), redrawSeconds_(redrawSeconds) {}

board::SpiFlash::CellObserver FlashProgress::observer() {
  // The lambda captures `this`, so this object must outlive the flash's use of the observer.
  return [this](board::SpiFlash::CellEvent event, uint32_t address, uint32_t bytes) { onCell(event, address, bytes); };
}

void FlashProgress::onCell(board::SpiFlash::CellEvent event, uint32_t address, uint32_t bytes) {
  using Event = board::SpiFlash::CellEvent;
  now_ = clock_();
  // Every event other than Erased or Programmed counts as a read.
  const Phase phase = event == Event::Erased ? Phase::Erase : event == Event::Programmed ? Phase::Program : Phase::Read;
  // An erase after a program, or the reverse, opens a new phase and a new line. A read opens a
  // phase only when none is active.
  if (phase != Phase::Read && phase != phase_) {
    begin(phase, now_);
  } else if (phase == Phase::Read && phase_ == Phase::None) {
    begin(Phase::Read, now_);
  }
  // Reads inside an erase or program phase count as checks in read_. A sector or page already in
  // covered_ adds nothing to done_. In a Read phase, every read adds to done_.
  if (phase == Phase::Read && phase_ != Phase::Read) {
    read_ += bytes;  // the check that follows an erase or program
  } else if (phase == Phase::Read || covered_.insert(address).second) {
    done_ += bytes;
  }
  if (now_ - lastDraw_ >= redrawSeconds_) {
    draw();
  }
}

void FlashProgress::begin(Phase phase, double now) {
  // The finished phase is redrawn with its final counts before the line is ended.
  if (drawn_) {
    draw();
    out_ << '\n';
  }
  phase_ = phase;
  phaseStart_ = now;
  covered_.clear();
  done_ = 0;
  read_ = 0;
  draw();  // a phase shows as soon as it begins
}

void FlashProgress::draw() {
  out_ << '\r' << line() << "\x1b[K" << std::flush;
  lastDraw_ = now_;
  drawn_ = true;
}

void FlashProgress::finish() {
  if (drawn_) {
    draw();
    // Clearing drawn_ makes a second finish(), such as the destructor's after an explicit call,
    // write nothing.
    out_ << '\n' << std::flush;
    drawn_ = false;
  }
  phase_ = Phase::None;
}

std::string FlashProgress::line() const {
  const char *name = phase_ == Phase::Erase ? "erase" : phase_ == Phase::Program ? "program" : "read";
  const uint64_t total = phase_ == Phase::Erase ? plan_.eraseBytes : phase_ == Phase::Program ? plan_.programBytes : 0;
  std::string text = fmt::format("EC flash {:<7} ", name);
  if (total != 0) {
    // For example, 48 KiB done of 128: 48 × 14 / 128 = 5.25, so 5 '#'. min keeps the bar from
    // overflowing.
    const int filled = static_cast<int>(std::min<uint64_t>(done_, total) * kBarWidth / total);
    text += fmt::format("[{}{}] {:5.1f}/{:.1f} KiB", std::string(filled, '#'), std::string(kBarWidth - filled, '.'),
                        KiB(done_), KiB(total));
  } else {
    text += fmt::format("{:.1f} KiB", KiB(done_));
  }
  if (phase_ == Phase::Program) {
    text += fmt::format("  read {:.1f} KiB", KiB(read_));
  }
  const double elapsed = now_ - phaseStart_;
  // Right after begin() elapsed is 0, so no rate is shown and there is no division by zero.
  if (elapsed > 0) {
    text += fmt::format("  {:.0f} KiB/s", KiB(done_) / elapsed);
  }
  return text;
}

bool ShowsFlashProgress(bool json) { return !json && isatty(STDERR_FILENO) == 1; }

}  // namespace boardsim
