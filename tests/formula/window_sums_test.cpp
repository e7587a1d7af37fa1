// The linear-time window kernels against windows computed afresh. The
// reference below sums every window again in long double, in forms that are
// exact for market data, and rounds to float once at the end. On market-like
// series the kernels must reproduce it bit for bit; on hostile series
// (spikes, wide magnitudes, drift) they may differ by one float ulp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "formula/formula_functions.h"
#include "formula/test_series.h"

namespace hx {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Written into the result before a call: bars before the first valid index
// must keep it.
constexpr uint32_t kUntouchedBits = 0x7FC0BEEFu;
constexpr int64_t kWindows[] = {1, 2, 5, 30, 250};
constexpr int32_t kLongBars = 200000;
constexpr int32_t kShortBars = 30000;

// ---- series ----------------------------------------------------------------

using namespace test_series;

Series WithNaN() {
  Series s = FuturesClose(0.2, 24, kLongBars);
  s.x.resize(kShortBars);
  for (size_t j : {size_t{700}, size_t{9000}, size_t{9001}, size_t{kShortBars - 3}}) s.x[j] = kNaN;
  return s;
}

const SeriesCase kSeries[] = {
    {"FuturesTick02", [] { return FuturesClose(0.2, 1, kLongBars); }, true},
    {"FuturesTick1", [] { return FuturesClose(1.0, 2, kLongBars); }, true},
    {"FuturesBody", [] { return FuturesBody(kLongBars); }, true},
    {"Volume", [] { return Volumes(kLongBars); }, true},
    {"OpenInterest", [] { return OpenInterest(kLongBars); }, true},
    {"TwoDecimalPrice", [] { return TwoDecimalPrice(kLongBars); }, true},
    {"LateStart", [] { return LateStart(kLongBars); }, true},
    {"Constant", [] { return Constant(kLongBars); }, true},
    {"Spikes1e9", [] { return Spikes(1e9f, 31, kShortBars); }, false},
    {"Spikes1e20", [] { return Spikes(1e20f, 32, kShortBars); }, false},
    {"WideMagnitudes", [] { return WideMagnitudes(kShortBars); }, false},
    {"AlternatingSigns", [] { return AlternatingSigns(kShortBars); }, false},
    {"LongDrift", [] { return LongDrift(kShortBars); }, false},
    {"WithNaN", WithNaN, false},
};

// ---- the reference ----------------------------------------------------------

enum KernelId {
  kSum, kMa, kStd, kStdp, kVar, kVarp, kDevsq, kSlope, kForcast, kHhv, kLlv, kHhvBars, kLlvBars, kCount,
  kKernelCount
};

// Division as the formula language does it: a denominator below the
// smallest normal float gives 0.
long double Div(long double a, long double d) { return std::fabs(d) < 1.1754944e-38L ? 0.0L : a / d; }

struct Expected {
  std::array<std::vector<float>, kKernelCount> values;
  // The window ending at the bar holds no NaN: only there is the reference
  // meaningful.
  std::vector<uint8_t> clean;
};

// The reference and the comparison touch every bar N times or per kernel;
// unoptimised and instrumented they would take minutes.
#define HX_TEST_HOT [[gnu::optimize("O2"), gnu::no_sanitize("address", "undefined")]]

// The window's sum and Σ x (k - m); exactSums takes them in 113-bit floats,
// exact for every series here, where long double loses the small values
// beside cancelling spikes (the kernels' sums are exact there too).
HX_TEST_HOT Expected Direct(const Series& s, int64_t window, bool exactSums) {
  const int32_t n = static_cast<int32_t>(s.x.size());
  const int32_t w = static_cast<int32_t>(window);
  const long double N = static_cast<long double>(w);
  const float* x = s.x.data();
  Expected e;
  for (auto& v : e.values) v.assign(s.x.size(), 0.0f);
  e.clean.assign(s.x.size(), 0);
  for (int32_t j = s.b; j < n; ++j) {
    const int32_t from = std::max(s.b, j - w + 1);  // HHV and LLV shorten the first windows
    const long double m = static_cast<long double>(j) - (N - 1) / 2;  // mean bar index of a full window
    float hi = x[from], lo = x[from];
    int32_t hiAt = from, loAt = from;  // strict comparisons keep the oldest among equals
    int32_t count = 0;
    // Spread from sums of y = x - x[j]: N·Σy² - (Σy)² equals N·S2 - S1², and
    // for market data it is exact in long double, so that the rounding to
    // float at the end is the only one (exact ties then round to even).
    const long double c = x[j];
    long double s1 = 0, y1 = 0, y2 = 0, lineNum = 0, lineDen = 0;
    __float128 q1 = 0, qLine = 0;
    bool clean = true;
    for (int32_t k = from; k <= j; ++k) {
      const float f = x[k];
      const long double v = f;
      clean = clean && f == f;
      if (f > hi) hi = f, hiAt = k;
      if (f < lo) lo = f, loAt = k;
      count += f >= 1.0f || f <= -1.0f;  // trunc(x) != 0
      s1 += v;
      if (exactSums) {
        q1 += static_cast<__float128>(f);
        qLine += static_cast<__float128>(f) * static_cast<__float128>(static_cast<long double>(k) - m);
      }
      y1 += v - c;
      y2 += (v - c) * (v - c);
      // Σ(x - mean)(k - m) = Σ x(k - m) as Σ(k - m) = 0; subtracting a
      // rounded mean first would drown a window's small values next to a
      // spike.
      lineNum += v * (k - m);
      lineDen += (k - m) * (k - m);
    }
    e.clean[static_cast<size_t>(j)] = clean;
    e.values[kHhv][static_cast<size_t>(j)] = hi;
    e.values[kLlv][static_cast<size_t>(j)] = lo;
    if (j - from + 1 < w) continue;
    if (exactSums) {
      s1 = static_cast<long double>(q1);
      lineNum = static_cast<long double>(qLine);
    }

    const long double mean = s1 / N;
    const long double d = N * y2 - y1 * y1;  // N·Σ(x - mean)²
    const long double slope = Div(lineNum, lineDen);
    auto put = [&](KernelId id, long double r) { e.values[id][static_cast<size_t>(j)] = static_cast<float>(r); };
    put(kSum, s1);
    put(kMa, s1 / N);
    put(kStd, std::sqrt(Div(std::fabs(d), N * (N - 1))));
    put(kStdp, std::sqrt(std::fabs(d) / (N * N)));
    put(kVar, Div(d, N * (N - 1)));
    put(kVarp, d / (N * N));
    put(kDevsq, d / N);
    put(kSlope, slope);
    put(kForcast, mean + slope * (static_cast<long double>(j) - m));
    put(kHhvBars, j - hiAt);
    put(kLlvBars, j - loAt);
    put(kCount, count);
  }
  return e;
}

// ---- the kernels ------------------------------------------------------------

using KernelFn = int32_t (*)(const float*, int32_t, int32_t, int64_t, float*);

template <fn::Stat S>
int32_t StatKernel(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  return fn::Statistic(S, x, b, n, N, out);
}
template <bool Forecast>
int32_t SlopeKernel(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  return fn::Slope(x, b, n, N, Forecast, out);
}
template <bool Highest>
int32_t ExtremeKernel(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  return fn::Extreme(x, b, n, N, Highest, out);
}
template <bool Highest>
int32_t ExtremeBarsKernel(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  return fn::ExtremeBars(x, b, n, N, Highest, out);
}

// The evaluator hands the bar fields' exponent range to the sliding sums; the
// results must not depend on whether the kernel scanned for it itself.
template <int32_t (*Run)(const float*, int32_t, int32_t, int64_t, float*, const fn::ExponentRange*)>
int32_t WithKnownRange(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  fn::ExponentRange range;
  for (int32_t k = 0; k < n; ++k) range.Add(x[k]);
  return Run(x, b, n, N, out, &range);
}

struct Kernel {
  KernelId id;
  const char* name;
  KernelFn run;
  bool fullWindowsOnly;  // first valid b + N - 1; else b
};

const Kernel kKernels[] = {
    {kSum, "SUM", [](const float* x, int32_t b, int32_t n, int64_t N, float* out) { return fn::Sum(x, b, n, N, out); },
     true},
    {kMa, "MA", [](const float* x, int32_t b, int32_t n, int64_t N, float* out) { return fn::Ma(x, b, n, N, out); },
     true},
    {kSum, "SUM (known exponents)", WithKnownRange<fn::Sum>, true},
    {kMa, "MA (known exponents)", WithKnownRange<fn::Ma>, true},
    {kStd, "STD", StatKernel<fn::Stat::kStd>, true},
    {kStdp, "STDP", StatKernel<fn::Stat::kStdp>, true},
    {kVar, "VAR", StatKernel<fn::Stat::kVar>, true},
    {kVarp, "VARP", StatKernel<fn::Stat::kVarp>, true},
    {kDevsq, "DEVSQ", StatKernel<fn::Stat::kDevsq>, true},
    {kSlope, "SLOPE", SlopeKernel<false>, true},
    {kForcast, "FORCAST", SlopeKernel<true>, true},
    {kHhv, "HHV", ExtremeKernel<true>, false},
    {kLlv, "LLV", ExtremeKernel<false>, false},
    {kHhvBars, "HHVBARS", ExtremeBarsKernel<true>, true},
    {kLlvBars, "LLVBARS", ExtremeBarsKernel<false>, true},
    {kCount, "COUNT", fn::Count, true},
};

std::string Describe(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g (0x%08" PRIx32 ")", static_cast<double>(v), std::bit_cast<uint32_t>(v));
  return buf;
}

struct Tally {
  int64_t checked = 0;
  int64_t mismatches = 0;
  int32_t firstAt = -1;
};

HX_TEST_HOT Tally Compare(const float* got, const float* want, const uint8_t* clean, int32_t from, int32_t n,
                          bool bitExact) {
  Tally t;
  for (int32_t j = from; j < n; ++j) {
    if (!clean[j]) continue;
    ++t.checked;
    const float g = got[j], w = want[j];
    bool same;
    if (bitExact)
      same = std::bit_cast<uint32_t>(g) == std::bit_cast<uint32_t>(w);
    else if (w != w)
      same = g != g;
    else
      same = g == w || g == std::nextafter(w, kInf) || g == std::nextafter(w, -kInf);
    if (!same && t.mismatches++ == 0) t.firstAt = j;
  }
  return t;
}

class WindowSums : public testing::TestWithParam<SeriesCase> {};

TEST_P(WindowSums, SlidingKernelsMatchFreshWindows) {
  const SeriesCase& c = GetParam();
  const Series s = c.make();
  const int32_t n = static_cast<int32_t>(s.x.size());
  for (int64_t N : kWindows) {
    const Expected e = Direct(s, N, !c.bitExact);
    std::vector<float> out(s.x.size());
    for (const Kernel& k : kKernels) {
      std::fill(out.begin(), out.end(), std::bit_cast<float>(kUntouchedBits));
      const int32_t first = k.run(s.x.data(), s.b, n, N, out.data());
      const int32_t wantFirst = k.fullWindowsOnly ? s.b + static_cast<int32_t>(N) - 1 : s.b;
      ASSERT_EQ(first, wantFirst) << k.name << " N=" << N;
      for (int32_t j = 0; j < first; ++j)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(j)]), kUntouchedBits)
            << k.name << " N=" << N << " wrote bar " << j << " before its first valid index";
      const Tally t = Compare(out.data(), e.values[k.id].data(), e.clean.data(), first, n, c.bitExact);
      EXPECT_GT(t.checked, 0) << k.name << " N=" << N;
      if (t.mismatches > 0) {
        const size_t a = static_cast<size_t>(t.firstAt);
        ADD_FAILURE() << k.name << " N=" << N << ": " << t.mismatches << " of " << t.checked << " bars differ"
                      << (c.bitExact ? "" : " by more than one ulp") << "; first at bar " << t.firstAt << " (x = "
                      << Describe(s.x[a]) << "): got " << Describe(out[a]) << ", want "
                      << Describe(e.values[k.id][a]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Series, WindowSums, testing::ValuesIn(kSeries),
                         [](const testing::TestParamInfo<SeriesCase>& i) { return std::string(i.param.name); });

// Independent of the reference: a window of equal values has no spread and
// no slope, whatever sums of squares the kernel keeps.
TEST(WindowSumsConstant, EqualValuesHaveExactlyZeroSpreadAndSlope) {
  const std::vector<float> x(5000, 3456.2f);
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> out(x.size());
  for (int64_t N : kWindows) {
    for (const Kernel& k : kKernels) {
      float want;
      switch (k.id) {
        case kStd: case kStdp: case kVar: case kVarp: case kDevsq: case kSlope: want = 0.0f; break;
        case kMa: case kForcast: case kHhv: case kLlv: want = 3456.2f; break;
        default: continue;
      }
      const int32_t first = k.run(x.data(), 0, n, N, out.data());
      ASSERT_GE(first, 0) << k.name << " N=" << N;
      for (int32_t j = first; j < n; ++j)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(j)]), std::bit_cast<uint32_t>(want))
            << k.name << " N=" << N << " bar " << j << ": " << Describe(out[static_cast<size_t>(j)]);
    }
  }
}

// A DEVSQ exactly halfway between two floats must round to the even one,
// also where the kernel cannot use its exact sliding sums. The body series
// holds such windows; integer arithmetic finds them and gives the exact value.
TEST(WindowSumsTies, DevsqHalfwayBetweenFloatsRoundsToEven) {
  const Series s = FuturesBody(kLongBars);
  constexpr int32_t kN = 250;
  constexpr int kFraction = 13;  // prices of at least 1024 move in multiples of 2^-13
  std::vector<int64_t> units(s.x.size());
  for (size_t j = 0; j < s.x.size(); ++j) {
    const double u = std::ldexp(static_cast<double>(s.x[j]), kFraction);
    ASSERT_EQ(u, std::trunc(u)) << "bar " << j;
    units[j] = static_cast<int64_t>(u);
  }
  int ties = 0;
  __int128 s1 = 0, s2 = 0;
  for (size_t j = 0; j < units.size(); ++j) {
    s1 += units[j];
    s2 += static_cast<__int128>(units[j]) * units[j];
    if (j + 1 < kN) continue;
    if (j + 1 > kN) {
      const __int128 old = units[j - kN];
      s1 -= old;
      s2 -= old * old;
    }
    // DEVSQ = (N·S2 - S1²) / N in units of 2^-26.
    const __int128 p = kN * s2 - s1 * s1;
    if (p % kN != 0) continue;
    const uint64_t q = static_cast<uint64_t>(p / kN);
    const int drop = std::bit_width(q) - 24;  // bits a float cannot keep
    if (drop <= 0 || (q & ((uint64_t{1} << drop) - 1)) != uint64_t{1} << (drop - 1)) continue;
    ++ties;
    const float want = static_cast<float>(std::ldexp(static_cast<long double>(q), -2 * kFraction));

    // The window alone, and with a NaN after it, which takes the kernel off
    // its integer grid.
    const auto end = s.x.begin() + static_cast<std::ptrdiff_t>(j + 1);
    std::vector<float> x(end - kN, end);
    std::vector<float> out(kN + 1);
    for (bool offGrid : {false, true}) {
      if (offGrid) x.push_back(kNaN);
      const int32_t n = static_cast<int32_t>(x.size());
      ASSERT_EQ(fn::Statistic(fn::Stat::kDevsq, x.data(), 0, n, kN, out.data()), kN - 1);
      EXPECT_EQ(std::bit_cast<uint32_t>(out[kN - 1]), std::bit_cast<uint32_t>(want))
          << (offGrid ? "off the grid" : "on the grid") << ", window ending at bar " << j << ": got "
          << Describe(out[kN - 1]) << ", want " << Describe(want);
    }
  }
  EXPECT_GT(ties, 0);
}

#undef HX_TEST_HOT

}  // namespace
}  // namespace hx
