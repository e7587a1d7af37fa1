// The synthetic universe: determinism per --seed value, the markets and their
// sessions, instrument keys and codes, and the time conventions of bars,
// ticks and minute points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "base/gbk.h"
#include "base/local_time.h"
#include "universe.h"
#include "wire.h"

namespace hx::qs {
namespace {

class QuoteServerUniverse : public ::testing::Test {
 protected:
  // Every test runs in Asia/Shanghai time, so At, LocalTm and the session times agree whatever the
  // machine's own zone.
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
};

// A local time from calendar fields with seconds 0; the month is 1-based here and converted for
// tm.
int64_t At(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return MakeLocal(tm);
}

// The first 16 characters of FormatLocalTime, the minute-precision form the cases are written in.
std::string Text(int64_t t) { return FormatLocalTime(t).substr(0, 16); }

// An unknown code records a test failure and returns the first market, so the test can go on.
const Market& MarketByCode(const Universe& u, const std::string& dirCode) {
  for (const Market& m : u.markets())
    if (m.dirCode == dirCode) return m;
  ADD_FAILURE() << dirCode;
  return u.markets().front();
}

// Every seventh instrument, so per-instrument checks cover a spread without running over all of
// them.
std::vector<const Instrument*> Sample(const Universe& u) {
  std::vector<const Instrument*> out;
  for (size_t i = 0; i < u.instruments().size(); i += 7) out.push_back(&u.instruments()[i]);
  return out;
}

TEST_F(QuoteServerUniverse, MarketsInOrderWithGbkNames) {
  // Six markets in this fixed order, with names compared after conversion to GBK.
  Universe u(1, At(2026, 3, 11, 10, 0));
  const std::pair<const char*, const char*> expected[] = {
      {"SHFE", "上海期货交易所"}, {"DCE", "大连商品交易所"}, {"CZCE", "郑州商品交易所"},
      {"CFFEX", "中国金融期货交易所"}, {"INE", "上海国际能源交易中心"}, {"IDX", "指数"}};
  ASSERT_EQ(u.markets().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(u.markets()[i].dirCode, expected[i].first);
    EXPECT_EQ(u.markets()[i].name, Utf8ToGbk(expected[i].second));
  }
  EXPECT_EQ(u.markets()[5].name, "\xD6\xB8\xCA\xFD");  // 指数
}

TEST_F(QuoteServerUniverse, CurrentTradingDaySessions) {
  struct Case {
    int64_t now;
    const char* market;
    const char* o1;
    const char* c1;
    const char* o2;
    const char* c2;
  };
  const Case cases[] = {
      // Wednesday morning: the night session of the evening before opened the day.
      {At(2026, 3, 11, 10, 0), "SHFE", "2026-03-10 21:00", "2026-03-10 23:00", "2026-03-11 09:00", "2026-03-11 15:00"},
      {At(2026, 3, 11, 10, 0), "INE", "2026-03-10 21:00", "2026-03-11 02:30", "2026-03-11 09:00", "2026-03-11 15:00"},
      {At(2026, 3, 11, 10, 0), "CFFEX", "2026-03-11 09:30", "2026-03-11 11:30", "2026-03-11 13:00", "2026-03-11 15:00"},
      {At(2026, 3, 11, 10, 0), "IDX", "2026-03-11 09:30", "2026-03-11 11:30", "2026-03-11 13:00", "2026-03-11 15:00"},
      // After the close the night markets move on to the next day; the day-only ones do not.
      {At(2026, 3, 11, 16, 0), "DCE", "2026-03-11 21:00", "2026-03-11 23:00", "2026-03-12 09:00", "2026-03-12 15:00"},
      {At(2026, 3, 11, 16, 0), "CFFEX", "2026-03-11 09:30", "2026-03-11 11:30", "2026-03-11 13:00", "2026-03-11 15:00"},
      // The switch happens at the second close, to the second.
      {At(2026, 3, 11, 15, 0) - 1, "SHFE", "2026-03-10 21:00", "2026-03-10 23:00", "2026-03-11 09:00", "2026-03-11 15:00"},
      {At(2026, 3, 11, 15, 0), "SHFE", "2026-03-11 21:00", "2026-03-11 23:00", "2026-03-12 09:00", "2026-03-12 15:00"},
      // INE's night session crosses midnight: at 01:00 it is still running.
      {At(2026, 3, 12, 1, 0), "INE", "2026-03-11 21:00", "2026-03-12 02:30", "2026-03-12 09:00", "2026-03-12 15:00"},
      {At(2026, 3, 12, 1, 0), "CZCE", "2026-03-11 21:00", "2026-03-11 23:00", "2026-03-12 09:00", "2026-03-12 15:00"},
  };
  // A fresh universe per case, because a market's `day` sessions follow from the time the universe
  // is built with.
  for (const Case& c : cases) {
    Universe u(1, c.now);
    const Market& m = MarketByCode(u, c.market);
    EXPECT_EQ(Text(m.day.open1), c.o1) << c.market << " at " << Text(c.now);
    EXPECT_EQ(Text(m.day.close1), c.c1) << c.market << " at " << Text(c.now);
    EXPECT_EQ(Text(m.day.open2), c.o2) << c.market << " at " << Text(c.now);
    EXPECT_EQ(Text(m.day.close2), c.c2) << c.market << " at " << Text(c.now);
    // The market list carries exactly these times.
    const MarketRecord r = u.MarketRecords()[static_cast<size_t>(&m - u.markets().data())];
    EXPECT_EQ(r.open1, m.day.open1);
    EXPECT_EQ(r.close2, m.day.close2);
  }
}

TEST_F(QuoteServerUniverse, SameValueSameUniverseOtherValueAnother) {
  const int64_t now = At(2026, 3, 11, 13, 17);
  // a and b share seed 42; c uses 43.
  Universe a(42, now), b(42, now), c(43, now);
  const std::vector<InstrumentRecord> ra = a.InstrumentRecords();
  // The instrument list is byte for byte the same for one seed and different for another.
  EXPECT_EQ(InstrumentListBody(0, ra), InstrumentListBody(0, b.InstrumentRecords()));
  EXPECT_NE(InstrumentListBody(0, ra), InstrumentListBody(0, c.InstrumentRecords()));
  // Same keys and codes under every value: only the numbers move.
  ASSERT_EQ(ra.size(), c.InstrumentRecords().size());
  // The instrument count and codes do not depend on the seed.
  EXPECT_EQ(ra[5].code, c.InstrumentRecords()[5].code);

  int differing = 0;
  for (const Instrument* ia : Sample(a)) {
    // Keys do not depend on the seed either, so the same key finds the counterpart in b and c.
    Instrument* ib = b.Find(ia->key);
    Instrument* ic = c.Find(ia->key);
    ASSERT_TRUE(ib && ic);
    EXPECT_EQ(TicksBody(ia->key, ia->ticks), TicksBody(ib->key, ib->ticks));
    const QuoteRecord qa = a.Quote(*ia, now), qb = b.Quote(*ib, now);
    EXPECT_EQ(EncodeQuotes(std::span(&qa, 1)), EncodeQuotes(std::span(&qb, 1)));
    EXPECT_EQ(EncodeMinutes(ia->key, a.Minutes(*ia, now)), EncodeMinutes(ib->key, b.Minutes(*ib, now)));
    for (int period : {kPeriodMin1, kPeriodMin5, kPeriodDay}) {
      const auto ba = a.Bars(*ia, period), bb = b.Bars(*ib, period), bc = c.Bars(*ic, period);
      EXPECT_EQ(HistoryBody(ia->key, static_cast<int16_t>(period), ba),
                HistoryBody(ib->key, static_cast<int16_t>(period), bb));
      // Counted across the sample rather than checked per instrument; at least one series must
      // differ between seeds. Both sides pass the same period field, so only the bars decide.
      differing += HistoryBody(ia->key, 10, ba) != HistoryBody(ic->key, 10, bc);
    }
  }
  EXPECT_GT(differing, 0);
  ASSERT_EQ(a.news().size(), b.news().size());
  for (size_t i = 0; i < a.news().size(); ++i) {
    EXPECT_EQ(EncodeNewsRecord(a.news()[i].item), EncodeNewsRecord(b.news()[i].item));
    EXPECT_EQ(a.news()[i].text, b.news()[i].text);
  }
}

TEST_F(QuoteServerUniverse, KeysKindsCodesAndNames) {
  Universe u(1, At(2026, 3, 11, 10, 0));
  std::set<std::string> codes;
  std::vector<uint16_t> lastSerial(u.markets().size(), 0);
  int options = 0, calls = 0;
  for (const Instrument& inst : u.instruments()) {
    // Key layout: market in the top byte, kind in the next, and a per-market serial in the low 16
    // bits.
    EXPECT_EQ(inst.key, (uint32_t{inst.market} << 24) | (uint32_t{inst.kind} << 16) | (inst.key & 0xFFFF));
    // Serials within each market run 1, 2, 3 in list order, with no gaps.
    EXPECT_EQ(inst.key & 0xFFFF, lastSerial[inst.market] + 1u) << inst.code;  // serials count from 1
    lastSerial[inst.market] = static_cast<uint16_t>(inst.key & 0xFFFF);
    // Codes are at most 10 bytes and names at most 18.
    EXPECT_LE(inst.code.size(), 10u) << inst.code;
    EXPECT_LE(inst.name.size(), 18u) << inst.code;
    // A round trip through UTF-8 must give back the same bytes.
    EXPECT_EQ(Utf8ToGbk(GbkToUtf8(inst.name)), inst.name) << inst.code;  // valid GBK throughout
    EXPECT_TRUE(codes.insert(inst.code).second) << inst.code;
    EXPECT_GT(inst.prevClose, 0) << inst.code;
    EXPECT_GT(inst.prevSettle, 0) << inst.code;
    const std::string& dir = u.markets()[inst.market].dirCode;
    if (inst.kind == kKindOption) {
      ++options;
      // A code containing 'C' counts as a call; the check after the loop requires exactly half the
      // options to be calls.
      calls += inst.code.find('C') != std::string::npos;
      EXPECT_TRUE(dir == "SHFE" || dir == "CFFEX") << inst.code;
    } else if (dir == "IDX") {
      EXPECT_EQ(inst.kind, kKindIndex);
    } else {
      EXPECT_EQ(inst.kind, kKindFutures);
      // Letters, then the contract month: three digits at CZCE, four elsewhere.
      const size_t letters = inst.code.find_first_of("0123456789");
      EXPECT_EQ(inst.code.size() - letters, dir == "CZCE" ? 3u : 4u) << inst.code;
      EXPECT_GT(inst.prevInterest, 0) << inst.code;
    }
  }
  EXPECT_GE(options, 10);
  EXPECT_EQ(calls * 2, options);
  const Instrument* sh = nullptr;
  const Instrument* sz = nullptr;
  for (const Instrument& inst : u.instruments()) {
    if (inst.code == "000001") sh = &inst;
    if (inst.code == "399001") sz = &inst;
  }
  ASSERT_TRUE(sh && sz);
  EXPECT_EQ(sh->name, "\xC9\xCF\xD6\xA4\xD6\xB8\xCA\xFD");  // 上证指数
  EXPECT_EQ(sz->name, "\xC9\xEE\xD6\xA4\xB3\xC9\xD6\xB8");  // 深证成指
  // Both indices sit in market 5 with kind 1, with serials 1 and 2.
  EXPECT_EQ(sh->key, 0x05010001u);
  EXPECT_EQ(sz->key, 0x05010002u);
}

TEST_F(QuoteServerUniverse, DayBarsAtLocalMidnightOfWeekdays) {
  Universe u(7, At(2026, 3, 11, 10, 0));
  for (const Instrument* inst : Sample(u)) {
    const std::vector<KLineRecord> bars = u.Bars(*inst, kPeriodDay);
    ASSERT_FALSE(bars.empty());
    const int64_t tradingDate = u.TradingDate(u.MarketOf(*inst));
    // The first bar lies at least three years before the universe's time.
    EXPECT_LE(bars.front().time, At(2023, 3, 11, 0, 0)) << inst->code;  // at least three years
    // History stops before the current trading date, so today has no day bar.
    EXPECT_LT(bars.back().time, tradingDate);
    for (size_t i = 0; i < bars.size(); ++i) {
      const KLineRecord& b = bars[i];
      const std::tm tm = LocalTm(b.time);
      // The seconds since local midnight must be 0.
      ASSERT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 0) << inst->code << " " << FormatLocalTime(b.time);
      // Bars fall only on Monday to Friday.
      ASSERT_TRUE(tm.tm_wday >= 1 && tm.tm_wday <= 5) << FormatLocalTime(b.time);
      if (i > 0) {
        ASSERT_GT(b.time, bars[i - 1].time);
      }
      ASSERT_LE(b.low, std::min(b.open, b.close));
      ASSERT_GE(b.high, std::max(b.open, b.close));
      ASSERT_GT(b.volume, 0);
    }
    EXPECT_EQ(bars.back().close, inst->prevClose) << inst->code;  // history ends where today begins
  }
}

// The end time of every bar of `minutes` minutes over the sessions of `dates`.
std::set<int32_t> BarEnds(const Universe& u, const Market& m, const std::vector<int64_t>& dates, int minutes) {
  // For each session, bar ends run from open plus one bar up to the close inclusive; e.g. 09:00 to
  // 15:00 in 5-minute bars gives 09:05 through 15:00, 72 ends. Open and close are absolute times,
  // so a night session past midnight needs no special case.
  std::set<int32_t> ends;
  for (int64_t d : dates) {
    const Sessions s = u.SessionsOn(m, d);
    for (auto [open, close] : {std::pair{s.open1, s.close1}, std::pair{s.open2, s.close2}})
      for (int64_t t = open + 60 * minutes; t <= close; t += 60 * minutes) ends.insert(static_cast<int32_t>(t));
  }
  return ends;
}

TEST_F(QuoteServerUniverse, MinuteBarsAtMinuteEndsInsideSessions) {
  // Thirty seconds into a minute, so the current bar is only partly filled.
  const int64_t now = At(2026, 3, 11, 10, 7) + 30;
  Universe u(3, now);
  struct Case {
    int period;
    int minutes;
    size_t pastDays;
  };
  for (const Case& c : {Case{kPeriodMin1, 1, 10}, Case{kPeriodMin5, 5, 30}}) {
    for (const Instrument* inst : Sample(u)) {
      const Market& m = u.MarketOf(*inst);
      std::vector<int64_t> dates = u.PastTradingDates(m);
      // Keeps only the last pastDays dates, 10 for 1-minute bars and 30 for 5-minute ones; the
      // count check below requires the history to hold exactly these days.
      dates.erase(dates.begin(), dates.end() - static_cast<std::ptrdiff_t>(c.pastDays));
      for (int64_t d : dates) EXPECT_TRUE(LocalWeekday(d) >= 1 && LocalWeekday(d) <= 5);
      dates.push_back(u.TradingDate(m));
      const std::set<int32_t> ends = BarEnds(u, m, dates, c.minutes);
      const std::vector<KLineRecord> bars = u.Bars(*inst, c.period);
      ASSERT_FALSE(bars.empty());
      std::set<int64_t> days;
      for (size_t i = 0; i < bars.size(); ++i) {
        ASSERT_TRUE(ends.contains(bars[i].time)) << inst->code << " " << FormatLocalTime(bars[i].time);
        ASSERT_EQ(bars[i].time % 60, 0);
        if (i > 0) {
          ASSERT_GT(bars[i].time, bars[i - 1].time);
        }
        ASSERT_LE(bars[i].low, std::min(bars[i].open, bars[i].close));
        ASSERT_GE(bars[i].high, std::max(bars[i].open, bars[i].close));
      }
      // Today's bars run up to the one holding the last trade, which is no older than a bar.
      EXPECT_GT(bars.back().time, now - 60 * c.minutes) << inst->code;
      EXPECT_LE(bars.back().time, now + 60 * c.minutes) << inst->code;
      EXPECT_EQ(bars.back().close, inst->ticks.back().price) << inst->code;
      // Every past session minute has its bar.
      const size_t today = static_cast<size_t>(std::count_if(bars.begin(), bars.end(), [&](const KLineRecord& b) {
        return b.time > u.MarketOf(*inst).day.open1;
      }));
      EXPECT_EQ(bars.size() - today, ends.size() - BarEnds(u, m, {dates.back()}, c.minutes).size()) << inst->code;
    }
  }
}

TEST_F(QuoteServerUniverse, InePastNightsCrossMidnight) {
  Universe u(1, At(2026, 3, 11, 10, 0));
  const Instrument* sc = nullptr;
  for (const Instrument& inst : u.instruments())
    if (u.MarketOf(inst).dirCode == "INE" && !sc) sc = &inst;
  ASSERT_TRUE(sc);
  // Tuesday 10 March: the night opens Monday 21:00 and runs to Tuesday 02:30.
  const std::vector<KLineRecord> bars = u.Bars(*sc, kPeriodMin1);
  auto has = [&](int64_t t) {
    return std::any_of(bars.begin(), bars.end(), [&](const KLineRecord& b) { return b.time == t; });
  };
  // A session's first bar ends one minute after the open, so 21:00 and 09:00 have no bar, while
  // the close minute 02:30 does.
  EXPECT_TRUE(has(At(2026, 3, 9, 21, 1)));
  EXPECT_TRUE(has(At(2026, 3, 9, 23, 59)));
  EXPECT_TRUE(has(At(2026, 3, 10, 0, 0)));
  EXPECT_TRUE(has(At(2026, 3, 10, 2, 30)));
  EXPECT_FALSE(has(At(2026, 3, 10, 2, 31)));
  EXPECT_FALSE(has(At(2026, 3, 10, 9, 0)));
  EXPECT_TRUE(has(At(2026, 3, 10, 9, 1)));
  // Sunday night is the Monday trading day; Friday night belongs to Saturday, which does not trade.
  EXPECT_TRUE(has(At(2026, 3, 8, 23, 0)));
  EXPECT_FALSE(has(At(2026, 3, 6, 23, 0)));
  // The Tuesday trading day holds 330 night minutes (21:00 to 02:30) plus 360 day minutes (09:00
  // to 15:00).
  const int64_t tuesday = std::count_if(bars.begin(), bars.end(), [&](const KLineRecord& b) {
    return b.time > At(2026, 3, 9, 21, 0) && b.time <= At(2026, 3, 10, 15, 0);
  });
  EXPECT_EQ(tuesday, 330 + 360);
}

TEST_F(QuoteServerUniverse, TodaysTicksAndMinutePoints) {
  struct Case {
    int64_t now;
    const char* market;
    int points;  // elapsed minute points
  };
  // Points are the elapsed session minutes plus one for the minute in progress. SHFE at 10:07:30
  // has 120 night minutes, 67 since 09:00 and the current one. CFFEX has 37 since 09:30 plus one,
  // and INE at 01:00 has 240 since 21:00 plus one.
  const Case cases[] = {
      {At(2026, 3, 11, 10, 7) + 30, "SHFE", 120 + 67 + 1},
      {At(2026, 3, 11, 10, 7) + 30, "CFFEX", 37 + 1},
      {At(2026, 3, 11, 12, 0), "CFFEX", 120},            // in the midday break: the first session only
      {At(2026, 3, 11, 16, 0), "CFFEX", 120 + 120 + 1},  // closed: SessionMinuteCount points
      {At(2026, 3, 11, 16, 0), "SHFE", 0},               // the next trading day has not begun
      {At(2026, 3, 12, 1, 0), "INE", 240 + 1},
  };
  for (const Case& c : cases) {
    Universe u(5, c.now);
    for (const Instrument& inst : u.instruments()) {
      const Market& m = u.MarketOf(inst);
      if (m.dirCode != c.market) continue;
      const Sessions& s = m.day;
      float volume = 0;
      int32_t time = 0;
      for (const Tick& t : inst.ticks) {
        // Every tick lies within today's sessions and not after now, with times that never go back
        // and a cumulative volume that strictly rises.
        ASSERT_TRUE(s.Contains(t.time)) << inst.code << " " << FormatLocalTime(t.time);
        ASSERT_LE(t.time, c.now);
        ASSERT_GE(t.time, time);
        ASSERT_GT(t.volume, volume);
        volume = t.volume;
        time = t.time;
      }
      const std::vector<MinutePoint> points = u.Minutes(inst, c.now);
      ASSERT_EQ(static_cast<int>(points.size()), c.points) << inst.code << " at " << Text(c.now);
      EXPECT_LE(points.size(), static_cast<size_t>(s.MinuteCount()));
      float pointVolume = 0;
      for (const MinutePoint& p : points) {
        pointVolume += p.volume;
        EXPECT_GT(p.price, 0) << inst.code;
      }
      // Point volumes are per minute, so they sum to the last cumulative tick volume within float
      // error; with no ticks both are 0.
      EXPECT_NEAR(pointVolume, volume, volume * 1e-5) << inst.code;
      if (c.points == 0) {
        EXPECT_TRUE(inst.ticks.empty());
      }
      // Asked for an earlier time, the points stop there even though later trades exist.
      if (c.points > 1) {
        // 59 seconds after the first open is still inside the first minute, so there is one point.
        EXPECT_EQ(u.Minutes(inst, s.open1 + 59).size(), 1u);
      }
    }
  }
}

TEST_F(QuoteServerUniverse, PreOpenQuoteShowsThePreviousClose) {
  const int64_t now = At(2026, 3, 11, 16, 0);
  Universe u(1, now);
  int checked = 0;
  for (Instrument& inst : u.instruments()) {
    if (u.MarketOf(inst).dirCode != "SHFE") continue;
    // At 16:00 SHFE has moved on to the next trading day, so quotes show nothing traded yet: last
    // equals the previous close, volume and open are 0, and ask is above bid.
    const QuoteRecord q = u.Quote(inst, now);
    EXPECT_EQ(q.values[kLast], inst.prevClose) << inst.code;
    EXPECT_EQ(q.values[kVolume], 0) << inst.code;
    EXPECT_EQ(q.values[kOpen], 0) << inst.code;
    EXPECT_GT(q.values[kAsk1], q.values[kBid1]) << inst.code;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(QuoteServerUniverse, LiveStepsKeepVolumesRisingAndBooksInTicks) {
  const int64_t now = At(2026, 3, 11, 10, 30);
  Universe u(2, now);
  // A fixed seed for Step's random choices, so the counts of trades and book-only steps come out
  // the same every run.
  Rng rng(99);
  int trades = 0, bookOnly = 0;
  for (Instrument& inst : u.instruments()) {
    for (int k = 0; k < 20; ++k) {
      const float volume = inst.quote[kVolume];
      const float bid = inst.quote[kBid1], ask = inst.quote[kAsk1];
      const size_t ticks = inst.ticks.size();
      // Step returns a mask of the quote fields it changed; a trade shows as the last or volume
      // bit.
      const uint32_t mask = u.Step(inst, now + k, rng);
      if (mask & (MaskBit(kLast) | MaskBit(kVolume))) {
        ++trades;
        ASSERT_EQ(inst.ticks.size(), ticks + 1);
        EXPECT_GT(inst.quote[kVolume], volume);
        EXPECT_EQ(inst.ticks.back().time, now + k);
        // The new tick carries the book as it was before this step.
        EXPECT_EQ(inst.ticks.back().bid, bid);
        EXPECT_EQ(inst.ticks.back().ask, ask);
        EXPECT_EQ(inst.ticks.back().volume, inst.quote[kVolume]);
        // Leaving out the best-book bits, a trade's kTradeMask part holds exactly last, volume and
        // interest.
        EXPECT_EQ(mask & kTradeMask & ~kBestBookMask, MaskBit(kLast) | MaskBit(kVolume) | MaskBit(kInterest));
      } else {
        ++bookOnly;
        // Without a trade the full book mask is reported, and neither the ticks nor the volume
        // change.
        EXPECT_EQ(mask, kFullBookMask);
        EXPECT_EQ(inst.ticks.size(), ticks);
        EXPECT_EQ(inst.quote[kVolume], volume);
      }
      // Indices are not held to bid below ask.
      if (inst.kind != kKindIndex) {
        EXPECT_LT(inst.quote[kBid1], inst.quote[kAsk1]) << inst.code;
      }
    }
  }
  EXPECT_GT(trades, 0);
  EXPECT_GT(bookOnly, 0);
}

// The average price of the day is what the day's trades give: the sum of
// price times traded volume over the volume; every trade sends it anew.
TEST_F(QuoteServerUniverse, AveragePriceOfTheDaysTradesGoesWithEveryTrade) {
  const int64_t now = At(2026, 3, 11, 10, 30);
  Universe u(3, now);
  // Tick volumes are cumulative, so each trade's size is the difference from the previous tick;
  // e.g. price 10 at volume 2, then price 13 at volume 3, gives (20 + 13) / 3 = 11.
  auto fromTicks = [](const Instrument& inst) {
    double amount = 0, volume = 0;
    for (const Tick& t : inst.ticks) {
      amount += static_cast<double>(t.price) * (t.volume - volume);
      volume = t.volume;
    }
    return amount / volume;
  };
  Rng rng(5);
  int checked = 0;
  for (Instrument& inst : u.instruments()) {
    if (inst.ticks.empty()) continue;
    SCOPED_TRACE(inst.code);
    EXPECT_NEAR(inst.quote[kAverage], fromTicks(inst), 1e-3 * fromTicks(inst));
    for (int k = 0; k < 10; ++k) {
      const uint32_t mask = u.Step(inst, now + k, rng);
      const bool trade = mask & (MaskBit(kLast) | MaskBit(kVolume));
      // The average bit is set exactly when the step traded.
      EXPECT_EQ((mask & MaskBit(kAverage)) != 0, trade);
    }
    EXPECT_NEAR(inst.quote[kAverage], fromTicks(inst), 1e-3 * fromTicks(inst));
    // A small float tolerance around the day's low and high.
    EXPECT_GE(inst.quote[kAverage], inst.quote[kLow] * 0.9999f);
    EXPECT_LE(inst.quote[kAverage], inst.quote[kHigh] * 1.0001f);
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST_F(QuoteServerUniverse, NewsIdsOfRecentDays) {
  Universe u(1, At(2026, 3, 11, 10, 0));
  ASSERT_FALSE(u.news().empty());
  uint32_t previous = 0;
  for (const NewsEntry& e : u.news()) {
    EXPECT_GT(e.item.id, previous);  // oldest first
    previous = e.item.id;
    // The id divided by 10000 gives a day number, which must lie within the range checked here.
    const uint32_t day = e.item.id / 10000;
    EXPECT_GE(day, 260305u);
    EXPECT_LE(day, 260311u);
    EXPECT_LE(e.item.first.size(), 20u);
    EXPECT_LE(e.item.second.size(), 100u);
    EXPECT_FALSE(e.text.empty());
    // FindNews returns a pointer to the entry inside news() itself.
    EXPECT_EQ(u.FindNews(e.item.id), &e);
  }
  // An id not in the list gives nullptr.
  EXPECT_EQ(u.FindNews(1), nullptr);
  const std::vector<std::string> lines = u.TextLines();
  EXPECT_GT(lines.size(), 1u);
  // Each text line is at most 64 bytes.
  for (const std::string& l : lines) EXPECT_LE(l.size(), 64u);
}

}  // namespace
}  // namespace hx::qs
