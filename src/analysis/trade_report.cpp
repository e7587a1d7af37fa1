/*
 * Derives the detailed report's figures from one run's records and lays them out as tab-aligned
 * text. ComputeReportFigures makes one pass over the records in order. It compounds returns net of
 * both fees, tracks floating drawdowns bar by bar, win and loss streaks and the flat gaps between
 * trades. TradeReportText calls it and places each figure in a two-column layout, leaving blank
 * the figures of a side with no trades, such as the loss column without losers.
 */
#include "analysis/trade_report.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "analysis/parameter_search.h"
#include "base/local_time.h"

namespace hx {
namespace {

std::string Pct(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%%", v);
  return buf;
}

std::string Int(int64_t v) { return std::to_string(v); }

// Truncated toward zero, as an int; 0 for what does not fit.
std::string TruncInt(double v) {
  // Values beyond ±2e9 print as 0, like infinities and NaN.
  if (!std::isfinite(v) || std::fabs(v) > 2e9) return "0";
  return Int(static_cast<int64_t>(std::trunc(v)));
}

std::string Date(int64_t t) {
  const std::tm tm = LocalTm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
  return buf;
}

// Any divisor within FLT_MIN of zero gives 0 instead of a division, which keeps figures of empty
// ranges and zero totals at 0.
double Ratio(double a, double b) { return std::fabs(b) > FLT_MIN ? a / b : 0.0; }

}  // namespace

ReportFigures ComputeReportFigures(const TradeTestRun& run) {
  ReportFigures g;
  const KLineSeries* series = run.Series();
  const std::vector<TradeRecord>& trades = run.Trades();
  const FeeRates fees = run.Fees();
  // Both fee percents as one fraction taken off each closed trade: 0.1 and 0.15 give 0.0025.
  const double f = (static_cast<double>(fees.buyPercent) + fees.sellPercent) * 0.01;
  // Whole days, truncated: a range of 36 hours counts as 1 day.
  g.days = static_cast<int32_t>((run.EndTime() - run.StartTime()) / 86400);
  const int32_t first = run.FirstBar(), last = run.LastBar();
  g.bars = run.HasRange() ? last - first + 1 : 0;
  g.sameRise = run.Summary().sameRise;
  // A range shorter than a day has no yearly figures: they stay 0.
  g.yearlyRise = static_cast<float>(Ratio(g.sameRise, g.days) * 365);
  g.trades = static_cast<int32_t>(trades.size());
  if (trades.empty() || !series) {
    g.flatTotal = g.longestFlat = g.averageFlat = g.bars;
    g.flatShare = 100;
    return g;
  }
  // Indexes outside the series are clamped to its first or last bar.
  auto close = [&](int32_t i) {
    return static_cast<double>(series->bars[static_cast<size_t>(std::clamp(i, 0, series->count - 1))].close);
  };
  // p compounds net returns, pg gross returns, w only winners and l only losers, each starting at
  // 1 so that (x − 1) × 100 is the percent.
  double p = 1, pg = 1, w = 1, l = 1;
  double best = 0, worst = 0, netWorth = 0, account = 0, single = 0;
  int64_t lengths = 0, winnerLengths = 0, loserLengths = 0;
  int32_t winStreak = 0, lossStreak = 0;
  auto addGap = [&](int64_t gap) {
    if (gap <= 0) return;
    g.flatTotal += static_cast<int32_t>(gap);
    g.longestFlat = std::max(g.longestFlat, static_cast<int32_t>(gap));
  };
  g.flatTotal = g.longestFlat = std::max(0, trades.front().entryBar - first);
  for (size_t k = 0; k < trades.size(); ++k) {
    const TradeRecord& t = trades[k];
    // The gap to the trade before, when that one has ended.
    if (k > 0 && trades[k - 1].exitBar >= 0) addGap(t.entryBar - trades[k - 1].exitBar);
    // Open records add to no totals; each overwrites the open figures, so the last open record in
    // the list is the one reported, valued at the close of the range's last bar.
    if (t.IsOpen()) {
      g.openDirection = t.direction;
      g.openEntryTime = t.entryTime;
      const bool isLong = t.direction == kDirectionLong;
      const double fill = isLong ? t.buyPrice : t.sellPrice;
      const double c = close(last);
      g.openProfit = static_cast<float>(Ratio(isLong ? c - fill : fill - c, fill) * 100);
      continue;
    }
    const double r = TradeReturn(t, false, 0, 0);
    // A trade counts as winner or loser by its net return; exactly 0 is neither and leaves both
    // streaks running.
    const double x = r - f;
    const int32_t length = t.exitBar - t.entryBar + 1;
    // Floating value per bar against the entry fill: the buy price of a long,
    // the sell price of a short.
    for (int32_t j = t.entryBar; j <= t.exitBar; ++j) {
      // Value on every bar the trade spans, entry and exit included, net of fees. `account` scales
      // it by the equity before this trade: p = 1.10 and v = −0.20 give 1.10 × 0.80 − 1 = −0.12.
      const double v = t.direction == kDirectionShort ? Ratio(t.sellPrice - close(j), t.sellPrice) - f
                                                      : Ratio(close(j) - t.buyPrice, t.buyPrice) - f;
      // Both minima start at 0, so they never report a gain.
      single = std::min(single, v);
      account = std::min(account, (v + 1) * p - 1);
    }
    p *= 1 + x;
    pg *= 1 + r;
    // Measured only after each closed trade, unlike the per-bar floating figures.
    netWorth = std::min(netWorth, p - 1);
    lengths += length;
    const bool isLong = t.direction == kDirectionLong;
    (isLong ? g.longTrades : g.shortTrades)++;
    if (x > 0) {
      (isLong ? g.longWins : g.shortWins)++;
      w *= 1 + x;
      ++g.winners;
      best = std::max(best, x);
      g.longestWinner = std::max(g.longestWinner, length);
      winnerLengths += length;
      ++winStreak;
      // A loss streak is recorded when a win breaks it, and the reverse; the streaks still running
      // are taken after the loop.
      g.longestLossStreak = std::max(g.longestLossStreak, lossStreak);
      lossStreak = 0;
    } else if (x < 0) {
      l *= 1 + x;
      ++g.losers;
      worst = std::min(worst, x);
      g.longestLoser = std::max(g.longestLoser, length);
      loserLengths += length;
      ++lossStreak;
      g.longestWinStreak = std::max(g.longestWinStreak, winStreak);
      winStreak = 0;
    }
  }
  g.longestWinStreak = std::max(g.longestWinStreak, winStreak);
  g.longestLossStreak = std::max(g.longestLossStreak, lossStreak);
  // The flat tail after the last trade counts only when no record is open and the last record has
  // ended.
  if (g.openDirection == kDirectionNone && trades.back().exitBar >= 0) addGap(last - trades.back().exitBar);

  g.totalProfit = static_cast<float>((p - 1) * 100);
  g.grossProfit = static_cast<float>((pg - 1) * 100);
  g.totalWin = static_cast<float>((w - 1) * 100);
  g.totalLoss = static_cast<float>((l - 1) * 100);
  g.best = static_cast<float>(best * 100);
  g.worst = static_cast<float>(worst * 100);
  g.netWorthLoss = static_cast<float>(netWorth * 100);
  g.accountFloatingLoss = static_cast<float>(account * 100);
  g.singleFloatingLoss = static_cast<float>(single * 100);
  g.yearlyProfit = static_cast<float>(Ratio(g.totalProfit, g.days) * 365);
  g.lessBest = g.totalProfit - g.best;
  // `trades` includes open records, so this average, the average length and the average flat time
  // divide by them too; it is never 0 here after the early return.
  g.averageProfit = static_cast<float>(static_cast<double>(g.totalProfit) / g.trades);
  g.winRate = static_cast<float>(static_cast<double>(g.winners) / g.trades * 100);
  // With losses as negative percents: total win 30 and total loss −10 give (−10 + 30)/(30 + 10) ×
  // 100 = 50.
  g.winLossFactor = static_cast<float>(Ratio(static_cast<double>(g.totalLoss) + g.totalWin,
                                             static_cast<double>(g.totalWin) - g.totalLoss) * 100);
  // Same shape with the worst account floating loss: total profit 20 and floating loss −10 give
  // 10/30 × 100 ≈ 33.
  g.riskFactor = static_cast<float>(Ratio(static_cast<double>(g.totalProfit) + g.accountFloatingLoss,
                                          static_cast<double>(g.totalProfit) - g.accountFloatingLoss) * 100);
  g.riseFactor = static_cast<float>(Ratio(g.totalProfit, g.sameRise) * 100);
  g.averageLength = static_cast<int32_t>(lengths / g.trades);
  if (g.winners > 0) {
    g.averageWin = g.totalWin / static_cast<float>(g.winners);
    g.winnerAverageLength = static_cast<int32_t>(winnerLengths / g.winners);
  }
  if (g.losers > 0) {
    g.averageLoss = g.totalLoss / static_cast<float>(g.losers);
    g.loserAverageLength = static_cast<int32_t>(loserLengths / g.losers);
  }
  if (g.bars > 0) g.flatShare = static_cast<float>(static_cast<double>(g.flatTotal) / g.bars * 100);
  g.averageFlat = g.flatTotal / g.trades;
  return g;
}

std::string TradeReportText(const TradeTestRun& run, const ReportHeader& h) {
  const ReportFigures g = ComputeReportFigures(run);
  const bool any = g.trades > 0;
  const bool open = g.openDirection != kDirectionNone;
  const bool win = g.winners > 0, loss = g.losers > 0;
  auto onlyIf = [](bool on, const std::string& v) { return on ? v : std::string(); };
  // A winner's value, or a single tab in its place.
  auto winner = [&](const std::string& v) { return win ? v : std::string("\t"); };
  // Unlike `winner`, an empty loss cell takes no tab, as every loss cell ends its line.
  auto loser = [&](const std::string& v) { return onlyIf(loss, v); };
  // Drawdown figures print only when below zero; a 0 leaves the cell empty.
  auto lossValue = [](float v) { return v < -FLT_MIN ? Pct(v) : std::string(); };
  // Average win against the size of the average loss, in percent.
  const std::string winLoss = win && loss ? Pct(static_cast<double>(g.averageWin) / -g.averageLoss * 100) : "";

  // Every later line starts with CR LF rather than ending with it, so the text has no trailing
  // line break.
  std::string s = "\t\t\t交易系统测试报告\r\n";
  s += "\r\n系统名称: " + h.systemName + "  " + h.description;
  s += "\r\n系统参数: " + h.parameterText;
  s += "\r\n品种名称: " + h.code + "  " + h.name;
  s += "\r\n测试数据: " + h.periodName;
  s += "\r\n测试时段: " + Date(run.StartTime()) + "-" + Date(run.EndTime());

  s += "\r\n\r\n综述:\t\t\t\t\t未完成测试:";
  s += "\r\n    测试时间长度:\t" + Int(g.days) + "\t\t    当前状态:\t\t" +
       (g.openDirection == kDirectionLong ? "多头" : g.openDirection == kDirectionShort ? "空头" : "空仓");
  s += "\r\n    测试周期数:\t\t" + Int(g.bars) + "\t\t    买入日期:\t\t" + onlyIf(open, Date(g.openEntryTime));
  s += "\r\n    总利润:\t\t" + Pct(g.totalProfit) + "\t\t    平仓利润:\t\t" + onlyIf(open, Pct(g.openProfit));
  s += "\r\n    年均利润:\t\t" + onlyIf(any, Pct(g.yearlyProfit));
  s += "\r\n    扣除最大盈利后利润:\t" + onlyIf(any, Pct(g.lessBest));
  s += "\r\n    不扣除手续费利润:\t" + onlyIf(any, Pct(g.grossProfit));
  s += "\r\n    同期涨幅:\t\t" + Pct(g.sameRise);
  s += "\r\n    同期年均涨幅:\t" + Pct(g.yearlyRise);

  s += "\r\n\r\n交易统计:\t\t\t\t统计系数:";
  s += "\r\n    平均利润率:\t\t" + onlyIf(any, Pct(g.averageProfit)) + "\t\t    盈利/亏损系数:\t" +
       onlyIf(any, TruncInt(g.winLossFactor));
  s += "\r\n    总交易次数:\t\t" + Int(g.trades) + "\t\t    盈利/风险系数:\t" + onlyIf(any, TruncInt(g.riskFactor));
  s += "\r\n    平均交易周期:\t" + Int(g.averageLength) + "\t\t    盈利/涨幅系数:\t" +
       onlyIf(any, TruncInt(g.riseFactor));
  s += "\r\n    胜率:\t\t" + onlyIf(any, Pct(g.winRate));
  s += "\r\n    平均盈利/平均亏损:\t" + onlyIf(any, winLoss);

  s += "\r\n\r\n盈利交易:\t\t\t\t亏损交易:";
  s += "\r\n    交易次数:\t\t" + winner(Int(g.winners)) + "\t\t    交易次数:\t\t" + loser(Int(g.losers));
  s += "\r\n    总盈利:\t\t" + winner(Pct(g.totalWin)) + "\t\t    总亏损:\t\t" + loser(Pct(g.totalLoss));
  s += "\r\n    平均盈利:\t\t" + winner(Pct(g.averageWin)) + "\t\t    平均亏损:\t\t" + loser(Pct(g.averageLoss));
  s += "\r\n    最大盈利交易:\t" + winner(Pct(g.best)) + "\t\t    最大亏损交易:\t" + loser(Pct(g.worst));
  s += "\r\n    平均周期:\t\t" + winner(Int(g.winnerAverageLength)) + "\t\t    平均周期:\t\t" +
       loser(Int(g.loserAverageLength));
  s += "\r\n    最大周期:\t\t" + winner(Int(g.longestWinner)) + "\t\t    最大周期:\t\t" + loser(Int(g.longestLoser));
  s += "\r\n    最大连续盈利次数:\t" + winner(Int(g.longestWinStreak)) + "\t\t    最大连续亏损次数:\t" +
       loser(Int(g.longestLossStreak));

  s += "\r\n\r\n多头交易:\t\t\t\t空头交易:";
  s += "\r\n    交易次数:\t\t" + Int(g.longTrades) + "\t\t    交易次数:\t\t" + Int(g.shortTrades);
  s += "\r\n    盈利次数:\t\t" + Int(g.longWins) + "\t\t    盈利次数:\t\t" + Int(g.shortWins);

  s += "\r\n\r\n空仓时间:\t\t\t\t资产净值亏损:";
  // Flat times are bar counts, like the period count above.
  s += "\r\n    空仓总时间:\t\t" + Int(g.flatTotal) + "\t\t    资产最大亏损:\t" + lossValue(g.netWorthLoss);
  s += "\r\n    空仓时间/总时间:\t" + Pct(g.flatShare) + "\t\t    最大浮动亏损:\t" + lossValue(g.accountFloatingLoss);
  s += "\r\n    最长空仓时间:\t" + Int(g.longestFlat) + "\t\t    单次最大浮动亏损:\t" + lossValue(g.singleFloatingLoss);
  s += "\r\n    平均空仓时间:\t" + Int(g.averageFlat);
  return s;
}

}  // namespace hx
