/*
 * Draws the fan curves as a standalone SVG chart. FanCurves builds one PlotChannel per
 * FanChannelTable row, filled from the boot's fan summary when there is one. WriteFanCurvePlot
 * then sizes the temperature scale from all channels and writes, in order, the grid and axes, one
 * group per curve, and the legend, each through helpers that print SVG elements to the stream.
 * Channels with identical curves share a line drawn as interleaved coloured dashes, so every
 * colour stays visible. Colours and legend rows follow each channel's position in the vector.
 */
#include "Plot.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <cmath>

#include "FanControlDxe/FanTables.h"

namespace boardsim {

namespace {

// A point as plotted: the duty in exact percent of the chip's 0..255 scale, not the
// report's rounded one, so the line lies where the chip runs the fan.
CurvePoint Plotted(const DutyPoint &point) {
  // Example: dutyRaw 178 gives 178 × 100 / 255 ≈ 69.80 %, which a report rounding to whole percent
  // would show as 70.
  return {static_cast<double>(point.temperature), point.dutyRaw * 100.0 / 255.0};
}

// The chart's geometry, in SVG user units.
constexpr double kWidth = 1000, kHeight = 560;
// The plot area spans x 80..660 and y 70..480, so it is 580 units wide and 410 tall.
constexpr double kLeft = 80, kRight = 660, kTop = 70, kBottom = 480;  // the plot area
// With 105 % at the top, 100 % maps to y = 480 − 100 / 105 × 410 ≈ 89.5, about 19.5 units below
// the frame at 70.
constexpr double kDutyTop = 105;                                      // % at the top of the plot area
constexpr double kLegendX = 690, kLegendY = 90, kLegendStep = 40;

// Colours that stay apart for the common kinds of colour blindness (no yellow:
// it vanishes on white).
constexpr const char *kColours[] = {"#000000", "#E69F00", "#56B4E9", "#009E73", "#0072B2", "#D55E00", "#CC79A7"};
// On a line shared by n channels, each colour draws a 10-unit stripe and then leaves a gap of 10 ×
// (n − 1) for the others.
constexpr double kStripe = 10;  // length of one colour's stripe on a shared line

// Escapes the five XML special characters so channel names and titles can go inside both element
// text and quoted attributes.
std::string Escaped(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// "70 °C, 69.8 %"
std::string PointText(const CurvePoint &point) {
  // {:g} drops trailing zeros, so 70.0 prints as 70, while the duty keeps one decimal.
  return fmt::format("{:g} °C, {:.1f} %", point.celsius, point.percent);
}

struct Scale {
  double xMax;
  double xStep;
  // 0 °C lies at kLeft and xMax at kRight. Example: with xMax 100, 50 °C maps to 80 + 0.5 × 580 =
  // 370.
  double x(double celsius) const { return kLeft + celsius / xMax * (kRight - kLeft); }
  // 100 % lies a little below the top, so a line at full duty stays clear of the frame.
  static double y(double percent) { return kBottom - percent / kDutyTop * (kBottom - kTop); }
};

// Up to the first tick beyond the hottest point, at least 100 °C.
Scale ScaleFor(const std::vector<PlotChannel> &channels) {
  // Starting at 0 means the scale never starts below 0; the critical point counts as well as the
  // curve points.
  double hottest = 0;
  for (const PlotChannel &channel : channels) {
    for (const CurvePoint &point : channel.points) {
      hottest = std::max(hottest, point.celsius);
    }
    hottest = std::max(hottest, channel.critical.celsius);
  }
  // Example: hottest 95 gives step 10 and (9 + 1) × 10 = 100. Hottest 100 gives 110, since the
  // scale always ends one tick past the hottest point. Hottest 160 gives step 20 and (8 + 1) × 20
  // = 180. With no points the 100 °C minimum applies.
  const double step = hottest >= 150 ? 20 : 10;
  return {std::max(100.0, (std::floor(hottest / step) + 1) * step), step};
}

// Compares the plotted doubles exactly. Since equal raw values convert to equal doubles,
// identically programmed channels compare equal.
bool SameCurve(const PlotChannel &a, const PlotChannel &b) { return a.points == b.points && a.critical == b.critical; }

void WriteAxes(std::ostream &out, const Scale &scale) {
  out << "  <g id=\"grid\" stroke=\"#DDDDDD\" stroke-width=\"1\">\n";
  // Vertical grid lines start at the first step, skipping 0 where the y axis is drawn. The steps
  // are whole numbers, so adding them stays exact up to xMax.
  for (double c = scale.xStep; c <= scale.xMax; c += scale.xStep) {
    fmt::print(out, "    <line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\"/>\n", scale.x(c), kTop, kBottom);
  }
  // Horizontal grid lines run from 10 to 100 %, leaving 0 to the x axis.
  for (int p = 10; p <= 100; p += 10) {
    fmt::print(out, "    <line x1=\"{1}\" y1=\"{0:.2f}\" x2=\"{2}\" y2=\"{0:.2f}\"/>\n", Scale::y(p), kLeft, kRight);
  }
  out << "  </g>\n";

  out << "  <g id=\"x-axis\" stroke=\"#333333\" fill=\"#333333\">\n";
  fmt::print(out, "    <line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\"/>\n", kLeft, kBottom, kRight);
  for (double c = 0; c <= scale.xMax; c += scale.xStep) {
    fmt::print(out,
               "    <g class=\"tick\"><line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\"/>"
               "<text x=\"{0:.2f}\" y=\"{3}\" text-anchor=\"middle\" stroke=\"none\">{4:g}</text></g>\n",
               scale.x(c), kBottom, kBottom + 6, kBottom + 22, c);
  }
  fmt::print(out,
             "    <text class=\"axis-label\" x=\"{}\" y=\"{}\" text-anchor=\"middle\" stroke=\"none\" "
             "font-size=\"14\">Temperature (°C)</text>\n",
             (kLeft + kRight) / 2, kBottom + 50);
  out << "  </g>\n";

  out << "  <g id=\"y-axis\" stroke=\"#333333\" fill=\"#333333\">\n";
  fmt::print(out, "    <line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\"/>\n", kLeft, kTop, kBottom);
  for (int p = 0; p <= 100; p += 10) {
    fmt::print(out,
               "    <g class=\"tick\"><line x1=\"{1}\" y1=\"{0:.2f}\" x2=\"{2}\" y2=\"{0:.2f}\"/>"
               "<text x=\"{3}\" y=\"{0:.2f}\" dy=\"4\" text-anchor=\"end\" stroke=\"none\">{4}</text></g>\n",
               Scale::y(p), kLeft - 6, kLeft, kLeft - 10, p);
  }
  // The y label is rotated −90° about its own anchor at x 28, so it reads upward, centred on the
  // plot area's height.
  fmt::print(out,
             "    <text class=\"axis-label\" x=\"{0}\" y=\"{1}\" transform=\"rotate(-90 {0} {1})\" "
             "text-anchor=\"middle\" stroke=\"none\" font-size=\"14\">Duty (% of full speed)</text>\n",
             28, (kTop + kBottom) / 2);
  out << "  </g>\n";
}

// One channel's line, dots and ring. `stripe` is its place among the `sharing`
// channels with the same curve.
void WriteCurve(std::ostream &out, const PlotChannel &channel, const Scale &scale, const char *colour, int stripe,
                int sharing) {
  fmt::print(out, "    <g class=\"curve\" id=\"channel-{}\" data-name=\"{}\" stroke=\"{}\" fill=\"{}\">\n",
             channel.index, Escaped(channel.name), colour, colour);
  std::string points;
  for (const CurvePoint &point : channel.points) {
    points +=
        fmt::format("{}{:.2f},{:.2f}", points.empty() ? "" : " ", scale.x(point.celsius), Scale::y(point.percent));
  }
  // The dash pattern repeats every sharing × 10 units, and the negative offset moves this
  // channel's stripe forward by its place. Example: with three sharing channels the pattern is "10
  // 20" and the offsets are 0, −10 and −20, so the channels draw 0–10, 10–20 and 20–30, then
  // repeat.
  const std::string dashes = sharing > 1 ? fmt::format(" stroke-dasharray=\"{} {}\" stroke-dashoffset=\"{}\"", kStripe,
                                                       kStripe * (sharing - 1), static_cast<double>(-stripe) * kStripe)
                                         : std::string();
  fmt::print(out,
             "      <polyline class=\"curve-line\" points=\"{}\" fill=\"none\" stroke-width=\"3\" "
             "stroke-linejoin=\"round\"{}/>\n",
             points, dashes);
  // back() requires at least one curve point. The dotted segment joins the last point to the
  // critical point.
  const CurvePoint &last = channel.points.back();
  fmt::print(out,
             "      <line class=\"to-critical\" x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\" "
             "stroke-width=\"2\" stroke-dasharray=\"2 5\"/>\n",
             scale.x(last.celsius), Scale::y(last.percent), scale.x(channel.critical.celsius),
             Scale::y(channel.critical.percent));
  // Point titles number the points from 1 for the hover text.
  for (size_t i = 0; i < channel.points.size(); ++i) {
    const CurvePoint &point = channel.points[i];
    fmt::print(
        out,
        "      <circle class=\"point\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"4\"><title>{}: point {}, {}</title></circle>\n",
        scale.x(point.celsius), Scale::y(point.percent), Escaped(channel.name), i + 1, PointText(point));
  }
  fmt::print(out,
             "      <circle class=\"critical\" cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"7\" fill=\"white\" stroke-width=\"2.5\">"
             "<title>{}: critical point, {}</title></circle>\n",
             scale.x(channel.critical.celsius), Scale::y(channel.critical.percent), Escaped(channel.name),
             PointText(channel.critical));
  out << "    </g>\n";
}

void WriteLegend(std::ostream &out, const std::vector<PlotChannel> &channels) {
  out << "  <g id=\"legend\">\n";
  fmt::print(out, "    <text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">Fan headers</text>\n", kLegendX,
             kLegendY - 20);
  for (size_t i = 0; i < channels.size(); ++i) {
    const PlotChannel &channel = channels[i];
    // Uses the same index-based colour as WriteFanCurvePlot, so each legend entry matches its
    // line. Colours repeat after seven channels.
    const char *colour = kColours[i % std::size(kColours)];
    std::vector<std::string> notes;
    // A zero curve is labelled only as unprogrammed. The same-curve search below is skipped for
    // it, so unprogrammed channels are not all reported as copies of the first.
    if (HasNoCurve(channel)) {
      notes.push_back("no curve programmed");
    } else if (RunsAtFullSpeed(channel)) {
      notes.push_back("full speed");
    }
    // Only the first earlier channel with the same curve is named; later channels always point
    // back to an earlier one.
    for (size_t j = 0; j < i && !HasNoCurve(channel); ++j) {
      if (SameCurve(channels[j], channel)) {
        notes.push_back("same curve as " + channels[j].name);
        break;
      }
    }
    // The critical point is described only when no other note applies.
    if (notes.empty()) {
      notes.push_back(
          fmt::format("critical point {:g} °C at {:.0f} %", channel.critical.celsius, channel.critical.percent));
    }
    std::string note;
    for (const std::string &part : notes) {
      note += (note.empty() ? "" : ", ") + part;
    }
    // Entries are spaced 40 units apart, starting at kLegendY.
    const double y = kLegendY + static_cast<double>(i) * kLegendStep;
    fmt::print(out, "    <g class=\"legend-entry\" data-channel=\"{}\">\n", channel.index);
    fmt::print(out,
               "      <line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"{3}\" stroke-width=\"3\"/>"
               "<circle cx=\"{4}\" cy=\"{1}\" r=\"4\" fill=\"{3}\"/>\n",
               kLegendX, y - 4, kLegendX + 30, colour, kLegendX + 15);
    fmt::print(out, "      <text class=\"legend-name\" x=\"{}\" y=\"{}\" font-size=\"14\">{}</text>\n", kLegendX + 40,
               y, Escaped(channel.name));
    fmt::print(out, "      <text class=\"legend-note\" x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#555555\">{}</text>\n",
               kLegendX + 40, y + 15, Escaped(note));
    out << "    </g>\n";
  }
  // The key to the markers.
  const double y = kLegendY + static_cast<double>(channels.size()) * kLegendStep + 10;
  out << "    <g id=\"key\" font-size=\"11\" fill=\"#555555\">\n";
  fmt::print(out,
             "      <circle cx=\"{}\" cy=\"{}\" r=\"4\" fill=\"#555555\"/><text x=\"{}\" y=\"{}\">curve point (four "
             "per channel)</text>\n",
             kLegendX + 15, y - 4, kLegendX + 40, y);
  fmt::print(out,
             "      <circle cx=\"{}\" cy=\"{}\" r=\"7\" fill=\"white\" stroke=\"#555555\" stroke-width=\"2.5\"/>"
             "<text x=\"{}\" y=\"{}\">critical point</text>\n",
             kLegendX + 15, y + 16, kLegendX + 40, y + 20);
  fmt::print(out,
             "      <line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"#555555\" stroke-width=\"2\" "
             "stroke-dasharray=\"2 5\"/><text x=\"{3}\" y=\"{4}\">fourth point to critical point</text>\n",
             kLegendX, y + 36, kLegendX + 30, kLegendX + 40, y + 40);
  out << "    </g>\n";
  out << "  </g>\n";
}

}  // namespace

// Makes one entry per FanChannelTable row, in table order. Summary channels are looked up with
// at() by channel.Index, so a missing index throws std::out_of_range instead of plotting stray
// data.
std::vector<PlotChannel> FanCurves(const BootSummary &summary) {
  std::vector<PlotChannel> channels;
  for (const FanChannel &channel : FanChannelTable) {
    // Without the fan driver's run the chip keeps its power-on zeros.
    PlotChannel plotted{static_cast<int>(channel.Index), FanHeaderTable[channel.HeaderId].Name, {}, {}};
    if (summary.fans.has_value()) {
      const FanChannelSummary &read = summary.fans->channels.at(channel.Index);
      // Copies as many points as PlotChannel holds, so read.curve must have at least that many.
      for (size_t i = 0; i < plotted.points.size(); ++i) {
        plotted.points[i] = Plotted(read.curve[i]);
      }
      plotted.critical = Plotted(read.critical);
    }
    channels.push_back(std::move(plotted));
  }
  return channels;
}

// A channel counts as unprogrammed only when every curve point and the critical point sit at 0 °C
// and 0 %, which is the case for every channel without a fan summary.
bool HasNoCurve(const PlotChannel &channel) {
  const auto zero = [](const CurvePoint &p) { return p.celsius == 0 && p.percent == 0; };
  return std::all_of(channel.points.begin(), channel.points.end(), zero) && zero(channel.critical);
}

// Only the curve points are checked, not the critical point. Raw 255 maps to exactly 100 %, so the
// ≥ test catches it.
bool RunsAtFullSpeed(const PlotChannel &channel) {
  return std::all_of(channel.points.begin(), channel.points.end(),
                     [](const CurvePoint &p) { return p.percent >= 100; });
}

void WriteFanCurvePlot(std::ostream &out, const std::string &title, const std::vector<PlotChannel> &channels) {
  // The scale is computed once from all channels, so every curve shares the same temperature axis.
  const Scale scale = ScaleFor(channels);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  fmt::print(out,
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
             "font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n",
             kWidth, kHeight);
  fmt::print(out, "  <title>{}</title>\n", Escaped(title));
  out << "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  fmt::print(out, "  <text id=\"title\" x=\"{}\" y=\"32\" font-size=\"18\" font-weight=\"bold\">{}</text>\n", kLeft,
             Escaped(title));
  fmt::print(out,
             "  <text x=\"{}\" y=\"52\" fill=\"#555555\">Fan duty against the temperature of each channel's "
             "source, as the hardware monitor holds it after the boot</text>\n",
             kLeft);
  WriteAxes(out, scale);

  out << "  <g id=\"curves\">\n";
  for (size_t i = 0; i < channels.size(); ++i) {
    // stripe counts earlier channels with the same curve, and sharing counts all of them including
    // this one, so sharing is at least 1. Example: if channels 0, 2 and 5 match, channel 5 gets
    // stripe 2 and sharing 3.
    int stripe = 0, sharing = 0;
    for (size_t j = 0; j < channels.size(); ++j) {
      if (SameCurve(channels[j], channels[i])) {
        stripe += j < i;
        ++sharing;
      }
    }
    WriteCurve(out, channels[i], scale, kColours[i % std::size(kColours)], stripe, sharing);
  }
  out << "  </g>\n";
  WriteLegend(out, channels);
  out << "</svg>\n";
}

}  // namespace boardsim
