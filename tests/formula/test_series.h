#pragma once
// Series for the window kernels' tests: market data on exact grids, and
// hostile ones. The same generator and seed give the same values everywhere.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace hx::test_series {

struct Series {
  std::vector<float> x;
  int32_t b = 0;  // first valid index
};

// Uniform in [0, 1) from one 32-bit draw; independent of the library's
// distribution algorithms, so the series are the same everywhere.
inline double Unit(std::mt19937& g) { return g() / 4294967296.0; }
inline int Step(std::mt19937& g, int spread) { return static_cast<int>(g() % static_cast<uint32_t>(2 * spread + 1)) - spread; }

// A futures close: a random walk in whole ticks, reflected inside 2000..8000.
inline Series FuturesClose(double tick, uint32_t start, int32_t n) {
  std::mt19937 g(start);
  const int64_t lo = std::llround(2000 / tick), hi = std::llround(8000 / tick);
  int64_t ticks = std::llround(3456.2 / tick);
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (float& v : s.x) {
    ticks += Step(g, Unit(g) < 0.05 ? 40 : 4);
    if (ticks < lo) ticks = 2 * lo - ticks;
    if (ticks > hi) ticks = 2 * hi - ticks;
    v = static_cast<float>(static_cast<double>(ticks) * tick);
  }
  return s;
}

// Candle bodies close - open of a futures walk: small multiples of the tick,
// often just below or above a whole number, which COUNT truncates.
inline Series FuturesBody(int32_t n) {
  std::mt19937 g(8);
  int64_t ticks = 17281;
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (float& v : s.x) {
    const float open = static_cast<float>(static_cast<double>(ticks) * 0.2);
    ticks = std::clamp<int64_t>(ticks + Step(g, 12), 10000, 40000);
    v = static_cast<float>(static_cast<double>(ticks) * 0.2) - open;
  }
  return s;
}

// Whole volumes up to 1e7, most of them small.
inline Series Volumes(int32_t n) {
  std::mt19937 g(11);
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (float& v : s.x) {
    const double u = Unit(g);
    v = static_cast<float>(std::floor(1e7 * u * u * u));
  }
  return s;
}

inline Series OpenInterest(int32_t n) {
  std::mt19937 g(12);
  int64_t oi = 800000;
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (float& v : s.x) {
    oi = std::clamp<int64_t>(oi + Step(g, 3000), 100000, 3000000);
    v = static_cast<float>(oi);
  }
  return s;
}

// A share price in whole cents between 3.00 and 150.00.
inline Series TwoDecimalPrice(int32_t n) {
  std::mt19937 g(13);
  int64_t cents = 1234;
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (float& v : s.x) {
    cents += Step(g, std::max<int>(1, static_cast<int>(cents / 400)));
    cents = std::clamp<int64_t>(cents, 300, 15000);
    v = static_cast<float>(static_cast<double>(cents) / 100.0);
  }
  return s;
}

// A futures close valid from bar 1234 only; the bars before hold values no
// kernel may read.
inline Series LateStart(int32_t n) {
  Series s = FuturesClose(0.2, 14, n);
  s.b = 1234;
  for (int32_t j = 0; j < s.b; ++j) s.x[static_cast<size_t>(j)] = j % 2 ? std::numeric_limits<float>::quiet_NaN() : 1e30f;
  return s;
}

inline Series Constant(int32_t n) {
  Series s;
  s.x.assign(static_cast<size_t>(n), 3456.2f);
  return s;
}

// Values near 1 with full fractions and, now and then, one huge spike: a 1e9
// and the fractions of values below 1 span 54 bits, more than a double holds.
inline Series Spikes(float spike, uint32_t start, int32_t n) {
  std::mt19937 g(start);
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (float& v : s.x) v = g() % 400 == 0 ? spike : static_cast<float>(0.5 + Unit(g));
  return s;
}

inline Series WideMagnitudes(int32_t n) {
  std::mt19937 g(21);
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (float& v : s.x) {
    const double sign = g() % 2 ? 1.0 : -1.0;
    v = static_cast<float>(sign * std::pow(10.0, 12.0 * Unit(g) - 6.0));
  }
  return s;
}

inline Series AlternatingSigns(int32_t n) {
  std::mt19937 g(22);
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (size_t j = 0; j < s.x.size(); ++j)
    s.x[j] = static_cast<float>((j % 2 ? -1.0 : 1.0) * (1e6 + 100.0 * Unit(g)));
  return s;
}

// From 0.01 to about 50000, so the exponent changes all along the series.
inline Series LongDrift(int32_t n) {
  std::mt19937 g(23);
  Series s;
  s.x.resize(static_cast<size_t>(n));
  for (size_t j = 0; j < s.x.size(); ++j) {
    const double noise = Unit(g);
    s.x[j] = static_cast<float>(0.01 + 1.7 * static_cast<double>(j) + noise - 0.5 * Unit(g));
  }
  return s;
}

// A named series for a table of cases; bitExact: the kernels must give the
// reference's bits (else one float ulp).
struct SeriesCase {
  const char* name;
  Series (*make)();
  bool bitExact;
};
inline void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

}  // namespace hx::test_series
