/*
 * Tests a chart axis in two roles: a time axis that maps bar indices to x positions inside a
 * margin, and a value axis that maps prices to y in normal, percent, log, golden and geometric
 * modes. A test sets the pixel span first, then the visible bars or the bounds, then chooses
 * ticks; label layout and drawing read the ticks chosen last. The value-axis tests cover rounding,
 * inversion, degenerate input, tick choice per mode, label formats, scale factors and label
 * spacing. The time-axis tests cover year, month and day marks, labels that never overlap, and
 * period and mode names, with bar times built in a fixed time zone.
 */
#include "chart/chart_axis.h"

#include <gtest/gtest.h>

#include "chart_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "base/local_time.h"

namespace hx {
namespace {

// --- time axis: bars to x ---------------------------------------------------

struct BarCase {
  // Pixel span, first visible bar and number of visible slots.
  int start, end, first, count;
  int expectMargin;
  int expectHalfWidth;
  // Bar index paired with the x it must map to.
  std::vector<std::pair<int, int>> barToX;
};

TEST(ChartAxisTime, BarPositionsAndHalfWidth) {
  // The margin is the span divided by count + 1, rounded, and the rest is split into count − 1
  // gaps. Second case: 200 / 9 = 22.2 gives a margin of 22 and gaps of 156 / 7 = 22.29, so bar 23,
  // three slots past bar 20 at x 32, lands at 32 + round(66.9) = 99.
  const BarCase cases[] = {
      // P 400, r 9: margin floor(400/11 + .5) = 36, scale 328/9 = 36.44, half floor(27/2)
      {0, 400, 0, 10, 36, 13, {{0, 36}, {1, 72}, {5, 218}, {9, 364}}},
      // P 200 from x 10, r 7: margin 22, scale 156/7 = 22.29, half floor(16/2)
      {10, 210, 20, 8, 22, 8, {{20, 32}, {23, 99}, {27, 188}}},
      // P 300, r 11: margin 23, scale 254/11 = 23.09, half floor(17/2)
      {0, 300, 0, 12, 23, 8, {{2, 69}, {3, 92}, {6, 162}, {11, 277}}},
  };
  for (const BarCase& c : cases) {
    ChartAxis axis(AxisOrientation::kTime);
    axis.SetPixels(c.start, c.end);
    // The last argument equals the last slot here, so minimum and maximum span exactly the visible
    // slots.
    axis.SetVisibleRange(c.first, c.count, c.first + c.count - 1);
    EXPECT_EQ(axis.startMargin(), c.expectMargin);
    EXPECT_EQ(axis.HalfBodyWidth(), c.expectHalfWidth);
    EXPECT_FLOAT_EQ(axis.minimum(), static_cast<float>(c.first));
    EXPECT_FLOAT_EQ(axis.maximum(), static_cast<float>(c.first + c.count - 1));
    for (auto [bar, x] : c.barToX) EXPECT_EQ(axis.BarToX(bar), x) << "bar " << bar;
    // Every slot maps back to itself.
    for (int bar = c.first; bar < c.first + c.count; ++bar) EXPECT_EQ(axis.XToBar(axis.BarToX(bar)), bar);
  }
}

TEST(ChartAxisTime, XToBarRoundsToNearestSlot) {
  ChartAxis axis(AxisOrientation::kTime);
  axis.SetPixels(0, 400);
  axis.SetVisibleRange(0, 10, 9);  // slots at 36, 72, 109 …; 36.44 apart
  // Slots lie at 36 + 36.44k. x 53 is 0.47 slots in and rounds to bar 0, while 55 is 0.52 and goes
  // to bar 1. x 0 and x 399 give -1 and 10, outside the ten slots, so the result is not clamped.
  const std::pair<int, int> cases[] = {{36, 0}, {53, 0}, {55, 1}, {90, 1}, {91, 2}, {0, -1}, {399, 10}};
  for (auto [x, bar] : cases) EXPECT_EQ(axis.XToBar(x), bar) << "x " << x;
}

TEST(ChartAxisTime, DegenerateInputDoesNotCrash) {
  // A zero-width span with no slots puts every bar at the span start and every x at the first bar.
  // A reversed span with one slot still gives bar 0. An empty series lays out no marks even
  // without a width function.
  ChartAxis axis(AxisOrientation::kTime);
  axis.SetPixels(50, 50);
  axis.SetVisibleRange(3, 0, -1);
  EXPECT_EQ(axis.BarToX(3), 50);
  EXPECT_EQ(axis.XToBar(80), 3);
  EXPECT_EQ(axis.HalfBodyWidth(), 0);
  axis.SetPixels(100, 20);  // reversed
  axis.SetVisibleRange(0, 1, 0);
  EXPECT_EQ(axis.XToBar(60), 0);
  KLineSeries empty;
  EXPECT_TRUE(axis.LayOutTimeLabels(empty, kPeriodDay, {0, 0, 10, 10}, nullptr).marks.empty());
}

// --- value axis: values to y ------------------------------------------------

TEST(ChartAxisValue, LinearModesMapAndInvert) {
  // The four linear modes map alike: 10 units over 200 pixels is 20 pixels per unit, with 20 at
  // the top (y 20) and 10 at the bottom (y 220).
  for (int mode : {kCoordNormal, kCoordPercent, kCoordGolden, kCoordGeometric}) {
    ChartAxis axis;
    axis.SetMode(mode);
    axis.SetPixels(20, 220);
    axis.SetRange(10, 20);
    EXPECT_EQ(axis.ValueToY(20), 20);
    EXPECT_EQ(axis.ValueToY(10), 220);
    EXPECT_EQ(axis.ValueToY(15), 120);
    EXPECT_EQ(axis.ValueToY(12.3), 174);  // 220 - floor(46 + .5)
    EXPECT_EQ(axis.ValueToY(12.33), 173);  // 220 - floor(46.6 + .5)
    // YToValue is the exact linear inverse: y 70 is a quarter of the way down from 20, so 20 − 2.5
    // = 17.5.
    EXPECT_DOUBLE_EQ(axis.YToValue(120), 15);
    EXPECT_DOUBLE_EQ(axis.YToValue(70), 17.5);
    EXPECT_DOUBLE_EQ(axis.YToValue(20), 20);
    EXPECT_DOUBLE_EQ(axis.YToValue(220), 10);
    // Rounding to the nearest pixel brings every round trip back to the pixel it started from.
    for (int y = 20; y <= 220; y += 7) EXPECT_EQ(axis.ValueToY(axis.YToValue(y)), y);
  }
}

TEST(ChartAxisValue, LogModeMapsAndInvertsWithExactEnds) {
  ChartAxis axis;
  axis.SetMode(kCoordLog);
  axis.SetPixels(0, 200);
  axis.SetBounds(1, 100);
  // Log scale: y rises by the fraction ln v / ln 100 of the 200 pixels, so 10, half of ln 100,
  // sits at 100, and √10, a quarter of it, sits at 150.
  EXPECT_EQ(axis.ValueToY(100), 0);
  EXPECT_EQ(axis.ValueToY(1), 200);
  EXPECT_EQ(axis.ValueToY(10), 100);
  EXPECT_EQ(axis.ValueToY(std::sqrt(10.0)), 150);
  EXPECT_NEAR(axis.YToValue(100), 10, 1e-9);
  EXPECT_NEAR(axis.YToValue(50), std::sqrt(1000.0), 1e-9);
  // At the ends the bounds come back exactly, as the == comparison requires.
  EXPECT_EQ(axis.YToValue(0), 100.0);
  EXPECT_EQ(axis.YToValue(200), 1.0);
  for (int y = 0; y <= 200; y += 9) EXPECT_EQ(axis.ValueToY(axis.YToValue(y)), y);
}

TEST(ChartAxisValue, LogModeTakesLnOfNonPositiveBoundAsZero) {
  ChartAxis axis;
  axis.SetMode(kCoordLog);
  axis.SetPixels(0, 200);
  axis.SetBounds(-3, static_cast<float>(std::exp(2.0)));
  // A non-positive lower bound takes its log as 0, so e sits at ln e / ln e² = half the height.
  EXPECT_DOUBLE_EQ(axis.lnMinimum(), 0);
  EXPECT_EQ(axis.ValueToY(std::exp(1.0)), 100);  // (1 - 0) / (2 - 0) of the height
  EXPECT_EQ(axis.ValueToY(1), 200);
  // At the bottom pixel the raw minimum −3 is returned, not exp(0).
  EXPECT_EQ(axis.YToValue(200), -3.0);
  EXPECT_NEAR(axis.YToValue(100), std::exp(1.0), 1e-6);
}

TEST(ChartAxisValue, BadInputNeverCrashes) {
  ChartAxis axis;
  axis.SetPixels(50, 50);
  axis.SetRange(10, 20);
  // With zero pixel height, YToValue gives 0 for any y, inside or outside the span.
  EXPECT_EQ(axis.YToValue(50), 0);
  EXPECT_EQ(axis.YToValue(10), 0);
  axis.SetPixels(0, 100);
  axis.SetBounds(7, 7);  // zero range
  // A zero value range puts the value on the bottom pixel.
  EXPECT_EQ(axis.ValueToY(7), 100);
  axis.SetRange(10, 20);
  // NaN maps to the bottom pixel.
  EXPECT_EQ(axis.ValueToY(std::numeric_limits<double>::quiet_NaN()), 100);
  // A value far above the range gives a y clamped at −1,000,000,000.
  EXPECT_EQ(axis.ValueToY(1e300), -1000000000);
  axis.SetRange(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
  // A NaN range falls back to 9..11, as the flat non-positive cases of SetRange do.
  EXPECT_FLOAT_EQ(axis.minimum(), 9);
  EXPECT_FLOAT_EQ(axis.maximum(), 11);
  axis.SetMode(kCoordLog);
  axis.SetBounds(0, 0);
  EXPECT_EQ(axis.ValueToY(5), 100);
  // An unknown mode number resets to normal.
  axis.SetMode(99);
  EXPECT_EQ(axis.mode(), kCoordNormal);
}

TEST(ChartAxisValue, SetRange) {
  struct Case {
    float a, b, min, max;
  };
  // A flat value v becomes v ± 10 %. Reversed, zero and negative flat input all end at 9..11, and
  // a range crossing zero is kept as given.
  const Case cases[] = {
      {8, 10, 8, 10},
      {5, 5, 4.5f, 5.5f},   // a flat series
      {10, 8, 9, 11},       // maximum 10, minimum 10: degenerate, ±10 %
      {0, 0, 9, 11},
      {-3, -3, 9, 11},
      {-4, 2, -4, 2},
  };
  for (const Case& c : cases) {
    ChartAxis axis;
    axis.SetRange(c.a, c.b);
    EXPECT_FLOAT_EQ(axis.minimum(), c.min) << c.a << "," << c.b;
    EXPECT_FLOAT_EQ(axis.maximum(), c.max) << c.a << "," << c.b;
    EXPECT_FLOAT_EQ(axis.range(), c.max - c.min);
  }
}

// --- ticks ------------------------------------------------------------------

struct TickCase {
  const char* what;
  int mode;
  int pixels;
  float min, max;
  // Percent base, geometric base and decimals, in brace order. Decimals d gives a price unit of
  // 10^−d, and the {} cases choose steps without one.
  TickInputs in;
  // Expected ticks, highest first.
  std::vector<double> expect;
};

TEST(ChartAxisTicks, ChosenByMode) {
  // g is the range divided by n, the number of ticks the pixel span allows: 6 for 300 pixels, 5
  // for 240.
  const TickCase cases[] = {
      // n = 6, g = 10/6: step 1 from round(20)
      {"normal", kCoordNormal, 300, 10, 20, {}, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10}},
      // a flat series at 5: 4.5..5.5, g = 1/6: step 0.1
      {"flat", kCoordNormal, 300, 4.5f, 5.5f, {}, {5.5, 5.4, 5.3, 5.2, 5.1, 5.0, 4.9, 4.8, 4.7, 4.6, 4.5}},
      // u = 0.01: g = 0.0208 truncated to 0.02; first 0.02 × round(156.25)
      {"unit<1", kCoordNormal, 300, 3, 3.125f, {0, 0, 2}, {3.12, 3.10, 3.08, 3.06, 3.04, 3.02, 3.00}},
      // u = 0.1: g = 0.052 below u becomes 0.1
      {"g<u", kCoordNormal, 300, 50, 50.31f, {0, 0, 1}, {50.3, 50.2, 50.1, 50.0}},
      // without a unit the same range steps by 0.05
      {"no unit", kCoordNormal, 300, 50, 50.31f, {}, {50.30, 50.25, 50.20, 50.15, 50.10, 50.05, 50.00}},
      // u = 1: g = 1/3 below u becomes 1
      {"u=1 small", kCoordNormal, 300, 100, 102, {0, 0, 0}, {102, 101, 100}},
      // u = 1: g = 4.2 → 4 → multiple of 5 is 0 → 5; step 5 from 5 × round(204.2)
      {"u=1 five", kCoordNormal, 240, 1000, 1021, {0, 0, 0}, {1020, 1015, 1010, 1005, 1000}},
      // no unit: g = 4.2 steps by 2 from 2 × round(510.5)
      {"no unit 2", kCoordNormal, 240, 1000, 1021, {}, {1022, 1020, 1018, 1016, 1014, 1012, 1010, 1008, 1006, 1004, 1002, 1000}},
      // u = 1: g = 14 → 10 (multiple of 5)
      {"u=1 ten", kCoordNormal, 300, 1000, 1084, {0, 0, 0}, {1080, 1070, 1060, 1050, 1040, 1030, 1020, 1010, 1000}},
      // log mode chooses like normal
      {"log", kCoordLog, 300, 10, 20, {}, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10}},
      // percent: base 10, 8..11.5 → x 35 %, top 15 %; g = 5.83: every 5 %
      {"percent", kCoordPercent, 300, 8, 11.5f, {10, 0, -1}, {15, 10, 5, 0, -5, -10, -15, -20}},
      // percent steps of 0.5 %: the repeated integer parts 1, 0, 0, -1 are skipped
      {"percent skip", kCoordPercent, 300, 98.5f, 101.5f, {100, 0, -1}, {1.5, 0.5, -1.0}},
      // percent without a series: span 100, top 1000; g = 16.7 steps by 10
      {"percent none", kCoordPercent, 300, 8, 12, {}, {1000, 990, 980, 970, 960, 950, 940, 930, 920, 910, 900}},
      {"golden", kCoordGolden, 300, 10, 20, {}, {20, 18.09, 16.67, 16.18, 15, 13.82, 13.33, 11.91, 10}},
      // base 10: up 11, 12.1 (13.31 beyond 13); down 9, 8.1, 7.29 (6.561 below 7)
      {"geometric", kCoordGeometric, 300, 7, 13, {0, 10, -1}, {12.1, 11, 10, 9, 8.1, 7.29}},
      {"geometric base above", kCoordGeometric, 300, 7, 9.5f, {0, 10, -1}, {10, 9, 8.1, 7.29}},
      {"geometric no base", kCoordGeometric, 300, 7, 13, {}, {}},
      // zero pixels still want one tick per the whole range
      {"no pixels", kCoordNormal, 0, 10, 20, {}, {20, 10}},
  };
  for (const TickCase& c : cases) {
    ChartAxis axis;
    axis.SetMode(c.mode);
    axis.SetPixels(0, c.pixels);
    axis.SetBounds(c.min, c.max);
    axis.ChooseTicks(c.in);
    ASSERT_EQ(axis.ticks().size(), c.expect.size()) << c.what;
    // Ticks are doubles derived from float bounds, so they are compared within 1e-4.
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_NEAR(axis.ticks()[i], c.expect[i], 1e-4) << c.what << " " << i;
  }
}

TEST(ChartAxisTicks, InputsFromSeries) {
  KLineSeries s(kPeriodDay, 4);
  for (int i = 0; i < 3; ++i) {
    KLineRecord r;
    r.time = 1000 + i;
    r.open = 10.0f + i;
    r.close = 20.0f + i;
    s.Append(r);
  }
  // percentBase 11 is the open of bar 1, the index passed after the series. geometricBase 22 is
  // the close of bar 2, the series' last bar, and decimals is the last argument.
  const TickInputs in = TickInputsFrom(s, 1, 7, 2);
  EXPECT_DOUBLE_EQ(in.percentBase, 11);
  EXPECT_DOUBLE_EQ(in.geometricBase, 22);
  EXPECT_EQ(in.decimals, 2);
  // An empty series gives zero bases, the same as the {} inputs of the percent-none and
  // geometric-no-base tick cases.
  const TickInputs none = TickInputsFrom(KLineSeries{}, 0, 5);
  EXPECT_EQ(none.percentBase, 0);
  EXPECT_EQ(none.geometricBase, 0);
}

// --- value-axis labels -------------------------------------------------------

TEST(ChartAxisLabels, FormatAndFactor) {
  struct Case {
    const char* what;
    int mode;
    float min, max;
    TickInputs in;
    std::string format, firstText, caption;
    double factor;
    int firstY;
  };
  // The format follows the decimals of the step. First ticks of 260000 and 2600000 are divided by
  // 10 and 100, both printing 26000, with captions ×10 and ×100.
  const Case cases[] = {
      {"step 1", kCoordNormal, 10, 20, {}, "%.0f", "20", "", 1, 0},
      {"step 0.1", kCoordNormal, 4.5f, 5.5f, {}, "%.1f", "5.5", "", 1, 0},
      // 3.12 at 300 - floor(0.12 × 2400 + .5)
      {"step 0.02", kCoordNormal, 3, 3.125f, {0, 0, 2}, "%.2f", "3.12", "", 1, 12},
      // 50.30 at 300 - floor(0.3 × 300 / 0.31 + .5)
      {"step 0.05", kCoordNormal, 50, 50.31f, {}, "%.2f", "50.30", "", 1, 10},
      // first tick 260000: factor 10, labels divided by 10
      {"factor 10", kCoordNormal, 200000, 260000, {}, "%.0f", "26000", "×10", 10, 0},
      // first tick 2600000: factor 100
      {"factor 100", kCoordNormal, 2000000, 2600000, {}, "%.0f", "26000", "×100", 100, 0},
      {"percent", kCoordPercent, 8, 11.5f, {10, 0, -1}, "%4d%%", "  15%", "", 1, 0},
  };
  for (const Case& c : cases) {
    ChartAxis axis;
    axis.SetMode(c.mode);
    axis.SetPixels(0, 300);
    axis.SetBounds(c.min, c.max);
    axis.ChooseTicks(c.in);
    const ValueAxisLayout layout = axis.LayOutValueLabels({600, 0, 650, 320}, 12);
    EXPECT_EQ(layout.format, c.format) << c.what;
    EXPECT_EQ(layout.caption, c.caption) << c.what;
    EXPECT_DOUBLE_EQ(layout.factor, c.factor) << c.what;
    ASSERT_FALSE(layout.ticks.empty()) << c.what;
    EXPECT_EQ(layout.ticks[0].text, c.firstText) << c.what;
    // For 50.30: 0.3 × 300 / 0.31 = 290.3 rounds to 290, so the label sits at y 10.
    EXPECT_EQ(layout.ticks[0].y, c.firstY) << c.what;
  }
}

TEST(ChartAxisLabels, PercentLabelsSitAtBaseTimesPercent) {
  ChartAxis axis;
  axis.SetMode(kCoordPercent);
  axis.SetPixels(0, 300);
  axis.SetBounds(8, 11.5f);
  axis.ChooseTicks({10, 0, -1});
  const ValueAxisLayout layout = axis.LayOutValueLabels({600, 0, 650, 320}, 12);
  // y = 300 - floor((10 × (1 + p/100) - 8) × 300 / 3.5 + .5)
  const std::vector<std::pair<int, std::string>> expect = {
      {0, "  15%"}, {43, "  10%"}, {86, "   5%"}, {129, "   0%"}, {171, "  -5%"}, {214, " -10%"}, {257, " -15%"}, {300, " -20%"}};
  // At +10 % the price is 11: (11 − 8) × 300 / 3.5 = 257.1, so y = 300 − 257 = 43. At 0 % the
  // price is the base 10: 171.4 gives y 129.
  ASSERT_EQ(layout.ticks.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(layout.ticks[i].y, expect[i].first) << i;
    EXPECT_EQ(layout.ticks[i].text, expect[i].second) << i;
  }
}

TEST(ChartAxisLabels, PercentTicksOfAHugeRangeStayIntegers) {
  // Damaged bars can put a range far beyond any integer; the labels saturate.
  ChartAxis axis;
  axis.SetMode(kCoordPercent);
  axis.SetPixels(0, 300);
  axis.SetBounds(1, 3e38f);
  axis.ChooseTicks({1e-9, 0, -1});
  ASSERT_FALSE(axis.ticks().empty());
  const ValueAxisLayout layout = axis.LayOutValueLabels({600, 0, 650, 320}, 12);
  ASSERT_FALSE(layout.ticks.empty());
  int saturated = 0;
  for (const auto& t : layout.ticks) {
    if (t.text.empty()) continue;
    // Percentages past the int range print as 2147483647, the largest int; the others read 0 %,
    // padded to width 4.
    EXPECT_TRUE(t.text == "2147483647%" || t.text == "   0%") << t.text;
    saturated += t.text == "2147483647%";
  }
  EXPECT_GT(saturated, 0);
}

TEST(ChartAxisLabels, SpacingAndBottomStop) {
  ChartAxis axis;
  axis.SetMode(kCoordGolden);
  axis.SetPixels(0, 100);
  axis.SetBounds(10, 20);
  axis.ChooseTicks({});
  // Ticks at y 0, 19, 33, 38, 50, 62, 67, 81, 100; text 12 high; the strip ends at 104.
  const ValueAxisLayout layout = axis.LayOutValueLabels({100, 0, 150, 104}, 12);
  const std::vector<std::pair<int, std::string>> expect = {{0, "20"}, {19, "18"}, {33, "17"}, {38, ""}, {50, "15"},
                                                           {62, ""},   {67, "13"}, {81, "12"}, {100, ""}};
  ASSERT_EQ(layout.ticks.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(layout.ticks[i].y, expect[i].first) << i;
    EXPECT_EQ(layout.ticks[i].text, expect[i].second) << i;
  }
  // Labelling stops for good at 67, within 6 pixels of a strip ending at 70.
  const ValueAxisLayout cut = axis.LayOutValueLabels({100, 0, 150, 70}, 12);
  std::vector<int> labelled;
  for (const ValueAxisLabel& l : cut.ticks)
    if (!l.text.empty()) labelled.push_back(l.y);
  EXPECT_EQ(labelled, (std::vector<int>{0, 19, 33, 50}));
}

TEST(ChartAxisLabels, TicksOutsideThePixelRangeAreDropped) {
  ChartAxis axis;
  axis.SetPixels(0, 300);
  axis.SetBounds(1000, 1021);
  axis.ChooseTicks({});  // 1022 lies above the range
  const ValueAxisLayout layout = axis.LayOutValueLabels({600, 0, 650, 320}, 12);
  ASSERT_FALSE(layout.ticks.empty());
  // The layout drops the 1022 tick, so its first entry is the highest tick inside the pixels.
  EXPECT_DOUBLE_EQ(layout.ticks[0].tick, 1020);
  EXPECT_EQ(layout.ticks[0].text, "1020");
}

TEST(ChartAxisLabels, UnitCaptions) {
  const std::pair<double, std::string> cases[] = {{1, ""},           {10, "×10"},         {1000, "×1000"},
                                                  {10000, "×1万"},   {100000, "×10万"},   {1e6, "×1百万"},
                                                  {1e7, "×1千万"},   {1e8, "×1亿"},       {1e13, "×1e13"}};
  // Factors below 10^4 print as plain digits, and 10^4, 10^5, 10^6, 10^7 and 10^8 use Chinese unit
  // names. 10^13 falls back to exponent form.
  for (const auto& [f, text] : cases) EXPECT_EQ(UnitFactorCaption(f), text) << f;
}

TEST(ChartAxisLabels, DrawValueAxis) {
  ChartAxis axis;
  axis.SetPixels(0, 300);
  axis.SetBounds(200000, 260000);
  axis.ChooseTicks({});  // 260000 … 200000 every 10000: y 0, 50, …, 300
  RegistrySettings settings;
  // option[20] turns on dotted grid lines across the plot, from x 0 to its last column 599.
  settings.option[20] = 1;
  const Rect strip{600, 0, 650, 320}, plot{0, 0, 600, 300};
  RecordingCanvas canvas;
  axis.DrawValueAxis(canvas, strip, plot, settings);
  int dotted = 0, marks = 0;
  std::vector<std::string> texts;
  bool boxed = false;
  for (const auto& r : canvas.records) {
    if (r.op == RecordingCanvas::Op::kLine && r.penStyle == PenStyle::kDot) {
      ++dotted;
      EXPECT_EQ(r.points[0].x, 0);
      EXPECT_EQ(r.points[1].x, 599);
    }
    if (r.op == RecordingCanvas::Op::kLine && r.penStyle == PenStyle::kSolid && r.points[0].x == 600) ++marks;
    if (r.op == RecordingCanvas::Op::kText) {
      texts.push_back(r.text);
      if (r.text != "×10") {
        // Labels are right-aligned 2 pixels inside the strip's right edge at 650 and centred
        // vertically on their tick.
        EXPECT_EQ(r.points[0].x, 648);
        EXPECT_EQ(r.align, kAlignRight | kAlignVCenter);
      }
    }
    if (r.op == RecordingCanvas::Op::kRectangle) {
      boxed = true;
      // The box starts one pixel inside the strip's left edge and ends one pixel above its bottom
      // at 320.
      EXPECT_EQ(r.points[0].x, 601);
      EXPECT_EQ(r.points[1].y, 319);
    }
  }
  // Seven ticks, 260000 down to 200000, each give one dotted line and one solid mark that starts
  // at the strip's left edge, 600.
  EXPECT_EQ(dotted, 7);
  EXPECT_EQ(marks, 7);
  EXPECT_TRUE(boxed);
  const std::vector<std::string> expect = {"26000", "25000", "24000", "23000", "22000", "21000", "20000", "×10"};
  // Labels are divided by the factor 10, and the ×10 caption comes last.
  EXPECT_EQ(texts, expect);

  settings.option[20] = 0;
  RecordingCanvas plain;
  axis.DrawValueAxis(plain, strip, plot, settings);
  // With the option off, no line uses the dotted pen.
  for (const auto& r : plain.records) EXPECT_NE(r.penStyle, PenStyle::kDot);
}

// --- time-axis labels ------------------------------------------------------

class ChartAxisTimeLabels : public ::testing::Test {
 protected:
  // Pins the time zone so that the times made by At decode to the intended calendar dates; the old
  // TZ is kept for TearDown, and tzset makes each change take effect.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  void TearDown() override {
    if (oldTz_) setenv("TZ", oldTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Local time stamp for a date, at 15:00 unless the hour and minute are given.
  static int32_t At(int y, int mon, int d, int h = 15, int mi = 0) { return test::LocalTime(y, mon, d, h, mi); }
  // A series whose bars have only their times set.
  static KLineSeries Series(int period, const std::vector<int32_t>& times) {
    KLineSeries s(period, 0);
    for (int32_t t : times) {
      KLineRecord r;
      r.time = t;
      s.Append(r);
    }
    return s;
  }
  // Label width measured with RecordingCanvas; the layout receives it, and the overlap check uses
  // it too.
  static int Width(const std::string& s) { return RecordingCanvas().MeasureText(s).width; }

  std::optional<std::string> oldTz_;
};

using Mark = std::pair<TimeAxisMark::Kind, int>;
using Label = std::pair<int, std::string>;

std::vector<Mark> Marks(const TimeAxisLayout& l) {
  std::vector<Mark> out;
  for (const auto& m : l.marks) out.emplace_back(m.kind, m.x);
  return out;
}
std::vector<Label> Labels(const TimeAxisLayout& l) {
  std::vector<Label> out;
  for (const auto& m : l.labels) out.emplace_back(m.x, m.text);
  return out;
}

TEST_F(ChartAxisTimeLabels, DayBarsAcrossMonthAndYear) {
  const KLineSeries s = Series(kPeriodDay, {At(2023, 11, 29), At(2023, 11, 30), At(2023, 12, 1), At(2023, 12, 4),
                                            At(2023, 12, 5), At(2023, 12, 29), At(2024, 1, 2), At(2024, 1, 3),
                                            At(2024, 1, 4), At(2024, 1, 5)});
  ChartAxis axis(AxisOrientation::kTime);
  axis.SetPixels(0, 400);
  axis.SetVisibleRange(0, 10, 9);  // x 36, 72, 109, 145, 182, 218, 255, 291, 328, 364
  const TimeAxisLayout l = axis.LayOutTimeLabels(s, kPeriodDay, {0, 300, 400, 314}, Width);
  using K = TimeAxisMark;
  // The first visible bar and each new year get a full line, the first bar of a new month gets a
  // month tick, and every other day bar gets a day tick. Each label starts 2 pixels right of its
  // mark.
  const std::vector<Mark> marks = {{K::kFullLine, 36},  {K::kDayTick, 72},  {K::kMonthTick, 109}, {K::kDayTick, 145},
                                   {K::kDayTick, 182},  {K::kDayTick, 218}, {K::kFullLine, 255},  {K::kDayTick, 291},
                                   {K::kDayTick, 328},  {K::kDayTick, 364}};
  EXPECT_EQ(Marks(l), marks);
  const std::vector<Label> labels = {{38, "2023"}, {111, "12"}, {257, "2024"}};
  EXPECT_EQ(Labels(l), labels);
  EXPECT_EQ(l.periodName, "日线");

  // A new year 25 pixels from the right end gets neither line nor label.
  const TimeAxisLayout nearEnd = axis.LayOutTimeLabels(s, kPeriodDay, {0, 300, 280, 314}, Width);
  for (const auto& m : nearEnd.marks) EXPECT_NE(m.x, 255);
  // Only the 2023 and 12 labels remain.
  EXPECT_EQ(nearEnd.labels.size(), 2u);

  // Week bars: no day numbers either, and month labels only above one pixel per bar.
  const TimeAxisLayout week = axis.LayOutTimeLabels(s, kPeriodWeek, {0, 300, 400, 314}, Width);
  // Week bars get the same year and month labels as day bars.
  EXPECT_EQ(Labels(week), labels);
  ChartAxis dense(AxisOrientation::kTime);
  dense.SetPixels(0, 10);
  dense.SetVisibleRange(0, 10, 9);  // under one pixel per bar
  const TimeAxisLayout d = dense.LayOutTimeLabels(s, kPeriodDay, {0, 300, 400, 314}, Width);
  for (const auto& m : d.marks) EXPECT_NE(m.kind, TimeAxisMark::kDayTick);
  // The month label 12 is dropped too, along with the day ticks.
  for (const auto& lab : d.labels) EXPECT_NE(lab.text, "12");
}

TEST_F(ChartAxisTimeLabels, MinuteBarsAcrossDays) {
  const KLineSeries s =
      Series(kPeriodMin5, {At(2024, 3, 14, 14, 55), At(2024, 3, 14, 15, 0), At(2024, 3, 15, 9, 5), At(2024, 3, 18, 9, 5),
                           At(2024, 3, 18, 9, 10), At(2024, 3, 19, 9, 5), At(2024, 3, 19, 9, 10), At(2024, 4, 1, 9, 5)});
  ChartAxis axis(AxisOrientation::kTime);
  axis.SetPixels(0, 300);
  axis.SetVisibleRange(0, 12, 7);  // x 23, 46, 69, 92, 115, 138, 162, 185
  const TimeAxisLayout l = axis.LayOutTimeLabels(s, kPeriodMin5, {0, 300, 300, 314}, Width);
  using K = TimeAxisMark;
  // Bars within the same day get no mark. The first bar gets a full line with the year, each new
  // day a day tick labelled with its date, and a new month a month tick labelled 04月.
  const std::vector<Mark> marks = {
      {K::kFullLine, 23}, {K::kDayTick, 69}, {K::kDayTick, 92}, {K::kDayTick, 138}, {K::kMonthTick, 185}};
  EXPECT_EQ(Marks(l), marks);
  // "18" would start 23 pixels after "15": too close.
  const std::vector<Label> labels = {{25, "2024"}, {71, "15"}, {140, "19"}, {187, "04月"}};
  EXPECT_EQ(Labels(l), labels);
  EXPECT_EQ(l.periodName, "5分钟");
}

TEST_F(ChartAxisTimeLabels, DrawTimeAxis) {
  const KLineSeries s = Series(kPeriodDay, {At(2023, 12, 28), At(2023, 12, 29), At(2024, 1, 2)});
  ChartAxis axis(AxisOrientation::kTime);
  axis.SetPixels(0, 400);
  axis.SetVisibleRange(0, 10, 2);  // x 36, 72, 109
  RegistrySettings settings;
  // option[21] adds a dotted line over the plot above each full-line mark.
  settings.option[21] = 1;
  RecordingCanvas canvas;
  axis.DrawTimeAxis(canvas, s, kPeriodDay, {0, 300, 400, 315}, {0, 0, 400, 300}, {400, 300, 450, 315}, settings);
  std::vector<std::pair<Point, Point>> solid, dotted;
  std::vector<std::pair<Point, std::string>> texts;
  for (const auto& r : canvas.records) {
    if (r.op == RecordingCanvas::Op::kLine)
      (r.penStyle == PenStyle::kDot ? dotted : solid).emplace_back(r.points[0], r.points[1]);
    if (r.op == RecordingCanvas::Op::kText) texts.emplace_back(r.points[0], r.text);
  }
  // Full-height lines at 36 and 109, a day tick a third of 15 high at 72.
  const std::vector<std::pair<Point, Point>> expectSolid = {
      {{36, 300}, {36, 314}}, {{72, 300}, {72, 305}}, {{109, 300}, {109, 314}}};
  // Full lines run from the strip top at 300 to 314, one pixel above its bottom at 315; the day
  // tick is 15 / 3 = 5 pixels high.
  EXPECT_EQ(solid, expectSolid);
  const std::vector<std::pair<Point, Point>> expectDotted = {{{36, 0}, {36, 299}}, {{109, 0}, {109, 299}}};
  // Dotted lines run from the plot top down to 299, one pixel above the plot bottom.
  EXPECT_EQ(dotted, expectDotted);
  const std::vector<std::pair<Point, std::string>> expectTexts = {
      {{38, 301}, "2023"}, {{111, 301}, "2024"}, {{448, 301}, "日线"}};
  // Labels sit 2 pixels right of their mark and 1 pixel below the strip top. The period name is
  // drawn at x 448, 2 pixels inside the corner box's right edge at 450.
  EXPECT_EQ(texts, expectTexts);
}

// Year and month bars far apart in time but close on screen: each label
// keeps clear of the one before it.
TEST_F(ChartAxisTimeLabels, LabelsNeverOverlap) {
  struct Case {
    int period, bars, slots, width;
  };
  const Case cases[] = {
      {kPeriodYear, 3, 160, 600},    // a few years in a wide zoom
      {kPeriodYear, 30, 160, 600},   // thirty years, about four pixels apart
      {kPeriodYear, 30, 35, 300},
      {kPeriodMonth, 8, 160, 600},
      {kPeriodMonth, 120, 160, 400},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> times;
    for (int i = 0; i < c.bars; ++i)
      times.push_back(c.period == kPeriodYear ? At(1995 + i, 12, 31) : At(2020 + (i + 4) / 12, (i + 4) % 12 + 1, 28));
    const KLineSeries s = Series(c.period, times);
    ChartAxis axis(AxisOrientation::kTime);
    axis.SetPixels(0, c.width);
    axis.SetVisibleRange(0, c.slots, c.bars - 1);
    const TimeAxisLayout l = axis.LayOutTimeLabels(s, c.period, {0, 300, c.width, 314}, Width);
    ASSERT_FALSE(l.labels.empty());
    EXPECT_EQ(l.labels[0].text, c.period == kPeriodYear ? "1995" : "2020");
    for (size_t i = 1; i < l.labels.size(); ++i) {
      const TimeAxisLabel& before = l.labels[i - 1];
      // Each label must start no earlier than the previous label's x plus its measured width.
      EXPECT_GE(l.labels[i].x, before.x + Width(before.text))
          << c.period << "/" << c.bars << ": " << before.text << " and " << l.labels[i].text;
    }
  }
}

TEST(ChartAxisNames, PeriodsAndModes) {
  const std::pair<int, std::string> periods[] = {{0, ""},          {1, "分时"},    {2, "分笔"},    {3, "1分钟"},
                                                 {4, "3分钟"},     {5, "5分钟"},   {6, "15分钟"},  {7, "30分钟"},
                                                 {8, "60分钟"},    {9, "多分钟"},  {10, "日线"},   {11, "周线"},
                                                 {12, "月线"},     {13, "年线"},   {14, "多日线"}, {15, ""}};
  // Periods 1 to 14 have names; 0 and 15 are out of range and give an empty string.
  for (const auto& [p, name] : periods) EXPECT_EQ(PeriodName(p), name) << p;
  const std::pair<int, std::string> modes[] = {{0, "普通坐标"},     {1, "百分比坐标"}, {2, "对数坐标"},
                                               {3, "黄金分割坐标"}, {4, "10%等比坐标"}, {5, ""}};
  // Modes 0 to 4 are named; 5 gives an empty string.
  for (const auto& [m, name] : modes) EXPECT_EQ(CoordinateModeName(m), name) << m;
}

}  // namespace
}  // namespace hx
