/*
 * Turns an underlying's code into the expiry date of its options, and then into years to expiry.
 * ExpiryDate chooses the five-character reading or the exchange reading by rule. Both fix a year
 * through YearOfDigit, move to the expiry month, and pick a day with the weekday helpers, which
 * count only Monday to Friday. YearsToExpiry then counts whole days from now to that date.
 */
#include "options/option_expiry.h"

#include <ctime>

#include "base/local_time.h"
#include "marketdata/instrument.h"

namespace hx {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Day of the week of a date, Sunday 0; -1 when it cannot be told.
int Weekday(int year, int month, int day) {
  // Noon with tm_isdst -1 lets mktime settle daylight saving itself without an hour's shift moving
  // the date. mktime also fills tm_wday.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return -1;
  return tm.tm_wday;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

bool IsWeekday(int year, int month, int day) {
  const int w = Weekday(year, month, day);
  return w >= 1 && w <= 5;
}

// The n-th trading day (Monday to Friday) of a month, counted from its start.
int NthTradingDay(int year, int month, int n) {
  const int last = DaysInMonth(year, month);
  for (int d = 1, seen = 0; d <= last; ++d)
    if (IsWeekday(year, month, d) && ++seen == n) return d;
  // Reached only when the month has fewer than n weekdays, so the month's last day stands in.
  return last;
}

// The n-th trading day counted back from the end of a month.
int NthLastTradingDay(int year, int month, int n) {
  for (int d = DaysInMonth(year, month), seen = 0; d >= 1; --d)
    if (IsWeekday(year, month, d) && ++seen == n) return d;
  return 1;
}

int ThirdFriday(int year, int month) {
  for (int d = 1, seen = 0; d <= DaysInMonth(year, month); ++d)
    if (Weekday(year, month, d) == 5 && ++seen == 3) return d;
  return 15;
}

void MonthBefore(int& year, int& month) {
  if (--month < 1) {
    month = 12;
    --year;
  }
}

std::optional<CalendarDate> FiveCharExpiry(std::string_view code, int nowYear) {
  if (code.size() < 5 || !IsDigit(code[2]) || !IsDigit(code[3]) || !IsDigit(code[4])) return std::nullopt;
  CalendarDate d;
  // Example with nowYear 2025: code "ab501" gives year 2025 and month 01 - 1 = 0, which rolls to
  // December 2024. Month digits 14 give 13, which yields no date.
  d.year = YearOfDigit(code[2] - '0', nowYear);
  d.month = (code[3] - '0') * 10 + (code[4] - '0') - 1;
  if (d.month < 1) {
    d.month = 12;
    --d.year;
  }
  if (d.month > 12) return std::nullopt;  // no such month
  const int w = Weekday(d.year, d.month, 1);
  // Day 7 is used when the weekday cannot be told.
  d.day = w < 0 ? 7 : w == 0 ? 6 : 8;
  return d;
}

std::optional<CalendarDate> ExchangeExpiry(std::string_view code, ExpiryRule rule, int nowYear) {
  size_t i = 0;
  while (i < code.size() && !IsDigit(code[i])) ++i;
  const std::string_view digits = code.substr(i);
  for (char c : digits)
    if (!IsDigit(c)) return std::nullopt;
  int year = 0;
  if (digits.size() == 3) {
    year = YearOfDigit(digits[0] - '0', nowYear);
  } else if (digits.size() == 4) {
    year = 2000 + (digits[0] - '0') * 10 + (digits[1] - '0');
  } else if (digits.size() == 6) {
    year = (digits[0] - '0') * 1000 + (digits[1] - '0') * 100 + (digits[2] - '0') * 10 + (digits[3] - '0');
  } else {
    return std::nullopt;
  }
  // The month is the last two digits for all three accepted lengths.
  const size_t m = digits.size() - 2;
  int month = (digits[m] - '0') * 10 + (digits[m + 1] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  CalendarDate d;
  // Only the third-Friday rule stays in the contract month. Every other rule moves to the month
  // before, e.g. 2701 under kTwelfth gives the twelfth weekday of December 2026.
  if (rule == ExpiryRule::kThirdFriday) {
    d = {year, month, ThirdFriday(year, month)};
    return d;
  }
  MonthBefore(year, month);
  d.year = year;
  d.month = month;
  switch (rule) {
    case ExpiryRule::kTwelfth: d.day = NthTradingDay(year, month, 12); break;
    case ExpiryRule::kFifteenth: d.day = NthTradingDay(year, month, 15); break;
    default: d.day = NthLastTradingDay(year, month, 5); break;
  }
  return d;
}

}  // namespace

int YearOfDigit(int digit, int nowYear) {
  const int first = nowYear - 1;
  // The double modulo keeps the decade floor right for negative years too. With nowYear 2025:
  // first is 2024 and base 2020; digit 3 gives 2023, below 2024, so 2033; digit 4 gives 2024.
  const int base = first - ((first % 10) + 10) % 10;  // the decade holding `first`
  int year = base + digit;
  if (year < first) year += 10;
  return year;
}

std::optional<CalendarDate> ExpiryDate(std::string_view underlyingCode, ExpiryRule rule, int64_t now) {
  const int nowYear = LocalTm(now).tm_year + 1900;
  if (rule == ExpiryRule::kFiveChar) return FiveCharExpiry(underlyingCode, nowYear);
  return ExchangeExpiry(underlyingCode, rule, nowYear);
}

float YearsToExpiry(const OptionChain* chain, int rowIndex, int64_t now) {
  if (!chain || !chain->underlying || rowIndex < 0 || rowIndex > static_cast<int>(chain->rows.size())) return 0.5f;
  const std::optional<CalendarDate> date = ExpiryDate(chain->underlying->Code(), chain->expiry, now);
  if (!date) return 0;
  // Starting from now's local fields keeps its time of day, so the difference is whole days apart
  // from daylight-saving shifts.
  std::tm tm = LocalTm(now);
  tm.tm_year = date->year - 1900;
  tm.tm_mon = date->month - 1;
  tm.tm_mday = date->day;
  tm.tm_isdst = -1;
  const int64_t expiry = MakeLocal(tm);
  int64_t days = (expiry - now) / 86400;  // truncated toward zero
  if (days < 0) days = 0;
  // Days times 1/365; e.g. 36 days gives about 0.0986 years, and an expiry already past counts as
  // 0 days.
  return static_cast<float>(static_cast<double>(days) * 0.0027397260273972603);
}

}  // namespace hx
