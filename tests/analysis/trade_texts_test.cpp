// The trade list texts: times, reasons, rows and the copy text.
#include "analysis/trade_texts.h"

#include <gtest/gtest.h>

namespace hx {
namespace {

constexpr int64_t kUtcMidnight = 1704153600;  // 2024-01-02 00:00 UTC, 08:00 local

// A time exactly on a UTC day boundary, 08:00 local here, prints as the date alone, while 5400
// seconds later prints 09:30. A day or week period drops the clock for any time, and a minute
// period keeps it even on the boundary, as the 08:00 case for kPeriodMin5 shows.
TEST(TradeTexts, TimesShortenOnDayBoundaryOrForDayPeriods) {
  struct Case {
    int64_t t;
    int32_t period;  // 0: by the time alone
    const char* want;
  } cases[] = {
      {kUtcMidnight, 0, "24/01/02"},
      {kUtcMidnight + 5400, 0, "24/01/02 09:30"},
      {kUtcMidnight + 5400, kPeriodDay, "24/01/02"},
      {kUtcMidnight + 5400, kPeriodMinN, "24/01/02 09:30"},
      {kUtcMidnight, kPeriodMin5, "24/01/02 08:00"},
      {kUtcMidnight, kPeriodWeek, "24/01/02"},
  };
  for (const Case& c : cases) {
    const std::string got = c.period ? TradeTimeTextForPeriod(c.t, c.period) : TradeTimeText(c.t);
    EXPECT_EQ(got, c.want) << c.t << " period " << c.period;
  }
}

TEST(TradeTexts, CloseReasons) {
  const std::pair<uint32_t, const char*> cases[] = {
      {4, "多头卖出"},    {2, "多头买入"},    {8, "空头买入"},     {16, "空头卖出"},
      {64, "多头止损"},   {640, "多头止损"},  {2048, "空头止损"},  {16384 | 4096, "空头止损"},
  };
  // 640 and 16384|4096 are not themselves listed values yet still give stop texts, so one text
  // covers several reason values.
  for (const auto& [reason, want] : cases) EXPECT_EQ(CloseReasonText(reason), want) << reason;
  EXPECT_EQ(DirectionText(kDirectionLong), "多头");
  EXPECT_EQ(DirectionText(kDirectionShort), "空头");
}

TradeRecord Trade(int32_t dir, int64_t in, int64_t out, float buy, float sell, float ret, uint32_t reason) {
  TradeRecord t;
  t.direction = dir;
  t.entryTime = in;
  t.exitTime = out;
  t.buyPrice = buy;
  t.sellPrice = sell;
  t.returnPct = ret;
  t.closeReason = reason;
  return t;
}

std::vector<TradeDetailSource> TwoRuns() {
  TradeDetailSource copper{"铜", kPeriodMin5, {}, 1, 0};
  copper.trades.push_back(Trade(kDirectionLong, kUtcMidnight + 5400, kUtcMidnight + 9000, 100, 110, 9.5f, 4));
  // An open short: exit time 0 and buy price -1 stand for what it does not have yet, and kMarkOpen
  // is its reason.
  copper.trades.push_back(Trade(kDirectionShort, kUtcMidnight + 12600, 0, -1, 50, 0, kMarkOpen));
  TradeDetailSource alu{"铝", kPeriodDay, {}, 0, 1};
  alu.trades.push_back(
      Trade(kDirectionShort, kUtcMidnight + 86400, kUtcMidnight + 2 * 86400, 21.5f, 20, -7.5f, 2048));
  return {copper, alu};
}

TEST(TradeTexts, RowCellsLeaveWhatAnOpenTradeDoesNotHave) {
  const auto runs = TwoRuns();
  EXPECT_EQ(TradeDetailCells("铜", runs[0].trades[0]),
            (std::vector<std::string>{"铜", "多头", "24/01/02 09:30", "100.00", "24/01/02 10:30", "110.00",
                                      "多头卖出", "9.50%"}));
  // The open trade keeps its sell price but leaves buy price, exit time, reason and return empty.
  EXPECT_EQ(TradeDetailCells("铜", runs[0].trades[1]),
            (std::vector<std::string>{"铜", "空头", "24/01/02 11:30", "", "", "50.00", "", ""}));
  // Prices print with two decimals, so 12.345f comes out as 12.35.
  TradeRecord openLong = Trade(kDirectionLong, kUtcMidnight, 0, 12.345f, -1, 0, kMarkOpen);
  EXPECT_EQ(TradeDetailCells("x", openLong),
            (std::vector<std::string>{"x", "多头", "24/01/02", "12.35", "", "", "", ""}));
}

TEST(TradeTexts, CopyTextLayout) {
  // The copy text puts an extra tab before each time and price cell, prints the return with one
  // decimal, and ends an open trade's row after its last filled cell; the header counts 2
  // instruments and 3 trades.
  const std::string want =
      "交易系统:MACROSS, 品种:2只, 交易:3次, 盈利:1次, 亏损:1次\r\n"
      "品种名称\t交易类型\t开仓时间\t买入价格\t平仓时间\t卖出价格\t平仓原因\t收益率\t\r\n"
      "铜\t多头\t\t24/01/02 09:30\t100.00\t\t24/01/02 10:30\t110.00\t\t多头卖出\t9.5%\r\n"
      "铜\t空头\t\t24/01/02 11:30\t50.00\r\n"
      "铝\t空头\t\t24/01/03\t21.50\t\t24/01/04\t20.00\t\t空头止损\t-7.5%\r\n";
  EXPECT_EQ(TradeDetailCopyText("MACROSS", TwoRuns()), want);
}

}  // namespace
}  // namespace hx
