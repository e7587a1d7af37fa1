/*
 * Turns a trade system's evaluated signal lines into trade records in three passes over one vector
 * of per-bar mark words. SignalPass clears the words and ORs in the four signal bits. StopPass
 * follows each side's position from those bits and adds stop bits only on bars without a signal.
 * TradePass reads the final words to build the records, so the three must run in that order on the
 * same vector. Words are stored as floats and always read back through MarkAt.
 */
#include "analysis/trade_passes.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "marketdata/period_series.h"

namespace hx {
namespace {

// The old word goes through MarkAt, so a stray value counts as 0 before the bit is added; every
// mark bit is a power of two below 65536, so the sum stays exact in a float.
void OrMark(std::vector<float>& marks, int32_t bar, uint32_t bit) {
  marks[static_cast<size_t>(bar)] = static_cast<float>(MarkAt(marks, bar) | bit);
}

// Kinds 5..9 fill on the next bar.
bool FillsOnNextBar(int32_t kind) { return kind >= 5; }

// A kind outside 0..9 (a damaged system) fills nothing.
float Fill(const KLineSeries& series, int32_t bar, int32_t kind) {
  return kind >= 0 && kind <= 9 ? PriceOfKind(series, bar, kind) : 0.0f;
}

// The open position of one side as the stop pass sees it.
struct StopSide {
  bool open = false;
  float fill = 0.0f;
  // Signal-free bars tracked since opening; the day-count and sideways stops fire only once it
  // exceeds their bar limit.
  int32_t counter = 0;
  // Lowest and highest close since opening, starting at the opening bar's close; updated after the
  // stop checks, so a bar's own close enters them only from the next bar on.
  float lowest = 0.0f;
  float highest = 0.0f;

  void Open(float price, float close) {
    open = true;
    fill = price;
    counter = 0;
    lowest = highest = close;
  }
  void Track(float close) {
    lowest = std::min(lowest, close);
    highest = std::max(highest, close);
    ++counter;
  }
};

}  // namespace

TradeRules TradeRules::Of(const CTradeSystem& system) {
  TradeRules r;
  r.entryPriceKind = system.entryPriceKind;
  r.stops = system.stops;
  return r;
}

uint32_t MarkAt(const std::vector<float>& marks, int32_t bar) {
  // Marks handed in from outside may hold anything; what is no mark word is none.
  const float v = marks[static_cast<size_t>(bar)];
  // Example: 2.0 reads as 2 and 18.7 as 18, while 0, negatives, NaN and 70000 read as 0.
  return v > 0.0f && v < 65536.0f ? static_cast<uint32_t>(v) : 0u;
}

void SignalPass(const std::vector<FormulaLine>& lines, int32_t last, std::vector<float>& marks) {
  last = std::min(last, static_cast<int32_t>(marks.size()) - 1);
  if (last < 0) return;
  std::fill(marks.begin(), marks.begin() + last + 1, 0.0f);
  static constexpr std::pair<std::string_view, uint32_t> kSignals[] = {
      {"ENTERLONG", kMarkEnterLong},
      {"EXITLONG", kMarkExitLong},
      {"ENTERSHORT", kMarkEnterShort},
      {"EXITSHORT", kMarkExitShort}};
  for (const FormulaLine& line : lines) {
    uint32_t bit = 0;
    // A line matching none of the four names keeps bit 0 and is skipped; two lines of one name
    // both OR into the same bit.
    for (const auto& [name, b] : kSignals)
      if (line.name == name) bit = b;
    if (bit == 0 || line.isDrawing || line.values.firstValid < 0) continue;
    const int32_t end = std::min(last, line.values.count - 1);
    // Because of the truncation a value of 0.9 sets nothing while 1.0 or 1.7 does, and negative
    // values never mark.
    for (int32_t j = line.values.firstValid; j <= end; ++j)
      if (std::trunc(line.values.At(j)) > 0.0f) OrMark(marks, j, bit);
  }
}

void StopPass(const KLineSeries& series, const TradeRules& rules, int32_t first, int32_t last,
              std::vector<float>& marks) {
  const CStopSet& s = rules.stops;
  if (!s.maxLossOn && !s.targetOn && !s.lossOverDaysOn && !s.sidewaysOn) return;
  last = std::min({last, series.count - 1, static_cast<int32_t>(marks.size()) - 1});
  StopSide lng, sht;
  for (int32_t i = std::max(first, 0); i <= last; ++i) {
    const uint32_t m = MarkAt(marks, i);
    const float close = series.bars[static_cast<size_t>(i)].close;
    // A bar with any signal bit only updates the two sides and skips the stop checks and tracking,
    // so stop marks land only on signal-free bars. Openings come before closings, so a bar
    // carrying ENTERLONG and EXITLONG together leaves the long side closed, and a side already
    // open keeps its first fill.
    if (m != 0) {
      if ((m & kMarkEnterLong) && !lng.open) {
        const float fill = Fill(series, i, rules.entryPriceKind[0]);
        if (fill > 0.0f) lng.Open(fill, close);
      }
      if ((m & kMarkExitShort) && !sht.open) {
        const float fill = Fill(series, i, rules.entryPriceKind[3]);
        if (fill > 0.0f) sht.Open(fill, close);
      }
      if (m & kMarkExitLong) lng.open = false;
      if (m & kMarkEnterShort) sht.open = false;
      continue;
    }
    if (lng.open) {
      const float e = lng.fill;
      bool sideways = false;
      // Each test reads only its own flag, so one bar can carry several stop bits for a side.
      // Example: fill 100, close 94 and maxLossRate 0.05 give 0.06 > 0.05, a max-loss mark.
      if (s.maxLossOn && (e - close) / e > s.maxLossRate) {
        OrMark(marks, i, kMarkLongMaxLoss);
        lng.open = false;
      }
      if (s.targetOn && (close - e) / e > s.targetRate) {
        OrMark(marks, i, kMarkLongTarget);
        lng.open = false;
      }
      if (s.lossOverDaysOn && lng.counter > s.lossOverDaysBars && (e - lng.lowest) / e > s.lossOverDaysRate) {
        OrMark(marks, i, kMarkLongFall);
        lng.open = false;
      }
      // Example with sidewaysBars 10 and sidewaysRate 0.02: after more than 10 tracked bars, a
      // close of 101 on a fill of 100 gives 0.01 < 0.02 and stops the side; a loss also qualifies.
      if (s.sidewaysOn && lng.counter > s.sidewaysBars && (close - e) / e < s.sidewaysRate) {
        OrMark(marks, i, kMarkLongSideways);
        lng.open = false;
        sideways = true;
      }
      // Tracking goes on even when another stop has just closed the side; the next Open resets it,
      // so only a sideways stop skips tracking.
      if (!sideways) lng.Track(close);
    }
    if (sht.open) {
      const float e = sht.fill;
      bool sideways = false;
      if (s.maxLossOn && (close - e) / e > s.maxLossRate) {
        OrMark(marks, i, kMarkShortMaxLoss);
        sht.open = false;
      }
      if (s.targetOn && (e - close) / e > s.targetRate) {
        OrMark(marks, i, kMarkShortTarget);
        sht.open = false;
      }
      if (s.lossOverDaysOn && sht.counter > s.lossOverDaysBars && (sht.highest - e) / e > s.lossOverDaysRate) {
        OrMark(marks, i, kMarkShortFall);
        sht.open = false;
      }
      if (s.sidewaysOn && sht.counter > s.sidewaysBars && (e - close) / e < s.sidewaysRate) {
        OrMark(marks, i, kMarkShortSideways);
        sht.open = false;
        sideways = true;
      }
      if (!sideways) sht.Track(close);
    }
  }
}

std::vector<TradeRecord> TradePass(const KLineSeries& series, const TradeRules& rules, int32_t first, int32_t last,
                                   const std::vector<float>& marks) {
  std::vector<TradeRecord> trades;
  last = std::min({last, series.count - 1, static_cast<int32_t>(marks.size()) - 1});
  // Indexes into `trades` of the open position of each side, -1 when flat.
  int64_t lng = -1, sht = -1;
  const float maxLoss = rules.stops.maxLossRate;
  auto barTime = [&](int32_t i) { return static_cast<int64_t>(series.bars[static_cast<size_t>(i)].time); };
  // Exit or entry bar of a fill: this bar, or the next one for kinds 5..9
  // (whose fill is 0 on the last bar, so the next bar exists).
  auto fillBar = [&](int32_t i, int32_t kind) { return FillsOnNextBar(kind) ? i + 1 : i; };
  for (int32_t i = std::max(first, 0); i <= last; ++i) {
    const uint32_t m = MarkAt(marks, i);
    if (m == 0) continue;
    const KLineRecord& bar = series.bars[static_cast<size_t>(i)];
    // A word holding only long stop bits lies in 64..2047; one that also holds a short stop bit
    // fails here and takes the short branch, so at most one side closes by stop per bar. The whole
    // word becomes the close reason.
    if (lng >= 0 && m >= kFirstLongStopMark && m < kFirstShortStopMark) {
      TradeRecord& t = trades[static_cast<size_t>(lng)];
      t.closeReason = m;
      t.exitBar = i;
      t.exitTime = barTime(i);
      t.sellPrice = bar.close;
      // A max-loss exit is priced at the stop level, capped by the bar's high. Example: buy 100
      // and rate 0.05 give 95; with a high of 97 the sale is at 95, with a high of 93 at 93.
      if (m & kMarkLongMaxLoss) t.sellPrice = std::min((1.0f - maxLoss) * t.buyPrice, bar.high);
      lng = -1;
    } else if (sht >= 0 && m >= kFirstShortStopMark && m < kMarkOpen) {
      TradeRecord& t = trades[static_cast<size_t>(sht)];
      t.closeReason = m;
      t.exitBar = i;
      t.exitTime = barTime(i);
      t.buyPrice = bar.close;
      // Mirror for shorts: sell 100 and rate 0.05 give 105, raised to the bar's low when that is
      // higher, e.g. 108.
      if (m & kMarkShortMaxLoss) t.buyPrice = std::max((1.0f + maxLoss) * t.sellPrice, bar.low);
      sht = -1;
    }
    // A closing signal ends the position; without a fill the trade keeps its open mark.
    auto closeBySignal = [&](int64_t& open, int32_t kind, uint32_t reason, float TradeRecord::*price) {
      TradeRecord& t = trades[static_cast<size_t>(open)];
      const float fill = Fill(series, i, kind);
      if (fill > 0.0f) {
        t.*price = fill;
        t.closeReason = reason;
        t.exitBar = fillBar(i, kind);
        t.exitTime = barTime(t.exitBar);
      }
      open = -1;
    };
    // Closings come before entries, so a bar carrying EXITLONG and ENTERLONG closes the old long
    // and opens a new one; a stop bar holds no signal bits, so nothing reopens on it.
    if ((m & kMarkExitLong) && lng >= 0) closeBySignal(lng, rules.entryPriceKind[1], kMarkExitLong, &TradeRecord::sellPrice);
    if ((m & kMarkEnterShort) && sht >= 0)
      closeBySignal(sht, rules.entryPriceKind[2], kMarkEnterShort, &TradeRecord::buyPrice);
    if ((m & kMarkEnterLong) && lng < 0) {
      const int32_t kind = rules.entryPriceKind[0];
      const float fill = Fill(series, i, kind);
      if (fill > 0.0f) {
        TradeRecord t;
        t.direction = kDirectionLong;
        t.buyPrice = fill;
        t.entryBar = fillBar(i, kind);
        t.entryTime = barTime(t.entryBar);
        lng = static_cast<int64_t>(trades.size());
        trades.push_back(t);
      }
    }
    if ((m & kMarkExitShort) && sht < 0) {
      const int32_t kind = rules.entryPriceKind[3];
      const float fill = Fill(series, i, kind);
      if (fill > 0.0f) {
        TradeRecord t;
        t.direction = kDirectionShort;
        t.sellPrice = fill;
        t.entryBar = fillBar(i, kind);
        t.entryTime = barTime(t.entryBar);
        sht = static_cast<int64_t>(trades.size());
        trades.push_back(t);
      }
    }
  }
  return trades;
}

float TradeReturn(const TradeRecord& t, bool deductFees, float buyFeePercent, float sellFeePercent) {
  // Example: a long bought at 100 and sold at 110 returns 10/110 ≈ 0.0909; fees of 0.1% each way
  // take off 0.002. A short sold at 110 and bought back at 100 gives the same figure.
  float r = (t.sellPrice - t.buyPrice) / t.sellPrice;
  if (deductFees) r -= (buyFeePercent + sellFeePercent) * 0.01f;
  return r;
}

}  // namespace hx
