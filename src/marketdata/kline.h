#pragma once
#include <bit>
#include <cstdint>
#include <vector>

namespace hx {

// One bar: 32 bytes in files, the last field absent on the wire.
struct KLineRecord {
  int32_t time = 0;
  float open = 0, high = 0, low = 0, close = 0;
  float volume = 0;
  float seventh = 0;   // open interest, or traded amount for kind 1
  uint32_t eighth = 0;  // raw bits: a float (outer volume) or, for an index, two uint16 counts

  float EighthFloat() const { return std::bit_cast<float>(eighth); }
  void SetEighthFloat(float f) { eighth = std::bit_cast<uint32_t>(f); }
  // Advancing count in the first two bytes, declining count in the last two.
  uint16_t Advancing() const { return static_cast<uint16_t>(eighth & 0xFFFF); }
  uint16_t Declining() const { return static_cast<uint16_t>(eighth >> 16); }
  void SetCounts(uint16_t advancing, uint16_t declining) {
    eighth = static_cast<uint32_t>(advancing) | (static_cast<uint32_t>(declining) << 16);
  }
};
constexpr size_t kKLineRecordSize = 32;
KLineRecord DecodeKLine(const char* p);
void EncodeKLine(char* p, const KLineRecord& r);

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

  KLineSeries() = default;
  KLineSeries(int32_t periodIn, int32_t capacity) : bars(static_cast<size_t>(capacity)), period(periodIn) {}
  int32_t capacity() const { return static_cast<int32_t>(bars.size()); }
  // The bar at i, or none when i is outside 0..count-1.
  const KLineRecord* At(int32_t i) const { return i >= 0 && i < count ? &bars[static_cast<size_t>(i)] : nullptr; }
  const KLineRecord& Last() const { return bars[static_cast<size_t>(count - 1)]; }
  KLineRecord& Last() { return bars[static_cast<size_t>(count - 1)]; }
  // Appends one bar, growing the array by `step` slots when it is full.
  void Append(const KLineRecord& r, int32_t step = 1) {
    if (count >= capacity()) bars.resize(static_cast<size_t>(count) + static_cast<size_t>(step < 1 ? 1 : step));
    bars[static_cast<size_t>(count++)] = r;
  }
};

}  // namespace hx
