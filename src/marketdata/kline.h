#pragma once
#include <cstdint>
#include <vector>

namespace hx {

// One bar: 32 bytes in files (see the history store).
struct KLineRecord {
  int32_t time = 0;
  float open = 0, high = 0, low = 0, close = 0;
  float volume = 0;
  float seventh = 0;  // open interest, or traded amount for kind 1
  float eighth = 0;   // outer volume; for an index two uint16 counts
};

enum AnalysisPeriod : int32_t {
  kPeriodIntraday = 1,
  kPeriodTick = 2,
  kPeriodMin1 = 3,
  kPeriodMin3 = 4,
  kPeriodMin5 = 5,
  kPeriodMin15 = 6,
  kPeriodMin30 = 7,
  kPeriodMin60 = 8,
  kPeriodMinN = 9,
  kPeriodDay = 10,
  kPeriodWeek = 11,
  kPeriodMonth = 12,
  kPeriodYear = 13,
  kPeriodDayN = 14,
};

// Bars oldest first; `bars.size()` is the capacity, `count` the valid bars.
struct KLineSeries {
  int32_t count = 0;
  std::vector<KLineRecord> bars;
  int32_t period = 0;

  int32_t capacity() const { return static_cast<int32_t>(bars.size()); }
};

}  // namespace hx
