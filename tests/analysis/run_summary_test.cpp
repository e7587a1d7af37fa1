/*
 * Tests SummarizeRun, which turns a run's trades over a bar and time range into figures: the rise
 * of the close over the same bars, the compounded total and its yearly rate, averages, wins and
 * losses, a win/loss factor and the direction left open. It also writes each closed trade's
 * percentage return into its record, with the sell price as the base and fees taken off when the
 * run deducts them.
 */
#include "analysis/run_summary.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/bars.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;

// The direction is stored as given; the close reason is the long exit only when the direction
// equals kDirectionLong.
TradeRecord Closed(int32_t direction, float buy, float sell) {
  TradeRecord t;
  t.direction = direction;
  t.entryBar = 1;
  t.exitBar = 2;
  t.buyPrice = buy;
  t.sellPrice = sell;
  t.closeReason = direction == kDirectionLong ? kMarkExitLong : kMarkEnterShort;
  return t;
}

// There is no exit bar; the fill goes to the buy price for a long and to the sell price otherwise.
TradeRecord Open(int32_t direction, float fill) {
  TradeRecord t;
  t.direction = direction;
  t.entryBar = 3;
  (direction == kDirectionLong ? t.buyPrice : t.sellPrice) = fill;
  return t;
}

// 11 bars, the first closing at 50 and the last at 60.
std::shared_ptr<KLineSeries> Range() {
  return Days({Flat(50), Flat(51), Flat(52), Flat(53), Flat(54), Flat(55), Flat(56), Flat(57), Flat(58), Flat(59),
               Flat(60)});
}

TEST(RunSummary, ThreeClosedTradesCompoundAndCountWinsAndLosses) {
  auto s = Range();
  // +10 %, -5 % and 0 % (sell price as the base), no fees.
  std::vector<TradeRecord> t = {Closed(2, 90, 100), Closed(2, 105, 100), Closed(16, 100, 100)};
  // sameRise is (60 - 50) / 50 = 20 %; the 0 % trade counts as a trade but as neither a win nor a
  // loss, so averageReturn is 4.5 / 3 and factor is (10 - 5) / (10 + 5) × 100.
  const RunSummary r = SummarizeRun(s.get(), 0, 10, DayTime(0), DayTime(10), t, false, FeeRates{});
  EXPECT_NEAR(r.sameRise, 20.0, 1e-4);
  EXPECT_NEAR(r.totalReturn, 4.5, 1e-4);  // 1.1 * 0.95 * 1 - 1
  EXPECT_NEAR(r.annualReturn, 4.5 / 10 * 365, 1e-3);
  EXPECT_NEAR(r.averageReturn, 1.5, 1e-4);
  EXPECT_NEAR(r.lessBest, 4.5 - 10, 1e-4);
  EXPECT_NEAR(r.averageWin, 10.0, 1e-4);
  EXPECT_NEAR(r.averageLoss, -5.0, 1e-4);
  EXPECT_NEAR(r.best, 10.0, 1e-4);
  EXPECT_NEAR(r.worst, -5.0, 1e-4);
  EXPECT_EQ(r.trades, 3);
  EXPECT_EQ(r.wins, 1);
  EXPECT_EQ(r.losses, 1);
  EXPECT_NEAR(r.factor, (10.0 - 5.0) / (10.0 + 5.0) * 100, 1e-3);
  EXPECT_EQ(r.openDirection, kDirectionNone);
  EXPECT_NEAR(t[0].returnPct, 10.0, 1e-4);
  EXPECT_NEAR(t[1].returnPct, -5.0, 1e-4);
  EXPECT_EQ(t[2].returnPct, 0.0f);
}

TEST(RunSummary, OpenTradeCountsAsATradeAndGivesTheOpenDirection) {
  auto s = Range();
  std::vector<TradeRecord> t = {Closed(2, 90, 100), Closed(16, 90, 100), Open(kDirectionShort, 57)};
  // Start and end on one day: no yearly figure.
  const RunSummary r = SummarizeRun(s.get(), 2, 8, DayTime(2), DayTime(2) + 3600, t, false, FeeRates{});
  EXPECT_NEAR(r.sameRise, (58.0 - 52.0) / 52.0 * 100, 1e-4);
  EXPECT_NEAR(r.totalReturn, 21.0, 1e-4);
  EXPECT_EQ(r.annualReturn, 0.0f);
  EXPECT_EQ(r.trades, 3);
  EXPECT_NEAR(r.averageReturn, 7.0, 1e-4);
  EXPECT_EQ(r.wins, 2);
  EXPECT_EQ(r.losses, 0);
  EXPECT_NEAR(r.averageWin, 10.5, 1e-4);  // compound win / wins
  EXPECT_EQ(r.averageLoss, 0.0f);
  EXPECT_NEAR(r.lessBest, 11.0, 1e-4);
  EXPECT_EQ(r.worst, 0.0f);
  EXPECT_NEAR(r.factor, 100.0, 1e-3);
  EXPECT_EQ(r.openDirection, kDirectionShort);
  EXPECT_EQ(t[2].returnPct, 0.0f);
}

TEST(RunSummary, FeesComeOffEveryClosedTradeWhenTheRunDeductsThem) {
  auto s = Range();
  struct Case {
    bool fees;
    FeeRates rates;
    double expected;
  };
  // The return is (110 - 100) / 110 on the sell price; fees come off as the sum of both percents,
  // 0.05 + 0.05 = 0.1 %, or 0.5 % for 0.2 + 0.3, and not at all when the flag is off.
  const Case cases[] = {
      {false, {0.05f, 0.05f}, 10.0 / 110 * 100},
      {true, {0.05f, 0.05f}, (10.0 / 110 - 0.001) * 100},
      {true, {0.2f, 0.3f}, (10.0 / 110 - 0.005) * 100},
  };
  for (const Case& c : cases) {
    std::vector<TradeRecord> t = {Closed(2, 100, 110)};
    const RunSummary r = SummarizeRun(s.get(), 0, 10, DayTime(0), DayTime(10), t, c.fees, c.rates);
    EXPECT_NEAR(r.totalReturn, c.expected, 1e-4) << c.fees << " " << c.rates.buyPercent;
    EXPECT_NEAR(t[0].returnPct, c.expected, 1e-4);
  }
}

TEST(RunSummary, NoTradesLeaveOnlyTheSamePeriodRise) {
  auto s = Range();
  std::vector<TradeRecord> t;
  const RunSummary r = SummarizeRun(s.get(), 0, 5, DayTime(0), DayTime(5), t, true, FeeRates{});
  // (55 - 50) / 50 over bars 0 to 5.
  EXPECT_NEAR(r.sameRise, 10.0, 1e-4);
  EXPECT_EQ(r.totalReturn, 0.0f);
  EXPECT_EQ(r.annualReturn, 0.0f);
  EXPECT_EQ(r.trades, 0);
  EXPECT_EQ(r.factor, 0.0f);
  EXPECT_EQ(r.openDirection, kDirectionNone);
}

TEST(RunSummary, OnlyALossGivesAFactorOfMinusOneHundred) {
  auto s = Range();
  std::vector<TradeRecord> t = {Closed(2, 110, 100)};
  const RunSummary r = SummarizeRun(s.get(), 0, 10, DayTime(0), DayTime(10), t, false, FeeRates{});
  // (100 - 110) / 100 = -10 %.
  EXPECT_NEAR(r.totalReturn, -10.0, 1e-4);
  EXPECT_NEAR(r.averageLoss, -10.0, 1e-4);
  EXPECT_NEAR(r.worst, -10.0, 1e-4);
  EXPECT_NEAR(r.lessBest, -10.0, 1e-4);
  EXPECT_NEAR(r.factor, -100.0, 1e-3);
}

}  // namespace
}  // namespace hx
