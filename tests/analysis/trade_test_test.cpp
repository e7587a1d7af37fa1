/*
 * Tests a single trade test run and a batch of runs. A run takes an instrument, a series with its
 * period, a system and a date range, resolves the range to first and last bars, and on Run
 * produces trades and a summary. A batch makes one loader call per instrument, which its runs
 * share even when they differ by parameter values, and it loads again when the period is set. The
 * small day series has closes that make each expected trade easy to trace.
 */
#include "analysis/trade_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/bars.h"
#include "formula/formula_compiler.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;

// Compiles a test system with the given named parameters, each set to its value with the other
// three fields 0, 100 and 1; a failing compile fails the calling test, but the system is still
// returned.
std::unique_ptr<CTradeSystem> System(const std::string& text,
                                     const std::vector<std::pair<std::string, float>>& params = {}) {
  auto f = std::make_unique<CTradeSystem>();
  f->name = "TEST";
  f->source = text;
  f->paramCount = static_cast<int32_t>(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    f->paramNames[i] = params[i].first;
    f->params[i] = {params[i].second, 0, 100, 1};
  }
  f->entryPriceKind = {4, 4, 4, 4};  // fills at this bar's close
  const CompileResult r = CompileFormula(*f, FormulaLookup{});
  EXPECT_EQ(r.code, 0) << text;
  return f;
}

// Closes 10 12 13 11 14 14; C>O on bars 1, 2 and 4, C<O on bar 3.
std::shared_ptr<const KLineSeries> Bars() {
  return Days({Flat(10), {10, 12, 10, 12}, {12, 13, 12, 13}, {13, 13, 11, 11}, {11, 14, 11, 14}, Flat(14)});
}

TEST(TradeTestRun, RunsTheSystemOverTheRangeAndSummarizes) {
  auto sys = System("ENTERLONG:C>O; EXITLONG:C<O;");
  InstrumentInfo inst;
  FormulaEvaluator ev;
  TradeTestRun run;
  run.SetInstrument(&inst);
  run.SetSeries(Bars(), kPeriodDay);
  run.SetSystem(sys.get());
  run.SetDateRange(DayTime(5), DayTime(0));  // either order
  EXPECT_EQ(run.StartTime(), DayTime(0));
  EXPECT_EQ(run.FirstBar(), 0);
  EXPECT_EQ(run.LastBar(), 5);
  EXPECT_FALSE(run.Done());
  ASSERT_EQ(run.Run(ev), kRunOk);
  EXPECT_TRUE(run.Done());
  const std::vector<TradeRecord>& t = run.Trades();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].entryBar, 1);
  // The first entry fills at bar 1's close of 12, bar 2's rise while long adds nothing, and bar
  // 3's fall closes the trade at 11.
  EXPECT_EQ(t[0].exitBar, 3);
  EXPECT_FLOAT_EQ(t[0].buyPrice, 12);
  EXPECT_FLOAT_EQ(t[0].sellPrice, 11);
  EXPECT_EQ(t[0].closeReason, kMarkExitLong);
  EXPECT_EQ(t[1].entryBar, 4);
  EXPECT_TRUE(t[1].IsOpen());
  EXPECT_EQ(t[1].exitBar, -1);
  EXPECT_EQ(t[1].exitTime, 0);
  EXPECT_FLOAT_EQ(t[1].sellPrice, -1);
  EXPECT_EQ(run.OpenDirection(), kDirectionLong);
  // Fees of 0.05 % each way by default.
  EXPECT_NEAR(run.Summary().totalReturn, (-1.0 / 11 - 0.001) * 100, 1e-4);
  // Only the closed trade feeds the total return of (11 - 12)/11 - 0.1 %, while the count of 2
  // includes the open trade; the 40 % rise is the closes going from 10 to 14.
  EXPECT_EQ(run.Summary().trades, 2);
  EXPECT_EQ(run.Summary().losses, 1);
  EXPECT_NEAR(run.Summary().sameRise, 40.0, 1e-4);

  run.SetDeductFees(false);
  run.Run(ev);  // recomputing replaces the trades
  EXPECT_EQ(run.Trades().size(), 2u);
  // Without fees the same loss is -1/11, about -9.09 %.
  EXPECT_NEAR(run.Summary().totalReturn, -1.0 / 11 * 100, 1e-4);
}

TEST(TradeTestRun, TheRangeLimitsTheTrades) {
  auto sys = System("ENTERLONG:C>O; EXITLONG:C<O;");
  InstrumentInfo inst;
  FormulaEvaluator ev;
  TradeTestRun run;
  run.SetInstrument(&inst);
  run.SetSystem(sys.get());
  // The bounds fall between bars, so only bars 1 and 2 are inside, and setting the series after
  // the range still resolves it.
  run.SetDateRange(DayTime(1) - 100, DayTime(2) + 100);  // bars 1..2
  run.SetSeries(Bars(), kPeriodDay);
  EXPECT_EQ(run.FirstBar(), 1);
  EXPECT_EQ(run.LastBar(), 2);
  run.Run(ev);
  ASSERT_EQ(run.Trades().size(), 1u);
  EXPECT_TRUE(run.Trades()[0].IsOpen());
  // The trade opened on bar 1 has no exit inside the range, and the rise runs from bar 1's close
  // of 12 to bar 2's close of 13.
  EXPECT_NEAR(run.Summary().sameRise, (13.0 - 12.0) / 12.0 * 100, 1e-4);
}

TEST(TradeTestRun, ARangeWithoutBarsGivesNoTradesAndAnEmptySummary) {
  auto sys = System("ENTERLONG:C>O; EXITLONG:C<O;");
  InstrumentInfo inst;
  FormulaEvaluator ev;
  // Ranges after the last bar, before the first, and between bars 2 and 3 each hold no bar.
  for (const auto& [a, b] : {std::pair<int64_t, int64_t>{DayTime(6), DayTime(20)},
                             std::pair<int64_t, int64_t>{DayTime(-9), DayTime(-1)},
                             std::pair<int64_t, int64_t>{DayTime(2) + 10, DayTime(2) + 100}}) {
    TradeTestRun run;
    run.SetInstrument(&inst);
    run.SetSystem(sys.get());
    run.SetSeries(Bars(), kPeriodDay);
    run.SetDateRange(a, b);
    EXPECT_FALSE(run.HasRange());
    run.Run(ev);
    // Such a run still counts as done, with an empty summary.
    EXPECT_TRUE(run.Done());
    EXPECT_TRUE(run.Trades().empty());
    EXPECT_EQ(run.Summary().sameRise, 0.0f);
    EXPECT_EQ(run.Summary().trades, 0);
  }
}

TEST(TradeTestRun, AFailingFormulaLeavesNoTradesButASummary) {
  auto sys = System("ENTERLONG:C>O; EXITLONG:C<O;");
  InstrumentInfo inst;
  FormulaEvaluator ev;
  TradeTestRun run;
  run.SetInstrument(&inst);
  run.SetSystem(sys.get());
  run.SetSeries(Bars(), kPeriodDay);
  run.SetDateRange(DayTime(0), DayTime(5));
  run.Run(ev);
  ASSERT_FALSE(run.Trades().empty());
  sys->excludedPeriods = 1 << kPeriodDay;  // the system refuses day bars
  // The refused period clears the earlier run's trades and still marks the run done, yet the
  // summary's rise stays at 40 %.
  EXPECT_EQ(run.Run(ev), kRunPeriodExcluded);
  EXPECT_TRUE(run.Done());
  EXPECT_TRUE(run.Trades().empty());
  EXPECT_NEAR(run.Summary().sameRise, 40.0, 1e-4);
}

TEST(TradeTestRun, WithoutASeriesNothingHappens) {
  auto sys = System("ENTERLONG:C>O;");
  FormulaEvaluator ev;
  TradeTestRun run;
  run.SetSystem(sys.get());
  run.SetDateRange(DayTime(0), DayTime(5));
  run.Run(ev);
  // Without a series Run does nothing, and the run never becomes done.
  EXPECT_FALSE(run.Done());
}

TEST(TradeTestBatch, OneInstrumentRunsShareOneSeriesAndDifferByParameters) {
  auto sys = System("ENTERLONG:C>N; EXITLONG:C<N;", {{"N", 11.5f}});
  InstrumentInfo inst;
  int loads = 0;
  // Counts loader calls to show that runs of one instrument share a single load.
  TradeTestBatch batch([&](const InstrumentInfo&, int32_t period) -> std::shared_ptr<const KLineSeries> {
    ++loads;
    EXPECT_EQ(period, kPeriodDay);
    return Bars();
  });
  batch.SetSystem(sys.get());
  batch.SetDateRange(DayTime(5), DayTime(0));
  TradeTestRun& first = batch.AddRun(&inst);
  EXPECT_EQ(first.ParameterValues(), std::vector<float>{11.5f});
  // Runs added by parameter values alone end up on the same series as the batch's first run.
  batch.AddRun(std::vector<float>{12.5f});
  batch.AddRun(std::vector<float>{50.0f});
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(batch.At(1).Series(), batch.At(0).Series());
  EXPECT_EQ(batch.At(2).FirstBar(), 0);
  EXPECT_EQ(batch.At(2).LastBar(), 5);
  batch.SetDeductFees(false);
  FormulaEvaluator ev;
  batch.RunAll(ev);
  // N = 11.5: in at 12 (bar 1), out at 11 (bar 3), in at 14 (bar 4).
  ASSERT_EQ(batch.At(0).Trades().size(), 2u);
  EXPECT_FLOAT_EQ(batch.At(0).Trades()[0].buyPrice, 12);
  // N = 12.5: in at 13 (bar 2).
  ASSERT_EQ(batch.At(1).Trades().size(), 2u);
  EXPECT_FLOAT_EQ(batch.At(1).Trades()[0].buyPrice, 13);
  // At N = 12.5 the run enters at 13 on bar 2 and leaves at 11 on bar 3, a loss of 2/11 without
  // fees.
  EXPECT_NEAR(batch.At(1).Summary().totalReturn, -2.0 / 11 * 100, 1e-4);
  // N = 50 lies above every close, so this run never enters, yet it is still done.
  EXPECT_TRUE(batch.At(2).Trades().empty());
  EXPECT_TRUE(batch.At(2).Done());

  batch.SetPeriod(kPeriodDay);  // reloads, once for the instrument
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(batch.At(2).Series(), batch.At(0).Series());
  EXPECT_EQ(batch.At(1).LastBar(), 5);
  // Removing an index in range succeeds and shifts later runs down; an index past the end returns
  // false.
  EXPECT_TRUE(batch.RemoveRun(0));
  EXPECT_FALSE(batch.RemoveRun(5));
  EXPECT_EQ(batch.Size(), 2u);
  EXPECT_EQ(batch.At(0).ParameterValues(), std::vector<float>{12.5f});
}

TEST(TradeTestBatch, RunsOfDifferentInstrumentsLoadTheirOwnSeries) {
  auto sys = System("ENTERLONG:C>O; EXITLONG:C<O;");
  InstrumentInfo a, b;
  std::vector<const InstrumentInfo*> loaded;
  TradeTestBatch batch([&](const InstrumentInfo& inst, int32_t) -> std::shared_ptr<const KLineSeries> {
    loaded.push_back(&inst);
    return &inst == &a ? Bars() : nullptr;  // b has no data
  });
  batch.SetSystem(sys.get());
  batch.SetDateRange(DayTime(0), DayTime(5));
  batch.AddRun(&a);
  batch.AddRun(&b);
  // Each added instrument triggers its own load, in the order added.
  EXPECT_EQ(loaded, (std::vector<const InstrumentInfo*>{&a, &b}));
  FormulaEvaluator ev;
  batch.RunAll(ev);
  EXPECT_EQ(batch.At(0).Trades().size(), 2u);
  EXPECT_FALSE(batch.At(1).Done());  // no series: left untouched
}

}  // namespace
}  // namespace hx
