#pragma once
// The figures of one test run, computed right after its trade pass.
#include <cstdint>
#include <vector>

#include "analysis/trade_passes.h"
#include "marketdata/kline.h"

namespace hx {

// Fee rates in percent each way (the options' buy and sell fee rates).
struct FeeRates {
  float buyPercent = 0.05f;
  float sellPercent = 0.05f;
};

// Percent figures unless marked.
struct RunSummary {
  float sameRise = 0.0f;
  float totalReturn = 0.0f;
  float annualReturn = 0.0f;
  float averageReturn = 0.0f;
  float lessBest = 0.0f;
  float averageWin = 0.0f;
  float averageLoss = 0.0f;
  float best = 0.0f;
  float worst = 0.0f;
  int32_t trades = 0;  // every record, open ones included
  int32_t wins = 0;
  int32_t losses = 0;
  float factor = 0.0f;
  int32_t openDirection = kDirectionNone;
};

// Sets each closed trade's return and computes the figures. `first`/`last`
// are the run's bar range (-1 when it selects no bar), start/end its times.
RunSummary SummarizeRun(const KLineSeries* series, int32_t first, int32_t last, int64_t startTime, int64_t endTime,
                        std::vector<TradeRecord>& trades, bool deductFees, const FeeRates& fees);

}  // namespace hx
