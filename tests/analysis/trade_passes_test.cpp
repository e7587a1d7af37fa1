/*
 * Tests the trade engine's passes over one series: SignalPass turns formula output lines into
 * per-bar mark words, StopPass adds stop marks to those words, and TradePass walks the words bar
 * by bar into trade records with buy and sell prices and a close reason. The words are stored as
 * whole numbers in a float vector and read back through MarkAt, so the helpers convert both ways.
 * The table test runs StopPass and then TradePass on the same vector over the whole series and
 * checks the words after each step. TradeReturn's per-trade rate is checked separately on
 * hand-made records.
 */
#include "analysis/trade_passes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/bars.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;
using test_bars::Ohlc;

// Builds a named output line whose values are copied into a freshly allocated shared array;
// firstValid is stored as given, including -1.
FormulaLine Line(const std::string& name, std::vector<float> values, int32_t firstValid) {
  FormulaLine l;
  l.name = name;
  l.values.count = static_cast<int32_t>(values.size());
  l.values.firstValid = firstValid;
  l.values.values = std::shared_ptr<float[]>(new float[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) l.values.values[i] = values[i];
  return l;
}

// Reads each float slot back as a mark word through MarkAt, so the expectations compare words
// rather than floats.
std::vector<uint32_t> Words(const std::vector<float>& marks) {
  std::vector<uint32_t> w;
  for (size_t i = 0; i < marks.size(); ++i) w.push_back(MarkAt(marks, static_cast<int32_t>(i)));
  return w;
}

TEST(SignalPass, OnlyWholeValuesOfTheFourNamedLinesFromTheirFirstValidBarUpToTheLastBar) {
  std::vector<float> marks(7, 99.0f);
  const std::vector<FormulaLine> lines = {
      Line("ENTERLONG", {0.5f, 1.0f, 2.0f, 0.99f, -1.0f, 3.0f, 1.0f}, 0),
      Line("EXITLONG", {9, 9, 9, 1, 0, 1, 1}, 3),     // bars before the first valid one are not read
      Line("ENTERSHORT", {1, 1, 1, 1, 1, 1, 1}, -1),  // no valid bar
      Line("EXITSHORT", {0, 0, 1.5f, 0, 0, 0, 0}, 0),
      Line("enterlong", {1, 1, 1, 1, 1, 1, 1}, 0),  // names compare byte for byte
      Line("BUY", {1, 1, 1, 1, 1, 1, 1}, 0),
  };
  // Bar 0 gets nothing from 0.5, bar 3 nothing from 0.99 and bar 4 nothing from -1 and 0, while
  // the lowercase line and BUY add nothing on any bar.
  SignalPass(lines, 5, marks);
  // Bar 6 lies past the last bar and keeps what it had.
  EXPECT_EQ(Words(marks), (std::vector<uint32_t>{0, 2, 2 | 16, 4, 0, 2 | 4, 99}));
}

// Expected trade; an exitBar of -1 with a sell of -1 and reason kOpen is a trade still open at the
// end, and for a short, as the short cases show, sell holds the entry price and buy the exit.
struct Trade {
  int32_t direction, entryBar, exitBar;
  float buy, sell;
  uint32_t reason;
};

// One table row; kinds defaults to 4 for every signal, which fills at the bar's close.
struct PassCase {
  const char* name;
  std::vector<Ohlc> bars;
  std::vector<uint32_t> marks;        // after the signal pass
  std::vector<uint32_t> afterStops;   // after the stop pass
  std::vector<Trade> trades;
  std::array<int32_t, 4> kinds{4, 4, 4, 4};
  CStopSet stops;
};

// With a rate of 0.08 a long entered at 100 has its stop price at 92, and a short entered at 100
// at 108.
CStopSet MaxLoss(float rate) {
  CStopSet s;
  s.maxLossOn = 1;
  s.maxLossRate = rate;
  return s;
}
CStopSet Target(float rate) {
  CStopSet s;
  s.targetOn = 1;
  s.targetRate = rate;
  return s;
}
CStopSet Fall(int32_t bars, float rate) {
  CStopSet s;
  s.lossOverDaysOn = 1;
  s.lossOverDaysBars = bars;
  s.lossOverDaysRate = rate;
  return s;
}
CStopSet Sideways(int32_t bars, float rate) {
  CStopSet s;
  s.sidewaysOn = 1;
  s.sidewaysBars = bars;
  s.sidewaysRate = rate;
  return s;
}
// Target at 10 % and max loss at 8 % together, so one bar can meet a stop of each side.
CStopSet TargetAndMaxLoss() {
  CStopSet s = Target(0.10f);
  s.maxLossOn = 1;
  s.maxLossRate = 0.08f;
  return s;
}

// Close reason that an open trade carries in the expectations.
constexpr uint32_t kOpen = kMarkOpen;

class TradePassTable : public ::testing::TestWithParam<PassCase> {};

// Builds a day series from the case's bars with bar i at DayTime(i), checks the words after the
// stop pass, then checks each trade field; an open trade must report an exit time of 0.
TEST_P(TradePassTable, MarksAndTrades) {
  const PassCase& c = GetParam();
  auto series = std::make_shared<KLineSeries>(kPeriodDay, 0);
  for (size_t i = 0; i < c.bars.size(); ++i) {
    KLineRecord r;
    r.time = DayTime(static_cast<int32_t>(i));
    r.open = c.bars[i].open;
    r.high = c.bars[i].high;
    r.low = c.bars[i].low;
    r.close = c.bars[i].close;
    series->Append(r);
  }
  ASSERT_EQ(c.marks.size(), c.bars.size());
  std::vector<float> marks;
  for (uint32_t m : c.marks) marks.push_back(static_cast<float>(m));
  TradeRules rules;
  rules.entryPriceKind = c.kinds;
  rules.stops = c.stops;
  const int32_t last = series->count - 1;
  StopPass(*series, rules, 0, last, marks);
  EXPECT_EQ(Words(marks), c.afterStops);
  const std::vector<TradeRecord> trades = TradePass(*series, rules, 0, last, marks);
  ASSERT_EQ(trades.size(), c.trades.size());
  for (size_t k = 0; k < trades.size(); ++k) {
    SCOPED_TRACE("trade " + std::to_string(k));
    const TradeRecord& t = trades[k];
    const Trade& w = c.trades[k];
    EXPECT_EQ(t.direction, w.direction);
    EXPECT_EQ(t.entryBar, w.entryBar);
    EXPECT_EQ(t.entryTime, DayTime(w.entryBar));
    EXPECT_EQ(t.exitBar, w.exitBar);
    EXPECT_EQ(t.exitTime, w.exitBar < 0 ? 0 : DayTime(w.exitBar));
    EXPECT_FLOAT_EQ(t.buyPrice, w.buy);
    EXPECT_FLOAT_EQ(t.sellPrice, w.sell);
    EXPECT_EQ(t.closeReason, w.reason);
  }
}

// Worked traces: a long from 100 stops at 92 inside a 90 to 95 bar, and at the high 90.5 when the
// whole bar stays below 92; a short from 100 stops at 108, or at the low 108.5 when the bar stays
// above it; the re-entry at 91 stops at 91 × 0.92 = 83.72; a 10 % target is not beyond the rate at
// 110, so 111 closes it; on the bar 105 to 116 closing at 115, the long is 15 % up and the short's
// stop of 108 lies inside the range, yet only the short closes.
const PassCase kPassCases[] = {
    {"EnterOnTheLastBarAtTheNextBarsPriceOpensNothing",
     {Flat(10), Flat(11), Flat(12)}, {0, 0, 2}, {0, 0, 2}, {}, {5, 5, 5, 5}, CStopSet{}},
    // The trade pass looks at the exit first (no position yet), then opens;
    // the stop pass opens and closes on that bar, so no stop ever ends it.
    {"EnterAndExitOnOneBarWhileFlatOpensATradeNoStopEnds",
     {Flat(100), {100, 100, 50, 50}, {50, 50, 40, 40}}, {2 | 4, 0, 0}, {6, 0, 0},
     {{2, 0, -1, 100, -1, kOpen}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
    {"MaxLossSellsAtTheStopPriceBelowTheHigh",
     {Flat(100), {94, 95, 90, 91}}, {2, 0}, {2, 64},
     {{2, 0, 1, 100, 92, 64}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
    {"MaxLossSellsAtTheHighWhenTheStopPriceIsAboveIt",
     {Flat(100), {90.5f, 90.5f, 90, 90.2f}}, {2, 0}, {2, 64},
     {{2, 0, 1, 100, 90.5f, 64}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
    // 8 % down is not beyond 8 %: the comparisons are strict.
    {"MaxLossExactlyAtTheRateDoesNotStop",
     {Flat(100), Flat(92)}, {2, 0}, {2, 0}, {{2, 0, -1, 100, -1, kOpen}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
    {"ExitSignalOnABarThatMeetsAStopKeepsTheSignal",
     {Flat(100), {84, 85, 79, 80}}, {2, 4}, {2, 4},
     {{2, 0, 1, 100, 80, 4}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
    {"LongAndShortOpenedTogetherCloseIndependently",
     {Flat(100), Flat(101), Flat(102), Flat(103), Flat(104)}, {2 | 16, 0, 4, 0, 8}, {18, 0, 4, 0, 8},
     {{2, 0, 2, 100, 102, 4}, {16, 0, 4, 104, 100, 8}}, {4, 4, 4, 4}, CStopSet{}},
    {"ExitAndEntryOfOneSideOnOneBarCloseAndReopen",
     {Flat(10), Flat(11), Flat(12), Flat(13)}, {2, 0, 2 | 4, 0}, {2, 0, 6, 0},
     {{2, 0, 2, 10, 12, 4}, {2, 2, -1, 12, -1, kOpen}}, {4, 4, 4, 4}, CStopSet{}},
    // Each signal its own price: entry at the next open, exit at this open.
    {"EachSignalUsesItsOwnEntryPointAndBar",
     {{10, 10, 10, 10}, {11, 12, 11, 12}, {13, 14, 13, 14}, {15, 15, 15, 15}}, {2, 0, 4, 0}, {2, 0, 4, 0},
     {{2, 1, 2, 11, 13, 4}}, {6, 1, 4, 4}, CStopSet{}},
    {"ExitAtTheNextOpenEndsOnTheNextBar",
     {{10, 10, 10, 10}, {11, 12, 11, 12}, {13, 14, 13, 14}, {15, 15, 15, 15}}, {2, 0, 4, 0}, {2, 0, 4, 0},
     {{2, 0, 3, 10, 15, 4}}, {4, 6, 4, 4}, CStopSet{}},
    {"ExitAtTheNextPriceOnTheLastBarKeepsTheTradeOpen",
     {Flat(10), Flat(11), Flat(12)}, {2, 0, 4}, {2, 0, 4}, {{2, 0, -1, 10, -1, kOpen}}, {4, 5, 4, 4}, CStopSet{}},
    {"TargetStopAtTheCloseOnlyBeyondTheRate",
     {Flat(100), Flat(110), Flat(111)}, {2, 0, 0}, {2, 0, 128},
     {{2, 0, 2, 100, 111, 128}}, {4, 4, 4, 4}, Target(0.10f)},
    // The fall is measured from the lowest close once more bars than the
    // setting have passed without signals.
    {"LossOverDaysWaitsForItsBarsAndReadsTheLowestClose",
     {Flat(100), Flat(94), Flat(96), Flat(97), Flat(98)}, {2, 0, 0, 0, 0}, {2, 0, 0, 0, 256},
     {{2, 0, 4, 100, 98, 256}}, {4, 4, 4, 4}, Fall(2, 0.05f)},
    {"SidewaysStopWhenTheGainStaysBelowTheRate",
     {Flat(100), Flat(101), Flat(102), Flat(103), Flat(103.5f)}, {2, 0, 0, 0, 0}, {2, 0, 0, 0, 512},
     {{2, 0, 4, 100, 103.5f, 512}}, {4, 4, 4, 4}, Sideways(2, 0.05f)},
    {"SidewaysStopNotWhenTheGainReachesTheRate",
     {Flat(100), Flat(101), Flat(102), Flat(103), Flat(106)}, {2, 0, 0, 0, 0}, {2, 0, 0, 0, 0},
     {{2, 0, -1, 100, -1, kOpen}}, {4, 4, 4, 4}, Sideways(2, 0.05f)},
    // Bars with signals do not count towards the stop's bars.
    {"SignalBarsDoNotCountForTheStopBars",
     {Flat(100), Flat(101), Flat(102), Flat(103), Flat(103.5f)}, {2, 2, 2, 0, 0}, {2, 2, 2, 0, 0},
     {{2, 0, -1, 100, -1, kOpen}}, {4, 4, 4, 4}, Sideways(1, 0.05f)},
    {"ShortMaxLossBuysBackAtTheStopPriceAboveTheLow",
     {Flat(100), {108, 110, 107, 109}}, {16, 0}, {16, 2048},
     {{16, 0, 1, 108, 100, 2048}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
    {"ShortMaxLossBuysBackAtTheLowWhenTheStopPriceIsBelowIt",
     {Flat(100), {108.5f, 110, 108.5f, 109}}, {16, 0}, {16, 2048},
     {{16, 0, 1, 108.5f, 100, 2048}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
    // The fall of a short is measured to the highest close since entry.
    {"ShortFallFromTheHighestClose",
     {Flat(100), Flat(106), Flat(104), Flat(103), Flat(89)}, {16, 0, 0, 0, 0}, {16, 0, 0, 8192, 0},
     {{16, 0, 3, 103, 100, 8192}}, {4, 4, 4, 4}, Fall(1, 0.05f)},
    {"ShortTargetAtTheClose",
     {Flat(100), Flat(89)}, {16, 0}, {16, 4096}, {{16, 0, 1, 89, 100, 4096}}, {4, 4, 4, 4}, Target(0.10f)},
    // Long target and short max-loss on one bar: handled as a short stop only.
    {"StopMarksOfBothSidesCloseOnlyTheShort",
     {Flat(100), {112, 116, 105, 115}}, {2 | 16, 0}, {18, 128 | 2048},
     {{2, 0, -1, 100, -1, kOpen}, {16, 0, 1, 108, 100, 128 | 2048}}, {4, 4, 4, 4}, TargetAndMaxLoss()},
    {"AStopClosesThenTheNextEntryOpensAgain",
     {Flat(100), {95, 95, 89, 90}, Flat(91), {80, 85, 79, 80}}, {2, 0, 2, 0}, {2, 64, 2, 64},
     {{2, 0, 1, 100, 92, 64}, {2, 2, 3, 91, 83.72f, 64}}, {4, 4, 4, 4}, MaxLoss(0.08f)},
};

// Each case is reported under its own name string, so those names have to stay unique valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, TradePassTable, ::testing::ValuesIn(kPassCases),
                         [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

TEST(TradePass, OnlyTheGivenRangeIsWalked) {
  auto s = Days({Flat(10), Flat(11), Flat(12), Flat(13), Flat(14)});
  std::vector<float> marks = {2, 4, 2, 0, 4};
  // Bars 0 and 4 lie outside 1 to 3, so their words are never read.
  const std::vector<TradeRecord> t = TradePass(*s, TradeRules{}, 1, 3, marks);
  // Kind 5 by default: the entry on bar 2 fills on bar 3 at its mid price;
  // the exit on bar 1 has no position and bar 4 lies outside.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].entryBar, 3);
  EXPECT_FLOAT_EQ(t[0].buyPrice, 13.0f);
  // No exit falls inside the range, so the trade stays open.
  EXPECT_TRUE(t[0].IsOpen());
}

TEST(TradePass, ValuesThatAreNoMarkWordAreNone) {
  auto s = Days({Flat(10), Flat(11), Flat(12), Flat(13), Flat(14), Flat(15)});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN, a value too large for a word, a negative value and infinity are each read as an empty
  // word.
  std::vector<float> marks = {2, nan, 1e12f, -4, std::numeric_limits<float>::infinity(), 4};
  TradeRules rules;
  rules.entryPriceKind = {4, 4, 4, 4};
  EXPECT_EQ(Words(marks), (std::vector<uint32_t>{2, 0, 0, 0, 0, 4}));
  const std::vector<TradeRecord> t = TradePass(*s, rules, 0, 5, marks);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].entryBar, 0);
  // Entered on bar 0 and closed by the exit word on bar 5, the only other word left.
  EXPECT_EQ(t[0].exitBar, 5);
}

// One hand-made trade and its expected return as a fraction; the fees are given in percent per
// side.
struct ReturnCase {
  int32_t direction;
  float buy, sell;
  bool fees;
  float buyFee, sellFee;
  double expected;
};

// The base is the sell price on both sides: a long from 100 to 110 earns 10/110, and a short sold
// at 100 and bought back at 90 earns 10/100. With fees on, the two percents add and come off as a
// fraction, 0.05 + 0.05 giving 0.001 and 0.2 + 0.3 giving 0.005; with fees off they are ignored.
TEST(TradeReturn, SellPriceIsTheBaseForBothSidesAndFeesComeOff) {
  const ReturnCase cases[] = {
      {2, 100, 110, false, 0.05f, 0.05f, 10.0 / 110.0},
      {2, 100, 110, true, 0.05f, 0.05f, 10.0 / 110.0 - 0.001},
      {2, 100, 92, false, 0.05f, 0.05f, -8.0 / 92.0},
      {16, 90, 100, false, 0.05f, 0.05f, 0.1},
      {16, 90, 100, true, 0.2f, 0.3f, 0.1 - 0.005},
      {16, 110, 100, true, 0.05f, 0.05f, -0.1 - 0.001},
  };
  for (const ReturnCase& c : cases) {
    TradeRecord t;
    t.direction = c.direction;
    t.buyPrice = c.buy;
    t.sellPrice = c.sell;
    t.closeReason = c.direction == 2 ? kMarkExitLong : kMarkEnterShort;
    EXPECT_NEAR(TradeReturn(t, c.fees, c.buyFee, c.sellFee), c.expected, 1e-6)
        << c.direction << " " << c.buy << "/" << c.sell << " fees " << c.fees;
  }
}

}  // namespace
}  // namespace hx
