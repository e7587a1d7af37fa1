// The chart's condition marks: the hit bars of a combined condition on the
// chart's own bars, rated by the success test, drawn as arrows under the
// bars in the colour of their rating, and counted in the main pane's title.
#include "chart/condition_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "chart/chart_panes.h"
#include "chart_fixtures.h"
#include "formula/formula_compiler.h"

namespace hx {
namespace {

using Op = RecordingCanvas::Op;

// Maps bar b to x = 10 b; XToBar rounds to the nearest bar, so x = 14 gives floor(1.9) = 1 and x =
// 15 gives 2.
class StandInTime : public TimeMapping {
 public:
  StandInTime(int first, int last) : first_(first), last_(last) {}
  int BarToX(int bar) const override { return 10 * bar; }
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
  // Maps value v to y = 1000 - 10 v, rounded, so a low of 99 maps to y 10.
  int ValueToY(double v) const override { return static_cast<int>(std::floor(1000 - 10 * v + 0.5)); }
  double YToValue(int y) const override { return (1000 - y) / 10.0; }
};

// The test reads only the success and failure members of these colours.
constexpr ConditionMarkColours kColours{0x0000AA, 0x00BB00, 0xCCCCCC, 0x010101};

// A wave of closes whose high jumps well above the close every ninth bar.
KLineSeries Wave(int n, double phase = 0.0) {
  // Closes follow 100 + 2 sin(0.45 i + phase). On bars 0, 9, 18 and so on the high is close + 7,
  // about 7% above the close; elsewhere it is only 0.5 above, which is under 5%. So only hits
  // followed within 5 bars by such a bar can succeed.
  KLineSeries s(kPeriodDay, 0);
  for (int i = 0; i < n; ++i) {
    const float c = static_cast<float>(100.0 + 2.0 * std::sin(i * 0.45 + phase));
    s.Append(test::Bar(test::DayNoon(i), c, c + (i % 9 == 0 ? 7.0f : 0.5f), c - 1.0f, c));
  }
  return s;
}

// Line A is the close and line B its 3-bar average; compiling must return code 0.
std::unique_ptr<CIndicator> CrossIndicator() {
  auto f = std::make_unique<CIndicator>();
  f->name = "CROSSTEST";
  f->source = "A:C; B:MA(C,3);";
  EXPECT_EQ(CompileFormula(*f, FormulaLookup{}).code, 0);
  return f;
}

// Line A crossing above line B.
CCombineCondition CrossCondition(const CFormula& f) {
  CCondition c;
  c.kind = kFormulaIndicator;
  c.formula = &f;
  c.formulaName = f.name;
  c.test.line = 0;
  c.test.op = kOpCrossUp;
  // Because value1IsLine is set, value1 = 1 names line B as the line that A must cross.
  c.test.value1IsLine = 1;
  c.test.value1 = 1;
  return SingleCondition(c);
}

// The crossings and their ratings worked out bar by bar.
struct Expected {
  std::vector<int32_t> hits;
  std::vector<int32_t> ratings;  // 1 success, 2 failure, per hit
};
// The average is valid from bar 2 on, and scanning starts at bar 3 so that bar j - 1 has one. A
// hit at j needs the close below the average on j - 1 and at or above it on j. Its rating is the
// best rise of a high over the next up to 5 bars, taken relative to the hit's close: 0.05 or more
// gives 1, anything less gives 2.
Expected WorkOut(const KLineSeries& s) {
  Expected e;
  std::vector<double> ma(static_cast<size_t>(s.count), 0.0);
  for (int i = 2; i < s.count; ++i)
    ma[static_cast<size_t>(i)] = (s.bars[static_cast<size_t>(i)].close + s.bars[static_cast<size_t>(i - 1)].close +
                                  s.bars[static_cast<size_t>(i - 2)].close) / 3.0;
  for (int j = 3; j < s.count; ++j) {
    const double c0 = s.bars[static_cast<size_t>(j - 1)].close, c1 = s.bars[static_cast<size_t>(j)].close;
    if (!(c0 < ma[static_cast<size_t>(j - 1)] && c1 >= ma[static_cast<size_t>(j)])) continue;
    e.hits.push_back(j);
    double best = -1.0;
    // At the last bar the loop never runs and best stays -1, so such a hit is rated a failure.
    for (int k = j + 1; k <= std::min(j + 5, s.count - 1); ++k)
      best = std::max(best, (s.bars[static_cast<size_t>(k)].high - c1) / c1);
    e.ratings.push_back(best >= 0.05 ? 1 : 2);
  }
  return e;
}

TEST(ConditionMarksTest, HitsAndRatingsAreTheCrossingsWorkedOutBarByBar) {
  const std::unique_ptr<CIndicator> f = CrossIndicator();
  const KLineSeries s = Wave(60);
  const Expected e = WorkOut(s);
  // These guards make sure the wave yields several hits with both ratings, so the comparisons
  // below check something.
  ASSERT_GE(e.hits.size(), 3u);
  ASSERT_NE(std::count(e.ratings.begin(), e.ratings.end(), 1), 0);
  ASSERT_NE(std::count(e.ratings.begin(), e.ratings.end(), 2), 0);

  ConditionMarks marks(CrossCondition(*f), nullptr);
  marks.Evaluate(nullptr, s.bars.data(), s.count, kPeriodDay);
  EXPECT_EQ(marks.hitBars(), e.hits);
  // barMarks has one entry per bar, and each hit bar holds its rating.
  ASSERT_EQ(marks.barMarks().size(), static_cast<size_t>(s.count));
  for (size_t i = 0; i < e.hits.size(); ++i)
    EXPECT_EQ(marks.barMarks()[static_cast<size_t>(e.hits[i])], e.ratings[i]) << "bar " << e.hits[i];
  EXPECT_EQ(marks.successes(), std::count(e.ratings.begin(), e.ratings.end(), 1));
  EXPECT_EQ(marks.failures(), std::count(e.ratings.begin(), e.ratings.end(), 2));
  // The title is the formula name, a fixed text for the success test, and the two counts.
  EXPECT_EQ(marks.TitleText(), "CROSSTEST 5周期涨5%:成功" + std::to_string(marks.successes()) + " 失败" +
                                   std::to_string(marks.failures()));

  // Only the visible hits get an arrow, its tip just under the low, in the
  // colour of its rating.
  const int first = e.hits[1], last = s.count - 1;
  const std::vector<ConditionMarker> drawn =
      ConditionMarkers(s, marks.hitBars(), marks.barMarks(), StandInTime(first, last), StandInValue(), kColours);
  ASSERT_EQ(drawn.size(), e.hits.size() - 1);
  for (size_t i = 1; i < e.hits.size(); ++i) {
    const int b = e.hits[i];
    const ConditionMarker& m = drawn[i - 1];
    EXPECT_EQ(m.x, 10 * b);
    // The arrow's tip is 2 pixels below the low's y, and m.y is kConditionMarkHalfHeight further
    // down.
    EXPECT_EQ(m.y - kConditionMarkHalfHeight, StandInValue().ValueToY(s.bars[static_cast<size_t>(b)].low) + 2);
    EXPECT_EQ(m.colour, e.ratings[i] == 1 ? kColours.success : kColours.failure) << "bar " << b;
  }
}

TEST(ConditionMarksTest, AnEmptySeriesOrAMissingFormulaMarksNothing) {
  const std::unique_ptr<CIndicator> f = CrossIndicator();
  ConditionMarks marks(CrossCondition(*f), nullptr);
  marks.Evaluate(nullptr, nullptr, 0, kPeriodDay);
  EXPECT_TRUE(marks.hitBars().empty());
  CCombineCondition orphan = CrossCondition(*f);
  // This clears the formula of the only condition, so there is nothing to evaluate.
  orphan.GroupAt(0)->ConditionAt(0)->formula = nullptr;
  ConditionMarks none(orphan, nullptr);
  const KLineSeries s = Wave(40);
  none.Evaluate(nullptr, s.bars.data(), s.count, kPeriodDay);
  EXPECT_TRUE(none.hitBars().empty());
  EXPECT_EQ(none.successes() + none.failures(), 0);
}

TEST(ConditionMarksTest, TheMainPaneDrawsTheArrowsAndFollowsANewSeries) {
  const std::unique_ptr<CIndicator> f = CrossIndicator();
  IndicatorColours colours;
  colours.up = 0x0000AA;
  colours.down = 0x00BB00;
  ChartPanes panes(colours);
  ChartViewState state;
  state.paneCount = 1;
  state.formulaList = "K;";
  // With the list "K;", a lookup that returns null and a no-op callback, Build gives a single
  // pane.
  panes.Build(state, [](const std::string&, int) -> const CFormula* { return nullptr; },
              [](const std::string&, const std::string&) {});
  ASSERT_EQ(panes.paneCount(), 1);
  KLineSeries s = Wave(60);
  panes.EvaluateAll(nullptr, s.bars.data(), s.count, kPeriodDay);
  // SetCondition on panes that are already evaluated works out the marks on the current bars right
  // away.
  ASSERT_TRUE(panes.SetCondition(CrossCondition(*f)));
  ASSERT_NE(panes.conditionMarks(), nullptr);
  EXPECT_EQ(panes.conditionMarks()->hitBars(), WorkOut(s).hits);

  RecordingCanvas canvas;
  panes.pane(0).Paint(canvas, s, StandInTime(0, s.count - 1), StandInValue(), Rect{0, 0, 600, 1000});
  const Expected e = WorkOut(s);
  size_t arrows = 0;
  for (const RecordingCanvas::Record& r : canvas.records)
    if (r.op == Op::kPolygon && r.points.size() == 7) {
      ASSERT_LT(arrows, e.hits.size());
      EXPECT_EQ(r.points[0].x, 10 * e.hits[arrows]);
      EXPECT_EQ(r.brush, e.ratings[arrows] == 1 ? colours.up : colours.down);
      ++arrows;
    }
  EXPECT_EQ(arrows, e.hits.size());

  // Another series (a period change, new bars): the marks are worked out again.
  const KLineSeries other = Wave(45, 1.3);
  ASSERT_NE(WorkOut(other).hits, e.hits);
  // EvaluateAll with another series and period works the marks out again over the new bars.
  panes.EvaluateAll(nullptr, other.bars.data(), other.count, kPeriodWeek);
  EXPECT_EQ(panes.conditionMarks()->hitBars(), WorkOut(other).hits);
  // ClearCondition returns true here because a condition was set, and afterwards there are no
  // marks.
  EXPECT_TRUE(panes.ClearCondition());
  EXPECT_EQ(panes.conditionMarks(), nullptr);
}

}  // namespace
}  // namespace hx
