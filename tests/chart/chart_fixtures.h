#pragma once
// Shared by the chart tests: times of consecutive day bars.
#include <cstdint>
#include <ctime>

namespace hx::test {

// Local noon of 2023-01-02 plus `i` days.
inline int32_t DayNoon(int i) {
  std::tm t{};
  t.tm_year = 123;
  t.tm_mon = 0;
  t.tm_mday = 2 + i;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&t));
}

}  // namespace hx::test
