/*
 * Tests the parameter search end to end. ParameterGrid lists every combination from each
 * parameter's minimum by its step, first parameter slowest, and refuses grids past a size limit;
 * ParameterText, ObjectiveFigure and PickBestRun turn runs into a labelled best. BuildGrid fills a
 * SearchBatch with one run per grid point on one instrument's series. RunSearch then works through
 * the included batches on worker threads until they are done or keepGoing is cleared, and
 * AverageBatches merges each grid point across instruments for PickBestAveraged.
 */
#include "analysis/parameter_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "analysis/bars.h"
#include "formula/formula_compiler.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;

// One parameter of a test system: its name and its range as default, min, max, step.
struct Param {
  std::string name;
  FormulaParam range;
};

// Builds and compiles a trade system named TEST; a compile code other than 0 fails the calling
// test, but the formula is returned anyway.
std::unique_ptr<CTradeSystem> System(const std::string& text, const std::vector<Param>& params = {}) {
  auto f = std::make_unique<CTradeSystem>();
  f->name = "TEST";
  f->source = text;
  f->paramCount = static_cast<int32_t>(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    f->paramNames[i] = params[i].name;
    f->params[i] = params[i].range;
  }
  f->entryPriceKind = {4, 4, 4, 4};  // fills at this bar's close
  const CompileResult r = CompileFormula(*f, FormulaLookup{});
  EXPECT_EQ(r.code, 0) << text;
  return f;
}

// ---- the grid ---------------------------------------------------------------------

TEST(ParameterGrid, CountsValuesAndOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<FormulaParam> params;  // default, min, max, step
    std::vector<std::vector<float>> expected;
  };
  // The maximum is reached but never passed: 10, 12, 14, since 16 would exceed 15. The default is
  // never used as a starting point; each list starts at the minimum.
  const std::vector<Case> cases = {
      {"no parameters: one run", {}, {{}}},
      {"10..15 step 2 stops before passing the maximum", {{12, 10, 15, 2}}, {{10}, {12}, {14}}},
      {"a step of 0 gives the minimum alone", {{7, 3, 9, 0}}, {{3}}},
      {"a negative step gives the minimum alone", {{7, 3, 9, -1}}, {{3}}},
      {"a maximum below the minimum gives the minimum alone", {{7, 9, 3, 1}}, {{9}}},
      {"a step that is not a number gives the minimum alone", {{7, 3, 9, nan}}, {{3}}},
      {"min = max gives one value", {{5, 5, 5, 1}}, {{5}}},
      {"the first parameter varies slowest",
       {{1, 1, 2, 1}, {5, 5, 15, 5}},
       {{1, 5}, {1, 10}, {1, 15}, {2, 5}, {2, 10}, {2, 15}}},
  };
  for (const Case& c : cases) {
    CTradeSystem sys;
    sys.paramCount = static_cast<int32_t>(c.params.size());
    for (size_t i = 0; i < c.params.size(); ++i) sys.params[i] = c.params[i];
    std::vector<std::vector<float>> grid;
    ASSERT_TRUE(ParameterGrid(sys, grid)) << c.what;
    EXPECT_EQ(grid, c.expected) << c.what;
  }
}

// Here the count is (max - min) / step + 1: (10 - 1) / 1 + 1 = 10 and (20 - 5) / 5 + 1 = 4, giving
// 40 runs from (1,5) to (10,20).
TEST(ParameterGrid, TwoParametersGiveFortyRunsFromFirstToLastText) {
  CTradeSystem sys;
  sys.paramCount = 2;
  sys.params[0] = {5, 1, 10, 1};
  sys.params[1] = {10, 5, 20, 5};
  EXPECT_EQ(GridCount(sys.params[0]), 10);
  EXPECT_EQ(GridCount(sys.params[1]), 4);
  std::vector<std::vector<float>> grid;
  ASSERT_TRUE(ParameterGrid(sys, grid));
  ASSERT_EQ(grid.size(), 40u);
  EXPECT_EQ(ParameterText(grid.front()), "(1,5)");
  EXPECT_EQ(ParameterText(grid.back()), "(10,20)");
}

// 1e9 / 1e-3 is about 1e12 points for one parameter and 2000 × 2000 is four million, so both are
// refused; 2000 × 1 is accepted, so the limit lies between those sizes. A refused grid gets
// nothing added.
TEST(ParameterGrid, AGridBeyondTheLimitIsRefused) {
  CTradeSystem sys;
  sys.paramCount = 2;
  sys.params[0] = {1, 0, 1e9f, 1e-3f};  // alone far beyond the limit
  std::vector<std::vector<float>> grid;
  EXPECT_FALSE(ParameterGrid(sys, grid));
  EXPECT_TRUE(grid.empty());
  sys.params[0] = {1, 1, 2000, 1};  // 2000 x 2000 together
  sys.params[1] = {1, 1, 2000, 1};
  EXPECT_FALSE(ParameterGrid(sys, grid));
  sys.params[1] = {1, 1, 1, 1};
  EXPECT_TRUE(ParameterGrid(sys, grid));
  EXPECT_EQ(grid.size(), 2000u);
}

// Each value is cut toward zero (5.9 to 5, -2.7 to -2), and a value past the int range prints as
// 2147483647; no values give an empty string rather than ().
TEST(ParameterText, TruncatesEachValue) {
  EXPECT_EQ(ParameterText({}), "");
  EXPECT_EQ(ParameterText({5, 20}), "(5,20)");
  EXPECT_EQ(ParameterText({5.9f, -2.7f, 0.2f}), "(5,-2,0)");
  EXPECT_EQ(ParameterText({1e20f}), "(2147483647)");
}

// ---- objectives and the best run -----------------------------------------------

TEST(SearchObjective, EachIndexRanksByTheFigureItsTextNames) {
  // Indexes 0 to 5 read totalReturn, averageReturn, lessBest, averageWin, averageLoss and factor,
  // and only the average-loss objective prefers the smallest figure.
  RunSummary s;
  s.totalReturn = 1;
  s.averageReturn = 2;
  s.lessBest = 3;
  s.averageWin = 4;
  s.averageLoss = -5;
  s.factor = 6;
  const float expected[kObjectiveCount] = {1, 2, 3, 4, -5, 6};
  for (int32_t i = 0; i < kObjectiveCount; ++i) {
    EXPECT_EQ(ObjectiveFigure(s, i), expected[i]) << i;
    EXPECT_EQ(ObjectiveSmallestIsBest(i), i == kObjectiveAverageLoss) << i;
  }
}

// Gives each run a distinct annualReturn (twice the total) and a loss count tied to averageLoss,
// so the test can check that PickBestRun copies these from the run it picks.
RunSummary Figures(float total, float averageLoss = 0, int32_t wins = 0) {
  RunSummary s;
  s.totalReturn = total;
  s.averageLoss = averageLoss;
  s.annualReturn = total * 2;
  s.wins = wins;
  s.losses = averageLoss < 0 ? 1 : 0;
  return s;
}

TEST(PickBestRun, StrictlyBetterReplacesAndTheFirstOfEqualsWins) {
  struct Case {
    const char* what;
    std::vector<RunSummary> runs;
    int32_t objective;
    size_t index;
    float target;
  };
  // The pick starts at index 0 with a target of 0 and moves only on a strictly better figure. So
  // all-negative totals leave run 0 with target 0 rather than its own -1, and for average loss -5
  // beats -2 and 0.
  const std::vector<Case> cases = {
      {"largest total", {Figures(1), Figures(7), Figures(3)}, kObjectiveTotalReturn, 1, 7},
      {"the first of two equal bests", {Figures(2), Figures(7), Figures(7)}, kObjectiveTotalReturn, 1, 7},
      {"nothing beats 0: the first run, target 0", {Figures(-1), Figures(-3)}, kObjectiveTotalReturn, 0, 0},
      {"a best of exactly 0 does not replace the start", {Figures(-1), Figures(0)}, kObjectiveTotalReturn, 0, 0},
      {"smallest average loss", {Figures(0, -2), Figures(0, -5), Figures(0, 0)}, kObjectiveAverageLoss, 1, -5},
      {"all zero with the smallest-is-best objective", {Figures(0), Figures(0)}, kObjectiveAverageLoss, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<const RunSummary*> p;
    std::vector<std::vector<float>> params;
    // Run i gets the values (i + 1, 9), so paramText shows which run was chosen.
    for (size_t i = 0; i < c.runs.size(); ++i) {
      p.push_back(&c.runs[i]);
      params.push_back({static_cast<float>(i + 1), 9});
    }
    const BestRun b = PickBestRun(p, params, c.objective);
    EXPECT_EQ(b.index, c.index) << c.what;
    EXPECT_EQ(b.target, c.target) << c.what;
    EXPECT_EQ(b.annualReturn, c.runs[c.index].annualReturn) << c.what;
    EXPECT_EQ(b.losses, c.runs[c.index].losses) << c.what;
    EXPECT_EQ(b.paramText, "(" + std::to_string(c.index + 1) + ",9)") << c.what;
  }
}

TEST(PickBestRun, RunsNotDoneArePassedOver) {
  const RunSummary a = Figures(1, 0, 1), b = Figures(5, 0, 4);
  // The null entry is a run not done and is skipped, so the best is the third run with a total of
  // 5 and 4 wins.
  const BestRun best = PickBestRun({&a, nullptr, &b}, {{1}, {2}, {3}}, kObjectiveTotalReturn);
  EXPECT_EQ(best.index, 2u);
  EXPECT_EQ(best.wins, 4);
  EXPECT_EQ(best.paramText, "(3)");
}

// ---- the search ----------------------------------------------------------------

// A random walk of `n` day bars.
std::shared_ptr<KLineSeries> Walk(uint32_t seed, int32_t n) {
  // The same seed gives the same bars: each close moves by -30 to 30 from the last, never below
  // 100, and high and low reach 0 to 4 past the body.
  auto s = std::make_shared<KLineSeries>(kPeriodDay, 0);
  std::mt19937 g(seed);
  float close = 3000;
  for (int32_t i = 0; i < n; ++i) {
    KLineRecord r;
    r.time = DayTime(i);
    r.open = close;
    close = std::max(100.0f, close + static_cast<float>(static_cast<int>(g() % 61) - 30));
    r.close = close;
    r.high = std::max(r.open, r.close) + static_cast<float>(g() % 5);
    r.low = std::min(r.open, r.close) - static_cast<float>(g() % 5);
    r.volume = 100;
    s->Append(r);
  }
  return s;
}

// Series are keyed by each instrument's address, so instruments must not be resized after the map
// is filled; an instrument without a series loads as null, whatever the period.
struct Market {
  std::vector<InstrumentInfo> instruments;
  std::map<const InstrumentInfo*, std::shared_ptr<const KLineSeries>> series;
  SeriesLoader Loader() {
    return [this](const InstrumentInfo& inst, int32_t) {
      auto it = series.find(&inst);
      return it == series.end() ? nullptr : it->second;
    };
  }
};

// SHORT takes 2, 4, 6, 8, 10 and LONG takes 10, 14, 18, 22, 26, 30, giving 5 × 6 = 30 runs per
// instrument.
std::unique_ptr<CTradeSystem> MaCross() {
  return System(
      "MAS:=MA(CLOSE,SHORT); MAL:=MA(CLOSE,LONG); ENTERLONG:CROSS(MAS,MAL); EXITLONG:CROSS(MAL,MAS);"
      " ENTERSHORT:CROSS(MAL,MAS); EXITSHORT:CROSS(MAS,MAL);",
      {{"SHORT", {5, 2, 10, 2}}, {"LONG", {20, 10, 30, 4}}});
}

// Every figure of every run, the best runs and the averaged runs, exactly.
std::string Fingerprint(const std::vector<std::unique_ptr<SearchBatch>>& batches) {
  std::string out;
  char buf[512];
  auto figures = [&](const RunSummary& s) {
    // %a prints each float in hex, so a difference of a single bit between runs changes the text.
    std::snprintf(buf, sizeof buf, " %a %a %a %a %a %a %a %a %a %d %d %d %a %d", s.sameRise, s.totalReturn,
                  s.annualReturn, s.averageReturn, s.lessBest, s.averageWin, s.averageLoss, s.best, s.worst, s.trades,
                  s.wins, s.losses, s.factor, s.openDirection);
    out += buf;
  };
  std::vector<const SearchBatch*> all;
  for (const auto& b : batches) {
    all.push_back(b.get());
    std::snprintf(buf, sizeof buf, "batch done=%d best=%zu %a %a %d %d %s\n", b->done, b->best.index,
                  b->best.target, b->best.annualReturn, b->best.wins, b->best.losses, b->best.paramText.c_str());
    out += buf;
    for (size_t i = 0; i < b->batch.Size(); ++i) {
      out += ParameterText(b->batch.At(i).ParameterValues()) + (b->runDone[i] ? " done" : " not");
      figures(b->batch.At(i).Summary());
      out += "\n";
    }
  }
  for (const AveragedRun& a : AverageBatches(all)) {
    out += "avg " + ParameterText(a.params);
    figures(a.summary);
    out += "\n";
  }
  const BestRun best = PickBestAveraged(AverageBatches(all), kObjectiveTotalReturn);
  std::snprintf(buf, sizeof buf, "avg best %zu %a %s\n", best.index, best.target, best.paramText.c_str());
  return out + buf;
}

class Search : public ::testing::Test {
 protected:
  // Three instruments with seeds 11, 12 and 13, each with 400 day bars.
  Search() : system_(MaCross()) {
    market_.instruments.resize(3);
    for (size_t i = 0; i < market_.instruments.size(); ++i)
      market_.series[&market_.instruments[i]] = Walk(static_cast<uint32_t>(11 + i), 400);
  }
  // Fresh batches, one per instrument, for the objective.
  std::vector<std::unique_ptr<SearchBatch>> Batches(int32_t objective) {
    std::vector<std::unique_ptr<SearchBatch>> out;
    for (const InstrumentInfo& inst : market_.instruments) {
      auto b = std::make_unique<SearchBatch>(market_.Loader());
      b->objective = objective;
      b->batch.SetPeriod(kPeriodDay);
      // Bars 30 to 380 of the 400.
      b->batch.SetDateRange(DayTime(30), DayTime(380));
      // A failed BuildGrid fails the test, but the batch is still returned.
      EXPECT_TRUE(BuildGrid(*b, &inst, *system_));
      out.push_back(std::move(b));
    }
    return out;
  }
  static std::vector<SearchBatch*> Pointers(std::vector<std::unique_ptr<SearchBatch>>& v) {
    std::vector<SearchBatch*> p;
    for (auto& b : v) p.push_back(b.get());
    return p;
  }

  std::unique_ptr<CTradeSystem> system_;
  Market market_;
};

TEST_F(Search, BuildGridMakesOneRunPerGridPointOnTheSharedSeries) {
  auto batches = Batches(kObjectiveTotalReturn);
  const TradeTestBatch& b = batches[0]->batch;
  ASSERT_EQ(b.Size(), 5u * 6u);
  // Run 1 is (2,14) because the second parameter varies fastest, and run 29 is the last point
  // (10,30).
  EXPECT_EQ(b.At(0).ParameterValues(), (std::vector<float>{2, 10}));
  EXPECT_EQ(b.At(1).ParameterValues(), (std::vector<float>{2, 14}));
  EXPECT_EQ(b.At(29).ParameterValues(), (std::vector<float>{10, 30}));
  for (size_t i = 0; i < b.Size(); ++i) {
    // Every run of a batch shares the one loaded series object.
    EXPECT_EQ(b.At(i).Series(), b.At(0).Series());
    EXPECT_EQ(b.At(i).FirstBar(), 30);
    EXPECT_EQ(b.At(i).LastBar(), 380);
  }
  // Same size: the runs stay, with the new values.
  const TradeTestRun* first = &batches[0]->batch.At(0);
  // 3..11 step 2 still gives five values, so the 30 runs keep their addresses and only take the
  // new values; 3..3 gives one value, so the batch is rebuilt with 1 × 6 runs.
  system_->params[0] = {5, 3, 11, 2};
  ASSERT_TRUE(BuildGrid(*batches[0], &market_.instruments[0], *system_));
  EXPECT_EQ(&batches[0]->batch.At(0), first);
  EXPECT_EQ(batches[0]->batch.At(0).ParameterValues(), (std::vector<float>{3, 10}));
  // Another size: rebuilt.
  system_->params[0] = {5, 3, 3, 1};
  ASSERT_TRUE(BuildGrid(*batches[0], &market_.instruments[0], *system_));
  EXPECT_EQ(batches[0]->batch.Size(), 6u);
}

TEST_F(Search, OneTwoAndFourWorkersGiveIdenticalFigures) {
  // For each objective the figures from 2 and 4 workers must match the 1-worker figures exactly;
  // 90 is 3 instruments × 30 runs.
  for (int32_t objective = 0; objective < kObjectiveCount; ++objective) {
    std::string reference;
    for (int32_t workers : {1, 2, 4}) {
      auto batches = Batches(objective);
      std::vector<SearchBatch*> p = Pointers(batches);
      SearchControl control;
      // The callback gets the index of each batch as it completes; here it does nothing.
      const int64_t done = RunSearch(p, workers, nullptr, control, [&](size_t) {});
      EXPECT_EQ(done, 90);
      EXPECT_EQ(control.runsDone.load(), 90);
      const std::string print = Fingerprint(batches);
      if (workers == 1) {
        reference = print;
        // The figures are real: some run traded on every instrument.
        for (const auto& b : batches) {
          EXPECT_TRUE(b->done);
          int32_t trades = 0;
          for (size_t i = 0; i < b->batch.Size(); ++i) trades += b->batch.At(i).Summary().trades;
          EXPECT_GT(trades, 0);
        }
      } else {
        EXPECT_EQ(print, reference) << "objective " << objective << ", " << workers << " workers";
      }
    }
  }
}

TEST_F(Search, TheBestRunIsTheOneTheObjectivePicksInGridOrder) {
  auto batches = Batches(kObjectiveTotalReturn);
  std::vector<SearchBatch*> p = Pointers(batches);
  SearchControl control;
  RunSearch(p, 2, nullptr, control);
  for (const auto& b : batches) {
    // Recomputes the pick by hand with the same rule: start at 0 and index 0, and take only a
    // strictly larger total.
    float best = 0;
    size_t index = 0;
    for (size_t i = 0; i < b->batch.Size(); ++i)
      if (b->batch.At(i).Summary().totalReturn > best) best = b->batch.At(i).Summary().totalReturn, index = i;
    EXPECT_EQ(b->best.index, index);
    EXPECT_EQ(b->best.target, best);
    EXPECT_EQ(b->best.paramText, ParameterText(b->batch.At(index).ParameterValues()));
  }
}

TEST_F(Search, AStopLeavesTheRestNotDone) {
  for (int32_t workers : {1, 2, 4}) {
    auto batches = Batches(kObjectiveTotalReturn);
    std::vector<SearchBatch*> p = Pointers(batches);
    SearchControl control;
    std::vector<size_t> finished;
    std::mutex lock;  // batches may complete on two workers at once
    // Stopped as the first instrument completes.
    const int64_t done = RunSearch(p, workers, nullptr, control, [&](size_t b) {
      std::lock_guard<std::mutex> hold(lock);
      finished.push_back(b);
      control.keepGoing = false;
    });
    EXPECT_EQ(control.runsDone.load(), done);
    EXPECT_TRUE(batches[0]->done);
    // Whatever the timing, the runs done are the first ones in list order,
    // and a batch is done exactly when all its runs are.
    std::vector<char> all;
    for (const auto& b : batches) {
      all.insert(all.end(), b->runDone.begin(), b->runDone.end());
      EXPECT_EQ(b->done, std::find(b->runDone.begin(), b->runDone.end(), 0) == b->runDone.end());
    }
    // With runDone flattened over the batches in list order, run i is done exactly when i is less
    // than the count RunSearch returned.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i] != 0, static_cast<int64_t>(i) < done) << i;
    if (workers == 1) {
      // One worker stops right after the first instrument.
      EXPECT_EQ(done, 30);
      EXPECT_EQ(finished, std::vector<size_t>{0});
      EXPECT_FALSE(batches[1]->done);
      EXPECT_EQ(batches[2]->runDone, std::vector<char>(30, 0));
      // The stopped batches still name a best among what was done: none.
      EXPECT_EQ(batches[1]->best.index, 0u);
      EXPECT_EQ(batches[1]->best.target, 0);
    }
  }
}

TEST_F(Search, AFlagClearedBeforeTheStartRunsNothing) {
  auto batches = Batches(kObjectiveTotalReturn);
  std::vector<SearchBatch*> p = Pointers(batches);
  SearchControl control;
  control.keepGoing = false;
  // The flag is already clear when the search begins, so no run starts and every best keeps its
  // starting values.
  EXPECT_EQ(RunSearch(p, 2, nullptr, control), 0);
  for (const auto& b : batches) {
    EXPECT_FALSE(b->done);
    EXPECT_EQ(b->best.index, 0u);
    EXPECT_EQ(b->best.target, 0);
  }
}

TEST_F(Search, ABatchLeftOutIsNotRun) {
  auto batches = Batches(kObjectiveTotalReturn);
  batches[1]->included = false;
  std::vector<SearchBatch*> p = Pointers(batches);
  SearchControl control;
  // 60 is the two included batches × 30 runs.
  EXPECT_EQ(RunSearch(p, 2, nullptr, control), 60);
  EXPECT_TRUE(batches[0]->done);
  EXPECT_FALSE(batches[1]->done);
  EXPECT_TRUE(batches[2]->done);
}

// ---- the averaged batch -----------------------------------------------------------

TEST(AverageBatches, CompoundsTotalsAndSumsTheAmounts) {
  // One parameter N = 1, 2: only N = 1 trades. Instrument A: bought at 90,
  // sold at 100 (+10 %); B: bought at 105, sold at 100 (-5 %); no fees.
  auto sys = System("ENTERLONG:C>O AND N<2; EXITLONG:C<O;", {{"N", {1, 1, 2, 1}}});
  // N = 2 never enters because N<2 fails, so its runs have no trades.
  InstrumentInfo a, b;
  std::map<const InstrumentInfo*, std::shared_ptr<const KLineSeries>> series = {
      {&a, Days({Flat(80), {80, 90, 80, 90}, {101, 101, 100, 100}, Flat(100)})},
      {&b, Days({Flat(100), {100, 105, 100, 105}, {101, 101, 100, 100}, Flat(100)})}};
  SeriesLoader loader = [&](const InstrumentInfo& inst, int32_t) { return series[&inst]; };
  std::vector<std::unique_ptr<SearchBatch>> batches;
  std::vector<SearchBatch*> p;
  for (const InstrumentInfo* inst : {&a, &b}) {
    batches.push_back(std::make_unique<SearchBatch>(loader));
    SearchBatch& sb = *batches.back();
    sb.batch.SetPeriod(kPeriodDay);
    sb.batch.SetDateRange(DayTime(0), DayTime(3));
    sb.batch.SetDeductFees(false);
    ASSERT_TRUE(BuildGrid(sb, inst, *sys));
    p.push_back(&sb);
  }
  SearchControl control;
  // 4 is two instruments × two values of N.
  ASSERT_EQ(RunSearch(p, 1, nullptr, control), 4);
  ASSERT_NEAR(batches[0]->batch.At(0).Summary().totalReturn, 10, 1e-4);
  ASSERT_NEAR(batches[1]->batch.At(0).Summary().totalReturn, -5, 1e-4);

  // For N = 1 the averaged run compounds the totals, 1.1 × 0.95 - 1 = 4.5 %, and sums trades, wins
  // and losses; averageReturn is that 4.5 over 2 trades, lessBest is 4.5 minus the best trade of
  // 10, and factor is (-5 + 10) / (10 + 5) × 100 ≈ 33.3.
  const std::vector<AveragedRun> avg = AverageBatches({batches[0].get(), batches[1].get()});
  ASSERT_EQ(avg.size(), 2u);
  const RunSummary& s = avg[0].summary;
  EXPECT_EQ(avg[0].params, std::vector<float>{1});
  EXPECT_NEAR(s.totalReturn, (1.1 * 0.95 - 1) * 100, 1e-4);
  EXPECT_EQ(s.trades, 2);
  EXPECT_EQ(s.wins, 1);
  EXPECT_EQ(s.losses, 1);
  EXPECT_NEAR(s.averageReturn, 4.5 / 2, 1e-4);
  EXPECT_NEAR(s.lessBest, 4.5 - 10, 1e-4);
  EXPECT_NEAR(s.averageWin, 10, 1e-4);
  EXPECT_NEAR(s.averageLoss, -5, 1e-4);
  EXPECT_NEAR(s.best, 10, 1e-4);
  EXPECT_NEAR(s.worst, -5, 1e-4);
  EXPECT_NEAR(s.factor, (-5 + 10.0) / (10 + 5.0) * 100, 1e-3);
  // N = 2 never trades: its figures are all 0.
  EXPECT_EQ(avg[1].params, std::vector<float>{2});
  // A grid point with no trades on any instrument still counts as having figures, all 0.
  EXPECT_TRUE(avg[1].hasFigures);
  EXPECT_EQ(avg[1].summary.trades, 0);
  EXPECT_EQ(avg[1].summary.totalReturn, 0);
  EXPECT_EQ(avg[1].summary.factor, 0);

  // The best averaged run is N = 1, with its compounded 4.5.
  const BestRun best = PickBestAveraged(avg, kObjectiveTotalReturn);
  EXPECT_EQ(best.index, 0u);
  EXPECT_NEAR(best.target, 4.5, 1e-4);
  EXPECT_EQ(best.paramText, "(1)");
  // Only the first instrument done at N = 1: its figures alone.
  batches[1]->runDone[0] = 0;
  const std::vector<AveragedRun> one = AverageBatches({batches[0].get(), batches[1].get()});
  EXPECT_NEAR(one[0].summary.totalReturn, 10, 1e-4);
  EXPECT_EQ(one[0].summary.losses, 0);
  EXPECT_NEAR(one[0].summary.worst, 0, 1e-6);
}

}  // namespace
}  // namespace hx
