#pragma once
// Small hand-made bar series for the trade tests: one bar a day.
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "marketdata/kline.h"

namespace hx::test_bars {

constexpr int32_t kDay0 = 1704124800;  // a midnight, 2024-01-02 local
constexpr int32_t kDay = 86400;

struct Ohlc {
  float open, high, low, close;
};

inline std::shared_ptr<KLineSeries> Days(std::initializer_list<Ohlc> bars) {
  auto s = std::make_shared<KLineSeries>(kPeriodDay, 0);
  int32_t t = kDay0;
  for (const Ohlc& b : bars) {
    KLineRecord r;
    r.time = t;
    r.open = b.open;
    r.high = b.high;
    r.low = b.low;
    r.close = b.close;
    r.volume = 100;
    s->Append(r);
    t += kDay;
  }
  return s;
}

// A bar that opened, peaked, bottomed and closed at one price.
inline Ohlc Flat(float p) { return {p, p, p, p}; }

inline int32_t DayTime(int32_t i) { return kDay0 + i * kDay; }

}  // namespace hx::test_bars
