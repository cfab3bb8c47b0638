// The progress of the EC flash while a boot erases and programs it, as a bar on a
// terminal. It watches the board's SPI flash part (board::SpiFlash::observeCells)
// and draws one line per phase:
//
//     EC flash erase   [##############] 132.0/132.0 KiB  5310 KiB/s
//     EC flash program [#####.........]  48.0/128.0 KiB  read 47.8 KiB  402 KiB/s
//
// Phases: "erase" (sectors erased), "program" (pages programmed) and "read"
// (bytes read from the array before anything was erased or programmed). The
// update reads back every page right after programming it, shown beside the
// program phase as "read", and the first byte of every sector right after erasing
// it, which belongs to the erase. Bytes done count each sector or page
// once, however often it is erased or programmed again after a failed check, so
// they never pass the total. The rate is of host time (what the user waits), over
// the phase so far. A total that is not known (0) gives the count without a bar.
//
// The line is redrawn in place ("\r", the line, erase to its end) at most once per
// redraw interval of host time and whenever a phase begins; a new phase starts on a
// new line, and finish() ends the last one. Nothing at all is written when the
// flash sees no erase, program or read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "Board/SpiFlash.h"

namespace boardsim {

// Bytes a phase is measured against (0: not known).
struct FlashPlan {
  uint64_t eraseBytes = 0;
  uint64_t programBytes = 0;
  bool operator==(const FlashPlan &) const = default;
};

// What the EC update erases and programs for an image of `imageBytes` that it
// accepts: the 4 KiB block at 0x20000 and the EC region from the start address to
// 0x1FFFF, then the image from the start address on. The start is 0x2000 when the
// EC keeps its boot block (EC memory byte 0xF5E4 at 2 or more): the first 0x2000
// bytes of the flash and of the image are left alone then. (An image the update
// refuses writes nothing, so no bar is drawn for it whatever the plan says.)
FlashPlan EcUpdatePlan(uint64_t imageBytes, bool keepsBootBlock);

class FlashProgress {
 public:
  using Clock = std::function<double()>;  // host seconds, from any fixed start
  static double SteadySeconds();

  explicit FlashProgress(std::ostream &out, FlashPlan plan = {}, Clock clock = SteadySeconds,
                         double redrawSeconds = 0.1);
  ~FlashProgress() { finish(); }                  // a run cut short leaves no half line behind
  FlashProgress(const FlashProgress &) = delete;  // the observer refers to this object
  FlashProgress &operator=(const FlashProgress &) = delete;

  // The observer to hand to board::SpiFlash::observeCells; it refers to this object.
  board::SpiFlash::CellObserver observer();
  // Draws the last state and ends the line (nothing if nothing was drawn).
  void finish();

 private:
  enum class Phase { None, Erase, Program, Read };
  void onCell(board::SpiFlash::CellEvent event, uint32_t address, uint32_t bytes);
  void begin(Phase phase, double now);
  void draw();
  std::string line() const;

  std::ostream &out_;
  FlashPlan plan_;
  Clock clock_;
  double redrawSeconds_;

  Phase phase_ = Phase::None;
  double phaseStart_ = 0;
  double lastDraw_ = 0;
  double now_ = 0;
  std::set<uint32_t> covered_;  // sector or page addresses of this phase
  uint64_t done_ = 0;           // bytes of this phase, each sector or page once
  uint64_t read_ = 0;           // bytes read during this phase
  bool drawn_ = false;          // a line of this run is on the terminal
};

// Whether boardsim shows the bar: standard error is a terminal and the output is
// not the JSON document.
bool ShowsFlashProgress(bool json);

}  // namespace boardsim
