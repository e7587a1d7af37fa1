#pragma once
// The best-parameter search: the grid of parameter values, the objectives by
// which runs are ranked, the best run of a batch, the averaged batch over
// several instruments, and the search itself on a pool of workers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/run_summary.h"
#include "analysis/trade_test.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"

namespace hx {

// Objective list indexes. For 3..5 the figure follows the text shown at that
// place: 3 "平均盈利最大化" ranks by the average win, 4 "平均亏损最小化" by the
// average loss (the one smallest-is-best objective), 5 "盈亏系数最大化" by the
// profit-loss factor.
enum SearchObjective : int32_t {
  kObjectiveTotalReturn = 0,
  kObjectiveAverageReturn = 1,
  kObjectiveLessBest = 2,
  kObjectiveAverageWin = 3,
  kObjectiveAverageLoss = 4,
  kObjectiveFactor = 5,
};
constexpr int32_t kObjectiveCount = 6;

float ObjectiveFigure(const RunSummary& s, int32_t objective);
bool ObjectiveSmallestIsBest(int32_t objective);

// A grid larger than this is refused: every point is a whole test run.
constexpr int64_t kMaxGridRuns = 1000000;

// How many values min, min + step, ... a parameter takes: trunc((max - min) /
// step) + 1. A step of 0 or less, max below min or a range that is not a
// number gives the minimum alone; a count beyond kMaxGridRuns is capped there
// plus one so that the grid is refused.
int64_t GridCount(const FormulaParam& p);
// Every combination of the system's parameter values, the first parameter
// varying slowest; one empty combination without parameters. False (and an
// empty grid) when it would pass kMaxGridRuns.
bool ParameterGrid(const CFormula& system, std::vector<std::vector<float>>& grid);
// "(5,20)": each value truncated to an integer; empty without values.
std::string ParameterText(const std::vector<float>& values);

// The best run of a batch and its figures.
struct BestRun {
  size_t index = 0;
  float target = 0.0f;  // the objective's figure of the best run, 0 when none beat 0
  float annualReturn = 0.0f;
  int32_t wins = 0;
  int32_t losses = 0;
  std::string paramText;
};

// Runs in grid order; a null entry is a run not done, which is passed over.
// The best value starts at 0 and only a strictly better figure replaces it,
// so the first of equals wins and, when nothing beats 0, the first run is
// the best (with target 0).
BestRun PickBestRun(const std::vector<const RunSummary*>& runs, const std::vector<std::vector<float>>& params,
                    int32_t objective);

// One instrument's (or one trade system's) grid of runs in a search.
struct SearchBatch {
  explicit SearchBatch(SeriesLoader loader) : batch(std::move(loader)) {}

  TradeTestBatch batch;
  bool included = true;
  int32_t objective = kObjectiveTotalReturn;
  bool done = false;  // every run of the grid was computed
  BestRun best;
  // Per grid slot: the run was computed in the last search (char, not bool,
  // so that workers write their own slots without sharing a word).
  std::vector<char> runDone;

  // The run summaries in grid order, null where the run was not done.
  std::vector<const RunSummary*> DoneSummaries() const;
  std::vector<std::vector<float>> GridValues() const;
};

// Makes the batch's runs one per grid point on the instrument, unless it
// already has that many. False when the grid is refused (too large).
bool BuildGrid(SearchBatch& b, const InstrumentInfo* inst, const CTradeSystem& system);

// Shared with the thread that watches a search: the count of runs done and
// the flag that lets it go on (cleared to stop; read before each run).
struct SearchControl {
  std::atomic<int64_t> runsDone{0};
  std::atomic<bool> keepGoing{true};
};

// Runs every included batch's grid on `workers` threads (at least 1), each
// with its own evaluator on `environment`; the bar series are only read.
// Every run writes its own grid slot, so the figures, the best runs (picked
// after each batch completes, in grid order) and the ties are those of one
// worker running the grid in order. When stopped, the runs not yet started
// stay not done; a batch is done only when all its runs are. `batchDone` (may
// be empty) is called from a worker thread as each batch completes, after its
// best run was picked. Returns the number of runs done.
int64_t RunSearch(std::vector<SearchBatch*>& batches, int32_t workers, const FormulaEnvironment* environment,
                  SearchControl& control, const std::function<void(size_t batchIndex)>& batchDone = {});

// The averaged run of one grid position over several instruments.
struct AveragedRun {
  std::vector<float> params;
  bool hasFigures = false;  // some batch had this run done
  RunSummary summary;       // sameRise, annualReturn and openDirection stay 0
};

// Per grid position, over the batches (in order) whose run there was done:
// totals compounded, counts summed, average win and loss from the summed
// win and loss amounts, best the largest and worst the smallest.
std::vector<AveragedRun> AverageBatches(const std::vector<const SearchBatch*>& batches);
// The best of the averaged runs by the objective, as for a batch.
BestRun PickBestAveraged(const std::vector<AveragedRun>& runs, int32_t objective);

}  // namespace hx
