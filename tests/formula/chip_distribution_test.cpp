#include "formula/chip_distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace hx {
namespace {

constexpr float kUntouched = -777.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

KLineRecord Bar(float low, float high, float volume = 0) {
  KLineRecord r;
  r.low = low;
  r.high = high;
  r.open = r.close = low;
  r.volume = volume;
  return r;
}

ChipArgument Number(float x) {
  ChipArgument a;
  a.number = x;
  return a;
}

// With a capital of 1000 the turnover of a bar is volume / 100000, so a
// volume of 20000 turns over 0.2 of the holding.
constexpr float kCapital = 1000.0f;
float VolumeFor(double turnover) { return static_cast<float>(turnover * 100000.0); }

std::vector<float> RunChips(ChipDistribution& chips, int32_t barCount, ChipFunction function, const ChipArgument& x) {
  std::vector<float> out(static_cast<size_t>(barCount), kUntouched);
  chips.SetPriceRange(0, barCount - 1);
  chips.Accumulate(function, x, out.data());
  return out;
}

InstrumentInfo WithTradableShares(float shares) {
  InstrumentInfo inst;
  inst.finance[0] = 20240331.0f;
  inst.finance[7] = shares;
  return inst;
}

TEST(ChipDistribution, PriceRangeSetsStepAndBucketCount) {
  struct Case {
    std::vector<KLineRecord> bars;
    double step;
    int32_t bucketCount;
  };
  const float wide = 26.1967945f - 0.571905375f;
  const Case cases[] = {
      {{Bar(10, 10)}, 0.01, 2},                                              // range 0
      {{Bar(8, 8.0625f), Bar(8.0625f, 8.125f), Bar(8.03125f, 8.03125f)}, 0.01, 14},  // 12.5 + 2
      {{Bar(1, 2), Bar(0, 2.5f)}, 0.01, 252},                                // a low of 0 is the lowest
      {{Bar(0, 2.9999998f)}, 0.01, 301},                                     // just under 3: still 0.01
      {{Bar(0, 3)}, 0.01, 302},                                              // 3 / 300 is exactly 0.01
      {{Bar(10, 12), Bar(11, 20)}, 10 * 0.0033333333333333335, 302},
      {{Bar(0.571905375f, 26.1967945f)}, wide * 0.0033333333333333335, 302},
      {{Bar(733.779419f, 780.997192f)}, (780.997192f - 733.779419f) * 0.0033333333333333335, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bars " << c.bars.size() << " high " << c.bars.back().high);
    ChipDistribution chips(c.bars.data(), static_cast<int32_t>(c.bars.size()), kCapital);
    chips.SetPriceRange(0, static_cast<int32_t>(c.bars.size()) - 1);
    EXPECT_DOUBLE_EQ(chips.step(), c.step);
    EXPECT_EQ(chips.bucketCount(), c.bucketCount);
    EXPECT_EQ(chips.base(), chips.lowest());
  }
  const std::vector<KLineRecord> bars = {Bar(1, 2), Bar(0, 2.5f)};
  ChipDistribution chips(bars.data(), 2, kCapital);
  chips.SetPriceRange(0, 1);
  EXPECT_EQ(chips.lowest(), 0.0f);
  EXPECT_EQ(chips.highest(), 2.5f);
}

// Three bars on a 0.01 grid from 8.00, turnovers 0.2, 0.4, 0.1:
//   bar 0 covers 8.00..8.0625: n = trunc(6.25 + 1) = 7, k = 0, s = 0.2 / 7
//   bar 1 covers 8.0625..8.125: n = 7, k = trunc(6.25 + 0.9) = 7, s = 0.4 / 7
//   bar 2 is flat at 8.03125: n = 1, k = trunc(3.125 + 0.9) = 4, s = 0.1
std::vector<KLineRecord> ThreeBars() {
  return {Bar(8, 8.0625f, VolumeFor(0.2)), Bar(8.0625f, 8.125f, VolumeFor(0.4)),
          Bar(8.03125f, 8.03125f, VolumeFor(0.1))};
}

TEST(ChipDistribution, FirstBarUndecayedLaterBarsDecayEverything) {
  const std::vector<KLineRecord> bars = ThreeBars();
  ChipDistribution chips(bars.data(), 3, kCapital);
  RunChips(chips, 3, ChipFunction::kWinner, Number(8.05f));
  ASSERT_EQ(chips.bucketCount(), 14);
  // Bar 0's share is decayed by bar 1 (0.6) and bar 2 (0.9); bar 1's by bar 2.
  const double old0 = 0.2 / 7 * 0.6 * 0.9, old1 = 0.4 / 7 * 0.9;
  for (int j = 0; j < 14; ++j) {
    double expected = j < 7 ? old0 : old1;
    if (j == 4) expected += 0.1;  // the flat bar fills a single bucket
    EXPECT_NEAR(chips.buckets()[j], expected, 1e-7) << "bucket " << j;
  }
  EXPECT_NEAR(chips.total(), (0.2 * 0.6 + 0.4) * 0.9 + 0.1, 1e-7);
  for (int j = 14; j < ChipDistribution::kBucketRoom; ++j) ASSERT_EQ(chips.buckets()[j], 0.0f) << j;
}

TEST(ChipDistribution, HandComputedOutputsPerBar) {
  struct Case {
    ChipFunction function;
    float x;
    double out[3];
  };
  // Holdings per bar: after bar 0 buckets 0..6 hold 0.2/7 each (total 0.2);
  // after bar 1 0.12/7 and 7..13 0.4/7 (0.52); after bar 2 0.108/7, 0.36/7 and
  // bucket 4 another 0.1 (0.568). COST interpolates f = (sum - c) / bucket.
  const Case cases[] = {
      // c = 0.1 -> bucket 3, f = 0.5; c = 0.26 -> bucket 9, f = 0.55;
      // c = 0.284 -> bucket 8, where the sum is 0.108 + 0.1 + 2 * 0.36/7.
      {ChipFunction::kCost, 50, {8 + 2.5 * 0.01, 8 + 8.45 * 0.01,
                                 8 + (8 - (0.208 + 2 * 0.36 / 7 - 0.284) / (0.36 / 7)) * 0.01}},
      // c = 0.18 -> bucket 6, f = 0.7; c = 0.468 -> bucket 13, f = 0.91;
      // c = 0.5112 -> bucket 12, f = (0.568 - 0.36/7 - 0.5112) / (0.36/7).
      {ChipFunction::kCost, 90, {8 + 5.3 * 0.01, 8 + 12.09 * 0.01, 8 + (12 - (0.0568 - 0.36 / 7) / (0.36 / 7)) * 0.01}},
      // Bar 0: c = 0.02 -> bucket 0, f = 0.3, 7.997 is below the lows seen so
      // far and becomes the running high + 0.01. Bar 1: c = 0.052 -> bucket 3.
      // Bar 2: c = 0.0568 -> bucket 3, f = (4 * 0.108/7 - 0.0568) / (0.108/7).
      {ChipFunction::kCost, 10, {8.0625 + 0.01, 8 + (3 - (4 * 0.12 / 7 - 0.052) / (0.12 / 7)) * 0.01,
                                 8 + (3 - (4 * 0.108 / 7 - 0.0568) / (0.108 / 7)) * 0.01}},
      // WINNER(8.055): the walk stops at bucket 5 (p = 8.06), six buckets counted.
      {ChipFunction::kWinner, 8.055f, {6.0 / 7, 6 * 0.12 / 7 / 0.52, (6 * 0.108 / 7 + 0.1) / 0.568}},
      // WINNER(8.125): stops at bucket 12 (p = 8.13), all but the top bucket.
      {ChipFunction::kWinner, 8.125f, {1.0, (0.52 - 0.4 / 7) / 0.52, (0.568 - 0.36 / 7) / 0.568}},
      // Below the lowest low, and above the top bucket at 8.13.
      {ChipFunction::kWinner, 7.99f, {0.00001, 0.00001, 0.00001}},
      {ChipFunction::kWinner, 8.135f, {1.0, 1.0, 1.0}},
  };
  const std::vector<KLineRecord> bars = ThreeBars();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.function == ChipFunction::kCost ? "COST " : "WINNER ") << c.x);
    ChipDistribution chips(bars.data(), 3, kCapital);
    const std::vector<float> out = RunChips(chips, 3, c.function, Number(c.x));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.out[i], 2e-6) << "bar " << i;
  }
}

TEST(ChipDistribution, CostClampUsesRunningExtremesAndPercentLimits) {
  // Flat at 10 (turnover 0.2), then flat at 12 (0.4): range 2, 202 buckets,
  // bucket 0 holds 0.12 and bucket 200 holds 0.4 at the end.
  const std::vector<KLineRecord> bars = {Bar(10, 10, VolumeFor(0.2)), Bar(12, 12, VolumeFor(0.4))};
  struct Case {
    float x;
    double out[2];
  };
  const Case cases[] = {
      // One bucket: COST(90) = 10 - 0.1 * 0.01, below the low -> low - 0.01.
      // Bar 1: c = 0.468 -> bucket 200, f = 0.13: inside.
      {90, {9.99, 10 + (200 - 0.13) * 0.01}},
      // COST(10) = 9.991 on bar 0 -> running high + 0.01, i.e. 10.01 and not
      // 12.01. Bar 1: c = 0.052 in bucket 0, f = 0.068 / 0.12, 9.9943 < 10.
      {10, {10.01, 12.01}},
      {50, {10.01, 10 + (200 - 0.65) * 0.01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "COST " << c.x);
    ChipDistribution chips(bars.data(), 2, kCapital);
    const std::vector<float> out = RunChips(chips, 2, ChipFunction::kCost, Number(c.x));
    EXPECT_NEAR(out[0], c.out[0], 2e-6);
    EXPECT_NEAR(out[1], c.out[1], 2e-6);
  }

  ChipDistribution chips(bars.data(), 2, kCapital);
  RunChips(chips, 2, ChipFunction::kCost, Number(50));
  EXPECT_EQ(chips.bucketCount(), 202);
  // c = 0.01% of 0.52 in bucket 0; 99.99% in bucket 200.
  EXPECT_NEAR(chips.CostAt(0.01f), 10 - (0.12 - 0.000052) / 0.12 * 0.01, 2e-6);
  EXPECT_NEAR(chips.CostAt(99.99f), 10 + (200 - 0.000052 / 0.4) * 0.01, 2e-6);
  EXPECT_EQ(chips.CostAt(0), chips.CostAt(0.01f));
  EXPECT_EQ(chips.CostAt(-5), chips.CostAt(0.01f));
  EXPECT_EQ(chips.CostAt(100), chips.CostAt(99.99f));
  EXPECT_EQ(chips.CostAt(250), chips.CostAt(99.99f));
}

TEST(ChipDistribution, CostClampStopsAfterThreeHundredBars) {
  // All bars flat at 10: a single bucket holding the whole total, so COST(10)
  // is 10 - 0.9 * 0.01 every time, outside [10, 10].
  const std::vector<KLineRecord> bars(302, Bar(10, 10, VolumeFor(0.05)));
  ChipDistribution chips(bars.data(), 302, kCapital);
  const std::vector<float> out = RunChips(chips, 302, ChipFunction::kCost, Number(10));
  for (int i = 0; i < 300; ++i) ASSERT_NEAR(out[i], 10.01, 1e-6) << "bar " << i;
  EXPECT_NEAR(out[300], 9.991, 1e-5);
  EXPECT_NEAR(out[301], 9.991, 1e-5);
}

TEST(ChipDistribution, TurnoverOfOneOrMoreIsAppliedAsItIs) {
  struct Case {
    double t0, t1;
    float winnerX;
    double bucket0, bucket100, total, winner;
  };
  const Case cases[] = {
      // 0.5 * (1 - 1.5) = -0.25 at 10, 1.5 at 11. WINNER(10.5) sums only the
      // negative bucket: below the smallest normal float -> 0.00001.
      {0.5, 1.5, 10.5f, -0.25, 1.5, 1.25, 0.00001},
      // Factor exactly 0 wipes the first bar out.
      {0.5, 1.0, 11.005f, 0.0, 1.0, 1.0, 1.0},
      // 2 * (1 - 3) + 3 = -1: a negative total reads as "no holding", 100.
      {2.0, 3.0, 10.5f, -4.0, 3.0, -1.0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t0 << " then " << c.t1);
    const std::vector<KLineRecord> bars = {Bar(10, 10, VolumeFor(c.t0)), Bar(11, 11, VolumeFor(c.t1))};
    ChipDistribution chips(bars.data(), 2, kCapital);
    const std::vector<float> out = RunChips(chips, 2, ChipFunction::kWinner, Number(c.winnerX));
    ASSERT_EQ(chips.bucketCount(), 102);
    EXPECT_NEAR(chips.buckets()[0], c.bucket0, 1e-6);
    EXPECT_NEAR(chips.buckets()[100], c.bucket100, 1e-6);
    EXPECT_NEAR(chips.total(), c.total, 1e-6);
    EXPECT_NEAR(out[1], c.winner, 1e-6);
  }
}

TEST(ChipDistribution, SeriesArgumentStartsOutputsLateButEveryBarCounts) {
  // Bars 0..19 flat at 10, 20..24 flat at 20, each turning over 0.1. The
  // holding at 10 after bar 19 is 1 - 0.9^20; WINNER(15) on bar 20 + m is that
  // decayed m + 1 times over the total 1 - 0.9^(21 + m).
  std::vector<KLineRecord> bars;
  for (int i = 0; i < 25; ++i) bars.push_back(i < 20 ? Bar(10, 10, VolumeFor(0.1)) : Bar(20, 20, VolumeFor(0.1)));
  std::vector<float> x(25, kNaN);
  for (int i = 20; i < 25; ++i) x[i] = 15;
  ChipArgument arg;
  arg.isSeries = true;
  arg.series = x.data();
  arg.firstValid = 20;

  const InstrumentInfo inst = WithTradableShares(kCapital);
  std::vector<float> out(25, kUntouched);
  ASSERT_EQ(EvaluateChipFunction(bars.data(), 25, inst, nullptr, ChipFunction::kWinner, arg, out.data()), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], kUntouched) << "bar " << i;
  for (int m = 0; m < 5; ++m) {
    const double expected = (1 - std::pow(0.9, 20)) * std::pow(0.9, m + 1) / (1 - std::pow(0.9, 21 + m));
    EXPECT_NEAR(out[20 + m], expected, 1e-5) << "bar " << 20 + m;
  }
}

TEST(ChipDistribution, EvaluateWritesEveryBarForANumberAndHundredWithoutVolume) {
  const std::vector<KLineRecord> bars = ThreeBars();
  const InstrumentInfo inst = WithTradableShares(kCapital);
  std::vector<float> out(3, kUntouched);
  ASSERT_EQ(EvaluateChipFunction(bars.data(), 3, inst, nullptr, ChipFunction::kCost, Number(50), out.data()), 0);
  EXPECT_NEAR(out[0], 8.025, 2e-6);
  EXPECT_NEAR(out[1], 8.0845, 2e-6);

  std::vector<KLineRecord> still = bars;
  for (KLineRecord& b : still) b.volume = 0;
  ASSERT_EQ(EvaluateChipFunction(still.data(), 3, inst, nullptr, ChipFunction::kWinner, Number(8.05f), out.data()), 0);
  for (float v : out) EXPECT_EQ(v, 100.0f);
}

TEST(ChipDistribution, TradableCapital) {
  KLineSeries days(kPeriodDay, 0);
  for (int i = 0; i < 200; ++i) {
    KLineRecord r = Bar(10, 11, i < 90 ? 7777.0f : 100.0f);
    days.Append(r);
  }
  days.bars.resize(260, Bar(1, 1, 1e9f));  // spare room beyond count is not data
  KLineSeries few(kPeriodDay, 0);
  for (int i = 0; i < 50; ++i) few.Append(Bar(10, 11, 300.0f));
  const KLineSeries empty(kPeriodDay, 0);
  KLineSeries still(kPeriodDay, 0);
  still.Append(Bar(10, 11, 0));

  InstrumentInfo none;
  InstrumentInfo undated;  // shares without an update date do not count
  undated.finance[7] = 12345;
  InstrumentInfo fewShares = WithTradableShares(0.5f);

  struct Case {
    const char* what;
    const InstrumentInfo* inst;
    const KLineSeries* days;
    float expected;
  };
  const InstrumentInfo withShares = WithTradableShares(12345);
  const Case cases[] = {
      {"finance figures", &withShares, &days, 12345},
      {"last 110 of 200 day bars", &none, &days, 0.01f * 110 * 100},
      {"undated shares", &undated, &days, 0.01f * 110 * 100},
      {"shares below 1", &fewShares, &days, 0.01f * 110 * 100},
      {"50 day bars", &none, &few, 0.01f * 50 * 300},
      {"empty day series", &none, &empty, 0},
      {"zero volumes", &none, &still, 0},
      {"no day series", &none, nullptr, 5000},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(TradableCapital(*c.inst, c.days), c.expected) << c.what;
}

TEST(ChipDistribution, NoValuesForBadArgumentsOrNoCapital) {
  const std::vector<KLineRecord> bars = ThreeBars();
  const InstrumentInfo inst = WithTradableShares(kCapital);
  const InstrumentInfo noShares;
  const KLineSeries empty(kPeriodDay, 0);
  KLineSeries still(kPeriodDay, 0);
  still.Append(Bar(10, 11, 0));
  std::vector<float> xs(3, 50);

  ChipArgument unset;
  unset.isSeries = true;
  unset.series = xs.data();
  ChipArgument nullSeries;
  nullSeries.isSeries = true;
  nullSeries.firstValid = 0;
  ChipArgument pastEnd = unset;
  pastEnd.firstValid = 3;

  struct Case {
    const char* what;
    const KLineRecord* bars;
    int32_t barCount;
    const InstrumentInfo* inst;
    const KLineSeries* days;
    ChipArgument x;
  };
  const Case cases[] = {
      {"X zero", bars.data(), 3, &inst, nullptr, Number(0)},
      {"X negative", bars.data(), 3, &inst, nullptr, Number(-3)},
      {"X NaN", bars.data(), 3, &inst, nullptr, Number(kNaN)},
      {"series without valid values", bars.data(), 3, &inst, nullptr, unset},
      {"series without data", bars.data(), 3, &inst, nullptr, nullSeries},
      {"series valid past the end", bars.data(), 3, &inst, nullptr, pastEnd},
      {"no bars", bars.data(), 0, &inst, nullptr, Number(50)},
      {"negative bar count", bars.data(), -4, &inst, nullptr, Number(50)},
      {"null bars", nullptr, 3, &inst, nullptr, Number(50)},
      {"empty day series", bars.data(), 3, &noShares, &empty, Number(50)},
      {"zero day volumes", bars.data(), 3, &noShares, &still, Number(50)},
  };
  for (const Case& c : cases) {
    for (ChipFunction f : {ChipFunction::kCost, ChipFunction::kWinner}) {
      std::vector<float> out(3, kUntouched);
      EXPECT_EQ(EvaluateChipFunction(c.bars, c.barCount, *c.inst, c.days, f, c.x, out.data()), -1) << c.what;
      for (float v : out) EXPECT_EQ(v, kUntouched) << c.what;
    }
  }
}

TEST(ChipDistribution, HostileBarsGiveNoValuesOrFiniteValues) {
  const InstrumentInfo inst = WithTradableShares(kCapital);
  struct Case {
    const char* what;
    std::vector<KLineRecord> bars;
    bool values;
  };
  const Case cases[] = {
      {"NaN high", {Bar(10, 11, 500), Bar(10, kNaN, 500)}, false},
      {"NaN low", {Bar(kNaN, 11, 500), Bar(10, 11, 500)}, false},
      {"infinite low", {Bar(10, 11, 500), Bar(-kInf, 11, 500)}, false},
      {"infinite high", {Bar(10, kInf, 500)}, false},
      {"NaN volume", {Bar(10, 11, kNaN)}, false},
      {"span beyond float", {Bar(-3e38f, 3e38f, 500)}, false},
      {"low above high", {Bar(10, 5, 500)}, true},
      {"low above high among sound bars", {Bar(1, 2, 500), Bar(50, 3, 500), Bar(1.5f, 1.7f, 500)}, true},
      {"low far above every high", {Bar(0, 1, 500), Bar(1e30f, 0.5f, 500)}, true},
      {"negative prices", {Bar(-5, -1, 500), Bar(-3, -2, 500)}, true},
      {"huge flat prices", {Bar(1e30f, 1e30f, 500), Bar(2e30f, 2e30f, 500)}, true},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.bars.size());
    for (ChipFunction f : {ChipFunction::kCost, ChipFunction::kWinner}) {
      for (float x : {0.5f, 50.0f, 1e30f}) {
        SCOPED_TRACE(testing::Message() << c.what << (f == ChipFunction::kCost ? " COST " : " WINNER ") << x);
        std::vector<float> out(c.bars.size(), kUntouched);
        const int32_t first = EvaluateChipFunction(c.bars.data(), n, inst, nullptr, f, Number(x), out.data());
        if (!c.values) {
          EXPECT_EQ(first, -1);
          for (float v : out) EXPECT_EQ(v, kUntouched);
        } else {
          EXPECT_EQ(first, 0);
          for (float v : out) EXPECT_TRUE(std::isfinite(v) && v != kUntouched) << v;
        }
      }
    }
  }
}

TEST(ChipDistribution, OutOfRangeBarIndexesTouchNothing) {
  const std::vector<KLineRecord> bars = ThreeBars();
  const std::pair<int32_t, int32_t> ranges[] = {{2, 1}, {5, 9}, {-4, -1}};
  for (auto [first, last] : ranges) {
    ChipDistribution chips(bars.data(), 3, kCapital);
    chips.SetPriceRange(first, last);
    std::vector<float> out(3, kUntouched);
    chips.Accumulate(ChipFunction::kCost, Number(50), out.data());
    EXPECT_EQ(chips.bucketCount(), 0) << first << ".." << last;
    EXPECT_EQ(chips.total(), 0.0f);
    for (float v : out) EXPECT_EQ(v, kUntouched);
  }
  // Accumulating without a range, and over no bars at all.
  ChipDistribution unranged(bars.data(), 3, kCapital);
  std::vector<float> out(3, kUntouched);
  unranged.Accumulate(ChipFunction::kWinner, Number(8), out.data());
  for (float v : out) EXPECT_EQ(v, kUntouched);
  ChipDistribution nothing(nullptr, 5, kCapital);
  nothing.SetPriceRange(0, 4);
  nothing.Accumulate(ChipFunction::kWinner, Number(8), out.data());
  EXPECT_EQ(nothing.bucketCount(), 0);
  for (float v : out) EXPECT_EQ(v, kUntouched);
}

}  // namespace
}  // namespace hx
