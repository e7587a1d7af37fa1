#pragma once
// The value of an account that follows a trade system's trades, bar by bar.
#include <vector>

#include "analysis/run_summary.h"
#include "analysis/trade_passes.h"
#include "marketdata/kline.h"

namespace hx {

// One value per bar of the series: 100 times the compounded returns of the
// trades closed by that bar (fees as the trade returns count them) times the
// mark-to-market factor of every trade still held there (long: close / buy
// price, short: sell price / close). 100 before the first trade.
std::vector<float> EquityCurve(const KLineSeries& series, const std::vector<TradeRecord>& trades, bool deductFees,
                               const FeeRates& fees);

}  // namespace hx
