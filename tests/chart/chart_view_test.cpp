/*
 * Checks how ChartView lays out its panes, the order in which it paints, how it keeps the visible
 * bar range and the value axes in step, and how it hands sub-chart panes to content hooks. Each
 * test builds a view from RegistrySettings and a ChartViewState, gives it a series, calls Layout
 * with metrics measured on the same RecordingCanvas, then calls Paint. The tests then search the
 * canvas records. Ramp and Steps build series whose highs and lows are known, so the expected axis
 * values and price marks can be worked out by hand. IndexOf gives each record's position, so
 * comparing positions checks the order of the drawing steps.
 */
#include "chart/chart_view.h"

#include <gtest/gtest.h>

#include "chart_fixtures.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

namespace hx {
namespace {

using Op = RecordingCanvas::Op;

// Day bars from 2023-01-02: low 100 + i, high 103 + i; even bars rise, odd bars fall.
KLineSeries Ramp(int count) {
  KLineSeries s(kPeriodDay, count);
  for (int i = 0; i < count; ++i) {
    KLineRecord r;
    r.time = test::DayNoon(i);
    // Lows and highs rise by one per bar, so the lowest low of a window starting at bar f is 100 +
    // f and the highest high of a window ending at bar l is 103 + l;
    // ValueRangeFollowsZoomAndScroll relies on this.
    r.low = 100.0f + i;
    r.high = 103.0f + i;
    // Bar 0 opens at 101 and closes at 102, so it rises; bar 1 opens at 103 and closes at 102, so
    // it falls; this gives both up and down bars.
    r.open = i % 2 == 0 ? 101.0f + i : 102.0f + i;
    r.close = i % 2 == 0 ? 102.0f + i : 101.0f + i;
    s.Append(r);
  }
  return s;
}

// The pane count is the only field that differs from a default ChartViewState.
ChartViewState Panes(int count) {
  ChartViewState state;
  state.paneCount = count;
  return state;
}

// Returns the index of the first record at or after `from` that matches, or -1, so a check such as
// ASSERT_GT(index, 0) also catches a record that was never drawn.
int IndexOf(const std::vector<RecordingCanvas::Record>& records, const std::function<bool(const RecordingCanvas::Record&)>& pred,
            int from = 0) {
  for (int i = from; i < static_cast<int>(records.size()); ++i)
    if (pred(records[static_cast<size_t>(i)])) return i;
  return -1;
}

// Painting a one-pane view with 40 bars should go in this order: background, axis texts, then the
// plot clip, the bars inside it, the clip reset, and last the title with the instrument name and
// the quote.
TEST(ChartViewTest, MainPanePaintsFrameAxesClipBarsThenTitle) {
  RegistrySettings settings;
  ChartView view(settings, Panes(1));
  view.SetInstrument("铜2405", 2);
  view.SetSeries(Ramp(40));
  view.SetQuote(TitleQuote{"141.50", settings.Color(kColorListUp)});
  RecordingCanvas canvas;
  view.Layout({0, 0, 600, 400}, ChartView::MeasureMetrics(canvas, settings));
  view.Paint(canvas);
  const auto& rec = canvas.records;
  const PaneLayout& p = view.paneLayouts()[0];

  ASSERT_FALSE(rec.empty());
  // The first record fills the whole 600 x 400 view, given as its two corners, in the chart
  // background colour.
  EXPECT_EQ(rec[0].op, Op::kRectangle);
  EXPECT_EQ(rec[0].points, (std::vector<Point>{{0, 0}, {600, 400}}));
  EXPECT_TRUE(rec[0].hasBrush);
  EXPECT_EQ(rec[0].brush, settings.Color(kColorChartBack));

  const int periodName = IndexOf(rec, [](const auto& r) { return r.op == Op::kText && r.text == "日线"; });
  // A value-axis label is right-aligned, with its anchor 2 pixels left of the value axis's right
  // edge.
  const int valueLabel = IndexOf(rec, [&](const auto& r) {
    return r.op == Op::kText && r.points[0].x == p.valueAxis.right - 2 && (r.align & kAlignRight);
  });
  const int clip = IndexOf(rec, [](const auto& r) { return r.op == Op::kClip; });
  // Ramp's even bars rise, so at least one rectangle is drawn with the up-bar pen.
  const int bar = IndexOf(rec, [&](const auto& r) { return r.pen == settings.Color(kColorUpBar) && r.op == Op::kRectangle; });
  const int reset = IndexOf(rec, [](const auto& r) { return r.op == Op::kResetClip; });
  const int name = IndexOf(rec, [](const auto& r) { return r.op == Op::kText && r.text == "铜2405"; });
  ASSERT_GT(periodName, 0);
  ASSERT_GT(valueLabel, 0);
  // The clip comes after the axis texts, so the axes are painted outside the plot's clip.
  ASSERT_GT(clip, periodName);
  EXPECT_GT(clip, valueLabel);
  // The clip rectangle is exactly the plot rectangle of pane 0.
  EXPECT_EQ(rec[static_cast<size_t>(clip)].points, (std::vector<Point>{{p.plot.left, p.plot.top}, {p.plot.right, p.plot.bottom}}));
  EXPECT_GT(bar, clip);
  EXPECT_GT(reset, bar);
  EXPECT_GT(name, reset);
  // Nothing is drawn on the plot outside the clip.
  for (int i = 0; i < clip; ++i)
    EXPECT_FALSE(rec[static_cast<size_t>(i)].op == Op::kRectangle && rec[static_cast<size_t>(i)].pen == settings.Color(kColorUpBar));

  // The quote is the last record: right-aligned 2 pixels inside the title's right edge, in the
  // colour passed to SetQuote.
  const auto& price = rec.back();
  EXPECT_EQ(price.op, Op::kText);
  EXPECT_EQ(price.text, "141.50");
  EXPECT_TRUE(price.align & kAlignRight);
  EXPECT_EQ(price.points[0].x, p.title.right - 2);
  EXPECT_EQ(price.textColour, settings.Color(kColorListUp));
  EXPECT_EQ(IndexOf(rec, [](const auto& r) { return r.text == "无数据"; }), -1);
}

// With no bars, nothing is drawn between clip and reset, the no-data text follows the instrument
// name further right, and the quote is not drawn at all.
TEST(ChartViewTest, EmptySeriesShowsNoDataAndPaintsNoBars) {
  RegistrySettings settings;
  ChartView view(settings, Panes(1));
  view.SetInstrument("铜2405", 2);
  view.SetSeries(KLineSeries(kPeriodDay, 0));
  view.SetQuote(TitleQuote{"141.50", settings.Color(kColorListUp)});
  RecordingCanvas canvas;
  view.Layout({0, 0, 600, 400}, ChartView::MeasureMetrics(canvas, settings));
  view.Paint(canvas);
  const auto& rec = canvas.records;
  const int clip = IndexOf(rec, [](const auto& r) { return r.op == Op::kClip; });
  const int reset = IndexOf(rec, [](const auto& r) { return r.op == Op::kResetClip; });
  ASSERT_GE(clip, 0);
  // The reset directly follows the clip, so no drawing happens inside the plot.
  EXPECT_EQ(reset, clip + 1);
  const int name = IndexOf(rec, [](const auto& r) { return r.text == "铜2405"; });
  const int noData = IndexOf(rec, [](const auto& r) { return r.op == Op::kText && r.text == "无数据"; });
  ASSERT_GT(name, reset);
  EXPECT_GT(noData, name);
  EXPECT_GT(rec[static_cast<size_t>(noData)].points[0].x, rec[static_cast<size_t>(name)].points[0].x);
  EXPECT_EQ(IndexOf(rec, [](const auto& r) { return r.text == "141.50"; }), -1);
}

// Bars one calendar step apart, rising by 100 a bar from 77000, starting in
// the given year: day, month or year bars.
KLineSeries Steps(int period, int count, int firstYear) {
  KLineSeries s(period, count);
  for (int i = 0; i < count; ++i) {
    // Year bars fall on month 12, day 31 of firstYear + i; month bars fall on day 28 of month i %
    // 12 + 1 in year firstYear + i / 12, so i = 13 is month 2 of the next year; day bars use
    // DayNoon(i).
    const int32_t time = period == kPeriodYear    ? test::LocalTime(firstYear + i, 12, 31)
                         : period == kPeriodMonth ? test::LocalTime(firstYear + i / 12, i % 12 + 1, 28)
                                                  : test::DayNoon(i);
    // The base price of bar i is 77000 + 100 i; each bar gets the prices base, base + 150, base -
    // 50 and base + 100, so the highs and lows rise steadily.
    const float base = 77000.0f + 100.0f * static_cast<float>(i);
    s.Append(test::Bar(time, base, base + 150, base - 50, base + 100));
  }
  return s;
}

struct DrawnText {
  Rect box;
  std::string text;
};

// Texts drawn inside `area`, with the boxes they take.
std::vector<DrawnText> TextsIn(RecordingCanvas& canvas, const Rect& area) {
  std::vector<DrawnText> out;
  for (const auto& r : canvas.records) {
    if (r.op != Op::kText || !area.Contains(r.points[0])) continue;
    const TextSize size = canvas.MeasureText(r.text);
    const Point at = r.points[0];
    const int left = (r.align & kAlignRight) ? at.x - size.width : (r.align & kAlignHCenter) ? at.x - size.width / 2 : at.x;
    const int top = (r.align & kAlignBottom) ? at.y - size.height : (r.align & kAlignVCenter) ? at.y - size.height / 2 : at.y;
    out.push_back({{left, top, left + size.width, top + size.height}, r.text});
  }
  return out;
}

// Charts with few bars, or with the marks' bars at the plot's edge: the bars
// spread over the plot, the time labels stay apart and the high and low
// prices are drawn whole inside the plot.
TEST(ChartViewTest, FewBarsReadWell) {
  struct Case {
    const char* name;
    int period, count;
    // For the zoomed-out day case, the extremes are placed on bars 0 and 1 at the plot's left
    // edge.
    bool lowFirst;  // the lowest low on bar 0, the highest high on bar 1
  };
  const Case cases[] = {{"3 years", kPeriodYear, 3, false},
                        {"8 months", kPeriodMonth, 8, false},
                        {"1000 days zoomed out", kPeriodDay, 1000, true}};
  for (const Case& c : cases) {
    RegistrySettings settings;
    RecordingCanvas canvas;
    // The period before: day bars in the usual zoom.
    ChartView before(settings, Panes(1));
    before.SetSeries(Ramp(1000));
    ChartViewState state = Panes(1);
    state.period = c.period;
    ChartView view(settings, state);
    view.SetInstrument("铜2701", 0);
    view.KeepRangeFrom(before, true);
    KLineSeries s = Steps(c.period, c.count, 2024);
    if (c.lowFirst) {
      s.bars[0].low = 1000;
      s.bars[1].high = 200000;
    }
    view.SetSeries(s);
    view.Layout({0, 0, 600, 400}, ChartView::MeasureMetrics(canvas, settings));
    // ZoomOut returns false once no wider zoom is left, so the loop ends at the widest zoom.
    while (view.ZoomOut()) {
    }
    view.Paint(canvas);
    const PaneLayout& p = view.paneLayouts()[0];
    const VisibleRange& r = view.visibleRange();
    ASSERT_EQ(r.lastVisible, c.count - 1) << c.name;

    // A few bars take a slot of their own each, with the usual five empty
    // slots after the newest; they do not crowd the left edge.
    if (c.count < 10) {
      // For example, 3 year bars give max(8, 8) = 8 slots and 8 month bars give max(8, 13) = 13.
      EXPECT_EQ(r.visibleCount, std::max(8, c.count + 5)) << c.name;
    }
    const std::vector<DrawnText> labels = TextsIn(canvas, p.timeAxis);
    ASSERT_FALSE(labels.empty()) << c.name;
    // Labels are taken in drawing order; each must start at or after the right edge of the one
    // before it.
    for (size_t i = 1; i < labels.size(); ++i)
      EXPECT_GE(labels[i].box.left, labels[i - 1].box.right)
          << c.name << ": " << labels[i - 1].text << " over " << labels[i].text;

    // The extremes come from the series itself, so they include the 1000 and 200000 set for the
    // lowFirst case; for 3 years they are 77350 and 76950.
    float high = 0, low = 1e9f;
    for (int i = 0; i < c.count; ++i) {
      high = std::max(high, s.bars[static_cast<size_t>(i)].high);
      low = std::min(low, s.bars[static_cast<size_t>(i)].low);
    }
    const std::vector<DrawnText> inPlot = TextsIn(canvas, p.plot);
    // The marks are looked for as whole-number text, for example "200000" and "1000" in the
    // zoomed-out day case.
    for (const std::string& price : {std::to_string(static_cast<int>(high)), std::to_string(static_cast<int>(low))}) {
      const auto mark = std::find_if(inPlot.begin(), inPlot.end(), [&](const DrawnText& t) { return t.text == price; });
      ASSERT_NE(mark, inPlot.end()) << c.name << ": " << price;
      EXPECT_GE(mark->box.left, p.plot.left) << c.name << ": " << price;
      EXPECT_LE(mark->box.right, p.plot.right) << c.name << ": " << price;
    }
  }
}

// Because Ramp's lows and highs rise, the main value axis must run from 100 + firstVisible to 103
// + lastVisible, and the time axis must report the same window, after loading, zooming in,
// scrolling and zooming out.
TEST(ChartViewTest, ValueRangeFollowsZoomAndScroll) {
  RegistrySettings settings;
  ChartView view(settings, Panes(3));
  RecordingCanvas canvas;
  view.Layout({0, 0, 800, 600}, ChartView::MeasureMetrics(canvas, settings));
  // Here Layout comes before SetSeries, so SetSeries alone must set up the ranges and ticks.
  view.SetSeries(Ramp(300));
  const auto check = [&](const char* when) {
    const VisibleRange& r = view.visibleRange();
    EXPECT_FLOAT_EQ(view.valueAxis(0).minimum(), 100.0f + static_cast<float>(r.firstVisible)) << when;
    EXPECT_FLOAT_EQ(view.valueAxis(0).maximum(), 103.0f + static_cast<float>(r.lastVisible)) << when;
    EXPECT_EQ(view.timeAxis().FirstVisible(), r.firstVisible) << when;
    EXPECT_EQ(view.timeAxis().LastVisible(), r.lastVisible) << when;
    EXPECT_FALSE(view.valueAxis(0).ticks().empty()) << when;
  };
  check("loaded");
  const int firstLoaded = view.visibleRange().firstVisible;
  ASSERT_TRUE(view.ZoomIn());
  // Zooming in shows fewer bars, which moves the first visible bar to the right.
  EXPECT_GT(view.visibleRange().firstVisible, firstLoaded);
  check("zoomed in");
  const int lastZoomed = view.visibleRange().lastVisible;
  // A negative scroll moves the window back, toward older bars.
  view.Scroll(-100);
  EXPECT_LT(view.visibleRange().lastVisible, lastZoomed);
  check("scrolled");
  ASSERT_TRUE(view.ZoomOut());
  check("zoomed out");
}

TEST(ChartViewTest, ThreePaneLayout) {
  RegistrySettings settings;
  ChartView view(settings, Panes(3));
  // Each pane's plot starts below a 14-pixel title and ends at 800 - 42 = 758, leaving room for
  // the value axis on the right.
  view.Layout({0, 0, 800, 600}, PaneMetricsFor(6, 12));  // axis 42, title 14, time axis 14, margin 7
  ASSERT_EQ(view.paneRects().size(), 3u);
  // 600 * 0.23 / 1.46 = 94.5: the two sub-charts take 94 pixels each from the bottom.
  EXPECT_EQ(view.paneRects()[2], (Rect{0, 506, 800, 600}));
  EXPECT_EQ(view.paneRects()[1], (Rect{0, 412, 800, 506}));
  EXPECT_EQ(view.paneRects()[0], (Rect{0, 0, 800, 412}));
  const PaneLayout& main = view.paneLayouts()[0];
  // Below the main plot, 391 + 7 of margin = 398 is where the time axis starts; the sub-pane plot
  // runs from 412 + 14 = 426 down to 506 - 7 = 499, and it has no time axis of its own.
  EXPECT_EQ(main.plot, (Rect{0, 14, 758, 391}));
  EXPECT_EQ(main.timeAxis, (Rect{0, 398, 758, 411}));
  EXPECT_EQ(view.paneLayouts()[1].plot, (Rect{0, 426, 758, 499}));
  EXPECT_TRUE(view.paneLayouts()[1].timeAxis.width() == 0);
  EXPECT_EQ(view.timeAxis().startPixel(), 0);
  EXPECT_EQ(view.timeAxis().endPixel(), 758);
  // The value axes end one row above the plot's exclusive bottom edge.
  EXPECT_EQ(view.valueAxis(0).startPixel(), 14);
  EXPECT_EQ(view.valueAxis(0).endPixel(), 390);
  // Pane 2's plot starts at 506 + 14 = 520; its axis ends at 600 - 7 - 1 = 592.
  EXPECT_EQ(view.valueAxis(2).startPixel(), 520);
  EXPECT_EQ(view.valueAxis(2).endPixel(), 592);
}

// Stands in for indicator content: a fixed range and one line.
class StandInContent : public PaneContentHook {
 public:
  std::optional<ValueRange> Range(const KLineSeries&, int, int) override { return ValueRange{0, 50}; }
  void Paint(Canvas& canvas, const KLineSeries&, const TimeMapping& time, const ValueMapping& value,
             const Rect&) override {
    canvas.SetPen(0x123456, 1, PenStyle::kSolid);
    canvas.Line({time.BarToX(time.FirstVisible()), value.ValueToY(25)}, {time.BarToX(time.LastVisible()), value.ValueToY(25)});
  }
  int PaintTitle(Canvas& canvas, const Rect& title, int x) override {
    canvas.Text({x, title.top}, "STAND-IN", kAlignLeft | kAlignTop);
    return x + 48;
  }
};

// A hook set on pane 1 supplies that pane's value range and content. The content is drawn inside
// the pane's clip and the title after the clip reset; pane 2, which has no hook, gets only its
// frame.
TEST(ChartViewTest, SubChartContentComesThroughItsHook) {
  RegistrySettings settings;
  ChartView view(settings, Panes(3));
  StandInContent content;
  RecordingCanvas canvas;
  view.Layout({0, 0, 800, 600}, ChartView::MeasureMetrics(canvas, settings));
  view.SetSeries(Ramp(60));
  view.SetPaneContent(1, &content);
  EXPECT_FLOAT_EQ(view.valueAxis(1).minimum(), 0);
  EXPECT_FLOAT_EQ(view.valueAxis(1).maximum(), 50);
  view.Paint(canvas);
  const auto& rec = canvas.records;
  const Rect& pane1 = view.paneRects()[1];
  const int frame1 = IndexOf(rec, [&](const auto& r) {
    return r.op == Op::kRectangle && r.points[0] == Point{pane1.left, pane1.top};
  });
  ASSERT_GT(frame1, 0);
  // The search starts at pane 1's frame, so the clip and reset found are pane 1's and not the main
  // pane's.
  const int clip = IndexOf(rec, [](const auto& r) { return r.op == Op::kClip; }, frame1);
  const int line = IndexOf(rec, [](const auto& r) { return r.op == Op::kLine && r.pen == 0x123456; });
  const int reset = IndexOf(rec, [](const auto& r) { return r.op == Op::kResetClip; }, frame1);
  const int title = IndexOf(rec, [](const auto& r) { return r.text == "STAND-IN"; });
  EXPECT_GT(line, clip);
  EXPECT_LT(line, reset);
  EXPECT_GT(title, reset);
  // Value 25 is the middle of the hook's 0 to 50 range, so its y must lie strictly inside pane 1's
  // plot.
  const int y = view.valueAxis(1).ValueToY(25);
  EXPECT_GT(y, view.paneLayouts()[1].plot.top);
  EXPECT_LT(y, view.paneLayouts()[1].plot.bottom);
  // The pane without content has a frame and no value labels.
  const Rect& pane2 = view.paneRects()[2];
  const int frame2 = IndexOf(rec, [&](const auto& r) {
    return r.op == Op::kRectangle && r.points[0] == Point{pane2.left, pane2.top};
  });
  ASSERT_GT(frame2, reset);
  // No text at all is drawn from pane 2's frame onward.
  EXPECT_EQ(IndexOf(rec, [](const auto& r) { return r.op == Op::kText; }, frame2), -1);
}

}  // namespace
}  // namespace hx
