/*
 * Formats one trade record, or a run's period, turnover and total return, into the profit list's
 * cell texts; dates go through LocalTm, prices and returns to two decimals.
 */
#include "analysis/trade_profit_text.h"

#include <cstdio>
#include <ctime>

#include "analysis/trade_texts.h"
#include "base/local_time.h"

namespace hx {
namespace {

std::string Strftime(const char* format, int64_t time) {
  const std::tm tm = LocalTm(time);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string TimeAndPrice(int64_t time, float price) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%.2f)", price);
  return TradeTimeText(time) + buf;
}

}  // namespace

TradeProfitRow TradeProfitRowOf(const TradeRecord& t) {
  TradeProfitRow row;
  row.type = DirectionText(t.direction);
  row.entry = TimeAndPrice(t.entryTime, EntryFill(t));
  // An open trade stops here, leaving exit, profit and reason empty.
  if (t.IsOpen()) return row;
  row.exit = TimeAndPrice(t.exitTime, ExitFill(t));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%%", static_cast<double>(t.returnPct));
  row.profit = buf;
  row.reason = CloseReasonText(t.closeReason);
  return row;
}

std::string ProfitPeriodText(int64_t start, int64_t end, int32_t bars) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " 总共%d组数据", bars);
  return Strftime("%Y/%m/%d", start) + " -- " + Strftime("%Y/%m/%d", end) + buf;
}

std::string TurnoverText(const TradeTestRun& run) { return std::to_string(run.Trades().size()); }

std::string TotalProfitText(const TradeTestRun& run) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%%", static_cast<double>(run.Summary().totalReturn));
  return buf;
}

std::array<int, 5> ProfitColumnWidths(int clientWidth) {
  // Example: 600 pixels give w = 40 and widths 45, 200, 200, 75 and 80, which add up to 15w = 600.
  const int w = clientWidth / 15;
  return {w + 5, 5 * w, 5 * w, 2 * w - 5, 2 * w};
}

}  // namespace hx
