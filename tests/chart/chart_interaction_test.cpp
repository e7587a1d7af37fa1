// Overlays, arbitrage, hit testing, the cross cursor and the manual value
// ranges of the K-line view.
#include <gtest/gtest.h>

#include <cmath>

#include "chart/chart_view.h"
#include "chart_fixtures.h"

namespace hx {
namespace {

using Op = RecordingCanvas::Op;

// Shadows test::Bar with a day index and places the bar at local noon of that day, so the bars of
// a day series lie one day apart; negative days fall before 2023-01-02.
KLineRecord Bar(int day, float open, float high, float low, float close) {
  return test::Bar(test::DayNoon(day), open, high, low, close);
}

// Bars on the given days, each with open = close = price and high/low ±1.
KLineSeries Days(const std::vector<std::pair<int, float>>& bars) {
  // The capacity is the number of bars given, and the series is marked as a day period.
  KLineSeries s(kPeriodDay, static_cast<int>(bars.size()));
  for (const auto& [day, price] : bars) s.Append(Bar(day, price, price + 1, price - 1, price));
  return s;
}

// A state with only the main pane, so index 0 is the only pane, layout and axis the view has.
ChartViewState OnePane() {
  ChartViewState state;
  state.paneCount = 1;
  return state;
}

TEST(OverlaySeriesTest, AlignsByTimeWithGapsAndSkipsBarsBeforeTheFirstCommonTime) {
  // Main has no day 4. The other has day -1, which precedes every main bar, and day 4, which main
  // lacks.
  const KLineSeries main = Days({{0, 10}, {1, 11}, {2, 12}, {3, 13}, {5, 15}});
  const KLineSeries other = Days({{-1, 99}, {1, 21}, {3, 23}, {4, 24}, {5, 25}});
  const KLineSeries a = AlignOverlaySeries(main, other);
  ASSERT_EQ(a.count, 5);
  // Aligned bars sit at the main bar's index. Day 0 has no match and stays zeroed (time and close
  // 0), day 2 is a gap, and the other's day 4 is dropped, so the count follows main at 5.
  const float expected[5] = {0, 21, 0, 23, 25};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.bars[static_cast<size_t>(i)].close, expected[i]) << i;
    EXPECT_EQ(a.bars[static_cast<size_t>(i)].time, expected[i] == 0 ? 0 : main.bars[static_cast<size_t>(i)].time) << i;
  }
}

TEST(OverlaySeriesTest, ArbitrageSpreadRepeatsTheLastSpreadWhereAClosIsMissing) {
  // Both series get four entries because ArbitrageSeries pairs bars by index; the default records
  // at indices 0 and 2 have a close of 0.
  KLineSeries main(kPeriodDay, 4), other(kPeriodDay, 4);
  main.Append(Bar(0, 10, 12, 9, 11));
  main.Append(Bar(1, 11, 13, 10, 12));
  main.Append(Bar(2, 12, 14, 11, 13));
  main.Append(Bar(3, 13, 15, 12, 14));
  other.Append(KLineRecord{});  // no bar on day 0
  other.Append(Bar(1, 5, 6, 4, 9));
  other.Append(KLineRecord{});
  other.Append(Bar(3, 4, 6, 3, 5));
  const KLineSeries s = ArbitrageSeries(main, other);
  ASSERT_EQ(s.count, 4);
  // Day 0: before the first spread, all four 0.
  EXPECT_EQ(s.bars[0].open, 0);
  EXPECT_EQ(s.bars[0].close, 0);
  // Day 1: open 11 − 5 = 6, close 12 − 9 = 3; high/low the larger and smaller.
  EXPECT_EQ(s.bars[1].open, 6);
  EXPECT_EQ(s.bars[1].close, 3);
  EXPECT_EQ(s.bars[1].high, 6);
  EXPECT_EQ(s.bars[1].low, 3);
  // Day 2: the other has no close, all four repeat 3.
  for (float v : {s.bars[2].open, s.bars[2].high, s.bars[2].low, s.bars[2].close}) EXPECT_EQ(v, 3);
  // Day 3: the spread resumes from the other's own bar, 13 − 4 = 9 and 14 − 5 = 9.
  EXPECT_EQ(s.bars[3].open, 9);
  EXPECT_EQ(s.bars[3].close, 9);
  // Volume and times stay the main series'.
  EXPECT_EQ(s.bars[3].time, main.bars[3].time);
}

TEST(OverlayRangeTest, PercentModeScalesTheUnionByEachSeriesOwnBase) {
  RegistrySettings settings;
  ChartView view(settings, OnePane());
  // Main opens at 100 and reaches 110 (high 111) ; the other opens at 50 and falls to 40 (low 39).
  view.SetSeries(Days({{0, 100}, {1, 105}, {2, 110}}));
  view.SetCoordinateMode(kCoordPercent);
  view.AddOverlay("B", Days({{0, 50}, {1, 45}, {2, 40}}));
  RecordingCanvas canvas;
  view.Layout({0, 0, 600, 400}, ChartView::MeasureMetrics(canvas, settings));
  // Relative ranges: main 99/100 .. 111/100, other 39/50 .. 51/50 → union 0.78 .. 1.11.
  EXPECT_NEAR(view.valueAxis(0).minimum(), 78.0, 1e-3);
  EXPECT_NEAR(view.valueAxis(0).maximum(), 111.0, 1e-3);
  // The overlay axis shows the same union scaled by the other's base of 50: 0.78 × 50 = 39 and
  // 1.11 × 50 = 55.5.
  EXPECT_NEAR(view.overlayAxis(0).minimum(), 39.0, 1e-3);
  EXPECT_NEAR(view.overlayAxis(0).maximum(), 55.5, 1e-3);
  // Both first opens sit at the same height.
  EXPECT_NEAR(view.valueAxis(0).ValueToY(100), view.overlayAxis(0).ValueToY(50), 1);

  // Changing the mode recomputes the ranges without another Layout call.
  view.SetCoordinateMode(kCoordNormal);
  // Other modes: the union of the absolute ranges on every axis.
  EXPECT_NEAR(view.valueAxis(0).minimum(), 39.0, 1e-3);
  EXPECT_NEAR(view.valueAxis(0).maximum(), 111.0, 1e-3);
  EXPECT_NEAR(view.overlayAxis(0).minimum(), 39.0, 1e-3);
  EXPECT_NEAR(view.overlayAxis(0).maximum(), 111.0, 1e-3);
}

TEST(OverlayPaintTest, OverlayBarsInTheirPaletteColourAndTheTitleNamesThem) {
  RegistrySettings settings;
  ChartView view(settings, OnePane());
  view.SetInstrument("铜", 0);
  view.SetSeries(Days({{0, 100}, {1, 105}, {2, 110}}));
  view.AddOverlay("铝", Days({{0, 50}, {1, 45}, {2, 40}}));
  RecordingCanvas canvas;
  view.Layout({0, 0, 600, 400}, ChartView::MeasureMetrics(canvas, settings));
  view.Paint(canvas);
  // Overlay bars use the first indicator colour. The loop checks that some line or rectangle in
  // that pen reaches, within a pixel, the height of the overlay's last close, 40, on the overlay
  // axis.
  const Colour overlay = settings.Color(kColorIndicator1);
  const int y40 = view.overlayAxis(0).ValueToY(40);
  bool overlayBar = false;
  for (const auto& r : canvas.records)
    if ((r.op == Op::kLine || r.op == Op::kRectangle) && r.pen == overlay)
      for (const Point& p : r.points) overlayBar |= std::abs(p.y - y40) <= 1;
  EXPECT_TRUE(overlayBar);
  // The title is drawn as separate text runs, so the overlay label, the overlay's name with a
  // trailing space and the closing bracket must be consecutive records.
  std::vector<std::string> texts;
  for (const auto& r : canvas.records)
    if (r.op == Op::kText) texts.push_back(r.text);
  const auto at = std::find(texts.begin(), texts.end(), "叠加 < ");
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(*(at + 1), "铝 ");
  EXPECT_EQ(*(at + 2), "> ");

  // Switching the same overlay to arbitrage changes the title label and names both instruments,
  // main first, joined by a dash.
  view.SetArbitrage("铝");
  canvas.records.clear();
  view.Paint(canvas);
  texts.clear();
  for (const auto& r : canvas.records)
    if (r.op == Op::kText) texts.push_back(r.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "套利分析 < "), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "铜 - 铝 "), texts.end());
}

class ViewGeometryTest : public ::testing::Test {
 protected:
  // Three panes over 800×600 with 60 rising daily bars, so every test starts from the first-load
  // visible range with two sub panes below the main pane.
  void SetUp() override {
    ChartViewState state;
    state.paneCount = 3;
    view = std::make_unique<ChartView>(settings, state);
    KLineSeries s(kPeriodDay, 60);
    for (int i = 0; i < 60; ++i) s.Append(Bar(i, 100.0f + i, 102.0f + i, 99.0f + i, 101.0f + i));
    view->SetSeries(s);
    view->Layout({0, 0, 800, 600}, PaneMetricsFor(8, 12));
  }
  RegistrySettings settings;
  std::unique_ptr<ChartView> view;
};

TEST_F(ViewGeometryTest, HitTestFindsStripsAndBorders) {
  const std::vector<Rect>& panes = view->paneRects();
  const PaneLayout& main = view->paneLayouts()[0];
  const PaneLayout& sub = view->paneLayouts()[1];
  // Expected area and index for a point in each strip. A border is numbered by the pane above it,
  // so the last row of pane 0 and the first row of pane 1 both hit border 0; y = 600 lies just
  // outside the 600-pixel area.
  const struct {
    Point p;
    ChartHit hit;
  } cases[] = {
      {{100, (main.plot.top + main.plot.bottom) / 2}, {ChartArea::kPlot, 0}},
      {{100, main.title.top + 1}, {ChartArea::kTitle, 0}},
      {{main.valueAxis.left + 2, main.plot.top + 20}, {ChartArea::kValueAxis, 0}},
      {{100, main.timeAxis.top + 2}, {ChartArea::kTimeAxis, 0}},
      {{100, panes[0].bottom - 1}, {ChartArea::kBorder, 0}},
      {{100, panes[1].top}, {ChartArea::kBorder, 0}},
      {{100, panes[1].bottom - 1}, {ChartArea::kBorder, 1}},
      {{sub.valueAxis.left + 3, (sub.plot.top + sub.plot.bottom) / 2}, {ChartArea::kValueAxis, 1}},
      {{100, (sub.plot.top + sub.plot.bottom) / 2}, {ChartArea::kPlot, 1}},
      {{100, 600}, {ChartArea::kNone, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(view->HitTest(c.p), c.hit) << c.p.x << "," << c.p.y;
}

TEST_F(ViewGeometryTest, BorderDragKeepsThirtyPixelsInEachNeighbour) {
  const Rect up = view->paneRects()[1], low = view->paneRects()[2];
  // Border 1 lies between panes 1 and 2. Dragging it to the bottom of pane 2 stops with 30 pixels
  // left in pane 2, and dragging it to the top of pane 1 leaves 30 in pane 1.
  EXPECT_TRUE(view->MoveBorder(1, low.bottom));
  EXPECT_EQ(view->paneRects()[2].height(), 30);
  EXPECT_TRUE(view->MoveBorder(1, up.top));
  EXPECT_EQ(view->paneRects()[1].height(), 30);
  EXPECT_FALSE(view->MoveBorder(2, 300));  // no pane below the last
}

TEST_F(ViewGeometryTest, CursorStepsScrollAtTheEdgesOfTheVisibleRange) {
  // Two zoom steps leave fewer slots than the 60 bars, so the first visible bar is above 0 and the
  // cursor has room to scroll left.
  ASSERT_TRUE(view->ZoomIn());
  ASSERT_TRUE(view->ZoomIn());
  const VisibleRange r0 = view->visibleRange();
  ASSERT_LT(r0.visibleCount, 60);
  // Cursor off: Left shows it at the last visible bar, Right at the first.
  EXPECT_TRUE(view->StepCursor(-1));
  EXPECT_TRUE(view->crossCursor());
  EXPECT_EQ(view->cursorBar(), r0.lastVisible);
  view->SetCrossCursor(false);
  EXPECT_TRUE(view->StepCursor(1));
  EXPECT_EQ(view->cursorBar(), r0.firstVisible);
  // At the first visible bar Left scrolls one bar.
  EXPECT_TRUE(view->StepCursor(-1));
  EXPECT_EQ(view->visibleRange().firstVisible, r0.firstVisible - 1);
  // The cursor moves with the scroll and stays on the new first visible bar.
  EXPECT_EQ(view->cursorBar(), r0.firstVisible - 1);
  // At the newest bar Right does nothing more.
  EXPECT_TRUE(view->CursorEnd());
  view->Scroll(100);
  ASSERT_EQ(view->visibleRange().lastVisible, 59);
  view->SetCursor(59, 100);
  // Stepping right from the newest bar returns false and leaves both the cursor and the range
  // where they were.
  EXPECT_FALSE(view->StepCursor(1));
  EXPECT_EQ(view->cursorBar(), 59);
}

TEST_F(ViewGeometryTest, CursorPaintsLinesAndBothBoxes) {
  view->SetCrossCursor(true);
  const PaneLayout& main = view->paneLayouts()[0];
  const int y = (main.plot.top + main.plot.bottom) / 2;
  view->SetCursor(50, y);
  RecordingCanvas canvas;
  view->Paint(canvas);
  // The x of bar 50 on the shared time axis; the vertical cursor line must run at that x from each
  // plot's top to its bottom minus one.
  const int x = view->timeAxis().BarToX(50);
  int vertical = 0;
  bool horizontal = false, valueBox = false;
  for (const auto& r : canvas.records) {
    for (const PaneLayout& l : view->paneLayouts())
      if (r.op == Op::kLine && r.points[0] == Point{x, l.plot.top} && r.points[1] == Point{x, l.plot.bottom - 1})
        ++vertical;
    // The horizontal line starts at the main plot's left edge at the cursor's y. The value box is
    // a rectangle that starts at the value-axis strip's left edge and spans that y.
    if (r.op == Op::kLine && r.points[0].y == y && r.points[1].y == y && r.points[0].x == main.plot.left) horizontal = true;
    if (r.op == Op::kRectangle && r.points[0].x == main.valueAxis.left && r.points[0].y < y && r.points[1].y > y) valueBox = true;
  }
  EXPECT_EQ(vertical, 3);  // through every pane's plot
  EXPECT_TRUE(horizontal);
  EXPECT_TRUE(valueBox);
}

TEST_F(ViewGeometryTest, SelectedPaneIsFramedInsideItsValueAxisStrip) {
  view->SetSelectedPane(1);
  RecordingCanvas canvas;
  view->Paint(canvas);
  const Rect& strip = view->paneLayouts()[1].valueAxis;
  // The frame is inset one pixel on each side of pane 1's value-axis strip, drawn with the
  // axis-line pen and no brush.
  const std::vector<Point> frame{{strip.left + 1, strip.top + 1}, {strip.right - 1, strip.bottom - 1}};
  int frames = 0;
  for (const auto& r : canvas.records)
    if (r.op == Op::kRectangle && r.points == frame && r.pen == settings.Color(kColorAxisLine) && !r.hasBrush) ++frames;
  EXPECT_EQ(frames, 1);
  view->SetSelectedPane(-1);
  canvas.records.clear();
  view->Paint(canvas);
  // With no selected pane (-1), no rectangle may be drawn at that inset.
  for (const auto& r : canvas.records) EXPECT_FALSE(r.op == Op::kRectangle && r.points == frame);
}

TEST_F(ViewGeometryTest, ValueAxisDragAndStretch) {
  const ChartAxis& axis = view->valueAxis(0);
  const float min0 = axis.minimum(), max0 = axis.maximum();
  const int y = (axis.startPixel() + axis.endPixel()) / 2;
  // Dragging down by 20 pixels moves the range up by the value of 20 pixels.
  const double perPixel = (max0 - min0) / axis.pixelLength();
  ASSERT_TRUE(view->DragMainRange(y, y + 20));
  EXPECT_NEAR(axis.minimum(), min0 + 20 * perPixel, 1e-3);
  EXPECT_NEAR(axis.maximum(), max0 + 20 * perPixel, 1e-3);
  // Stretching: the maximum changes by range × dy / height, the minimum stays.
  const float min1 = axis.minimum(), max1 = axis.maximum();
  // Stretching by half the axis height raises the maximum by half the range, so a range of 9 to 19
  // becomes 9 to 24.
  ASSERT_TRUE(view->StretchMainRange(axis.pixelLength() / 2));
  EXPECT_FLOAT_EQ(axis.minimum(), min1);
  EXPECT_NEAR(axis.maximum(), max1 + (max1 - min1) * (axis.pixelLength() / 2) / double(axis.pixelLength()), 1e-2);
  // Past the limits nothing changes.
  EXPECT_FALSE(view->StretchMainRange(axis.pixelLength() * 1000000));
  // The next automatic range computation takes the range back.
  view->Refresh();
  EXPECT_FLOAT_EQ(axis.minimum(), min0);
}

TEST_F(ViewGeometryTest, RebuiltViewKeepsZoomAndANewSeriesShowsTheNewestBars) {
  ASSERT_TRUE(view->ZoomIn());
  view->Scroll(-10);
  const VisibleRange before = view->visibleRange();
  ChartViewState state;
  state.paneCount = 2;
  ChartView same(settings, state);
  // Passing false keeps the visible range as it was, so the same series in a view with a different
  // pane count shows the same first bar and slot count.
  same.KeepRangeFrom(*view, false);
  same.SetSeries(view->series());
  EXPECT_EQ(same.visibleRange().firstVisible, before.firstVisible);
  EXPECT_EQ(same.visibleRange().visibleCount, before.visibleCount);

  ChartView other(settings, state);
  // Passing true treats the next series as new: the slot count is kept and the range is placed on
  // the newest bar with five empty slots after it.
  other.KeepRangeFrom(*view, true);
  KLineSeries weekly(kPeriodWeek, 30);
  for (int i = 0; i < 30; ++i) weekly.Append(Bar(i * 7, 100, 101, 99, 100));
  other.SetSeries(weekly);
  EXPECT_EQ(other.visibleRange().visibleCount, before.visibleCount);
  // The weekly series has 30 bars, so the right edge is 29 + 5 = 34 and the first slot is 34 −
  // count + 1, clamped at 0.
  EXPECT_EQ(other.visibleRange().firstVisible, std::max(0, 29 - before.visibleCount + 6));
  EXPECT_EQ(other.visibleRange().lastVisible, 29);
}

}  // namespace
}  // namespace hx
