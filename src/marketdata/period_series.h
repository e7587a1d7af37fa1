#pragma once
// The analysis periods: every series a chart, an indicator or a test sees is
// built here from the three stored histories, the minute array or the ticks.
#include <cstdint>
#include <memory>

#include "marketdata/instrument.h"
#include "marketdata/kline.h"

namespace hx {

class InstrumentStore;

// The period settings of the options (multi-minute and multi-day counts).
struct PeriodSettings {
  int multiMinuteCount = 20;
  int multiDayCount = 3;
};

// How one instrument's bars merge: the seventh value is an amount (summed) for
// kind 1 and a level (carried) otherwise; an index keeps two counts in the
// eighth field.
struct SeriesContext {
  const MarketInfo* market = nullptr;
  bool seventhIsAmount = false;
  bool isIndex = false;
  PeriodSettings settings;

  static SeriesContext Of(const InstrumentStore& store, const InstrumentInfo& inst, const PeriodSettings& settings);
};

bool IsStoredPeriod(int period);
int SourcePeriodOf(int period);  // Min1, Min5 or Day; 0 for intraday and tick
int MinutesOfPeriod(int period, const PeriodSettings& settings);  // 0 for non-minute periods

std::unique_ptr<KLineSeries> LoadPeriodSeries(InstrumentStore& store, InstrumentInfo& inst, int period,
                                              int recentCount, const PeriodSettings& settings);
std::unique_ptr<KLineSeries> AggregateSeries(const KLineSeries& source, int period, int recentCount,
                                             const SeriesContext& context);
std::unique_ptr<KLineSeries> BuildIntradaySeries(const InstrumentStore& store, const InstrumentInfo& inst);
std::unique_ptr<KLineSeries> BuildTickSeries(const InstrumentInfo& inst);

// The instrument's cached series of a stored period, loaded whole on first use.
KLineSeries& CachedSeries(InstrumentStore& store, InstrumentInfo& inst, int period);
void UpdateTodayBar(InstrumentStore& store, InstrumentInfo& inst);

int SessionMinuteCount(const MarketInfo* m);
int64_t MinuteTime(const MarketInfo* m, int i);
// Folds one trade into the minute array and the cached minute series.
void MergeRealtimeTrade(InstrumentInfo& inst, const MarketInfo* m, int64_t time, float price, float volume,
                        float seventh);
void MergeTradeIntoBar(KLineSeries& series, int barMinutes, int64_t t, float price, float volume, float seventh);

enum class FindMode { kFloor, kCeiling };
int FindBarIndex(const KLineSeries& series, int64_t t, FindMode mode, bool exact);
void MergeNewerBars(KLineSeries& series, const KLineSeries& received);
float PriceOfKind(const KLineSeries& series, int i, int kind);

struct HighLow {
  float high = 0, low = 0;
};
HighLow RangeHighLow(const KLineSeries& series, int a, int b);

struct RangeStats {
  float prevClose = 0, open = 0, high = 0, low = 0, close = 0;
  double volume = 0, seventh = 0, upVolume = 0, downVolume = 0;
  float change = 0, changePercent = 0, amplitudePercent = 0;
  double averageClose = 0, averagePrice = 0;
  double turnover = 0, upTurnover = 0, downTurnover = 0;
  int bars = 0;
};
RangeStats RangeStatistics(const KLineSeries& series, int a, int b, int capital);

}  // namespace hx
