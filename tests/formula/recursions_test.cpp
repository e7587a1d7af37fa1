// EMA, SMA and their pair form against the recursions as defined, step by
// step in double with the division, bit for bit, on every instruction path.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formula/formula_functions.h"

namespace hx {
namespace {

using fn::RecursionPath;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kUntouchedBits = 0x7FC0BEEFu;

// ---- the definitions ------------------------------------------------------------

int32_t RefEma(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || N <= 0 || b >= n - 1) return fn::kNone;
  const double a = 2.0, c = static_cast<double>(N - 1), d = static_cast<double>(N + 1);
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = static_cast<float>((a * x[j] + c * y) / d);
    out[j] = y;
  }
  return b + 1;
}

int32_t RefSma(const float* x, int32_t b, int32_t n, int64_t N, int64_t M, float* out) {
  if (b < 0 || b >= n || !(M > 0 && M < N)) return fn::kNone;
  const double nn = static_cast<double>(N), mm = static_cast<double>(M), keep = nn - mm;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = static_cast<float>((keep * y + mm * x[j]) / nn);
    out[j] = y;
  }
  return b + 1 < n ? b + 1 : fn::kNone;
}

int32_t RefDmaConstant(const float* x, float a, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return fn::kNone;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = (1.0f - a) * y + a * x[j];
    out[j] = y;
  }
  return b;
}

int32_t RefDma(const float* x, const float* a, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return fn::kNone;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    float w = a[j];
    w = std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f);
    y = (1.0f - w) * y + w * x[j];
    out[j] = y;
  }
  return b;
}

// ---- helpers ----------------------------------------------------------------------

std::vector<float> Untouched(size_t n) { return std::vector<float>(n, std::bit_cast<float>(kUntouchedBits)); }

// Index of the first bar whose bits differ, or -1. Where two NaNs with
// different payloads meet in one operation, the one that comes out depends on
// the operand order the compiler picked (the definition's own Debug and
// Release builds differ there), so two NaNs count as the same.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t j = 0; j < a.size(); ++j)
    if (std::bit_cast<uint32_t>(a[j]) != std::bit_cast<uint32_t>(b[j]) && !(std::isnan(a[j]) && std::isnan(b[j])))
      return static_cast<int64_t>(j);
  return a.size() == b.size() ? -1 : static_cast<int64_t>(a.size());
}

std::string Describe(const std::vector<float>& x, const std::vector<float>& want, const std::vector<float>& got,
                     int64_t j) {
  if (j < 0) return "same";
  char text[160];
  const size_t i = static_cast<size_t>(j);
  std::snprintf(text, sizeof text, "bar %lld: x %a, previous %a, defined %a (%08x), got %a (%08x)",
                static_cast<long long>(j), static_cast<double>(x[i]), i > 0 ? static_cast<double>(want[i - 1]) : 0.0,
                static_cast<double>(want[i]), std::bit_cast<uint32_t>(want[i]), static_cast<double>(got[i]),
                std::bit_cast<uint32_t>(got[i]));
  return text;
}

// The paths to run: the one the processor picks, the baseline always, and
// the fused one where the processor has it.
std::vector<RecursionPath> Paths() {
  std::vector<RecursionPath> paths = {RecursionPath::kAuto, RecursionPath::kBaseline};
  if (fn::RecursionPathAvailable(RecursionPath::kFused)) paths.push_back(RecursionPath::kFused);
  return paths;
}

const char* Name(RecursionPath p) {
  return p == RecursionPath::kAuto ? "auto" : p == RecursionPath::kBaseline ? "baseline" : "fused";
}

class Recursions : public ::testing::Test {
 protected:
  void TearDown() override { fn::SetRecursionPath(RecursionPath::kAuto); }
};

// ---- series -----------------------------------------------------------------------

// A close in whole ticks: a random walk with jumps and flat stretches.
std::vector<float> PriceWalk(uint32_t seed, double tick, double start, size_t n, double drift = 0) {
  std::mt19937 g(seed);
  std::vector<float> x(n);
  double level = start / tick;
  for (size_t j = 0; j < n; ++j) {
    const uint32_t r = g();
    if (r % 4 != 0) level += static_cast<double>(static_cast<int>(g() % 9) - 4) * (r % 50 == 1 ? 10 : 1);
    level += drift;
    if (level < 1) level = 1;
    x[j] = static_cast<float>(std::round(level) * tick);
  }
  return x;
}

// Every float bit pattern is possible: NaNs, infinities, subnormals, zeros.
std::vector<float> AnyBits(uint32_t seed, size_t n) {
  std::mt19937 g(seed);
  std::vector<float> x(n);
  for (float& v : x) v = std::bit_cast<float>(static_cast<uint32_t>(g()));
  return x;
}

// A price walk with special values dropped in.
std::vector<float> Spiked(uint32_t seed, size_t n) {
  std::vector<float> x = PriceWalk(seed, 1.0, 3456.0, n);
  const float specials[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, 1e-45f, -1e-45f, 1.1754942e-38f, 3.4028235e38f,
                            -3.4028235e38f, 1e30f, 1e-30f, 2.5e-39f};
  std::mt19937 g(seed + 1);
  for (size_t j = 0; j < n; j += 1 + g() % 97) x[j] = specials[g() % std::size(specials)];
  return x;
}

// Magnitudes anywhere in float range, both signs, no NaN or infinity.
std::vector<float> WideMagnitudes(uint32_t seed, size_t n) {
  std::mt19937 g(seed);
  std::vector<float> x(n);
  for (float& v : x) {
    const uint32_t bits = static_cast<uint32_t>(g()) & 0xFFFFFFFFu;
    v = std::bit_cast<float>(((bits & 0x7F800000u) == 0x7F800000u) ? bits & 0xBFFFFFFFu : bits);
  }
  return x;
}

constexpr int64_t kCounts[] = {1, 2, 3, 5, 12, 26, 30, 250, (1 << 24) + 1, 1 << 30, INT32_MAX};

struct SmaCase {
  int64_t N, M;
};
constexpr SmaCase kSmaCases[] = {{2, 1},         {3, 1},
                                 {3, 2},         {5, 2},
                                 {12, 1},        {12, 5},
                                 {12, 11},       {26, 13},
                                 {250, 1},       {250, 249},
                                 {(1 << 24) + 1, 1}, {(1 << 24) + 1, 1 << 24},
                                 {1 << 30, 3},   {1 << 30, (1 << 30) - 1},
                                 {INT32_MAX, 1}, {INT32_MAX, INT32_MAX - 1},
                                 {INT32_MAX, 1 << 30}};

std::vector<std::pair<std::string, std::vector<float>>> AllSeries() {
  return {
      {"walk 1.0", PriceWalk(1, 1.0, 3456.0, 20000)},
      {"walk 0.2 rising", PriceWalk(2, 0.2, 500.0, 20000, 0.9)},
      {"walk 0.01", PriceWalk(3, 0.01, 3.5, 20000)},
      {"walk 0.5 low", PriceWalk(4, 0.5, 40.0, 20000)},
      {"any bits", AnyBits(5, 4000)},
      {"spiked", Spiked(6, 8000)},
      {"wide", WideMagnitudes(7, 8000)},
  };
}

void ExpectEma(const std::vector<float>& x, int32_t b, int64_t N, const std::string& what) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> want = Untouched(x.size()), got = Untouched(x.size());
  const int32_t wantFirst = RefEma(x.data(), b, n, N, want.data());
  const int32_t gotFirst = fn::Ema(x.data(), b, n, N, got.data());
  EXPECT_EQ(gotFirst, wantFirst) << what;
  const int64_t j = FirstDifference(want, got);
  EXPECT_EQ(j, -1) << what << ": " << Describe(x, want, got, j);
}

void ExpectSma(const std::vector<float>& x, int32_t b, int64_t N, int64_t M, const std::string& what) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> want = Untouched(x.size()), got = Untouched(x.size());
  const int32_t wantFirst = RefSma(x.data(), b, n, N, M, want.data());
  const int32_t gotFirst = fn::Sma(x.data(), b, n, N, M, got.data());
  EXPECT_EQ(gotFirst, wantFirst) << what;
  const int64_t j = FirstDifference(want, got);
  EXPECT_EQ(j, -1) << what << ": " << Describe(x, want, got, j);
}

void ExpectDmaConstant(const std::vector<float>& x, int32_t b, float a, const std::string& what) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> want = Untouched(x.size()), got = Untouched(x.size());
  const int32_t wantFirst = RefDmaConstant(x.data(), a, b, n, want.data());
  const int32_t gotFirst = fn::DmaConstant(x.data(), a, b, n, got.data());
  EXPECT_EQ(gotFirst, wantFirst) << what;
  const int64_t j = FirstDifference(want, got);
  EXPECT_EQ(j, -1) << what << ": " << Describe(x, want, got, j);
}

constexpr float kWeights[] = {0.0f, 1.0f, 0.5f, 1.0f / 3, 0.1f, 2.0f / 31, 0.01f, 0.004f, 1e-3f, 1e-5f, 1e-7f,
                              1e-40f, 0.99999994f};

// ---- steps that land on or next to a float rounding midpoint ----------------------
//
// For y' = (a*x + c*y)/d, pick a midpoint m between two floats and a y, and
// solve a*x = d*m - c*y exactly; when that x is a float, the exact quotient is
// m itself (or, for huge d, within a double rounding of it), where only the
// defined step can say which way the float goes. For huge counts the spacing
// of c*y leaves no exact solutions: there x is the float nearest the solution,
// kept when the quotient lands within 2^-22 of m's spacing from m.
struct Step {
  float y, x;
  bool onMidpoint;  // a*x + c*y == d*m exactly
};

std::vector<Step> MidpointSteps(double a, double c, double d, uint32_t seed, int count) {
  std::vector<Step> steps;
  if (c == 0) return steps;
  std::mt19937 g(seed);
  for (int tries = 0; tries < 200 * count && static_cast<int>(steps.size()) < count; ++tries) {
    // A float between 1 and 2^20 times a random power of two, and the midpoint above it.
    const int e = static_cast<int>(g() % 40) - 20;
    const float f = std::ldexp(1.0f + static_cast<float>(g() % (1u << 23)) * 0x1p-23f, e);
    const long double h = (static_cast<long double>(std::nextafter(f, kInf)) - static_cast<long double>(f)) / 2;
    const long double m = static_cast<long double>(f) + h;
    // y such that x comes out below f: then x is a multiple of half m's
    // spacing within its own float precision, and a float whenever the
    // division by a is exact.
    const long double t = 0.05L + 0.4L * (g() % 1000) / 1000.0L;
    float y = static_cast<float>((static_cast<long double>(d) * m - static_cast<long double>(a) * t * m) /
                                 static_cast<long double>(c));
    for (int k = 0; k < 64; ++k, y = std::nextafter(y, kInf)) {
      const long double rest = static_cast<long double>(d) * m - static_cast<long double>(c) * y;
      const long double xl = rest / static_cast<long double>(a);
      const float x = static_cast<float>(xl);
      if (!std::isfinite(x)) continue;
      if (static_cast<long double>(x) == xl && x * static_cast<long double>(a) == rest) {
        steps.push_back({y, x, true});
        break;
      }
      const long double q = (static_cast<long double>(a) * x + static_cast<long double>(c) * y) / d;
      if (std::fabs(q - m) <= h * 0x1p-22L) {
        steps.push_back({y, x, false});
        break;
      }
    }
  }
  return steps;
}

size_t OnMidpoint(const std::vector<Step>& steps) {
  size_t k = 0;
  for (const Step& s : steps) k += s.onMidpoint;
  return k;
}

// Runs each step as a two-bar series through the kernel and the definition,
// with x and its float neighbours; returns how many exact steps the kernel took.
int64_t ExpectSteps(const std::vector<Step>& steps, bool sma, int64_t N, int64_t M, const std::string& what,
                    int* mismatches) {
  const int64_t before = fn::RecursionExactSteps();
  for (const Step& s : steps) {
    float x = s.x;
    for (int k = 0; k < 2; ++k) x = std::nextafter(x, -kInf);
    for (int k = 0; k < 5; ++k, x = std::nextafter(x, kInf)) {
      const float series[2] = {s.y, x};
      float want[2], got[2];
      if (sma) {
        RefSma(series, 0, 2, N, M, want);
        fn::Sma(series, 0, 2, N, M, got);
      } else {
        RefEma(series, 0, 2, N, want);
        fn::Ema(series, 0, 2, N, got);
      }
      if (std::bit_cast<uint32_t>(want[1]) != std::bit_cast<uint32_t>(got[1])) {
        ++*mismatches;
        ADD_FAILURE() << what << ": y " << std::hexfloat << s.y << " x " << x << " defined " << want[1] << " got "
                      << got[1];
      }
    }
  }
  return fn::RecursionExactSteps() - before;
}

// ---- tests ------------------------------------------------------------------------

TEST_F(Recursions, EmaMatchesTheDefinitionOnEverySeriesAndPath) {
  const auto series = AllSeries();
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    for (const auto& [name, x] : series)
      for (int64_t N : kCounts)
        for (int32_t b : {0, 7}) ExpectEma(x, b, N, std::string(Name(path)) + " " + name + " N=" + std::to_string(N) +
                                                         " b=" + std::to_string(b));
  }
}

TEST_F(Recursions, SmaMatchesTheDefinitionOnEverySeriesAndPath) {
  const auto series = AllSeries();
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    for (const auto& [name, x] : series)
      for (const SmaCase& c : kSmaCases)
        for (int32_t b : {0, 7})
          ExpectSma(x, b, c.N, c.M,
                    std::string(Name(path)) + " " + name + " N=" + std::to_string(c.N) + " M=" + std::to_string(c.M) +
                        " b=" + std::to_string(b));
  }
}

TEST_F(Recursions, DmaConstantMatchesTheDefinitionOnEverySeries) {
  for (const auto& [name, x] : AllSeries())
    for (float a : kWeights)
      for (int32_t b : {0, 7, static_cast<int32_t>(x.size()) - 1, static_cast<int32_t>(x.size())})
        ExpectDmaConstant(x, b, a, name + " a=" + std::to_string(a) + " b=" + std::to_string(b));
}

// Weights per bar: near a constant, out of [0, 1] with NaNs and -0, any
// bits, tiny (chains that cannot join), and zero for long stretches.
std::vector<std::pair<std::string, std::vector<float>>> DmaWeightSeries(size_t n) {
  std::mt19937 g(12);
  std::vector<float> nearConstant(n), wild(n), tiny(n), gaps(n);
  const float odd[] = {kNaN, -0.0f, 0.0f, 1.0f, -1.0f, 2.0f, kInf, -kInf, 1e-45f, 0.99999994f};
  for (size_t j = 0; j < n; ++j) {
    nearConstant[j] = 0.05f + 0.01f * static_cast<float>(g() % 100) / 100.0f;
    wild[j] = g() % 5 == 0 ? odd[g() % std::size(odd)] : -0.5f + 2.0f * static_cast<float>(g() % 1000) / 1000.0f;
    tiny[j] = 1e-6f * static_cast<float>(g() % 100);
    gaps[j] = (j / 3000) % 2 == 0 ? 0.0f : 0.2f;
  }
  // With zeros of both signs for x, a weight of -0 turns -0 into +0 (1 * -0 + -0 * -0).
  std::vector<float> zeros(n);
  const float zeroish[] = {-0.0f, -0.0f, 0.0f, 0.5f, kNaN};
  for (float& w : zeros) w = zeroish[g() % std::size(zeroish)];
  return {{"near constant", nearConstant}, {"wild", wild}, {"any bits", AnyBits(13, n)}, {"tiny", tiny},
          {"gaps", gaps}, {"signed zeros", zeros}};
}

TEST_F(Recursions, DmaMatchesTheDefinitionOnEverySeries) {
  auto series = AllSeries();
  std::vector<float> zeros(20000, -0.0f);
  for (size_t j = 0; j < zeros.size(); j += 3) zeros[j] = 0.0f;
  series.emplace_back("signed zeros", zeros);
  for (const auto& [name, x] : series) {
    for (const auto& [weightName, weights] : DmaWeightSeries(x.size())) {
      for (int32_t b : {0, 7, static_cast<int32_t>(x.size()) - 1, static_cast<int32_t>(x.size())}) {
        const int32_t n = static_cast<int32_t>(x.size());
        std::vector<float> want = Untouched(x.size()), got = Untouched(x.size());
        const int32_t wantFirst = RefDma(x.data(), weights.data(), b, n, want.data());
        const int32_t gotFirst = fn::Dma(x.data(), weights.data(), b, n, got.data());
        const std::string what = name + " weights " + weightName + " b=" + std::to_string(b);
        EXPECT_EQ(gotFirst, wantFirst) << what;
        const int64_t j = FirstDifference(want, got);
        EXPECT_EQ(j, -1) << what << ": " << Describe(x, want, got, j);
      }
    }
  }
}

TEST_F(Recursions, EdgeArgumentsGiveWhatTheDefinitionGives) {
  const std::vector<float> x = PriceWalk(8, 1.0, 100.0, 12);
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    // No values: bad start, start on the last bar, counts below one, M out of (0, N).
    for (int32_t b : {-1, 0, 10, 11, 12}) {
      for (int64_t N : {int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{INT32_MIN}})
        ExpectEma(x, b, N, std::string(Name(path)) + " b=" + std::to_string(b) + " N=" + std::to_string(N));
      for (auto [N, M] : {std::pair<int64_t, int64_t>{1, 1}, {3, 0}, {3, 3}, {3, 4}, {3, -1}, {0, 0}, {2, 1}})
        ExpectSma(x, b, N, M,
                  std::string(Name(path)) + " b=" + std::to_string(b) + " N=" + std::to_string(N) +
                      " M=" + std::to_string(M));
    }
  }
}

// Steps placed on float rounding midpoints: the fast form cannot decide them,
// so the defined step must run, and the results stay the defined ones.
TEST_F(Recursions, StepsOnRoundingMidpointsTakeTheDefinedStep) {
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    for (int64_t N : {int64_t{2}, int64_t{3}, int64_t{12}, int64_t{26}, int64_t{250}, int64_t{(1 << 24) + 1},
                      int64_t{1 << 30}}) {
      const std::vector<Step> steps =
          MidpointSteps(2.0, static_cast<double>(N - 1), static_cast<double>(N + 1), static_cast<uint32_t>(N), 300);
      ASSERT_GE(steps.size(), 100u) << "N=" << N;
      int mismatches = 0;
      const int64_t exact = ExpectSteps(steps, false, N, 0, std::string(Name(path)) + " EMA N=" + std::to_string(N),
                                        &mismatches);
      // A step on a midpoint always goes the defined way; one next to it may.
      EXPECT_GE(exact, std::max<int64_t>(1, static_cast<int64_t>(OnMidpoint(steps)))) << Name(path) << " EMA N=" << N;
    }
    for (const SmaCase& c : kSmaCases) {
      const double nn = static_cast<double>(c.N), mm = static_cast<double>(c.M);
      const std::vector<Step> steps = MidpointSteps(mm, nn - mm, nn, static_cast<uint32_t>(c.N + c.M), 300);
      if (steps.size() < 50) continue;  // M shares a factor that leaves no exact midpoints
      int mismatches = 0;
      const std::string what =
          std::string(Name(path)) + " SMA N=" + std::to_string(c.N) + " M=" + std::to_string(c.M);
      const int64_t exact = ExpectSteps(steps, true, c.N, c.M, what, &mismatches);
      EXPECT_GE(exact, std::max<int64_t>(1, static_cast<int64_t>(OnMidpoint(steps)))) << what;
    }
  }
}

// Long inputs run as several chains that must meet; a flat stretch after a
// jump leaves a chain started at the flat price and the one coming from
// before the jump on different floats for good (the rounding holds each), so
// the stretch is stepped again from the right value.
TEST_F(Recursions, ChainsThatNeverMeetAreSteppedAgain) {
  std::vector<float> x(60000, 3500.0f);
  for (size_t j = 0; j < 3000; ++j) x[j] = 3000.0f + static_cast<float>(j % 7);
  for (size_t j = 30000; j < 30010; ++j) x[j] = 4000.0f;
  const std::vector<float> walk = PriceWalk(10, 1.0, 3456.0, 60000);
  std::vector<float> mixed = walk;
  for (size_t j = 20000; j < 45000; ++j) mixed[j] = 3456.0f;
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    for (int64_t N : {5, 30, 250, 2000}) {
      ExpectEma(x, 0, N, std::string(Name(path)) + " flat N=" + std::to_string(N));
      ExpectEma(mixed, 3, N, std::string(Name(path)) + " walk and flat N=" + std::to_string(N));
      ExpectSma(x, 0, N, 1, std::string(Name(path)) + " flat SMA N=" + std::to_string(N));
      ExpectSma(mixed, 0, N, N / 2, std::string(Name(path)) + " walk and flat SMA N=" + std::to_string(N));
      const float a = 2.0f / static_cast<float>(N + 1);
      ExpectDmaConstant(x, 0, a, std::string(Name(path)) + " flat DMA a=" + std::to_string(a));
      ExpectDmaConstant(mixed, 5, a, std::string(Name(path)) + " walk and flat DMA a=" + std::to_string(a));
    }
  }
}

// SMA(X,N,1) of whole numbers lands exactly on float rounding midpoints now
// and then when N = 2 mod 4 (1 step in 30 for N = 30, 1 in 7 for N = 6), so
// the defined step runs inside the long, split runs too, and where it runs
// that often whole stretches take it in the lanes.
TEST_F(Recursions, WholeNumberPricesPutSmaOnMidpoints) {
  const std::vector<float> x = PriceWalk(11, 1.0, 3456.0, 50000);
  std::vector<float> gains(x.size());
  for (size_t j = 1; j < x.size(); ++j) gains[j] = std::max(x[j] - x[j - 1], 0.0f);
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    for (int64_t N : {30, 6, 10}) {
      const int64_t before = fn::RecursionExactSteps();
      ExpectSma(x, 0, N, 1, std::string(Name(path)) + " SMA(C," + std::to_string(N) + ",1)");
      ExpectSma(gains, 1, N, 1, std::string(Name(path)) + " SMA(MAX(C-REF(C,1),0)," + std::to_string(N) + ",1)");
      EXPECT_GE(fn::RecursionExactSteps() - before, 100) << Name(path) << " N=" << N;
    }
  }
}

// On market data the fast form decides nearly every step.
TEST_F(Recursions, PriceWalksRarelyNeedTheDefinedStep) {
  const std::vector<float> x = PriceWalk(9, 1.0, 3456.0, 200000);
  std::vector<float> out(x.size());
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    for (int64_t N : {5, 30, 250}) {
      const int64_t before = fn::RecursionExactSteps();
      fn::Ema(x.data(), 0, static_cast<int32_t>(x.size()), N, out.data());
      EXPECT_LE(fn::RecursionExactSteps() - before, 20) << Name(path) << " N=" << N;
    }
  }
}

TEST_F(Recursions, EmaPairIsTwoEmas) {
  struct Pair {
    int64_t N1, N2;
  };
  const Pair pairs[] = {{12, 26}, {26, 12}, {5, 250}, {1, 1 << 30}, {26, 26}, {2, 3}, {INT32_MAX, 12},
                        {0, 12},  {12, -1}, {0, 0}};
  auto series = AllSeries();
  // Midpoint steps for both counts, end to end, so that one chain needs the
  // defined step while the other does not.
  std::vector<float> hostile;
  for (const Step& s : MidpointSteps(2.0, 11.0, 13.0, 12, 200)) {
    hostile.push_back(s.y);
    hostile.push_back(s.x);
  }
  series.emplace_back("midpoints", hostile);
  for (RecursionPath path : Paths()) {
    fn::SetRecursionPath(path);
    for (const auto& [name, x] : series)
      for (const Pair& p : pairs)
        for (int32_t b : {0, 7, static_cast<int32_t>(x.size()) - 1}) {
          const int32_t n = static_cast<int32_t>(x.size());
          std::vector<float> want1 = Untouched(x.size()), want2 = Untouched(x.size());
          std::vector<float> got1 = Untouched(x.size()), got2 = Untouched(x.size());
          const int32_t first1 = fn::Ema(x.data(), b, n, p.N1, want1.data());
          const int32_t first2 = fn::Ema(x.data(), b, n, p.N2, want2.data());
          const int32_t got = fn::EmaPair(x.data(), b, n, p.N1, p.N2, got1.data(), got2.data());
          const std::string what = std::string(Name(path)) + " " + name + " N1=" + std::to_string(p.N1) +
                                   " N2=" + std::to_string(p.N2) + " b=" + std::to_string(b);
          EXPECT_EQ(got, first1 == first2 ? first1 : fn::kNone) << what;
          const int64_t j1 = FirstDifference(want1, got1), j2 = FirstDifference(want2, got2);
          EXPECT_EQ(j1, -1) << what << " first: " << Describe(x, want1, got1, j1);
          EXPECT_EQ(j2, -1) << what << " second: " << Describe(x, want2, got2, j2);
          // And Ema itself is the definition here.
          std::vector<float> ref = Untouched(x.size());
          RefEma(x.data(), b, n, p.N1, ref.data());
          EXPECT_EQ(FirstDifference(ref, want1), -1) << what;
        }
  }
}

}  // namespace
}  // namespace hx
