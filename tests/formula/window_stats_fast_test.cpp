// The spread and regression kernels path by path (each instruction set, the
// exact extended form, the block path with its 64-bit, 128-bit and wide
// integers, windows holding NaN or infinities) against the direct
// definitions: bit for bit on grid data, within one float ulp on hostile
// data, where the direct definitions round their own sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formula/formula_functions.h"
#include "formula/window_stats.h"

namespace hx {
namespace {

using fn::stats::Isa;
using fn::stats::Tuning;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kUntouched = 0x7FC0BEEFu;

enum Kernel { kStd, kStdp, kVar, kVarp, kDevsq, kSlope, kForcast };
constexpr Kernel kAllKernels[] = {kStd, kStdp, kVar, kVarp, kDevsq, kSlope, kForcast};
const char* Name(Kernel k) {
  static const char* const names[] = {"STD", "STDP", "VAR", "VARP", "DEVSQ", "SLOPE", "FORCAST"};
  return names[k];
}
fn::Stat StatOf(Kernel k) {
  static const fn::Stat stats[] = {fn::Stat::kStd, fn::Stat::kStdp, fn::Stat::kVar, fn::Stat::kVarp, fn::Stat::kDevsq};
  return stats[k];
}

int32_t RunKernel(const Tuning& t, Kernel k, const std::vector<float>& x, int32_t b, int64_t N, float* out) {
  const int32_t n = static_cast<int32_t>(x.size());
  if (k == kSlope || k == kForcast) return fn::stats::Slope(t, x.data(), b, n, N, k == kForcast, out);
  return fn::stats::Statistic(t, StatOf(k), x.data(), b, n, N, out);
}

int32_t Direct(Kernel k, const std::vector<float>& x, int32_t b, int64_t N, float* out) {
  const int32_t n = static_cast<int32_t>(x.size());
  if (k == kSlope || k == kForcast) return fn::direct::Slope(x.data(), b, n, N, k == kForcast, out);
  return fn::direct::Statistic(StatOf(k), x.data(), b, n, N, out);
}

// Exact sums of long doubles as non-overlapping expansions (error-free
// two-sums): next to a 1e20 spike the direct line sums lose the small values,
// and a spike's weight can cancel another's.
[[gnu::optimize("O2"), gnu::no_sanitize("address", "undefined")]] void Grow(std::vector<long double>& e,
                                                                            long double b) {
  std::vector<long double> h;
  long double q = b;
  for (const long double a : e) {
    const long double s = q + a, bv = s - q;
    const long double err = (q - (s - bv)) + (a - bv);
    if (err != 0) h.push_back(err);
    q = s;
  }
  h.push_back(q);
  e.swap(h);
}
long double Total(const std::vector<long double>& e) {
  long double s = 0;
  for (const long double v : e) s += v;  // smallest first
  return s;
}

// The line's definition from exact sums, each rounded once (windows holding
// NaN or infinities as the definition has them).
[[gnu::optimize("O2"), gnu::no_sanitize("address", "undefined")]] int32_t ExactLine(const std::vector<float>& x,
                                                                                   int32_t b, int64_t N,
                                                                                   bool forecast, float* out) {
  const int32_t n = static_cast<int32_t>(x.size()), w = static_cast<int32_t>(N);
  const long double half = (w - 1) / 2.0L, denom = (static_cast<long double>(w) * w * w - w) / 12.0L;
  std::vector<long double> s1, sxk;
  for (int32_t j = b + w - 1; j < n; ++j) {
    const float* win = x.data() + (j - w + 1);
    if (!std::all_of(win, win + w, [](float v) { return std::isfinite(v); })) {
      // NaN and infinities as the definition has them.
      std::vector<float> one(static_cast<size_t>(w));
      fn::direct::Slope(win, 0, w, w, forecast, one.data());
      out[j] = one.back();
      continue;
    }
    s1.clear();
    sxk.clear();
    for (int32_t i = 0; i < w; ++i) {
      const long double v = x[static_cast<size_t>(j - w + 1 + i)];
      Grow(s1, v);
      Grow(sxk, v * (i - half));  // exact: 24 by 32 bits
    }
    const long double s = denom < 1e-30L ? 0.0L : Total(sxk) / denom;
    out[j] = static_cast<float>(forecast ? Total(s1) / w + s * half : s);
  }
  return b + w - 1;
}

std::string Describe(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g (0x%08" PRIx32 ")", static_cast<double>(v), std::bit_cast<uint32_t>(v));
  return buf;
}

bool WithinUlp(float g, float w) {
  if (w != w) return g != g;
  return g == w || g == std::nextafter(w, kInf) || g == std::nextafter(w, -kInf);
}

// Runs one kernel on one path and compares every bar with the direct
// definition (the line with exact sums: exactLine); bars before the first
// valid one must stay untouched.
void Check(const Tuning& t, Kernel k, const std::vector<float>& x, int32_t b, int64_t N, bool bitExact,
           const std::string& what, bool exactLine = false) {
  std::vector<float> got(x.size(), std::bit_cast<float>(kUntouched)), want(x.size(), std::bit_cast<float>(kUntouched));
  const int32_t first = RunKernel(t, k, x, b, N, got.data());
  const bool line = k == kSlope || k == kForcast;
  ASSERT_EQ(first, exactLine && line ? ExactLine(x, b, N, k == kForcast, want.data()) : Direct(k, x, b, N, want.data()))
      << what;
  ASSERT_EQ(first, b + N - 1) << what;
  int64_t bad = 0;
  int32_t firstBad = -1;
  for (size_t j = 0; j < x.size(); ++j) {
    const float g = got[j], w = want[j];
    const bool same = static_cast<int32_t>(j) < first || bitExact
                          ? std::bit_cast<uint32_t>(g) == std::bit_cast<uint32_t>(w) || (w != w && g != g)
                          : WithinUlp(g, w);
    if (!same && bad++ == 0) firstBad = static_cast<int32_t>(j);
  }
  if (bad) {
    const size_t j = static_cast<size_t>(firstBad);
    ADD_FAILURE() << what << " " << Name(k) << " N=" << N << " b=" << b << ": " << bad << " bars differ"
                  << (bitExact ? "" : " by more than one ulp") << "; first at bar " << firstBad << ": got "
                  << Describe(got[j]) << ", want " << Describe(want[j]);
  }
}

// ---- series -----------------------------------------------------------------

// A futures close: a random walk in whole ticks, reflected inside 2000..8000.
std::vector<float> Futures(int32_t n, double tick, uint32_t seed) {
  std::mt19937 g(seed);
  const int64_t lo = std::llround(2000 / tick), hi = std::llround(8000 / tick);
  int64_t ticks = std::llround(3456.2 / tick);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) {
    ticks += static_cast<int64_t>(g() % 81) - 40;
    if (ticks < lo) ticks = 2 * lo - ticks;
    if (ticks > hi) ticks = 2 * hi - ticks;
    v = static_cast<float>(static_cast<double>(ticks) * tick);
  }
  return x;
}

// A 0.2-tick series rising from 500 to 4200: its exponents span more than
// the 64-bit sums of one grid hold.
std::vector<float> Rising(int32_t n) {
  std::mt19937 g(5);
  std::vector<float> x(static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) {
    const double p = 500 + 3700.0 * j / (n - 1);
    const int64_t t = std::llround(p / 0.2) + static_cast<int64_t>(g() % 9) - 4;
    x[static_cast<size_t>(j)] = static_cast<float>(static_cast<double>(t) * 0.2);
  }
  return x;
}

std::vector<float> Hostile(int32_t n, uint32_t seed, float spike) {
  std::mt19937 g(seed);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) {
    const uint32_t r = g();
    v = r % 97 == 0 ? spike : static_cast<float>(0.5 + (g() >> 8) * 0x1p-24);
    if (r % 5 == 0) v = -v;
  }
  return x;
}

std::vector<float> WideMagnitudes(int32_t n) {
  std::mt19937 g(21);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = static_cast<float>((g() % 2 ? 1.0 : -1.0) * std::pow(10.0, 60.0 * (g() / 4294967296.0) - 30.0));
  return x;
}

std::vector<float> FullRange(int32_t n) {
  std::mt19937 g(22);
  std::vector<float> x(static_cast<size_t>(n));
  for (size_t j = 0; j < x.size(); ++j) {
    // Largest and smallest floats, normal and subnormal, next to market values.
    static const float picks[] = {3.0e38f, -3.4e38f, 1e-45f, -7e-44f, 1.2e-38f, 4321.6f, 0.0f, 1e-20f};
    x[j] = g() % 3 == 0 ? picks[g() % 8] : static_cast<float>(4000 + (g() % 2000) * 0.2);
  }
  return x;
}

const Tuning kPaths[] = {
    {Isa::kAuto, false, false, 0},      {Isa::kBaseline, false, false, 0}, {Isa::kAvx2, false, false, 0},
    {Isa::kAvx512, false, false, 0},    {Isa::kBaseline, true, false, 0},  {Isa::kBaseline, false, true, 0},
    {Isa::kBaseline, false, true, 37},  {Isa::kAvx512, false, true, 513},
};
std::string PathName(const Tuning& t) {
  static const char* const isa[] = {"auto", "baseline", "avx2", "avx512"};
  return std::string(isa[static_cast<int>(t.isa)]) + (t.exactEverywhere ? " exact" : "") +
         (t.blocksOnly ? " blocks " + std::to_string(t.blockWindows) : "");
}

// ---- tests ------------------------------------------------------------------

TEST(WindowStatsFast, EveryPathMatchesTheDefinitionBitForBitOnGrids) {
  // Lengths around the 512-bar chunk and the SIMD widths, windows from one
  // bar to the whole series, a late first valid bar.
  for (const Tuning& t : kPaths) {
    if (!fn::stats::IsaAvailable(t.isa)) continue;
    for (int32_t n : {1, 9, 515, 1300}) {
      for (double tick : {0.2, 1.0}) {
        const std::vector<float> x = Futures(n, tick, static_cast<uint32_t>(n));
        for (int32_t b : {0, 3}) {
          for (int64_t N : {int64_t{1}, int64_t{2}, int64_t{5}, int64_t{30}, int64_t{250}, int64_t{n - b}}) {
            if (N > n - b || N < 1) continue;
            for (Kernel k : kAllKernels) Check(t, k, x, b, N, true, PathName(t) + " tick " + std::to_string(tick));
          }
        }
      }
    }
  }
}

TEST(WindowStatsFast, InstructionSetsGiveTheSameBits) {
  const std::vector<float> x = Futures(20000, 0.2, 3);
  for (Kernel k : kAllKernels) {
    std::vector<float> base(x.size()), other(x.size());
    RunKernel(Tuning{Isa::kBaseline}, k, x, 0, 30, base.data());
    for (Isa isa : {Isa::kAvx2, Isa::kAvx512}) {
      if (!fn::stats::IsaAvailable(isa)) continue;
      RunKernel(Tuning{isa}, k, x, 0, 30, other.data());
      for (size_t j = 29; j < x.size(); ++j)
        ASSERT_EQ(std::bit_cast<uint32_t>(other[j]), std::bit_cast<uint32_t>(base[j])) << Name(k) << " bar " << j;
    }
  }
}

// 500 → 4200 in 0.2 ticks at N = 250: the sums need more than one 64-bit
// grid; blocks of their own grid keep it exact and linear.
TEST(WindowStatsFast, RisingSeriesPastTheSixtyFourBitGridIsExact) {
  const std::vector<float> x = Rising(12000);
  for (const Tuning& t : {Tuning{}, Tuning{Isa::kBaseline, false, true, 700}})
    for (Kernel k : kAllKernels) Check(t, k, x, 0, 250, true, "rising " + PathName(t));
}

// Prices jumping anywhere in 2000..8000 on a 2^-13 grid: long windows whose
// N²·range² passes 64 bits keep 64-bit centred sums with a 128-bit D.
TEST(WindowStatsFast, WideSwingsInLongWindowsStayExact) {
  std::mt19937 g(17);
  std::vector<float> x(3000);
  for (float& v : x) v = static_cast<float>(static_cast<double>(10000 + g() % 30001) * 0.2);
  for (const Tuning& t : {Tuning{}, Tuning{Isa::kBaseline, false, true, 300}})
    for (int64_t N : {250, 1000, 2999})
      for (Kernel k : kAllKernels) Check(t, k, x, 0, N, true, "wide swings " + PathName(t));
}

// The line against exact sums: past 64 bits the extended definition loses the
// small values beside cancelling spikes, which the kernels keep.
TEST(WindowStatsFast, HostileSeriesStayWithinOneUlp) {
  struct Hostile_ {
    const char* name;
    std::vector<float> x;
  };
  const Hostile_ cases[] = {
      {"spikes 1e9", Hostile(1500, 1, 1e9f)},
      {"spikes 1e20", Hostile(1500, 2, 1e20f)},
      {"wide magnitudes", WideMagnitudes(1500)},
      {"full float range", FullRange(1500)},
  };
  for (const auto& c : cases)
    for (const Tuning& t : {Tuning{}, Tuning{Isa::kBaseline, false, true, 100}})
      for (int64_t N : {1, 2, 7, 30, 250})
        for (Kernel k : kAllKernels)
          Check(t, k, c.x, 0, N, false, std::string(c.name) + " " + PathName(t), /*exactLine=*/true);
}

// NaN and infinities count apart from the sums: a window holding one gives
// what the definition gives there (NaN for the spread; ±inf, NaN or 0 for
// the line, by where the infinity sits), the others stay exact.
TEST(WindowStatsFast, NonFiniteValuesSpoilOnlyTheirWindows) {
  std::vector<float> x = Futures(3000, 0.2, 9);
  x[100] = kNaN;
  x[700] = kInf;
  x[1400] = -kInf;
  x[1402] = kInf;
  x[2000] = kInf;
  x[2001] = kInf;
  x[2500] = -kInf;
  for (const Tuning& t : {Tuning{}, Tuning{Isa::kBaseline, true, false, 0}, Tuning{Isa::kBaseline, false, true, 64}})
    for (int64_t N : {1, 2, 3, 5, 30, 250})
      for (Kernel k : kAllKernels) Check(t, k, x, 0, N, true, "non-finite " + PathName(t));
  // With subnormal values as well, the multi-word sums take the windows.
  x[1500] = 1e-44f;
  x[1501] = -3e-43f;
  for (int64_t N : {2, 5, 30})
    for (Kernel k : kAllKernels) Check({}, k, x, 0, N, false, "non-finite and wide");
}

// The line's value at the last bar cancels to zero or nearly: the double
// form would lose it, the extended form keeps it.
TEST(WindowStatsFast, ForecastAfterCancellationMatches) {
  std::vector<float> x;
  for (int32_t j = 0; j < 400; ++j) x.push_back(static_cast<float>(300 - 2 * j + (j % 3) * 0.25));
  for (const Tuning& t : kPaths) {
    if (!fn::stats::IsaAvailable(t.isa)) continue;
    for (int64_t N : {2, 3, 4, 10, 101}) Check(t, kForcast, x, 0, N, true, "cancel " + PathName(t));
  }
}

TEST(WindowStatsFast, NearBoundaryNamesMidpointsOnly) {
  using fn::stats::Finish;
  const fn::stats::FinishArgs scale{Finish::kScale, 1.0, 0.0};
  const double mid = (1.0 + std::nextafter(1.0f, 2.0f)) / 2;  // halfway between two floats
  EXPECT_TRUE(fn::stats::NearBoundary(scale, mid, 0));
  EXPECT_TRUE(fn::stats::NearBoundary(scale, std::nextafter(mid, 2.0), 0));
  EXPECT_TRUE(fn::stats::NearBoundary(scale, 1e-40, 0));  // a float subnormal
  EXPECT_FALSE(fn::stats::NearBoundary(scale, 1.0, 0));
  EXPECT_FALSE(fn::stats::NearBoundary(scale, 0.0, 0));
  EXPECT_FALSE(fn::stats::NearBoundary(scale, (1.0 + mid) / 2, 0));
}

// DEVSQ windows whose exact value sits halfway between two floats: only the
// exact extended form rounds them to even; the double form cannot tell. The
// kernel must find every one of them, on every path.
TEST(WindowStatsFast, ExactTiesTakeTheExtendedForm) {
  // Candle bodies: small multiples of 0.2 above 2048, so in units of 2^-12.
  std::mt19937 g(8);
  int64_t ticks = 17281;
  std::vector<float> x(200000);
  for (float& v : x) {
    const float open = static_cast<float>(static_cast<double>(ticks) * 0.2);
    ticks = std::clamp<int64_t>(ticks + static_cast<int64_t>(g() % 25) - 12, 10000, 40000);
    v = static_cast<float>(static_cast<double>(ticks) * 0.2) - open;
  }
  constexpr int32_t kN = 250;
  constexpr int kFraction = 13;
  std::vector<size_t> tieBars;
  std::vector<float> tieValues;
  __int128 s1 = 0, s2 = 0;
  for (size_t j = 0; j < x.size(); ++j) {
    const int64_t u = static_cast<int64_t>(std::ldexp(static_cast<double>(x[j]), kFraction));
    ASSERT_EQ(std::ldexp(static_cast<double>(u), -kFraction), x[j]);
    s1 += u;
    s2 += static_cast<__int128>(u) * u;
    if (j >= kN) {
      const int64_t o = static_cast<int64_t>(std::ldexp(static_cast<double>(x[j - kN]), kFraction));
      s1 -= o;
      s2 -= static_cast<__int128>(o) * o;
    }
    if (j + 1 < kN) continue;
    const __int128 p = kN * s2 - s1 * s1;
    if (p % kN != 0) continue;
    const uint64_t q = static_cast<uint64_t>(p / kN);
    const int drop = std::bit_width(q) - 24;
    if (drop <= 0 || (q & ((uint64_t{1} << drop) - 1)) != uint64_t{1} << (drop - 1)) continue;
    tieBars.push_back(j);
    tieValues.push_back(static_cast<float>(std::ldexp(static_cast<long double>(q), -2 * kFraction)));
  }
  ASSERT_GT(tieBars.size(), 0u);
  for (const Tuning& t : kPaths) {
    if (!fn::stats::IsaAvailable(t.isa)) continue;
    std::vector<float> out(x.size());
    RunKernel(t, kDevsq, x, 0, kN, out.data());
    for (size_t i = 0; i < tieBars.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(out[tieBars[i]]), std::bit_cast<uint32_t>(tieValues[i]))
          << PathName(t) << " tie at bar " << tieBars[i] << ": got " << Describe(out[tieBars[i]]) << ", want "
          << Describe(tieValues[i]);
  }
}

}  // namespace
}  // namespace hx
