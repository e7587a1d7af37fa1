#include "chart/kline_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hx {
namespace {

using Op = RecordingCanvas::Op;

// x = 10 * bar, y = 1000 - 10 * value.
class StandInTime : public TimeMapping {
 public:
  // Reports the visible range and half body width it is given; bar 0 lies at x 0 and each bar is
  // 10 pixels wide, matching PixelsPerBar.
  StandInTime(int first, int last, int halfWidth) : first_(first), last_(last), half_(halfWidth) {}
  int BarToX(int bar) const override { return 10 * bar; }
  // Rounds to the nearest bar for non-negative x, e.g. x 14 gives bar 1 and x 15 gives bar 2.
  int XToBar(int x) const override { return (x + 5) / 10; }
  int HalfBodyWidth() const override { return half_; }
  double PixelsPerBar() const override { return 10; }
  int FirstVisible() const override { return first_; }
  int LastVisible() const override { return last_; }

 private:
  int first_, last_, half_;
};

class StandInValue : public ValueMapping {
 public:
  // Rounds half up through floor(+0.5), so 16.25 gives floor(838.0) = 838 and 9.04 gives
  // floor(910.1) = 910, the same row as 9.
  int ValueToY(double v) const override { return static_cast<int>(std::floor(1000 - 10 * v + 0.5)); }
  double YToValue(int y) const override { return (1000 - y) / 10.0; }
};

// Distinct small values so that each role can be told apart in the records; kBack also marks a
// rectangle as hollow.
constexpr Colour kBack = 1, kText = 2, kUp = 3, kFlat = 4, kDown = 5, kOhlc = 6;

// The colours go into the palette in the order back, text, up, flat, down, ohlc, which the
// constants above follow.
KLinePaintOptions Options(MainChartType type) {
  KLinePaintOptions o;
  o.type = type;
  o.colours = {kBack, kText, kUp, kFlat, kDown, kOhlc};
  return o;
}

struct Ohlc {
  float open, high, low, close;
};

// Times start at 1000 and rise by one per bar, so none is 0; a test sets a time to 0 to make a bar
// unusable.
KLineSeries Series(const std::vector<Ohlc>& bars, int period = kPeriodDay) {
  KLineSeries s(period, 0);
  int t = 1000;
  for (const Ohlc& b : bars) {
    KLineRecord r;
    r.time = t++;
    r.open = b.open;
    r.high = b.high;
    r.low = b.low;
    r.close = b.close;
    s.Append(r);
  }
  return s;
}

// Closes only, each bar spanning its open (the previous close) and close.
KLineSeries Closes(float firstOpen, const std::vector<float>& closes) {
  // Each open equals the previous close, so high and low are just the two ends of the move, e.g.
  // firstOpen 10 and close 12 give {10, 12, 10, 12}.
  std::vector<Ohlc> bars;
  float open = firstOpen;
  for (float c : closes) {
    bars.push_back({open, std::max(open, c), std::min(open, c), c});
    open = c;
  }
  return Series(bars);
}

// What is drawn, without the state of the canvas that does not matter here.
struct Drawn {
  Op op;
  std::vector<Point> points;
  Colour pen;
  bool hollow;  // rectangles: filled with the background
  Colour fill;  // rectangles: brush; pixels: colour
};

// Candle widths and the visible range come only from the StandInTime built here, so first, last
// and halfWidth fully set what PaintBars may draw.
std::vector<Drawn> Draw(const KLineSeries& s, const KLinePaintOptions& o, int first, int last, int halfWidth) {
  RecordingCanvas canvas;
  PaintBars(canvas, s, StandInTime(first, last, halfWidth), StandInValue(), o);
  std::vector<Drawn> out;
  for (const RecordingCanvas::Record& r : canvas.records) {
    Drawn d{r.op, r.points, r.pen, false, 0};
    if (r.op == Op::kRectangle) {
      // Every rectangle the painter draws is expected to carry a brush; hollow just means that
      // brush is the background colour.
      EXPECT_TRUE(r.hasBrush);
      d.hollow = r.brush == kBack;
      d.fill = r.brush;
    }
    if (r.op == Op::kPixel) d.fill = r.fill;
    out.push_back(d);
  }
  return out;
}

void ExpectDrawn(const std::vector<Drawn>& got, const std::vector<Drawn>& want) {
  // ASSERT rather than EXPECT, so a count mismatch stops before the loop indexes past the shorter
  // list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].op, want[i].op) << "record " << i;
    EXPECT_EQ(got[i].points, want[i].points) << "record " << i;
    EXPECT_EQ(got[i].pen, want[i].pen) << "record " << i;
    // Fill is compared only for rectangles and pixels, the ops where it is recorded; lines and
    // polylines are matched on points and pen alone.
    if (want[i].op == Op::kRectangle) {
      EXPECT_EQ(got[i].hollow, want[i].hollow) << "record " << i;
      EXPECT_EQ(got[i].fill, want[i].fill) << "record " << i;
    }
    if (want[i].op == Op::kPixel) {
      EXPECT_EQ(got[i].fill, want[i].fill) << "record " << i;
    }
  }
}

Drawn L(Point a, Point b, Colour pen) { return {Op::kLine, {a, b}, pen, false, 0}; }
Drawn R(int l, int t, int r, int b, Colour pen, Colour fill) {
  // Right and bottom are exclusive, one past the last pixel: a body spans x - half to x + half +
  // 1, e.g. bar 0 with half 3 gives -3..4.
  return {Op::kRectangle, {{l, t}, {r, b}}, pen, fill == kBack, fill};
}
// A pixel's pen and colour are both c, and the comparison checks only the colour.
Drawn Px(Point p, Colour c) { return {Op::kPixel, {p}, c, false, c}; }

// --- candles ----------------------------------------------------------------

TEST(KLinePainterCandleTest, RisingHollowFallingFilledFlatCrossed) {
  const KLineSeries s = Series({
      {10, 12, 9, 11},       // rising
      {11, 11.5f, 8, 9},     // falling
      {9, 10, 8, 9},         // open = close
      {9, 9, 9, 9},          // open = close and no range
      {9, 10, 8, 9.04f},     // rising, body under one pixel
  });
  // Bar 0: the wick runs from y(12) = 880 to y(9) = 910; the hollow body runs from y(11) = 890
  // down to y(10) + 1 = 901. A falling body is filled with the down colour; an open equal to the
  // close draws a cross from x - 3 to x + 3 instead of a body; a bar with no range also gets a
  // second cross one row higher, at 909. Bar 4 closes at 9.04, which rounds to the open's row, so
  // its body is a single up-coloured line.
  ExpectDrawn(Draw(s, Options(MainChartType::kCandle), 0, 4, 3),
              {
                  L({0, 880}, {0, 910}, kUp), R(-3, 890, 4, 901, kUp, kBack),
                  L({10, 885}, {10, 920}, kDown), R(7, 890, 14, 911, kDown, kDown),
                  L({20, 900}, {20, 920}, kFlat), L({17, 910}, {23, 910}, kFlat),
                  L({30, 910}, {30, 910}, kFlat), L({27, 910}, {33, 910}, kFlat), L({27, 909}, {33, 909}, kFlat),
                  L({40, 900}, {40, 920}, kUp), L({37, 910}, {43, 910}, kUp),
              });
}

TEST(KLinePainterCandleTest, NoBodyWhenHalfWidthIsZero) {
  const KLineSeries s = Series({{10, 12, 9, 11}, {9, 10, 8, 9}, {9, 9, 9, 9}});
  // With no half width the rising bar keeps only its wick, the flat bar's cross becomes one pixel
  // at 910, and the bar with no range gets pixels at 910 and 909.
  ExpectDrawn(Draw(s, Options(MainChartType::kCandle), 0, 2, 0),
              {
                  L({0, 880}, {0, 910}, kUp),
                  L({10, 900}, {10, 920}, kFlat), Px({10, 910}, kFlat),
                  L({20, 910}, {20, 910}, kFlat), Px({20, 910}, kFlat), Px({20, 909}, kFlat),
              });
}

TEST(KLinePainterCandleTest, PerBarColoursKeepRisingBodiesHollow) {
  const KLineSeries s = Series({{10, 12, 9, 11}, {11, 11.5f, 8, 9}, {9, 10, 8, 9}});
  // With no entry for bar 2, that bar falls back to the flat palette colour.
  const std::vector<Colour> colours = {100, 200};  // none for bar 2
  KLinePaintOptions o = Options(MainChartType::kCandle);
  // Given colours set the pen of rising bars while their bodies stay filled with the background;
  // falling bodies are filled with the bar's own colour.
  o.barColours = &colours;
  ExpectDrawn(Draw(s, o, 0, 2, 3),
              {
                  L({0, 880}, {0, 910}, 100), R(-3, 890, 4, 901, 100, kBack),
                  L({10, 885}, {10, 920}, 200), R(7, 890, 14, 911, 200, 200),
                  L({20, 900}, {20, 920}, kFlat), L({17, 910}, {23, 910}, kFlat),
              });
}

TEST(KLinePainterCandleTest, OnlyVisibleUsableBarsArePainted) {
  KLineSeries s = Series({{10, 12, 9, 11}, {11, 11.5f, 8, 9}, {10, 12, 9, 11}, {10, 12, 9, 11}});
  // Bar 0 lies before the first visible bar, bar 2 has time 0 and bar 3 a NaN high, so only bar 1
  // is drawn.
  s.bars[2].time = 0;  // a gap
  s.bars[3].high = std::numeric_limits<float>::quiet_NaN();
  // A last visible bar of 9, past the end of the four-bar series, draws nothing extra.
  ExpectDrawn(Draw(s, Options(MainChartType::kCandle), 1, 9, 3),
              {L({10, 885}, {10, 920}, kDown), R(7, 890, 14, 911, kDown, kDown)});
  EXPECT_TRUE(Draw(KLineSeries{}, Options(MainChartType::kCandle), 0, 5, 3).empty());
  // A range whose first bar comes after its last draws nothing.
  EXPECT_TRUE(Draw(s, Options(MainChartType::kCandle), 3, 1, 3).empty());
}

// --- bar, price line ----------------------------------------------------------

TEST(KLinePainterTest, OhlcBars) {
  const KLineSeries s = Series({{10, 12, 9, 11}, {11, 11.5f, 8, 9}});
  // Each bar is a high-low wick, an open tick from x - half to x on the open's row and a close
  // tick from x to x + half on the close's row, all in the OHLC colour. Bar 1 opens at 11 (row
  // 890) and closes at 9 (row 910).
  ExpectDrawn(Draw(s, Options(MainChartType::kBar), 0, 1, 3),
              {
                  L({0, 880}, {0, 910}, kOhlc), L({-3, 900}, {0, 900}, kOhlc), L({0, 890}, {3, 890}, kOhlc),
                  L({10, 885}, {10, 920}, kOhlc), L({7, 890}, {10, 890}, kOhlc), L({10, 910}, {13, 910}, kOhlc),
              });
}

TEST(KLinePainterTest, PriceLineStartsWithAPixel) {
  // The closes 10, 11 and 9 map to rows 900, 890 and 910.
  const KLineSeries s = Closes(10, {10, 11, 9});
  RecordingCanvas canvas;
  // A single pixel at the first close comes before the polyline through all the closes, both in
  // the OHLC colour.
  PaintBars(canvas, s, StandInTime(0, 2, 3), StandInValue(), Options(MainChartType::kPriceLine));
  ASSERT_EQ(canvas.records.size(), 2u);
  EXPECT_EQ(canvas.records[0].op, Op::kPixel);
  EXPECT_EQ(canvas.records[0].points, (std::vector<Point>{{0, 900}}));
  EXPECT_EQ(canvas.records[0].fill, kOhlc);
  EXPECT_EQ(canvas.records[1].op, Op::kPolyline);
  EXPECT_EQ(canvas.records[1].points, (std::vector<Point>{{0, 900}, {10, 890}, {20, 910}}));
  EXPECT_EQ(canvas.records[1].pen, kOhlc);
}

TEST(KLinePainterTest, IntradayLineWidthAndGaps) {
  struct Case {
    int halfWidth, penWidth;
  };
  // Among these cases the pen is 2 wide for half widths 2 and 3 and 1 wide for 1 and 0.
  for (const Case& c : {Case{2, 2}, Case{3, 2}, Case{1, 1}, Case{0, 1}}) {
    // With the intraday period a candle chart becomes one close line with no leading pixel; the
    // first close of 0 starts nothing and the zero at bar 2 repeats the previous row, 900.
    const KLineSeries s = Series({{0, 0, 0, 0}, {10, 10, 10, 10}, {0, 0, 0, 0}, {11, 11, 11, 11}}, kPeriodIntraday);
    RecordingCanvas canvas;
    PaintBars(canvas, s, StandInTime(0, 3, c.halfWidth), StandInValue(), Options(MainChartType::kCandle));
    ASSERT_EQ(canvas.records.size(), 1u);
    EXPECT_EQ(canvas.records[0].op, Op::kPolyline);
    // Nothing before the first price; the gap keeps the line level.
    EXPECT_EQ(canvas.records[0].points, (std::vector<Point>{{10, 900}, {20, 900}, {30, 890}}));
    EXPECT_EQ(canvas.records[0].penWidth, c.penWidth) << c.halfWidth;
  }
}

TEST(KLinePainterTest, TickLineOfAnIndexInTheFlatColour) {
  const KLineSeries s = Series({{10, 10, 10, 10}, {11, 11, 11, 11}}, kPeriodTick);
  KLinePaintOptions o = Options(MainChartType::kCandle);
  o.isIndex = true;
  RecordingCanvas index;
  // A tick series of an index draws only its polyline, in the flat colour.
  PaintBars(index, s, StandInTime(0, 1, 1), StandInValue(), o);
  ASSERT_EQ(index.records.size(), 1u);
  EXPECT_EQ(index.records[0].op, Op::kPolyline);
  EXPECT_EQ(index.records[0].pen, kFlat);

  o.isIndex = false;
  RecordingCanvas plain;
  // Without the index flag the same tick series is drawn like a price line: a pixel, then a
  // polyline in the OHLC colour.
  PaintBars(plain, s, StandInTime(0, 1, 1), StandInValue(), o);
  ASSERT_EQ(plain.records.size(), 2u);
  EXPECT_EQ(plain.records[0].op, Op::kPixel);
  EXPECT_EQ(plain.records[1].op, Op::kPolyline);
  EXPECT_EQ(plain.records[1].pen, kOhlc);
  EXPECT_EQ(plain.records[1].points, (std::vector<Point>{{0, 900}, {10, 890}}));
}

// --- tower and flip -------------------------------------------------------------

TEST(KLinePainterTowerTest, BlocksFollowTheCloses) {
  // 10->12 rising; 11 inside: 11..12; 13 above: 12..13; 11 below the bottom
  // 12: falling 11..12; 11.5 inside: 11..11.5; 14 above the top 11.5: rising
  // 11.5..14; 14 again: a flat rising block.
  const KLineSeries s = Closes(10, {12, 11, 13, 11, 11.5f, 14, 14});
  // Each block is a body-wide rectangle from the higher price's row down to one past the lower
  // price's row, e.g. 11..12 gives 880..891 at bar 1. A rising block is hollow in the up colour
  // and a falling block is filled with the down colour; a block of no height, such as the final
  // repeat of 14, becomes a line from x - 3 to x + 3.
  ExpectDrawn(Draw(s, Options(MainChartType::kTower), 0, 6, 3),
              {
                  R(-3, 880, 4, 901, kUp, kBack),
                  R(7, 880, 14, 891, kUp, kBack),
                  R(17, 870, 24, 881, kUp, kBack),
                  R(27, 880, 34, 891, kDown, kDown),
                  R(37, 885, 44, 891, kDown, kDown),
                  R(47, 860, 54, 886, kUp, kBack),
                  L({57, 860}, {63, 860}, kUp),
              });
}

TEST(KLinePainterTowerTest, FallingThenRising) {
  // 12->10 falling; 9 below: 9..10; 9.5 inside: 9..9.5; 11 above 9.5: rising 9.5..11.
  const KLineSeries s = Closes(12, {10, 9, 9.5f, 11});
  // Half width 2 makes each block 2 + 1 + 2 = 5 pixels wide, e.g. -2..3 at bar 0.
  ExpectDrawn(Draw(s, Options(MainChartType::kTower), 0, 3, 2),
              {
                  R(-2, 880, 3, 901, kDown, kDown),
                  R(8, 900, 13, 911, kDown, kDown),
                  R(18, 905, 23, 911, kDown, kDown),
                  R(28, 890, 33, 906, kUp, kBack),
              });
}

TEST(KLinePainterTowerTest, FlipDrawsThePreviousBlockOnReversal) {
  const KLineSeries s = Closes(9, {10, 11, 12, 9});
  // At the reversal, bar 3 first redraws the previous block 11..12 at its own x, then the falling
  // block from the new close 9 up to 11.
  ExpectDrawn(Draw(s, Options(MainChartType::kFlip), 0, 3, 3),
              {
                  R(-3, 900, 4, 911, kUp, kBack),
                  R(7, 890, 14, 901, kUp, kBack),   // 10..11
                  R(17, 880, 24, 891, kUp, kBack),  // 11..12
                  R(27, 880, 34, 891, kUp, kBack),  // 11..12 again
                  R(27, 890, 34, 911, kDown, kDown),  // 9..11
              });
  // A tower chart draws only the new block.
  ExpectDrawn(Draw(s, Options(MainChartType::kTower), 3, 3, 3), {R(27, 890, 34, 911, kDown, kDown)});
  // Scrolled so that the reversal is the first visible bar: same blocks.
  ExpectDrawn(Draw(s, Options(MainChartType::kFlip), 3, 3, 3),
              {R(27, 880, 34, 891, kUp, kBack), R(27, 890, 34, 911, kDown, kDown)});
}

TEST(KLinePainterTowerTest, FlipBackToRising) {
  // 12->10 falling, 9 below: 9..10, 11 above 10: reversal; 9..10 again, then 10..11.
  const KLineSeries s = Closes(12, {10, 9, 11});
  // Only bar 2 is visible: it redraws the falling block 9..10 (rows 900..911), then the rising
  // block 10..11 (rows 890..901).
  ExpectDrawn(Draw(s, Options(MainChartType::kFlip), 2, 2, 3),
              {R(17, 900, 24, 911, kDown, kDown), R(17, 890, 24, 901, kUp, kBack)});
}

// --- high/low marks ---------------------------------------------------------------

struct Mark {
  Point from, to;
  std::string text;
  unsigned align;
};

// The visible range, the decimals and the bounds are the only inputs that change between calls;
// the half width is fixed at 3.
std::vector<Mark> Marks(const KLineSeries& s, MainChartType type, int first, int last, int decimals,
                        Rect bounds = {}) {
  RecordingCanvas canvas;
  KLinePaintOptions o = Options(type);
  o.decimals = decimals;
  o.bounds = bounds;
  PaintHighLowMarks(canvas, s, StandInTime(first, last, 3), StandInValue(), o);
  std::vector<Mark> out;
  // Records are read in pairs, a leader line and then its text, and the check after the loop makes
  // sure no record is left unpaired.
  for (size_t i = 0; i + 1 < canvas.records.size(); i += 2) {
    const RecordingCanvas::Record& line = canvas.records[i];
    const RecordingCanvas::Record& text = canvas.records[i + 1];
    EXPECT_EQ(line.op, Op::kLine);
    EXPECT_EQ(text.op, Op::kText);
    EXPECT_EQ(text.points[0], line.points[1]);  // the text sits at the leader's end
    EXPECT_EQ(text.textColour, kText);
    // A mark keeps the leader's start at the extreme bar, its far end, the formatted price and the
    // alignment flags.
    out.push_back({line.points[0], line.points[1], text.text, text.align});
  }
  EXPECT_EQ(canvas.records.size() % 2, 0u);
  return out;
}

TEST(HighLowMarksTest, LeftMarkPointsRightTheOtherLeft) {
  // Highest high 15 at bar 1, lowest low 7 at bar 2.
  const KLineSeries s = Series({{10, 12, 9, 11}, {12, 15, 10, 14}, {10, 11, 7, 8}, {9, 10, 0, 9}});
  // Bar 3's low of 0 does not become the low mark: the expected lowest low is 7 at bar 2.
  const std::vector<Mark> m = Marks(s, MainChartType::kCandle, 0, 3, 2);
  ASSERT_EQ(m.size(), 2u);
  // The high sits at bar 1, x 10 and y(15) = 850; its leader runs 20 pixels to the right because
  // it lies left of the low.
  EXPECT_EQ(m[0].from, (Point{10, 850}));
  EXPECT_EQ(m[0].to, (Point{30, 850}));
  EXPECT_EQ(m[0].text, "15.00");
  // The high's price hangs below its leader, the low's stands on it, so
  // both stay inside the plot.
  EXPECT_EQ(m[0].align, kAlignLeft | kAlignTop);
  // The low sits at bar 2, x 20 and y(7) = 930, so its leader runs 20 pixels to the left, to x 0.
  EXPECT_EQ(m[1].from, (Point{20, 930}));
  EXPECT_EQ(m[1].to, (Point{0, 930}));
  EXPECT_EQ(m[1].text, "7.00");
  EXPECT_EQ(m[1].align, kAlignRight | kAlignBottom);
}

TEST(HighLowMarksTest, LowOnTheLeftPointsRight) {
  const KLineSeries s = Series({{10, 12, 9, 11}, {8, 9, 6.5f, 8}, {12, 16.25f, 10, 14}});
  // Here the low at bar 1 lies left of the high at bar 2, so the low's leader points right and the
  // high's points left; 1 decimal formats 6.5 as "6.5".
  const std::vector<Mark> m = Marks(s, MainChartType::kBar, 0, 2, 1);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].from, (Point{20, 838}));  // 1000 - 162.5 rounds to 838
  EXPECT_EQ(m[0].to, (Point{0, 838}));
  EXPECT_EQ(m[0].text, "16.2");
  EXPECT_EQ(m[0].align, kAlignRight | kAlignTop);
  EXPECT_EQ(m[1].from, (Point{10, 935}));
  EXPECT_EQ(m[1].to, (Point{30, 935}));
  EXPECT_EQ(m[1].text, "6.5");
  EXPECT_EQ(m[1].align, kAlignLeft | kAlignBottom);
}

// Near the plot's edges a price goes to the side where it is drawn whole
// (the recording canvas makes a character 6 pixels wide).
TEST(HighLowMarksTest, PricesStayInsideThePlot) {
  // Low 7 at bar 1 (x 10), high 15 at bar 2 (x 20): the high points left.
  const KLineSeries s = Series({{10, 12, 9, 11}, {10, 11, 7, 8}, {12, 15, 10, 14}});
  // Each case gives the bounds and the expected far end and alignment of both leaders.
  struct Case {
    Rect bounds;
    Point highTo, lowTo;
    unsigned highAlign, lowAlign;
  };
  // "15.00" is 5 characters, 30 pixels: pointing left from x 20 it would span -30..0, and pointing
  // right it spans 40..70. "7.00" is 24 pixels and spans 30..54 to the right of x 10, inside every
  // case.
  const Case cases[] = {
      // Room on both sides: the usual parting.
      {{-100, 0, 200, 1000}, {0, 850}, {30, 930}, kAlignRight | kAlignTop, kAlignLeft | kAlignBottom},
      // The plot starts at 0: "15.00" cannot end 20 pixels left of x 20.
      {{0, 0, 200, 1000}, {40, 850}, {30, 930}, kAlignLeft | kAlignTop, kAlignLeft | kAlignBottom},
      // Ends at 70: the high's price just fits on the right.
      {{0, 0, 70, 1000}, {40, 850}, {30, 930}, kAlignLeft | kAlignTop, kAlignLeft | kAlignBottom},
      // Ends at 69: it fits on neither side and stays where it was.
      {{0, 0, 69, 1000}, {0, 850}, {30, 930}, kAlignRight | kAlignTop, kAlignLeft | kAlignBottom},
  };
  for (const Case& c : cases) {
    const std::vector<Mark> m = Marks(s, MainChartType::kCandle, 0, 2, 2, c.bounds);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].text, "15.00");
    EXPECT_EQ(m[0].to, c.highTo) << c.bounds.left << ".." << c.bounds.right;
    EXPECT_EQ(m[0].align, c.highAlign) << c.bounds.left << ".." << c.bounds.right;
    EXPECT_EQ(m[1].text, "7.00");
    EXPECT_EQ(m[1].to, c.lowTo) << c.bounds.left << ".." << c.bounds.right;
    EXPECT_EQ(m[1].align, c.lowAlign) << c.bounds.left << ".." << c.bounds.right;
  }
}

TEST(HighLowMarksTest, OnlyVisibleBarsAndOnlyCandleOrBar) {
  const KLineSeries s = Series({{10, 30, 1, 11}, {12, 15, 10, 14}, {10, 11, 7, 8}});
  // Bar 0's high of 30 and low of 1 lie outside the visible bars 1..2, so the marks are 15 and 7,
  // printed without decimals.
  const std::vector<Mark> m = Marks(s, MainChartType::kCandle, 1, 2, 0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].text, "15");
  EXPECT_EQ(m[1].text, "7");
  // Price line, tower and flip charts draw no marks at all.
  for (MainChartType t : {MainChartType::kPriceLine, MainChartType::kTower, MainChartType::kFlip})
    EXPECT_TRUE(Marks(s, t, 0, 2, 2).empty());
  EXPECT_TRUE(Marks(KLineSeries{}, MainChartType::kCandle, 0, 2, 2).empty());
  KLineSeries nan = Series({{1, 2, 0.5f, 1}});
  nan.bars[0].low = std::numeric_limits<float>::quiet_NaN();
  // A NaN low in the only visible bar removes both marks, not just the low one.
  EXPECT_TRUE(Marks(nan, MainChartType::kCandle, 0, 0, 2).empty());
}

TEST(KLineColoursTest, TakenFromTheNamedColours) {
  RegistrySettings settings;
  settings.SetColor(kColorChartBack, 0x010101);
  settings.SetColor(kColorChartText, 0x020202);
  settings.SetColor(kColorUpBar, 0x030303);
  settings.SetColor(kColorFlatBar, 0x040404);
  settings.SetColor(kColorDownBar, 0x050505);
  settings.SetColor(kColorOhlcBar, 0x060606);
  // Each palette field must come from its own named setting; the six values differ, so a mixed-up
  // pair would show.
  const KLineColours c = KLineColours::From(settings);
  EXPECT_EQ(c.back, 0x010101u);
  EXPECT_EQ(c.text, 0x020202u);
  EXPECT_EQ(c.up, 0x030303u);
  EXPECT_EQ(c.flat, 0x040404u);
  EXPECT_EQ(c.down, 0x050505u);
  EXPECT_EQ(c.ohlc, 0x060606u);
}

}  // namespace
}  // namespace hx
