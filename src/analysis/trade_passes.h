#pragma once
// The three walks that turn a trade system's signal lines into trades: the
// signal pass (one mark word per bar), the stop pass (stop marks on bars
// without signals) and the trade pass (marks to trade records).
#include <array>
#include <cstdint>
#include <vector>

#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"
#include "marketdata/kline.h"

namespace hx {

// Bits of the mark word. The short side opens on EXITSHORT and closes on
// ENTERSHORT (sell short, buy back).
enum TradeMark : uint32_t {
  kMarkEnterLong = 2,
  kMarkExitLong = 4,
  kMarkEnterShort = 8,
  kMarkExitShort = 16,
  kMarkLongMaxLoss = 64,
  kMarkLongTarget = 128,
  kMarkLongFall = 256,
  kMarkLongSideways = 512,
  kMarkShortMaxLoss = 2048,
  kMarkShortTarget = 4096,
  kMarkShortFall = 8192,
  kMarkShortSideways = 16384,
  kMarkOpen = 32768,  // close reason of a trade still open
};
constexpr uint32_t kFirstLongStopMark = 64;
constexpr uint32_t kFirstShortStopMark = 2048;

enum TradeDirection : int32_t { kDirectionNone = 0, kDirectionLong = 2, kDirectionShort = 16 };

struct TradeRecord {
  int32_t direction = kDirectionLong;
  int32_t entryBar = -1;
  int32_t exitBar = -1;  // -1 while open
  int64_t entryTime = 0;
  int64_t exitTime = 0;     // 0 while open
  float buyPrice = -1.0f;   // long: entry fill; short: exit fill
  float sellPrice = -1.0f;  // long: exit fill; short: entry fill
  float returnPct = 0.0f;   // set by the run summary
  uint32_t closeReason = kMarkOpen;

  bool IsOpen() const { return closeReason == kMarkOpen; }
};

// What the passes read of a trade system: the price kind (0..9) of each
// signal line (ENTERLONG, EXITLONG, ENTERSHORT, EXITSHORT) and the stops.
struct TradeRules {
  std::array<int32_t, 4> entryPriceKind{5, 5, 5, 5};
  CStopSet stops;

  static TradeRules Of(const CTradeSystem& system);
};

// Marks are unsigned words kept as floats, one per bar of the series.
uint32_t MarkAt(const std::vector<float>& marks, int32_t bar);

// Clears marks 0..last and ORs in the bit of every signal line that is at
// least 1 from its first valid bar to `last`; other lines are ignored.
void SignalPass(const std::vector<FormulaLine>& lines, int32_t last, std::vector<float>& marks);
// Adds stop marks on signal-free bars first..last; nothing when no stop is on.
void StopPass(const KLineSeries& series, const TradeRules& rules, int32_t first, int32_t last,
              std::vector<float>& marks);
// The trades the marks of bars first..last make, in order of their opening.
std::vector<TradeRecord> TradePass(const KLineSeries& series, const TradeRules& rules, int32_t first, int32_t last,
                                   const std::vector<float>& marks);

// Return of a closed trade as a fraction: the sell price is the base for both
// directions; fees (percent each way) are taken off when asked.
float TradeReturn(const TradeRecord& t, bool deductFees, float buyFeePercent, float sellFeePercent);

}  // namespace hx
