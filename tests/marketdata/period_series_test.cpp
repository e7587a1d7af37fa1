// Analysis periods: aggregation, the cached histories, today's bar, the
// intraday and tick series, the real-time trade merge and range figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "marketdata/instrument_store.h"
#include "marketdata/kline.h"
#include "marketdata/period_series.h"
#include "marketdata/series_file.h"
#include "store_fixtures.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::LocalTime;
using Labels = std::vector<std::pair<std::string, int>>;  // (bar time, source bars merged)


// A local time in March 2024 (2024-03-13 is a Wednesday).
int64_t Mar(int d, int h, int mi, int s = 0) { return LocalTime(2024, 3, d, h, mi, s); }
// A day bar's stamp: local midnight of its date.
int64_t DayStamp(int y, int mo, int d) { return LocalTime(y, mo, d, 0, 0); }

// Formats a time as local date and hour:minute, dropping the seconds, so labels built from it
// compare only to the minute.
std::string Clock(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}
// The first ten characters of Clock are "YYYY-MM-DD", the form the day-based cases are written in.
std::string Ymd(int64_t t) { return Clock(t).substr(0, 10); }
// Same as Clock but keeps the seconds, for traces where the second decides the outcome.
std::string ClockS(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The time is cut to the record's 32-bit field. The default volume of 1 lets a merged bar's volume
// count its sources.
KLineRecord Bar(int64_t t, float o, float h, float l, float c, float v = 1, float seventh = 0, uint32_t eighth = 0) {
  return KLineRecord{static_cast<int32_t>(t), o, h, l, c, v, seventh, eighth};
}

// Lets an expectation hold the exact bits that SetEighthFloat writes for a float, instead of a
// value computed here.
uint32_t FloatBits(float f) {
  KLineRecord r;
  r.SetEighthFloat(f);
  return r.eighth;
}
// The checks below take Advancing from the low 16 bits and Declining from the high 16 bits of the
// result.
uint32_t CountBits(uint16_t advancing, uint16_t declining) {
  KLineRecord r;
  r.SetCounts(advancing, declining);
  return r.eighth;
}

// Capacity equals the number of bars, and count is set by hand because the capacity passed to the
// constructor does not fill any bar.
KLineSeries SeriesOf(int period, const std::vector<KLineRecord>& bars) {
  KLineSeries s(period, static_cast<int32_t>(bars.size()));
  std::copy(bars.begin(), bars.end(), s.bars.begin());
  s.count = static_cast<int32_t>(bars.size());
  return s;
}

// Source bars with volume 1 each, so a result bar's volume counts its sources.
KLineSeries Counted(int period, const std::vector<int64_t>& times) {
  // Prices rise by 1 per bar, so a result bar's open shows which source bar began it.
  std::vector<KLineRecord> bars;
  for (size_t i = 0; i < times.size(); ++i) {
    const float p = 100.0f + static_cast<float>(i);
    bars.push_back(Bar(times[i], p, p + 0.5f, p - 0.5f, p, 1));
  }
  return SeriesOf(period, bars);
}

// Each label pairs a bar's time with its volume as an int, which for Counted sources is the number
// of source bars merged.
Labels LabelsOf(const KLineSeries& s, std::string (*format)(int64_t) = Clock) {
  Labels out;
  for (int i = 0; i < s.count; ++i)
    out.emplace_back(format(s.bars[static_cast<size_t>(i)].time), static_cast<int>(s.bars[static_cast<size_t>(i)].volume));
  return out;
}

std::vector<int64_t> TimesOf(const KLineSeries& s) {
  std::vector<int64_t> out;
  for (int i = 0; i < s.count; ++i) out.push_back(s.bars[static_cast<size_t>(i)].time);
  return out;
}

// Compares every field, including the raw bits of eighth, so a bar differing anywhere fails.
auto Fields(const KLineRecord& b) {
  return std::make_tuple(b.time, b.open, b.high, b.low, b.close, b.volume, b.seventh, b.eighth);
}

// Only the four session times are set; every other MarketInfo field keeps its default.
MarketInfo Sessions(int64_t o1, int64_t c1, int64_t o2, int64_t c2) {
  MarketInfo m;
  m.firstOpen = o1;
  m.firstClose = c1;
  m.secondOpen = o2;
  m.secondClose = c2;
  return m;
}
// Sessions of 120 minutes each, 09:30 to 11:30 and 13:00 to 15:00, with a 90-minute break.
MarketInfo DayMarket() { return Sessions(Mar(13, 9, 30), Mar(13, 11, 30), Mar(13, 13, 0), Mar(13, 15, 0)); }
// A 120-minute night session on the 12th, then one unbroken 360-minute day session.
MarketInfo NightMarket() { return Sessions(Mar(12, 21, 0), Mar(12, 23, 0), Mar(13, 9, 0), Mar(13, 15, 0)); }
// The night session runs 330 minutes, across local midnight to 02:30.
MarketInfo PastMidnightMarket() { return Sessions(Mar(12, 21, 0), Mar(13, 2, 30), Mar(13, 9, 0), Mar(13, 15, 0)); }

// A null market gives no session times, which the minute periods treat as having nothing to align
// to (see WithoutSessionsTheSourceStaysUnaligned).
SeriesContext Context(const MarketInfo* m, bool amount = false, bool index = false, PeriodSettings settings = {}) {
  SeriesContext c;
  c.market = m;
  c.seventhIsAmount = amount;
  c.isIndex = index;
  c.settings = settings;
  return c;
}

// multiMinuteCount sets the bar length of kPeriodMinN.
PeriodSettings Minutes(int n) {
  PeriodSettings s;
  s.multiMinuteCount = n;
  return s;
}
// multiDayCount sets the group size of kPeriodDayN.
PeriodSettings Days(int n) {
  PeriodSettings s;
  s.multiDayCount = n;
  return s;
}

// ---- Day-based periods ----

TEST(PeriodAggregation, WeekMonthYearGrouping) {
  struct Case {
    const char* label;
    int period;
    std::vector<int64_t> days;
    Labels want;
  };
  // A week bar is stamped with its newest day. A new week begins when the weekday goes back
  // (Thursday, then Tuesday) or when days lie a week or more apart (Monday, next Monday); Sunday
  // then Monday is one week. Months split by month and year, so January 2023 and January 2024 stay
  // apart.
  const Case cases[] = {
      {"Mon-Fri, then Monday", kPeriodWeek,
       {DayStamp(2024, 3, 4), DayStamp(2024, 3, 5), DayStamp(2024, 3, 6), DayStamp(2024, 3, 7), DayStamp(2024, 3, 8),
        DayStamp(2024, 3, 11), DayStamp(2024, 3, 12)},
       {{"2024-03-08", 5}, {"2024-03-12", 2}}},
      {"Wednesday, Thursday, then Tuesday", kPeriodWeek,
       {DayStamp(2024, 3, 6), DayStamp(2024, 3, 7), DayStamp(2024, 3, 12)},
       {{"2024-03-07", 2}, {"2024-03-12", 1}}},
      {"Sunday then Monday", kPeriodWeek, {DayStamp(2024, 3, 3), DayStamp(2024, 3, 4)}, {{"2024-03-04", 2}}},
      // Weekdays that do not decrease but lie a week or more apart.
      {"Thursday, Friday of the next week", kPeriodWeek, {DayStamp(2024, 3, 7), DayStamp(2024, 3, 15)},
       {{"2024-03-07", 1}, {"2024-03-15", 1}}},
      {"Monday, next Monday", kPeriodWeek, {DayStamp(2024, 3, 4), DayStamp(2024, 3, 11)},
       {{"2024-03-04", 1}, {"2024-03-11", 1}}},
      {"Monday, Friday after a holiday week", kPeriodWeek,
       {DayStamp(2024, 9, 30), DayStamp(2024, 10, 8), DayStamp(2024, 10, 11)},
       {{"2024-09-30", 1}, {"2024-10-11", 2}}},
      {"months", kPeriodMonth,
       {DayStamp(2024, 2, 28), DayStamp(2024, 2, 29), DayStamp(2024, 3, 1), DayStamp(2024, 3, 29),
        DayStamp(2024, 4, 1)},
       {{"2024-02-29", 2}, {"2024-03-29", 2}, {"2024-04-01", 1}}},
      {"same month of the next year", kPeriodMonth, {DayStamp(2023, 1, 16), DayStamp(2024, 1, 15)},
       {{"2023-01-16", 1}, {"2024-01-15", 1}}},
      {"years", kPeriodYear,
       {DayStamp(2023, 12, 29), DayStamp(2024, 1, 2), DayStamp(2024, 12, 31), DayStamp(2025, 1, 2)},
       {{"2023-12-29", 1}, {"2024-12-31", 2}, {"2025-01-02", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Day-based grouping needs no sessions, so no market is given; a count of 0 keeps every result
    // bar.
    auto out = AggregateSeries(Counted(kPeriodDay, c.days), c.period, 0, Context(nullptr));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->period, c.period);
    EXPECT_EQ(LabelsOf(*out, Ymd), c.want);
  }
}

TEST(PeriodAggregation, DayNGroupsFromTheOldestBar) {
  std::vector<int64_t> days;
  for (int d : {4, 5, 6, 7, 8, 11, 12, 13, 14, 15}) days.push_back(DayStamp(2024, 3, d));
  const KLineSeries source = Counted(kPeriodDay, days);
  struct Case {
    int n;
    std::vector<int> groups;
  };
  // Ten bars grouped from the oldest: n = 3 gives 3, 3, 3 and a short newest group of 1; n = 4
  // gives 4, 4, 2; n of 10 or more gives one group; n below 1 gives one bar per day.
  const Case cases[] = {
      {3, {3, 3, 3, 1}}, {4, {4, 4, 2}}, {10, {10}}, {25, {10}},
      {1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      // Below 1: day by day.
      {0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, {-2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    auto out = AggregateSeries(source, kPeriodDayN, 0, Context(nullptr, false, false, Days(c.n)));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->period, kPeriodDayN);
    Labels want;
    size_t first = 0;
    // Each group's label is its newest source bar and its volume counts its sources.
    for (int g : c.groups) {
      const KLineRecord& last = source.bars[first + static_cast<size_t>(g) - 1];
      want.emplace_back(Ymd(last.time), g);
      first += static_cast<size_t>(g);
    }
    EXPECT_EQ(LabelsOf(*out, Ymd), want);
    // Each group opens with its oldest bar.
    first = 0;
    // Counted prices rise by 1 per bar, so an equal open proves the group began at its oldest
    // source.
    for (int i = 0; i < out->count && i < static_cast<int>(c.groups.size()); ++i) {
      EXPECT_EQ(out->bars[static_cast<size_t>(i)].open, source.bars[first].open) << i;
      first += static_cast<size_t>(c.groups[static_cast<size_t>(i)]);
    }
  }
}

TEST(PeriodAggregation, MergedDayBarFields) {
  // Monday to Wednesday of one week, month and year: one bar in every period.
  const int64_t mon = DayStamp(2024, 3, 4), tue = DayStamp(2024, 3, 5), wed = DayStamp(2024, 3, 6);
  struct Variant {
    const char* label;
    bool amount, index;
    uint32_t e0, e1, e2, eighth;
    float seventh;
  };
  // Expected merge: time of Wednesday, open 10, high 15, low 8, close 13, volume 600. The seventh
  // is the last 4000 for open interest and 1000 + 2000 + 4000 = 7000 for an amount. The eighth
  // sums either way: 1.5 + 2.25 + 4.0 = 7.75 as floats, or the counts 300 + 400 + 50 = 750 and 200
  // + 100 + 60 = 360.
  const Variant variants[] = {
      {"open interest", false, false, FloatBits(1.5f), FloatBits(2.25f), FloatBits(4.0f), FloatBits(7.75f), 4000},
      {"amount", true, false, FloatBits(1.5f), FloatBits(2.25f), FloatBits(4.0f), FloatBits(7.75f), 7000},
      {"index", false, true, CountBits(300, 200), CountBits(400, 100), CountBits(50, 60), CountBits(750, 360), 4000},
      {"index with amount", true, true, CountBits(300, 200), CountBits(400, 100), CountBits(50, 60),
       CountBits(750, 360), 7000},
  };
  for (const Variant& v : variants) {
    const KLineSeries source = SeriesOf(kPeriodDay, {Bar(mon, 10, 12, 9, 11, 100, 1000, v.e0),
                                                     Bar(tue, 11, 15, 10, 14, 200, 2000, v.e1),
                                                     Bar(wed, 14, 14.5f, 8, 13, 300, 4000, v.e2)});
    for (int period : {kPeriodWeek, kPeriodMonth, kPeriodYear, kPeriodDayN}) {
      SCOPED_TRACE(std::string(v.label) + ", period " + std::to_string(period));
      auto out = AggregateSeries(source, period, 0, Context(nullptr, v.amount, v.index, Days(3)));
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(out->count, 1);
      EXPECT_EQ(Fields(out->bars[0]), Fields(Bar(wed, 10, 15, 8, 13, 600, v.seventh, v.eighth)));
    }
  }
}

// An index's two counts are 16 bits each: a sum beyond them stays at the top.
TEST(PeriodAggregation, IndexCountsStopAtTheirLargestValue) {
  struct Case {
    const char* label;
    int period;
    KLineSeries source;
    uint32_t eighth;
  };
  std::vector<KLineRecord> days, minutes;
  // 300 bars of (400, 100): advancing would total 120000 and stops at 65535, while declining
  // totals 30000 and fits. All 300 days fall in 2024, so Year gives one bar.
  for (int i = 0; i < 300; ++i) days.push_back(Bar(DayStamp(2024, 1, 1) + 86400LL * i, 10, 11, 9, 10, 1, 0, CountBits(400, 100)));
  // Twelve 5-minute bars from 09:35 to 10:30 fill the first 60-minute bar from the 09:30 open: 12
  // × 6000 = 72000 stops at 65535, and 12 × 5000 = 60000 fits.
  for (int i = 0; i < 12; ++i) minutes.push_back(Bar(Mar(13, 9, 35) + 300LL * i, 10, 11, 9, 10, 1, 0, CountBits(6000, 5000)));
  const MarketInfo m = DayMarket();
  const Case cases[] = {
      {"a year of 300 days", kPeriodYear, SeriesOf(kPeriodDay, days), CountBits(65535, 30000)},
      {"300 days as one", kPeriodDayN, SeriesOf(kPeriodDay, days), CountBits(65535, 30000)},
      {"an hour of 5-minute bars", kPeriodMin60, SeriesOf(kPeriodMin5, minutes), CountBits(65535, 60000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Days(300) makes the whole DayN source one group; the market is used by the minute case.
    auto out = AggregateSeries(c.source, c.period, 0, Context(&m, false, true, Days(300)));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->count, 1);
    EXPECT_EQ(out->bars[0].Advancing(), c.eighth & 0xFFFF);
    EXPECT_EQ(out->bars[0].Declining(), c.eighth >> 16);
  }
}

// ---- Minute periods ----

struct MinuteCase {
  const char* label;
  MarketInfo market;
  int sourcePeriod, period, multiMinute;
  std::vector<int64_t> sources;
  Labels want;
};

// Sources come from Counted, so each expected label's number is how many source bars merged into
// that result bar.
void CheckMinuteCases(const std::vector<MinuteCase>& cases) {
  for (const MinuteCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = AggregateSeries(Counted(c.sourcePeriod, c.sources), c.period, 0,
                               Context(&c.market, false, false, Minutes(c.multiMinute)));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->period, c.period);
    EXPECT_EQ(LabelsOf(*out), c.want);
  }
}

std::vector<int64_t> At13(const std::vector<std::pair<int, int>>& hm) {
  std::vector<int64_t> out;
  for (auto [h, m] : hm) out.push_back(Mar(13, h, m));
  return out;
}

TEST(PeriodMinuteBars, DayMarketBarEnds) {
  const MarketInfo from0930 = DayMarket();
  const MarketInfo from0900 = Sessions(Mar(13, 9, 0), Mar(13, 11, 30), Mar(13, 13, 0), Mar(13, 15, 0));
  // A source joins the current bar while its time is not past that bar's end; otherwise it starts
  // a new bar. Example: 09:25 starts a bar ending at 09:30, and the source stamped 09:30 joins it.
  // For 45 minutes from 09:00 the grid is 09:45, 10:30, 11:15, 12:00; 12:00 lies in the break and
  // moves by 90 minutes to 13:30, so 11:20, 11:30, 13:05 and 13:30 make one bar of 4.
  CheckMinuteCases({
      {"15 from 5-minute bars", from0930, kPeriodMin5, kPeriodMin15, 20,
       At13({{9, 35}, {9, 40}, {9, 45}, {9, 50}}),
       {{"2024-03-13 09:45", 3}, {"2024-03-13 10:00", 1}}},
      {"a bar before the open ends at the open", from0930, kPeriodMin5, kPeriodMin15, 20,
       At13({{9, 25}, {9, 30}, {9, 35}}),
       {{"2024-03-13 09:30", 2}, {"2024-03-13 09:45", 1}}},
      // 120 minutes are a whole number of hours: the afternoon counts from 13:00.
      {"60, second session aligned", from0930, kPeriodMin5, kPeriodMin60, 20,
       At13({{9, 35}, {10, 30}, {10, 35}, {11, 30}, {13, 5}, {14, 0}, {14, 5}, {15, 0}}),
       {{"2024-03-13 10:30", 2}, {"2024-03-13 11:30", 2}, {"2024-03-13 14:00", 2}, {"2024-03-13 15:00", 2}}},
      {"3 from 1-minute bars over the break", from0930, kPeriodMin1, kPeriodMin3, 20,
       At13({{9, 31}, {9, 32}, {9, 33}, {9, 34}, {11, 28}, {11, 30}, {13, 1}, {13, 3}, {13, 4}}),
       {{"2024-03-13 09:33", 3}, {"2024-03-13 09:36", 1}, {"2024-03-13 11:30", 2}, {"2024-03-13 13:03", 2},
        {"2024-03-13 13:06", 1}}},
      // 150 minutes are no multiple of 45: one grid from 09:00; 12:00 lies in
      // the break and moves by its 90 minutes.
      {"45 from 09:00, break move", from0900, kPeriodMin5, kPeriodMinN, 45,
       At13({{9, 5}, {9, 45}, {9, 50}, {10, 30}, {10, 35}, {11, 15}, {11, 20}, {11, 30}, {13, 5}, {13, 30},
             {13, 35}, {14, 15}, {14, 20}, {15, 0}}),
       {{"2024-03-13 09:45", 2}, {"2024-03-13 10:30", 2}, {"2024-03-13 11:15", 2}, {"2024-03-13 13:30", 4},
        {"2024-03-13 14:15", 2}, {"2024-03-13 15:00", 2}}},
      // From 09:30 the grid is 10:15, 11:00, 11:45 (moved to 13:15), 14:00,
      // 14:45, 15:30 (cut to the close).
      {"45 from 09:30, break move and close", from0930, kPeriodMin5, kPeriodMinN, 45,
       At13({{9, 35}, {10, 15}, {10, 20}, {11, 0}, {11, 5}, {11, 30}, {13, 5}, {13, 15}, {13, 20}, {14, 0},
             {14, 5}, {14, 45}, {14, 50}, {15, 0}}),
       {{"2024-03-13 10:15", 2}, {"2024-03-13 11:00", 2}, {"2024-03-13 13:15", 4}, {"2024-03-13 14:00", 2},
        {"2024-03-13 14:45", 2}, {"2024-03-13 15:00", 2}}},
      {"30 from 5-minute bars", from0930, kPeriodMin5, kPeriodMin30, 20,
       At13({{9, 35}, {10, 0}, {10, 5}, {11, 25}, {11, 30}, {13, 5}, {13, 30}, {13, 35}}),
       {{"2024-03-13 10:00", 2}, {"2024-03-13 10:30", 1}, {"2024-03-13 11:30", 2}, {"2024-03-13 13:30", 2},
        {"2024-03-13 14:00", 1}}},
      // A bar that starts on a grid point ends there: 11:30 stays in the
      // morning instead of joining the afternoon.
      {"lone bar on a grid point", from0930, kPeriodMin5, kPeriodMin30, 20, At13({{10, 5}, {11, 30}, {13, 5}}),
       {{"2024-03-13 10:30", 1}, {"2024-03-13 11:30", 1}, {"2024-03-13 13:30", 1}}},
  });
}

// Source bars are stamped by their end, so after a gap a bar stamped on a grid
// point closes the result bar ending there, not the next one.
TEST(PeriodMinuteBars, BarsAfterAGapEndAtTheirOwnGridPoint) {
  const MarketInfo from0930 = DayMarket();
  // Traced for 3 minutes: 09:31 and 09:32 end at 09:33. 09:36 lies past that end and on a grid
  // point, so it ends at 09:36 alone rather than at 09:39. 09:37 to 09:39 end at 09:39, and 09:40
  // starts the bar ending at 09:42.
  CheckMinuteCases({
      {"3: the trades of 09:33-09:36 end at 09:36", from0930, kPeriodMin1, kPeriodMin3, 20,
       At13({{9, 31}, {9, 32}, {9, 36}, {9, 37}, {9, 38}, {9, 39}, {9, 40}}),
       {{"2024-03-13 09:33", 2}, {"2024-03-13 09:36", 1}, {"2024-03-13 09:39", 3}, {"2024-03-13 09:42", 1}}},
      {"60: morning and afternoon grid points", from0930, kPeriodMin5, kPeriodMin60, 20,
       At13({{10, 30}, {14, 0}, {15, 0}}),
       {{"2024-03-13 10:30", 1}, {"2024-03-13 14:00", 1}, {"2024-03-13 15:00", 1}}},
      // The grid point 11:00 is no longer pushed to 11:45 and across the break.
      {"45: before the break", from0930, kPeriodMin5, kPeriodMinN, 45, At13({{9, 35}, {11, 0}, {11, 5}, {13, 5}}),
       {{"2024-03-13 10:15", 1}, {"2024-03-13 11:00", 1}, {"2024-03-13 13:15", 2}}},
      {"45: before the close", from0930, kPeriodMin5, kPeriodMinN, 45, At13({{13, 5}, {14, 45}, {15, 0}}),
       {{"2024-03-13 13:15", 1}, {"2024-03-13 14:45", 1}, {"2024-03-13 15:00", 1}}},
      // Before the open the grid runs on from the day before; a bar stamped
      // at the open itself still goes into the first bar of the day.
      {"15: before and at the open", from0930, kPeriodMin5, kPeriodMin15, 20,
       {Mar(12, 15, 0), Mar(13, 9, 15), Mar(13, 9, 30), Mar(13, 9, 35)},
       {{"2024-03-12 15:00", 1}, {"2024-03-13 09:15", 1}, {"2024-03-13 09:45", 2}}},
      // On a one-minute grid every bar starts on a grid point.
      {"1: the 1-minute bars as they are", from0930, kPeriodMin1, kPeriodMinN, 1,
       At13({{9, 31}, {9, 32}, {9, 33}, {11, 30}, {13, 1}}),
       {{"2024-03-13 09:31", 1}, {"2024-03-13 09:32", 1}, {"2024-03-13 09:33", 1}, {"2024-03-13 11:30", 1},
        {"2024-03-13 13:01", 1}}},
  });
}

// Seconds since local midnight, so t minus this value is the local midnight of t's date.
int64_t LocalSecondOfDay(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// The end of a day-session market's bar as first written: the first grid
// point strictly after the stamp, then the second-session, break and close
// corrections.
int64_t FirstWrittenEnd(const MarketInfo& m, int minutes, int64_t t) {
  // len is the bar length in seconds, s the second of the day and d that day's midnight.
  const int64_t len = minutes * 60LL, s = LocalSecondOfDay(t), d = t - s;
  const int64_t o1 = LocalSecondOfDay(m.firstOpen), c1 = LocalSecondOfDay(m.firstClose);
  const int64_t o2 = LocalSecondOfDay(m.secondOpen), c2 = LocalSecondOfDay(m.secondClose);
  // The first grid point strictly after s, counted from o1; before o1 the grid is counted from the
  // day before's o1. Example: o1 09:30, 15 minutes, s 09:35 gives 09:45, and s exactly 09:45 gives
  // 10:00.
  int64_t e = s >= o1 ? d + o1 + len * ((s - o1) / len + 1) : d - 86400 + o1 + len * ((s + 86400 - o1) / len + 1);
  // When the first session is a whole number of bars, a stamp after the second open restarts the
  // grid from o2.
  if ((c1 - o1) % len == 0 && s > o2) e = d + o2 + len * ((s - o2) / len + 1);
  // An end inside the break moves later by the break's length.
  if (LocalSecondOfDay(e) > c1 && LocalSecondOfDay(e) < o2) e += o2 - c1;
  // An end past the second close is cut to the close.
  if (LocalSecondOfDay(e) > c2) e = d + c2;
  return e;
}

// Over unbroken sessions a new bar starts on a grid point only for a length of
// one minute or one that divides the break and a minute (7 or 13 for a break
// of 90 minutes), so for every other length the bars stay those of the first
// written rule: only bars after gaps move.
TEST(PeriodMinuteBars, UnbrokenSessionsKeepTheirBars) {
  // Breaks of 90, 120 and 90 minutes with opens at 09:30, 09:00 and 09:15, so the grids fall
  // differently against the sessions.
  const MarketInfo markets[] = {
      DayMarket(),
      Sessions(Mar(13, 9, 0), Mar(13, 11, 30), Mar(13, 13, 30), Mar(13, 15, 0)),
      Sessions(Mar(13, 9, 15), Mar(13, 11, 30), Mar(13, 13, 0), Mar(13, 15, 15)),
  };
  for (const MarketInfo& m : markets) {
    SCOPED_TRACE("sessions from " + Clock(m.firstOpen));
    // A week of whole sessions and the Monday after the weekend.
    std::vector<int64_t> min1, min5;
    for (int day : {11, 12, 13, 14, 15, 18}) {
      // Whole days between the 13th and the given day, so each day's sessions are the market's own
      // times moved to that date.
      const int64_t shift = Mar(day, 0, 0) - Mar(13, 0, 0);
      for (auto [open, close] : {std::pair{m.firstOpen, m.firstClose}, std::pair{m.secondOpen, m.secondClose}}) {
        // One bar stamped at the end of every minute of each session, from open + 1 minute to the
        // close; the next line does the same every 5 minutes.
        for (int64_t t = open + 60; t <= close; t += 60) min1.push_back(t + shift);
        for (int64_t t = open + 300; t <= close; t += 300) min5.push_back(t + shift);
      }
    }
    struct Period {
      int period, minutes;
    };
    const Period periods[] = {{kPeriodMin3, 3},  {kPeriodMin15, 15}, {kPeriodMin30, 30}, {kPeriodMin60, 60},
                              {kPeriodMinN, 2},  {kPeriodMinN, 4},   {kPeriodMinN, 5},   {kPeriodMinN, 10},
                              {kPeriodMinN, 20}, {kPeriodMinN, 45},  {kPeriodMinN, 60},  {kPeriodMinN, 90},
                              {kPeriodMinN, 120}, {kPeriodMinN, 240}};
    for (const Period& p : periods) {
      SCOPED_TRACE("period " + std::to_string(p.period) + ", " + std::to_string(p.minutes) + " minutes");
      // Whether a period is built from 5-minute or 1-minute bars is asked of the code under test,
      // so the expectation uses the same source it does.
      const bool fromMin5 = SourcePeriodOf(p.period) == kPeriodMin5;
      const std::vector<int64_t>& times = fromMin5 ? min5 : min1;
      Labels want;
      int64_t end = 0;
      for (int64_t t : times) {
        // Builds the expectation by the first-written rule: a source not past the current end
        // joins it, otherwise FirstWrittenEnd fixes a new bar's end. Whole sessions leave no gaps,
        // so this must match the output for every length.
        if (!want.empty() && t <= end) {
          ++want.back().second;
        } else {
          end = FirstWrittenEnd(m, p.minutes, t);
          want.emplace_back(Clock(end), 1);
        }
      }
      auto out = AggregateSeries(Counted(fromMin5 ? kPeriodMin5 : kPeriodMin1, times), p.period, 0,
                                 Context(&m, false, false, Minutes(p.minutes)));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(LabelsOf(*out), want);
    }
  }
}

TEST(PeriodMinuteBars, MultiMinuteCountBelowOneActsAsOne) {
  const MarketInfo m = DayMarket();
  const KLineSeries source = Counted(kPeriodMin1, At13({{9, 31}, {9, 32}, {9, 33}, {11, 30}, {13, 1}, {13, 2}}));
  // The reference output for a length of 1, which counts of 0 and -5 must reproduce.
  auto one = AggregateSeries(source, kPeriodMinN, 0, Context(&m, false, false, Minutes(1)));
  ASSERT_NE(one, nullptr);
  for (int n : {0, -5}) {
    SCOPED_TRACE(n);
    auto out = AggregateSeries(source, kPeriodMinN, 0, Context(&m, false, false, Minutes(n)));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(LabelsOf(*out), LabelsOf(*one));
  }
}

TEST(PeriodMinuteBars, MergedMinuteBarFields) {
  const MarketInfo m = DayMarket();
  struct Variant {
    const char* label;
    bool amount, index;
    uint32_t e0, e1, e2, eighth;
    float seventh;  // of the first result bar
  };
  // On the 15-minute grid from 09:30, sources 09:35 to 09:45 make one bar: open 10, high 13, low
  // 8.5, close 9, volume 5 + 6 + 7 = 18; the amount sums 100 + 90 + 95 = 285. The eighth sums as
  // floats (0.5 + 1.25 + 2.0 = 3.75) or as counts (111, 222).
  const Variant variants[] = {
      // Open interest is a level: the last source bar's stands.
      {"open interest", false, false, FloatBits(0.5f), FloatBits(1.25f), FloatBits(2.0f), FloatBits(3.75f), 95},
      // An amount adds up, as in the day-based periods.
      {"amount", true, false, FloatBits(0.5f), FloatBits(1.25f), FloatBits(2.0f), FloatBits(3.75f), 285},
      {"index", false, true, CountBits(10, 20), CountBits(1, 2), CountBits(100, 200), CountBits(111, 222), 95},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.label);
    const KLineSeries source = SeriesOf(kPeriodMin5, {Bar(Mar(13, 9, 35), 10, 12, 9, 11, 5, 100, v.e0),
                                                      Bar(Mar(13, 9, 40), 11, 13, 10.5f, 12, 6, 90, v.e1),
                                                      Bar(Mar(13, 9, 45), 12, 12.5f, 8.5f, 9, 7, 95, v.e2),
                                                      Bar(Mar(13, 9, 50), 9, 9.5f, 8, 8.5f, 8, 96, v.e0)});
    // Default settings suffice because kPeriodMin15 has a fixed length.
    auto out = AggregateSeries(source, kPeriodMin15, 0, Context(&m, v.amount, v.index));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->count, 2);
    EXPECT_EQ(Fields(out->bars[0]), Fields(Bar(Mar(13, 9, 45), 10, 13, 8.5f, 9, 18, v.seventh, v.eighth)));
    // The lone 09:50 source becomes the 10:00 bar with its own fields unchanged.
    EXPECT_EQ(Fields(out->bars[1]), Fields(Bar(Mar(13, 10, 0), 9, 9.5f, 8, 8.5f, 8, 96, v.e0)));
  }
}

TEST(PeriodMinuteBars, WithoutSessionsTheSourceStaysUnaligned) {
  const KLineSeries source = SeriesOf(
      kPeriodMin5, {Bar(Mar(13, 9, 35), 10, 12, 9, 11, 5, 100, 7), Bar(Mar(13, 9, 40), 11, 13, 10, 12, 6, 90, 8),
                    Bar(Mar(13, 9, 45), 12, 13, 8, 9, 7, 95, 9)});
  for (int period : {kPeriodMin15, kPeriodMin30, kPeriodMin60, kPeriodMinN}) {
    SCOPED_TRACE(period);
    // With no market every minute period returns the source bars field for field, and only the
    // period changes.
    auto out = AggregateSeries(source, period, 0, Context(nullptr));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->period, period);
    ASSERT_EQ(out->count, source.count);
    for (int i = 0; i < source.count; ++i)
      EXPECT_EQ(Fields(out->bars[static_cast<size_t>(i)]), Fields(source.bars[static_cast<size_t>(i)])) << i;
  }
}

TEST(PeriodAggregation, SamePeriodCopiesTheNewestBars) {
  const KLineSeries source = Counted(kPeriodDay, {DayStamp(2024, 3, 4), DayStamp(2024, 3, 5), DayStamp(2024, 3, 6),
                                                  DayStamp(2024, 3, 7)});
  struct Case {
    int n;
    std::vector<int64_t> want;
  };
  const std::vector<int64_t> all = TimesOf(source);
  // Returning the same period copies the newest n bars; 0 or any n at or above the count returns
  // all four.
  const Case cases[] = {{0, all}, {4, all}, {9, all}, {2, {all[2], all[3]}}, {1, {all[3]}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    auto out = AggregateSeries(source, kPeriodDay, c.n, Context(nullptr));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->period, kPeriodDay);
    EXPECT_EQ(TimesOf(*out), c.want);
  }
  // An empty source still yields a series, with count 0, rather than a null pointer.
  auto empty = AggregateSeries(KLineSeries(kPeriodDay, 0), kPeriodWeek, 0, Context(nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0);
}

// ---- Night markets ----

TEST(PeriodNightMarket, BarEndsPerSession) {
  // Each session uses its own grid. For 45 minutes at night the grid is 21:45, 22:30 and 23:15 cut
  // to 23:00, and the day session counts again from 09:00. Past midnight at 60 minutes: 23:59 ends
  // at 00:00 and the 00:00 source joins it; 02:01 ends at the 02:30 close and the 02:30 source
  // joins that bar.
  CheckMinuteCases({
      {"night 21:00-23:00, 45", NightMarket(), kPeriodMin1, kPeriodMinN, 45,
       {Mar(12, 21, 1), Mar(12, 21, 45), Mar(12, 21, 46), Mar(12, 22, 31), Mar(12, 23, 0), Mar(13, 9, 1),
        Mar(13, 14, 15), Mar(13, 14, 16), Mar(13, 15, 0)},
       {{"2024-03-12 21:45", 2}, {"2024-03-12 22:30", 1}, {"2024-03-12 23:00", 2}, {"2024-03-13 09:45", 1},
        {"2024-03-13 14:15", 1}, {"2024-03-13 15:00", 2}}},
      {"night 21:00-23:00, 60 from 5-minute bars", NightMarket(), kPeriodMin5, kPeriodMin60, 20,
       {Mar(12, 21, 5), Mar(12, 22, 0), Mar(12, 22, 5), Mar(12, 23, 0), Mar(13, 9, 5), Mar(13, 10, 0),
        Mar(13, 14, 5), Mar(13, 15, 0)},
       {{"2024-03-12 22:00", 2}, {"2024-03-12 23:00", 2}, {"2024-03-13 10:00", 2}, {"2024-03-13 15:00", 2}}},
      // A bar stamped at the open (an opening auction) still ends a step later.
      {"bars stamped at the opens", NightMarket(), kPeriodMin1, kPeriodMinN, 45,
       {Mar(12, 21, 0), Mar(12, 21, 1), Mar(13, 9, 0), Mar(13, 9, 1)},
       {{"2024-03-12 21:45", 2}, {"2024-03-13 09:45", 2}}},
      // An 08:30 open is no day-session market: each session on its own grid.
      {"first open at 08:30", Sessions(Mar(13, 8, 30), Mar(13, 11, 30), Mar(13, 13, 0), Mar(13, 15, 0)), kPeriodMin1,
       kPeriodMin60, 20, {Mar(13, 8, 31), Mar(13, 10, 31), Mar(13, 11, 30), Mar(13, 13, 1), Mar(13, 14, 1)},
       {{"2024-03-13 09:30", 1}, {"2024-03-13 11:30", 2}, {"2024-03-13 14:00", 1}, {"2024-03-13 15:00", 1}}},
      {"night past midnight, 60", PastMidnightMarket(), kPeriodMin1, kPeriodMinN, 60,
       {Mar(12, 21, 1), Mar(12, 23, 59), Mar(13, 0, 0), Mar(13, 0, 1), Mar(13, 2, 1), Mar(13, 2, 30), Mar(13, 9, 1),
        Mar(13, 15, 0)},
       {{"2024-03-12 22:00", 1}, {"2024-03-13 00:00", 2}, {"2024-03-13 01:00", 1}, {"2024-03-13 02:30", 2},
        {"2024-03-13 10:00", 1}, {"2024-03-13 15:00", 1}}},
  });
}

struct SessionSpan {
  int64_t open, close;
};

// Full sessions of 1-minute bars over two trading days, with a weekend.
void CheckNightBars(const MarketInfo& market, const std::vector<SessionSpan>& sessions) {
  std::vector<int64_t> times;
  std::vector<size_t> sessionOf;
  // sessionOf[j] records which session the j-th source belongs to.
  for (size_t k = 0; k < sessions.size(); ++k)
    for (int64_t t = sessions[k].open + 60; t <= sessions[k].close; t += 60) {
      times.push_back(t);
      sessionOf.push_back(k);
    }
  const KLineSeries source = Counted(kPeriodMin1, times);
  for (int len : {1, 3, 7, 15, 20, 30, 45, 60, 90, 240}) {
    SCOPED_TRACE("L = " + std::to_string(len));
    const int64_t step = len * 60LL;
    auto out = AggregateSeries(source, len == 3 ? kPeriodMin3 : kPeriodMinN, 0,
                               Context(&market, false, false, Minutes(len)));
    ASSERT_NE(out, nullptr);
    // next walks the sources in order; each bar's volume tells how many of them it took.
    size_t next = 0;
    for (int i = 0; i < out->count; ++i) {
      const KLineRecord& b = out->bars[static_cast<size_t>(i)];
      SCOPED_TRACE(Clock(b.time));
      if (i > 0) {
        EXPECT_GT(b.time, out->bars[static_cast<size_t>(i - 1)].time);
      }
      ASSERT_GE(b.volume, 1.0f);
      ASSERT_LT(next, times.size());
      // The session of the bar's first source.
      const SessionSpan& s = sessions[sessionOf[next]];
      // On the session's own grid, cut at its close.
      EXPECT_LE(b.time, s.close);
      // The bar's time lies on its session's grid counted from that session's open, or else is
      // that session's close.
      EXPECT_TRUE((b.time - s.open) % step == 0 || b.time == s.close);
      // Every source a bar takes shares the session of the bar's first source, and lies at or
      // before the bar's time and less than one bar length before it.
      for (int k = 0; k < static_cast<int>(b.volume) && next < times.size(); ++k, ++next) {
        EXPECT_EQ(sessionOf[next], sessionOf[next - static_cast<size_t>(k)]) << Clock(times[next]);
        EXPECT_LE(times[next], b.time) << Clock(times[next]);
        EXPECT_GT(times[next], b.time - step) << Clock(times[next]);
      }
    }
    // Every source is taken by exactly one bar.
    EXPECT_EQ(next, times.size());
  }
}

TEST(PeriodNightMarket, EveningNightSessionGivesSoundBars) {
  // Friday's night session is followed by Monday's day session.
  CheckNightBars(NightMarket(), {{Mar(14, 21, 0), Mar(14, 23, 0)},
                                 {Mar(15, 9, 0), Mar(15, 15, 0)},
                                 {Mar(15, 21, 0), Mar(15, 23, 0)},
                                 {Mar(18, 9, 0), Mar(18, 15, 0)}});
}

TEST(PeriodNightMarket, PastMidnightNightSessionGivesSoundBars) {
  CheckNightBars(PastMidnightMarket(), {{Mar(14, 21, 0), Mar(15, 2, 30)},
                                        {Mar(15, 9, 0), Mar(15, 15, 0)},
                                        {Mar(15, 21, 0), Mar(16, 2, 30)},
                                        {Mar(18, 9, 0), Mar(18, 15, 0)}});
}

// ---- The store: cached histories and today's bar ----

class PeriodStore : public testing::Test {
 protected:
  // The store is rooted in the temporary directory, and root is declared before store so that root
  // exists when store is built.
  PeriodStore() : store(AppPaths::UnderRoot(root.path())) {}

  MarketInfo& AddMarket(const MarketInfo& sessions, const std::string& dirCode) {
    auto m = std::make_unique<MarketInfo>(sessions);
    // A market's index is its position in the store, and marketCount is kept equal to the size.
    m->index = static_cast<uint8_t>(store.markets.size());
    m->dirCode = dirCode;
    store.markets.push_back(std::move(m));
    store.marketCount = static_cast<int>(store.markets.size());
    return *store.markets.back();
  }

  // `market` none: an instrument no market lists.
  InstrumentInfo& AddInstrument(MarketInfo* market, unsigned kind, const std::string& code) {
    auto inst = std::make_unique<InstrumentInfo>();
    // Index 9 names no market the fixture adds.
    const unsigned index = market ? market->index : 9u;
    // Top byte is the market index, the next byte the kind, and the low bits a serial from 1; the
    // first instrument of market 0 with kind 0 gets key 0x00000001.
    inst->key = (index << 24) | (kind << 16) | static_cast<unsigned>(store.instruments.size() + 1);
    inst->SetCode(code);
    if (market) market->instruments.push_back(inst.get());
    store.instruments.push_back(std::move(inst));
    store.instrumentCount = static_cast<int>(store.instruments.size());
    return *store.instruments.back();
  }

  void Save(const InstrumentInfo& inst, const KLineSeries& s) {
    const std::string path = SeriesPath(store, inst, s.period);
    // A failed assertion here leaves only this helper, not the test, so the callers run on even
    // after it.
    ASSERT_FALSE(path.empty());
    // The parent directories are made here before SaveSeries writes the file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(SaveSeries(path, s));
  }

  static void SetQuote(InstrumentInfo& inst, int64_t time, float open, float high, float low, float last,
                       float volume, float seventh) {
    inst.quoteTime = static_cast<int32_t>(time);
    inst.quote[kFieldOpen] = open;
    inst.quote[kFieldHigh] = high;
    inst.quote[kFieldLow] = low;
    inst.quote[kFieldLast] = last;
    inst.quote[kFieldVolume] = volume;
    // The seventh value of a quote is read from the open interest field.
    inst.quote[kFieldOpenInterest] = seventh;
  }

  test::TempDir root;
  InstrumentStore store;
};

// Ten trading days, Monday 2024-02-26 to Friday 2024-03-08.
std::vector<int64_t> TenDays() {
  std::vector<int64_t> out;
  for (auto [mo, d] : std::vector<std::pair<int, int>>{{2, 26}, {2, 27}, {2, 28}, {2, 29}, {3, 1}, {3, 4}, {3, 5},
                                                      {3, 6}, {3, 7}, {3, 8}})
    out.push_back(DayStamp(2024, mo, d));
  return out;
}

// Histories told apart by their volumes: 1 per 1-minute bar, 10 per
// 5-minute bar, 100 per day bar.
struct Histories {
  KLineSeries min1, min5, day;
  Histories() {
    std::vector<KLineRecord> b1, b5, bd;
    // Ten 1-minute bars ending 09:31 to 09:40.
    for (int i = 0; i < 10; ++i) b1.push_back(Bar(Mar(13, 9, 31 + i), 100.0f + i, 101.0f + i, 99.0f + i, 100.5f + i, 1, 500.0f + i));
    // Twelve 5-minute bars ending 09:35 to 10:30.
    for (int i = 0; i < 12; ++i)
      b5.push_back(Bar(Mar(13, 9, 35) + 300LL * i, 200.0f + i, 201.0f + i, 199.0f + i, 200.5f + i, 10, 600.0f + i));
    const std::vector<int64_t> days = TenDays();
    for (size_t i = 0; i < days.size(); ++i) {
      const float p = 300.0f + static_cast<float>(i);
      bd.push_back(Bar(days[i], p, p + 1, p - 1, p + 0.5f, 100, 700.0f + static_cast<float>(i), FloatBits(2.0f)));
    }
    min1 = SeriesOf(kPeriodMin1, b1);
    min5 = SeriesOf(kPeriodMin5, b5);
    day = SeriesOf(kPeriodDay, bd);
  }
};

TEST_F(PeriodStore, LoadPeriodSeriesSourceAndRecentCount) {
  MarketInfo& dl = AddMarket(DayMarket(), "DL");
  InstrumentInfo& inst = AddInstrument(&dl, 0, "m2409");
  const Histories h;
  Save(inst, h.min1);
  Save(inst, h.min5);
  Save(inst, h.day);
  auto day = [](int mo, int d) { return Clock(DayStamp(2024, mo, d)); };
  auto at = [](int hh, int mm) { return Clock(Mar(13, hh, mm)); };
  Labels allDays;
  for (int64_t t : TenDays()) allDays.emplace_back(Clock(t), 100);
  struct Case {
    const char* label;
    int period, recent, multiMinute, multiDay, wantPeriod;
    Labels want;
  };
  // Derived periods ignore the count. Min3 from the ten 1-minute bars gives 3, 3, 3, 1; Min15 from
  // twelve 5-minute bars gives four bars of 30. Week splits at the weekend (500 each); Month gives
  // February 26 to 29 (400) and March 1 to 8 (600). DayN of 3 groups from the oldest day. Periods
  // 0, 15 and -1 fall back to day bars.
  const std::vector<Case> cases = {
      {"Min1, all", kPeriodMin1, 0, 20, 3, kPeriodMin1,
       {{at(9, 31), 1}, {at(9, 32), 1}, {at(9, 33), 1}, {at(9, 34), 1}, {at(9, 35), 1}, {at(9, 36), 1},
        {at(9, 37), 1}, {at(9, 38), 1}, {at(9, 39), 1}, {at(9, 40), 1}}},
      {"Min1, newest 3", kPeriodMin1, 3, 20, 3, kPeriodMin1, {{at(9, 38), 1}, {at(9, 39), 1}, {at(9, 40), 1}}},
      {"Min1, more than stored", kPeriodMin1, 50, 20, 3, kPeriodMin1,
       {{at(9, 31), 1}, {at(9, 32), 1}, {at(9, 33), 1}, {at(9, 34), 1}, {at(9, 35), 1}, {at(9, 36), 1},
        {at(9, 37), 1}, {at(9, 38), 1}, {at(9, 39), 1}, {at(9, 40), 1}}},
      {"Min3 from 1-minute, count ignored", kPeriodMin3, 2, 20, 3, kPeriodMin3,
       {{at(9, 33), 3}, {at(9, 36), 3}, {at(9, 39), 3}, {at(9, 42), 1}}},
      {"MinN of 10 from 1-minute", kPeriodMinN, 1, 10, 3, kPeriodMinN, {{at(9, 40), 10}}},
      {"MinN of 5 from 1-minute", kPeriodMinN, 0, 5, 3, kPeriodMinN,
       {{at(9, 35), 5}, {at(9, 40), 5}}},
      {"Min5, newest 4", kPeriodMin5, 4, 20, 3, kPeriodMin5,
       {{at(10, 15), 10}, {at(10, 20), 10}, {at(10, 25), 10}, {at(10, 30), 10}}},
      {"Min15 from 5-minute", kPeriodMin15, 1, 20, 3, kPeriodMin15,
       {{at(9, 45), 30}, {at(10, 0), 30}, {at(10, 15), 30}, {at(10, 30), 30}}},
      {"Min30 from 5-minute", kPeriodMin30, 1, 20, 3, kPeriodMin30, {{at(10, 0), 60}, {at(10, 30), 60}}},
      {"Min60 from 5-minute", kPeriodMin60, 1, 20, 3, kPeriodMin60, {{at(10, 30), 120}}},
      {"Day, newest 3", kPeriodDay, 3, 20, 3, kPeriodDay, {{day(3, 6), 100}, {day(3, 7), 100}, {day(3, 8), 100}}},
      {"Week, count ignored", kPeriodWeek, 1, 20, 3, kPeriodWeek, {{day(3, 1), 500}, {day(3, 8), 500}}},
      {"Month", kPeriodMonth, 1, 20, 3, kPeriodMonth, {{day(2, 29), 400}, {day(3, 8), 600}}},
      {"Year", kPeriodYear, 1, 20, 3, kPeriodYear, {{day(3, 8), 1000}}},
      {"DayN of 3", kPeriodDayN, 1, 20, 3, kPeriodDayN,
       {{day(2, 28), 300}, {day(3, 4), 300}, {day(3, 7), 300}, {day(3, 8), 100}}},
      {"DayN of 0", kPeriodDayN, 0, 20, 0, kPeriodDayN, allDays},
      {"period 0", 0, 0, 20, 3, kPeriodDay, allDays},
      {"period 15", 15, 0, 20, 3, kPeriodDay, allDays},
      {"period -1", -1, 0, 20, 3, kPeriodDay, allDays},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PeriodSettings settings;
    settings.multiMinuteCount = c.multiMinute;
    settings.multiDayCount = c.multiDay;
    auto out = LoadPeriodSeries(store, inst, c.period, c.recent, settings);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->period, c.wantPeriod);
    EXPECT_EQ(LabelsOf(*out), c.want);
  }
}

TEST_F(PeriodStore, HistoriesAreLoadedOnceAndKept) {
  MarketInfo& dl = AddMarket(DayMarket(), "DL");
  InstrumentInfo& inst = AddInstrument(&dl, 0, "m2409");
  const Histories h;
  Save(inst, h.min1);
  Save(inst, h.min5);
  Save(inst, h.day);
  const PeriodSettings settings;

  // Min3 loads only the 1-minute history into the cache.
  auto min3 = LoadPeriodSeries(store, inst, kPeriodMin3, 0, settings);
  ASSERT_NE(min3, nullptr);
  ASSERT_NE(inst.min1Series, nullptr);
  EXPECT_EQ(inst.min5Series, nullptr);
  EXPECT_EQ(inst.daySeries, nullptr);
  ASSERT_EQ(inst.min1Series->count, h.min1.count);
  for (int i = 0; i < h.min1.count; ++i)
    EXPECT_EQ(Fields(inst.min1Series->bars[static_cast<size_t>(i)]), Fields(h.min1.bars[static_cast<size_t>(i)]));

  // A changed file is not read again; the cache is what the periods see.
  Save(inst, SeriesOf(kPeriodMin1, {Bar(Mar(13, 10, 1), 1, 1, 1, 1)}));
  inst.min1Series->Last().close = 555;
  auto min1 = LoadPeriodSeries(store, inst, kPeriodMin1, 0, settings);
  ASSERT_NE(min1, nullptr);
  ASSERT_EQ(min1->count, h.min1.count);
  EXPECT_EQ(min1->Last().close, 555.0f);

  auto min15 = LoadPeriodSeries(store, inst, kPeriodMin15, 0, settings);
  ASSERT_NE(min15, nullptr);
  ASSERT_NE(inst.min5Series, nullptr);
  EXPECT_EQ(inst.min5Series->count, h.min5.count);

  auto week = LoadPeriodSeries(store, inst, kPeriodWeek, 0, settings);
  ASSERT_NE(week, nullptr);
  ASSERT_NE(inst.daySeries, nullptr);
  EXPECT_EQ(inst.daySeries->count, h.day.count);
  // With the day history cached, removing its file changes nothing.
  std::filesystem::remove(SeriesPath(store, inst, kPeriodDay));
  auto day = LoadPeriodSeries(store, inst, kPeriodDay, 0, settings);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->count, h.day.count);
  // The caller owns a copy, not the cache.
  day->bars[0].close = -1;
  EXPECT_EQ(inst.daySeries->bars[0].close, h.day.bars[0].close);
}

TEST_F(PeriodStore, NothingStoredGivesEmptySeries) {
  MarketInfo& dl = AddMarket(DayMarket(), "DL");
  InstrumentInfo& inst = AddInstrument(&dl, 0, "m2409");
  InstrumentInfo& loose = AddInstrument(nullptr, 0, "x1");
  for (InstrumentInfo* i : {&inst, &loose}) {
    for (int period : {kPeriodMin1, kPeriodMin3, kPeriodMin5, kPeriodMin60, kPeriodDay, kPeriodWeek, kPeriodDayN}) {
      SCOPED_TRACE(std::string(i->Code()) + ", period " + std::to_string(period));
      // Unlike an unknown period, an empty result keeps the requested period.
      auto out = LoadPeriodSeries(store, *i, period, 0, PeriodSettings{});
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->count, 0);
      EXPECT_EQ(out->period, period);
    }
    // The day periods leave an empty day cache behind, even for an instrument no market lists.
    ASSERT_NE(i->daySeries, nullptr);
    EXPECT_EQ(i->daySeries->count, 0);
  }
}

TEST_F(PeriodStore, DayPeriodsCarryTodaysQuote) {
  MarketInfo& dl = AddMarket(DayMarket(), "DL");
  InstrumentInfo& inst = AddInstrument(&dl, 0, "m2409");
  const Histories h;
  Save(inst, h.day);
  Save(inst, h.min1);
  // A 10:00 quote on the 13th supplies today's bar, stamped at that day's local midnight.
  SetQuote(inst, Mar(13, 10, 0), 3000, 3050, 2990, 3020, 1200, 5000);
  const PeriodSettings settings;
  const int64_t today = DayStamp(2024, 3, 13);

  // Minute periods leave the day history alone.
  ASSERT_NE(LoadPeriodSeries(store, inst, kPeriodMin1, 0, settings), nullptr);
  EXPECT_EQ(inst.daySeries, nullptr);

  auto week = LoadPeriodSeries(store, inst, kPeriodWeek, 0, settings);
  ASSERT_NE(week, nullptr);
  // Wednesday the 13th follows Friday the 8th, so today's bar starts a third week, with the
  // quote's volume 1200.
  EXPECT_EQ(LabelsOf(*week),
            (Labels{{Clock(DayStamp(2024, 3, 1)), 500}, {Clock(DayStamp(2024, 3, 8)), 500}, {Clock(today), 1200}}));
  EXPECT_EQ(week->Last().close, 3020.0f);

  // A later quote replaces today's bar when the day series is loaded again. The outer volume is
  // not set in this test, and the expected eighth field holds the float 0.
  SetQuote(inst, Mar(13, 10, 1), 3000, 3050, 2980, 3030, 1300, 5001);
  auto dayBars = LoadPeriodSeries(store, inst, kPeriodDay, 0, settings);
  ASSERT_NE(dayBars, nullptr);
  ASSERT_EQ(dayBars->count, h.day.count + 1);
  EXPECT_EQ(Fields(dayBars->Last()), Fields(Bar(today, 3000, 3050, 2980, 3030, 1300, 5001, FloatBits(0))));
}

TEST_F(PeriodStore, SeventhSummedOnlyForAmounts) {
  MarketInfo& dl = AddMarket(DayMarket(), "DL");
  // Three source bars that make one bar in every derived period of their source.
  auto three = [](int period, const std::vector<int64_t>& times) {
    const float seventh[] = {1000, 2000, 4000};
    const uint32_t eighth[] = {CountBits(3, 4), CountBits(5, 6), CountBits(7, 8)};
    std::vector<KLineRecord> bars;
    for (size_t i = 0; i < 3; ++i) bars.push_back(Bar(times[i], 10, 11, 9, 10, 100, seventh[i], eighth[i]));
    return SeriesOf(period, bars);
  };
  const KLineSeries day = three(kPeriodDay, {DayStamp(2024, 3, 4), DayStamp(2024, 3, 5), DayStamp(2024, 3, 6)});
  const KLineSeries min1 = three(kPeriodMin1, At13({{9, 31}, {9, 32}, {9, 33}}));
  const KLineSeries min5 = three(kPeriodMin5, At13({{9, 35}, {9, 40}, {9, 45}}));
  struct Case {
    unsigned kind;
    bool index;
    float seventh;
  };
  // Only kind 1 sums the seventh (1000 + 2000 + 4000 = 7000), with or without the index flag;
  // every other kind keeps the last 4000.
  const Case cases[] = {{0, false, 4000}, {1, false, 7000}, {2, false, 4000}, {3, false, 4000},
                        {4, false, 4000}, {1, true, 7000},  {0, true, 4000}};
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.index ? ", index" : ""));
    // Each case gets its own instrument, so cached histories never carry over between cases.
    InstrumentInfo& inst = AddInstrument(&dl, c.kind, "c" + std::to_string(++serial));
    inst.indexFlag = c.index ? 1 : 0;
    Save(inst, day);
    Save(inst, min1);
    Save(inst, min5);
    // Five days make one DayN group; three 1-minute bars make one 3-minute bar ending 09:33; the
    // 5-minute bars 09:35 to 09:45 make one 15-, 30- and 60-minute bar.
    PeriodSettings settings = Days(5);
    settings.multiMinuteCount = 3;
    for (int period : {kPeriodWeek, kPeriodMonth, kPeriodYear, kPeriodDayN, kPeriodMin3, kPeriodMinN, kPeriodMin15,
                       kPeriodMin30, kPeriodMin60}) {
      SCOPED_TRACE(period);
      auto out = LoadPeriodSeries(store, inst, period, 0, settings);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(out->count, 1);
      EXPECT_EQ(out->bars[0].seventh, c.seventh);
      if (c.index) {
        // For an index the counts add up: 3 + 5 + 7 = 15 and 4 + 6 + 8 = 18.
        EXPECT_EQ(out->bars[0].Advancing(), 15);
        EXPECT_EQ(out->bars[0].Declining(), 18);
      }
    }
  }
}

TEST_F(PeriodStore, IntradayAndTickPeriods) {
  MarketInfo& dl = AddMarket(DayMarket(), "DL");
  InstrumentInfo& inst = AddInstrument(&dl, 0, "m2409");
  // With the quote at 09:31, the intraday series takes the points for 09:30 and 09:31 only.
  inst.quoteTime = static_cast<int32_t>(Mar(13, 9, 31));
  inst.minutes = std::make_unique<std::vector<MinuteRecord>>(static_cast<size_t>(SessionMinuteCount(&dl)));
  (*inst.minutes)[0] = {10, 1, 2};
  (*inst.minutes)[1] = {11, 1, 2};
  inst.ticks = {test::Tick(Mar(13, 9, 30, 5), 10, 3, 1), test::Tick(Mar(13, 9, 30, 9), 11, 5, 1)};
  auto intraday = LoadPeriodSeries(store, inst, kPeriodIntraday, 0, PeriodSettings{});
  ASSERT_NE(intraday, nullptr);
  EXPECT_EQ(intraday->period, kPeriodIntraday);
  EXPECT_EQ(TimesOf(*intraday), (std::vector<int64_t>{Mar(13, 9, 30), Mar(13, 9, 31)}));
  auto ticks = LoadPeriodSeries(store, inst, kPeriodTick, 0, PeriodSettings{});
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->period, kPeriodTick);
  EXPECT_EQ(TimesOf(*ticks), (std::vector<int64_t>{Mar(13, 9, 30, 5), Mar(13, 9, 30, 9)}));
}

// ---- Today's bar ----

class TodayBar : public PeriodStore {
 protected:
  // dl is declared before inst, so it exists when AddInstrument uses it; the base fixture is built
  // before either.
  TodayBar() : dl(AddMarket(DayMarket(), "DL")), inst(AddInstrument(&dl, 0, "m2409")) {
    SetGoodQuote(inst);
  }
  static void SetGoodQuote(InstrumentInfo& i) {
    // Outer volume 700 lies within the volume of 1200, so it is kept.
    SetQuote(i, Mar(13, 10, 0), 3000, 3050, 2990, 3020, 1200, 5000);
    i.quote[kFieldOuterVolume] = 700;
  }
  // Local midnight of the date of the second close, like the stored bars.
  static int64_t Today() { return DayStamp(2024, 3, 13); }
  // Today's bar as built from the good quote: open, high, low and last become the bar, and the
  // outer volume goes into eighth as a float.
  KLineRecord Expected(float eighthOuter) const {
    return Bar(Today(), 3000, 3050, 2990, 3020, 1200, 5000, FloatBits(eighthOuter));
  }
  MarketInfo& dl;
  InstrumentInfo& inst;
};

TEST_F(TodayBar, NothingUnlessEveryConditionHolds) {
  struct Case {
    const char* label;
    void (*spoil)(InstrumentInfo&, const MarketInfo&);
  };
  // Each case breaks one condition: a last, high or low that is 0 or missing, a negative volume or
  // seventh, or a quote before the first open.
  const Case cases[] = {
      {"last 0", [](InstrumentInfo& i, const MarketInfo&) { i.quote[kFieldLast] = 0; }},
      {"no last", [](InstrumentInfo& i, const MarketInfo&) { i.quote[kFieldLast] = kNoValue; }},
      {"high 0", [](InstrumentInfo& i, const MarketInfo&) { i.quote[kFieldHigh] = 0; }},
      {"low 0", [](InstrumentInfo& i, const MarketInfo&) { i.quote[kFieldLow] = 0; }},
      {"volume negative", [](InstrumentInfo& i, const MarketInfo&) { i.quote[kFieldVolume] = -1; }},
      {"seventh negative", [](InstrumentInfo& i, const MarketInfo&) { i.quote[kFieldOpenInterest] = -0.5f; }},
      {"quote before the open",
       [](InstrumentInfo& i, const MarketInfo& m) { i.quoteTime = static_cast<int32_t>(m.firstOpen - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetGoodQuote(inst);
    c.spoil(inst, dl);
    // Cleared so that a bar left by an earlier case cannot make this one pass.
    inst.daySeries.reset();
    UpdateTodayBar(store, inst);
    EXPECT_EQ(inst.daySeries, nullptr);
    // An existing history is left as it is too.
    const KLineRecord old = Bar(DayStamp(2024, 3, 12), 1, 2, 0.5f, 1.5f, 9, 8);
    inst.daySeries = std::make_unique<KLineSeries>(SeriesOf(kPeriodDay, {old}));
    UpdateTodayBar(store, inst);
    ASSERT_EQ(inst.daySeries->count, 1);
    EXPECT_EQ(Fields(inst.daySeries->bars[0]), Fields(old));
  }

  // An instrument with no market gets no day bar either.
  InstrumentInfo& loose = AddInstrument(nullptr, 0, "x1");
  SetGoodQuote(loose);
  UpdateTodayBar(store, loose);
  EXPECT_EQ(loose.daySeries, nullptr);

  // A quote not later than the last day bar.
  SetGoodQuote(inst);
  // The last bar carries the quote time itself, so the quote is not later and the bar stays.
  const KLineRecord last = Bar(inst.quoteTime, 1, 2, 0.5f, 1.5f, 9, 8);
  inst.daySeries = std::make_unique<KLineSeries>(SeriesOf(kPeriodDay, {last}));
  UpdateTodayBar(store, inst);
  ASSERT_EQ(inst.daySeries->count, 1);
  EXPECT_EQ(Fields(inst.daySeries->bars[0]), Fields(last));
}

TEST_F(TodayBar, CreatesTheHistoryFromTheQuote) {
  // The case above shows that one second earlier gives no bar.
  inst.quoteTime = static_cast<int32_t>(dl.firstOpen);  // the open itself counts
  UpdateTodayBar(store, inst);
  ASSERT_NE(inst.daySeries, nullptr);
  EXPECT_EQ(inst.daySeries->period, kPeriodDay);
  ASSERT_EQ(inst.daySeries->count, 1);
  EXPECT_EQ(Fields(inst.daySeries->bars[0]), Fields(Expected(700)));
}

TEST_F(TodayBar, OverwritesTheSameDayAndAppendsAnother) {
  const KLineRecord before = Bar(DayStamp(2024, 3, 12), 1, 2, 0.5f, 1.5f, 9, 8);
  struct Case {
    const char* label;
    std::vector<KLineRecord> bars;
    bool overwrite;
  };
  const Case cases[] = {
      {"today's bar present", {before, Bar(Today(), 5, 6, 4, 5, 50, 60)}, true},
      // The same local date, whatever the second (08:00 is a whole UTC day).
      {"same date, 08:00", {before, Bar(Today() + 8 * 3600, 5, 6, 4, 5, 50, 60)}, true},
      {"yesterday last", {Bar(DayStamp(2024, 3, 11), 1, 2, 0.5f, 1.5f, 9, 8), before}, false},
      // The same UTC day as today's midnight, but the local date before.
      {"yesterday 23:00", {Bar(Mar(12, 23, 0), 1, 2, 0.5f, 1.5f, 9, 8)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    inst.daySeries = std::make_unique<KLineSeries>(SeriesOf(kPeriodDay, c.bars));
    // Appending grows the capacity by exactly one; replacing keeps it.
    const int32_t capacity = inst.daySeries->capacity();
    UpdateTodayBar(store, inst);
    const int n = static_cast<int>(c.bars.size());
    ASSERT_EQ(inst.daySeries->count, c.overwrite ? n : n + 1);
    EXPECT_EQ(inst.daySeries->capacity(), c.overwrite ? capacity : capacity + 1);
    EXPECT_EQ(Fields(inst.daySeries->Last()), Fields(Expected(700)));
    // Every bar before the replaced or appended one stays untouched.
    for (int i = 0; i < n - (c.overwrite ? 1 : 0); ++i)
      EXPECT_EQ(Fields(inst.daySeries->bars[static_cast<size_t>(i)]), Fields(c.bars[static_cast<size_t>(i)])) << i;
  }
  // A later quote of the same day replaces the bar again.
  SetQuote(inst, Mar(13, 14, 0), 3000, 3060, 2985, 3055, 1500, 5100);
  UpdateTodayBar(store, inst);
  EXPECT_EQ(inst.daySeries->count, 2);
  EXPECT_EQ(inst.daySeries->Last().close, 3055.0f);
  EXPECT_EQ(inst.daySeries->Last().volume, 1500.0f);
}

TEST_F(TodayBar, OuterVolumeOnlyWithinTheVolume) {
  struct Case {
    float outer, want;
  };
  // The outer volume is kept when it lies between 0 and the volume of 1200, both ends included;
  // 1200.5, -5 and kNoValue become 0.
  const Case cases[] = {{700, 700}, {1200, 1200}, {0.25f, 0.25f}, {0, 0}, {1200.5f, 0}, {-5, 0}, {kNoValue, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outer);
    inst.daySeries.reset();
    inst.quote[kFieldOuterVolume] = c.outer;
    UpdateTodayBar(store, inst);
    ASSERT_NE(inst.daySeries, nullptr);
    ASSERT_EQ(inst.daySeries->count, 1);
    EXPECT_EQ(inst.daySeries->bars[0].eighth, FloatBits(c.want));
  }
}

TEST_F(TodayBar, IndexCountsFromBidAndAsk) {
  inst.indexFlag = 1;
  struct Case {
    float bid, ask;
    uint16_t advancing, declining;
  };
  // Bid and ask are cut toward zero into the counts (812.9 gives 812, 7.99 gives 7); negative and
  // missing values give 0.
  const Case cases[] = {
      {812.9f, 95, 812, 95}, {3, 0, 3, 0}, {0, 7.99f, 0, 7}, {-4, kNoValue, 0, 0}, {kNoValue, 1.5f, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bid) + " / " + std::to_string(c.ask));
    inst.daySeries.reset();
    inst.quote[kFieldBid1] = c.bid;
    inst.quote[kFieldAsk1] = c.ask;
    inst.quote[kFieldOuterVolume] = 700;  // not used for an index
    UpdateTodayBar(store, inst);
    ASSERT_NE(inst.daySeries, nullptr);
    ASSERT_EQ(inst.daySeries->count, 1);
    EXPECT_EQ(inst.daySeries->bars[0].Advancing(), c.advancing);
    EXPECT_EQ(inst.daySeries->bars[0].Declining(), c.declining);
  }
}

// ---- Session minutes and the intraday series ----

TEST(IntradayMinutes, CountAndTimes) {
  const MarketInfo day = DayMarket(), night = NightMarket(), late = PastMidnightMarket();
  // 120 + 120 minutes plus the closing point gives 241. The night market gives 120 + 360 + 1 =
  // 481, the one past midnight 330 + 360 + 1 = 691, and no market gives 0.
  EXPECT_EQ(SessionMinuteCount(&day), 241);
  EXPECT_EQ(SessionMinuteCount(&night), 481);
  EXPECT_EQ(SessionMinuteCount(&late), 691);
  EXPECT_EQ(SessionMinuteCount(nullptr), 0);
  struct Case {
    const MarketInfo* m;
    int i;
    int64_t want;
  };
  // An index inside the first session is open + i minutes, the first index past it jumps to the
  // second open, and the last index is the second close. Past midnight, index 180 is 00:00 of the
  // next date.
  const Case cases[] = {
      {&day, 0, Mar(13, 9, 30)},    {&day, 1, Mar(13, 9, 31)},    {&day, 119, Mar(13, 11, 29)},
      {&day, 120, Mar(13, 13, 0)},  {&day, 240, Mar(13, 15, 0)},  {&night, 0, Mar(12, 21, 0)},
      {&night, 119, Mar(12, 22, 59)}, {&night, 120, Mar(13, 9, 0)}, {&night, 480, Mar(13, 15, 0)},
      {&late, 179, Mar(12, 23, 59)}, {&late, 180, Mar(13, 0, 0)}, {&late, 329, Mar(13, 2, 29)},
      {&late, 330, Mar(13, 9, 0)},  {&late, 690, Mar(13, 15, 0)}, {nullptr, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.i));
    EXPECT_EQ(Clock(MinuteTime(c.m, c.i)), Clock(c.want));
    EXPECT_EQ(MinuteTime(c.m, c.i), c.want);
  }
}

class IntradaySeries : public PeriodStore {
 protected:
  IntradaySeries() : dl(AddMarket(DayMarket(), "DL")), inst(AddInstrument(&dl, 0, "m2409")) {
    // Minute i holds price 100 + i, volume i and seventh 1000 + i, so each point can be checked
    // from its index.
    inst.minutes = std::make_unique<std::vector<MinuteRecord>>(static_cast<size_t>(SessionMinuteCount(&dl)));
    for (size_t i = 0; i < inst.minutes->size(); ++i) {
      const float f = static_cast<float>(i);
      (*inst.minutes)[i] = MinuteRecord{100 + f, f, 1000 + f};
    }
    inst.quoteTime = static_cast<int32_t>(dl.secondClose);
  }
  MarketInfo& dl;
  InstrumentInfo& inst;
};

TEST_F(IntradaySeries, PointsUpToTheQuoteTime) {
  struct Case {
    int64_t quoteTime;
    int count;
  };
  // The points run up to the quote's minute, seconds ignored: 09:32:59 gives 3. A quote in the
  // break gives the whole first session of 120, 13:01:30 gives 120 + 2, and any time after the
  // close gives all 241.
  const Case cases[] = {{Mar(13, 9, 30), 1},  {Mar(13, 9, 32), 3},     {Mar(13, 9, 32, 59), 3},
                        {Mar(13, 12, 0), 120}, {Mar(13, 13, 1, 30), 122}, {Mar(13, 15, 0), 241},
                        {Mar(13, 20, 0), 241}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Clock(c.quoteTime));
    inst.quoteTime = static_cast<int32_t>(c.quoteTime);
    auto out = BuildIntradaySeries(store, inst);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->period, kPeriodIntraday);
    ASSERT_EQ(out->count, c.count);
    for (int i = 0; i < out->count; ++i) {
      const float f = static_cast<float>(i);
      // Each point becomes a bar with open, high, low and close all equal to its price, and eighth
      // 0.
      ASSERT_EQ(Fields(out->bars[static_cast<size_t>(i)]),
                Fields(Bar(MinuteTime(&dl, i), 100 + f, 100 + f, 100 + f, 100 + f, f, 1000 + f, 0)))
          << i;
    }
  }
}

TEST_F(IntradaySeries, StopsAtANegativePriceAndKeepsZeroPrices) {
  (*inst.minutes)[0].price = 0;
  (*inst.minutes)[3].price = -1;
  auto out = BuildIntradaySeries(store, inst);
  ASSERT_NE(out, nullptr);
  // A price of 0 is kept as a bar, while the negative price at index 3 ends the series after three
  // bars.
  ASSERT_EQ(out->count, 3);
  EXPECT_EQ(out->bars[0].close, 0.0f);
  EXPECT_EQ(out->bars[0].time, Mar(13, 9, 30));
  EXPECT_EQ(out->bars[2].close, 102.0f);
}

TEST_F(IntradaySeries, NoneWithoutAPositivePrice) {
  struct Case {
    const char* label;
    void (*spoil)(InstrumentInfo&);
  };
  const Case cases[] = {
      {"all prices 0", [](InstrumentInfo& i) { for (MinuteRecord& r : *i.minutes) r.price = 0; }},
      {"first price negative", [](InstrumentInfo& i) { (*i.minutes)[0].price = -1; }},
      {"zero then negative", [](InstrumentInfo& i) { (*i.minutes)[0].price = 0; (*i.minutes)[1].price = -2; }},
      {"quote before the open", [](InstrumentInfo& i) { i.quoteTime = static_cast<int32_t>(Mar(13, 9, 29, 59)); }},
      {"no minute array", [](InstrumentInfo& i) { i.minutes.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.spoil(inst);
    EXPECT_EQ(BuildIntradaySeries(store, inst), nullptr);
    // The minutes and the quote time are restored after each case, so the next one starts sound.
    inst.minutes = std::make_unique<std::vector<MinuteRecord>>(241, MinuteRecord{10, 1, 1});
    inst.quoteTime = static_cast<int32_t>(dl.secondClose);
  }
  InstrumentInfo& loose = AddInstrument(nullptr, 0, "x1");
  loose.minutes = std::make_unique<std::vector<MinuteRecord>>(241, MinuteRecord{10, 1, 1});
  loose.quoteTime = static_cast<int32_t>(dl.secondClose);
  // Sound minutes still give nothing for an instrument with no market.
  EXPECT_EQ(BuildIntradaySeries(store, loose), nullptr);
}

// ---- Tick series ----

TEST(TickSeries, VolumesFromTheCumulativeVolume) {
  InstrumentInfo inst;
  // No trades give a null result, unlike the empty series below when trades exist but none has a
  // price.
  EXPECT_EQ(BuildTickSeries(inst), nullptr);
  inst.ticks = {test::Tick(Mar(13, 9, 30, 1), 3000, 100, 500, 2999, 3000), test::Tick(Mar(13, 9, 30, 2), 3001, 150, 501),
                test::Tick(Mar(13, 9, 30, 4), 3002, 150.5f, 502), test::Tick(Mar(13, 9, 30, 9), 2999, 200, 499)};
  auto out = BuildTickSeries(inst);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->period, kPeriodTick);
  ASSERT_EQ(out->count, 4);
  // Each volume is the rise of the cumulative volume: 100 whole, then 150 - 100, 150.5 - 150 and
  // 200 - 150.5.
  const float volumes[] = {100, 50, 0.5f, 50};
  for (size_t i = 0; i < 4; ++i) {
    const TickRecord& t = inst.ticks[i];
    EXPECT_EQ(Fields(out->bars[i]), Fields(Bar(t.time, t.price, t.price, t.price, t.price, volumes[i], t.seventh, 0)))
        << i;
  }
}

TEST(TickSeries, TradesWithoutAPriceAreSkipped) {
  InstrumentInfo inst;
  inst.ticks = {test::Tick(Mar(13, 9, 30, 1), 10, 100, 1), test::Tick(Mar(13, 9, 30, 2), 0, 120, 2),
                test::Tick(Mar(13, 9, 30, 3), -1, 130, 3), test::Tick(Mar(13, 9, 30, 4), 11, 150, 4)};
  auto out = BuildTickSeries(inst);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(TimesOf(*out), (std::vector<int64_t>{Mar(13, 9, 30, 1), Mar(13, 9, 30, 4)}));
  ASSERT_EQ(out->count, 2);
  EXPECT_EQ(out->bars[0].volume, 100.0f);
  // Measured from the last trade that had a price: 150 - 100 = 50, not 150 - 130.
  EXPECT_EQ(out->bars[1].volume, 50.0f);

  inst.ticks = {test::Tick(Mar(13, 9, 30, 1), 0, 100, 1)};
  auto none = BuildTickSeries(inst);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0);
}

// ---- Folding trades into minute bars ----

TEST(MergeTradeIntoBar, Labels) {
  struct Case {
    int len;
    int64_t t, label;
  };
  // A bar is labelled with the next multiple of len minutes on a grid from midnight, or with the
  // trade's own time when it falls on one: 09:30:00 stays 09:30, 09:30:01 gives 09:35, and
  // 23:59:30 gives 00:00 of the next day.
  const Case cases[] = {
      {5, Mar(13, 9, 30, 0), Mar(13, 9, 30)},   {5, Mar(13, 9, 30, 1), Mar(13, 9, 35)},
      {5, Mar(13, 9, 35, 0), Mar(13, 9, 35)},   {5, Mar(13, 9, 59, 59), Mar(13, 10, 0)},
      {1, Mar(13, 9, 30, 0), Mar(13, 9, 30)},   {1, Mar(13, 9, 30, 1), Mar(13, 9, 31)},
      {1, Mar(13, 23, 59, 30), Mar(14, 0, 0)},  {15, Mar(13, 9, 31, 0), Mar(13, 9, 45)},
      {15, Mar(13, 9, 45, 0), Mar(13, 9, 45)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " " + Clock(c.t));
    // The label follows len rather than the series' period, as the cases with lengths 1 and 15 in
    // a 5-minute series show.
    KLineSeries s(kPeriodMin5, 0);
    MergeTradeIntoBar(s, c.len, c.t, 10, 1, 2);
    ASSERT_EQ(s.count, 1);
    EXPECT_EQ(Clock(s.bars[0].time), Clock(c.label));
    EXPECT_EQ(s.bars[0].time, c.label);
  }
}

TEST(MergeTradeIntoBar, AppendsLaterLabelsAndMergesIntoTheLastBar) {
  KLineSeries s(kPeriodMin5, 0);
  // A trade at 09:31 on a 5-minute grid opens the bar labelled 09:35.
  MergeTradeIntoBar(s, 5, Mar(13, 9, 31), 10, 2, 100);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(Fields(s.bars[0]), Fields(Bar(Mar(13, 9, 35), 10, 10, 10, 10, 2, 100, 0)));
  MergeTradeIntoBar(s, 5, Mar(13, 9, 33), 12, 3, 101);
  MergeTradeIntoBar(s, 5, Mar(13, 9, 35), 9, 1, 98);
  ASSERT_EQ(s.count, 1);
  // The same label merges: high 12, low 9, close 9, volume 2 + 3 + 1 = 6, and the seventh becomes
  // the newest 98.
  EXPECT_EQ(Fields(s.bars[0]), Fields(Bar(Mar(13, 9, 35), 10, 12, 9, 9, 6, 98, 0)));
  MergeTradeIntoBar(s, 5, Mar(13, 9, 36), 11, 4, 97);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(Fields(s.bars[1]), Fields(Bar(Mar(13, 9, 40), 11, 11, 11, 11, 4, 97, 0)));
  // A late trade of an earlier bar goes into the newest bar.
  MergeTradeIntoBar(s, 5, Mar(13, 9, 32), 20, 5, 96);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(Fields(s.bars[0]), Fields(Bar(Mar(13, 9, 35), 10, 12, 9, 9, 6, 98, 0)));
  // The newest bar takes high 20, close 20, volume 4 + 5 = 9 and seventh 96.
  EXPECT_EQ(Fields(s.bars[1]), Fields(Bar(Mar(13, 9, 40), 11, 20, 11, 20, 9, 96, 0)));
}

TEST(MergeTradeIntoBar, GrowsBySixtyZeroedSlots) {
  KLineSeries s(kPeriodMin1, 0);
  for (int i = 0; i < 61; ++i) {
    MergeTradeIntoBar(s, 1, Mar(13, 9, 30) + 60LL * i + 30, 10, 1, 1);
    ASSERT_EQ(s.count, i + 1);
    // An empty series grows to 60 slots on the first append and to 120 on the 61st.
    EXPECT_EQ(s.capacity(), i < 60 ? 60 : 120) << i;
  }
  for (int i = s.count; i < s.capacity(); ++i)
    EXPECT_EQ(Fields(s.bars[static_cast<size_t>(i)]), Fields(KLineRecord{})) << i;

  // A free slot holding old bits: the new bar's eighth field is 0.
  KLineSeries roomy(kPeriodMin1, 4);
  roomy.bars[0] = Bar(Mar(13, 9, 31), 1, 1, 1, 1, 1, 1, 77);
  roomy.count = 1;
  roomy.bars[1] = Bar(0, 5, 5, 5, 5, 5, 5, 12345);
  MergeTradeIntoBar(roomy, 1, Mar(13, 9, 31, 10), 3, 2, 1);
  ASSERT_EQ(roomy.count, 2);
  EXPECT_EQ(roomy.capacity(), 4);
  // The new bar goes into the free slot with its label at 09:32, without growing past capacity 4.
  EXPECT_EQ(Fields(roomy.bars[1]), Fields(Bar(Mar(13, 9, 32), 3, 3, 3, 3, 2, 1, 0)));
}

// ---- The real-time trade ----

class MergeRealtime : public testing::Test {
 protected:
  // Both caches exist but are empty, so a trade reaches both; the instrument has no market of its
  // own, so the market is passed to each merge.
  MergeRealtime() {
    inst.min1Series = std::make_unique<KLineSeries>(kPeriodMin1, 0);
    inst.min5Series = std::make_unique<KLineSeries>(kPeriodMin5, 0);
  }
  // True when every minute point is zero except the one at except.
  bool MinutesAllZero(size_t except = SIZE_MAX) const {
    for (size_t i = 0; i < inst.minutes->size(); ++i) {
      const MinuteRecord& r = (*inst.minutes)[i];
      if (i != except && (r.price != 0 || r.volume != 0 || r.seventh != 0)) return false;
    }
    return true;
  }
  MarketInfo dl = DayMarket();
  InstrumentInfo inst;
};

TEST_F(MergeRealtime, MinuteIndex) {
  struct Case {
    int64_t time;
    int index;  // -1: the trade is dropped
  };
  // The minute is counted down from the open. 11:30:00 shares index 120 with 13:00. Traced:
  // 12:14:59 is 164 minutes after 09:30, giving 164, while 12:15:00 is 45 minutes before 13:00,
  // giving 120 - 45 = 75. 15:00:59 still maps to 240.
  const Case cases[] = {
      {Mar(13, 9, 30, 0), 0},    {Mar(13, 9, 30, 59), 0},   {Mar(13, 9, 31, 0), 1},
      {Mar(13, 11, 29, 59), 119}, {Mar(13, 11, 30, 0), 120},
      // Around the middle of the break (12:15) the counting switches from
      // the first session's open to the second's.
      {Mar(13, 12, 14, 59), 164}, {Mar(13, 12, 15, 0), 75},
      {Mar(13, 13, 0, 0), 120},   {Mar(13, 13, 0, 59), 120}, {Mar(13, 13, 1, 0), 121},
      {Mar(13, 15, 0, 0), 240},   {Mar(13, 15, 0, 59), 240},
      {Mar(13, 15, 1, 0), -1},    {Mar(13, 9, 29, 0), -1},   {Mar(12, 15, 0, 0), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ClockS(c.time));
    inst.minutes.reset();
    inst.min1Series = std::make_unique<KLineSeries>(kPeriodMin1, 0);
    inst.min5Series = std::make_unique<KLineSeries>(kPeriodMin5, 0);
    MergeRealtimeTrade(inst, &dl, c.time, 3020, 3, 5000);
    // Even a dropped trade leaves a minute array of the session's size, with every point zero and
    // neither bar cache touched.
    ASSERT_NE(inst.minutes, nullptr);
    ASSERT_EQ(inst.minutes->size(), 241u);
    if (c.index < 0) {
      EXPECT_TRUE(MinutesAllZero());
      EXPECT_EQ(inst.min1Series->count, 0);
      EXPECT_EQ(inst.min5Series->count, 0);
      continue;
    }
    const MinuteRecord& r = (*inst.minutes)[static_cast<size_t>(c.index)];
    EXPECT_EQ(std::make_tuple(r.price, r.volume, r.seventh), std::make_tuple(3020.0f, 3.0f, 5000.0f));
    EXPECT_TRUE(MinutesAllZero(static_cast<size_t>(c.index)));
    EXPECT_EQ(inst.min1Series->count, 1);
    EXPECT_EQ(inst.min5Series->count, 1);
  }
}

TEST_F(MergeRealtime, NightMarketIndex) {
  const MarketInfo night = NightMarket(), late = PastMidnightMarket();
  struct Case {
    const MarketInfo* m;
    int64_t time;
    int index;
  };
  // 21:05:30 lies 5 minutes into the night session. Past midnight, 01:00 is 240 minutes after
  // 21:00, 09:00 starts the second session at 330, and 14:59 gives 330 + 359 = 689.
  const Case cases[] = {{&night, Mar(12, 21, 5, 30), 5},  {&night, Mar(12, 22, 59, 59), 119},
                        {&night, Mar(13, 9, 0, 30), 120}, {&night, Mar(13, 15, 0, 0), 480},
                        {&late, Mar(13, 1, 0, 0), 240},   {&late, Mar(13, 9, 0, 0), 330},
                        {&late, Mar(13, 14, 59, 0), 689}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Clock(c.time));
    inst.minutes.reset();
    MergeRealtimeTrade(inst, c.m, c.time, 70000, 2, 100);
    ASSERT_NE(inst.minutes, nullptr);
    ASSERT_EQ(inst.minutes->size(), static_cast<size_t>(SessionMinuteCount(c.m)));
    EXPECT_EQ((*inst.minutes)[static_cast<size_t>(c.index)].price, 70000.0f);
    EXPECT_TRUE(MinutesAllZero(static_cast<size_t>(c.index)));
  }
}

TEST_F(MergeRealtime, MinutePointAccumulatesVolume) {
  MergeRealtimeTrade(inst, &dl, Mar(13, 10, 0, 5), 3020, 3, 5000);
  MergeRealtimeTrade(inst, &dl, Mar(13, 10, 0, 40), 3018, 4, 4990);
  // Both trades fall in the minute of 10:00, index 30: volume 3 + 4 = 7, with the later price and
  // seventh.
  const MinuteRecord& r = (*inst.minutes)[30];
  EXPECT_EQ(std::make_tuple(r.price, r.volume, r.seventh), std::make_tuple(3018.0f, 7.0f, 4990.0f));
  ASSERT_EQ(inst.min1Series->count, 1);
  // The 1-minute bar is labelled 10:01 and the 5-minute bar 10:05.
  EXPECT_EQ(Fields(inst.min1Series->bars[0]), Fields(Bar(Mar(13, 10, 1), 3020, 3020, 3018, 3018, 7, 4990, 0)));
  ASSERT_EQ(inst.min5Series->count, 1);
  EXPECT_EQ(Fields(inst.min5Series->bars[0]), Fields(Bar(Mar(13, 10, 5), 3020, 3020, 3018, 3018, 7, 4990, 0)));
}

TEST_F(MergeRealtime, OpeningSecondsGoIntoTheFirstBar) {
  struct Case {
    int64_t time;
    int index;
    int64_t label1, label5;
  };
  // A trade exactly at a session open goes into the bar after it (09:31 and 09:35), although
  // MergeTradeIntoBar alone would label 09:30:00 at 09:30.
  const Case cases[] = {
      {Mar(13, 9, 30, 0), 0, Mar(13, 9, 31), Mar(13, 9, 35)},
      {Mar(13, 13, 0, 0), 120, Mar(13, 13, 1), Mar(13, 13, 5)},
      // Other whole minutes keep their own label.
      {Mar(13, 9, 35, 0), 5, Mar(13, 9, 35), Mar(13, 9, 35)},
      {Mar(13, 13, 5, 0), 125, Mar(13, 13, 5), Mar(13, 13, 5)},
      {Mar(13, 11, 30, 0), 120, Mar(13, 11, 30), Mar(13, 11, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Clock(c.time));
    inst.minutes.reset();
    inst.min1Series = std::make_unique<KLineSeries>(kPeriodMin1, 0);
    inst.min5Series = std::make_unique<KLineSeries>(kPeriodMin5, 0);
    MergeRealtimeTrade(inst, &dl, c.time, 3020, 3, 5000);
    EXPECT_EQ((*inst.minutes)[static_cast<size_t>(c.index)].volume, 3.0f);
    ASSERT_EQ(inst.min1Series->count, 1);
    ASSERT_EQ(inst.min5Series->count, 1);
    EXPECT_EQ(Clock(inst.min1Series->bars[0].time), Clock(c.label1));
    EXPECT_EQ(Clock(inst.min5Series->bars[0].time), Clock(c.label5));
  }
}

TEST_F(MergeRealtime, UpdatesExistingCachesOnly) {
  inst.min1Series.reset();
  // Only caches that already exist take the trade; a null cache stays null and no day series
  // appears.
  MergeRealtimeTrade(inst, &dl, Mar(13, 10, 0, 5), 3020, 3, 5000);
  EXPECT_EQ(inst.min1Series, nullptr);
  ASSERT_NE(inst.min5Series, nullptr);
  EXPECT_EQ(inst.min5Series->count, 1);
  EXPECT_EQ(inst.daySeries, nullptr);

  inst.min5Series.reset();
  inst.min1Series = std::make_unique<KLineSeries>(SeriesOf(kPeriodMin1, {Bar(Mar(13, 10, 1), 3000, 3001, 2999, 3000, 9, 1)}));
  MergeRealtimeTrade(inst, &dl, Mar(13, 10, 0, 50), 3010, 2, 4000);
  EXPECT_EQ(inst.min5Series, nullptr);
  ASSERT_EQ(inst.min1Series->count, 1);
  // Merged into the existing 10:01 bar: high and close 3010, volume 9 + 2 = 11, seventh 4000.
  EXPECT_EQ(Fields(inst.min1Series->bars[0]), Fields(Bar(Mar(13, 10, 1), 3000, 3010, 2999, 3010, 11, 4000)));
}

TEST_F(MergeRealtime, EmptyTradeOnlyCreatesTheMinuteArray) {
  const KLineRecord bar = Bar(Mar(13, 10, 1), 3000, 3001, 2999, 3000, 9, 1);
  inst.min1Series = std::make_unique<KLineSeries>(SeriesOf(kPeriodMin1, {bar}));
  // A time of 0 makes only the minute array and adds no bar to either cache.
  MergeRealtimeTrade(inst, &dl, 0, 3020, 3, 5000);
  ASSERT_NE(inst.minutes, nullptr);
  EXPECT_EQ(inst.minutes->size(), 241u);
  EXPECT_TRUE(MinutesAllZero());
  ASSERT_EQ(inst.min1Series->count, 1);
  EXPECT_EQ(Fields(inst.min1Series->bars[0]), Fields(bar));
  EXPECT_EQ(inst.min5Series->count, 0);

  // An existing array is kept as it is.
  (*inst.minutes)[7] = {1, 2, 3};
  MergeRealtimeTrade(inst, &dl, 0, 3020, 3, 5000);
  EXPECT_EQ(inst.minutes->size(), 241u);
  EXPECT_EQ((*inst.minutes)[7].volume, 2.0f);
  EXPECT_TRUE(MinutesAllZero(7));
}

TEST_F(MergeRealtime, NothingWithoutAMarket) {
  for (int64_t t : {int64_t{0}, Mar(13, 10, 0, 5)}) {
    // With no market neither a trade nor a time of 0 does anything, not even make the minute
    // array.
    MergeRealtimeTrade(inst, nullptr, t, 3020, 3, 5000);
    EXPECT_EQ(inst.minutes, nullptr);
    EXPECT_EQ(inst.min1Series->count, 0);
    EXPECT_EQ(inst.min5Series->count, 0);
  }
}

// ---- Search and merge of received bars ----

TEST(PeriodFindBar, ExactFloorAndCeiling) {
  const KLineSeries s = SeriesOf(kPeriodDay, {Bar(100, 1, 1, 1, 1), Bar(200, 1, 1, 1, 1), Bar(300, 1, 1, 1, 1)});
  struct Case {
    int64_t t;
    int floor, ceiling, exact;
  };
  // Floor is the last bar at or before t and ceiling the first at or after it, with -1 when none
  // exists. With the exact flag any miss gives -1 in both modes.
  const Case cases[] = {{100, 0, 0, 0},   {200, 1, 1, 1},  {300, 2, 2, 2}, {150, 0, 1, -1},
                        {250, 1, 2, -1},  {50, -1, 0, -1}, {350, 2, -1, -1}, {-5, -1, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(FindBarIndex(s, c.t, FindMode::kFloor, false), c.floor);
    EXPECT_EQ(FindBarIndex(s, c.t, FindMode::kCeiling, false), c.ceiling);
    EXPECT_EQ(FindBarIndex(s, c.t, FindMode::kFloor, true), c.exact);
    EXPECT_EQ(FindBarIndex(s, c.t, FindMode::kCeiling, true), c.exact);
  }
}

TEST(PeriodFindBar, EverySizeAndPosition) {
  for (int n = 1; n <= 9; ++n) {
    std::vector<KLineRecord> bars;
    for (int i = 0; i < n; ++i) bars.push_back(Bar(10 * (i + 1), 1, 1, 1, 1));
    const KLineSeries s = SeriesOf(kPeriodMin1, bars);
    for (int t = 0; t <= 10 * n + 15; ++t) {
      SCOPED_TRACE(std::to_string(n) + " bars, t " + std::to_string(t));
      const bool onBar = t % 10 == 0 && t >= 10 && t <= 10 * n;
      // With bars at 10, 20 and so on: for n = 3 and t = 25 two bars are earlier, so floor is 1
      // and ceiling 2; at t = 35 none is later and ceiling is -1.
      const int below = std::min(t / 10, n) - (onBar ? 1 : 0);  // bars earlier than t
      EXPECT_EQ(FindBarIndex(s, t, FindMode::kFloor, false), onBar ? t / 10 - 1 : below - 1);
      EXPECT_EQ(FindBarIndex(s, t, FindMode::kCeiling, false), onBar ? t / 10 - 1 : (below < n ? below : -1));
      EXPECT_EQ(FindBarIndex(s, t, FindMode::kCeiling, true), onBar ? t / 10 - 1 : -1);
    }
  }
}

TEST(MergeNewerBars, KeepsEarlierBarsAndAppendsReceived) {
  auto stored = [] {
    return SeriesOf(kPeriodMin1, {Bar(100, 1, 1, 1, 1), Bar(200, 2, 2, 2, 2), Bar(300, 3, 3, 3, 3), Bar(400, 4, 4, 4, 4)});
  };
  auto received = [](std::vector<int32_t> times) {
    std::vector<KLineRecord> bars;
    for (int32_t t : times) bars.push_back(Bar(t, 9, 9, 9, 9));
    return SeriesOf(kPeriodMin1, bars);
  };
  struct Case {
    const char* label;
    std::vector<int32_t> received;
    std::vector<int64_t> times;
    std::vector<float> closes;
  };
  // Stored bars strictly before the first received bar are kept and every received bar follows.
  // The received 300 takes the place of the stored 300, and received bars older than everything
  // stored replace it all.
  const Case cases[] = {
      {"overlap", {250, 350, 500}, {100, 200, 250, 350, 500}, {1, 2, 9, 9, 9}},
      {"overlap at a stored bar", {300, 310}, {100, 200, 300, 310}, {1, 2, 9, 9}},
      {"all stored earlier", {500, 600}, {100, 200, 300, 400, 500, 600}, {1, 2, 3, 4, 9, 9}},
      {"all stored later", {50, 60}, {50, 60}, {9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KLineSeries s = stored();
    MergeNewerBars(s, received(c.received));
    EXPECT_EQ(TimesOf(s), c.times);
    std::vector<float> closes;
    for (int i = 0; i < s.count; ++i) closes.push_back(s.bars[static_cast<size_t>(i)].close);
    EXPECT_EQ(closes, c.closes);
  }
  KLineSeries s = stored();
  KLineSeries other = received({250, 500});
  other.period = kPeriodMin5;
  // A received series of another period leaves the stored one as it was.
  MergeNewerBars(s, other);
  EXPECT_EQ(TimesOf(s), (std::vector<int64_t>{100, 200, 300, 400}));
  EXPECT_EQ(s.bars[2].close, 3.0f);
}

// ---- Prices and ranges ----

TEST(PeriodPriceOfKind, KindsOfThisAndTheNextBar) {
  const KLineSeries s = SeriesOf(kPeriodDay, {Bar(100, 10, 13, 9, 12), Bar(200, 20, 24.5f, 19, 21)});
  const float typical0 = (13.0f + 9.0f + 12.0f) * 0.33333334f;
  const float typical1 = (24.5f + 19.0f + 21.0f) * 0.33333334f;
  // The data tell the float factor from a division by 3.
  ASSERT_NE(typical0, (13.0f + 9.0f + 12.0f) / 3.0f);
  // Kinds 0 to 4 give the typical price, open, high, low and close of bar i, kinds 5 to 9 the same
  // of bar i + 1, and 0 past the last bar.
  const float want0[] = {typical0, 10, 13, 9, 12, typical1, 20, 24.5f, 19, 21};
  const float want1[] = {typical1, 20, 24.5f, 19, 21, 0, 0, 0, 0, 0};
  for (int kind = 0; kind <= 9; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(PriceOfKind(s, 0, kind), want0[kind]);
    EXPECT_EQ(PriceOfKind(s, 1, kind), want1[kind]);
  }
}

TEST(RangeHighLow, ClampsToTheSeries) {
  const KLineSeries s = SeriesOf(kPeriodDay, {Bar(1, 5, 6, 4, 5), Bar(2, 5, 9, 3.5f, 5), Bar(3, 5, 7, 2, 5),
                                              Bar(4, 5, 10, 4.5f, 5)});
  struct Case {
    int a, b;
    float high, low;
  };
  // Both ends are clamped to the series: -4..99 covers all four bars, -1..0 only bar 0 (6, 4), and
  // 2..50 bars 2 and 3 (10, 2).
  const Case cases[] = {{0, 3, 10, 2}, {-4, 99, 10, 2}, {1, 1, 9, 3.5f}, {0, 1, 9, 3.5f},
                        {3, 3, 10, 4.5f}, {2, 50, 10, 2}, {-1, 0, 6, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ".." + std::to_string(c.b));
    const HighLow hl = RangeHighLow(s, c.a, c.b);
    EXPECT_EQ(hl.high, c.high);
    EXPECT_EQ(hl.low, c.low);
  }
}

TEST(RangeStatistics, FiguresOfARange) {
  // Up/down: the first bar is up when its close is not below its open; each
  // later bar when it rises, or is flat and not below the previous close.
  const KLineSeries s = SeriesOf(kPeriodDay, {Bar(1, 12, 12.5f, 11.5f, 12, 100, 1000),     // first, flat: up
                                              Bar(2, 13, 13.5f, 12.5f, 13, 200, 2200),     // flat, above: up
                                              Bar(3, 9, 9.5f, 8, 9, 400, 3600),            // flat, below: down
                                              Bar(4, 9, 11, 8.5f, 10.5f, 800, 8000),       // rises: up
                                              Bar(5, 11, 12, 9.5f, 10.5f, 1600, 16000)});  // falls: down
  struct Case {
    const char* label;
    int a, b, capital;
    float prevClose, open, high, low, close;
    double volume, seventh, up, down;
    float change, changePercent, amplitudePercent;
    double averageClose;
    int bars;
  };
  // Traced for all: change is the last close less the first open, 10.5 - 12 = -1.5, or -12.5% of
  // 12. Amplitude is (13.5 - 8) / 12. The average close is 55 / 5 = 11; up volume is 100 + 200 +
  // 800 and down is 400 + 1600. When b is below a, only bar a is used.
  const Case cases[] = {
      {"all", 0, 4, 1000, 10, 12, 13.5f, 8, 10.5f, 3100, 30800, 1100, 2000, -1.5f, -12.5f, 5.5f / 12 * 100, 11, 5},
      {"clamped", -3, 99, 0, 10, 12, 13.5f, 8, 10.5f, 3100, 30800, 1100, 2000, -1.5f, -12.5f, 5.5f / 12 * 100, 11, 5},
      // A flat first bar below the previous close still counts as up.
      {"middle", 2, 3, 1000, 13, 9, 11, 8, 10.5f, 1200, 11600, 1200, 0, 1.5f, 1.5f / 9 * 100, 3.0f / 9 * 100, 9.75, 2},
      {"b below a", 3, 1, 400, 9, 9, 11, 8.5f, 10.5f, 800, 8000, 800, 0, 1.5f, 1.5f / 9 * 100, 2.5f / 9 * 100, 10.5, 1},
      {"last bar", 4, 4, 0, 10.5f, 11, 12, 9.5f, 10.5f, 1600, 16000, 0, 1600, -0.5f, -0.5f / 11 * 100,
       2.5f / 11 * 100, 10.5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RangeStats r = RangeStatistics(s, c.a, c.b, c.capital);
    EXPECT_EQ(r.prevClose, c.prevClose);
    EXPECT_EQ(r.open, c.open);
    EXPECT_EQ(r.high, c.high);
    EXPECT_EQ(r.low, c.low);
    EXPECT_EQ(r.close, c.close);
    EXPECT_EQ(r.volume, c.volume);
    EXPECT_EQ(r.seventh, c.seventh);
    EXPECT_EQ(r.upVolume, c.up);
    EXPECT_EQ(r.downVolume, c.down);
    EXPECT_FLOAT_EQ(r.change, c.change);
    EXPECT_NEAR(r.changePercent, c.changePercent, 1e-4);
    EXPECT_NEAR(r.amplitudePercent, c.amplitudePercent, 1e-4);
    EXPECT_DOUBLE_EQ(r.averageClose, c.averageClose);
    // The average price is the summed seventh per unit of volume, times 0.01.
    EXPECT_DOUBLE_EQ(r.averagePrice, c.seventh / c.volume * 0.01);
    EXPECT_EQ(r.bars, c.bars);
    if (c.capital > 0) {
      // Turnovers divide by the capital; a capital of 0 gives 0 rather than a division.
      EXPECT_DOUBLE_EQ(r.turnover, c.volume / c.capital);
      EXPECT_DOUBLE_EQ(r.upTurnover, c.up / c.capital);
      EXPECT_DOUBLE_EQ(r.downTurnover, c.down / c.capital);
    } else {
      EXPECT_EQ(r.turnover, 0.0);
      EXPECT_EQ(r.upTurnover, 0.0);
      EXPECT_EQ(r.downTurnover, 0.0);
    }
  }
}

TEST(RangeStatistics, SumsBeyondFloatPrecision) {
  // 16777216 is 2^24, where a float can no longer add 1, so the exact totals of 16777218 show the
  // sums are kept as doubles. Every bar is flat and counts as up, and the turnover is 16777218 /
  // 2.
  const KLineSeries s = SeriesOf(kPeriodDay, {Bar(1, 1, 1, 1, 1, 16777216, 16777216), Bar(2, 1, 1, 1, 1, 1, 1),
                                              Bar(3, 1, 1, 1, 1, 1, 1)});
  const RangeStats r = RangeStatistics(s, 0, 2, 2);
  EXPECT_EQ(r.volume, 16777218.0);
  EXPECT_EQ(r.seventh, 16777218.0);
  EXPECT_EQ(r.upVolume, 16777218.0);
  EXPECT_EQ(r.turnover, 8388609.0);
}

}  // namespace
}  // namespace hx
