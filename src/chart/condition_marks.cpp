/*
 * Evaluates a combined condition over a chart's bars and turns its hits into coloured arrows under
 * the bars. Evaluate copies the raw bars into a series, runs the evaluator over the full time
 * range, keeps the hit bar indexes and then runs the success test, which fills the evaluator's
 * per-bar ratings and its success and failure counts. TitleText, barMarks and ConditionMarkers
 * read those results, so they describe the bars of the last Evaluate call. ConditionMarkers keeps
 * only the visible hits, and PaintConditionMarks draws one filled arrow for each.
 */
#include "chart/condition_marks.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/gbk.h"
#include "chart/indicator_painter.h"

namespace hx {

ConditionMarks::ConditionMarks(const CCombineCondition& condition, const FormulaEnvironment* environment)
    : evaluator_(environment) {
  evaluator_.SetCondition(condition);
}

void ConditionMarks::Evaluate(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period) {
  KLineSeries series(period, 0);
  // A null pointer or a count of zero or less leaves the series without bars, so the evaluation
  // runs on an empty series.
  if (bars && count > 0) {
    series.bars.assign(bars, bars + count);
    series.count = count;
  }
  // The whole series: the chart shows every bar it has.
  evaluator_.EvaluateSeries(instrument, series, period, std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max());
  hitBars_ = evaluator_.HitBars(series);
  // Runs after the hits are taken, and rates them; the ratings and counts it leaves are what
  // barMarks, successes and failures return.
  evaluator_.SuccessTest(series, kMarkSuccessBars, kMarkSuccessRate, kMarkSuccessRising);
}

std::string ConditionMarks::TitleText() const {
  const CCombineCondition& c = condition();
  std::string name = GbkToUtf8(c.name);
  // Only a condition that is not combined, with exactly one group holding exactly one condition,
  // is titled by that condition; anything else keeps the combined name.
  if (c.kind != kConditionCombined && c.Count() == 1 && c.GroupAt(0) && c.GroupAt(0)->Count() == 1) {
    const CCondition* only = c.GroupAt(0)->ConditionAt(0);
    if (only) name = only->kind == kConditionFinance ? std::string("财务数据") : GbkToUtf8(only->formulaName);
  }
  char counts[96];
  std::snprintf(counts, sizeof counts, " %d周期涨%g%%:成功%d 失败%d", kMarkSuccessBars,
                static_cast<double>(kMarkSuccessRate), successes(), failures());
  return name + counts;
}

std::vector<ConditionMarker> ConditionMarkers(const KLineSeries& series, const std::vector<int32_t>& hitBars,
                                              const std::vector<int32_t>& barMarks, const TimeMapping& time,
                                              const ValueMapping& value, const ConditionMarkColours& colours) {
  std::vector<ConditionMarker> out;
  const int first = std::max(time.FirstVisible(), 0);
  // With an empty series last is -1, so no hit can pass the loop's bound.
  const int last = std::min(time.LastVisible(), series.count - 1);
  // Relies on hitBars being ascending: with hits {3, 8, 12} and bars 5..10 visible, the loop
  // starts at 8 and stops before 12.
  const auto from = std::lower_bound(hitBars.begin(), hitBars.end(), first);
  for (auto it = from; it != hitBars.end() && *it <= last; ++it) {
    const int b = *it;
    const KLineRecord& bar = series.bars[static_cast<size_t>(b)];
    // A hit past the end of barMarks counts as unrated.
    const int32_t mark = static_cast<size_t>(b) < barMarks.size() ? barMarks[static_cast<size_t>(b)] : 0;
    const Colour colour = mark == 1 ? colours.success : mark == 2 ? colours.failure : colours.unrated;
    // Puts the arrow's centre a half-height plus 2 pixels below the low: a low at y 100 gives y
    // 108.
    out.push_back({time.BarToX(b), value.ValueToY(bar.low) + kConditionMarkHalfHeight + 2, colour});
  }
  return out;
}

void PaintConditionMarks(Canvas& canvas, const KLineSeries& series, const std::vector<int32_t>& hitBars,
                         const std::vector<int32_t>& barMarks, const TimeMapping& time, const ValueMapping& value,
                         const ConditionMarkColours& colours) {
  for (const ConditionMarker& m : ConditionMarkers(series, hitBars, barMarks, time, value, colours))
    DrawMarker(canvas, 0, m.x, m.y, kConditionMarkHalfWidth, kConditionMarkHalfHeight, m.colour, 1, true,
               colours.back);
}

}  // namespace hx
