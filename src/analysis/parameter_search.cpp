/*
 * Builds the grid of parameter combinations for a trade system, runs every combination of every
 * included batch on a pool of threads, and ranks the results. BuildGrid gives a SearchBatch one
 * run per grid point. RunSearch flattens all included batches into one slot list that workers
 * claim through an atomic counter, marking runDone per slot. When a batch's remaining count
 * reaches zero, its best run is picked with PickBestRun. AverageBatches combines the runs at the
 * same grid index across batches, and PickBestAveraged ranks those by the same rule.
 */
#include "analysis/parameter_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace hx {

// Any index outside the listed objectives ranks by total return.
float ObjectiveFigure(const RunSummary& s, int32_t objective) {
  switch (objective) {
    case kObjectiveAverageReturn:
      return s.averageReturn;
    case kObjectiveLessBest:
      return s.lessBest;
    case kObjectiveAverageWin:
      return s.averageWin;
    case kObjectiveAverageLoss:
      return s.averageLoss;
    case kObjectiveFactor:
      return s.factor;
    default:
      return s.totalReturn;
  }
}

bool ObjectiveSmallestIsBest(int32_t objective) { return objective == kObjectiveAverageLoss; }

int64_t GridCount(const FormulaParam& p) {
  // Written so that a NaN anywhere falls to the single value too.
  if (!(p.step > 0.0f) || !(p.maximum >= p.minimum)) return 1;
  const float steps = (p.maximum - p.minimum) / p.step;
  // The limit is checked in float before the cast, so an enormous or infinite count never converts
  // out of int64 range.
  if (!(steps < static_cast<float>(kMaxGridRuns))) return kMaxGridRuns + 1;
  // A partial last step is dropped: min 0, max 10, step 3 gives 3.33, so 4 values (0, 3, 6, 9).
  return static_cast<int64_t>(steps) + 1;
}

bool ParameterGrid(const CFormula& system, std::vector<std::vector<float>>& grid) {
  grid.clear();
  const int32_t n = std::clamp(system.paramCount, 0, kMaxFormulaParams);
  std::vector<int64_t> counts;
  int64_t total = 1;
  for (int32_t i = 0; i < n; ++i) {
    counts.push_back(GridCount(system.params[static_cast<size_t>(i)]));
    total *= counts.back();
    // Checking after each multiply keeps total at most kMaxGridRuns times a count of at most
    // kMaxGridRuns + 1, which fits in int64; the grid stays empty since it was cleared above.
    if (total > kMaxGridRuns) return false;
  }
  // With no parameters total stays 1, and the loop below pushes one empty combination.
  grid.reserve(static_cast<size_t>(total));
  // An odometer whose last digit turns fastest.
  std::vector<int64_t> k(static_cast<size_t>(n), 0);
  for (int64_t r = 0; r < total; ++r) {
    std::vector<float> values(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const FormulaParam& p = system.params[static_cast<size_t>(i)];
      values[static_cast<size_t>(i)] =
          counts[static_cast<size_t>(i)] == 1 ? p.minimum : p.minimum + static_cast<float>(k[static_cast<size_t>(i)]) * p.step;
    }
    grid.push_back(std::move(values));
    // Counts {2,3} give k = (0,0), (0,1), (0,2), (1,0), …; after the last combination every digit
    // wraps back to 0 and the loop ends.
    for (int32_t i = n - 1; i >= 0; --i) {
      if (++k[static_cast<size_t>(i)] < counts[static_cast<size_t>(i)]) break;
      k[static_cast<size_t>(i)] = 0;
    }
  }
  return true;
}

std::string ParameterText(const std::vector<float>& values) {
  if (values.empty()) return {};
  std::string s = "(";
  for (size_t i = 0; i < values.size(); ++i) {
    // Truncated toward zero; a value beyond int range or NaN is held at its edge.
    const double v = std::isnan(values[i]) ? 0.0 : std::clamp<double>(values[i], INT32_MIN, INT32_MAX);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(v));
    if (i) s += ',';
    s += buf;
  }
  return s + ")";
}

BestRun PickBestRun(const std::vector<const RunSummary*>& runs, const std::vector<std::vector<float>>& params,
                    int32_t objective) {
  BestRun best;
  const bool smallest = ObjectiveSmallestIsBest(objective);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i]) continue;
    const float v = ObjectiveFigure(*runs[i], objective);
    // The comparison is strict, so ties keep the earlier index; for the smallest-is-best objective
    // only a figure below 0 can replace the starting 0.
    if (smallest ? v < best.target : v > best.target) {
      best.target = v;
      best.index = i;
    }
  }
  // Index 0 may be a run not done when nothing beat 0; its figures then stay 0.
  if (best.index < runs.size() && runs[best.index]) {
    const RunSummary& s = *runs[best.index];
    best.annualReturn = s.annualReturn;
    best.wins = s.wins;
    best.losses = s.losses;
  }
  // When params is shorter than runs, paramText stays empty.
  if (best.index < params.size()) best.paramText = ParameterText(params[best.index]);
  return best;
}

std::vector<const RunSummary*> SearchBatch::DoneSummaries() const {
  std::vector<const RunSummary*> out(batch.Size(), nullptr);
  // A runDone list shorter than the batch counts the missing slots as not done.
  for (size_t i = 0; i < out.size(); ++i)
    if (i < runDone.size() && runDone[i]) out[i] = &batch.At(i).Summary();
  return out;
}

std::vector<std::vector<float>> SearchBatch::GridValues() const {
  std::vector<std::vector<float>> out;
  out.reserve(batch.Size());
  for (size_t i = 0; i < batch.Size(); ++i) out.push_back(batch.At(i).ParameterValues());
  return out;
}

bool BuildGrid(SearchBatch& b, const InstrumentInfo* inst, const CTradeSystem& system) {
  std::vector<std::vector<float>> grid;
  if (!ParameterGrid(system, grid)) return false;
  b.batch.SetSystem(&system);
  // The grid is rebuilt only when its size changed; the values are set again
  // either way, since the ranges may have moved.
  if (b.batch.Size() != grid.size() || (b.batch.Size() > 0 && b.batch.At(0).Instrument() != inst)) {
    b.batch.Clear();
    b.batch.AddRun(inst);
    for (size_t i = 1; i < grid.size(); ++i) b.batch.AddRun(grid[i]);
  }
  for (size_t i = 0; i < grid.size(); ++i) b.batch.At(i).SetParameterValues(grid[i]);
  // Clearing the flags keeps summaries from an earlier grid from being read as results.
  b.runDone.assign(grid.size(), 0);
  b.done = false;
  b.best = BestRun{};
  return true;
}

namespace {

void PickBest(SearchBatch& b) { b.best = PickBestRun(b.DoneSummaries(), b.GridValues(), b.objective); }

}  // namespace

int64_t RunSearch(std::vector<SearchBatch*>& batches, int32_t workers, const FormulaEnvironment* environment,
                  SearchControl& control, const std::function<void(size_t batchIndex)>& batchDone) {
  // The runs of every included batch in one list: batch by batch, grid order.
  struct Slot {
    size_t batch;
    size_t run;
  };
  std::vector<Slot> slots;
  std::vector<size_t> included;
  for (size_t b = 0; b < batches.size(); ++b) {
    SearchBatch& sb = *batches[b];
    if (!sb.included) continue;
    // Flags are reset per search so runs from a previous search are not counted; excluded batches
    // keep their state.
    sb.runDone.assign(sb.batch.Size(), 0);
    sb.done = false;
    sb.best = BestRun{};
    included.push_back(b);
    for (size_t r = 0; r < sb.batch.Size(); ++r) slots.push_back({b, r});
  }
  std::vector<std::atomic<size_t>> remaining(batches.size());
  // Excluded batches start at 0, and no slot of theirs ever decrements them.
  for (size_t b = 0; b < batches.size(); ++b) remaining[b].store(batches[b]->included ? batches[b]->batch.Size() : 0);

  // A batch's runs share one series: its columns are read from the bars once.
  std::vector<std::shared_ptr<const BarColumns>> columns(batches.size());
  for (size_t b : included) {
    const TradeTestBatch& tb = batches[b]->batch;
    // Columns exist only when the first run has a series; a run on another series gets null below
    // and reads its own bars.
    if (tb.Size() > 0 && tb.At(0).Series())
      columns[b] = ExtractBarColumns(tb.At(0).Series()->bars.data(), tb.At(0).Series()->count);
  }

  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  auto work = [&](FormulaEvaluator& ev) {
    // The stop flag is read before each run is claimed, so the runs started
    // are always the first ones of the list.
    while (control.keepGoing.load(std::memory_order_acquire)) {
      // Each index is handed out exactly once, so a slot is run by one worker only.
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= slots.size()) break;
      SearchBatch& sb = *batches[slots[i].batch];
      TradeTestRun& run = sb.batch.At(slots[i].run);
      run.Run(ev, run.Series() == sb.batch.At(0).Series() ? columns[slots[i].batch] : nullptr);
      sb.runDone[slots[i].run] = 1;
      done.fetch_add(1, std::memory_order_relaxed);
      control.runsDone.fetch_add(1, std::memory_order_relaxed);
      // The worker that finishes a batch's last run sees every other run of
      // it (the count is a chain of read-modify-writes).
      if (remaining[slots[i].batch].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        PickBest(sb);
        sb.done = true;
        if (batchDone) batchDone(slots[i].batch);
      }
    }
  };

  // Thread count is at least 1 and at most the number of slots: workers 8 with 3 slots gives 3; no
  // slots gives 1, which finds nothing to claim.
  const size_t n = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(workers, 1)), slots.size()));
  std::vector<std::unique_ptr<FormulaEvaluator>> evaluators;
  for (size_t w = 0; w < n; ++w) evaluators.push_back(std::make_unique<FormulaEvaluator>(environment));
  std::vector<std::thread> threads;
  // The calling thread serves as worker 0, so only n - 1 threads are started; every evaluator is
  // created before they start and outlives the joins.
  for (size_t w = 1; w < n; ++w) threads.emplace_back(work, std::ref(*evaluators[w]));
  work(*evaluators[0]);
  for (std::thread& t : threads) t.join();

  // A stopped batch still names its best among the runs that were done.
  for (size_t b : included)
    if (!batches[b]->done) PickBest(*batches[b]);
  // Only the runs finished in this call are counted.
  return done.load();
}

std::vector<AveragedRun> AverageBatches(const std::vector<const SearchBatch*>& batches) {
  size_t size = 0;
  // Positions are taken up to the largest batch; a batch shorter than position i is skipped there.
  for (const SearchBatch* b : batches) size = std::max(size, b->batch.Size());
  std::vector<AveragedRun> out(size);
  for (size_t i = 0; i < size; ++i) {
    AveragedRun& a = out[i];
    // p compounds the totals, and cw and bl sum the win and loss amounts as count × average.
    double p = 1.0, cw = 0.0, bl = 0.0;
    float best = 0.0f, worst = 0.0f;
    RunSummary& s = a.summary;
    for (const SearchBatch* b : batches) {
      if (i >= b->batch.Size()) continue;
      // Parameters come from the first batch that has position i, whether or not its run there was
      // done.
      if (a.params.empty()) a.params = b->batch.At(i).ParameterValues();
      if (i >= b->runDone.size() || !b->runDone[i]) continue;
      const RunSummary& r = b->batch.At(i).Summary();
      // The first done run seeds best and worst, so later runs are compared with real figures
      // rather than a starting 0.
      if (!a.hasFigures) {
        best = r.best;
        worst = r.worst;
      } else {
        best = std::max(best, r.best);
        worst = std::min(worst, r.worst);
      }
      a.hasFigures = true;
      // Totals of 10% and -5% give 1.1 × 0.95 = 1.045, a combined 4.5%.
      p *= 1.0 + static_cast<double>(r.totalReturn) * 0.01;
      s.trades += r.trades;
      s.wins += r.wins;
      s.losses += r.losses;
      cw += static_cast<double>(r.wins) * r.averageWin;
      bl += static_cast<double>(r.losses) * r.averageLoss;
    }
    if (!a.hasFigures) continue;
    const double total = (p - 1.0) * 100.0;
    s.totalReturn = static_cast<float>(total);
    s.best = best;
    s.worst = worst;
    if (s.trades >= 1) s.averageReturn = static_cast<float>(total / s.trades);
    s.lessBest = static_cast<float>(total - static_cast<double>(best));
    if (s.wins >= 1) s.averageWin = static_cast<float>(cw / s.wins);
    if (s.losses >= 1) s.averageLoss = static_cast<float>(bl / s.losses);
    // cw = 30 and bl = -10 give (−10 + 30) / (30 + 10) × 100 = 50.
    if (std::fabs(cw - bl) > FLT_MIN) s.factor = static_cast<float>((bl + cw) / (cw - bl) * 100.0);
  }
  return out;
}

BestRun PickBestAveraged(const std::vector<AveragedRun>& runs, int32_t objective) {
  std::vector<const RunSummary*> figures;
  std::vector<std::vector<float>> params;
  for (const AveragedRun& a : runs) {
    figures.push_back(a.hasFigures ? &a.summary : nullptr);
    // Parameters are kept for every position so the indexes line up with the figures.
    params.push_back(a.params);
  }
  return PickBestRun(figures, params, objective);
}

}  // namespace hx
