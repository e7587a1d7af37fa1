#pragma once
// Shared by the chart tests: local times and bars.
#include <cstdint>
#include <ctime>

#include "marketdata/kline.h"

namespace hx::test {

// Local time of the given date and clock time.
inline int32_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&t));
}

inline KLineRecord Bar(int32_t time, float open, float high, float low, float close, float volume = 0,
                       float seventh = 0) {
  KLineRecord k;
  k.time = time;
  k.open = open;
  k.high = high;
  k.low = low;
  k.close = close;
  k.volume = volume;
  k.seventh = seventh;
  return k;
}

// Local noon of 2023-01-02 plus `i` days.
inline int32_t DayNoon(int i) { return LocalTime(2023, 1, 2 + i, 12); }

}  // namespace hx::test
