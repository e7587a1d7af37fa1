// Years to expiry from the underlying's code.
#include <gtest/gtest.h>

#include "option_store.h"
#include "options/option_expiry.h"

namespace hx {
namespace {

// Converts a local wall-clock time to epoch seconds through mktime. Setting tm_isdst to -1 lets
// mktime work out daylight saving itself, so the hour given is the hour meant, and the default of
// 10:00 keeps the day boundaries clear of midnight.
int64_t Local(int y, int mo, int d, int h = 10, int mi = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// The year is chosen from a ten-year window that runs from last year to eight years ahead. For
// example, in 2026 the digit 4 cannot mean 2024, because that is before 2025, so it means 2034. In
// 2029 the digit 0 already means 2030.
TEST(OptionExpiry, YearDigitLiesInTheTenYearsFromLastYear) {
  struct Case {
    int digit, now, year;
  };
  const Case cases[] = {{6, 2026, 2026}, {5, 2026, 2025}, {4, 2026, 2034}, {7, 2026, 2027},
                        {0, 2030, 2030}, {9, 2030, 2029}, {8, 2030, 2038}, {0, 2029, 2030}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.digit << " in " << c.now);
    EXPECT_EQ(YearOfDigit(c.digit, c.now), c.year);
  }
}

TEST(OptionExpiry, ExpiryDatesByRule) {
  const int64_t now = Local(2026, 5, 1);
  struct Case {
    const char* code;
    ExpiryRule rule;
    CalendarDate date;
  };
  // Every case is taken from 1 May 2026. An expiry that is already past, such as cu2601 under the
  // twelfth rule, still returns a date and is not rejected. The eight-character cu202701 gives the
  // same date as cu2701.
  const Case cases[] = {
      // Month before the coded one, on the 8th, or the 6th after a Sunday the 1st.
      {"ab607", ExpiryRule::kFiveChar, {2026, 6, 8}},
      {"ab603", ExpiryRule::kFiveChar, {2026, 2, 6}},   // 1 February 2026 is a Sunday
      {"ab601", ExpiryRule::kFiveChar, {2025, 12, 8}},  // "01": December of the year before
      {"ab501", ExpiryRule::kFiveChar, {2024, 12, 6}},  // last year's digit; 1 December 2024 a Sunday
      {"cu2701", ExpiryRule::kLastFifth, {2026, 12, 25}},
      {"m2705", ExpiryRule::kTwelfth, {2027, 4, 16}},
      {"SR705", ExpiryRule::kFifteenth, {2027, 4, 21}},
      {"IF2701", ExpiryRule::kThirdFriday, {2027, 1, 15}},
      {"cu202701", ExpiryRule::kLastFifth, {2026, 12, 25}},
      {"cu2601", ExpiryRule::kTwelfth, {2025, 12, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto d = ExpiryDate(c.code, c.rule, now);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->year, c.date.year);
    EXPECT_EQ(d->month, c.date.month);
    EXPECT_EQ(d->day, c.date.day);
  }
  // A letter in the month, a month of 14, and codes too short to hold a year digit and two month
  // digits all give no date.
  for (const char* bad : {"ab6x7", "ab614", "abc", "ab6"}) EXPECT_FALSE(ExpiryDate(bad, ExpiryRule::kFiveChar, now)) << bad;
  // The exchange form rejects months 13 and 00, a code with no month digits, and a letter among
  // the digits.
  for (const char* bad : {"cu2713", "cu2700", "cu27", "cu27a1"}) EXPECT_FALSE(ExpiryDate(bad, ExpiryRule::kLastFifth, now)) << bad;
}

TEST(OptionExpiry, YearsToExpiryCountsWholeDays) {
  test::OptionStore s;
  s.List({test::Future("ab607"), test::Option("o1", "ab607C2600"), test::Future("ab614"),
          test::Option("o2", "ab614C10")});
  // The chains come in the order their underlyings were listed. ab614 still gets a chain, even
  // though its month cannot give an expiry.
  const OptionChain* chain = &s.book.optionChains[0];
  const OptionChain* badMonth = &s.book.optionChains[1];
  // 1 May 10:00 to 8 June 10:00 is 38 days; a minute later 37 whole days remain.
  EXPECT_FLOAT_EQ(YearsToExpiry(chain, 0, Local(2026, 5, 1, 10, 0)), static_cast<float>(38 / 365.0));
  // From 2 May 09:00 to 8 June 10:00 is 37 days and one hour. Only whole days count, so the result
  // is 37/365.
  EXPECT_FLOAT_EQ(YearsToExpiry(chain, 0, Local(2026, 5, 2, 9, 0)), static_cast<float>(37 / 365.0));
  EXPECT_EQ(YearsToExpiry(chain, 0, Local(2026, 6, 9)), 0.0f);  // past: not below 0
  // A missing chain, and a row index outside the chain's rows (here -1, or 2 when there is one
  // row), fall back to half a year.
  EXPECT_EQ(YearsToExpiry(nullptr, 0, Local(2026, 5, 1)), 0.5f);
  EXPECT_EQ(YearsToExpiry(chain, -1, Local(2026, 5, 1)), 0.5f);
  EXPECT_EQ(YearsToExpiry(chain, 2, Local(2026, 5, 1)), 0.5f);
  // A chain whose expiry cannot be worked out gives 0, not the half-year fallback.
  EXPECT_EQ(YearsToExpiry(badMonth, 0, Local(2026, 5, 1)), 0.0f);
}

}  // namespace
}  // namespace hx
