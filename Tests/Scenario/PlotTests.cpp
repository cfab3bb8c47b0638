// boardsim's --plot: the SVG chart of the fan curves, read back with a real XML
// parser (expat) and measured the way a reader measures a chart: each drawn point
// is turned back into °C and % through the axes' own tick labels, then compared
// with the curves the scenario's settings give.
#include <expat.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BoardsimRun.h"
#include "Plot.h"

using namespace testing_support;

namespace {

// --- the SVG as a tree of elements ---------------------------------------------

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<XmlElement>> children;
  std::string text;  // character data directly inside the element

  std::string attribute(const std::string &key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  }
  double number(const std::string &key) const { return std::stod(attribute(key)); }

  // Every element below this one, depth first, that `match` accepts.
  std::vector<const XmlElement *> findAll(const std::function<bool(const XmlElement &)> &match) const {
    std::vector<const XmlElement *> found;
    for (const auto &child : children) {
      if (match(*child)) {
        found.push_back(child.get());
      }
      for (const XmlElement *below : child->findAll(match)) {
        found.push_back(below);
      }
    }
    return found;
  }
  std::vector<const XmlElement *> byClass(const std::string &cls) const {
    return findAll([&](const XmlElement &e) { return e.attribute("class") == cls; });
  }
  const XmlElement *byId(const std::string &id) const {
    const auto found = findAll([&](const XmlElement &e) { return e.attribute("id") == id; });
    return found.size() == 1 ? found[0] : nullptr;
  }
  const XmlElement *child(const std::string &elementName) const {
    for (const auto &c : children) {
      if (c->name == elementName) {
        return c.get();
      }
    }
    return nullptr;
  }
};

// The root element; a document that is not well-formed XML fails the test.
std::unique_ptr<XmlElement> ParseXml(const std::string &text) {
  struct State {
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement *> open;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void *data, const XML_Char *name, const XML_Char **attributes) {
        auto &s = *static_cast<State *>(data);
        auto element = std::make_unique<XmlElement>();
        element->name = name;
        for (int i = 0; attributes[i] != nullptr; i += 2) {
          element->attributes[attributes[i]] = attributes[i + 1];
        }
        XmlElement *raw = element.get();
        if (s.open.empty()) {
          s.root = std::move(element);
        } else {
          s.open.back()->children.push_back(std::move(element));
        }
        s.open.push_back(raw);
      },
      [](void *data, const XML_Char *) { static_cast<State *>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void *data, const XML_Char *chars, int length) {
    auto &s = *static_cast<State *>(data);
    if (!s.open.empty()) {
      s.open.back()->text.append(chars, static_cast<size_t>(length));
    }
  });
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!ok) {
    ADD_FAILURE() << "not well-formed XML: " << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                  << XML_GetCurrentLineNumber(parser);
  }
  XML_ParserFree(parser);
  return ok ? std::move(state.root) : nullptr;
}

// --- the chart as a reader sees it ---------------------------------------------

// An axis as its ticks show it: the tick labels' values at their positions.
struct Axis {
  std::vector<std::pair<double, double>> ticks;  // (position, value), in drawing order
  std::string label;

  std::vector<double> values() const {
    std::vector<double> v;
    for (const auto &[position, value] : ticks) {
      v.push_back(value);
    }
    return v;
  }
  // The value at a position, by the line through the first and last tick.
  double valueAt(double position) const {
    const auto &[p0, v0] = ticks.front();
    const auto &[p1, v1] = ticks.back();
    return v0 + (position - p0) * (v1 - v0) / (p1 - p0);
  }
};

Axis ReadAxis(const XmlElement &svg, const std::string &id, const char *coordinate) {
  Axis axis;
  const XmlElement *group = svg.byId(id);
  if (group == nullptr) {
    ADD_FAILURE() << "no axis " << id;
    return axis;
  }
  for (const XmlElement *tick : group->byClass("tick")) {
    const XmlElement *label = tick->child("text");
    axis.ticks.push_back({label->number(coordinate), std::stod(label->text)});
  }
  const auto labels = group->byClass("axis-label");
  if (labels.size() == 1) {
    axis.label = labels[0]->text;
  }
  return axis;
}

struct DrawnCurve {
  std::string name;
  std::vector<boardsim::CurvePoint> line;  // the solid line's vertices
  std::vector<boardsim::CurvePoint> dots;
  std::vector<boardsim::CurvePoint> critical;
  std::vector<boardsim::CurvePoint> toCritical;  // the dotted line's two ends
  std::string dashArray, dashOffset;             // of the solid line
};

struct Chart {
  std::string title;
  Axis x, y;
  std::map<std::string, DrawnCurve> curves;        // by header name
  std::map<std::string, std::string> legendNotes;  // by the legend's header name
  std::vector<std::string> legendNames;            // in legend order
};

Chart ReadChart(const std::string &text) {
  Chart chart;
  const auto svg = ParseXml(text);
  if (svg == nullptr) {
    return chart;
  }
  EXPECT_EQ(svg->name, "svg");
  if (const XmlElement *title = svg->child("title")) {
    chart.title = title->text;
  }
  chart.x = ReadAxis(*svg, "x-axis", "x");
  chart.y = ReadAxis(*svg, "y-axis", "y");
  if (chart.x.ticks.size() < 2 || chart.y.ticks.size() < 2) {
    ADD_FAILURE() << "an axis has fewer than two ticks";
    return chart;
  }
  const auto at = [&](double px, double py) { return boardsim::CurvePoint{chart.x.valueAt(px), chart.y.valueAt(py)}; };

  for (const XmlElement *group : svg->byClass("curve")) {
    DrawnCurve curve;
    curve.name = group->attribute("data-name");
    for (const XmlElement *line : group->byClass("curve-line")) {
      std::istringstream points(line->attribute("points"));
      double px, py;
      char comma;
      while (points >> px >> comma >> py) {
        curve.line.push_back(at(px, py));
      }
      curve.dashArray = line->attribute("stroke-dasharray");
      curve.dashOffset = line->attribute("stroke-dashoffset");
    }
    for (const XmlElement *dot : group->byClass("point")) {
      curve.dots.push_back(at(dot->number("cx"), dot->number("cy")));
    }
    for (const XmlElement *ring : group->byClass("critical")) {
      curve.critical.push_back(at(ring->number("cx"), ring->number("cy")));
    }
    for (const XmlElement *line : group->byClass("to-critical")) {
      curve.toCritical.push_back(at(line->number("x1"), line->number("y1")));
      curve.toCritical.push_back(at(line->number("x2"), line->number("y2")));
    }
    chart.curves[curve.name] = curve;
  }
  for (const XmlElement *entry : svg->byClass("legend-entry")) {
    const auto names = entry->byClass("legend-name");
    const auto notes = entry->byClass("legend-note");
    if (names.size() == 1 && notes.size() == 1) {
      chart.legendNames.push_back(names[0]->text);
      chart.legendNotes[names[0]->text] = notes[0]->text;
    }
  }
  return chart;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// boardsim boot SCENARIO --plot FILE: the chart's text (empty on failure).
std::string PlotOf(const std::string &scenario) {
  const std::string path = ::testing::TempDir() + "/boardsim-plot-" + std::to_string(getpid()) + ".svg";
  const Output run = RunBoardsim("boot " + std::string(SCENARIO_DIR) + "/" + scenario + " --plot " + path);
  EXPECT_EQ(run.exitCode, 0) << run.text;
  const std::string text = ReadFile(path);
  std::remove(path.c_str());
  return text;
}

// Coordinates are written to 1/100 of a unit: a point read back lies within a
// few thousandths of a degree or percent.
constexpr double kCelsiusTolerance = 0.01;
constexpr double kPercentTolerance = 0.01;

void ExpectPoint(const boardsim::CurvePoint &drawn, const boardsim::CurvePoint &expected, const std::string &what) {
  EXPECT_NEAR(drawn.celsius, expected.celsius, kCelsiusTolerance) << what;
  EXPECT_NEAR(drawn.percent, expected.percent, kPercentTolerance) << what;
}

// --- the curves a boot must leave ----------------------------------------------

struct ExpectedCurve {
  std::string name;
  std::array<boardsim::CurvePoint, 4> points;
  boardsim::CurvePoint critical;
};

// A duty on the chip's 0..255 scale, in percent of full duty.
constexpr double Duty(int onChip) { return onChip * 100.0 / 255.0; }

// The fan curves that Scenarios/default.json leaves in the hardware monitor, by
// header, in channel order: the values the plot must show. Written by hand from
// the scenario's settings (the plot must agree with --json too: see
// PlotAgreesWithTheJsonResult).
//
// Every header is in control mode 1 (its output type follows the fitted fan). The
// five fan headers have type-3 fans and preset profile 1: T1 = the type-3 base
// 20 °C, T2 = its base 65 + 5, T3 = 75, T4 = 80; duties 20 % (51 on the chip's
// scale), 70 % (178), 100 % (255), 100 %. The two pump headers have type-2 pumps and
// always run their manual points, lowest first: (30 °C, 70 % = 178), (45 °C, 90 %
// = 229), (60 °C, 100 %), then T4 = 75 °C at 100 %. Every critical point is 125 °C
// at 100 %. (A percentage p is p * 255 / 100 on the chip, truncated.)
std::vector<ExpectedCurve> DefaultScenarioCurves() {
  const std::array<boardsim::CurvePoint, 4> fan = {{{20, Duty(51)}, {70, Duty(178)}, {75, 100}, {80, 100}}};
  const std::array<boardsim::CurvePoint, 4> pump = {{{30, Duty(178)}, {45, Duty(229)}, {60, 100}, {75, 100}}};
  const boardsim::CurvePoint critical = {125, 100};
  return {{"CPU Fan", fan, critical},        {"Chassis Fan 1", fan, critical},  {"Chassis Fan 2", fan, critical},
          {"Radiator Fan 1", fan, critical}, {"Radiator Fan 2", fan, critical}, {"Water Pump+ 1", pump, critical},
          {"Water Pump+ 2", pump, critical}};
}

// The curves of boardsim's --json result for the scenario, by header, in channel
// order; their duties in exact percent of the chip's scale.
std::vector<ExpectedCurve> JsonCurves(const std::string &scenario) {
  const SeparateOutput run = RunBoardsimSeparately("boot " + std::string(SCENARIO_DIR) + "/" + scenario + " --json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  const auto point = [](const nlohmann::json &p) {
    return boardsim::CurvePoint{p.at("temperature").get<double>(), Duty(p.at("dutyRaw").get<int>())};
  };
  std::vector<ExpectedCurve> curves;
  for (const nlohmann::json &channel : result.at("fans").at("channels")) {
    ExpectedCurve curve{channel.at("header").get<std::string>(), {}, point(channel.at("critical"))};
    for (size_t i = 0; i < 4; ++i) {
      curve.points[i] = point(channel.at("curve").at(i));
    }
    curves.push_back(curve);
  }
  return curves;
}

// --- tests -----------------------------------------------------------------------

// The chart shows what the result reports, on scenarios with preset, tuned,
// manual and full-speed curves.
TEST(FanCurvePlot, PlotAgreesWithTheJsonResult) {
  for (const char *scenario : {"default.json", "tuned.json", "tuned-silent.json", "full-speed.json", "pch-lp.json"}) {
    SCOPED_TRACE(scenario);
    const Chart chart = ReadChart(PlotOf(scenario));
    const std::vector<ExpectedCurve> reported = JsonCurves(scenario);
    ASSERT_EQ(reported.size(), 7u);
    ASSERT_EQ(chart.curves.size(), reported.size());
    for (const ExpectedCurve &want : reported) {
      SCOPED_TRACE(want.name);
      ASSERT_EQ(chart.curves.count(want.name), 1u);
      const DrawnCurve &drawn = chart.curves.at(want.name);
      ASSERT_EQ(drawn.dots.size(), 4u);
      for (size_t i = 0; i < 4; ++i) {
        ExpectPoint(drawn.dots[i], want.points[i], "dot " + std::to_string(i + 1));
      }
      ASSERT_EQ(drawn.critical.size(), 1u);
      ExpectPoint(drawn.critical[0], want.critical, "critical point");
    }
  }
}

TEST(FanCurvePlot, DefaultScenarioShowsEveryChannelsCurveWhereItsSettingsPutIt) {
  const Chart chart = ReadChart(PlotOf("default.json"));

  EXPECT_EQ(chart.title, "Fan curves: default");
  // Axes with their units, ticks every 10 °C up to the first beyond 125 °C and
  // every 10 % up to 100 %.
  EXPECT_EQ(chart.x.label, "Temperature (°C)");
  EXPECT_EQ(chart.y.label, "Duty (% of full speed)");
  EXPECT_EQ(chart.x.values(), (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130}));
  EXPECT_EQ(chart.y.values(), (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

  const auto expected = DefaultScenarioCurves();
  ASSERT_EQ(chart.curves.size(), expected.size());
  std::vector<std::string> names;
  for (const ExpectedCurve &want : expected) {
    names.push_back(want.name);
    SCOPED_TRACE(want.name);
    ASSERT_EQ(chart.curves.count(want.name), 1u);
    const DrawnCurve &drawn = chart.curves.at(want.name);
    ASSERT_EQ(drawn.line.size(), 4u);
    ASSERT_EQ(drawn.dots.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      ExpectPoint(drawn.line[i], want.points[i], "line vertex " + std::to_string(i + 1));
      ExpectPoint(drawn.dots[i], want.points[i], "dot " + std::to_string(i + 1));
    }
    ASSERT_EQ(drawn.critical.size(), 1u);
    ExpectPoint(drawn.critical[0], want.critical, "critical point");
    ASSERT_EQ(drawn.toCritical.size(), 2u);
    ExpectPoint(drawn.toCritical[0], want.points[3], "dotted line start");
    ExpectPoint(drawn.toCritical[1], want.critical, "dotted line end");
  }
  EXPECT_EQ(chart.legendNames, names);
}

TEST(FanCurvePlot, SharedCurvesStayVisibleAndTheLegendSaysSo) {
  const Chart chart = ReadChart(PlotOf("default.json"));

  // The five fan headers share one curve: each draws a 10-unit stripe of every
  // 50, at its own place, so all five colours show along the line.
  const std::vector<std::pair<std::string, std::string>> fans = {{"CPU Fan", "0"},
                                                                 {"Chassis Fan 1", "-10"},
                                                                 {"Chassis Fan 2", "-20"},
                                                                 {"Radiator Fan 1", "-30"},
                                                                 {"Radiator Fan 2", "-40"}};
  for (const auto &[name, offset] : fans) {
    SCOPED_TRACE(name);
    EXPECT_EQ(chart.curves.at(name).dashArray, "10 40");
    EXPECT_EQ(chart.curves.at(name).dashOffset, offset);
  }
  const std::map<std::string, std::string> notes = {{"CPU Fan", "critical point 125 °C at 100 %"},
                                                     {"Chassis Fan 1", "same curve as CPU Fan"},
                                                     {"Chassis Fan 2", "same curve as CPU Fan"},
                                                     {"Radiator Fan 1", "same curve as CPU Fan"},
                                                     {"Radiator Fan 2", "same curve as CPU Fan"},
                                                     {"Water Pump+ 1", "critical point 125 °C at 100 %"},
                                                     {"Water Pump+ 2", "same curve as Water Pump+ 1"}};
  EXPECT_EQ(chart.legendNotes, notes);
}

// tuned-silent runs the CPU fan at full speed: the full-duty curve (0 °C, then
// 100 °C three times, every duty 100 %) lies flat along 100 %, and the legend says
// "full speed". Its other headers follow curves and are not called so.
TEST(FanCurvePlot, FullSpeedChannelIsAFlatLineNamedInTheLegend) {
  const Chart chart = ReadChart(PlotOf("tuned-silent.json"));

  EXPECT_EQ(chart.title, "Fan curves: tuned-silent (after the S3 resume)");
  const DrawnCurve &cpu = chart.curves.at("CPU Fan");
  const std::array<boardsim::CurvePoint, 4> fullDuty = {{{0, 100}, {100, 100}, {100, 100}, {100, 100}}};
  ASSERT_EQ(cpu.line.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    ExpectPoint(cpu.line[i], fullDuty[i], "vertex " + std::to_string(i + 1));
  }
  EXPECT_EQ(chart.legendNotes.at("CPU Fan"), "full speed");
  for (const char *other : {"Chassis Fan 1", "Chassis Fan 2", "Water Pump+ 1"}) {
    EXPECT_EQ(chart.legendNotes.at(other).find("full speed"), std::string::npos) << other;
  }
}

TEST(FanCurvePlot, ReportIsTheSameWithOrWithoutThePlot) {
  const std::string scenario = std::string(SCENARIO_DIR) + "/default.json";
  const std::string path = ::testing::TempDir() + "/boardsim-plot-report-" + std::to_string(getpid()) + ".svg";

  const SeparateOutput without = RunBoardsimSeparately("boot " + scenario);
  const SeparateOutput with = RunBoardsimSeparately("boot " + scenario + " --plot " + path);
  std::remove(path.c_str());

  EXPECT_EQ(with.exitCode, 0);
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err, "");
}

TEST(FanCurvePlot, PlotFileThatCannotBeWrittenFailsTheRun) {
  const Output run =
      RunBoardsim("boot " + std::string(SCENARIO_DIR) + "/default.json --plot /nonexistent-folder/curves.svg");

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.text.find("boardsim: cannot write plot file /nonexistent-folder/curves.svg"), std::string::npos)
      << run.text;
}

// The chart made directly from channels of the test's own.
std::string Plot(const std::string &title, const std::vector<boardsim::PlotChannel> &channels) {
  std::ostringstream out;
  boardsim::WriteFanCurvePlot(out, title, channels);
  return out.str();
}

const std::array<boardsim::CurvePoint, 4> kRisingCurve = {{{30, 20}, {50, 40}, {60, 80}, {70, 100}}};

TEST(FanCurvePlotWriter, TitleAndHeaderNamesAreWrittenAsXmlText) {
  const Chart chart = ReadChart(Plot("Q&A <hot> \"fans\" 'test'", {{0, "Fan & <Pump>", kRisingCurve, {90, 100}}}));

  EXPECT_EQ(chart.title, "Q&A <hot> \"fans\" 'test'");
  EXPECT_EQ(chart.curves.count("Fan & <Pump>"), 1u);
  EXPECT_EQ(chart.legendNames, std::vector<std::string>{"Fan & <Pump>"});
}

// Each channel's legend note says how it runs: a curve (where its critical point
// is), full duty at every point, the chip's power-on zeros (nothing programmed),
// or a curve an earlier channel already has.
TEST(FanCurvePlotWriter, LegendNotesSayHowEachChannelRuns) {
  const std::array<boardsim::CurvePoint, 4> fullDuty = {{{0, 100}, {100, 100}, {100, 100}, {100, 100}}};
  const std::array<boardsim::CurvePoint, 4> zeros = {};
  const Chart chart = ReadChart(Plot("notes", {{0, "A", kRisingCurve, {90, 100}},
                                               {1, "B", fullDuty, {125, 100}},
                                               {2, "C", zeros, {0, 0}},
                                               {3, "D", zeros, {0, 0}},
                                               {4, "E", kRisingCurve, {90, 100}}}));

  EXPECT_EQ(chart.legendNames, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  const std::map<std::string, std::string> notes = {{"A", "critical point 90 °C at 100 %"},
                                                     {"B", "full speed"},
                                                     {"C", "no curve programmed"},
                                                     {"D", "no curve programmed"},
                                                     {"E", "same curve as A"}};
  EXPECT_EQ(chart.legendNotes, notes);
}

// A critical point at 200 °C: the axis runs in 20 °C ticks up to the first beyond
// it, and the ring lies inside the plot.
TEST(FanCurvePlotWriter, TemperatureAxisReachesTheHottestPoint) {
  const Chart chart = ReadChart(Plot("hot", {{0, "Fan", kRisingCurve, {200, 100}}}));

  EXPECT_EQ(chart.x.values(), (std::vector<double>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220}));
  ASSERT_EQ(chart.curves.at("Fan").critical.size(), 1u);
  ExpectPoint(chart.curves.at("Fan").critical[0], {200, 100}, "critical point");
  for (size_t i = 0; i < 4; ++i) {
    ExpectPoint(chart.curves.at("Fan").line[i], kRisingCurve[i], "vertex " + std::to_string(i + 1));
  }
  EXPECT_EQ(chart.legendNotes.at("Fan"), "critical point 200 °C at 100 %");
}

}  // namespace
