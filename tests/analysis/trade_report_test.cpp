/*
 * Tests the text report of one test run and the figures behind it. Each run is given hand-written
 * mark words through RunTradePass instead of a compiled formula, with every entry and exit filling
 * at the bar's close, so the trades follow directly from the closes. TradeReportText lays the
 * header and the run's figures out in tab-aligned CRLF lines, and the no-trade test shows figures
 * left blank when nothing feeds them.
 */
#include "analysis/parameter_search.h"
#include "analysis/trade_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/bars.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;

// Closes 100 100 101 110 110 100 110 100 110 100 110 100 105.
std::shared_ptr<const KLineSeries> Bars() {
  return Days({Flat(100), Flat(100), Flat(101), Flat(110), Flat(110), Flat(100), Flat(110), Flat(100), Flat(110),
               Flat(100), Flat(110), Flat(100), Flat(105)});
}

// Builds a day run over all 13 bars with a default system filling at the close, places the given
// words in the first slots of a 13-word mark vector and runs the trade pass on them directly.
struct Fixture {
  CTradeSystem system;
  TradeTestRun run;

  explicit Fixture(const std::vector<uint32_t>& words) {
    system.entryPriceKind = {4, 4, 4, 4};
    run.SetSeries(Bars(), kPeriodDay);
    run.SetSystem(&system);
    run.SetDateRange(DayTime(0), DayTime(12));
    std::vector<float> marks(13, 0.0f);
    for (size_t i = 0; i < words.size(); ++i) marks[i] = static_cast<float>(words[i]);
    run.RunTradePass(marks);
  }
};

// Header fields in the order they appear on the name, parameter, instrument and data lines.
const ReportHeader kHeader{"TEST", "测试系统", "(5,20)", "m2601", "豆粕2601", "日线"};

TEST(TradeReport, FourWinnersInARowAndALongStillOpen) {
  // In at 100 and out at 110 four times, then in at 100 again; the last close is 105.
  Fixture f({0, 2, 0, 4, 0, 2, 4, 2, 4, 2, 4, 2, 0});
  // In at 100 on bars 1, 5, 7, 9 and 11 and out at 110 on bars 3, 6, 8 and 10; the last trade
  // stays open.
  ASSERT_EQ(f.run.Trades().size(), 5u);
  const std::string want =
      "\t\t\t交易系统测试报告\r\n"
      "\r\n系统名称: TEST  测试系统"
      "\r\n系统参数: (5,20)"
      "\r\n品种名称: m2601  豆粕2601"
      "\r\n测试数据: 日线"
      "\r\n测试时段: 2024/01/02-2024/01/14"
      "\r\n\r\n综述:\t\t\t\t\t未完成测试:"
      "\r\n    测试时间长度:\t12\t\t    当前状态:\t\t多头"
      "\r\n    测试周期数:\t\t13\t\t    买入日期:\t\t2024/01/13"
      "\r\n    总利润:\t\t41.11%\t\t    平仓利润:\t\t5.00%"
      "\r\n    年均利润:\t\t1250.46%"
      "\r\n    扣除最大盈利后利润:\t32.12%"
      "\r\n    不扣除手续费利润:\t41.63%"
      "\r\n    同期涨幅:\t\t5.00%"
      "\r\n    同期年均涨幅:\t152.08%"
      "\r\n\r\n交易统计:\t\t\t\t统计系数:"
      "\r\n    平均利润率:\t\t8.22%\t\t    盈利/亏损系数:\t100"
      "\r\n    总交易次数:\t\t5\t\t    盈利/风险系数:\t99"
      "\r\n    平均交易周期:\t1\t\t    盈利/涨幅系数:\t822"
      "\r\n    胜率:\t\t80.00%"
      "\r\n    平均盈利/平均亏损:\t"
      "\r\n\r\n盈利交易:\t\t\t\t亏损交易:"
      "\r\n    交易次数:\t\t4\t\t    交易次数:\t\t"
      "\r\n    总盈利:\t\t41.11%\t\t    总亏损:\t\t"
      "\r\n    平均盈利:\t\t10.28%\t\t    平均亏损:\t\t"
      "\r\n    最大盈利交易:\t8.99%\t\t    最大亏损交易:\t"
      "\r\n    平均周期:\t\t2\t\t    平均周期:\t\t"
      "\r\n    最大周期:\t\t3\t\t    最大周期:\t\t"
      "\r\n    最大连续盈利次数:\t4\t\t    最大连续亏损次数:\t"
      "\r\n\r\n多头交易:\t\t\t\t空头交易:"
      "\r\n    交易次数:\t\t4\t\t    交易次数:\t\t0"
      "\r\n    盈利次数:\t\t4\t\t    盈利次数:\t\t0"
      "\r\n\r\n空仓时间:\t\t\t\t资产净值亏损:"
      "\r\n    空仓总时间:\t\t6\t\t    资产最大亏损:\t"
      "\r\n    空仓时间/总时间:\t46.15%\t\t    最大浮动亏损:\t-0.10%"
      "\r\n    最长空仓时间:\t2\t\t    单次最大浮动亏损:\t-0.10%"
      "\r\n    平均空仓时间:\t1";
  // Each win earns (110 - 100)/110 - 0.1 % fees = 8.99 %, and four compounded give 1.0899^4 ≈
  // 1.4111, the 41.11 % total, or 1.0909^4 ≈ 1.4163 without fees; the open 5.00 % and the period's
  // rise both run from 100 to the last close of 105.
  EXPECT_EQ(TradeReportText(f.run, kHeader), want);
}

TEST(TradeReport, WithoutTradesOnlyTheLinesThatDoNotDependOnThem) {
  Fixture f({});
  ASSERT_TRUE(f.run.Trades().empty());
  const std::string want =
      "\t\t\t交易系统测试报告\r\n"
      "\r\n系统名称: TEST  测试系统"
      "\r\n系统参数: (5,20)"
      "\r\n品种名称: m2601  豆粕2601"
      "\r\n测试数据: 日线"
      "\r\n测试时段: 2024/01/02-2024/01/14"
      "\r\n\r\n综述:\t\t\t\t\t未完成测试:"
      "\r\n    测试时间长度:\t12\t\t    当前状态:\t\t空仓"
      "\r\n    测试周期数:\t\t13\t\t    买入日期:\t\t"
      "\r\n    总利润:\t\t0.00%\t\t    平仓利润:\t\t"
      "\r\n    年均利润:\t\t"
      "\r\n    扣除最大盈利后利润:\t"
      "\r\n    不扣除手续费利润:\t"
      "\r\n    同期涨幅:\t\t5.00%"
      "\r\n    同期年均涨幅:\t152.08%"
      "\r\n\r\n交易统计:\t\t\t\t统计系数:"
      "\r\n    平均利润率:\t\t\t\t    盈利/亏损系数:\t"
      "\r\n    总交易次数:\t\t0\t\t    盈利/风险系数:\t"
      "\r\n    平均交易周期:\t0\t\t    盈利/涨幅系数:\t"
      "\r\n    胜率:\t\t"
      "\r\n    平均盈利/平均亏损:\t"
      "\r\n\r\n盈利交易:\t\t\t\t亏损交易:"
      "\r\n    交易次数:\t\t\t\t\t    交易次数:\t\t"
      "\r\n    总盈利:\t\t\t\t\t    总亏损:\t\t"
      "\r\n    平均盈利:\t\t\t\t\t    平均亏损:\t\t"
      "\r\n    最大盈利交易:\t\t\t\t    最大亏损交易:\t"
      "\r\n    平均周期:\t\t\t\t\t    平均周期:\t\t"
      "\r\n    最大周期:\t\t\t\t\t    最大周期:\t\t"
      "\r\n    最大连续盈利次数:\t\t\t\t    最大连续亏损次数:\t"
      "\r\n\r\n多头交易:\t\t\t\t空头交易:"
      "\r\n    交易次数:\t\t0\t\t    交易次数:\t\t0"
      "\r\n    盈利次数:\t\t0\t\t    盈利次数:\t\t0"
      "\r\n\r\n空仓时间:\t\t\t\t资产净值亏损:"
      "\r\n    空仓总时间:\t\t13\t\t    资产最大亏损:\t"
      "\r\n    空仓时间/总时间:\t100.00%\t\t    最大浮动亏损:\t"
      "\r\n    最长空仓时间:\t13\t\t    单次最大浮动亏损:\t"
      "\r\n    平均空仓时间:\t13";
  // With no trades all 13 bars count as flat time, while the period rise, read from the closes
  // alone, is unchanged.
  EXPECT_EQ(TradeReportText(f.run, kHeader), want);
}

TEST(TradeReport, LosersShortsStreaksFlatTimeAndFloatingLosses) {
  CTradeSystem system;
  system.entryPriceKind = {4, 4, 4, 4};
  TradeTestRun run;
  // Long 100 -> 90, short 90 -> 99, long 100 -> 120.
  run.SetSeries(Days({Flat(100), Flat(100), Flat(90), Flat(90), Flat(99), Flat(100), Flat(120)}), kPeriodDay);
  run.SetSystem(&system);
  run.SetDateRange(DayTime(0), DayTime(6));
  // Long on bar 1 and out on bar 2, short on bar 3 and out on bar 4, long on bar 5 and out on bar
  // 6.
  run.RunTradePass({0, 2, 4, 16, 8, 2, 4});
  ASSERT_EQ(run.Trades().size(), 3u);
  const ReportFigures g = ComputeReportFigures(run);
  EXPECT_EQ(g.bars, 7);
  EXPECT_EQ(g.longTrades, 2);
  EXPECT_EQ(g.shortTrades, 1);
  EXPECT_EQ(g.longWins, 1);
  EXPECT_EQ(g.shortWins, 0);
  EXPECT_EQ(g.winners, 1);
  EXPECT_EQ(g.losers, 2);
  EXPECT_EQ(g.longestLossStreak, 2);
  EXPECT_EQ(g.longestWinStreak, 1);
  EXPECT_EQ(g.longestLoser, 2);
  EXPECT_EQ(g.loserAverageLength, 2);
  EXPECT_EQ(g.flatTotal, 3);
  EXPECT_EQ(g.longestFlat, 1);
  EXPECT_EQ(g.averageFlat, 1);
  // Worst is (90 - 100)/90 - 0.1 % ≈ -11.2111 %; the short, sold at 90 and bought back at 99,
  // loses 9/90 + 0.1 % = 10.1 %, and 0.887889 × 0.899 ≈ 0.798212 gives the -20.18 % total loss, of
  // which the average is half.
  EXPECT_NEAR(g.worst, -11.211111, 1e-3);
  EXPECT_NEAR(g.totalLoss, -20.178789, 1e-3);
  EXPECT_NEAR(g.averageLoss, -10.089394, 1e-3);
  EXPECT_NEAR(g.netWorthLoss, -20.178789, 1e-3);
  // The short's floating value is measured against its sell price.
  EXPECT_NEAR(g.singleFloatingLoss, -10.1, 1e-3);
  // The last long's first bar, on the account left after two losses.
  EXPECT_NEAR(g.accountFloatingLoss, -20.258610, 1e-3);
  // The last long gains 20/120 - 0.1 % ≈ 16.5667 %, so 0.798212 × 1.165667 ≈ 0.930449 leaves
  // -6.955 %, and 0.798212 × 0.999 ≈ 0.797414 matches the -20.2586 % floating figure.
  EXPECT_NEAR(g.totalProfit, -6.955075, 1e-3);
}

TEST(TradeReport, ParameterTextTruncatesEachValue) {
  EXPECT_EQ(ParameterText({}), "");
  EXPECT_EQ(ParameterText({5, 20}), "(5,20)");
  // Each value is cut toward zero, so 5.9 gives 5 and -2.5 gives -2, and no values give an empty
  // text.
  EXPECT_EQ(ParameterText({5.9f, -2.5f, 0}), "(5,-2,0)");
}

}  // namespace
}  // namespace hx
