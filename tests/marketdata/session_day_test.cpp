// Re-dating a market's four session times to the current trading day.
#include <gtest/gtest.h>

#include <memory>

#include "base/local_time.h"
#include "marketdata/instrument_store.h"
#include "store_fixtures.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::LocalTime;

// A time of day without a date, used as the raw template for one of a market's four session times.
struct Hms {
  int h, m, s;
};
struct Ymdhms {
  int y, mo, d, h, mi, s;
  // Converts through test::LocalTime, which uses mktime in the local zone, so expected values
  // follow the same local calendar as the store's clock.
  int64_t t() const { return LocalTime(y, mo, d, h, mi, s); }
};

class SessionDay : public testing::Test {
 protected:
  // Replaces the store's clock with a lambda that reads `now`, so each test sets `now` before
  // calling RollSessionDay. Because `root` is declared before `store`, it is built first and its
  // path is valid here.
  SessionDay() : store(AppPaths::UnderRoot(root.path())) { store.clock = [this] { return now; }; }
  test::TempDir root;
  InstrumentStore store;
  int64_t now = 0;
};

TEST_F(SessionDay, RedatesToTheTradingDay) {
  // Sessions are ordered as first open, first close, second open and second close, matching the
  // four MarketInfo fields filled below.
  const Hms night[4] = {{21, 0, 0}, {23, 30, 0}, {9, 0, 0}, {15, 0, 0}};
  const Hms pastMidnight[4] = {{21, 0, 0}, {2, 30, 0}, {9, 0, 0}, {15, 0, 0}};
  const Hms day[4] = {{9, 0, 0}, {11, 30, 0}, {13, 30, 0}, {15, 0, 0}};
  const Hms seconds[4] = {{20, 59, 59}, {23, 0, 1}, {8, 59, 30}, {15, 15, 15}};
  struct Case {
    const char* label;
    const Hms* session;
    Ymdhms now;
    Ymdhms expected[4];
  };
  // A night market's trading day changes exactly at the second close. At 15:00:00 the expected
  // dates move to the evening of the same day, while at 14:59:59 they stay on the previous
  // evening. A day market always keeps the local calendar date of `now`.
  const Case cases[] = {
      {"night, evening", night, {2024, 3, 13, 16, 0, 0},
       {{2024, 3, 13, 21, 0, 0}, {2024, 3, 13, 23, 30, 0}, {2024, 3, 14, 9, 0, 0}, {2024, 3, 14, 15, 0, 0}}},
      {"night, during the night session", night, {2024, 3, 13, 23, 59, 59},
       {{2024, 3, 13, 21, 0, 0}, {2024, 3, 13, 23, 30, 0}, {2024, 3, 14, 9, 0, 0}, {2024, 3, 14, 15, 0, 0}}},
      {"night, exactly at today's close", night, {2024, 3, 13, 15, 0, 0},
       {{2024, 3, 13, 21, 0, 0}, {2024, 3, 13, 23, 30, 0}, {2024, 3, 14, 9, 0, 0}, {2024, 3, 14, 15, 0, 0}}},
      {"night, one second before today's close", night, {2024, 3, 13, 14, 59, 59},
       {{2024, 3, 12, 21, 0, 0}, {2024, 3, 12, 23, 30, 0}, {2024, 3, 13, 9, 0, 0}, {2024, 3, 13, 15, 0, 0}}},
      {"night, after midnight", night, {2024, 3, 13, 0, 30, 0},
       {{2024, 3, 12, 21, 0, 0}, {2024, 3, 12, 23, 30, 0}, {2024, 3, 13, 9, 0, 0}, {2024, 3, 13, 15, 0, 0}}},
      {"night, into a leap day's next month", night, {2024, 2, 29, 16, 0, 0},
       {{2024, 2, 29, 21, 0, 0}, {2024, 2, 29, 23, 30, 0}, {2024, 3, 1, 9, 0, 0}, {2024, 3, 1, 15, 0, 0}}},
      {"night, into the next year", night, {2024, 12, 31, 20, 0, 0},
       {{2024, 12, 31, 21, 0, 0}, {2024, 12, 31, 23, 30, 0}, {2025, 1, 1, 9, 0, 0}, {2025, 1, 1, 15, 0, 0}}},
      {"session past midnight, evening", pastMidnight, {2024, 3, 13, 16, 0, 0},
       {{2024, 3, 13, 21, 0, 0}, {2024, 3, 14, 2, 30, 0}, {2024, 3, 14, 9, 0, 0}, {2024, 3, 14, 15, 0, 0}}},
      {"session past midnight, inside it", pastMidnight, {2024, 3, 14, 1, 0, 0},
       {{2024, 3, 13, 21, 0, 0}, {2024, 3, 14, 2, 30, 0}, {2024, 3, 14, 9, 0, 0}, {2024, 3, 14, 15, 0, 0}}},
      {"day market, morning", day, {2024, 3, 13, 10, 0, 0},
       {{2024, 3, 13, 9, 0, 0}, {2024, 3, 13, 11, 30, 0}, {2024, 3, 13, 13, 30, 0}, {2024, 3, 13, 15, 0, 0}}},
      {"day market, after the close", day, {2024, 3, 13, 16, 0, 0},
       {{2024, 3, 13, 9, 0, 0}, {2024, 3, 13, 11, 30, 0}, {2024, 3, 13, 13, 30, 0}, {2024, 3, 13, 15, 0, 0}}},
      // 00:30 local is still the previous day in UTC: the local date counts.
      {"day market, after midnight", day, {2024, 3, 13, 0, 30, 0},
       {{2024, 3, 13, 9, 0, 0}, {2024, 3, 13, 11, 30, 0}, {2024, 3, 13, 13, 30, 0}, {2024, 3, 13, 15, 0, 0}}},
      {"seconds kept", seconds, {2024, 3, 13, 16, 0, 0},
       {{2024, 3, 13, 20, 59, 59}, {2024, 3, 13, 23, 0, 1}, {2024, 3, 14, 8, 59, 30}, {2024, 3, 14, 15, 15, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    now = c.now.t();
    MarketInfo m;
    // Only the time of day counts: each time comes from a different date.
    const Ymdhms from[4] = {{2023, 7, 4, 0, 0, 0}, {1999, 1, 1, 0, 0, 0}, {2030, 5, 20, 0, 0, 0}, {2010, 11, 5, 0, 0, 0}};
    // Gives one indexed view over the four fields, so the same loop can seed them and then check
    // them.
    int64_t* fields[4] = {&m.firstOpen, &m.firstClose, &m.secondOpen, &m.secondClose};
    for (int i = 0; i < 4; ++i)
      *fields[i] = LocalTime(from[i].y, from[i].mo, from[i].d, c.session[i].h, c.session[i].m, c.session[i].s);
    // Expectations are compared as formatted local times, so a failure shows readable dates
    // instead of raw seconds.
    store.RollSessionDay(m);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(FormatLocalTime(*fields[i]), FormatLocalTime(c.expected[i].t())) << "time " << i;
  }
}

// With d equal to 1, d - 1 is day 0, which mktime normalizes to the last day of the previous
// month.
MarketInfo NightMarketOf(int y, int mo, int d) {
  // The trading day ending at 15:00 on y-mo-d.
  MarketInfo m;
  m.firstOpen = LocalTime(y, mo, d - 1, 21, 0);
  m.firstClose = LocalTime(y, mo, d - 1, 23, 30);
  m.secondOpen = LocalTime(y, mo, d, 9, 0);
  m.secondClose = LocalTime(y, mo, d, 15, 0);
  return m;
}

TEST_F(SessionDay, NewTradingDayDropsOlderTradesAndMinutes) {
  // The market starts dated to the trading day that opened at 21:00 on 2024-03-12.
  MarketInfo m = NightMarketOf(2024, 3, 13);
  InstrumentInfo a, b;
  m.instruments = {&a, &b};
  a.minutes = std::make_unique<std::vector<MinuteRecord>>(511);
  // The tick at 20:59:59 is one second before the new first open and is expected to be dropped.
  // The ticks at 21:00:00 and later are kept, which shows that the cut is inclusive of the open.
  a.ticks = {test::Tick(LocalTime(2024, 3, 13, 14, 59), 1, 1, 1), test::Tick(LocalTime(2024, 3, 13, 20, 59, 59), 2, 2, 2),
             test::Tick(LocalTime(2024, 3, 13, 21, 0, 0), 3, 3, 3), test::Tick(LocalTime(2024, 3, 13, 21, 0, 5), 4, 4, 4)};
  b.minutes = std::make_unique<std::vector<MinuteRecord>>(511);
  b.ticks = {test::Tick(LocalTime(2024, 3, 12, 22, 0), 1, 1, 1)};

  // 16:00 falls after the 15:00 close, so the first open moves to 2024-03-13 21:00 and the new
  // trading day begins.
  now = LocalTime(2024, 3, 13, 16, 0);
  store.RollSessionDay(m);
  ASSERT_EQ(m.firstOpen, LocalTime(2024, 3, 13, 21, 0));
  EXPECT_EQ(a.minutes, nullptr);
  EXPECT_EQ(b.minutes, nullptr);
  ASSERT_EQ(a.ticks.size(), 2u);
  EXPECT_EQ(a.ticks[0].price, 3.0f);
  EXPECT_EQ(a.ticks[1].price, 4.0f);
  EXPECT_TRUE(b.ticks.empty());

  // Same trading day again: O1 does not move, nothing is touched.
  a.minutes = std::make_unique<std::vector<MinuteRecord>>(511);
  // 22:00 on the same evening maps to the same first open, so the minute buffer and the ticks must
  // stay untouched.
  now = LocalTime(2024, 3, 13, 22, 0);
  store.RollSessionDay(m);
  EXPECT_NE(a.minutes, nullptr);
  EXPECT_EQ(a.ticks.size(), 2u);
}

TEST_F(SessionDay, FirstDatingKeepsTradesAndMinutes) {
  MarketInfo m = NightMarketOf(2024, 3, 13);
  // A zero first open marks a market that has never been dated, so re-dating it must not discard
  // data, even a tick from 2024-03-01.
  m.firstOpen = 0;  // never dated before
  InstrumentInfo a;
  m.instruments = {&a};
  a.minutes = std::make_unique<std::vector<MinuteRecord>>(10);
  a.ticks = {test::Tick(LocalTime(2024, 3, 1, 10, 0), 1, 1, 1)};
  now = LocalTime(2024, 3, 13, 16, 0);
  store.RollSessionDay(m);
  EXPECT_NE(m.firstOpen, 0);
  EXPECT_NE(a.minutes, nullptr);
  EXPECT_EQ(a.ticks.size(), 1u);
}

}  // namespace
}  // namespace hx
