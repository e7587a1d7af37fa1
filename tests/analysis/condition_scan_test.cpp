/*
 * Checks RunScan against a direct computation. Twenty-three instruments get random-walk day
 * series, and some deliberately have none. Each is scanned for DIF crossing above DEA with custom
 * MACD parameters. The expected hits come from running FormulaEvaluator and testing each crossing
 * bar by bar. The scan must match them in instrument order with one worker and with three, and
 * report progress up to the full count. A second test checks success counting and that a cleared
 * keepGoing flag stops the scan before any instrument.
 */
#include "analysis/condition_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "analysis/bars.h"
#include "analysis/condition_evaluator.h"
#include "analysis/condition_formulas.h"

namespace hx {
namespace {

using test_bars::DayTime;

// A random walk per instrument; some instruments have no bars at all.
std::shared_ptr<const KLineSeries> Walk(unsigned seed, int n) {
  // Each seed gives a repeatable walk from 100, floored at 1. Highs and lows lie 0.5 beyond the
  // open and close.
  auto s = std::make_shared<KLineSeries>(kPeriodDay, 0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> step(-1.0f, 1.0f);
  float p = 100.0f;
  for (int i = 0; i < n; ++i) {
    KLineRecord r;
    r.time = DayTime(i);
    r.open = p;
    p = std::max(1.0f, p + step(rng));
    r.close = p;
    r.high = std::max(r.open, r.close) + 0.5f;
    r.low = std::min(r.open, r.close) - 0.5f;
    r.volume = 100;
    s->Append(r);
  }
  return s;
}

TEST(ConditionScan, AgreesWithTheConditionEvaluatedBarByBar) {
  auto macd = std::make_unique<CIndicator>();
  macd->name = "MACD";
  macd->source = "DIF:EMA(CLOSE,SHORT)-EMA(CLOSE,LONG); DEA:EMA(DIF,M);";
  macd->paramCount = 3;
  macd->paramNames[0] = "SHORT";
  macd->paramNames[1] = "LONG";
  macd->paramNames[2] = "M";
  macd->params[0] = {12, 2, 200, 1};
  macd->params[1] = {26, 2, 200, 1};
  macd->params[2] = {9, 2, 200, 1};
  ASSERT_EQ(CompileFormula(*macd, FormulaLookup{}).code, 0);
  // DIF crossing above DEA (value 1 is line 1) with parameters 6, 13, 5.
  CCondition c = test_conditions::Indicator(macd.get(), 0, kOpCrossUp, 1, 10, 1);
  c.paramCount = 3;
  // The condition's own parameters are used here, and the expected pass below sets the same three
  // values.
  c.params = {6, 13, 5};
  const CCombineCondition cc = SingleCondition(c);

  std::vector<std::unique_ptr<InstrumentInfo>> owned;
  std::vector<const InstrumentInfo*> list;
  std::map<const InstrumentInfo*, std::shared_ptr<const KLineSeries>> series;
  for (unsigned i = 0; i < 23; ++i) {
    owned.push_back(std::make_unique<InstrumentInfo>());
    list.push_back(owned.back().get());
    // Indexes 3, 10 and 17 get no series. The loader returns null for them, and they must not
    // appear in the results.
    if (i % 7 != 3) series[owned.back().get()] = Walk(i, 120 + static_cast<int>(i) * 3);
  }
  const SeriesLoader loader = [&series](const InstrumentInfo& inst, int32_t) -> std::shared_ptr<const KLineSeries> {
    auto it = series.find(&inst);
    return it == series.end() ? nullptr : it->second;
  };
  // Series hold 120 to 186 bars, so for the shorter ones the range end falls after their last bar.
  const int64_t start = DayTime(30), end = DayTime(140);

  // By hand: the formula's lines, DIF[j-1] < DEA[j-1] and DIF[j] >= DEA[j],
  // from the bar after the later of the first valid bar and the range start.
  struct Expected {
    size_t index;
    std::vector<int64_t> times;
  };
  std::vector<Expected> expected;
  FormulaEvaluator fe;
  for (size_t i = 0; i < list.size(); ++i) {
    auto it = series.find(list[i]);
    if (it == series.end()) continue;
    const KLineSeries& s = *it->second;
    fe.SetData(s.bars.data(), s.count, kPeriodDay);
    fe.SetFormula(macd.get());
    fe.SetParameterValues(3, c.params.data());
    ASSERT_EQ(fe.Evaluate(), kRunOk);
    const ValueSeries& dif = fe.Outputs()[0].values;
    const ValueSeries& dea = fe.Outputs()[1].values;
    int32_t first = 0, last = -1;
    for (int32_t j = 0; j < s.count; ++j) {
      // First ends as the first bar at or after start, and last as the final bar at or before end.
      if (s.bars[static_cast<size_t>(j)].time < start) first = j + 1;
      if (s.bars[static_cast<size_t>(j)].time <= end) last = j;
    }
    std::vector<int64_t> times;
    // Starting one past the latest of those starts keeps bar j-1 inside the range and valid in
    // both lines.
    for (int32_t j = std::max({first, dif.firstValid, dea.firstValid}) + 1; j <= last; ++j)
      if (dif.At(j - 1) < dea.At(j - 1) && dif.At(j) >= dea.At(j)) times.push_back(s.bars[static_cast<size_t>(j)].time);
    if (!times.empty()) expected.push_back({i, times});
  }
  // Guards against a walk that happens to yield too few crossings to test anything.
  ASSERT_GT(expected.size(), 5u);

  // Whether one worker or three run the scan, the results must come out identical and ordered by
  // instrument index.
  for (int32_t workers : {1, 3}) {
    ScanOptions options;
    options.start = start;
    options.end = end;
    options.workers = workers;
    ScanControl control;
    int64_t lastProgress = 0;
    std::mutex m;
    const std::vector<ScanResult> results = RunScan(cc, list, loader, nullptr, options, control,
                                                    [&](int64_t done, int64_t total) {
                                                      std::lock_guard<std::mutex> lock(m);
                                                      lastProgress = std::max(lastProgress, done);
                                                      EXPECT_EQ(total, 23);
                                                    });
    EXPECT_EQ(lastProgress, 23);
    EXPECT_EQ(control.done.load(), 23);
    ASSERT_EQ(results.size(), expected.size()) << workers;
    for (size_t k = 0; k < results.size(); ++k) {
      EXPECT_EQ(results[k].index, expected[k].index);
      EXPECT_EQ(results[k].instrument, list[expected[k].index]);
      EXPECT_EQ(results[k].hits, static_cast<int32_t>(expected[k].times.size()));
      EXPECT_EQ(results[k].firstHit, expected[k].times.front());
      EXPECT_EQ(results[k].lastHit, expected[k].times.back());
    }
  }
}

TEST(ConditionScan, CountsSuccessesAndStopsOnTheFlag) {
  auto f = test_conditions::Compiled<CIndicator>("L", "X:C;");
  const CCombineCondition cc = SingleCondition(test_conditions::Indicator(f.get(), 0, kOpGreater, 0));
  InstrumentInfo a;
  // Every bar is a hit; rising 10 % within 2 bars only from the first two.
  auto s = test_bars::Days({test_bars::Flat(10), test_bars::Flat(10), test_bars::Flat(11), test_bars::Flat(11)});
  const SeriesLoader loader = [&](const InstrumentInfo&, int32_t) { return std::shared_ptr<const KLineSeries>(s); };
  ScanOptions options;
  options.start = DayTime(0);
  options.end = DayTime(3);
  options.successTest = true;
  options.n = 2;
  options.r = 10;
  ScanControl control;
  std::vector<ScanResult> r = RunScan(cc, {&a}, loader, nullptr, options, control);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].hits, 4);
  EXPECT_EQ(r[0].successes, 2);
  EXPECT_EQ(r[0].failures, 2);

  ScanControl stopped;
  stopped.keepGoing = false;
  // The flag is already false, so even a list of two instruments yields nothing and done stays at
  // 0.
  EXPECT_TRUE(RunScan(cc, {&a, &a}, loader, nullptr, options, stopped).empty());
  EXPECT_EQ(stopped.done.load(), 0);
}

}  // namespace
}  // namespace hx
