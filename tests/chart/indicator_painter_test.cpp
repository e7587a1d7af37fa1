#include "chart/indicator_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"

namespace hx {
namespace {

using Op = RecordingCanvas::Op;

// x = 10 * bar, y = 1000 - 10 * value.
class StandInTime : public TimeMapping {
 public:
  StandInTime(int first, int last) : first_(first), last_(last) {}
  int BarToX(int bar) const override { return 10 * bar; }
  // Rounds to the nearest bar: x = 14 gives floor(1.9) = 1.
  int XToBar(int x) const override { return static_cast<int>(std::floor((x + 5) / 10.0)); }
  int HalfBodyWidth() const override { return 3; }
  double PixelsPerBar() const override { return 10; }
  int FirstVisible() const override { return first_; }
  int LastVisible() const override { return last_; }

 private:
  int first_, last_;
};

class StandInValue : public ValueMapping {
 public:
  // Value 10 maps to y 900 and value 20 to y 800; rounding keeps fractional values on whole
  // pixels.
  int ValueToY(double v) const override { return static_cast<int>(std::floor(1000 - 10 * v + 0.5)); }
  double YToValue(int y) const override { return (1000 - y) / 10.0; }
};

constexpr Colour kBack = 1, kText = 2, kUp = 3, kDown = 5;
// This is the colour that COLORRED gives in these tests, as the palette test expects.
constexpr Colour kRed = 0x0000FF;

IndicatorColours TestColours() {
  IndicatorColours c;
  c.back = kBack;
  c.text = kText;
  c.up = kUp;
  c.down = kDown;
  c.axisLine = 6;
  // Palette entry i is 100 + i, so a line's colour minus 100 is its position in the palette.
  for (int i = 0; i < 16; ++i) c.palette[static_cast<size_t>(i)] = 100 + static_cast<Colour>(i);
  return c;
}

// 2024-01-02 15:00 Asia/Shanghai, then one bar a day.
constexpr int32_t kFirstDay = 1704178800;

// Opens default to the closes; high and low are the larger and smaller of open and close, and bars
// are one day apart.
KLineSeries Bars(const std::vector<float>& closes, const std::vector<float>& opens = {}) {
  KLineSeries s(kPeriodDay, 0);
  for (size_t i = 0; i < closes.size(); ++i) {
    KLineRecord r;
    r.time = kFirstDay + static_cast<int32_t>(i) * 86400;
    r.close = closes[i];
    r.open = opens.empty() ? closes[i] : opens[i];
    r.high = std::max(r.open, r.close);
    r.low = std::min(r.open, r.close);
    r.volume = 100;
    s.Append(r);
  }
  return s;
}

struct Param {
  std::string name;
  float value;
};

std::unique_ptr<CFormula> Compile(const std::string& text, const std::string& name = "T",
                                  const std::vector<Param>& params = {}, int kind = kFormulaIndicator) {
  std::unique_ptr<CFormula> f = CreateFormula(kind);
  f->name = name;
  f->source = text;
  f->paramCount = static_cast<int32_t>(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    f->paramNames[i] = params[i].name;
    f->params[i] = {params[i].value, -1000, 1000, 1};
  }
  const CompileResult r = CompileFormula(*f, {});
  // The formula is returned even if it failed to compile; only the expectation reports the
  // failure.
  EXPECT_EQ(r.code, 0) << "compiling " << text;
  return f;
}

const InstrumentInfo* Instrument() {
  // Built once on first use and shared by every evaluation.
  static InstrumentInfo inst = [] {
    InstrumentInfo i;
    i.SetCode("TEST");
    return i;
  }();
  return &inst;
}

// A pane holding the given formulas, evaluated over the series.
struct Pane {
  std::vector<std::unique_ptr<CFormula>> formulas;
  ChartPaneContent content{TestColours()};
  KLineSeries series;

  Pane(const std::vector<std::string>& texts, const KLineSeries& s, int period = kPeriodDay) : series(s) {
    for (const std::string& t : texts) {
      formulas.push_back(Compile(t));
      content.Add(formulas.back().get());
    }
    // The series' period is set before evaluation, so the instance and the series agree.
    series.period = period;
    content.EvaluateAll(Instrument(), series.bars.data(), series.count, period);
  }
};

// Drawing records as short strings: op, then points as "x,y".
std::vector<std::string> Shapes(const RecordingCanvas& c) {
  std::vector<std::string> out;
  for (const RecordingCanvas::Record& r : c.records) {
    std::string s;
    switch (r.op) {
      case Op::kLine: s = "L"; break;
      case Op::kPolyline: s = "PL"; break;
      case Op::kPolygon: s = "PG"; break;
      case Op::kRectangle: s = "R"; break;
      case Op::kEllipse: s = "E"; break;
      case Op::kPixel: s = "P"; break;
      case Op::kText: s = "T"; break;
      default: s = "?"; break;
    }
    for (const Point& p : r.points) s += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    if (r.op == Op::kText) s += " " + r.text;
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> Painted(Pane& pane, int first, int last) {
  RecordingCanvas canvas;
  pane.content.Paint(canvas, StandInTime(first, last), StandInValue(), TestColours(), &pane.series,
                     {0, 0, 200, 100});
  return Shapes(canvas);
}

// Lines without a colour take palette entries in order across the pane's formulas: A 100, B 101, D
// 102; R keeps red. EvaluateAll starts the count again at 100, while EvaluateOne carries on from
// 103, giving formula 0 the colours 103 and 104.
TEST(IndicatorPainter, LinesWithoutColourTakeThePaletteInOrderAndAgainAfterReevaluation) {
  Pane pane({"A:C;B:C*2;R:C*3,COLORRED;", "D:C;"}, Bars({1, 2, 3}));
  auto colours = [&] {
    std::vector<Colour> out;
    for (size_t i = 0; i < pane.content.size(); ++i)
      for (const LinePainter& p : pane.content.at(i).painters) out.push_back(p.colour);
    return out;
  };
  EXPECT_EQ(colours(), (std::vector<Colour>{100, 101, kRed, 102}));
  // A new period evaluates the whole pane: the count starts again.
  pane.content.EvaluateAll(Instrument(), pane.series.bars.data(), pane.series.count, kPeriodMin5);
  EXPECT_EQ(colours(), (std::vector<Colour>{100, 101, kRed, 102}));
  // One formula alone (a parameter change) continues the count.
  pane.content.EvaluateOne(0, Instrument(), pane.series.bars.data(), pane.series.count, kPeriodDay);
  EXPECT_EQ(colours(), (std::vector<Colour>{103, 104, kRed, 102}));
}

// The 16th line (index 15) gets 115 and the 17th wraps back to 100.
TEST(IndicatorPainter, PaletteWrapsAfterTheSixteenthColour) {
  std::string text;
  for (int i = 0; i < 17; ++i) text += "A" + std::to_string(i) + ":C+" + std::to_string(i) + ";";
  Pane pane({text}, Bars({1, 2}));
  const std::vector<LinePainter>& p = pane.content.at(0).painters;
  ASSERT_EQ(p.size(), 17u);
  EXPECT_EQ(p[15].colour, 115u);
  EXPECT_EQ(p[16].colour, 100u);
}

TEST(IndicatorPainter, PenWidthFromThicknessCode) {
  struct Case {
    int code, width;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {6, 3}, {7, 3}, {16, 8}};
  for (const Case& c : cases) EXPECT_EQ(PenWidthForThickness(c.code), c.width) << c.code;
}

TEST(IndicatorPainter, LineThick3IsPaintedThreePixelsWide) {
  Pane pane({"A:C,LINETHICK3;"}, Bars({10, 20}));
  RecordingCanvas canvas;
  pane.content.Paint(canvas, StandInTime(0, 1), StandInValue(), TestColours(), &pane.series, {0, 0, 200, 100});
  // The first record is a pixel at the first point; the second is the polyline.
  ASSERT_EQ(canvas.records.size(), 2u);
  EXPECT_EQ(canvas.records[1].op, Op::kPolyline);
  EXPECT_EQ(canvas.records[1].penWidth, 3);
  EXPECT_EQ(canvas.records[1].pen, 100u);
}

// A plain line draws a pixel at its first point, then a polyline. STICK draws from the zero line
// at y 1000 to the value: for C - 20 at bar 0, that is -10, or y 1100. LINESTICK draws the sticks,
// then the polyline. CROSSDOT draws two 4-pixel strokes, CIRCLEDOT an ellipse box, and POINTDOT
// one pixel.
TEST(IndicatorPainter, StylesPaintAtBarCentres) {
  struct Case {
    const char* text;
    std::vector<float> closes;
    std::vector<std::string> shapes;
  } cases[] = {
      {"A:C;", {10, 20, 30}, {"P 0,900", "PL 0,900 10,800 20,700"}},
      {"A:C-20,STICK;", {10, 20, 30}, {"L 0,1000 0,1100", "L 10,1000 10,1000", "L 20,1000 20,900"}},
      {"A:C-20,LINESTICK;",
       {10, 30},
       {"L 0,1000 0,1100", "L 10,1000 10,900", "PL 0,1100 10,900"}},
      // Half-width floor(floor(10 * 0.75) / 2) = 3, rectangles inclusive of x + 3 and y0.
      {"A:C,VOLSTICK;", {10, 20, 15}, {"R -3,900 4,1001", "R 7,800 14,1001", "R 17,850 24,1001"}},
      {"A:C,CROSSDOT;", {10}, {"L 0,898 0,902", "L -2,900 2,900"}},
      {"A:C,CIRCLEDOT;", {10}, {"E -2,898 3,903"}},
      {"A:C,POINTDOT;", {10}, {"P 0,900"}},
  };
  for (const Case& c : cases) {
    Pane pane({c.text}, Bars(c.closes));
    EXPECT_EQ(Painted(pane, 0, static_cast<int>(c.closes.size()) - 1), c.shapes) << c.text;
  }
}

// The stick values are -10, 0 and 10: values at or below zero get the down pen, positive ones the
// up pen.
TEST(IndicatorPainter, StickColoursAndVolumeStickFill) {
  Pane sticks({"A:C-20,COLORSTICK;"}, Bars({10, 20, 30}));
  RecordingCanvas canvas;
  sticks.content.Paint(canvas, StandInTime(0, 2), StandInValue(), TestColours(), &sticks.series, {});
  ASSERT_EQ(canvas.records.size(), 3u);
  EXPECT_EQ(canvas.records[0].pen, kDown);  // -10
  EXPECT_EQ(canvas.records[1].pen, kDown);  // 0
  EXPECT_EQ(canvas.records[2].pen, kUp);    // 10

  Pane vol({"A:C,VOLSTICK;"}, Bars({10, 20, 15}));
  RecordingCanvas v;
  // From bar 1: the first visible bar counts as rising even though the view starts there.
  vol.content.Paint(v, StandInTime(1, 2), StandInValue(), TestColours(), &vol.series, {});
  ASSERT_EQ(v.records.size(), 2u);
  EXPECT_EQ(v.records[0].pen, kUp);
  EXPECT_EQ(v.records[0].brush, kBack);
  EXPECT_EQ(v.records[1].pen, kDown);
  EXPECT_EQ(v.records[1].brush, kDown);
}

TEST(IndicatorPainter, PaintsOnlyTheVisibleValidBars) {
  // MA(C,2) has no value at bar 0.
  Pane pane({"A:MA(C,2);"}, Bars({10, 20, 30, 40}));
  // The first valid value is (10 + 20) / 2 = 15 at bar 1, so drawing starts at x 10, y 850; a view
  // past the data draws nothing.
  EXPECT_EQ(Painted(pane, 0, 2), (std::vector<std::string>{"P 10,850", "PL 10,850 20,750"}));
  EXPECT_EQ(Painted(pane, 2, 3), (std::vector<std::string>{"P 20,750", "PL 20,750 30,650"}));
  EXPECT_TRUE(Painted(pane, 5, 8).empty());
}

// At 10 pixels a bar: width 0.5 gives a single line; width 10 gives a rectangle from x 5 to 16,
// where the right edge is inclusive; width 20 draws the same as 10; width 4 with the empty flag
// gives a hollow box from 8 to 13, filled with the background; equal prices give a flat line from
// 5 to 15.
TEST(IndicatorPainter, StickLineWidthRules) {
  // Close 20 over open 10 on every bar: y 800 .. 900.
  const KLineSeries bars = Bars({20, 20}, {10, 10});
  struct Case {
    const char* text;
    std::vector<std::string> shapes;
    Colour brush;
  } cases[] = {
      {"STICKLINE(1,C,O,0.5,0),COLORRED;", {"L 10,800 10,900"}, kRed},
      {"STICKLINE(1,C,O,10,0),COLORRED;", {"R 5,800 16,901"}, kRed},
      {"STICKLINE(1,C,O,20,0),COLORRED;", {"R 5,800 16,901"}, kRed},
      {"STICKLINE(1,C,O,4,1),COLORRED;", {"R 8,800 13,901"}, kBack},
      {"STICKLINE(1,C,C,10,0),COLORRED;", {"L 5,800 15,800"}, kRed},
  };
  for (const Case& c : cases) {
    Pane pane({c.text}, bars);
    RecordingCanvas canvas;
    pane.content.Paint(canvas, StandInTime(1, 1), StandInValue(), TestColours(), &pane.series, {});
    EXPECT_EQ(Shapes(canvas), c.shapes) << c.text;
    ASSERT_FALSE(canvas.records.empty());
    EXPECT_EQ(canvas.records[0].pen, kRed) << c.text;
    if (canvas.records[0].op == Op::kRectangle) {
      EXPECT_TRUE(canvas.records[0].hasBrush);
      EXPECT_EQ(canvas.records[0].brush, c.brush) << c.text;
    }
  }
}

// y 880 is value 12 and y 850 is value 15. In the extended case the slope is (15 - 12) / 2 = 1.5 a
// bar, so at bar 6 the value is 12 + 1.5 × 5 = 19.5, or y 805.
TEST(IndicatorPainter, DrawLineScan) {
  struct Case {
    const char* text;
    std::vector<float> closes;
    int lastVisible;
    std::vector<std::string> shapes;
  } cases[] = {
      // Start at bar 1 (12), end at bar 3 (15); the start at bar 5 finds no end.
      {"DRAWLINE(C=12,C,C=15,C,0);", {10, 12, 11, 15, 13, 12, 11}, 6, {"L 10,880 30,850"}},
      // Extended with slope 1.5 a bar to bar 6: 19.5.
      {"DRAWLINE(C=12,C,C=15,C,1);", {10, 12, 11, 15, 13, 12, 11}, 6, {"L 10,880 60,805"}},
      // The end may lie on the start bar itself.
      {"DRAWLINE(C>11,C,C>11,C,0);", {10, 12, 10}, 2, {"L 10,880 10,880"}},
      // COND2 holds only before COND1: nothing.
      {"DRAWLINE(C=12,C,C=15,C,0);", {10, 15, 12, 11}, 3, {}},
      // The end lies beyond the last visible bar: nothing.
      {"DRAWLINE(C=12,C,C=15,C,0);", {10, 12, 11, 15}, 2, {}},
      // Two segments, the scan going on after the first end; a start left of the view still draws.
      {"DRAWLINE(C=12,C,C=15,C,0);", {12, 15, 12, 11, 15}, 4, {"L 0,880 10,850", "L 20,880 40,850"}},
  };
  for (const Case& c : cases) {
    Pane pane({c.text}, Bars(c.closes));
    EXPECT_EQ(Painted(pane, 0, c.lastVisible), c.shapes) << c.text;
  }
  // The view starts at bar 1, but the start at bar 0 still draws from x 0.
  Pane left({"DRAWLINE(C=12,C,C=15,C,0);"}, Bars({12, 11, 15, 11}));
  EXPECT_EQ(Painted(left, 1, 3), (std::vector<std::string>{"L 0,880 20,850"}));
}

// POLYLINE joins only the bars where the condition holds, here 20 at bar 1 and 40 at bar 3.
// DRAWTEXT and DRAWNUMBER draw a pixel at the point, then text a few pixels away; DRAWNUMBER shows
// 40 / 3 to 2 decimals.
TEST(IndicatorPainter, OtherDrawingFunctions) {
  struct Case {
    const char* text;
    std::vector<std::string> shapes;
  } cases[] = {
      {"POLYLINE(C>10,C);", {"PL 10,800 30,600"}},
      {"DRAWTEXT(C>30,C,'ab');", {"P 30,600", "T 32,602 ab"}},
      {"DRAWNUMBER(C>30,C,C/3,2);", {"P 30,600", "T 33,600 13.33"}},
      // Icon 8 + (4 mod 3) = 9 stands in as an arrow down in the box from (x - 7, y).
      {"DRAWICON(C>30,C,4);", {"PG 30,613 36,607 32,607 32,601 28,601 28,607 24,607"}},
  };
  for (const Case& c : cases) {
    Pane pane({c.text}, Bars({10, 20, 5, 40}));
    EXPECT_EQ(Painted(pane, 0, 3), c.shapes) << c.text;
  }
}

// COST only works on day bars, so on 5-minute bars the first formula fails and has no painters.
// Its error text is drawn first, in the text colour, and uses the name set after evaluation, so
// the name is read when painting.
TEST(IndicatorPainter, DayOnlyFormulaOnFiveMinutesShowsItsError) {
  Pane pane({"A:COST(50);", "B:C;"}, Bars({10, 20}), kPeriodMin5);
  pane.formulas[0]->name = "CST";
  const FormulaInstance& first = pane.content.at(0);
  ASSERT_NE(first.error, 0);
  EXPECT_TRUE(first.painters.empty());
  RecordingCanvas canvas;
  pane.content.Paint(canvas, StandInTime(0, 1), StandInValue(), TestColours(), &pane.series, {0, 0, 200, 100});
  ASSERT_FALSE(canvas.records.empty());
  const RecordingCanvas::Record& text = canvas.records[0];
  EXPECT_EQ(text.op, Op::kText);
  EXPECT_EQ(text.text, "CST指标" + RunCodeMessage(first.error));
  EXPECT_EQ(text.points[0], (Point{100, 42}));
  EXPECT_EQ(text.textColour, kText);
  // The other formula is still drawn.
  EXPECT_EQ(canvas.records.back().op, Op::kPolyline);
}

// Each case gives the range over bars first to last. Reference lines widen it to 20..80, a flat
// line of 5 is padded to 4.8..5.2, DRAWTEXT's 200 and DRAWLINE's end 20 × 20 = 400 count, and
// STICKLINE covers both prices, -20 to 20.
TEST(IndicatorPainter, Ranges) {
  auto withLines = [](std::unique_ptr<CFormula> f, std::vector<float> lines) {
    static_cast<CIndicator&>(*f).referenceLines = std::move(lines);
    return f;
  };
  struct Case {
    const char* text;
    std::vector<float> closes;
    std::vector<float> axisLines;
    int first, last;
    double minimum, maximum;
  } cases[] = {
      {"A:C;B:C*2;", {1, 2, 3, 4}, {}, 1, 2, 2, 6},
      {"A:C;", {1, 30, 40, 4}, {20, 80}, 1, 2, 20, 80},
      {"A:C;", {5, 5}, {}, 0, 1, 4.8, 5.2},
      {"A:C;", {200, 200}, {}, 0, 1, 195, 205},
      {"A:C;DRAWTEXT(C>15,C*10,'x');", {10, 20}, {}, 0, 1, 10, 200},
      {"A:C;STICKLINE(C>15,C,-C,5,0);", {10, 20}, {}, 0, 1, -20, 20},
      {"A:C;DRAWLINE(C>15,C*10,C>15,C*20,0);", {10, 20}, {}, 0, 1, 10, 400},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CFormula> f = withLines(Compile(c.text), c.axisLines);
    FormulaInstance inst(f.get());
    KLineSeries s = Bars(c.closes);
    // counter starts at 0 and is passed by reference to Evaluate together with the palette.
    int counter = 0;
    inst.Evaluate(Instrument(), s.bars.data(), s.count, kPeriodDay, TestColours().palette, counter);
    const std::optional<ValueRange> r = inst.Range(c.first, c.last);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_NEAR(r->minimum, c.minimum, 1e-5) << c.text;
    EXPECT_NEAR(r->maximum, c.maximum, 1e-5) << c.text;
  }
}

TEST(IndicatorPainter, PaneRangeMergesInstancesAndIgnoresEmptyOnes) {
  Pane pane({"A:C;", "B:C*10;"}, Bars({1, 2, 3}));
  // A spans 1 to 2 and B 10 to 20 over bars 0 and 1, so the merged range is 1 to 20; past the data
  // every instance is empty and no range is returned.
  EXPECT_EQ(pane.content.Range(0, 1), (ValueRange{1, 20}));
  EXPECT_FALSE(pane.content.Range(5, 9).has_value());
  EXPECT_EQ(pane.content.at(0).Range(5, 9), std::nullopt);
}

// A pane with no formulas has no ticks. Labels show the whole-number part, so 50.7 reads "50",
// while the tick value stays 50.7.
TEST(IndicatorPainter, AxisLinesBecomeTicks) {
  std::unique_ptr<CFormula> f = Compile("A:C;");
  static_cast<CIndicator&>(*f).referenceLines = {20, 50.7f, -80};
  ChartPaneContent pane(TestColours());
  EXPECT_TRUE(pane.AxisLineTicks().empty());
  pane.Add(f.get());
  const std::vector<AxisLineTick> ticks = pane.AxisLineTicks();
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[0].label, "20");
  EXPECT_EQ(ticks[1].label, "50");
  EXPECT_EQ(ticks[2].label, "-80");
  EXPECT_FLOAT_EQ(static_cast<float>(ticks[1].value), 50.7f);
}

// Each value keeps five significant digits, so 1234.56 gives "1234.6" and 12345.6 gives "12346";
// negatives are formatted like positives, and zero gives "0.0000".
TEST(IndicatorPainter, ValueFormatByMagnitude) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.23456, "1.2346"}, {12.3456, "12.346"}, {123.456, "123.46"}, {1234.56, "1234.6"},
               {12345.6, "12346"},  {-5, "-5.0000"},     {-250.5, "-250.50"}, {0, "0.0000"}};
  for (const Case& c : cases) EXPECT_EQ(FormatIndicatorValue(c.v), c.text) << c.v;
}

// A named line gives "name:value" to 3 decimals, and an unnamed one gives only the value. A bar
// without a value, such as bar 0 of MA(C,2), or a bar past the data, gives an empty text.
TEST(IndicatorPainter, ValueTextOfALine) {
  Pane pane({"AV:MA(C,2);C*2;"}, Bars({10, 20, 30}));
  const std::vector<LinePainter>& p = pane.content.at(0).painters;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(ValueText(p[0], 1), "AV:15.000");
  EXPECT_EQ(ValueText(p[0], 0), "");
  EXPECT_EQ(ValueText(p[0], 3), "");
  EXPECT_EQ(ValueText(p[1], 2), "60.000");
}

// At bar 2, A = (20 + 30) / 2 = 25 and B = 30 + 10 = 40, and the title head lists the parameters.
// At 6 pixels a character, "TT(2,10)" is 48 pixels wide, so the next piece starts 48 + 3 further
// right; "A:25.000" is also 8 characters, so B starts at 56 + 48 + 3.
TEST(IndicatorPainter, TitleLine) {
  std::unique_ptr<CFormula> f = Compile("A:MA(C,N);B:C+M;", "TT", {{"N", 2}, {"M", 10}});
  ChartPaneContent pane(TestColours());
  pane.Add(f.get());
  KLineSeries s = Bars({10, 20, 30});
  pane.EvaluateAll(Instrument(), s.bars.data(), s.count, kPeriodDay);
  const auto pieces = pane.at(0).TitlePieces(2, kText);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "TT(2,10)");
  EXPECT_EQ(pieces[0].colour, kText);
  EXPECT_EQ(pieces[1].text, "A:25.000");
  EXPECT_EQ(pieces[1].colour, 100u);
  EXPECT_EQ(pieces[2].text, "B:40.000");
  EXPECT_EQ(pieces[2].colour, 101u);

  RecordingCanvas canvas;  // 6 pixels a character
  pane.DrawTitle(canvas, {5, 3, 300, 15}, 2, TestColours());
  ASSERT_EQ(canvas.records.size(), 3u);
  EXPECT_EQ(canvas.records[0].points[0], (Point{5, 3}));
  EXPECT_EQ(canvas.records[1].points[0], (Point{5 + 48 + 3, 3}));
  EXPECT_EQ(canvas.records[2].points[0], (Point{56 + 48 + 3, 3}));
  EXPECT_EQ(canvas.records[2].textColour, 101u);
}

// DRAWTEXT at index 0 never counts as a hit, so hits on the line fall to index 1 and hits on the
// stick to index 2. Bar 1's stick runs at x 10 from y 1000 to 800: x 11 hits it and x 13 misses.
TEST(IndicatorPainter, HitTesting) {
  Pane pane({"DRAWTEXT(1,C,'x');", "A:C;", "S:C,STICK;"}, Bars({10, 20, 30}));
  const StandInTime time(0, 2);
  const StandInValue value;
  struct Case {
    Point p;
    std::optional<IndicatorHit> hit;
  } cases[] = {
      {{10, 800}, IndicatorHit{1, 0}},  // on a point (drawings underneath never hit)
      {{14, 804}, IndicatorHit{1, 0}},  // within 5 of the point
      {{15, 750}, IndicatorHit{1, 0}},  // on the segment from bar 1 to bar 2
      {{14, 700}, std::nullopt},         // about 6 pixels off that segment
      {{11, 950}, IndicatorHit{2, 0}},  // on the stick of bar 1
      {{13, 950}, std::nullopt},         // 3 pixels beside it
      {{40, 600}, std::nullopt},         // beyond the last bar
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pane.content.HitTest(c.p, time, value), c.hit) << c.p.x << "," << c.p.y;
  }
}

TEST(IndicatorPainter, CopyDataText) {
  Pane pane({"A:C;B:MA(C,2);"}, Bars({10, 20, 30}));
  // Columns are separated by tabs and rows end in CRLF. Day bars show only the date and 5-minute
  // bars add the time; a bar without a value, such as bar 0 of B, leaves its cell empty.
  EXPECT_EQ(pane.content.CopyDataText(pane.series, 0, 1, kPeriodDay),
            "日期\tA\tB\r\n"
            "2024/01/02\t10.000\t\r\n"
            "2024/01/03\t20.000\t15.000\r\n");
  EXPECT_EQ(pane.content.CopyDataText(pane.series, 2, 2, kPeriodMin5),
            "日期\tA\tB\r\n"
            "2024/01/04 15:00\t30.000\t25.000\r\n");
}

// Markers are centred at (50, 50), 3 pixels to each side and 4 up and down. Shape 8 is an
// inclusive rectangle filled in the pen colour, 13 is filled with the background, and shapes 6 and
// 99 draw nothing.
TEST(IndicatorPainter, MarkerShapes) {
  struct Case {
    int shape;
    std::vector<std::string> shapes;
  } cases[] = {
      {0, {"PG 50,46 53,50 51,50 51,54 49,54 49,50 47,50"}},
      {2, {"PG 50,46 53,54 47,54"}},
      {5, {"PG 50,54 47,46 53,46"}},
      {7, {"PG 47,46 47,54 50,50"}},
      {8, {"R 47,46 54,55"}},
      {11, {"L 47,46 53,54", "L 47,54 53,46"}},
      {13, {"PG 47,50 50,46 53,50 50,54"}},
      {14, {"P 50,50"}},
      {6, {}},
      {99, {}},
  };
  for (const Case& c : cases) {
    RecordingCanvas canvas;
    DrawMarker(canvas, c.shape, 50, 50, 3, 4, kRed, 1, c.shape == 8, kBack);
    EXPECT_EQ(Shapes(canvas), c.shapes) << c.shape;
    if (c.shape == 8) {
      EXPECT_EQ(canvas.records[0].brush, kRed);
    }
    if (c.shape == 13) {
      EXPECT_EQ(canvas.records[0].brush, kBack);
    }
  }
}

TEST(IndicatorPainter, PatternColoursCandles) {
  std::unique_ptr<CFormula> f = Compile("C<O;", "P", {}, kFormulaCandlesForm);
  FormulaInstance pattern(f.get());
  KLineSeries s = Bars({12, 11, 11}, {10, 12, 11});
  int counter = 0;
  pattern.Evaluate(Instrument(), s.bars.data(), s.count, kPeriodDay, TestColours().palette, counter);
  KLineColours k;
  k.up = 3;
  k.flat = 4;
  k.down = 5;
  // Bar 0 rises (12 over 10) and gets the up colour; bar 1 matches C < O and takes the pattern
  // colour, expected here as kRed; bar 2 is flat.
  EXPECT_EQ(PatternBarColours(pattern, s, k), (std::vector<Colour>{3, kRed, 4}));
}

// A null formula and null bars give no range, no hit and no shapes other than text. The copy text
// is only the header, and the null instance's error text is empty.
TEST(IndicatorPainter, NoDataNeverCrashes) {
  std::unique_ptr<CFormula> f = Compile("A:C;DRAWLINE(C>1,C,C>2,C,1);STICKLINE(1,C,O,5,0);");
  ChartPaneContent pane(TestColours());
  pane.Add(f.get());
  pane.Add(nullptr);
  pane.EvaluateAll(Instrument(), nullptr, 0, kPeriodDay);
  EXPECT_FALSE(pane.Range(0, 10).has_value());
  RecordingCanvas canvas;
  pane.Paint(canvas, StandInTime(0, 10), StandInValue(), TestColours(), nullptr, {0, 0, 100, 100});
  for (const auto& r : canvas.records) EXPECT_EQ(r.op, Op::kText);  // at most an error text
  EXPECT_FALSE(pane.HitTest({0, 0}, StandInTime(0, 10), StandInValue()).has_value());
  EXPECT_EQ(pane.CopyDataText(KLineSeries(), 0, 10, kPeriodDay), "日期\r\n");
  EXPECT_EQ(pane.at(1).ErrorText(), "");
}

}  // namespace
}  // namespace hx
