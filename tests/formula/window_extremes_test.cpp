// HHV and LLV against windows scanned one by one. The windows are cut by
// blocks of N aligned at the first valid bar: a window that is not exactly
// one block is its part in the earlier block scanned from its end backwards,
// joined with its part in the later block scanned forwards. Each step keeps
// the running value unless the new one beats it strictly, so ties between
// -0 and +0 and NaN come out as that order of comparisons leaves them; the
// bits must match exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formula/formula_functions.h"

namespace hx {
namespace {

#define HX_TEST_HOT [[gnu::optimize("O2"), gnu::no_sanitize("address", "undefined")]]

constexpr uint32_t kUntouchedBits = 0x7FC0BEEFu;

HX_TEST_HOT float Best(float a, float c, bool highest) { return (highest ? c > a : c < a) ? c : a; }

// x[from..to] scanned forwards from x[from], or backwards from x[to].
HX_TEST_HOT float Forward(const float* x, int32_t from, int32_t to, bool highest) {
  float m = x[from];
  for (int32_t k = from; k <= to; ++k) m = Best(m, x[k], highest);
  return m;
}
HX_TEST_HOT float Backward(const float* x, int32_t from, int32_t to, bool highest) {
  float m = x[to];
  for (int32_t k = to; k >= from; --k) m = Best(m, x[k], highest);
  return m;
}

HX_TEST_HOT std::vector<float> Reference(const std::vector<float>& x, int32_t b, int64_t N, bool highest) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> out(x.size(), std::bit_cast<float>(kUntouchedBits));
  for (int32_t j = b; j < n; ++j) {
    if (N == 0 || N >= n - b || j < b + N - 1) {  // from b
      out[static_cast<size_t>(j)] = Forward(x.data(), b, j, highest);
      continue;
    }
    const int32_t w = static_cast<int32_t>(N);
    const int32_t start = j - w + 1;
    const int32_t block = b + (j - b) / w * w;  // start of the block holding j
    out[static_cast<size_t>(j)] =
        block == start ? Forward(x.data(), start, j, highest)
                       : Best(Backward(x.data(), start, block - 1, highest), Forward(x.data(), block, j, highest), highest);
  }
  return out;
}

// Small whole numbers (many ties), both zeros, NaN with payloads and both
// infinities.
std::vector<float> Hostile(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<float> x(n);
  for (float& v : x) {
    const uint32_t r = g() % 100;
    if (r < 10) v = 0.0f;
    else if (r < 20) v = -0.0f;
    else if (r < 25) v = std::bit_cast<float>(0x7FC00000u);
    else if (r < 27) v = std::bit_cast<float>(0xFFC01234u);
    else if (r < 29) v = std::numeric_limits<float>::infinity();
    else if (r < 31) v = -std::numeric_limits<float>::infinity();
    else v = static_cast<float>(static_cast<int>(g() % 7) - 3);
  }
  return x;
}

std::string Describe(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g (0x%08" PRIx32 ")", static_cast<double>(v), std::bit_cast<uint32_t>(v));
  return buf;
}

// First bar where the kernel's bits differ from the reference's, or -1.
HX_TEST_HOT int32_t FirstDifference(const std::vector<float>& got, const std::vector<float>& want) {
  for (size_t j = 0; j < got.size(); ++j)
    if (std::bit_cast<uint32_t>(got[j]) != std::bit_cast<uint32_t>(want[j])) return static_cast<int32_t>(j);
  return -1;
}

void Check(const std::vector<float>& x, int32_t b, int64_t N, bool highest) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> got(x.size(), std::bit_cast<float>(kUntouchedBits));
  ASSERT_EQ(fn::Extreme(x.data(), b, n, N, highest, got.data()), b);
  const std::vector<float> want = Reference(x, b, N, highest);
  const int32_t at = FirstDifference(got, want);
  ASSERT_EQ(at, -1) << (highest ? "HHV" : "LLV") << " n=" << n << " b=" << b << " N=" << N << " bar " << at
                    << ": got " << Describe(got[static_cast<size_t>(at)]) << ", want "
                    << Describe(want[static_cast<size_t>(at)]);
}

TEST(WindowExtremes, EveryShortSeriesAndWindow) {
  for (int32_t n = 1; n <= 200; ++n) {
    const std::vector<float> x = Hostile(static_cast<size_t>(n), static_cast<uint32_t>(n));
    for (int32_t b : {0, n / 3, n - 1}) {
      for (int64_t N = 0; N <= 70; ++N) {
        for (bool highest : {true, false}) {
          Check(x, b, N, highest);
          if (HasFatalFailure()) return;
        }
      }
      for (int64_t N : {int64_t{n - b - 1}, int64_t{n - b}, int64_t{n - b + 1}, int64_t{1} << 40}) {
        if (N < 0) continue;
        for (bool highest : {true, false}) {
          Check(x, b, N, highest);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Without NaN or zeros windows below 128 bars take paths of their own;
// infinities, ties and both signs stay in.
TEST(WindowExtremes, SeriesWithoutNaNOrZeros) {
  for (int32_t n : {1, 2, 3, 7, 11, 12, 13, 100, 2047, 2048, 2049, 5000}) {
    std::vector<float> x = Hostile(static_cast<size_t>(n), static_cast<uint32_t>(n) + 500);
    for (float& v : x)
      if (!(v == v) || v == 0.0f) v = 4.0f;
    for (int32_t b : {0, n / 3, n - 1})
      for (int64_t N : {1, 2, 3, 5, 8, 11, 12, 13, 16, 17, 31, 32, 33, 64, 100, 127, 128, 250})
        for (bool highest : {true, false}) {
          Check(x, b, N, highest);
          if (HasFatalFailure()) return;
        }
  }
}

TEST(WindowExtremes, LongSeries) {
  const std::vector<float> x = Hostile(60000, 7);
  for (int64_t N : {2, 5, 30, 250, 1000})
    for (int32_t b : {0, 777})
      for (bool highest : {true, false}) Check(x, b, N, highest);
}

// On a price walk without NaN or zeros the windows hold plain maxima and
// minima, whatever the blocks.
TEST(WindowExtremes, PriceWalkHoldsTheWindowsExtremes) {
  std::mt19937 g(3);
  std::vector<float> x(5000);
  int64_t ticks = 17281;
  for (float& v : x) {
    ticks += static_cast<int>(g() % 9) - 4;
    v = static_cast<float>(static_cast<double>(ticks) * 0.2);
  }
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> hi(x.size()), lo(x.size());
  for (int64_t N : {1, 5, 30, 250}) {
    ASSERT_EQ(fn::Extreme(x.data(), 0, n, N, true, hi.data()), 0);
    ASSERT_EQ(fn::Extreme(x.data(), 0, n, N, false, lo.data()), 0);
    for (int32_t j = 0; j < n; ++j) {
      const auto from = x.begin() + std::max<int64_t>(0, j - N + 1), to = x.begin() + j + 1;
      ASSERT_EQ(hi[static_cast<size_t>(j)], *std::max_element(from, to)) << "N=" << N << " bar " << j;
      ASSERT_EQ(lo[static_cast<size_t>(j)], *std::min_element(from, to)) << "N=" << N << " bar " << j;
    }
  }
}

TEST(WindowExtremes, BadArgumentsGiveNothing) {
  const std::vector<float> x(10, 1.0f);
  std::vector<float> out(10);
  EXPECT_EQ(fn::Extreme(x.data(), 0, 10, -1, true, out.data()), fn::kNone);
  EXPECT_EQ(fn::Extreme(x.data(), 10, 10, 3, true, out.data()), fn::kNone);
  EXPECT_EQ(fn::Extreme(x.data(), -1, 10, 3, false, out.data()), fn::kNone);
}

// HHVBARS and LLVBARS: bars since the earliest extreme of the window. A NaN
// is never beaten and shields what came before it, so with a NaN in the
// window the count goes to the earliest extreme before the first NaN (or to
// that NaN when it opens the window).
HX_TEST_HOT std::vector<float> ReferenceBars(const std::vector<float>& x, int32_t b, int32_t w, bool highest) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> out(x.size(), std::bit_cast<float>(kUntouchedBits));
  for (int32_t j = b + w - 1; j < n; ++j) {
    const int32_t s = j - w + 1;
    int32_t end = j;
    for (int32_t k = s; k <= j; ++k)
      if (x[static_cast<size_t>(k)] != x[static_cast<size_t>(k)]) {
        end = std::max(s, k - 1);
        break;
      }
    int32_t at = s;
    for (int32_t k = s; k <= end; ++k)
      if (highest ? x[static_cast<size_t>(k)] > x[static_cast<size_t>(at)] : x[static_cast<size_t>(k)] < x[static_cast<size_t>(at)])
        at = k;
    out[static_cast<size_t>(j)] = static_cast<float>(j - at);
  }
  return out;
}

void CheckBars(const std::vector<float>& x, int32_t b, int64_t N, bool highest) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> got(x.size(), std::bit_cast<float>(kUntouchedBits));
  ASSERT_EQ(fn::ExtremeBars(x.data(), b, n, N, highest, got.data()), b + N - 1);
  const std::vector<float> want = ReferenceBars(x, b, static_cast<int32_t>(N), highest);
  const int32_t at = FirstDifference(got, want);
  ASSERT_EQ(at, -1) << (highest ? "HHVBARS" : "LLVBARS") << " n=" << n << " b=" << b << " N=" << N << " bar " << at
                    << ": got " << Describe(got[static_cast<size_t>(at)]) << ", want "
                    << Describe(want[static_cast<size_t>(at)]);
}

std::vector<float> WithoutNaN(std::vector<float> x) {
  for (float& v : x)
    if (v != v) v = 2.0f;
  return x;
}

TEST(WindowExtremeBars, EveryShortSeriesAndWindow) {
  for (int32_t n = 1; n <= 200; ++n) {
    const std::vector<float> withNaN = Hostile(static_cast<size_t>(n), static_cast<uint32_t>(n) + 1000);
    for (const std::vector<float>& x : {withNaN, WithoutNaN(withNaN)}) {
      for (int32_t b : {0, n / 3, n - 1}) {
        for (int64_t N = 1; N <= std::min<int64_t>(70, n - b); ++N) {
          for (bool highest : {true, false}) {
            CheckBars(x, b, N, highest);
            if (HasFatalFailure()) return;
          }
        }
        std::vector<float> out(x.size());
        EXPECT_EQ(fn::ExtremeBars(x.data(), b, n, n - b + 1, true, out.data()), fn::kNone);
      }
    }
  }
}

TEST(WindowExtremeBars, LongSeries) {
  const std::vector<float> withNaN = Hostile(60000, 9);
  for (const std::vector<float>& x : {withNaN, WithoutNaN(withNaN)})
    for (int64_t N : {2, 5, 30, 250, 1000})
      for (int32_t b : {0, 777})
        for (bool highest : {true, false}) CheckBars(x, b, N, highest);
}

#undef HX_TEST_HOT

}  // namespace
}  // namespace hx
