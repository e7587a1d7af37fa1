#pragma once
// The texts of the chart's trade-signal profit list: one row per trade of a
// run and the figures above the list (UTF-8). Times, directions and close
// reasons read as in the trade detail list.
#include <array>
#include <cstdint>
#include <string>

#include "analysis/trade_test.h"

namespace hx {

struct TradeProfitRow {
  std::string type;    // "多头" / "空头"
  std::string entry;   // time and "(%.2f)" entry fill
  std::string exit;    // the same at the exit; empty while open
  std::string profit;  // "%.2f%%"; empty while open
  std::string reason;  // empty while open
};
TradeProfitRow TradeProfitRowOf(const TradeRecord& trade);

// "统计时段:" start -- end dates and the number of bars.
std::string ProfitPeriodText(int64_t start, int64_t end, int32_t bars);
// "换手次数:": every record, open ones included.
std::string TurnoverText(const TradeTestRun& run);
// "总收益:"
std::string TotalProfitText(const TradeTestRun& run);

// The five columns' widths for a list `clientWidth` pixels wide, in
// fifteenths: type w + 5, entry 5w, exit 5w, return 2w − 5, reason 2w.
std::array<int, 5> ProfitColumnWidths(int clientWidth);

}  // namespace hx
