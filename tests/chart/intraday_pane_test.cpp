/*
 * Tests IntradayPane, the one-day minute chart, by driving it through a fixture and checking two
 * kinds of output: the pane's own getters for geometry, scales, title pieces and tips, and the
 * draw records a RecordingCanvas collects during Paint. Setup passes the instrument, quote, market
 * and minute series to the pane and then calls Layout. Tests pick records out by op, pen colour,
 * position and alignment. Every named colour differs, so a record's pen tells which element drew
 * it. Expected pixels come from a 565 x 400 layout in which minute i lies at x = 42 + 2i.
 */
#include "chart/intraday_pane.h"

#include <gtest/gtest.h>

#include "chart_fixtures.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "marketdata/period_series.h"

namespace hx {
namespace {

using Op = RecordingCanvas::Op;
using Record = RecordingCanvas::Record;

// Local time on 2024-03-13.
int64_t Mar13(int hour, int minute) { return test::LocalTime(2024, 3, 13, hour, minute); }

// Sessions 09:00-11:30 and 13:30-15:00: 150 + 90 minutes apart, 241 minutes.
MarketInfo DayMarket() {
  // Only the four session times are set. The time-axis test expects minute 120 to be labelled
  // 11:00 and minute 180 to be labelled 14:00, so minute numbering goes on from the afternoon open
  // after minute 150.
  MarketInfo m;
  m.firstOpen = Mar13(9, 0);
  m.firstClose = Mar13(11, 30);
  m.secondOpen = Mar13(13, 30);
  m.secondClose = Mar13(15, 0);
  return m;
}

// Minute data for one test minute. A zero price marks a minute without a trade. The seventh value
// goes into the record's seventh field: futures tests read it as open interest, and the cash test
// reads it back as the traded amount.
struct Minute {
  float price = 0, volume = 0, seventh = 0;
};

// As BuildIntradaySeries makes it: open = high = low = close = the minute's price.
KLineSeries MinuteSeries(const MarketInfo& m, const std::vector<Minute>& minutes) {
  // Only the minute records are filled in here; the pane receives the finished series through
  // SetSeries.
  KLineSeries s(kPeriodIntraday, 0);
  for (size_t i = 0; i < minutes.size(); ++i) {
    const Minute& p = minutes[i];
    // Each timestamp comes from MinuteTime on the session calendar, so index 151 falls after the
    // midday break rather than at 11:31.
    s.Append(KLineRecord{static_cast<int32_t>(MinuteTime(&m, static_cast<int>(i))), p.price, p.price, p.price, p.price,
                         p.volume, p.seventh, 0});
  }
  return s;
}

// Settlement comes before close in the argument order. High, low and previous interest default to
// 0, which the pane treats as absent: with Quote(100, 95) the price range falls back to the
// minutes' own extremes.
IntradayQuote Quote(double previousSettlement, double previousClose, double high = 0, double low = 0,
                    double previousInterest = 0) {
  IntradayQuote q;
  q.previousSettlement = previousSettlement;
  q.previousClose = previousClose;
  q.dayHigh = high;
  q.dayLow = low;
  q.previousOpenInterest = previousInterest;
  return q;
}

// Every named colour distinct, so that a record's colour tells which one was used.
RegistrySettings DistinctColours() {
  RegistrySettings s;
  // Index 0 gets 0x010000, index 1 gets 0x010001 and so on, so no colour is zero and no two are
  // equal.
  for (int i = 0; i < kColorCount; ++i) s.SetColor(i, 0x010000u + static_cast<uint32_t>(i));
  return s;
}

// Metrics of a chart font whose "8" is 6 x 12: axis 42, title 14, time strip 14.
const PaneMetrics kMetrics = PaneMetricsFor(6, 12);

// In a 565 x 400 pane: plot columns 42..522 (481 wide), so minute i of 241 lies
// at x = 42 + 2i; k = (400 - 14 - 14) / 3 = 124: price part rows 14..261,
// lower part rows 262..385, time strip from 386; grid count n = 248 / 33 = 7.
constexpr int kWidth = 565;

// Each test gets a fresh pane. Members are built in declaration order, so settings exists before
// pane{settings} is constructed.
class IntradayPaneTest : public ::testing::Test {
 protected:
  // An empty minute list hands the pane nullptr, not an empty series. Only the pane width can
  // vary; the height is always 400, which gives k = 124 in every test that uses Setup.
  void Setup(int kind, int decimals, const IntradayQuote& quote, const std::vector<Minute>& minutes,
             int width = kWidth) {
    pane.SetInstrument("铜2405", decimals, kind);
    pane.SetQuote(quote);
    pane.SetMarket(&market);
    series = MinuteSeries(market, minutes);
    pane.SetSeries(minutes.empty() ? nullptr : &series);
    pane.Layout({0, 0, width, 400}, kMetrics);
  }

  // A new canvas on every call keeps records from earlier paints out of the result.
  std::vector<Record> Paint() {
    RecordingCanvas canvas;
    pane.Paint(canvas);
    return canvas.records;
  }

  // copy_if keeps paint order, and the tests index results by it, for example left[0] being the
  // reference label.
  static std::vector<Record> Select(const std::vector<Record>& records, const std::function<bool(const Record&)>& pred) {
    std::vector<Record> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out), pred);
    return out;
  }

  // Lists only the text of each title piece; colours are checked through TitlePieces directly.
  std::vector<std::string> TitleTexts() const {
    std::vector<std::string> out;
    for (const IntradayTitlePiece& p : pane.TitlePieces()) out.push_back(p.text);
    return out;
  }

  Colour C(int index) const { return settings.Color(index); }

  // Declared before pane, because pane is constructed from it.
  RegistrySettings settings = DistinctColours();
  MarketInfo market = DayMarket();
  KLineSeries series;
  IntradayPane pane{settings};
};

// Every minute has the same price and volume and a zero seventh value, so these minutes carry no
// open interest.
std::vector<Minute> Flat(int count, float price = 100, float volume = 10) {
  return std::vector<Minute>(static_cast<size_t>(count), Minute{price, volume, 0});
}

// --- layout -------------------------------------------------------------------------

TEST_F(IntradayPaneTest, LayoutSplitsThePaneIntoTitlePricePartLowerPartAndTimeStrip) {
  // One expected set of rectangles per area: the two plots, the time and title strips, and the
  // context box.
  struct Case {
    Rect area;
    Rect price, lower, time, title, context;
  };
  // In the second case the plot runs from 10 + 42 = 52 to 610 - 42 = 568, and the context box
  // fills the right-axis column beside the time strip, 568..610 by 407..421.
  const Case cases[] = {
      // k = (400 - 14 - 14 - 0) / 3 = 124: lower 386 - 124 = 262, price 262 - 248 = 14.
      {{0, 0, 565, 400}, {42, 14, 523, 262}, {42, 262, 523, 386}, {42, 386, 523, 400}, {42, 1, 523, 13},
       {523, 386, 565, 400}},
      // k = (421 - 14 - 14 - 20) / 3 = 124 (373 / 3): lower 407 - 124 = 283, price
      // 283 - 248 = 35; the spare row stays with the title strip (21..34).
      {{10, 20, 610, 421}, {52, 35, 568, 283}, {52, 283, 568, 407}, {52, 407, 568, 421}, {52, 21, 568, 34},
       {568, 407, 610, 421}},
  };
  // Layout alone sets the geometry, so these cases need no quote or series.
  for (const Case& c : cases) {
    pane.Layout(c.area, kMetrics);
    EXPECT_EQ(pane.pricePlot(), c.price);
    EXPECT_EQ(pane.lowerPlot(), c.lower);
    EXPECT_EQ(pane.timeStrip(), c.time);
    EXPECT_EQ(pane.titleStrip(), c.title);
    EXPECT_EQ(pane.contextBox(), c.context);
  }
}

// The box covers columns 523..564 and rows 386..399, so a Rect's right and bottom edges are
// exclusive.
TEST_F(IntradayPaneTest, RightClickBoxIsTheBottomRightCorner) {
  pane.Layout({0, 0, 565, 400}, kMetrics);
  EXPECT_TRUE(pane.InContextBox({523, 386}));
  EXPECT_TRUE(pane.InContextBox({564, 399}));
  EXPECT_FALSE(pane.InContextBox({522, 399}));  // time strip
  EXPECT_FALSE(pane.InContextBox({564, 385}));  // right value axis
  EXPECT_FALSE(pane.InContextBox({300, 200}));
}

// The three areas are empty, too short for the title and time strips (20 < 28 rows), and inverted
// (right below left). The test only requires non-negative sizes and a Paint that returns.
TEST_F(IntradayPaneTest, ZeroAndTinyAreasDoNotBreakAnything) {
  Setup(kKindFutures, 2, Quote(100, 100), Flat(5));
  for (const Rect& area : {Rect{0, 0, 0, 0}, Rect{0, 0, 50, 20}, Rect{10, 10, 5, 5}}) {
    pane.Layout(area, kMetrics);
    EXPECT_GE(pane.pricePlot().width(), 0);
    EXPECT_GE(pane.pricePlot().height(), 0);
    EXPECT_GE(pane.lowerPlot().height(), 0);
    RecordingCanvas canvas;
    pane.Paint(canvas);
  }
}

// --- time axis ------------------------------------------------------------------------

TEST_F(IntradayPaneTest, TimeLabelsAtQuartersOfTheSession) {
  // 241 minutes is 150 in the morning, 90 in the afternoon, plus one for the shared endpoint.
  Setup(kKindFutures, 2, Quote(100, 100), Flat(5));
  ASSERT_EQ(pane.sessionMinutes(), 241);
  const auto records = Paint();
  // Labels sit one pixel under the top of the time strip (386).
  const auto labels = Select(records, [](const Record& r) { return r.op == Op::kText && r.points[0].y == 387; });
  // The expected text, anchor x and alignment of one time label.
  struct Label {
    std::string text;
    int x;
    unsigned align;
  };
  // q = 241 / 4 = 60: minutes 0, 60, 120, 180, 240 at x = 42 + 2i.
  const std::vector<Label> expected = {{"03月13 09:00", 2, kAlignLeft | kAlignTop},
                                       {"10:00", 162, kAlignRight | kAlignTop},
                                       {"11:00", 282, kAlignRight | kAlignTop},
                                       {"14:00", 402, kAlignRight | kAlignTop},
                                       {"15:00", 522, kAlignRight | kAlignTop}};
  // The first label is left-aligned at the pane's left edge plus 2 and carries the date. The other
  // labels are right-aligned on their minute's column.
  ASSERT_EQ(labels.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(labels[i].text, expected[i].text);
    EXPECT_EQ(labels[i].points[0].x, expected[i].x);
    EXPECT_EQ(labels[i].align, expected[i].align);
  }

  // Solid lines at minutes 60, 120, 180; dotted at 30, 90, 150, 210; from the
  // price part's top (14) to the lower part's last row (385).
  const auto verticals = Select(records, [](const Record& r) {
    // Equal x values pick out vertical lines. Requiring both ends at 14 and 385 keeps only the
    // lines that span both parts.
    return r.op == Op::kLine && r.points[0].x == r.points[1].x && r.points[0].y == 14 && r.points[1].y == 385;
  });
  std::vector<int> solid, dotted;
  for (const Record& r : verticals) {
    // Solid and dotted time lines share the axis colour and differ only in pen style.
    EXPECT_EQ(r.pen, C(kColorAxisLine));
    (r.penStyle == PenStyle::kDot ? dotted : solid).push_back(r.points[0].x);
  }
  // The dotted lines fall on half-quarters: minute 30 lies at 42 + 60 = 102.
  EXPECT_EQ(solid, (std::vector<int>{162, 282, 402}));
  EXPECT_EQ(dotted, (std::vector<int>{102, 222, 342, 462}));
}

// With no series the first label still comes from the market's first open and stays at {2, 387}.
TEST_F(IntradayPaneTest, FirstLabelFallsBackToTheSessionOpenWithoutSeries) {
  Setup(kKindFutures, 2, Quote(100, 100), {});
  const auto records = Paint();
  const auto first = Select(records, [](const Record& r) { return r.op == Op::kText && r.text == "03月13 09:00"; });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].points[0], (Point{2, 387}));
}

// Removing the market after Setup sets the session length to 0. Then no time labels or dotted
// lines are drawn, and the 5 data minutes span the plot instead: spacing 480 / 4 = 120.
TEST_F(IntradayPaneTest, NoMarketEntryMeansNoTimeLabels) {
  Setup(kKindFutures, 2, Quote(100, 100), Flat(5));
  pane.SetMarket(nullptr);
  EXPECT_EQ(pane.sessionMinutes(), 0);
  const auto records = Paint();
  EXPECT_TRUE(Select(records, [](const Record& r) { return r.op == Op::kText && r.points[0].y == 387; }).empty());
  EXPECT_TRUE(Select(records, [](const Record& r) { return r.op == Op::kLine && r.penStyle == PenStyle::kDot; }).empty());
  // The minutes with data then fill the width: 5 minutes over 481 columns.
  EXPECT_EQ(pane.XOfMinute(0), 42);
  EXPECT_EQ(pane.XOfMinute(4), 522);
}

// MinuteAtX clamps to 0..240. x = 166 gives exactly (166 - 42) / 2 = 62, and x = 167 gives 62.5,
// which rounds up to 63.
TEST_F(IntradayPaneTest, MinutesMapToColumnsAndBack) {
  Setup(kKindFutures, 2, Quote(100, 100), Flat(5));
  struct Case {
    int x, minute;
  };
  // x = 42 + 2i; halfway between two minutes goes to the later one.
  for (const Case& c : {Case{42, 0}, Case{0, 0}, Case{166, 62}, Case{167, 63}, Case{522, 240}, Case{900, 240}}) {
    EXPECT_EQ(pane.MinuteAtX(c.x), c.minute) << c.x;
  }
  EXPECT_EQ(pane.XOfMinute(60), 162);
  EXPECT_EQ(pane.XOfMinute(240), 522);
}

// --- price scale ------------------------------------------------------------------------

TEST_F(IntradayPaneTest, PriceRangeIsSymmetricAroundTheReference) {
  // For each case: the inputs, the ten-percent flag, and the expected reference and axis ends.
  struct Case {
    const char* what;
    int kind;
    IntradayQuote quote;
    std::vector<Minute> minutes;
    bool tenPercent;
    double reference, minimum, maximum;
  };
  // The third minute has price 0 and volume 0. It is skipped when taking minute extremes, so the
  // low stays 99 rather than 0.
  const std::vector<Minute> prices = {{99, 1, 0}, {104, 1, 0}, {0, 0, 0}, {101, 1, 0}};
  // "ten percent" ignores the day's extremes and uses 100 +- 10. "no data" reaches the same
  // 90..110 without a series. In "no reference" the settlement is 0, so the reference becomes the
  // middle of 96..104.
  const Case cases[] = {
      // d = max(103 - 100, 100 - 98) = 3.
      {"settlement, quote high/low", kKindFutures, Quote(100, 95, 103, 98), prices, false, 100, 97, 103},
      {"ten percent", kKindFutures, Quote(100, 95, 103, 98), prices, true, 100, 90, 110},
      // Kind 1 centres on the previous close: d = max(103 - 95, 95 - 98) = 8.
      {"previous close", kKindCash, Quote(100, 95, 103, 98), prices, false, 95, 87, 103},
      // Without the quote's high and low the minutes' own: d = max(104 - 100, 100 - 99) = 4.
      {"minute extremes", kKindFutures, Quote(100, 95), prices, false, 100, 96, 104},
      {"high without low", kKindFutures, Quote(100, 95, 103, 0), prices, false, 100, 96, 104},
      {"no data", kKindFutures, Quote(100, 95, 103, 98), {}, false, 100, 90, 110},
      // No reference: the day's range, the grid centred on its middle.
      {"no reference", kKindFutures, Quote(0, 95, 104, 96), prices, false, 100, 96, 104},
  };
  // The flag is set before Setup on every pass because the same pane is reused across the cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pane.SetTenPercent(c.tenPercent);
    Setup(c.kind, 2, c.quote, c.minutes);
    EXPECT_EQ(pane.tenPercent(), c.tenPercent);
    // Axis ends are compared as floats because minimum() and maximum() are compared with
    // EXPECT_FLOAT_EQ against floats.
    EXPECT_DOUBLE_EQ(pane.referencePrice(), c.reference);
    EXPECT_FLOAT_EQ(pane.priceAxis().minimum(), static_cast<float>(c.minimum));
    EXPECT_FLOAT_EQ(pane.priceAxis().maximum(), static_cast<float>(c.maximum));
  }
}

// The left labels sit 2 pixels left of the plot (x = 40) and the right labels 2 pixels right of it
// (x = 525). y < 262 keeps only the price part's labels.
TEST_F(IntradayPaneTest, GridLinesAndLabelsFromTheReference) {
  // 97..103 over n = 7: step 3 / 7, lines at 100 +- 3i/7 reaching the ends.
  Setup(kKindFutures, 2, Quote(100, 100, 103, 98), Flat(3));
  EXPECT_EQ(pane.gridCount(), 7);
  EXPECT_DOUBLE_EQ(pane.gridStep(), 3.0 / 7);
  const auto records = Paint();
  const auto left = Select(records, [](const Record& r) {
    return r.op == Op::kText && r.points[0].x == 40 && r.align == (kAlignRight | kAlignTop) && r.points[0].y < 262;
  });
  const auto right = Select(records, [](const Record& r) {
    return r.op == Op::kText && r.points[0].x == 525 && r.align == (kAlignLeft | kAlignTop) && r.points[0].y < 262;
  });
  // 15 labels a side: the reference plus 7 steps above and 7 below.
  ASSERT_EQ(left.size(), 15u);
  ASSERT_EQ(right.size(), 15u);
  // The reference first, then +1 / -1 step and so on.
  EXPECT_EQ(left[0].text, "100.00");
  // The percentages are the distance from the reference as a share of it: (100.43 - 100) / 100
  // gives 0.43%.
  EXPECT_EQ(right[0].text, "0.00%");
  EXPECT_EQ(left[0].textColour, C(kColorChartText));
  EXPECT_EQ(left[1].text, "100.43");  // 100 + 3/7
  EXPECT_EQ(right[1].text, "0.43%");
  // Labels above the reference use the up colour, labels below use the down colour, and the
  // reference itself uses plain chart text.
  EXPECT_EQ(left[1].textColour, C(kColorUpBar));
  EXPECT_EQ(left[2].text, "99.57");
  EXPECT_EQ(right[2].text, "-0.43%");
  EXPECT_EQ(right[2].textColour, C(kColorDownBar));
  // Index 13 is the seventh step up and index 14 the seventh step down, since the order alternates
  // up and down.
  EXPECT_EQ(left[13].text, "103.00");
  EXPECT_EQ(right[13].text, "3.00%");
  EXPECT_EQ(left[14].text, "97.00");
  EXPECT_EQ(right[14].text, "-3.00%");
  // The outermost labels stay inside the price part: 103 on its first row.
  EXPECT_EQ(left[13].points[0].y, 14);
  // The bottom label is anchored 12 rows, one digit height, above the lower part, so its text ends
  // on row 261.
  EXPECT_EQ(left[14].points[0].y, 262 - 12);
}

// With 0 decimals the price unit is 1. The step becomes 1 and the range becomes n x step = 7 on
// each side of 100.
TEST_F(IntradayPaneTest, StepBelowThePriceUnitWidensTheRange) {
  // Whole-number prices: step 3/7 < 1, so step 1 and the range 100 +- 7.
  Setup(kKindFutures, 0, Quote(100, 100, 103, 98), Flat(3));
  EXPECT_DOUBLE_EQ(pane.gridStep(), 1);
  EXPECT_FLOAT_EQ(pane.priceAxis().minimum(), 93);
  EXPECT_FLOAT_EQ(pane.priceAxis().maximum(), 107);
  const auto records = Paint();
  std::vector<std::string> texts;
  for (const Record& r : Select(records, [](const Record& r) {
         return r.op == Op::kText && r.points[0].x == 40 && r.points[0].y < 262;
       }))
    texts.push_back(r.text);
  // The labels are sorted by their numeric value because they are painted in alternating up/down
  // order.
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  std::vector<std::string> expected;
  for (int p = 93; p <= 107; ++p) expected.push_back(std::to_string(p));
  EXPECT_EQ(texts, expected);
  // Only the right axis shows percentages, so -7.00% appears exactly once.
  EXPECT_EQ(Select(records, [](const Record& r) { return r.op == Op::kText && r.text == "-7.00%"; }).size(), 1u);

  // The reference line, 2 pixels: rows 14..261 cover 93..107, so 100 lies at
  // 261 - floor(7 * 247 / 14 + 0.5) = 137.
  const auto thick = Select(records, [&](const Record& r) {
    return r.op == Op::kLine && r.penWidth == 2 && r.pen == C(kColorAxisLine);
  });
  ASSERT_EQ(thick.size(), 1u);
  EXPECT_EQ(thick[0].points, (std::vector<Point>{{42, 137}, {522, 137}}));
}

// --- lower part -------------------------------------------------------------------------

TEST_F(IntradayPaneTest, LowerGridLabelsFollowTheDisplay) {
  // Volumes 0..700 and open interest 1000..1700: lines at volume 100h for h = 1..6.
  std::vector<Minute> minutes;
  // Minute i has volume 100i and open interest 1000 + 100i, so both lower scales span 700 units.
  for (int i = 0; i <= 7; ++i) minutes.push_back({100, 100.0f * i, 1000.0f + 100 * i});
  struct Case {
    int kind, display;
    const char* left1;
    const char* right1;
    const char* left6;
    const char* right6;
  };
  // For futures, display 0 puts open interest on the left and volume on the right, 1 shows volume
  // on both sides, and 2 shows open interest on both. A cash instrument in display 0 shows volume
  // on both sides.
  const Case cases[] = {
      {kKindFutures, 0, "1100", "100", "1600", "600"},
      {kKindFutures, 1, "100", "100", "600", "600"},
      {kKindFutures, 2, "1100", "1100", "1600", "1600"},
      {kKindCash, 0, "100", "100", "600", "600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.display);
    Setup(c.kind, 2, Quote(100, 100), minutes);
    // The display is changed after Setup. The volume axis still ends at 700, so the display choice
    // does not change the scale.
    pane.SetLowerDisplay(c.display);
    EXPECT_FLOAT_EQ(pane.volumeAxis().maximum(), 700);
    const auto records = Paint();
    const auto lower = [&](int x) {
      return Select(records, [x](const Record& r) { return r.op == Op::kText && r.points[0].x == x && r.points[0].y >= 262; });
    };
    const auto left = lower(40), right = lower(525);
    ASSERT_EQ(left.size(), 6u);
    ASSERT_EQ(right.size(), 6u);
    EXPECT_EQ(left[0].text, c.left1);
    EXPECT_EQ(right[0].text, c.right1);
    EXPECT_EQ(left[5].text, c.left6);
    EXPECT_EQ(right[5].text, c.right6);
  }
}

// Both minutes have zero volume and zero interest, so each lower axis falls back to a 0..100 span.
TEST_F(IntradayPaneTest, EmptyLowerPartScalesTo100) {
  Setup(kKindFutures, 2, Quote(100, 100), {{100, 0, 0}, {101, 0, 0}});
  EXPECT_FLOAT_EQ(pane.volumeAxis().minimum(), 0);
  EXPECT_FLOAT_EQ(pane.volumeAxis().maximum(), 100);
  EXPECT_FLOAT_EQ(pane.interestAxis().maximum(), 100);
}

// The previous open interest of 5000 seeds the series, and each minute whose value is 0 repeats
// the last known value.
TEST_F(IntradayPaneTest, OpenInterestCarriesTheLastKnownValue) {
  Setup(kKindFutures, 1, Quote(100, 100, 0, 0, 5000), {{100, 1, 0}, {101, 2, 5010}, {102, 3, 0}, {101.5f, 30, 5030}});
  EXPECT_EQ(pane.openInterest(), (std::vector<double>{5000, 5010, 5010, 5030}));
  EXPECT_FLOAT_EQ(pane.interestAxis().minimum(), 5000);
  EXPECT_FLOAT_EQ(pane.interestAxis().maximum(), 5030);
  // At cursor minute 2 the title shows the carried 5010, not the minute's own 0.
  pane.SetCursorMinute(2);
  const auto pieces = pane.TitlePieces();
  const auto it = std::find_if(pieces.begin(), pieces.end(), [](const auto& p) { return p.text == "持仓量 5010"; });
  ASSERT_NE(it, pieces.end());
  EXPECT_EQ(it->colour, C(kColorIndicator1 + 2));

  // Lower rows 262..385 cover 5000..5030: 5010 at 385 - floor(10 * 123 / 30 + 0.5) = 344.
  const auto records = Paint();
  const auto line = Select(records, [&](const Record& r) { return r.op == Op::kPolyline && r.pen == C(kColorIndicator1 + 2); });
  ASSERT_EQ(line.size(), 1u);
  // The first point, 5000, is the axis minimum and lies on the bottom row, 385. The last point,
  // 5030, is the maximum and lies on the top row, 262.
  EXPECT_EQ(line[0].points, (std::vector<Point>{{42, 385}, {44, 344}, {46, 344}, {48, 262}}));
}

// Neither the quote nor minute 0 gives an interest value, so the line starts at minute 1 (x = 44)
// and has only two points.
TEST_F(IntradayPaneTest, OpenInterestLineWaitsForAFirstValue) {
  // No previous open interest and none in the first minute.
  Setup(kKindFutures, 1, Quote(100, 100), {{100, 1, 0}, {101, 1, 4000}, {101, 1, 4020}});
  const auto records = Paint();
  const auto line = Select(records, [&](const Record& r) { return r.op == Op::kPolyline && r.pen == C(kColorIndicator1 + 2); });
  ASSERT_EQ(line.size(), 1u);
  ASSERT_EQ(line[0].points.size(), 2u);
  EXPECT_EQ(line[0].points[0].x, 44);
}

// Each stick's colour comes from comparing its price with the previous level. Minute 0 equals the
// reference and comes out up. Unchanged minutes (2, 4 and the gap at 6) repeat the previous
// stick's colour. Nine minutes give eight sticks.
TEST_F(IntradayPaneTest, VolumeSticksRiseAndFallWithThePrice) {
  // A gap (price 0) keeps the level, so it counts as unchanged; 0.05 draws no stick.
  Setup(kKindFutures, 2, Quote(100, 100),
        {{100, 10, 0}, {101, 10, 0}, {101, 10, 0}, {100, 10, 0}, {100, 10, 0}, {102, 10, 0}, {0, 10, 0}, {101, 10, 0},
         {101, 0.05f, 0}});
  const Colour up = C(kColorUpBar), down = C(kColorDownBar);
  const auto records = Paint();
  const auto sticks = Select(records, [&](const Record& r) {
    return r.op == Op::kLine && (r.pen == up || r.pen == down) && r.points[0].x == r.points[1].x;
  });
  const std::vector<Colour> expected = {up, up, up, down, down, up, up, down};
  ASSERT_EQ(sticks.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sticks[i].pen, expected[i]);
    // Volume 10 is the maximum: the top row of the lower part (262) down to 0 at 385.
    EXPECT_EQ(sticks[i].points, (std::vector<Point>{{42 + 2 * static_cast<int>(i), 262}, {42 + 2 * static_cast<int>(i), 385}}));
    EXPECT_EQ(sticks[i].penWidth, 1);
  }
}

// Cash is used so the lower part shows sticks only. Flat prices equal to the reference draw every
// stick in the up colour.
TEST_F(IntradayPaneTest, PenWidthsFollowTheMinuteSpacing) {
  struct Case {
    int width;  // of the pane; the plot is 84 narrower
    int priceWidth, stickWidth;
  };
  // A pane 1285 wide gives a plot 1201 wide and a spacing of 1200 / 240 = 5. A pane 1525 wide
  // gives 1441 and a spacing of 6.
  const Case cases[] = {
      {kWidth, 1, 1},        // spacing 2: half-width 0, sticks trunc(1.8)
      {1200 + 85, 1, 4},     // spacing 5: half-width floor(3.75) / 2 = 1, sticks trunc(4.5)
      {1440 + 85, 2, 5},     // spacing 6: half-width floor(4.5) / 2 = 2, sticks trunc(5.4)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Setup(kKindCash, 2, Quote(100, 100), Flat(3), c.width);
    const auto records = Paint();
    const auto price = Select(records, [&](const Record& r) { return r.op == Op::kPolyline && r.pen == C(kColorIndicator1); });
    ASSERT_EQ(price.size(), 1u);
    EXPECT_EQ(price[0].penWidth, c.priceWidth);
    const auto sticks = Select(records, [&](const Record& r) { return r.op == Op::kLine && r.pen == C(kColorUpBar); });
    ASSERT_EQ(sticks.size(), 3u);
    EXPECT_EQ(sticks[0].penWidth, c.stickWidth);
  }
}

// For futures each call returns true and moves the display 0 -> 1 -> 2 -> 0: 0 shows sticks and
// interest, 1 sticks only, 2 interest only.
TEST_F(IntradayPaneTest, RightClicksCycleTheLowerDisplayOfFutures) {
  Setup(kKindFutures, 2, Quote(100, 100, 0, 0, 5000), Flat(4));
  const auto shown = [&]() {
    const auto records = Paint();
    const bool sticks = !Select(records, [&](const Record& r) { return r.op == Op::kLine && r.pen == C(kColorUpBar); }).empty();
    const bool interest =
        !Select(records, [&](const Record& r) { return r.op == Op::kPolyline && r.pen == C(kColorIndicator1 + 2); }).empty();
    return std::make_pair(sticks, interest);
  };
  EXPECT_EQ(pane.lowerDisplay(), 0);
  EXPECT_EQ(shown(), std::make_pair(true, true));
  EXPECT_TRUE(pane.CycleLowerDisplay());
  EXPECT_EQ(pane.lowerDisplay(), 1);
  EXPECT_EQ(shown(), std::make_pair(true, false));
  EXPECT_TRUE(pane.CycleLowerDisplay());
  EXPECT_EQ(pane.lowerDisplay(), 2);
  EXPECT_EQ(shown(), std::make_pair(false, true));
  EXPECT_TRUE(pane.CycleLowerDisplay());
  EXPECT_EQ(pane.lowerDisplay(), 0);
}

// Settlement 50 and previous close 100 are different, so the reference of 100 shows the cash kind
// takes the previous close. Cycling is refused here and the display stays 0.
TEST_F(IntradayPaneTest, StockLikeInstrumentUsesPreviousCloseAndShowsNoOpenInterest) {
  Setup(kKindCash, 2, Quote(50, 100, 0, 0, 5000), {{100, 10, 123456}, {101, 20, 234567}});
  EXPECT_DOUBLE_EQ(pane.referencePrice(), 100);
  EXPECT_FALSE(pane.CycleLowerDisplay());
  EXPECT_EQ(pane.lowerDisplay(), 0);
  EXPECT_TRUE(pane.ShowsVolume());
  EXPECT_FALSE(pane.ShowsOpenInterest());
  const auto records = Paint();
  EXPECT_TRUE(Select(records, [&](const Record& r) { return r.op == Op::kPolyline && r.pen == C(kColorIndicator1 + 2); }).empty());
  for (const std::string& text : TitleTexts()) EXPECT_EQ(text.find("持仓量"), std::string::npos) << text;
  // The tip's last line is the amount, as traded.
  EXPECT_EQ(pane.TipLines(1).back(), "额:  234567");
}

// --- lines ------------------------------------------------------------------------------

TEST_F(IntradayPaneTest, AverageLineIsTheRunningVolumeWeightedPrice) {
  // The average is cumulative price x volume over cumulative volume. Minutes with no volume or no
  // price leave it unchanged.
  Setup(kKindFutures, 2, Quote(100, 100, 104, 96),
        {{0, 0, 0},     // before any trade: not drawn
         {100, 10, 0},  // 1000 / 10 = 100
         {102, 0, 0},   // no volume: repeats 100
         {103, 30, 0},  // (1000 + 3090) / 40 = 102.25
         {0, 5, 0},     // no price: repeats 102.25
         {101, 40, 0}});  // (4090 + 4040) / 80 = 101.625
  // Minute 0 has no trade yet, so its average has no value.
  const std::vector<std::optional<double>> expected = {std::nullopt, 100, 100, 102.25, 102.25, 101.625};
  EXPECT_EQ(pane.averages(), expected);

  const auto records = Paint();
  const auto average = Select(records, [&](const Record& r) { return r.op == Op::kPolyline && r.pen == C(kColorIndicator1 + 1); });
  ASSERT_EQ(average.size(), 1u);
  // Five points, starting at minute 1 (x = 44), because the undefined first average is skipped.
  ASSERT_EQ(average[0].points.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(average[0].points[i].x, 44 + 2 * static_cast<int>(i));
    // The y values are compared with the axis's own ValueToY, so the test does not depend on the
    // rounding rule.
    EXPECT_EQ(average[0].points[i].y, pane.priceAxis().ValueToY(*expected[i + 1]));
  }
  pane.SetCursorMinute(3);
  const auto titles = TitleTexts();
  // With 2 decimals the average at minute 3 reads 102.25.
  EXPECT_NE(std::find(titles.begin(), titles.end(), "均价:102.25"), titles.end());
}

// Minute 0 has no trade and is not drawn. Minute 2 is a gap and keeps the 100 level.
TEST_F(IntradayPaneTest, PriceLineContinuesLevelOverGapsAndStaysInItsClip) {
  // 96..104 over rows 14..261: y = 261 - floor((p - 96) * 247 / 8 + 0.5).
  Setup(kKindFutures, 2, Quote(100, 100, 104, 96), {{0, 0, 0}, {100, 1, 0}, {0, 0, 0}, {104, 1, 0}});
  const auto records = Paint();
  const auto price = Select(records, [&](const Record& r) { return r.op == Op::kPolyline && r.pen == C(kColorIndicator1); });
  ASSERT_EQ(price.size(), 1u);
  // 100: 261 - floor(123.5 + 0.5) = 137; 104: 14.
  EXPECT_EQ(price[0].points, (std::vector<Point>{{44, 137}, {46, 137}, {48, 14}}));

  // Each part's lines are drawn inside its own clip.
  int priceLines = 0, sticks = 0;
  // Holds the last clip rectangle set, so each draw can be checked against the clip active when it
  // ran.
  std::vector<Point> clipRect;
  for (const Record& r : records) {
    if (r.op == Op::kClip) clipRect = r.points;
    if (r.op == Op::kResetClip) clipRect.clear();
    if (r.op == Op::kPolyline && r.pen == C(kColorIndicator1)) {
      // The clip points are the price plot's corners, {42, 14} and {523, 262}.
      EXPECT_EQ(clipRect, (std::vector<Point>{{42, 14}, {523, 262}}));
      ++priceLines;
    }
    if (r.op == Op::kLine && r.pen == C(kColorUpBar)) {
      EXPECT_EQ(clipRect, (std::vector<Point>{{42, 262}, {523, 386}}));
      ++sticks;
    }
  }
  EXPECT_EQ(priceLines, 1);
  EXPECT_EQ(sticks, 2);  // the minutes with volume
}

// --- title, tips, cursor ---------------------------------------------------------------------

TEST_F(IntradayPaneTest, TitleShowsTheShownMinute) {
  // With 1 decimal and the cursor off, the title shows the last minute (09:02).
  Setup(kKindFutures, 1, Quote(100, 100, 0, 0, 5000), {{99.5f, 12, 5001}, {100, 0, 0}, {101.5f, 30, 5030}});
  const std::vector<std::string> last = {"铜2405", "分时走势 ", "09:02 ", "价格 101.5", "均价:100.93", "持仓量 5030", "成交量 30"};
  // (99.5 * 12 + 101.5 * 30) / 42 = 4239 / 42 = 100.92857...
  EXPECT_EQ(TitleTexts(), last);

  struct Case {
    int cursor;
    std::string price;
    int colour;
  };
  // The price is padded to a fixed width ("  99.5" against " 100.0"). Its colour compares with the
  // reference 100: below uses the list down colour, equal the flat colour, above the up colour.
  const Case cases[] = {{0, "价格  99.5", kColorListDown}, {1, "价格 100.0", kColorListFlat}, {2, "价格 101.5", kColorListUp}};
  for (const Case& c : cases) {
    pane.SetCursorMinute(c.cursor);
    const auto pieces = pane.TitlePieces();
    ASSERT_GE(pieces.size(), 4u);
    EXPECT_EQ(pieces[3].text, c.price);
    EXPECT_EQ(pieces[3].colour, C(c.colour));
  }
  const auto pieces = pane.TitlePieces();
  // The instrument name is in chart text colour and the caption in the first indicator colour, the
  // same as the price line's pen.
  EXPECT_EQ(pieces[0].colour, C(kColorChartText));
  EXPECT_EQ(pieces[1].colour, C(kColorIndicator1));

  // Painted left to right from 2 pixels into the strip, on its top row.
  const auto records = Paint();
  // Row 1 is the title strip's top row, 1 pixel into the pane.
  const auto texts = Select(records, [](const Record& r) { return r.op == Op::kText && r.points[0].y == 1; });
  ASSERT_EQ(texts.size(), pieces.size());
  // 44 is the plot's left edge, 42, plus 2.
  EXPECT_EQ(texts[0].points[0].x, 44);
  // "铜2405": one CJK character (2 units) and 4 digits, 6 pixels a unit, then a space.
  EXPECT_EQ(texts[1].points[0].x, 44 + 36 + 6);
  // "分时走势 " (9 units) ends in its own space.
  EXPECT_EQ(texts[2].points[0].x, 44 + 36 + 6 + 54);
}

// A series whose prices are all zero counts as having no data, the same as no series. The range
// then falls back to +-10%, and no lines or clips are painted.
TEST_F(IntradayPaneTest, WithoutSeriesTheTitleIsNameAndCaptionOnly) {
  for (const std::vector<Minute>& minutes : {std::vector<Minute>{}, std::vector<Minute>{{0, 5, 0}, {0, 3, 0}}}) {
    Setup(kKindFutures, 2, Quote(100, 100, 103, 98), minutes);
    EXPECT_FALSE(pane.hasData());
    EXPECT_EQ(TitleTexts(), (std::vector<std::string>{"铜2405", "分时走势 "}));
    EXPECT_FLOAT_EQ(pane.priceAxis().minimum(), 90);
    EXPECT_FLOAT_EQ(pane.priceAxis().maximum(), 110);
    EXPECT_TRUE(pane.TipLines(0).empty());
    const auto records = Paint();
    EXPECT_TRUE(Select(records, [](const Record& r) { return r.op == Op::kPolyline || r.op == Op::kClip; }).empty());
  }
}

// The tip shows a "MM/DD HH:MM" time, then open, high, low and close (all equal for a minute
// record), then volume and interest.
TEST_F(IntradayPaneTest, TipLinesForAMinute) {
  Setup(kKindFutures, 1, Quote(100, 100, 0, 0, 5000), {{100, 1, 0}, {101, 2, 5010}, {0, 0, 0}, {101.5f, 30, 5030}});
  EXPECT_EQ(pane.TipLines(3), (std::vector<std::string>{"03/13 09:03", "开:  101.5", "高:  101.5", "低:  101.5", "收:  101.5",
                                                        "量:  30", "仓:  5030"}));
  // A minute without a trade shows the level the line continues at.
  EXPECT_EQ(pane.TipLines(2), (std::vector<std::string>{"03/13 09:02", "开:  101.0", "高:  101.0", "低:  101.0", "收:  101.0",
                                                        "量:  0", "仓:  5010"}));
  // Index 4 is one past the last of the 4 minutes, and -1 is before the first. Both give an empty
  // tip.
  EXPECT_TRUE(pane.TipLines(4).empty());
  EXPECT_TRUE(pane.TipLines(-1).empty());
}

// cursorMinute -1 means the cursor is off, and ShownMinute then falls back to the last minute.
// Steps wrap at both ends, and SetCursorMinute clamps to the series.
TEST_F(IntradayPaneTest, CursorKeysWrapAroundTheMinutes) {
  Setup(kKindFutures, 2, Quote(100, 100), Flat(5));
  EXPECT_EQ(pane.cursorMinute(), -1);
  EXPECT_EQ(pane.ShownMinute(), 4);
  pane.CursorStep(-1);  // off: Left starts at the last minute
  EXPECT_EQ(pane.cursorMinute(), 4);
  pane.CursorStep(1);
  EXPECT_EQ(pane.cursorMinute(), 0);
  pane.CursorStep(-1);
  EXPECT_EQ(pane.cursorMinute(), 4);
  pane.CursorHome();
  EXPECT_EQ(pane.cursorMinute(), 0);
  pane.CursorStep(1);
  EXPECT_EQ(pane.cursorMinute(), 1);
  pane.CursorEnd();
  EXPECT_EQ(pane.cursorMinute(), 4);
  pane.SetCursorMinute(-1);
  pane.CursorStep(1);  // off: Right starts at the first minute
  EXPECT_EQ(pane.cursorMinute(), 0);
  pane.SetCursorMinute(99);
  EXPECT_EQ(pane.cursorMinute(), 4);
  // A shorter series pulls the cursor back to its last minute.
  series = MinuteSeries(market, Flat(2));
  pane.SetSeries(&series);
  // Setting a shorter series clamps the cursor to its new last minute. With nullptr the cursor
  // turns off and the keys leave it off.
  EXPECT_EQ(pane.cursorMinute(), 1);
  pane.SetSeries(nullptr);
  EXPECT_EQ(pane.cursorMinute(), -1);
  pane.CursorStep(1);
  pane.CursorEnd();
  EXPECT_EQ(pane.cursorMinute(), -1);
}

// PriceAtY answers only on rows 14..261 and VolumeAtY only on rows 262..385. The largest volume,
// 200, maps to the lower part's top row.
TEST_F(IntradayPaneTest, ValueBoxReadsThePartUnderThePointer) {
  Setup(kKindFutures, 2, Quote(100, 100, 103, 97), {{100, 50, 0}, {101, 200, 0}});
  EXPECT_DOUBLE_EQ(*pane.PriceAtY(14), 103);
  EXPECT_DOUBLE_EQ(*pane.PriceAtY(261), 97);
  EXPECT_FALSE(pane.PriceAtY(13));
  EXPECT_FALSE(pane.PriceAtY(262));
  EXPECT_DOUBLE_EQ(*pane.VolumeAtY(262), 200);
  EXPECT_DOUBLE_EQ(*pane.VolumeAtY(385), 0);
  EXPECT_FALSE(pane.VolumeAtY(386));
  EXPECT_FALSE(pane.VolumeAtY(261));
}

// The vertical cursor line runs from the price part's top to its last row. It appears only once
// SetCrossCursor turns the cursor on.
TEST_F(IntradayPaneTest, CrossCursorLinesAndTheBoxedValue) {
  Setup(kKindFutures, 2, Quote(100, 100, 103, 97), {{100, 50, 0}, {101, 200, 0}, {102, 20, 0}});
  pane.SetCursorMinute(1);
  auto verticalAt = [&](const std::vector<Record>& records, int x) {
    return Select(records, [&](const Record& r) {
      return r.op == Op::kLine && r.points[0].x == x && r.points[1].x == x &&
             r.points[0].y == pane.pricePlot().top && r.points[1].y == pane.pricePlot().bottom - 1;
    }).size();
  };
  EXPECT_EQ(verticalAt(Paint(), pane.XOfMinute(1)), 0u);  // cursor off
  pane.SetCrossCursor(true, 14);  // the top row of the price part: 103
  const auto records = Paint();
  EXPECT_EQ(verticalAt(records, pane.XOfMinute(1)), 1u);
  // Boxed right of the plot, centred on the pointer's row.
  auto boxed = [&](const std::vector<Record>& rs, const std::string& text, int y) {
    return Select(rs, [&](const Record& r) {
      return r.op == Op::kText && r.text == text && r.points[0] == Point{pane.pricePlot().right + 2, y};
    }).size();
  };
  EXPECT_EQ(boxed(records, "103.00", 14), 1u);
  // A volume is boxed as a whole number, unlike the two-decimal price.
  pane.SetCrossCursor(true, 262);  // the lower part's top row: the largest volume
  EXPECT_EQ(boxed(Paint(), "200", 262), 1u);
}

// The first record fills the whole area with the chart background brush.
TEST_F(IntradayPaneTest, PaintsFrameFirstAndTitleLast) {
  Setup(kKindFutures, 2, Quote(100, 100, 103, 97), Flat(5));
  const auto records = Paint();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].op, Op::kRectangle);
  EXPECT_EQ(records[0].points, (std::vector<Point>{{0, 0}, {kWidth, 400}}));
  EXPECT_TRUE(records[0].hasBrush);
  EXPECT_EQ(records[0].brush, C(kColorChartBack));
  const auto lastReset = std::find_if(records.rbegin(), records.rend(), [](const Record& r) { return r.op == Op::kResetClip; });
  const auto name = std::find_if(records.begin(), records.end(), [](const Record& r) { return r.op == Op::kText && r.text == "铜2405"; });
  ASSERT_NE(lastReset, records.rend());
  ASSERT_NE(name, records.end());
  // rend() - lastReset - 1 turns the reverse iterator into a forward index. The name must come
  // after the last ResetClip, so the title is drawn unclipped on top.
  EXPECT_GT(name - records.begin(), records.rend() - lastReset - 1);
}

// Both kNoValue and the large negative low come out as 0, while the present fields are copied
// through unchanged.
TEST(IntradayQuoteTest, TakesTheFieldsAndDropsMissingValues) {
  QuoteSnapshot q;
  q[kFieldPrevClose] = kNoValue;
  q[kFieldPrevSettle] = 3456;
  q[kFieldHigh] = 3470;
  q[kFieldLow] = -2.0e8f;
  q[kFieldPrevOpenInterest] = 120000;
  const IntradayQuote out = IntradayQuote::From(q);
  EXPECT_EQ(out.previousClose, 0);
  EXPECT_EQ(out.previousSettlement, 3456);
  EXPECT_EQ(out.dayHigh, 3470);
  EXPECT_EQ(out.dayLow, 0);
  EXPECT_EQ(out.previousOpenInterest, 120000);
}

}  // namespace
}  // namespace hx
