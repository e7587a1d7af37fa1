#pragma once
// The texts of the trade lists: times, directions, close reasons, the rows
// and the copy text of the trade detail list. UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/trade_test.h"

namespace hx {

// "%y/%m/%d %H:%M" in local time, or "%y/%m/%d" when the time is a whole
// day (a day bar's midnight).
std::string TradeTimeText(int64_t t);
// "%y/%m/%d" for periods of a day or longer, else "%y/%m/%d %H:%M".
std::string TradeTimeTextForPeriod(int64_t t, int32_t period);
// "多头" / "空头".
std::string DirectionText(int32_t direction);
// 4 "多头卖出", 2 "多头买入", 8 "空头买入", 16 "空头卖出", 2048 and above
// "空头止损", any other "多头止损".
std::string CloseReasonText(uint32_t reason);
// The fill the trade was opened at: a long's buy price, a short's sell price.
float EntryFill(const TradeRecord& t);
float ExitFill(const TradeRecord& t);

// One run's trades as the detail list shows them.
struct TradeDetailSource {
  std::string instrumentName;
  int32_t period = kPeriodDay;
  std::vector<TradeRecord> trades;
  int32_t wins = 0, losses = 0;
};
TradeDetailSource DetailSourceOf(const TradeTestRun& run, std::string instrumentName);

// "品种名称" .. "收益率".
const std::vector<std::string>& TradeDetailColumns();
// The eight cells of a trade's row; an open trade leaves exit time, reason
// and return empty (and a long's sell price), an unknown price (-1) is empty.
std::vector<std::string> TradeDetailCells(const std::string& name, const TradeRecord& t);
// "交易系统:%s, 品种:%d只, 交易:%d次, 盈利:%d次, 亏损:%d次".
std::string TradeDetailStatus(const std::string& systemName, const std::vector<TradeDetailSource>& runs);
// What "拷贝" puts on the clipboard (CR LF lines).
std::string TradeDetailCopyText(const std::string& systemName, const std::vector<TradeDetailSource>& runs);

}  // namespace hx
