/*
 * Runs a trade pass over hand-set marks on a six-bar daily series and checks the text shown in a
 * profit table built from it. The pass turns the marks into trade records, and each record becomes
 * a row of type, entry, exit, profit and reason strings. The turnover, total profit and period
 * lines are read from the same run. Column widths are checked for two pane widths.
 */
#include "analysis/trade_profit_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "marketdata/kline.h"

namespace hx {
namespace {

constexpr int32_t kDay0 = 1704124800;  // 2024-01-02 00:00 in Shanghai, not a day boundary of the epoch

std::shared_ptr<KLineSeries> Closes(const std::vector<float>& closes) {
  auto s = std::make_shared<KLineSeries>(kPeriodDay, 0);
  for (size_t i = 0; i < closes.size(); ++i) {
    KLineRecord r;
    // Bars are a day apart, so bar 1 is shown as 24/01/03 and bar 4 as 24/01/06.
    r.time = kDay0 + static_cast<int32_t>(i) * 86400;
    // All four prices are equal, so every fill kind gives the close.
    r.open = r.high = r.low = r.close = closes[i];
    s->Append(r);
  }
  return s;
}

TEST(TradeProfitText, ColumnWidthsInFifteenths) {
  // 300 pixels: w = 20.
  EXPECT_EQ(ProfitColumnWidths(300), (std::array<int, 5>{25, 100, 100, 35, 40}));
  // 314 pixels gives the same widths as 300, so the fifteenth is truncated: 314 / 15 = 20.9 counts
  // as 20.
  EXPECT_EQ(ProfitColumnWidths(314), (std::array<int, 5>{25, 100, 100, 35, 40}));
}

TEST(TradeProfitText, RowsAndFiguresOfATradePassOverGivenMarks) {
  CTradeSystem system;
  system.entryPriceKind = {4, 4, 4, 4};  // every signal at this bar's close
  TradeTestRun run;
  run.SetSeries(Closes({10, 10, 11, 12, 12, 8}), kPeriodDay);
  run.SetSystem(&system);
  run.SetDateRange(kDay0, kDay0 + 5 * 86400);
  run.SetDeductFees(true);
  run.SetFeeRates({0.05f, 0.05f});
  // Long bought on bar 1 and sold on bar 3; a short sold on bar 4 stays open.
  std::vector<float> marks(6, 0.0f);
  marks[1] = kMarkEnterLong;
  marks[3] = kMarkExitLong;
  marks[4] = kMarkExitShort;
  run.RunTradePass(marks);
  ASSERT_EQ(run.Trades().size(), 2u);

  const TradeProfitRow closed = TradeProfitRowOf(run.Trades()[0]);
  EXPECT_EQ(closed.type, "多头");
  EXPECT_EQ(closed.entry, "24/01/03 00:00(10.00)");
  EXPECT_EQ(closed.exit, "24/01/05 00:00(12.00)");
  // (12 − 10) / 12 less 0.1 % of fees.
  EXPECT_EQ(closed.profit, "16.57%");
  EXPECT_EQ(closed.reason, "多头卖出");

  const TradeProfitRow open = TradeProfitRowOf(run.Trades()[1]);
  EXPECT_EQ(open.type, "空头");
  EXPECT_EQ(open.entry, "24/01/06 00:00(12.00)");
  // A trade that is still open leaves its exit, profit and reason cells empty.
  EXPECT_EQ(open.exit, "");
  EXPECT_EQ(open.profit, "");
  EXPECT_EQ(open.reason, "");

  // The open short counts too, so two trades make a turnover of 2.
  EXPECT_EQ(TurnoverText(run), "2");
  EXPECT_EQ(TotalProfitText(run), "16.57%");
  EXPECT_EQ(ProfitPeriodText(run.StartTime(), run.EndTime(), 6), "2024/01/02 -- 2024/01/07 总共6组数据");
}

}  // namespace
}  // namespace hx
