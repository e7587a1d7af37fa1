#pragma once
// The equity sub-chart: the equity curve of the main pane's trade-system
// indication, with its own value axis, following the view's bars.
#include <functional>
#include <optional>
#include <vector>

#include "chart/chart_view.h"
#include "chart/indicator_painter.h"

namespace hx {

inline constexpr const char* kEquityTitle = "资金曲线";

class EquityPaneHook : public PaneContentHook {
 public:
  // `curve` gives the current curve (one value per bar; empty: none).
  EquityPaneHook(std::function<const std::vector<float>*()> curve, const IndicatorColours& colours);

  void SetColours(const IndicatorColours& colours) { colours_ = colours; }
  // Bar whose value the title shows; -1: the last visible bar.
  void SetCursor(int bar) { cursor_ = bar; }

  std::optional<ValueRange> Range(const KLineSeries& series, int first, int last) override;
  void Paint(Canvas& canvas, const KLineSeries& series, const TimeMapping& time, const ValueMapping& value,
             const Rect& plot) override;
  // "资金曲线", then the value at the title bar in the curve's colour.
  int PaintTitle(Canvas& canvas, const Rect& title, int x) override;

  // The curve as a line painter (named, coloured), empty values when none.
  LinePainter Line() const;

 private:
  std::function<const std::vector<float>*()> curve_;
  IndicatorColours colours_;
  int cursor_ = -1;
  int lastVisible_ = -1;
};

}  // namespace hx
