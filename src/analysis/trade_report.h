#pragma once
// The detailed test report of one run: its figures and the report text.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/trade_test.h"

namespace hx {

// The report's own figures; fees are always deducted here. Percentages in
// percent units, lengths in bars.
struct ReportFigures {
  int32_t days = 0;
  int32_t bars = 0;
  float sameRise = 0, yearlyRise = 0;
  int32_t trades = 0;  // every record, open ones included
  int32_t openDirection = kDirectionNone;
  int64_t openEntryTime = 0;
  float openProfit = 0;
  float totalProfit = 0, grossProfit = 0, yearlyProfit = 0, lessBest = 0, averageProfit = 0;
  float totalWin = 0, totalLoss = 0, best = 0, worst = 0;
  float winRate = 0, winLossFactor = 0, riskFactor = 0, riseFactor = 0;
  int32_t averageLength = 0;
  int32_t winners = 0, losers = 0;
  float averageWin = 0, averageLoss = 0;
  int32_t winnerAverageLength = 0, loserAverageLength = 0, longestWinner = 0, longestLoser = 0;
  int32_t longestWinStreak = 0, longestLossStreak = 0;
  int32_t longTrades = 0, shortTrades = 0, longWins = 0, shortWins = 0;
  int32_t flatTotal = 0, longestFlat = 0, averageFlat = 0;
  float flatShare = 0;
  float netWorthLoss = 0, accountFloatingLoss = 0, singleFloatingLoss = 0;
};

ReportFigures ComputeReportFigures(const TradeTestRun& run);

// What the report names; UTF-8.
struct ReportHeader {
  std::string systemName, description;
  std::string parameterText;
  std::string code, name;
  std::string periodName;
};

// The report text, lines ending in CR LF.
std::string TradeReportText(const TradeTestRun& run, const ReportHeader& header);

}  // namespace hx
