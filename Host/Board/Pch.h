// The platform controller hub (PCH) as the drivers reach it: three functions of one
// chip, each a device of its own on the MMIO bus.
//  - lpc: the LPC/eSPI bridge's PCI configuration space (its device id tells the
//    series);
//  - p2sb: the P2SB bridge's sideband-message interface (hidden, busy, response
//    status), which delivers GPIO lock-write messages to the communities;
//  - gpio: the GPIO communities in the sideband register window (pads, ownership,
//    locks).
// The series is the chip's: setSeries() gives it to all three. All three sit in the
// suspend well: they keep their state through S3 and come back with their power-on
// values at a reboot.
#pragma once

#include "Board/GpioCommunities.h"
#include "Board/LpcBridge.h"
#include "Board/P2sbBridge.h"
#include "Board/PchChip.h"

namespace board {

struct Pch {
  using Series = PchSeries;

  // The group layout of the series (GPIO registers back to their power-on values,
  // input levels forgotten) and the bridges' device ids of that series.
  void setSeries(Series series);
  Series series() const { return lpc.series(); }

  LpcBridge lpc;
  GpioCommunities gpio;
  P2sbBridge p2sb{gpio};
};

}  // namespace board
