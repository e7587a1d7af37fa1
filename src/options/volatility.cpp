/*
 * Annualised historical volatility in percent from the underlying's last n+1 daily closes. It
 * returns 10 for any unusable setting, series or close.
 */
#include "options/volatility.h"

#include <cmath>

#include "marketdata/instrument.h"

namespace hx {

float HistoricalVolatility(const OptionChain* chain, float daysSetting) {
  constexpr float kDefault = 10;
  if (!(daysSetting >= 2) || daysSetting > 1.0e6f) return kDefault;
  const int n = static_cast<int>(daysSetting);
  if (!chain || !chain->underlying || !chain->underlying->daySeries) return kDefault;
  const KLineSeries& s = *chain->underlying->daySeries;
  // n log returns need n+1 closes.
  if (s.count < n + 1 || s.count > s.capacity()) return kDefault;
  double a = 0, b = 0;
  for (int k = s.count - n; k < s.count; ++k) {
    const float prev = s.bars[static_cast<size_t>(k - 1)].close, cur = s.bars[static_cast<size_t>(k)].close;
    if (!(prev > 0) || !(cur > 0) || !std::isfinite(prev) || !std::isfinite(cur)) return kDefault;
    const double r = std::log(static_cast<double>(cur) / prev);
    a += r;
    b += r * r;
  }
  // This is the sample variance of the returns; fabs absorbs rounding below zero, and sqrt(250)
  // annualises it.
  const double variance = std::fabs(n * b - a * a) / (static_cast<double>(n) * (n - 1));
  return static_cast<float>(std::sqrt(variance) * std::sqrt(250.0) * 100.0);
}

}  // namespace hx
