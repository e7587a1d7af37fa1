/*
 * Checks the layout pieces of the K-line view. ChartViewState supplies the pane count and formula
 * names, and PaneMetrics sizes the strips from a digit size. PaneSplit divides the chart area into
 * pane rectangles and stores its weights in the settings, and LayoutPane cuts each pane into plot,
 * title, value-axis and time-axis strips. VisibleRange picks which bar indices fill the time axis
 * across loads, zooms, scrolls and drags. The value-range helpers turn the visible bars into the
 * minimum and maximum of a value axis. Most tests are tables of inputs with the expected numbers
 * traced beside them.
 */
#include "chart/chart_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hx {
namespace {

// --- view state -------------------------------------------------------------

TEST(ChartViewStateTest, NormaliseRepairsOutOfRangeValues) {
  struct Case {
    int period, panes;
    std::string list;
    int wantPeriod, wantPanes;
    std::string wantList;
  };
  // Periods 0, negative or 15 fall back to 10, and pane counts 0, negative or 7 fall back to 3.
  // Periods 1 and 14 and pane counts 1 and 6 are kept. An empty list becomes the default list, and
  // a non-empty list is kept as written, even without a trailing semicolon.
  const Case cases[] = {
      {0, 0, "", 10, 3, "MA;VOL;MACD;KDJ;RSI;ARBR;"},
      {15, 7, "K;VOL;", 10, 3, "K;VOL;"},
      {-3, -1, "MA", 10, 3, "MA"},
      {1, 1, "MA;", 1, 1, "MA;"},
      {14, 6, "BOLL;VOL;", 14, 6, "BOLL;VOL;"},
  };
  for (const Case& c : cases) {
    ChartViewState s{c.period, c.panes, c.list};
    s.Normalise();
    EXPECT_EQ(s.period, c.wantPeriod) << c.period;
    EXPECT_EQ(s.paneCount, c.wantPanes) << c.panes;
    EXPECT_EQ(s.formulaList, c.wantList) << c.list;
  }
}

TEST(ChartViewStateTest, FormulaNamesPerPane) {
  // Entry 0 of the list names the main pane's formula and entry i names sub pane i's; index 0 or
  // one past the list gives an empty name.
  ChartViewState s{10, 3, "MA;VOL;MACD;"};
  EXPECT_EQ(s.MainFormula(), "MA");
  EXPECT_EQ(s.SubFormula(1), "VOL");
  EXPECT_EQ(s.SubFormula(2), "MACD");
  EXPECT_EQ(s.SubFormula(3), "");
  EXPECT_EQ(s.SubFormula(0), "");

  // A first entry of K yields no main formula name, while the sub panes still read their own
  // entries.
  ChartViewState k{10, 2, "K;KDJ"};
  EXPECT_EQ(k.MainFormula(), "");
  EXPECT_EQ(k.SubFormula(1), "KDJ");

  // Splitting on semicolons keeps an empty middle entry but adds none after a trailing semicolon;
  // an empty string gives no entries.
  EXPECT_EQ(SplitFormulaList("MA;;RSI;"), (std::vector<std::string>{"MA", "", "RSI"}));
  EXPECT_TRUE(SplitFormulaList("").empty());
}

// --- metrics and layout -----------------------------------------------------

TEST(PaneMetricsTest, FromDigitSize) {
  struct Case {
    int w, h, axis, title, time, margin;
  };
  // In every row the axis is seven digit widths (6 → 42), and the title and time axis are the
  // digit height plus two (12 → 14). The bottom margin is half of that, rounded down (15 → 7).
  const Case cases[] = {
      {6, 12, 42, 14, 14, 7},
      {7, 13, 49, 15, 15, 7},
      {8, 16, 56, 18, 18, 9},
      {0, 0, 0, 2, 2, 1},
  };
  for (const Case& c : cases) {
    const PaneMetrics m = PaneMetricsFor(c.w, c.h);
    EXPECT_EQ(m.axisWidth, c.axis) << c.w << "x" << c.h;
    EXPECT_EQ(m.titleHeight, c.title);
    EXPECT_EQ(m.timeAxisHeight, c.time);
    EXPECT_EQ(m.bottomMargin, c.margin);
  }
  // The canvas overload measures a 7×13 digit and matches the second row.
  RecordingCanvas canvas(7, 13);
  EXPECT_EQ(PaneMetricsFor(canvas).axisWidth, 49);
  EXPECT_EQ(PaneMetricsFor(canvas).bottomMargin, 7);
}

TEST(PaneSplitTest, OnePaneTakesTheWholeArea) {
  const std::vector<Rect> r = PaneSplit(1).Layout({0, 0, 600, 400});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Rect{0, 0, 600, 400}));
}

TEST(PaneSplitTest, SubChartsFromTheBottomMainPaneTakesTheRest) {
  // 6 panes: 0.15 / 1.75 of 400 = 34.29 -> 34 each.
  const std::vector<Rect> six = PaneSplit(6).Layout({0, 0, 600, 400});
  // Sub panes are stacked upward from the area's bottom, each 34 high, and the main pane keeps 400
  // − 5 × 34 = 230.
  const std::vector<Rect> wantSix = {{0, 0, 600, 230},   {0, 230, 600, 264}, {0, 264, 600, 298},
                                     {0, 298, 600, 332}, {0, 332, 600, 366}, {0, 366, 600, 400}};
  EXPECT_EQ(six, wantSix);
  // 3 panes: 0.23 / 1.46 of 400 = 63.01 -> 63.
  const std::vector<Rect> three = PaneSplit(3).Layout({0, 20, 500, 420});
  // This area starts at y 20: two sub panes of 63 end at 420, and the main pane runs from 20 to
  // 294.
  const std::vector<Rect> wantThree = {{0, 20, 500, 294}, {0, 294, 500, 357}, {0, 357, 500, 420}};
  EXPECT_EQ(three, wantThree);
  // 2 panes: 0.3 / 1.3 of 100 = 23.08 -> 23.
  const std::vector<Rect> two = PaneSplit(2).Layout({0, 0, 100, 100});
  // The main pane keeps 100 − 23 = 77.
  EXPECT_EQ(two, (std::vector<Rect>{{0, 0, 100, 77}, {0, 77, 100, 100}}));
  // Out-of-range counts use the three-pane row.
  EXPECT_EQ(PaneSplit(9).paneCount(), 3);
}

TEST(PaneSplitTest, ZeroOrNegativeAreaDoesNotBreak) {
  // A zero-sized area, and one whose bottom lies above its top, both still yield one rectangle per
  // pane, each 0 high.
  for (const Rect& area : {Rect{0, 0, 0, 0}, Rect{0, 50, 10, 20}}) {
    const std::vector<Rect> r = PaneSplit(4).Layout(area);
    ASSERT_EQ(r.size(), 4u);
    for (const Rect& p : r) EXPECT_EQ(p.height(), 0);
  }
  PaneSplit s(3);
  // A border cannot be moved inside an empty area.
  EXPECT_FALSE(s.MoveBorder(0, 10, {0, 0, 0, 0}));
}

TEST(PaneSplitTest, DraggingABorderChangesOnlyItsTwoPanes) {
  const Rect area{0, 0, 600, 400};
  PaneSplit s(3);  // 0..274, 274..337, 337..400
  // Border i lies between panes i and i+1. Moving border 1 to 300 grows pane 1 and shrinks pane 2,
  // while pane 0 stays 0..274.
  ASSERT_TRUE(s.MoveBorder(1, 300, area));
  EXPECT_EQ(s.Layout(area), (std::vector<Rect>{{0, 0, 600, 274}, {0, 274, 600, 300}, {0, 300, 600, 400}}));
  // Moving border 0 then changes only panes 0 and 1; pane 2 keeps 300..400.
  ASSERT_TRUE(s.MoveBorder(0, 200, area));
  EXPECT_EQ(s.Layout(area), (std::vector<Rect>{{0, 0, 600, 200}, {0, 200, 600, 300}, {0, 300, 600, 400}}));
  // Beyond the lower pane: it keeps one pixel.
  ASSERT_TRUE(s.MoveBorder(1, 5000, area));
  EXPECT_EQ(s.Layout(area)[2], (Rect{0, 399, 600, 400}));
  // With three panes only borders 0 and 1 exist, so 2 and −1 are refused. PaneSplit itself keeps
  // one pixel in a pane, whereas the view's MoveBorder leaves 30.
  EXPECT_FALSE(s.MoveBorder(2, 100, area));
  EXPECT_FALSE(s.MoveBorder(-1, 100, area));
}

TEST(PaneSplitTest, SettingsRowPerPaneCount) {
  RegistrySettings settings;
  // The defaults of "ChartSplitPos" give the default weights.
  for (int n = 1; n <= 6; ++n) {
    // Read from default settings, each row gives the same fractions as the built-in weights for
    // that pane count.
    const PaneSplit fromSettings = PaneSplit::FromSettings(settings, n);
    const PaneSplit defaults(n);
    ASSERT_EQ(fromSettings.paneCount(), n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(fromSettings.fractions()[i], defaults.fractions()[i], 1e-6) << n;
  }
  // Four panes live at floats 12..15.
  settings.splitRatios[12] = 1;
  settings.splitRatios[13] = 0.5f;
  settings.splitRatios[14] = 0.25f;
  settings.splitRatios[15] = 0.25f;
  const PaneSplit four = PaneSplit::FromSettings(settings, 4);
  // The weights 1, 0.5, 0.25 and 0.25 sum to 2, so each fraction is its weight over 2.
  const double want[] = {0.5, 0.25, 0.125, 0.125};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(four.fractions()[i], want[i], 1e-9);

  // Damaged rows fall back to the defaults.
  settings.splitRatios[14] = std::numeric_limits<float>::quiet_NaN();
  // A bad float anywhere in the row discards the whole row: the second pane gets the built-in 0.22
  // over 1 + 3 × 0.22 = 1.66.
  EXPECT_NEAR(PaneSplit::FromSettings(settings, 4).fractions()[1], 0.22 / 1.66, 1e-6);
  settings.splitRatios[14] = -1;
  EXPECT_NEAR(PaneSplit::FromSettings(settings, 4).fractions()[1], 0.22 / 1.66, 1e-6);
}

TEST(PaneSplitTest, StoredWeightsReadBackToTheSameLayout) {
  const Rect area{0, 0, 600, 400};
  PaneSplit s(3);
  ASSERT_TRUE(s.MoveBorder(1, 300, area));
  RegistrySettings settings;
  // The three-pane row starts at float 6.
  s.StoreIn(settings);
  EXPECT_FLOAT_EQ(settings.splitRatios[6], 1.0f);  // the main pane's weight
  EXPECT_EQ(settings.splitRatios[0], 1.0f);        // other rows untouched
  // Floats 0 and 1 keep 1 and 0.3, the same values as the two-pane default weights.
  EXPECT_EQ(settings.splitRatios[1], 0.3f);
  // Reading the row back reproduces the dragged pixel layout exactly.
  EXPECT_EQ(PaneSplit::FromSettings(settings, 3).Layout(area), s.Layout(area));
}

TEST(PaneLayoutTest, MainAndSubPaneStrips) {
  const PaneMetrics m = PaneMetricsFor(6, 12);  // axis 42, title 14, time 14, margin 7
  // For the main pane 0..230, the value-axis strip takes the right 42 pixels and the title the top
  // 14. The plot ends at 230 − 14 − 7 = 209, above the time axis and the margin.
  const PaneLayout main = LayoutPane({0, 0, 600, 230}, m, true);
  EXPECT_EQ(main.plot, (Rect{0, 14, 558, 209}));
  EXPECT_EQ(main.valueAxis, (Rect{558, 0, 600, 230}));
  EXPECT_EQ(main.valueTop, 14);
  EXPECT_EQ(main.valueBottom, 209);
  // The time axis starts after the 7-pixel margin, at 216, and stops one pixel above the pane's
  // bottom; the title is inset one pixel on every side.
  EXPECT_EQ(main.timeAxis, (Rect{0, 216, 558, 229}));
  EXPECT_EQ(main.title, (Rect{1, 1, 557, 13}));

  // A sub pane has no time axis, so its plot runs from 230 + 14 = 244 to 264 − 7 = 257.
  const PaneLayout sub = LayoutPane({0, 230, 600, 264}, m, false);
  EXPECT_EQ(sub.plot, (Rect{0, 244, 558, 257}));
  EXPECT_EQ(sub.valueAxis, (Rect{558, 230, 600, 264}));
  EXPECT_EQ(sub.valueTop, 244);
  EXPECT_EQ(sub.valueBottom, 257);
  EXPECT_EQ(sub.timeAxis.width(), 0);
  EXPECT_EQ(sub.title, (Rect{1, 231, 557, 243}));
}

// --- visible range ----------------------------------------------------------

VisibleRange Loaded(int count, int defaultVisible = 150) {
  // Loads count bars into a fresh range with the given default slot count.
  VisibleRange r;
  r.Load(count, defaultVisible);
  return r;
}

TEST(VisibleRangeTest, FirstLoad) {
  struct Case {
    int count, visible, first, last;
  };
  // Slots are the smaller of the bar count and the default, at least three, plus five empty slots
  // on the right, and the cursor sits on the newest bar (−1 when empty). With 1000 bars: 150 + 5 =
  // 155 slots, right edge 1004, first 1004 − 155 + 1 = 850.
  const Case cases[] = {
      {3, 8, 0, 2},          // at least 8 slots
      {0, 8, 0, -1},         // empty series
      {100, 105, 0, 99},     // fewer bars than the default
      {150, 155, 0, 149},    // exactly the default
      {1000, 155, 850, 999}, // more: the newest bars
  };
  for (const Case& c : cases) {
    const VisibleRange r = Loaded(c.count);
    EXPECT_EQ(r.visibleCount, c.visible) << c.count;
    EXPECT_EQ(r.firstVisible, c.first) << c.count;
    EXPECT_EQ(r.lastVisible, c.last) << c.count;
    EXPECT_EQ(r.cursor, c.count - 1);
  }
}

TEST(VisibleRangeTest, ThreeBarsLeaveFiveEmptySlots) {
  const VisibleRange r = Loaded(3);
  EXPECT_EQ(r.visibleCount, 8);
  EXPECT_EQ(r.firstVisible, 0);
  EXPECT_EQ(r.AxisMaximum() - r.lastIndex, 5);  // slots 3..7 to the right of bar 2
}

TEST(VisibleRangeTest, ZoomInHalvesDownToTen) {
  VisibleRange r = Loaded(1000);
  ASSERT_EQ(r.visibleCount, 155);
  // Each step halves the slots, rounding up (155 → 78, 39 → 20), with the right edge fixed, so the
  // first visible bar is 1004 − slots + 1; ten slots is the floor.
  for (int want : {78, 39, 20, 10}) {
    EXPECT_TRUE(r.ZoomIn());
    EXPECT_EQ(r.visibleCount, want);
    EXPECT_EQ(r.AxisMaximum(), 1004);  // the right edge stays
    EXPECT_EQ(r.firstVisible, 1004 - want + 1);
    EXPECT_EQ(r.lastVisible, 999);
  }
  EXPECT_FALSE(r.ZoomIn());
  EXPECT_EQ(r.visibleCount, 10);
}

TEST(VisibleRangeTest, ZoomOutGrowsByHalfUpToTheSeries) {
  VisibleRange r = Loaded(300);  // 155 slots from 150, right edge 304
  ASSERT_EQ(r.firstVisible, 150);
  // Zooming out multiplies the slots by 1.5, rounding down: 155 → 232, so the first bar is 304 −
  // 232 + 1 = 73. The cap is the bar count plus five.
  EXPECT_TRUE(r.ZoomOut());
  EXPECT_EQ(r.visibleCount, 232);
  EXPECT_EQ(r.firstVisible, 73);
  EXPECT_EQ(r.lastVisible, 299);
  EXPECT_TRUE(r.ZoomOut());  // 348 capped at 305
  EXPECT_EQ(r.visibleCount, 305);
  EXPECT_EQ(r.firstVisible, 0);
  EXPECT_EQ(r.lastVisible, 299);
  EXPECT_FALSE(r.ZoomOut());
  EXPECT_EQ(r.visibleCount, 305);
}

TEST(VisibleRangeTest, ScrollIsClamped) {
  struct Case {
    int by, first, last;
  };
  // Scrolling by −100 moves both ends back 100. A right scroll is clamped at the newest bar plus
  // five slots, and a large left scroll stops at first 0, giving last 154 with 155 slots.
  const Case cases[] = {{-100, 750, 904}, {1000, 850, 999}, {-5000, 0, 154}, {0, 850, 999}};
  for (const Case& c : cases) {
    VisibleRange r = Loaded(1000);
    r.Scroll(c.by);
    EXPECT_EQ(r.firstVisible, c.first) << c.by;
    EXPECT_EQ(r.lastVisible, c.last) << c.by;
  }
}

TEST(VisibleRangeTest, ReloadFollowsTheNewestBarOnlyWhenItWasShown) {
  VisibleRange r = Loaded(1000);  // 850..999, right edge 1004
  // Bar 1000 lies within the right edge 1004, so the range keeps its start.
  r.Load(1001, 150);
  EXPECT_EQ(r.firstVisible, 850);
  EXPECT_EQ(r.lastVisible, 1000);
  r.Load(1005, 150);  // bar 1004 still fits
  EXPECT_EQ(r.firstVisible, 850);
  r.Load(1006, 150);  // bar 1005 does not: five empty slots again
  // With 1006 bars the newest is 1005, so the right edge becomes 1010 and the first bar 1010 − 155
  // + 1 = 856. The cursor was on the newest bar and follows it.
  EXPECT_EQ(r.firstVisible, 856);
  EXPECT_EQ(r.AxisMaximum() - r.lastIndex, 5);
  EXPECT_EQ(r.cursor, 1005);

  r.Scroll(-100);  // 756..910
  r.cursor = 800;
  // With the newest bar off screen, a reload moves neither the range nor the slot count.
  r.Load(1007, 150);
  EXPECT_EQ(r.firstVisible, 756);
  EXPECT_EQ(r.lastVisible, 910);
  EXPECT_EQ(r.visibleCount, 155);
  // The cursor stays on the bar the user put it on.
  EXPECT_EQ(r.cursor, 800);
}

// A new period often has nothing stored yet: the bars that arrive later
// still open on the newest ones, as they do after a stored series grows.
TEST(VisibleRangeTest, NewSeriesShowsTheNewestBarsOnceTheyArrive) {
  struct Case {
    int before, after, first, last;
  };
  // After ForNewSeries an empty load does not stop a later load from opening on the newest bars:
  // 3000 bars give 3004 − 155 + 1 = 2850. With 40 bars stored, 45 slots are taken and then kept:
  // 3004 − 45 + 1 = 2960.
  const Case cases[] = {
      {0, 3000, 2850, 2999},    // nothing stored, the server's bars arrive
      {0, 0, 0, -1},            // still nothing
      {0, 3, 0, 2},             // fewer than the slots
      {40, 3000, 2960, 2999},   // a few stored, taking 45 slots as on a first load
  };
  for (const Case& c : cases) {
    VisibleRange r = Loaded(1000);  // the zoom of the period before
    r.ForNewSeries();
    r.Load(c.before, 150);
    r.Load(c.after, 150);
    EXPECT_EQ(r.firstVisible, c.first) << c.before << " then " << c.after;
    EXPECT_EQ(r.lastVisible, c.last) << c.before << " then " << c.after;
    EXPECT_EQ(r.cursor, c.after - 1) << c.before << " then " << c.after;
  }
}

// A period with few bars does not keep the slots of a longer one: its bars
// would crowd the left edge.
TEST(VisibleRangeTest, NewSeriesWithFewBarsTakesSlotsForItsBars) {
  struct Case {
    int count, visible;
  };
  // A new series with fewer bars than the old 155 slots takes bars + 5 slots (3 → 8, 120 → 125),
  // while 3000 bars keep 155. The newest bar is last visible, with five empty slots after it.
  const Case cases[] = {{3, 8}, {8, 13}, {120, 125}, {3000, 155}};
  for (const Case& c : cases) {
    VisibleRange r = Loaded(1000);  // 155 slots
    r.ForNewSeries();
    r.Load(c.count, 150);
    EXPECT_EQ(r.visibleCount, c.visible) << c.count;
    EXPECT_EQ(r.lastVisible, c.count - 1) << c.count;
    EXPECT_EQ(r.firstVisible, std::max(0, c.count - 1 - c.visible + 6)) << c.count;
  }
}

TEST(VisibleRangeTest, TimeAxisDragScalesAroundTheRightEdge) {
  VisibleRange r = Loaded(1000);  // 155 slots, right edge 1004
  // The press is at x 400 of a 600-pixel axis, 200 pixels from its right end. Slots scale by the
  // press distance over the current distance, anchored at the right edge.
  r.BeginAxisDrag(400);
  EXPECT_FALSE(r.AxisDragTo(401, 600));  // one pixel is not a move
  ASSERT_TRUE(r.AxisDragTo(300, 600));   // 200 * 155 / 300
  EXPECT_EQ(r.visibleCount, 103);
  // 103 slots with the right edge at 1004 put the first bar at 902.
  EXPECT_EQ(r.firstVisible, 902);
  ASSERT_TRUE(r.AxisDragTo(500, 600));  // 200 * 155 / 100
  EXPECT_EQ(r.visibleCount, 310);
  // 1004 − 310 + 1 = 695.
  EXPECT_EQ(r.firstVisible, 695);
  EXPECT_FALSE(r.AxisDragTo(650, 600));  // past the right end
  EXPECT_EQ(r.visibleCount, 310);
}

TEST(VisibleRangeTest, TimeAxisDragStopsAtLimits) {
  VisibleRange tenBars = Loaded(1000);
  while (tenBars.ZoomIn()) {
  }
  tenBars.BeginAxisDrag(400);
  // At the ten-slot floor, a drag to the left, which would shrink the slots further, is refused.
  EXPECT_FALSE(tenBars.AxisDragTo(300, 600));
  EXPECT_EQ(tenBars.visibleCount, 10);

  VisibleRange atStart = Loaded(100);  // first visible 0
  atStart.BeginAxisDrag(400);
  // With bar 0 already first, a drag to the right, which would add slots, is refused.
  EXPECT_FALSE(atStart.AxisDragTo(500, 600));
  EXPECT_EQ(atStart.visibleCount, 105);
  ASSERT_TRUE(atStart.AxisDragTo(100, 600));  // 200 * 105 / 500 = 42
  EXPECT_EQ(atStart.visibleCount, 42);
  // 200 × 105 / 900 = 23, computed from the slot count at the press, not from 42.
  ASSERT_TRUE(atStart.AxisDragTo(-300, 600));  // 23, at least 10 anyway
  EXPECT_EQ(atStart.visibleCount, 23);

  VisibleRange noPress = Loaded(1000);
  // Without BeginAxisDrag no drag is in progress, so the call changes nothing.
  EXPECT_FALSE(noPress.AxisDragTo(100, 600));
}

TEST(VisibleRangeTest, ZoomToSelectionAndRestore) {
  VisibleRange r = Loaded(1000);
  EXPECT_FALSE(r.RestoreZoom());
  EXPECT_FALSE(r.ZoomToSelection(100, 105));  // fewer than 10 bars
  ASSERT_TRUE(r.ZoomToSelection(100, 109));
  EXPECT_EQ(r.firstVisible, 100);
  EXPECT_EQ(r.lastVisible, 109);
  EXPECT_EQ(r.visibleCount, 10);
  ASSERT_TRUE(r.ZoomToSelection(121, 102));  // either order; the first range is kept
  EXPECT_EQ(r.firstVisible, 102);
  EXPECT_EQ(r.visibleCount, 20);
  // Restoring returns to the range before the first selection zoom, not the one before the second.
  ASSERT_TRUE(r.RestoreZoom());
  EXPECT_EQ(r.firstVisible, 850);
  EXPECT_EQ(r.lastVisible, 999);
  EXPECT_EQ(r.visibleCount, 155);
  EXPECT_FALSE(r.zoomed());
}

// --- value range ------------------------------------------------------------

KLineSeries Bars(const std::vector<std::vector<float>>& lowHigh) {
  KLineSeries s(kPeriodDay, 0);
  int t = 1;
  for (const std::vector<float>& lh : lowHigh) {
    KLineRecord r;
    // A third number sets the bar's time; otherwise times count up from 1. Open and close equal
    // the low.
    r.time = lh.size() > 2 ? static_cast<int32_t>(lh[2]) : t++;
    r.low = lh[0];
    r.high = lh[1];
    r.open = r.close = lh[0];
    s.Append(r);
  }
  return s;
}

TEST(BarValueRangeTest, LowestNonZeroLowAndHighestHigh) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    KLineSeries series;
    int first, last;
    double min, max;
  };
  // The minimum is the lowest non-zero low and the maximum the highest high over bars first..last,
  // clamped to the series. Bars with time 0 or NaN values are skipped, and with only zero lows the
  // minimum stays 100000.
  const Case cases[] = {
      {"plain", Bars({{10, 12}, {9, 13}, {11, 14}}), 0, 2, 9, 14},
      {"zero low later", Bars({{10, 12}, {0, 13}}), 0, 1, 10, 13},
      {"zero first low", Bars({{0, 12}, {9, 13}}), 0, 1, 9, 13},
      {"only zero lows", Bars({{0, 12}, {0, 13}}), 0, 1, 100000, 13},
      {"time 0 ignored", Bars({{10, 12}, {1, 100, 0}, {11, 13}}), 0, 2, 10, 13},
      {"sub range", Bars({{1, 50}, {9, 13}, {11, 14}, {2, 60}}), 1, 2, 9, 14},
      {"clamped", Bars({{9, 13}, {11, 14}}), -5, 99, 9, 14},
      {"nan skipped", Bars({{10, 12}, {nan, nan}, {11, 14}}), 0, 2, 10, 14},
  };
  for (const Case& c : cases) {
    const std::optional<ValueRange> r = BarValueRange(c.series, c.first, c.last);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_DOUBLE_EQ(r->minimum, c.min) << c.name;
    EXPECT_DOUBLE_EQ(r->maximum, c.max) << c.name;
  }
  // No range comes from an empty series, from a range whose only bar has time 0, or from first
  // after last.
  EXPECT_FALSE(BarValueRange(KLineSeries{}, 0, 10).has_value());
  EXPECT_FALSE(BarValueRange(Bars({{1, 2, 0}}), 0, 0).has_value());
  EXPECT_FALSE(BarValueRange(Bars({{1, 2}, {3, 4}}), 1, 0).has_value());
}

TEST(ValueRangeTest, TinyRangeWidening) {
  struct Case {
    ValueRange in, out;
  };
  // Equal ends are widened to 0.8 and 1.2 times the value (5 → 4..6). A zero value and a range
  // with distinct ends stay as they are.
  const Case cases[] = {
      {{5, 5}, {4, 6}},
      {{-10, -10}, {-8, -12}},
      {{1, 2}, {1, 2}},
      {{0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    const ValueRange r = WidenTinyRange(c.in);
    EXPECT_DOUBLE_EQ(r.minimum, c.out.minimum) << c.in.minimum;
    EXPECT_DOUBLE_EQ(r.maximum, c.out.maximum) << c.in.maximum;
  }
}

TEST(ValueRangeTest, MergeTakesTheUnion) {
  // The union of two ranges; a missing side yields the other, and two missing sides yield none.
  EXPECT_EQ(MergeRanges(ValueRange{9, 14}, ValueRange{8, 12}), (ValueRange{8, 14}));
  EXPECT_EQ(MergeRanges(ValueRange{9, 14}, ValueRange{10, 20}), (ValueRange{9, 20}));
  EXPECT_EQ(MergeRanges(std::nullopt, ValueRange{1, 2}), (ValueRange{1, 2}));
  EXPECT_EQ(MergeRanges(ValueRange{1, 2}, std::nullopt), (ValueRange{1, 2}));
  EXPECT_FALSE(MergeRanges(std::nullopt, std::nullopt).has_value());
}

TEST(ValueRangeTest, DragShiftsWithinLimits) {
  struct Case {
    ValueRange in;
    double previous, current;
    bool ok;
    ValueRange out;
  };
  // The shift is previous − current, so moving from 15 to 14 raises 10..20 by 1. The maximum may
  // reach 9999999 but not pass it, and a shift taking the minimum to −10000000 or a NaN value is
  // refused. A refused shift leaves the range unchanged.
  const Case cases[] = {
      {{10, 20}, 15, 14, true, {11, 21}},
      {{10, 20}, 14, 15, true, {9, 19}},
      {{0, 9999998}, 3, 1, false, {0, 9999998}},
      {{0, 9999998}, 2, 1, true, {1, 9999999}},
      {{-9999998, 0}, 1, 3, false, {-9999998, 0}},
      {{10, 20}, std::nan(""), 1, false, {10, 20}},
  };
  for (const Case& c : cases) {
    ValueRange r = c.in;
    EXPECT_EQ(ShiftValueRange(r, c.previous, c.current), c.ok) << c.in.maximum << " " << c.previous;
    EXPECT_EQ(r, c.out);
  }
}

}  // namespace
}  // namespace hx
