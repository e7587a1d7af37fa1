/*
 * Builds a per-bar account value that starts at 100: each closed trade's return is multiplied into
 * a running factor from its exit bar on, and each bar the trades still held are marked to that
 * bar's close.
 */
#include "analysis/equity_curve.h"

#include <algorithm>

#include "analysis/trade_texts.h"

namespace hx {

std::vector<float> EquityCurve(const KLineSeries& series, const std::vector<TradeRecord>& trades, bool deductFees,
                               const FeeRates& fees) {
  // The count is held within the bars actually stored, so reading bars[i] stays in range.
  const int n = std::clamp(series.count, 0, series.capacity());
  std::vector<float> curve(static_cast<size_t>(n), 100.0f);
  // Closed trades fold into the compounded factor from their exit bar on.
  std::vector<double> closedFactor(static_cast<size_t>(n) + 1, 1.0);
  for (const TradeRecord& t : trades) {
    if (t.IsOpen() || t.exitBar < 0 || t.exitBar >= n) continue;
    // Trades leaving on the same bar multiply together: +10% and -5% give 1.1 × 0.95 = 1.045.
    closedFactor[static_cast<size_t>(t.exitBar)] *= 1.0 + TradeReturn(t, deductFees, fees.buyPercent, fees.sellPercent);
  }
  double compounded = 1.0;
  for (int i = 0; i < n; ++i) {
    compounded *= closedFactor[static_cast<size_t>(i)];
    double value = compounded;
    const double close = series.bars[static_cast<size_t>(i)].close;
    for (const TradeRecord& t : trades) {
      // Held at bar i: entered by then and not yet closed.
      if (t.entryBar < 0 || t.entryBar > i) continue;
      // A trade that exited by bar i is already inside `compounded`; counting it here too would
      // apply its return twice.
      if (!t.IsOpen() && t.exitBar >= 0 && t.exitBar <= i) continue;
      const double fill = EntryFill(t);
      if (fill <= 0 || close <= 0) continue;
      // Long bought at 10 with a close of 11 gives 1.1; short sold at 10 with a close of 8 gives
      // 1.25.
      value *= t.direction == kDirectionShort ? fill / close : close / fill;
    }
    curve[static_cast<size_t>(i)] = static_cast<float>(100.0 * value);
  }
  return curve;
}

}  // namespace hx
