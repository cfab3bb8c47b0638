// boardsim's fan-curve plot: one SVG chart of every fan channel's curve, duty
// against temperature, as the hardware monitor holds it after the boot.
//
// The chart (1000 x 560 user units, white background):
//   - a title and a line saying what is drawn;
//   - the plot area, temperature in °C on x (from 0 to the first tick beyond the
//     hottest point, at least 100; ticks every 10 °C, every 20 °C from 150 on) and
//     duty in % of full scale on y (0 to 100, ticks every 10 %, room above 100), with a
//     light grid;
//   - per channel, in its own colour: the four curve points joined by a solid line
//     (drawn in the points' order, as the chip holds them), a dotted line from the
//     fourth point to the critical point, filled dots at the points and a ring at
//     the critical point; channels whose curves are identical share the line in
//     stripes of their colours, so each stays visible;
//   - a legend at the right: per channel its colour, the header's name and a note:
//     "full speed" when all four points are at 100 % (a header in control mode 0
//     or the CPU fan with its full-speed option: the chip then runs the fan at full
//     duty whatever the temperature, and the line lies flat along 100 %), "no curve
//     programmed" when every point is still at the chip's power-on 0 °C and 0 %
//     (the fan driver did not run), "same curve as NAME" for a repeated curve,
//     otherwise where the critical point is; then a key to the markers.
//
// Structure, for tools that read the file: <g id="x-axis"> and <g id="y-axis">
// hold one <g class="tick"> per tick (a <line> and a <text> with the value at the
// tick's position); each channel is a <g class="curve" id="channel-N"
// data-name="NAME"> with a <polyline class="curve-line"> of its four points, a
// <line class="to-critical">, four <circle class="point"> and one <circle
// class="critical">; the legend is <g id="legend"> with one <g class="legend-entry"
// data-channel="N"> per channel (a <text class="legend-name"> and a <text
// class="legend-note">).
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "BootSummary.h"

namespace boardsim {

struct CurvePoint {
  double celsius;
  double percent;  // of full duty
  bool operator==(const CurvePoint &) const = default;
};

// One fan channel as the plot draws it.
struct PlotChannel {
  int index;         // the channel's number
  std::string name;  // the fan header's name
  std::array<CurvePoint, 4> points;
  CurvePoint critical;
};

// Every fan channel's curve as the boot left it in the hardware monitor (the
// result's curve and critical points, the duties of the chip's 0..255 scale in
// percent); all zeros, as the chip powers on, when the fan driver never started.
std::vector<PlotChannel> FanCurves(const BootSummary &summary);

// All four points at 100 %: the channel runs its fan at full duty.
bool RunsAtFullSpeed(const PlotChannel &channel);
// Every point and the critical point at 0 °C and 0 %, as the chip powers on: no
// driver has programmed the channel (the fan driver did not run).
bool HasNoCurve(const PlotChannel &channel);

// The chart, with `title` at its top (escaped as XML text).
void WriteFanCurvePlot(std::ostream &out, const std::string &title, const std::vector<PlotChannel> &channels);

}  // namespace boardsim
