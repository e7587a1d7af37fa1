/*
 * Runs one combined condition over many instruments on up to options.workers threads. Each worker
 * owns a ConditionEvaluator and claims the next index from a shared atomic counter, so each
 * instrument is taken by one worker; a qualifying one fills its own slot, and the slots are
 * gathered in list order at the end. The stop flag is read before each claim, and progress counts
 * every finished instrument, qualifying or not.
 */
#include "analysis/condition_scan.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "analysis/condition_evaluator.h"

namespace hx {
namespace {

// The period the success test rates hits in: the first formula condition's.
std::optional<int32_t> RatingPeriod(const CCombineCondition& c) {
  // Groups and conditions are searched in order; with no formula condition there is no rating
  // period and no success test.
  for (size_t gi = 0; gi < c.Count(); ++gi) {
    const CConditionGroup* g = c.GroupAt(gi);
    for (size_t ci = 0; g && ci < g->Count(); ++ci) {
      const CCondition* cond = g->ConditionAt(ci);
      if (cond && cond->kind != kConditionFinance) return cond->period;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ScanResult> RunScan(const CCombineCondition& condition, const std::vector<const InstrumentInfo*>& instruments,
                                const SeriesLoader& loader, const FormulaEnvironment* environment,
                                const ScanOptions& options, ScanControl& control,
                                const std::function<void(int64_t, int64_t)>& progress) {
  const size_t total = instruments.size();
  // Each instrument writes its own slot, so the order never depends on timing.
  std::vector<std::optional<ScanResult>> slots(total);
  std::atomic<size_t> next{0};
  const std::optional<int32_t> ratingPeriod = RatingPeriod(condition);

  auto work = [&]() {
    ConditionEvaluator ev(environment);
    ev.SetCondition(condition);
    ev.SetSeriesLoader(loader);
    for (;;) {
      // Checked before each claim, so clearing it lets instruments already in progress finish.
      if (!control.keepGoing.load()) return;
      const size_t i = next.fetch_add(1);
      if (i >= total) return;
      const InstrumentInfo* inst = instruments[i];
      // Null entries and instruments that do not qualify leave their slot empty but still count as
      // done.
      if (inst && ev.Evaluate(*inst, options.start, options.end)) {
        ScanResult r;
        r.instrument = inst;
        r.index = i;
        r.hits = static_cast<int32_t>(ev.Hits().size());
        if (!ev.Hits().empty()) {
          r.firstHit = ev.Hits().front().time;
          r.lastHit = ev.Hits().back().time;
        }
        if (options.successTest && ratingPeriod && loader) {
          // The rating series is loaded apart from Evaluate's; a null series leaves successes and
          // failures at 0.
          if (std::shared_ptr<const KLineSeries> s = loader(*inst, *ratingPeriod)) {
            ev.SuccessTest(*s, options.n, options.r, options.direction);
            r.successes = ev.Successes();
            r.failures = ev.Failures();
          }
        }
        slots[i] = r;
      }
      const int64_t done = control.done.fetch_add(1) + 1;
      if (progress) progress(done, static_cast<int64_t>(total));
    }
  };

  // Workers are clamped to 1..total: 8 with 3 instruments start 3 threads, and an empty list runs
  // once inline.
  const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(options.workers, 1)), std::max<size_t>(total, 1));
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  std::vector<ScanResult> results;
  for (const auto& s : slots)
    if (s) results.push_back(*s);
  return results;
}

}  // namespace hx
