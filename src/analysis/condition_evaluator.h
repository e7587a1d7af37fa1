#pragma once
// Evaluates a combined condition on one instrument: the bars at which it
// holds (the hit list), whether the instrument qualifies, and the success
// test that rates each hit by what the price did in the following bars.
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/condition.h"
#include "analysis/trade_test.h"  // SeriesLoader
#include "formula/formula_evaluator.h"
#include "marketdata/instrument.h"
#include "marketdata/kline.h"

namespace hx {

struct ConditionHit {
  int64_t time = 0;
  int32_t mark = 0;  // success test: 0 none, 1 success, 2 failure
};

// The operators of a condition's test.
enum ConditionOperator : int32_t {
  kOpGreater = 0,
  kOpLess = 1,
  kOpEqual = 2,
  kOpBetween = 3,
  kOpCrossUp = 4,
  kOpCrossDown = 5,
  kOpHoldThenUp = 6,
  kOpHoldThenDown = 7,
};

// The truth of an indicator test per bar of `outputs`' bars (false before
// `firstBar` and before the lines' first valid bars; crossings start one bar
// later, hold-then-cross tests N bars later). Empty on a bad line index.
std::vector<char> IndicatorTruth(const std::vector<FormulaLine>& outputs, const CConditionParam& test,
                                 int32_t firstBar, int32_t lastBar);

class ConditionEvaluator {
 public:
  // The environment serves the formulas' references; may be null.
  explicit ConditionEvaluator(const FormulaEnvironment* environment = nullptr);

  // A copy is kept; the conditions' formulas must outlive the evaluator.
  void SetCondition(const CCombineCondition& condition);
  const CCombineCondition& Condition() const { return condition_; }
  // Where Evaluate gets an instrument's series of a period; it may be called
  // once per period in each Evaluate.
  void SetSeriesLoader(SeriesLoader loader) { loader_ = std::move(loader); }

  // Every formula condition on the instrument's series of its own period.
  // Times are inclusive: the range is the first bar at or after `start` to
  // the last bar at or before `end` (the series' last bar when there is none).
  bool Evaluate(const InstrumentInfo& instrument, int64_t start, int64_t end);
  // Every formula condition on the caller's series (a chart's bars), whatever
  // its own period. The series must stay alive until this returns.
  bool EvaluateSeries(const InstrumentInfo* instrument, const KLineSeries& series, int32_t period, int64_t start,
                      int64_t end);

  bool Qualifies() const { return qualifies_; }
  // Ascending bar times at which the combined condition holds.
  const std::vector<ConditionHit>& Hits() const { return hits_; }
  // The hit bars' indexes in `series` (hits whose time is not a bar of it are
  // left out), ascending.
  std::vector<int32_t> HitBars(const KLineSeries& series) const;

  // Rates each hit bar of `series`: over the next `n` bars (up to the
  // series' last), the largest rise of the high (direction 0) or fall of the
  // low (1) against the hit bar's close; at least r percent is a success (1),
  // else a failure (2). Sets the hits' marks and one mark per bar (0 for bars
  // without a hit). A close of 0 or less counts as a failure.
  void SuccessTest(const KLineSeries& series, int32_t n, float r, int32_t direction);
  const std::vector<int32_t>& BarMarks() const { return marks_; }
  int32_t Successes() const { return successes_; }
  int32_t Failures() const { return failures_; }

  // The bars-back window of a group: when from or to is above 0, a
  // condition of that group is true only at bars b with
  // min(from,to) <= lastBar - b <= max(from,to), lastBar being the range's
  // last bar in that condition's series.
  static void ApplyBarsBack(const CConditionGroup& group, int32_t lastBar, std::vector<char>& truth);

 private:
  // The condition's true bars (times) in its series; empty when it cannot run.
  std::vector<int64_t> TrueTimes(const CConditionGroup& group, const CCondition& c, const InstrumentInfo* inst,
                                 const KLineSeries* series, int32_t period, int64_t start, int64_t end);
  bool Run(const InstrumentInfo* inst, const KLineSeries* fixed, int32_t fixedPeriod, int64_t start, int64_t end);

  CCombineCondition condition_;
  SeriesLoader loader_;
  FormulaEvaluator evaluator_;
  std::vector<ConditionHit> hits_;
  bool qualifies_ = false;
  std::vector<int32_t> marks_;
  int32_t successes_ = 0, failures_ = 0;
};

// The test of a financial condition on the instrument's financial values
// (operators 0..3; false when total capital is not positive).
bool FinanceTest(const InstrumentInfo& inst, const CCondition& c);

}  // namespace hx
