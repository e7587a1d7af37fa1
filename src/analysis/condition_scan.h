#pragma once
// A combined condition over a list of instruments on a pool of workers, each
// with its own ConditionEvaluator; the series are only read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/condition.h"
#include "analysis/trade_test.h"  // SeriesLoader
#include "formula/formula_evaluator.h"
#include "marketdata/instrument.h"

namespace hx {

struct ScanOptions {
  int64_t start = 0, end = 0;  // as ConditionEvaluator::Evaluate
  int32_t workers = 1;         // at least 1
  bool successTest = false;    // rate the hits (n bars, r percent, direction 0 rising / 1 falling)
  int32_t n = 5;
  float r = 10.0f;
  int32_t direction = 0;
};

// One qualifying instrument.
struct ScanResult {
  const InstrumentInfo* instrument = nullptr;
  size_t index = 0;  // in the caller's list
  int32_t hits = 0;
  int64_t firstHit = 0, lastHit = 0;  // 0 without hits (financial conditions only)
  int32_t successes = 0, failures = 0;
};

// Shared with the thread that watches a scan: instruments done, and the flag
// that lets it go on (cleared to stop; read before each instrument).
struct ScanControl {
  std::atomic<int64_t> done{0};
  std::atomic<bool> keepGoing{true};
};

// Evaluates the condition on every instrument of the list. `loader` is called
// from the worker threads and must be safe there; `environment` likewise.
// The success test runs on the series of the first formula condition's
// period. `progress` (may be empty) is called from a worker after each
// instrument with the count done and the total. The results are in the
// list's order and do not depend on the number of workers; a stopped scan
// returns those of the instruments it finished.
std::vector<ScanResult> RunScan(const CCombineCondition& condition, const std::vector<const InstrumentInfo*>& instruments,
                                const SeriesLoader& loader, const FormulaEnvironment* environment,
                                const ScanOptions& options, ScanControl& control,
                                const std::function<void(int64_t done, int64_t total)>& progress = {});

}  // namespace hx
