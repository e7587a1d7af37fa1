/*
 * Runs a trade system over one instrument's bar series and groups such runs into batches. A run
 * resolves its dates to first and last bar indexes whenever series or dates change. It then
 * evaluates the formula, feeds the outputs through the three trade passes and summarizes the
 * records. A batch owns its runs and applies system, period, range and fees to each, letting runs
 * of one instrument and period share one series and its resolved range.
 */
#include "analysis/trade_test.h"

#include <algorithm>

#include "marketdata/period_series.h"

namespace hx {

void TradeTestRun::SetSeries(std::shared_ptr<const KLineSeries> series, int32_t period) {
  series_ = std::move(series);
  period_ = period;
  ResolveRange();
}

void TradeTestRun::SetDateRange(int64_t a, int64_t b) {
  start_ = std::min(a, b);
  end_ = std::max(a, b);
  ResolveRange();
}

// Copies the other run's indexes without searching, so they mean something only when both runs
// hold the same series.
void TradeTestRun::SetResolvedRange(const TradeTestRun& other) {
  start_ = other.start_;
  end_ = other.end_;
  firstBar_ = other.firstBar_;
  lastBar_ = other.lastBar_;
}

void TradeTestRun::ResolveRange() {
  if (!series_) {
    firstBar_ = lastBar_ = -1;
    return;
  }
  firstBar_ = FindBarIndex(*series_, start_, FindMode::kCeiling, false);
  lastBar_ = FindBarIndex(*series_, end_, FindMode::kFloor, false);
}

int32_t TradeTestRun::Run(FormulaEvaluator& evaluator, std::shared_ptr<const BarColumns> columns) {
  // Without a series or system nothing is evaluated and the earlier trades and summary stay, yet
  // kRunOk is returned.
  if (!series_ || !system_) return kRunOk;
  evaluator.SetInstrument(instrument_);
  evaluator.SetData(series_->bars.data(), series_->count, period_);
  // Precomputed columns are used only when they cover exactly the series' bar count.
  if (columns && columns->count == series_->count) evaluator.SetColumns(std::move(columns));
  evaluator.SetFormula(system_);
  evaluator.SetParameterValues(static_cast<int32_t>(params_.size()), params_.data());
  const int32_t rc = evaluator.Evaluate();
  // Cleared before the result test, so a failed evaluation leaves no trades; Summarize still runs
  // and marks the run done.
  trades_.clear();
  if (rc == kRunOk && HasRange()) {
    const TradeRules rules = TradeRules::Of(*system_);
    std::vector<float> marks(static_cast<size_t>(series_->count), 0.0f);
    SignalPass(evaluator.Outputs(), lastBar_, marks);
    StopPass(*series_, rules, firstBar_, lastBar_, marks);
    trades_ = TradePass(*series_, rules, firstBar_, lastBar_, marks);
  }
  Summarize();
  return rc;
}

void TradeTestRun::SetSystem(const CTradeSystem* system) {
  if (system == system_) return;
  system_ = system;
  trades_.clear();
  done_ = false;
  summary_ = RunSummary{};
}

void TradeTestRun::RunTradePass(const std::vector<float>& marks) {
  if (!series_ || !system_) return;
  trades_.clear();
  if (HasRange() && marks.size() >= static_cast<size_t>(series_->count))
    trades_ = TradePass(*series_, TradeRules::Of(*system_), firstBar_, lastBar_, marks);
  Summarize();
}

void TradeTestRun::Summarize() {
  done_ = true;
  // A range that selects no bar has an empty summary.
  if (!HasRange()) {
    summary_ = RunSummary{};
    return;
  }
  summary_ = SummarizeRun(series_.get(), firstBar_, lastBar_, start_, end_, trades_, deductFees_, fees_);
}

std::vector<float> TradeTestBatch::DefaultValues() const {
  std::vector<float> v;
  if (!system_) return v;
  const int32_t n = std::clamp(system_->paramCount, 0, kMaxFormulaParams);
  for (int32_t i = 0; i < n; ++i) v.push_back(system_->params[static_cast<size_t>(i)].defaultValue);
  return v;
}

void TradeTestBatch::Prepare(TradeTestRun& run) {
  run.SetSystem(system_);
  run.SetDeductFees(deductFees_);
  run.SetFeeRates(fees_);
  // Runs of one instrument share the series (and its resolved range).
  for (const auto& other : runs_) {
    // Matched by instrument pointer and period; returning here skips the batch range below, so the
    // run takes the other run's dates and bar indexes as they stand.
    if (other.get() != &run && other->Instrument() == run.Instrument() && other->Period() == period_ &&
        other->SharedSeries()) {
      run.SetSeries(other->SharedSeries(), period_);
      run.SetResolvedRange(*other);
      return;
    }
  }
  // The range is set before the series, so the resolve inside SetSeries uses the batch dates.
  if (haveRange_) run.SetDateRange(start_, end_);
  run.SetSeries(run.Instrument() && loader_ ? loader_(*run.Instrument(), period_) : nullptr, period_);
}

TradeTestRun& TradeTestBatch::AddRun(const InstrumentInfo* inst) {
  runs_.push_back(std::make_unique<TradeTestRun>());
  TradeTestRun& run = *runs_.back();
  run.SetInstrument(inst);
  run.SetParameterValues(DefaultValues());
  Prepare(run);
  return run;
}

TradeTestRun& TradeTestBatch::AddRun(std::vector<float> values) {
  // A run added by values takes the first run's instrument, or none in an empty batch; the
  // defaults set by the other overload are then replaced.
  const InstrumentInfo* inst = runs_.empty() ? nullptr : runs_.front()->Instrument();
  TradeTestRun& run = AddRun(inst);
  run.SetParameterValues(std::move(values));
  return run;
}

bool TradeTestBatch::RemoveRun(size_t index) {
  if (index >= runs_.size()) return false;
  // Erasing destroys the run, so a reference AddRun returned for it no longer holds.
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void TradeTestBatch::SetSystem(const CTradeSystem* system) {
  system_ = system;
  for (auto& r : runs_) r->SetSystem(system);
}

void TradeTestBatch::SetPeriod(int32_t period) {
  period_ = period;
  // All series are dropped first so no run shares one of the old period; Prepare then loads once
  // per instrument, for its first run when the loader returns a series, and the rest share it.
  for (auto& r : runs_) r->SetSeries(nullptr, period);
  for (auto& r : runs_) Prepare(*r);
}

void TradeTestBatch::SetDateRange(int64_t a, int64_t b) {
  start_ = std::min(a, b);
  end_ = std::max(a, b);
  haveRange_ = true;
  // Resolved once per series, then copied to the runs that share it.
  for (size_t i = 0; i < runs_.size(); ++i) {
    TradeTestRun& r = *runs_[i];
    const TradeTestRun* sharer = nullptr;
    // Only earlier runs, already resolved in this loop, are searched for the same series pointer.
    for (size_t k = 0; k < i && !sharer; ++k)
      if (runs_[k]->Series() && runs_[k]->Series() == r.Series()) sharer = runs_[k].get();
    if (sharer)
      r.SetResolvedRange(*sharer);
    else
      r.SetDateRange(start_, end_);
  }
}

void TradeTestBatch::SetDeductFees(bool on) {
  deductFees_ = on;
  for (auto& r : runs_) r->SetDeductFees(on);
}

void TradeTestBatch::SetFeeRates(const FeeRates& fees) {
  fees_ = fees;
  for (auto& r : runs_) r->SetFeeRates(fees);
}

void TradeTestBatch::SetParameterValues(const std::vector<float>& values) {
  for (auto& r : runs_) r->SetParameterValues(values);
}

void TradeTestBatch::RunAll(FormulaEvaluator& evaluator) {
  for (auto& r : runs_) r->Run(evaluator);
}

}  // namespace hx
