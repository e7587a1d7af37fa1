/*
 * Converts between epoch seconds and local calendar fields through localtime_r and mktime, and
 * supplies a process-wide clock that SetClockOffset can shift.
 */
#include "base/local_time.h"

#include <cstdio>

namespace hx {

std::tm LocalTm(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // A time localtime_r cannot convert gives an all-zero tm instead of undefined fields.
  if (!::localtime_r(&tt, &tm)) tm = std::tm{};
  return tm;
}

int64_t MakeLocal(std::tm tm) {
  // -1 makes mktime decide daylight saving itself, so the tm_isdst of another date is not carried
  // over.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

int64_t OnLocalDate(int64_t timeOfDayFrom, int64_t dateFrom) {
  std::tm tod = LocalTm(timeOfDayFrom);
  std::tm day = LocalTm(dateFrom);
  day.tm_hour = tod.tm_hour;
  day.tm_min = tod.tm_min;
  day.tm_sec = tod.tm_sec;
  return MakeLocal(day);
}

std::string FormatLocalTime(int64_t t) {
  std::tm tm = LocalTm(t);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {
int64_t g_clockOffset = 0;
}  // namespace

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)) + g_clockOffset; }
void SetClockOffset(int64_t seconds) { g_clockOffset = seconds; }

}  // namespace hx
