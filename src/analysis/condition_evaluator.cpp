/*
 * Turns a combined condition into the bar times at which it holds for one instrument. Run walks
 * the groups and their conditions in order: financial conditions fold into a single flag, and each
 * formula condition goes through TrueTimes, which runs the shared FormulaEvaluator, turns its
 * output lines into a per-bar truth vector (IndicatorTruth or MarkPositive), clips it by the
 * group's bars-back window and converts it to bar times. Those time lists are merged left to
 * right, by intersection or union according to the group of the condition being added. Every Run
 * resets the hits, marks and counters, and SuccessTest rates whatever hits the last Run left.
 */
#include "analysis/condition_evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <utility>

#include "marketdata/period_series.h"

namespace hx {
namespace {

// One side of a test: a number, or another output line taken at the same bar.
struct Operand {
  const ValueSeries* line = nullptr;
  float number = 0.0f;
  // A numeric operand gives the same value at every bar; a line operand reads its series at bar j.
  float At(int32_t j) const { return line ? line->At(j) : number; }
};

// Drawing outputs count as missing, so a test can neither examine them nor compare against them.
const FormulaLine* ValueLine(const std::vector<FormulaLine>& outputs, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= outputs.size()) return nullptr;
  const FormulaLine& l = outputs[static_cast<size_t>(index)];
  return l.isDrawing ? nullptr : &l;
}

// False when the operand names a line the formula does not have.
bool MakeOperand(const std::vector<FormulaLine>& outputs, int32_t isLine, uint32_t bits, Operand& out) {
  if (!isLine) {
    // The uint32 field holds the float's raw bits for a number, and the output index for a line
    // operand.
    out.number = std::bit_cast<float>(bits);
    return true;
  }
  const FormulaLine* l = ValueLine(outputs, static_cast<int32_t>(bits));
  if (!l) return false;
  out.line = &l->values;
  return true;
}

// Positive values of `line` from the later of its first valid bar and `first`.
void MarkPositive(const FormulaLine& line, int32_t first, int32_t last, std::vector<char>& truth) {
  // Nothing is marked for drawing lines or lines without a valid bar; last is capped by both
  // truth's size and the line's count so neither is overrun.
  if (line.isDrawing || line.values.firstValid < 0) return;
  last = std::min(last, static_cast<int32_t>(truth.size()) - 1);
  last = std::min(last, line.values.count - 1);
  for (int32_t j = std::max(first, line.values.firstValid); j <= last; ++j)
    if (line.values.At(j) > 0.0f) truth[static_cast<size_t>(j)] = 1;
}

bool Compare(int32_t op, float l, float a, float b) {
  switch (op) {
    case kOpGreater: return l > a;
    case kOpLess: return l < a;
    // Equality uses an absolute tolerance, so 1.000004 counts as equal to 1.
    case kOpEqual: return std::fabs(l - a) < 0.00001f;
    // Between is strict at both ends and needs a below b: with a 5 and b 3 no value passes.
    case kOpBetween: return a < l && l < b;
    default: return false;
  }
}

}  // namespace

std::vector<char> IndicatorTruth(const std::vector<FormulaLine>& outputs, const CConditionParam& test,
                                 int32_t firstBar, int32_t lastBar) {
  const FormulaLine* tested = ValueLine(outputs, test.line);
  if (!tested) return {};
  const ValueSeries& L = tested->values;
  // Truth covers the tested line's whole count, not only firstBar..lastBar, so callers index it by
  // bar number.
  std::vector<char> truth(static_cast<size_t>(std::max(L.count, 0)), 0);
  // Operators outside 0..7 give an all-false vector.
  if (test.op < kOpGreater || test.op > kOpHoldThenDown) return truth;
  const bool hold = test.op == kOpHoldThenUp || test.op == kOpHoldThenDown;
  // Hold-then-cross tests take the bar count from value 1 and cross value 2.
  Operand a, b;
  // Hold tests need a numeric bar count in value 1; a line there gives all-false.
  if (hold && test.value1IsLine) return truth;
  if (!MakeOperand(outputs, test.value1IsLine, test.value1, a) || !MakeOperand(outputs, test.value2IsLine, test.value2, b))
    return truth;
  // Value 2 counts only for between and hold tests, and a hold test's value 1 is a count, so the
  // loop below narrows the range only by operands actually compared.
  const bool usesB = test.op == kOpBetween || hold;
  const Operand& target = hold ? b : a;

  if (L.firstValid < 0) return truth;
  // Kept as int64 because n, up to L.count, is added to it below.
  int64_t first = std::max<int64_t>(firstBar, L.firstValid);
  int32_t last = std::min(lastBar, L.count - 1);
  // An operand line with no valid bar makes the whole test false; otherwise its first valid bar
  // and count narrow the range.
  for (const Operand* o : {&a, &b}) {
    if (!o->line || (o == &b && !usesB) || (o == &a && hold)) continue;
    if (o->line->firstValid < 0) return truth;
    first = std::max<int64_t>(first, o->line->firstValid);
    last = std::min(last, o->line->count - 1);
  }
  int64_t n = 0;
  // Crossings read bar j-1, so they start one bar later than first.
  if (test.op == kOpCrossUp || test.op == kOpCrossDown) n = 1;
  if (hold) {
    const float v = a.number;
    if (!std::isfinite(v)) return truth;
    // The count is truncated and clamped to 0..L.count: value 1 of 3.7 gives n 3, moving first
    // from 10 to 13.
    n = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(v)), 0, L.count);
  }
  first += n;

  int32_t below = 0, above = 0;  // run of bars before j below / above the target
  // Primes the run counters over the n bars before first, so at first they already hold how many
  // consecutive earlier bars were below or above the target.
  if (hold && first <= last) {
    for (int64_t k = first - n; k < first; ++k) {
      const float l = L.At(static_cast<int32_t>(k)), t = target.At(static_cast<int32_t>(k));
      below = l < t ? below + 1 : 0;
      above = l > t ? above + 1 : 0;
    }
  }
  for (int64_t jj = first; jj <= last; ++jj) {
    const int32_t j = static_cast<int32_t>(jj);
    const float l = L.At(j);
    bool d = false;
    switch (test.op) {
      // A cross up needs the line strictly below the operand on the previous bar and at or above
      // it on this bar.
      case kOpCrossUp: d = L.At(j - 1) < a.At(j - 1) && l >= a.At(j); break;
      case kOpCrossDown: d = L.At(j - 1) > a.At(j - 1) && l <= a.At(j); break;
      // With n 3 the line must have stayed below the target on each of the three bars before j and
      // reach it at j.
      case kOpHoldThenUp: d = below >= n && l >= target.At(j); break;
      case kOpHoldThenDown: d = above >= n && l <= target.At(j); break;
      default: d = Compare(test.op, l, a.At(j), b.At(j)); break;
    }
    truth[static_cast<size_t>(j)] = d ? 1 : 0;
    // The counters update after the test, so at each bar they describe only the bars before it.
    if (hold) {
      const float t = target.At(j);
      below = l < t ? below + 1 : 0;
      above = l > t ? above + 1 : 0;
    }
  }
  return truth;
}

bool FinanceTest(const InstrumentInfo& inst, const CCondition& c) {
  if (c.financeField < 0 || c.financeField >= kFinanceCount) return false;
  // Total capital must be positive; NaN fails too because the comparison is negated.
  if (!(inst.finance[0] > 0.0f)) return false;
  const CConditionParam& t = c.test;
  // Only the four simple operators on numbers apply; value 2 matters only for between.
  if (t.op < kOpGreater || t.op > kOpBetween || t.value1IsLine || (t.op == kOpBetween && t.value2IsLine)) return false;
  return Compare(t.op, inst.finance[static_cast<size_t>(c.financeField)], std::bit_cast<float>(t.value1),
                 std::bit_cast<float>(t.value2));
}

ConditionEvaluator::ConditionEvaluator(const FormulaEnvironment* environment) : evaluator_(environment) {}

void ConditionEvaluator::SetCondition(const CCombineCondition& condition) { condition_ = condition; }

bool ConditionEvaluator::Evaluate(const InstrumentInfo& instrument, int64_t start, int64_t end) {
  return Run(&instrument, nullptr, 0, start, end);
}

bool ConditionEvaluator::EvaluateSeries(const InstrumentInfo* instrument, const KLineSeries& series, int32_t period,
                                        int64_t start, int64_t end) {
  return Run(instrument, &series, period, start, end);
}

void ConditionEvaluator::ApplyBarsBack(const CConditionGroup& group, int32_t lastBar, std::vector<char>& truth) {
  // Both bounds at 0 or below mean no window.
  if (group.from <= 0 && group.to <= 0) return;
  // The bounds may come in either order: from 5 to 2 with lastBar 100 keeps only bars 95..98.
  const int64_t nearest = std::min(group.from, group.to), farthest = std::max(group.from, group.to);
  for (size_t b = 0; b < truth.size(); ++b) {
    const int64_t back = static_cast<int64_t>(lastBar) - static_cast<int64_t>(b);
    if (back < nearest || back > farthest) truth[b] = 0;
  }
}

std::vector<int64_t> ConditionEvaluator::TrueTimes(const CConditionGroup& group, const CCondition& c,
                                                   const InstrumentInfo* inst, const KLineSeries* series,
                                                   int32_t period, int64_t start, int64_t end) {
  // A formula whose kind differs from the condition's, or a missing or empty series, yields no
  // times.
  if (!c.formula || c.formula->kind != c.kind || !series || series->count <= 0) return {};
  const int32_t firstBar = FindBarIndex(*series, start, FindMode::kCeiling, false);
  int32_t lastBar = FindBarIndex(*series, end, FindMode::kFloor, false);
  // With no bar at or before end, the range runs to the series' last bar.
  if (lastBar < 0) lastBar = series->count - 1;
  if (firstBar < 0 || firstBar > lastBar) return {};

  // The one FormulaEvaluator is reconfigured for each condition, so its outputs hold only until
  // the next TrueTimes call.
  evaluator_.SetInstrument(inst);
  evaluator_.SetData(series->bars.data(), series->count, period);
  evaluator_.SetFormula(c.formula);
  // The count is clamped so the params array is never read past kMaxFormulaParams.
  evaluator_.SetParameterValues(std::clamp(c.paramCount, 0, kMaxFormulaParams), c.params.data());
  if (evaluator_.Evaluate() != kRunOk) return {};
  const std::vector<FormulaLine>& out = evaluator_.Outputs();

  std::vector<char> truth;
  switch (c.kind) {
    case kFormulaIndicator:
      truth = IndicatorTruth(out, c.test, firstBar, lastBar);
      break;
    case kFormulaExploration:
      truth.assign(static_cast<size_t>(series->count), 0);
      if (!out.empty()) MarkPositive(out.front(), firstBar, lastBar, truth);
      break;
    case kFormulaTradeSystem:
      truth.assign(static_cast<size_t>(series->count), 0);
      if (c.test.line <= 0) {
        for (const FormulaLine& l : out) MarkPositive(l, firstBar, lastBar, truth);
      } else if (static_cast<size_t>(c.test.line) <= out.size()) {
        MarkPositive(out[static_cast<size_t>(c.test.line - 1)], firstBar, lastBar, truth);
      }
      break;
    default:  // coloured-candle pattern
      truth.assign(static_cast<size_t>(series->count), 0);
      for (const FormulaLine& l : out) MarkPositive(l, firstBar, lastBar, truth);
      break;
  }
  // The window applies after any kind's truth, so it restricts every kind alike.
  ApplyBarsBack(group, lastBar, truth);
  std::vector<int64_t> times;
  // IndicatorTruth sizes by the line's count, which can differ from the series' count, so the
  // shorter one bounds the loop; times come out in bar order, which the set operations in Run
  // need.
  const size_t end2 = std::min(truth.size(), static_cast<size_t>(series->count));
  for (size_t j = 0; j < end2; ++j)
    if (truth[j]) times.push_back(series->bars[j].time);
  return times;
}

bool ConditionEvaluator::Run(const InstrumentInfo* inst, const KLineSeries* fixed, int32_t fixedPeriod, int64_t start,
                             int64_t end) {
  // Everything is reset first so a run that finds nothing leaves no old results.
  hits_.clear();
  marks_.clear();
  successes_ = failures_ = 0;
  qualifies_ = false;
  // Finance starts true so groups without financial conditions do not block; formulaSeen decides
  // whether hits are required.
  bool first = true, finance = true, formulaSeen = false;
  // Series loaded in this evaluation, one per period.
  std::vector<std::pair<int32_t, std::shared_ptr<const KLineSeries>>> loaded;
  // Caches each period's series, including a null result, so the loader runs at most once per
  // period per Run; the cached pointers keep the series alive until Run returns.
  auto seriesOf = [&](int32_t period) -> const KLineSeries* {
    if (fixed) return fixed;
    for (const auto& [p, s] : loaded)
      if (p == period) return s.get();
    std::shared_ptr<const KLineSeries> s = loader_ && inst ? loader_(*inst, period) : nullptr;
    loaded.emplace_back(period, s);
    return s.get();
  };
  std::vector<int64_t> merged;
  for (size_t gi = 0; gi < condition_.Count(); ++gi) {
    const CConditionGroup* g = condition_.GroupAt(gi);
    for (size_t ci = 0; g && ci < g->Count(); ++ci) {
      const CCondition* c = g->ConditionAt(ci);
      if (!c) continue;
      if (c->kind == kConditionFinance) {
        const bool d = inst && FinanceTest(*inst, *c);
        // Financial results fold across all groups into one flag using the current group's
        // all-hold or any-hold rule.
        finance = g->allHold ? finance && d : finance || d;
        continue;
      }
      formulaSeen = true;
      const int32_t period = fixed ? fixedPeriod : c->period;
      std::vector<int64_t> times = TrueTimes(*g, *c, inst, seriesOf(period), period, start, end);
      std::vector<int64_t>& list = merged;
      // The first formula condition seeds the list; each later one intersects or unites by its own
      // group, left to right without precedence: groups A,B all-hold then C any-hold give (A∩B)∪C.
      if (first) {
        list = std::move(times);
        first = false;
      } else if (g->allHold) {
        std::vector<int64_t> kept;
        std::set_intersection(list.begin(), list.end(), times.begin(), times.end(), std::back_inserter(kept));
        list = std::move(kept);
      } else {
        std::vector<int64_t> both;
        std::set_union(list.begin(), list.end(), times.begin(), times.end(), std::back_inserter(both));
        list = std::move(both);
      }
    }
  }
  hits_.reserve(merged.size());
  for (int64_t t : merged) hits_.push_back({t, 0});
  // With formula conditions the instrument qualifies only if the financial flag holds and a hit
  // remains; with only financial ones the flag alone decides.
  qualifies_ = formulaSeen ? finance && !hits_.empty() : finance;
  return qualifies_;
}

std::vector<int32_t> ConditionEvaluator::HitBars(const KLineSeries& series) const {
  std::vector<int32_t> bars;
  for (const ConditionHit& h : hits_) {
    // A time not found as a bar of this series gives a negative index and is skipped.
    const int32_t b = FindBarIndex(series, h.time, FindMode::kCeiling, true);
    if (b >= 0) bars.push_back(b);
  }
  return bars;
}

void ConditionEvaluator::SuccessTest(const KLineSeries& series, int32_t n, float r, int32_t direction) {
  marks_.assign(static_cast<size_t>(std::max(series.count, 0)), 0);
  successes_ = failures_ = 0;
  // The percent becomes a fraction: r 10 requires 0.10.
  const double required = static_cast<double>(r) * 0.01;
  for (ConditionHit& h : hits_) {
    h.mark = 0;
    const int32_t b = FindBarIndex(series, h.time, FindMode::kCeiling, true);
    if (b < 0) continue;
    const double close = series.bars[static_cast<size_t>(b)].close;
    // Best starts at -1, so a hit on the series' last bar, having no later bars, fails unless r is
    // -100 or lower.
    double best = -1.0;
    // Close 20, n 5, highs up to 22.5 over the next five bars give best 0.125, at least 0.10, so
    // direction 0 scores a success.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(b) + std::max(n, 0), series.count - 1);
    for (int64_t k = b + 1; k <= last && close > 0; ++k) {
      const KLineRecord& bar = series.bars[static_cast<size_t>(k)];
      const double v = direction == 0 ? (bar.high - close) / close : (close - bar.low) / close;
      best = std::max(best, v);
    }
    h.mark = close > 0 && best >= required ? 1 : 2;
    // Two hits on the same bar leave the later hit's mark in marks_.
    marks_[static_cast<size_t>(b)] = h.mark;
    (h.mark == 1 ? successes_ : failures_)++;
  }
}

}  // namespace hx
