/*
 * Computes one run's figures from its trade records and bar range, writing each closed trade's
 * returnPct back into the records. Open records count in trades and set openDirection, but are
 * left out of every return figure.
 */
#include "analysis/run_summary.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace hx {

RunSummary SummarizeRun(const KLineSeries* series, int32_t first, int32_t last, int64_t startTime, int64_t endTime,
                        std::vector<TradeRecord>& trades, bool deductFees, const FeeRates& fees) {
  RunSummary s;
  s.trades = static_cast<int32_t>(trades.size());
  if (series && first >= 0 && last >= first && last < series->count) {
    const float c0 = series->bars[static_cast<size_t>(first)].close;
    const float c1 = series->bars[static_cast<size_t>(last)].close;
    // A close going from 10 to 12 gives 20.
    if (c0 != 0.0f) s.sameRise = (c1 - c0) / c0 * 100.0f;
  }
  if (trades.empty()) return s;
  double p = 1.0, w = 1.0, l = 1.0;
  float best = 0.0f, worst = 0.0f;
  for (TradeRecord& t : trades) {
    // When several records are open, the last one's direction is kept.
    if (t.IsOpen()) {
      s.openDirection = t.direction;
      continue;
    }
    const float r = TradeReturn(t, deductFees, fees.buyPercent, fees.sellPercent);
    t.returnPct = r * 100.0f;
    p *= 1.0 + r;
    if (r > 0.0f) {
      ++s.wins;
      w *= 1.0 + r;
      // best and worst start at 0, so best is never below 0 and worst never above 0.
      best = std::max(best, r);
    } else if (r < 0.0f) {
      ++s.losses;
      l *= 1.0 + r;
      worst = std::min(worst, r);
    }
  }
  const double total = (p - 1.0) * 100.0;
  s.totalReturn = static_cast<float>(total);
  // A range shorter than a day has no yearly figure: it stays 0.
  const int64_t days = (endTime - startTime) / 86400;
  if (days > 0) s.annualReturn = static_cast<float>(total / static_cast<double>(days) * 365.0);
  // trades is above 0 here, since an empty list returned earlier; open records count in the
  // divisor.
  s.averageReturn = static_cast<float>(total / s.trades);
  s.best = best * 100.0f;
  s.worst = worst * 100.0f;
  s.lessBest = static_cast<float>(total - static_cast<double>(s.best));
  // c compounds the wins only and b the losses only: wins of 10% and 20% give c = 32, a loss of
  // 10% gives b = -10, so factor = 22 / 42 × 100 ≈ 52.4.
  const double c = (w - 1.0) * 100.0, b = (l - 1.0) * 100.0;
  if (s.wins > 0) s.averageWin = static_cast<float>(c / s.wins);
  if (s.losses > 0) s.averageLoss = static_cast<float>(b / s.losses);
  if (std::fabs(c - b) > FLT_MIN) s.factor = static_cast<float>((c + b) / (c - b) * 100.0);
  return s;
}

}  // namespace hx
