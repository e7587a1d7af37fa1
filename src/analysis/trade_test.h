#pragma once
// One test of a trade system over one instrument's history, and the batch of
// tests that share the system, period, date range and fee choice.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/run_summary.h"
#include "analysis/trade_passes.h"
#include "formula/bar_columns.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"
#include "marketdata/instrument.h"
#include "marketdata/kline.h"

namespace hx {

// A run never touches global state: it evaluates with the evaluator it is
// given and only reads its series, so runs on different evaluators may run
// side by side over one shared series.
class TradeTestRun {
 public:
  TradeTestRun() = default;

  void SetInstrument(const InstrumentInfo* inst) { instrument_ = inst; }
  const InstrumentInfo* Instrument() const { return instrument_; }
  // A series shared with other runs is only read.
  void SetSeries(std::shared_ptr<const KLineSeries> series, int32_t period);
  const KLineSeries* Series() const { return series_.get(); }
  const std::shared_ptr<const KLineSeries>& SharedSeries() const { return series_; }
  int32_t Period() const { return period_; }
  // The system must outlive the run (or be replaced first). Another system
  // leaves the run not done: its trades were another system's.
  void SetSystem(const CTradeSystem* system);
  const CTradeSystem* System() const { return system_; }
  void SetParameterValues(std::vector<float> values) { params_ = std::move(values); }
  const std::vector<float>& ParameterValues() const { return params_; }
  // Times in either order; the bar range follows the series.
  void SetDateRange(int64_t a, int64_t b);
  // Copies a range resolved on another run over the same series.
  void SetResolvedRange(const TradeTestRun& other);
  void SetDeductFees(bool on) { deductFees_ = on; }
  bool DeductFees() const { return deductFees_; }
  void SetFeeRates(const FeeRates& fees) { fees_ = fees; }
  const FeeRates& Fees() const { return fees_; }

  int64_t StartTime() const { return start_; }
  int64_t EndTime() const { return end_; }
  int32_t FirstBar() const { return firstBar_; }
  int32_t LastBar() const { return lastBar_; }
  // True when the range selects at least one bar.
  bool HasRange() const { return series_ && firstBar_ >= 0 && lastBar_ >= 0 && firstBar_ <= lastBar_; }

  // Evaluates the run from scratch; nothing happens without a series or a
  // system. Returns the evaluator's code (kRunOk on success).
  // `columns`, when given, are the columns of this run's series made once for
  // many runs (a search), so each run does not read the bars again.
  int32_t Run(FormulaEvaluator& evaluator, std::shared_ptr<const BarColumns> columns = nullptr);
  // Only the trade pass over given marks, then the summary (the chart's own
  // marks).
  void RunTradePass(const std::vector<float>& marks);

  const std::vector<TradeRecord>& Trades() const { return trades_; }
  bool Done() const { return done_; }
  int32_t OpenDirection() const { return summary_.openDirection; }
  const RunSummary& Summary() const { return summary_; }

 private:
  void ResolveRange();
  void Summarize();

  const InstrumentInfo* instrument_ = nullptr;
  std::shared_ptr<const KLineSeries> series_;
  int32_t period_ = kPeriodDay;
  const CTradeSystem* system_ = nullptr;
  std::vector<float> params_;
  int64_t start_ = 0, end_ = 0;
  int32_t firstBar_ = -1, lastBar_ = -1;
  bool deductFees_ = true;
  FeeRates fees_;
  std::vector<TradeRecord> trades_;
  bool done_ = false;
  RunSummary summary_;
};

// Loads an instrument's whole series of a period; null when there is none.
using SeriesLoader = std::function<std::shared_ptr<const KLineSeries>(const InstrumentInfo& inst, int32_t period)>;

class TradeTestBatch {
 public:
  explicit TradeTestBatch(SeriesLoader loader) : loader_(std::move(loader)) {}

  // A run on the instrument, with the system's default parameter values.
  TradeTestRun& AddRun(const InstrumentInfo* inst);
  // A run with given values on the batch's instrument (the one of the first run).
  TradeTestRun& AddRun(std::vector<float> values);
  bool RemoveRun(size_t index);
  void Clear() { runs_.clear(); }

  void SetSystem(const CTradeSystem* system);
  // Reloads every run's series; runs of one instrument share one series.
  void SetPeriod(int32_t period);
  void SetDateRange(int64_t a, int64_t b);
  void SetDeductFees(bool on);
  void SetFeeRates(const FeeRates& fees);
  void SetParameterValues(const std::vector<float>& values);

  // Every run in list order on one evaluator.
  void RunAll(FormulaEvaluator& evaluator);

  size_t Size() const { return runs_.size(); }
  TradeTestRun& At(size_t i) { return *runs_[i]; }
  const TradeTestRun& At(size_t i) const { return *runs_[i]; }
  int32_t Period() const { return period_; }

 private:
  void Prepare(TradeTestRun& run);
  std::vector<float> DefaultValues() const;

  SeriesLoader loader_;
  const CTradeSystem* system_ = nullptr;
  int32_t period_ = kPeriodDay;
  int64_t start_ = 0, end_ = 0;
  bool haveRange_ = false;
  bool deductFees_ = true;
  FeeRates fees_;
  std::vector<std::unique_ptr<TradeTestRun>> runs_;
};

}  // namespace hx
