// The code paths of the window sums one by one: the grid chains against the
// direct definitions bit for bit (every chain start, tail and block edge), the
// exact sums against an independent exact reference and against the direct
// definition wherever its extended sum is exact, NaN and infinite windows,
// the series form's jumps, and the exponent scan against ExponentRange::Add.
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

namespace hx {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kUntouchedBits = 0x7FC0BEEFu;

#define HX_TEST_HOT [[gnu::optimize("O2"), gnu::no_sanitize("address", "undefined")]]

std::string Describe(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g (0x%08" PRIx32 ")", static_cast<double>(v), std::bit_cast<uint32_t>(v));
  return buf;
}

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool WithinUlp(float got, float want) {
  if (want != want) return got != got;
  return got == want || got == std::nextafter(want, kInf) || got == std::nextafter(want, -kInf);
}

// ---- series ----------------------------------------------------------------

// A futures close in whole ticks of 0.2 between 2000 and 8000.
std::vector<float> Prices(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  int64_t ticks = 17281;
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) {
    ticks = std::clamp<int64_t>(ticks + static_cast<int64_t>(g() % 9) - 4, 10000, 40000);
    v = static_cast<float>(static_cast<double>(ticks) * 0.2);
  }
  return x;
}

// Whole volumes up to 1e7: a grid wider than a double's chains allow.
std::vector<float> Volumes(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) {
    const double u = g() / 4294967296.0;
    v = static_cast<float>(std::floor(1e7 * u * u * u));
  }
  return x;
}

// Even integers in [2^24, 2^25): means of two or four of them often fall
// exactly halfway between two floats, where they must round to even.
std::vector<float> HalfwayMeans(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = static_cast<float>(16777216.0 + 2.0 * (g() % 8388608));
  return x;
}

// Subnormals and the smallest normals: the means fall below the normal floats.
std::vector<float> Tiny(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = std::bit_cast<float>(static_cast<uint32_t>(g() % 0x01000000u) | (g() % 2 ? 0x80000000u : 0u));
  return x;
}

// Values near 1 with full fractions and now and then a huge spike.
std::vector<float> Spikes(int32_t n, float spike, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = g() % 97 == 0 ? spike : static_cast<float>(0.5 + g() / 4294967296.0);
  return x;
}

// Both signs, magnitudes from 1e-6 to 1e6.
std::vector<float> WideMagnitudes(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = static_cast<float>((g() % 2 ? 1.0 : -1.0) * std::pow(10.0, 12.0 * (g() / 4294967296.0) - 6.0));
  return x;
}

// Large values that cancel exactly, leaving small remainders.
std::vector<float> Cancelling(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<float> x(static_cast<size_t>(n));
  for (size_t j = 0; j < x.size(); ++j)
    x[j] = j % 3 == 2 ? -(x[j - 1] + x[j - 2])
                      : static_cast<float>(std::ldexp(1.0 + g() % 1000, static_cast<int>(g() % 60) - 20));
  for (size_t j = 2; j < x.size(); j += 7) x[j] = std::ldexp(static_cast<float>(g() % 1000 + 1), -30);
  return x;
}

// ---- references ----------------------------------------------------------------

// The exact sum of finite values as an integer in units of 2^base, for spans
// the test series keep within 120 bits.
struct ExactRef {
  int base = 0;
  explicit ExactRef(const std::vector<float>& x) {
    int lo = 253;
    for (float v : x) {
      const uint32_t e = (std::bit_cast<uint32_t>(v) >> 23) & 0xFF;
      if (v != 0 && std::isfinite(v)) lo = std::min(lo, static_cast<int>(e ? e - 1 : 0));
    }
    base = lo;
  }
  __int128 Units(float v) const {
    const uint32_t u = std::bit_cast<uint32_t>(v);
    const uint32_t e = (u >> 23) & 0xFF;
    const __int128 m = (u & 0x7FFFFF) | (e ? 0x800000 : 0);
    const int p = e ? static_cast<int>(e) - 1 : 0;
    if (m == 0) return 0;
    EXPECT_LE(p - base, 100) << "the reference's integers would overflow";
    const __int128 r = m << (p - base);
    return (u >> 31) ? -r : r;
  }
  // Rounded once to extended precision: the integer conversion rounds to
  // nearest, the power of two is exact.
  long double Value(__int128 s) const { return std::ldexp(static_cast<long double>(s), base - 149); }
};

// Per window: the exact sum rounded once to extended precision, and the
// extended-precision sum of the direct definition (to tell where it is exact).
struct Windows {
  std::vector<long double> exact, direct;
};

HX_TEST_HOT Windows Reference(const std::vector<float>& x, int32_t b, int32_t w) {
  const ExactRef ref(x);
  const int32_t n = static_cast<int32_t>(x.size());
  Windows r;
  r.exact.assign(x.size(), 0);
  r.direct.assign(x.size(), 0);
  __int128 s = 0;
  for (int32_t j = b; j < n; ++j) {
    s += ref.Units(x[static_cast<size_t>(j)]);
    if (j - w >= b) s -= ref.Units(x[static_cast<size_t>(j - w)]);
    if (j < b + w - 1) continue;
    long double acc = 0;
    for (int32_t k = j - w + 1; k <= j; ++k) acc += x[static_cast<size_t>(k)];
    r.exact[static_cast<size_t>(j)] = ref.Value(s);
    r.direct[static_cast<size_t>(j)] = acc;
  }
  return r;
}

// ---- the grid chains -----------------------------------------------------------

using Path = void (*)(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out);

void OnGrid(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out) {
  ASSERT_TRUE(fn::paths::SumOnGrid(x, b, n, w, mean, out)) << "the series should be on the grid";
}
void Production(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out) {
  ASSERT_EQ(mean ? fn::Ma(x, b, n, w, out) : fn::Sum(x, b, n, w, out), b + w - 1);
}
void ProductionKnown(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out) {
  fn::ExponentRange range;
  for (int32_t k = 0; k < n; ++k) range.Add(x[k]);
  ASSERT_EQ(mean ? fn::Ma(x, b, n, w, out, &range) : fn::Sum(x, b, n, w, out, &range), b + w - 1);
}

struct PathCase {
  const char* name;
  Path run;
};
const PathCase kPaths[] = {
    {"grid", OnGrid},
    {"exact", fn::paths::SumExact},
    {"Sum/Ma", Production},
    {"Sum/Ma (known exponents)", ProductionKnown},
};

// Holds a path against direct::Sum and direct::Ma bit for bit; returns the
// number of bars compared.
HX_TEST_HOT int64_t ExpectDirect(const PathCase& p, const std::vector<float>& x, int32_t b, int32_t w,
                                 const std::string& what) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> got(x.size()), want(x.size());
  int64_t compared = 0;
  for (bool mean : {false, true}) {
    std::fill(got.begin(), got.end(), std::bit_cast<float>(kUntouchedBits));
    p.run(x.data(), b, n, w, mean, got.data());
    if (testing::Test::HasFatalFailure()) return compared;
    (mean ? fn::direct::Ma : fn::direct::Sum)(x.data(), b, n, w, want.data());
    for (int32_t j = 0; j < b + w - 1; ++j)
      if (!SameBits(got[static_cast<size_t>(j)], std::bit_cast<float>(kUntouchedBits))) {
        ADD_FAILURE() << p.name << " " << what << " wrote bar " << j << " before its first valid index";
        return compared;
      }
    for (int32_t j = b + w - 1; j < n; ++j, ++compared) {
      const size_t a = static_cast<size_t>(j);
      if (!SameBits(got[a], want[a])) {
        ADD_FAILURE() << p.name << (mean ? " MA " : " SUM ") << what << " bar " << j << ": got " << Describe(got[a])
                      << ", want " << Describe(want[a]);
        return compared;
      }
    }
  }
  return compared;
}

// Lengths around the chains' threshold (eight chains of at least 32 bars) and
// every remainder modulo eight, windows shorter and longer than a chain's
// stretch, N = 1, N = n - b, b > 0.
TEST(WindowSumsFast, EveryPathMatchesTheDirectDefinitionsOnGrids) {
  struct Data {
    const char* name;
    std::vector<float> (*make)(int32_t, uint32_t);
  };
  const Data kData[] = {
      {"prices", Prices}, {"volumes", Volumes}, {"halfway means", HalfwayMeans}, {"subnormals", Tiny}};
  const int32_t kLengths[] = {1, 2, 9, 255, 256, 257, 263, 300, 1031, 2048, 4099};
  const int32_t kStarts[] = {0, 1, 7};
  for (const Data& d : kData) {
    for (int32_t n : kLengths) {
      const std::vector<float> x = d.make(n, static_cast<uint32_t>(n));
      for (int32_t b : kStarts) {
        if (b >= n) continue;
        std::vector<int32_t> windows = {1, 2, 4, 5, 30, 33, 250, n - b, n - b - 1, (n - b) / 8, (n - b) / 8 + 1};
        for (int32_t w : windows) {
          if (w < 1 || w > n - b) continue;
          for (const PathCase& p : kPaths) {
            const std::string what =
                std::string(d.name) + " n=" + std::to_string(n) + " b=" + std::to_string(b) + " N=" + std::to_string(w);
            ExpectDirect(p, x, b, w, what);
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

// Windows of 97 values A and one B = A + 49·ulp(A): their mean A + ulp(A)/2
// is exactly halfway, but its product with 1/98 may fall just beside it, so
// that only the halfway checks send those bars to the exact division (A with
// an odd last bit rounds up). Once with normal values, once with subnormals,
// whose halfway points the check on the double's bits cannot see.
TEST(WindowSumsFast, MeansWhoseProductMissesTheHalfwayPoint) {
  constexpr int32_t kN = 98;
  struct Scale {
    const char* name;
    uint32_t from, count;  // the range of A's last bits
    int ulp;               // exponent of A's unit
  };
  const Scale kScales[] = {{"normal", 1u << 23, (1u << 23) - 50, -13}, {"subnormal", 1, (1u << 23) - 50, -149}};
  for (const Scale& sc : kScales) {
    std::mt19937 g(4);
    std::vector<float> x;
    std::vector<size_t> windowEnds;
    while (windowEnds.size() < 200) {
      const uint32_t m = sc.from + g() % sc.count;
      const float a = std::ldexp(static_cast<float>(m), sc.ulp);
      const float b = std::ldexp(static_cast<float>(m + 49), sc.ulp);
      const double mid = std::ldexp(m + 0.5, sc.ulp);
      if ((97.0 * a + b) * (1.0 / kN) == mid) continue;  // want the product to miss
      x.insert(x.end(), kN - 1, a);
      x.push_back(b);
      windowEnds.push_back(x.size() - 1);
    }
    const int32_t n = static_cast<int32_t>(x.size());
    std::vector<float> got(x.size()), prod(x.size()), want(x.size());
    ASSERT_TRUE(fn::paths::SumOnGrid(x.data(), 0, n, kN, true, got.data()));
    ASSERT_EQ(fn::Ma(x.data(), 0, n, kN, prod.data()), kN - 1);
    fn::direct::Ma(x.data(), 0, n, kN, want.data());
    for (size_t j : windowEnds) {
      const float a = x[j - 1];
      const float even = (std::bit_cast<uint32_t>(a) & 1) ? std::nextafter(a, kInf) : a;
      ASSERT_TRUE(SameBits(want[j], even)) << sc.name << ": the direct mean at bar " << j;
      ASSERT_TRUE(SameBits(got[j], even))
          << sc.name << " bar " << j << ": got " << Describe(got[j]) << ", want " << Describe(even);
      ASSERT_TRUE(SameBits(prod[j], even)) << sc.name << " bar " << j;
    }
    for (int32_t j = kN - 1; j < n; ++j)
      ASSERT_TRUE(SameBits(got[static_cast<size_t>(j)], want[static_cast<size_t>(j)])) << sc.name << " bar " << j;
  }
}

// ---- the exact sums --------------------------------------------------------------

struct Hostile {
  const char* name;
  std::vector<float> x;
  bool cancels = false;
};

std::vector<Hostile> HostileSeries() {
  return {{"spikes 1e9", Spikes(3000, 1e9f, 1)},
          {"spikes 1e20", Spikes(3000, 1e20f, 2)},
          {"spikes -1e20", Spikes(3000, -1e20f, 3)},
          {"wide magnitudes", WideMagnitudes(3000, 4)},
          {"cancelling", Cancelling(3000, 5), true}};
}

// Bit for bit the exact sum rounded once to extended precision and then to
// float; that is the direct definition wherever its extended sum is exact, and
// within one float ulp of it elsewhere. The production path agrees.
TEST(WindowSumsFast, ExactSumsAreExactOnHostileSeries) {
  for (const Hostile& h : HostileSeries()) {
    const int32_t n = static_cast<int32_t>(h.x.size());
    for (int32_t b : {0, 5}) {
      for (int32_t w : {1, 2, 5, 30, 250, n - b}) {
        const Windows r = Reference(h.x, b, w);
        int64_t directExact = 0, directInexact = 0;
        for (bool mean : {false, true}) {
          std::vector<float> got(h.x.size()), prod(h.x.size()), direct(h.x.size());
          fn::paths::SumExact(h.x.data(), b, n, w, mean, got.data());
          ASSERT_EQ((mean ? fn::Ma : fn::Sum)(h.x.data(), b, n, w, prod.data(), nullptr), b + w - 1);
          (mean ? fn::direct::Ma : fn::direct::Sum)(h.x.data(), b, n, w, direct.data());
          for (int32_t j = b + w - 1; j < n; ++j) {
            const size_t a = static_cast<size_t>(j);
            const float want = static_cast<float>(mean ? r.exact[a] / w : r.exact[a]);
            const std::string at = std::string(h.name) + (mean ? " MA" : " SUM") + " b=" + std::to_string(b) +
                                   " N=" + std::to_string(w) + " bar " + std::to_string(j);
            ASSERT_TRUE(SameBits(got[a], want)) << at << ": got " << Describe(got[a]) << ", exact " << Describe(want);
            ASSERT_TRUE(SameBits(prod[a], got[a])) << at << ": production " << Describe(prod[a]);
            if (r.direct[a] == r.exact[a]) {
              ++directExact;
              ASSERT_TRUE(SameBits(got[a], direct[a])) << at << ": direct " << Describe(direct[a]);
            } else {
              // Where the values cancel, the direct definition's roundings
              // can be all that is left; the exact reference above rules.
              ++directInexact;
              if (!h.cancels) {
                ASSERT_TRUE(WithinUlp(got[a], direct[a])) << at << ": direct " << Describe(direct[a]);
              }
            }
          }
        }
        if (w <= 250) {
          EXPECT_GT(directExact, 0) << h.name << " N=" << w;
        }
        // Next to 1e20 the extended sums of values near 1 round.
        if (w >= 30 && std::string(h.name).find("1e20") != std::string::npos) {
          EXPECT_GT(directInexact, 0) << h.name << " N=" << w;
        }
      }
    }
  }
}

// NaN and the infinities: a window holding a NaN or both infinities is NaN,
// one infinity gives it, an overflowing sum is infinite, and once they leave
// the window the sums are exact again.
TEST(WindowSumsFast, NaNAndInfiniteWindows) {
  const float big = 3.0e38f;
  const std::vector<float> x = {1.5f,   kNaN, 2.25f,  -7.0f,   kInf,  3.0f, kInf, 0.5f,  -kInf,  4.0f,
                                -kInf,  5.0f, big,    big,     -big,  big,  -big, 1e30f, -1e30f, 1e10f,
                                -1e10f, 2.0f, 0.125f, -0.375f, -0.0f, 0.0f, 8.0f, kNaN,  kNaN,   9.0f};
  const int32_t n = static_cast<int32_t>(x.size());
  for (int32_t w : {1, 2, 3, 4}) {
    for (bool mean : {false, true}) {
      std::vector<float> got(x.size()), prod(x.size()), want(x.size());
      fn::paths::SumExact(x.data(), 0, n, w, mean, got.data());
      ASSERT_EQ((mean ? fn::Ma : fn::Sum)(x.data(), 0, n, w, prod.data(), nullptr), w - 1);
      (mean ? fn::direct::Ma : fn::direct::Sum)(x.data(), 0, n, w, want.data());
      int special = 0, plain = 0;
      for (int32_t j = w - 1; j < n; ++j) {
        const size_t a = static_cast<size_t>(j);
        bool nan = false, pos = false, neg = false;
        float largest = 0;
        for (int32_t k = j - w + 1; k <= j; ++k) {
          const float v = x[static_cast<size_t>(k)];
          nan |= v != v;
          pos |= v == kInf;
          neg |= v == -kInf;
          if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
        }
        const std::string at =
            std::string(mean ? "MA" : "SUM") + " N=" + std::to_string(w) + " bar " + std::to_string(j);
        if (nan || (pos && neg)) {
          ++special;
          EXPECT_TRUE(std::isnan(got[a])) << at << ": " << Describe(got[a]);
        } else if (pos || neg) {
          ++special;
          EXPECT_EQ(got[a], pos ? kInf : -kInf) << at << ": " << Describe(got[a]);
        } else if (largest <= 1e10f) {
          // Exact in extended precision: the direct definition is the exact sum.
          ++plain;
          EXPECT_TRUE(SameBits(got[a], want[a]))
              << at << ": got " << Describe(got[a]) << ", want " << Describe(want[a]);
        }
        EXPECT_TRUE(SameBits(prod[a], got[a]) || (std::isnan(prod[a]) && std::isnan(got[a]))) << at;
      }
      EXPECT_GT(special, 0);
      EXPECT_GT(plain, 0);
    }
  }
  // The windows of the huge values, worked by hand.
  std::vector<float> sum2(x.size()), mean2(x.size()), sum3(x.size());
  fn::paths::SumExact(x.data(), 0, n, 2, false, sum2.data());
  fn::paths::SumExact(x.data(), 0, n, 2, true, mean2.data());
  fn::paths::SumExact(x.data(), 0, n, 3, false, sum3.data());
  EXPECT_EQ(sum2[13], kInf);  // big + big overflows a float
  EXPECT_EQ(mean2[13], big);
  EXPECT_TRUE(SameBits(sum2[14], 0.0f) && SameBits(sum2[15], 0.0f) && SameBits(sum2[16], 0.0f));
  EXPECT_EQ(sum3[15], big);
  EXPECT_EQ(sum2[12], big);   // 5 + big
  EXPECT_EQ(sum2[17], -big);  // -big + 1e30
  EXPECT_TRUE(SameBits(sum2[18], 0.0f));
  EXPECT_EQ(sum2[19], -1e30f);
  EXPECT_EQ(sum3[20], -1e30f);  // -1e30 + 1e10 - 1e10
}

// The exact sum rounds to extended precision by all its bits: a sum just
// above a halfway point between two extended values rounds up, one exactly on
// it to even, and the float follows (2^64 + 2^40 is halfway between two
// floats, 1 is half an extended ulp there).
TEST(WindowSumsFast, ExactSumsRoundByAllTheirBits) {
  const float two64 = 0x1p64f, two40 = 0x1p40f;
  struct Case {
    float tail;  // the fourth value
    float sum;   // float(extended(2^64 + 2^40 + 1 + tail))
  };
  const Case kCases[] = {{0x1p-30f, 0x1.000002p64f},  // above the halfway point: up, and the float up
                         {0.0f, 0x1p64f},             // on it: to even, and the float to even
                         {-0x1p-30f, 0x1p64f}};       // below it: down
  for (const Case& c : kCases) {
    for (float sign : {1.0f, -1.0f}) {
      const std::vector<float> x = {sign * two64, sign * two40, sign * 1.0f, sign * c.tail, 5.0f};
      for (bool mean : {false, true}) {
        std::vector<float> got(x.size()), prod(x.size());
        fn::paths::SumExact(x.data(), 0, 5, 4, mean, got.data());
        ASSERT_EQ((mean ? fn::Ma : fn::Sum)(x.data(), 0, 5, 4, prod.data(), nullptr), 3);
        const float want = sign * (mean ? c.sum / 4 : c.sum);
        EXPECT_TRUE(SameBits(got[3], want)) << (mean ? "MA" : "SUM") << " tail " << c.tail << " sign " << sign
                                            << ": got " << Describe(got[3]) << ", want " << Describe(want);
        EXPECT_TRUE(SameBits(prod[3], want)) << "production";
      }
    }
  }
}

// ---- the series form ----------------------------------------------------------------

HX_TEST_HOT void ExpectSeriesSums(const std::vector<float>& x, const std::vector<float>& nser, int32_t b,
                                  const char* what) {
  const int32_t n = static_cast<int32_t>(x.size());
  const ExactRef ref(x);
  std::vector<float> got(x.size()), prod(x.size());
  fn::paths::SumSeriesExact(x.data(), nser.data(), b, n, got.data());
  ASSERT_EQ(fn::SumSeries(x.data(), nser.data(), b, n, prod.data()), b);
  for (int32_t j = b; j < n; ++j) {
    const size_t a = static_cast<size_t>(j);
    const int64_t N = fn::CountOf(nser[a]);
    const int32_t from = N <= 0 ? j + 1 : static_cast<int32_t>(std::max<int64_t>(b, j - N + 1));
    __int128 s = 0;
    long double acc = 0;
    bool nan = false;
    for (int32_t k = from; k <= j; ++k) {
      const float v = x[static_cast<size_t>(k)];
      nan |= !std::isfinite(v);
      if (std::isfinite(v)) s += ref.Units(v);
      acc += v;
    }
    const std::string at = std::string(what) + " bar " + std::to_string(j) + " from " + std::to_string(from);
    if (nan) {
      ASSERT_TRUE(SameBits(got[a], static_cast<float>(acc)) || (std::isnan(got[a]) && std::isnan(acc))) << at;
    } else {
      const float want = static_cast<float>(ref.Value(s));
      ASSERT_TRUE(SameBits(got[a], want)) << at << ": got " << Describe(got[a]) << ", want " << Describe(want);
      if (acc == ref.Value(s)) {
        ASSERT_TRUE(SameBits(prod[a], want)) << at << ": production " << Describe(prod[a]);
      } else {
        ASSERT_TRUE(WithinUlp(prod[a], want)) << at << ": production " << Describe(prod[a]);
      }
    }
  }
}

// Fixed, growing and jumping counts (far jumps take the block prefixes, near
// ones move the window), empty windows, and a NaN and infinities that enter
// and leave.
TEST(WindowSumsFast, SeriesSumsFollowEveryCount) {
  const int32_t n = 3000;
  std::mt19937 g(9);
  std::vector<float> fixed(n, 30.0f), growing(n), jumping(n), empty(n);
  for (int32_t j = 0; j < n; ++j) {
    growing[static_cast<size_t>(j)] = static_cast<float>(j / 3);
    const uint32_t r = g() % 10;
    jumping[static_cast<size_t>(j)] = r < 3   ? static_cast<float>(g() % 3000)
                                      : r < 6 ? static_cast<float>(g() % 70)
                                              : 40.9f;
    empty[static_cast<size_t>(j)] = j % 5 == 0 ? -3.0f : j % 5 == 1 ? 0.0f : kNaN;
  }
  std::vector<Hostile> data = HostileSeries();
  data.push_back({"prices", Prices(n, 3)});
  std::vector<float> special = Spikes(n, 1e20f, 7);
  special[100] = kNaN;
  special[1500] = kInf;
  special[1510] = -kInf;
  special[2500] = kInf;
  data.push_back({"special", special});
  for (const Hostile& h : data) {
    const std::vector<std::pair<const char*, const std::vector<float>*>> counts = {
        {"fixed", &fixed}, {"growing", &growing}, {"jumping", &jumping}, {"empty", &empty}};
    for (const auto& [name, nser] : counts) {
      for (int32_t b : {0, 33}) {
        ExpectSeriesSums(h.x, *nser, b, (std::string(h.name) + " " + name + " b=" + std::to_string(b)).c_str());
        if (HasFatalFailure()) return;
      }
    }
  }
}

// ---- the exponent scan ---------------------------------------------------------------

TEST(WindowSumsFast, ExponentScanMatchesAddOnTrickyValues) {
  const float kPool[] = {0.0f,
                         -0.0f,
                         1.0f,
                         -1.5f,
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(),
                         std::bit_cast<float>(0x007FFFFFu),
                         std::numeric_limits<float>::min(),
                         -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::max(),
                         kInf,
                         -kInf,
                         kNaN,
                         std::bit_cast<float>(0x7FFFFFFFu),
                         std::bit_cast<float>(0xFF800001u),
                         3456.2f,
                         1e-40f,
                         -2e-39f};
  constexpr size_t kPoolSize = sizeof kPool / sizeof kPool[0];
  using Scan = fn::ExponentRange (*)(const float*, int32_t, int32_t);
  std::vector<std::pair<const char*, Scan>> scans = {{"ScanExponents", fn::ScanExponents},
                                                     {"baseline", fn::paths::ScanExponentsBaseline}};
  if (fn::paths::HaveWide()) scans.push_back({"AVX2", fn::paths::ScanExponentsWide});
  std::mt19937 g(17);
  for (int trial = 0; trial < 200; ++trial) {
    // Mostly one or two kinds of value, so that the rarer kinds decide the
    // range in some arrays and not in others.
    const size_t common = g() % kPoolSize, rare = g() % kPoolSize;
    const int32_t from = static_cast<int32_t>(g() % 4);
    for (int32_t len = 0; len <= 70; ++len) {
      std::vector<float> x(static_cast<size_t>(from + len) + 3, kNaN);  // NaN around: must not be read
      for (int32_t k = from; k < from + len; ++k)
        x[static_cast<size_t>(k)] = g() % 8 == 0 ? kPool[g() % kPoolSize] : g() % 3 == 0 ? kPool[rare] : kPool[common];
      fn::ExponentRange want;
      for (int32_t k = from; k < from + len; ++k) want.Add(x[static_cast<size_t>(k)]);
      for (const auto& [name, scan] : scans) {
        const fn::ExponentRange got = scan(x.data(), from, from + len);
        ASSERT_EQ(got.emin, want.emin) << name << " trial " << trial << " length " << len;
        ASSERT_EQ(got.emax, want.emax) << name << " trial " << trial << " length " << len;
      }
    }
  }
}

#undef HX_TEST_HOT

}  // namespace
}  // namespace hx
