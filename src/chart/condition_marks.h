#pragma once
// The main pane's condition marks: a combined condition evaluated on the
// chart's own bars (whatever periods its conditions name), each hit bar
// rated by the success test and marked with an arrow under its low in the
// colour of its rating; the counts stand in the pane's title.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/condition.h"
#include "analysis/condition_evaluator.h"
#include "chart/canvas.h"
#include "chart/coordinates.h"
#include "marketdata/kline.h"

namespace hx {

// The success test the chart rates its hits with: a rise of the high of at
// least 5 % within the next 5 bars.
inline constexpr int32_t kMarkSuccessBars = 5;
inline constexpr float kMarkSuccessRate = 5.0f;
inline constexpr int32_t kMarkSuccessRising = 0;
// Half-width and half-height of a hit's arrow.
inline constexpr int kConditionMarkHalfWidth = 5;
inline constexpr int kConditionMarkHalfHeight = 6;

struct ConditionMarkColours {
  Colour success = 0x0000FF, failure = 0x00FF00, unrated = 0xFFFFFF, back = 0;
};

class ConditionMarks {
 public:
  // The condition is copied; its formulas must outlive these marks.
  ConditionMarks(const CCombineCondition& condition, const FormulaEnvironment* environment);

  const CCombineCondition& condition() const { return evaluator_.Condition(); }

  // The condition over the whole series, then the success test. Evaluating
  // again (new bars, another period or instrument) replaces everything.
  void Evaluate(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period);

  // Ascending indexes of the hit bars in the last series evaluated.
  const std::vector<int32_t>& hitBars() const { return hitBars_; }
  // One rating per bar of that series: 0 no hit, 1 success, 2 failure.
  const std::vector<int32_t>& barMarks() const { return evaluator_.BarMarks(); }
  int32_t successes() const { return evaluator_.Successes(); }
  int32_t failures() const { return evaluator_.Failures(); }

  // "MACD 5周期涨5%:成功3 失败2" (UTF-8): the formula's name for a condition
  // made from one formula, "财务数据" for a financial one, else the combined
  // condition's name; then the test and its counts.
  std::string TitleText() const;

 private:
  ConditionEvaluator evaluator_;
  std::vector<int32_t> hitBars_;
};

// The arrow of one hit bar: shape 0 (arrow up) with its tip just below the
// bar's low, in the colour of the bar's rating.
struct ConditionMarker {
  int x = 0, y = 0;
  Colour colour = 0;
  bool operator==(const ConditionMarker&) const = default;
};
std::vector<ConditionMarker> ConditionMarkers(const KLineSeries& series, const std::vector<int32_t>& hitBars,
                                              const std::vector<int32_t>& barMarks, const TimeMapping& time,
                                              const ValueMapping& value, const ConditionMarkColours& colours);
// The visible hit bars' arrows, filled.
void PaintConditionMarks(Canvas& canvas, const KLineSeries& series, const std::vector<int32_t>& hitBars,
                         const std::vector<int32_t>& barMarks, const TimeMapping& time, const ValueMapping& value,
                         const ConditionMarkColours& colours);

}  // namespace hx
