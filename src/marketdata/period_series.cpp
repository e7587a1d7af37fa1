/*
 * Builds the chart series for each analysis period from the cached 1-minute, 5-minute and day
 * series, the intraday minute array and the tick list, and merges live trades into them.
 * LoadPeriodSeries is the entry point. It sends intraday and tick periods to their builders and
 * loads the source series into the instrument's slot on first use. For day-based periods it
 * refreshes today's bar from the quote, then hands the source to AggregateSeries. AggregateSeries
 * folds bars either on a session-aligned minute grid (MinuteAligner) or on calendar keys (DayKey).
 * The remaining functions place trades into minutes and bars, search bars by time, and compute
 * range statistics.
 */
#include "marketdata/period_series.h"

#include <algorithm>
#include <cmath>

#include "base/local_time.h"
#include "marketdata/instrument_store.h"
#include "marketdata/series_file.h"

namespace hx {
namespace {

constexpr int64_t kDay = 86400;

int64_t LocalMidnight(int64_t t) {
  std::tm tm = LocalTm(t);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return MakeLocal(tm);
}

// Local seconds since midnight. Example: 13:05:10 gives 47110.
int64_t SecondOfDay(int64_t t) {
  std::tm tm = LocalTm(t);
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// Sums the eighth fields: two counts for an index, else floats. A count
// stops at its largest value: a wrapped one would read as a small count.
uint32_t SumEighth(uint32_t a, uint32_t b, bool isIndex) {
  KLineRecord x, y;
  x.eighth = a;
  y.eighth = b;
  if (isIndex) {
    const auto add = [](uint16_t p, uint16_t q) {
      // Example: 65000 + 1000 advancing stops at 65535 instead of wrapping round to 464.
      return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{p} + q, UINT16_MAX));
    };
    x.SetCounts(add(x.Advancing(), y.Advancing()), add(x.Declining(), y.Declining()));
  } else {
    x.SetEighthFloat(x.EighthFloat() + y.EighthFloat());
  }
  return x.eighth;
}

// Bar ends of a minute period of L minutes over a market's sessions.
class MinuteAligner {
 public:
  // The session bounds are kept as times of day only, so one aligner serves every date.
  MinuteAligner(const MarketInfo& m, int minutes)
      : len_(static_cast<int64_t>(minutes) * 60),
        o1_(SecondOfDay(m.firstOpen)),
        c1_(SecondOfDay(m.firstClose)),
        o2_(SecondOfDay(m.secondOpen)),
        c2_(SecondOfDay(m.secondClose)) {
    // A first session that opens in the evening belongs to a night market,
    // even though its open and close hours both lie after 08:00.
    dayMarket_ = LocalTm(m.firstOpen).tm_hour > 8 && LocalTm(m.secondClose).tm_hour > 8 && o1_ < c2_;
  }

  // d is the local midnight of t, and s its second of the day.
  int64_t End(int64_t t) const {
    const int64_t s = SecondOfDay(t);
    const int64_t d = t - s;
    return dayMarket_ ? DayMarketEnd(s, d) : NightMarketEnd(t, s, d);
  }

 private:
  // Bars are stamped by their end: a source bar `from` seconds after the
  // grid's origin belongs to the bar ending at the first grid point at or
  // after it, never at the origin itself.
  int64_t Step(int64_t from) const { return len_ * std::max<int64_t>(1, (from + len_ - 1) / len_); }

  int64_t DayMarketEnd(int64_t s, int64_t d) const {
    // Times before the first open are counted from the previous day's open. Example: sessions
    // 09:30-11:30 and 13:00-15:00 with 30-minute bars: a bar at 11:20 is 6200 s after the open and
    // ends at 11:30.
    int64_t e = s >= o1_ ? d + o1_ + Step(s - o1_) : d - kDay + o1_ + Step(s + kDay - o1_);
    // When the first session is a whole number of bars long, the second session gets its own grid.
    // A bar at 13:10 then ends at 13:30.
    if ((c1_ - o1_) % len_ == 0 && s > o2_) e = d + o2_ + Step(s - o2_);
    int64_t es = SecondOfDay(e);
    // An end that falls in the midday break is pushed on by the length of the break, and no end
    // passes the close.
    if (es > c1_ && es < o2_) e += o2_ - c1_;
    if (SecondOfDay(e) > c2_) e = d + c2_;
    return e;
  }

  // Night markets: each bar ends inside the session its trades belong to,
  // counted from that session's open, and never before its own trades.
  int64_t NightMarketEnd(int64_t t, int64_t s, int64_t d) const {
    // Seconds since the night open, taken modulo a day. Example: open 21:00, close 02:30 (19800
    // s); a bar at 23:10 is 7800 s in.
    const int64_t sinceNight = ((s - o1_) % kDay + kDay) % kDay;
    const int64_t nightLength = ((c1_ - o1_) % kDay + kDay) % kDay;
    int64_t open, close, since;
    // That 23:10 bar belongs to the night: with 60-minute bars it ends at 21:00 + 3 h = 00:00, and
    // nothing ends after 02:30. A bar at 10:05 with day session 09:00-15:00 takes the else branch
    // and ends at 11:00.
    if (sinceNight <= nightLength && !(s > o2_ && s <= c2_)) {
      open = t - sinceNight;
      close = open + nightLength;
      since = sinceNight;
    } else {
      open = d + o2_;
      close = d + c2_;
      since = std::max<int64_t>(0, s - o2_);
    }
    int64_t bars = std::max<int64_t>(1, (since + len_ - 1) / len_);
    int64_t e = std::min(open + bars * len_, close);
    return std::max(e, t);
  }

  int64_t len_;
  int64_t o1_, c1_, o2_, c2_;
  bool dayMarket_ = true;
};

// Capacity equals the source count, which aggregation never exceeds because it writes in place.
std::unique_ptr<KLineSeries> CopyOf(const KLineSeries& source, int period) {
  auto out = std::make_unique<KLineSeries>(period, source.count);
  std::copy(source.bars.begin(), source.bars.begin() + source.count, out->bars.begin());
  out->count = source.count;
  return out;
}

// Month and year keys of the local date; the week rule uses the weekday and
// the local day number so that a gap of a week or more starts a new bar.
struct DayKey {
  int weekday, month, year;
  int64_t dayNumber;
};
// dayNumber is floor division of the local-time seconds by a day, so times before 1970 still give
// consecutive numbers. tm_gmtoff is the POSIX offset field.
DayKey KeyOf(int64_t t) {
  std::tm tm = LocalTm(t);
  return DayKey{tm.tm_wday, tm.tm_year * 12 + tm.tm_mon, tm.tm_year,
                (t + tm.tm_gmtoff) >= 0 ? (t + tm.tm_gmtoff) / kDay : ((t + tm.tm_gmtoff) - kDay + 1) / kDay};
}

}  // namespace

// The market may be null; AggregateSeries then returns minute periods unaligned.
SeriesContext SeriesContext::Of(const InstrumentStore& store, const InstrumentInfo& inst, const PeriodSettings& settings) {
  return SeriesContext{store.MarketOf(inst), inst.kind() == kKindCash, inst.indexFlag != 0, settings};
}

bool IsStoredPeriod(int period) { return period == kPeriodMin1 || period == kPeriodMin5 || period == kPeriodDay; }

// Derived periods read the stored series they fold from. Intraday, tick and unknown periods get 0.
int SourcePeriodOf(int period) {
  switch (period) {
    case kPeriodMin1: case kPeriodMin3: case kPeriodMinN: return kPeriodMin1;
    case kPeriodMin5: case kPeriodMin15: case kPeriodMin30: case kPeriodMin60: return kPeriodMin5;
    case kPeriodDay: case kPeriodWeek: case kPeriodMonth: case kPeriodYear: case kPeriodDayN: return kPeriodDay;
    default: return 0;
  }
}

// 0 marks a period that is not minute-based, which sends AggregateSeries to its day-based branch.
int MinutesOfPeriod(int period, const PeriodSettings& settings) {
  switch (period) {
    case kPeriodMin1: return 1;
    case kPeriodMin3: return 3;
    case kPeriodMin5: return 5;
    case kPeriodMin15: return 15;
    case kPeriodMin30: return 30;
    case kPeriodMin60: return 60;
    case kPeriodMinN: return std::max(1, settings.multiMinuteCount);
    default: return 0;
  }
}

std::unique_ptr<KLineSeries> AggregateSeries(const KLineSeries& source, int period, int n, const SeriesContext& ctx) {
  if (period == source.period) {
    // The same period returns only the newest n bars. Example: 100 bars with n 30 copies bars 70
    // to 99; n <= 0 takes all.
    int take = n <= 0 || n > source.count ? source.count : n;
    auto out = std::make_unique<KLineSeries>(period, take);
    std::copy(source.bars.begin() + (source.count - take), source.bars.begin() + source.count, out->bars.begin());
    out->count = take;
    return out;
  }
  auto out = CopyOf(source, period);
  std::vector<KLineRecord>& bars = out->bars;
  const int count = source.count;
  // w never passes the read index r, so writing bars[w] never overwrites a bar that is still to be
  // read.
  int w = -1;  // the current result bar

  const int minutes = MinutesOfPeriod(period, ctx.settings);
  if (minutes > 0) {
    if (!ctx.market) return out;  // no sessions to align to: the source as it is
    MinuteAligner aligner(*ctx.market, minutes);
    int64_t end = 0;
    for (int r = 0; r < count; ++r) {
      const KLineRecord b = bars[static_cast<size_t>(r)];
      // A bar joins the current one while its time is at or before that bar's end. A new bar is
      // stamped with its end, not with its first minute's time.
      if (w >= 0 && b.time <= end) {
        KLineRecord& cur = bars[static_cast<size_t>(w)];
        cur.high = std::max(cur.high, b.high);
        cur.low = std::min(cur.low, b.low);
        cur.close = b.close;
        cur.volume += b.volume;
        // An amount sums, as in the day-based periods; open interest is a
        // level: the last minute's stands.
        cur.seventh = ctx.seventhIsAmount ? cur.seventh + b.seventh : b.seventh;
        cur.eighth = SumEighth(cur.eighth, b.eighth, ctx.isIndex);
      } else {
        end = aligner.End(b.time);
        KLineRecord& cur = bars[static_cast<size_t>(++w)];
        cur = b;
        cur.time = static_cast<int32_t>(end);
      }
    }
    out->count = w + 1;
    return out;
  }

  // Day-based periods.
  const int groupSize = std::max(1, ctx.settings.multiDayCount);  // a count below 1 groups day by day
  DayKey prev{7, -1, -1, 0};
  for (int r = 0; r < count; ++r) {
    const KLineRecord b = bars[static_cast<size_t>(r)];
    bool startNew = w < 0;
    if (period == kPeriodDayN) {
      // N-day groups are counted by position from the oldest bar, not by date.
      startNew = r % groupSize == 0;
    } else {
      DayKey k = KeyOf(b.time);
      if (period == kPeriodWeek)
        startNew = startNew || k.weekday < prev.weekday || k.dayNumber - prev.dayNumber >= 7;
      else if (period == kPeriodMonth)
        startNew = startNew || k.month != prev.month;
      else
        startNew = startNew || k.year != prev.year;
      prev = k;
    }
    if (startNew) {
      bars[static_cast<size_t>(++w)] = b;
      continue;
    }
    KLineRecord& cur = bars[static_cast<size_t>(w)];
    // A day-based bar takes the time of its last member.
    cur.time = b.time;
    if (b.high > cur.high) cur.high = b.high;
    if (b.low < cur.low) cur.low = b.low;
    cur.close = b.close;
    cur.volume += b.volume;
    // An amount sums; open interest is a level: the last day's stands.
    cur.seventh = ctx.seventhIsAmount ? cur.seventh + b.seventh : b.seventh;
    cur.eighth = SumEighth(cur.eighth, b.eighth, ctx.isIndex);
  }
  out->count = w + 1;
  return out;
}

KLineSeries& CachedSeries(InstrumentStore& store, InstrumentInfo& inst, int period) {
  // Every period other than 1 and 5 minutes uses the day slot. The file is read only while the
  // slot is empty.
  std::unique_ptr<KLineSeries>& slot =
      period == kPeriodMin1 ? inst.min1Series : period == kPeriodMin5 ? inst.min5Series : inst.daySeries;
  if (!slot) slot = std::make_unique<KLineSeries>(LoadSeries(SeriesPath(store, inst, period), period, 0));
  return *slot;
}

std::unique_ptr<KLineSeries> LoadPeriodSeries(InstrumentStore& store, InstrumentInfo& inst, int period,
                                              int recentCount, const PeriodSettings& settings) {
  // Out-of-range periods fall back to day bars.
  if (period < kPeriodIntraday || period > kPeriodDayN) period = kPeriodDay;
  if (period == kPeriodIntraday) return BuildIntradaySeries(store, inst);
  if (period == kPeriodTick) return BuildTickSeries(inst);
  const int source = SourcePeriodOf(period);
  if (source == kPeriodDay) {
    // The day series must be loaded before UpdateTodayBar. That function creates an empty series
    // when the slot is empty, and the file would then never be read.
    CachedSeries(store, inst, kPeriodDay);
    UpdateTodayBar(store, inst);
  }
  return AggregateSeries(CachedSeries(store, inst, source), period, recentCount,
                         SeriesContext::Of(store, inst, settings));
}

std::unique_ptr<KLineSeries> BuildIntradaySeries(const InstrumentStore& store, const InstrumentInfo& inst) {
  const MarketInfo* m = store.MarketOf(inst);
  if (!m || !inst.minutes) return nullptr;
  const std::vector<MinuteRecord>& mins = *inst.minutes;
  auto out = std::make_unique<KLineSeries>(kPeriodIntraday, static_cast<int32_t>(mins.size()));
  bool anyPrice = false;
  for (size_t i = 0; i < mins.size(); ++i) {
    const MinuteRecord& p = mins[i];
    int64_t t = MinuteTime(m, static_cast<int>(i));
    // The walk stops at the first minute with a negative price or a time after the last quote, so
    // minutes still to come are left out.
    if (p.price < 0 || t > inst.quoteTime) break;
    KLineRecord& b = out->bars[static_cast<size_t>(out->count++)];
    b = KLineRecord{static_cast<int32_t>(t), p.price, p.price, p.price, p.price, p.volume, p.seventh, 0};
    anyPrice = anyPrice || p.price > 0;
  }
  // Null when every taken minute has price 0.
  if (!anyPrice) return nullptr;
  return out;
}

std::unique_ptr<KLineSeries> BuildTickSeries(const InstrumentInfo& inst) {
  if (inst.ticks.empty()) return nullptr;
  auto out = std::make_unique<KLineSeries>(kPeriodTick, static_cast<int32_t>(inst.ticks.size()));
  double p = 0;
  for (const TickRecord& t : inst.ticks) {
    if (t.price <= 0) continue;
    KLineRecord& b = out->bars[static_cast<size_t>(out->count++)];
    // Tick volumes are running totals, so each bar's volume is the rise over the previous tick's
    // truncated total. Ticks with no price are skipped and do not move that total.
    b = KLineRecord{t.time, t.price, t.price, t.price, t.price, static_cast<float>(t.volume - p), t.seventh, 0};
    p = std::trunc(static_cast<double>(t.volume));
  }
  return out;
}

void UpdateTodayBar(InstrumentStore& store, InstrumentInfo& inst) {
  const MarketInfo* m = store.MarketOf(inst);
  const QuoteSnapshot& q = inst.quote;
  const float last = q[kFieldLast], high = q[kFieldHigh], low = q[kFieldLow];
  const float volume = q[kFieldVolume], seventh = q[kFieldOpenInterest];
  // Nothing is done without a full positive price, a non-negative volume and open interest, and a
  // market.
  if (!(last > 0 && high > 0 && low > 0) || volume < 0 || seventh < 0 || !m) return;
  KLineSeries* day = inst.daySeries.get();
  const int64_t lastBarTime = day && day->count > 0 ? day->Last().time : 0;
  // Only a quote newer than the last stored bar and within the current session changes the series.
  if (inst.quoteTime <= lastBarTime || inst.quoteTime < m->firstOpen) return;
  if (!day) {
    inst.daySeries = std::make_unique<KLineSeries>(kPeriodDay, 0);
    day = inst.daySeries.get();
  }
  KLineRecord bar;
  // Midnight of the trading day's local date, like the stored day bars; whole
  // UTC days would stamp it 08:00 in the markets' zone and put a second bar
  // beside a stored bar of the same date.
  bar.time = static_cast<int32_t>(LocalMidnight(m->secondClose));
  bar.open = q[kFieldOpen];
  bar.high = high;
  bar.low = low;
  bar.close = last;
  bar.volume = volume;
  bar.seventh = seventh;
  if (inst.indexFlag) {
    // For an index, the bid and ask fields are read as advancing and declining counts, kept
    // between 0 and 65535.
    auto count = [](float v) { return v > 0 ? static_cast<uint16_t>(std::min(v, 65535.0f)) : uint16_t{0}; };
    bar.SetCounts(count(q[kFieldBid1]), count(q[kFieldAsk1]));
  } else {
    const float outer = q[kFieldOuterVolume];
    // Outer volume is kept only between 0 and the day's volume, else 0.
    bar.SetEighthFloat(outer >= 0 && outer <= volume ? outer : 0.0f);
  }
  // A bar on the same local date is replaced; otherwise the bar is appended.
  if (day->count > 0 && LocalMidnight(day->Last().time) == bar.time)
    day->Last() = bar;
  else
    day->Append(bar, 1);
}

// ---- Session minutes and the trade merge ----

int SessionMinuteCount(const MarketInfo* m) {
  if (!m) return 0;
  // Example: 21:00-02:30 and 09:00-15:00 give (21600 + 19800) / 60 + 1 = 691 minutes. Counts of
  // 2880 or more, and negative counts, give 0.
  int64_t n = (m->secondClose - m->secondOpen + m->firstClose - m->firstOpen) / 60 + 1;
  return n > 0 && n < 24 * 60 * 2 ? static_cast<int>(n) : 0;
}

int64_t MinuteTime(const MarketInfo* m, int i) {
  if (!m) return 0;
  int64_t first = (m->firstClose - m->firstOpen) / 60;
  // Indexes below the first session's length count from the first open, the rest from the second.
  // Example: with 330 first-session minutes, index 330 is the second open.
  return i < first ? m->firstOpen + 60LL * i : m->secondOpen + 60LL * (i - first);
}

void MergeTradeIntoBar(KLineSeries& s, int barMinutes, int64_t t, float price, float volume, float seventh) {
  // The label is the bar's end. Example: 5-minute bars and a trade at 10:02:30: 10:07:29 rounds
  // down to 10:05. A trade exactly at 10:05:00 also gets 10:05.
  std::tm tm = LocalTm(t + barMinutes * 60 - 1);
  tm.tm_sec = 0;
  tm.tm_min = tm.tm_min / barMinutes * barMinutes;
  int64_t label = MakeLocal(tm);
  if (s.count == 0 || label > s.Last().time) {
    // A new bar grows the array by 60 slots at a time. Volume adds up within a bar, while the
    // seventh field takes the latest value.
    s.Append(KLineRecord{static_cast<int32_t>(label), price, price, price, price, volume, seventh, 0}, 60);
    return;
  }
  KLineRecord& b = s.Last();
  b.high = std::max(b.high, price);
  b.low = std::min(b.low, price);
  b.close = price;
  b.volume += volume;
  b.seventh = seventh;
}

void MergeRealtimeTrade(InstrumentInfo& inst, const MarketInfo* m, int64_t time, float price, float volume,
                        float seventh) {
  if (!m) return;
  // An empty trade (time 0) still creates the minute array: that is how
  // minute data arriving for a new instrument get their array.
  if (!inst.minutes)
    inst.minutes = std::make_unique<std::vector<MinuteRecord>>(static_cast<size_t>(SessionMinuteCount(m)));
  if (time == 0) return;
  // Times past the midpoint of the break belong to the second session. Example: 09:30-11:30 and
  // 13:00-15:00: a trade at 13:05 is (300 + 7200) / 60 = minute 125.
  int64_t index = time >= (m->firstClose + m->secondOpen) / 2
                      ? (time - m->secondOpen + m->firstClose - m->firstOpen) / 60
                      : (time - m->firstOpen) / 60;
  if (index < 0 || index >= static_cast<int64_t>(inst.minutes->size())) return;
  MinuteRecord& rec = (*inst.minutes)[static_cast<size_t>(index)];
  rec.price = price;
  // Minute volume adds up; the price and seventh field are the last trade's.
  rec.volume += volume;
  rec.seventh = seventh;
  // A trade exactly at a session open is moved one second later, so its bar is labelled one step
  // after the open (09:01, not 09:00).
  int64_t t = (time == m->firstOpen || time == m->secondOpen) ? time + 1 : time;
  if (inst.min1Series) MergeTradeIntoBar(*inst.min1Series, 1, t, price, volume, seventh);
  if (inst.min5Series) MergeTradeIntoBar(*inst.min5Series, 5, t, price, volume, seventh);
}

// ---- Search, merge and statistics ----

int FindBarIndex(const KLineSeries& s, int64_t t, FindMode mode, bool exact) {
  int lo = 0, hi = s.count;  // first bar with time >= t
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (s.bars[static_cast<size_t>(mid)].time < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < s.count && s.bars[static_cast<size_t>(lo)].time == t) return lo;
  if (exact) return -1;
  // Example with times 10, 20, 30 and t 25: floor gives 1 and ceiling gives 2. With t 35, floor
  // gives 2 and ceiling gives -1. An exact time returns its own index in either mode.
  if (mode == FindMode::kFloor) return lo - 1;  // -1 before the first bar, last index after the last
  return lo < s.count ? lo : -1;
}

void MergeNewerBars(KLineSeries& series, const KLineSeries& received) {
  if (series.period != received.period || received.count <= 0) return;
  // Bars from the first received time on are replaced. Example: series times 1-5 and received 4-7
  // keep three bars, giving a count of 7.
  int keep = FindBarIndex(series, received.bars[0].time, FindMode::kCeiling, false);
  if (keep < 0) keep = series.count;
  const size_t total = static_cast<size_t>(keep) + static_cast<size_t>(received.count);
  if (series.bars.size() < total) series.bars.resize(total);
  std::copy(received.bars.begin(), received.bars.begin() + received.count, series.bars.begin() + keep);
  series.count = static_cast<int32_t>(total);
}

float PriceOfKind(const KLineSeries& s, int i, int kind) {
  // Kinds 5 and above read the next bar with the kind less 5. There is no next bar after the last,
  // so the result is 0.
  if (kind >= 5) {
    if (i + 1 >= s.count) return 0.0f;
    return PriceOfKind(s, i + 1, kind - 5);
  }
  const KLineRecord* b = s.At(i);
  if (!b) return 0.0f;
  switch (kind) {
    // Kind 0 is the typical price (high + low + close) / 3.
    case 0: return (b->high + b->low + b->close) * 0.33333334f;
    case 1: return b->open;
    case 2: return b->high;
    case 3: return b->low;
    case 4: return b->close;
    default: return 0.0f;
  }
}

HighLow RangeHighLow(const KLineSeries& s, int a, int b) {
  a = std::max(a, 0);
  // The range is clipped to the bars present; an empty range gives a default HighLow.
  b = std::min(b, s.count - 1);
  if (a > b) return {};
  HighLow hl{s.bars[static_cast<size_t>(a)].high, s.bars[static_cast<size_t>(a)].low};
  for (int i = a + 1; i <= b; ++i) {
    hl.high = std::max(hl.high, s.bars[static_cast<size_t>(i)].high);
    hl.low = std::min(hl.low, s.bars[static_cast<size_t>(i)].low);
  }
  return hl;
}

RangeStats RangeStatistics(const KLineSeries& s, int a, int b, int capital) {
  RangeStats r;
  if (s.count <= 0) return r;
  a = std::clamp(a, 0, s.count - 1);
  // b is raised to at least a, then both are clamped into the series.
  b = std::clamp(std::max(a, b), 0, s.count - 1);
  const auto bar = [&](int i) -> const KLineRecord& { return s.bars[static_cast<size_t>(i)]; };
  r.prevClose = a > 0 ? bar(a - 1).close : 10.0f;
  r.open = bar(a).open;
  HighLow hl = RangeHighLow(s, a, b);
  r.high = hl.high;
  r.low = hl.low;
  r.close = bar(b).close;
  double closes = 0;
  for (int i = a; i <= b; ++i) {
    const KLineRecord& k = bar(i);
    r.volume += k.volume;
    r.seventh += k.seventh;
    closes += k.close;
    // The first bar counts as up when close >= open. Later bars count as up when close > open, or
    // when the bar is flat and its close is not below the previous close.
    bool up = i == a ? k.close >= k.open : (k.close > k.open || (k.close == k.open && k.close >= bar(i - 1).close));
    (up ? r.upVolume : r.downVolume) += k.volume;
  }
  r.bars = b - a + 1;
  r.change = r.close - r.open;
  r.changePercent = r.open != 0 ? r.change / r.open * 100.0f : 0.0f;
  r.amplitudePercent = r.open != 0 ? (r.high - r.low) / r.open * 100.0f : 0.0f;
  r.averageClose = closes / r.bars;
  r.averagePrice = r.volume != 0 ? r.seventh / r.volume * 0.01 : 0.0;
  // Turnover is computed only for positive capital, and stays at its default otherwise.
  if (capital > 0) {
    r.turnover = r.volume / capital;
    r.upTurnover = r.upVolume / capital;
    r.downTurnover = r.downVolume / capital;
  }
  return r;
}

}  // namespace hx
