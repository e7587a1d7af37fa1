// AVEDEV against the direct definition (every window afresh in long double).
// On series whose values lie on a common integer grid the kernel must give
// the same float bits; on hostile series (spikes, magnitudes spanning more
// than 64 bits, drift) it may differ by one float ulp. Windows holding NaN or
// infinities give the very NaN the definition gives.
#include <gtest/gtest.h>

#include <algorithm>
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
constexpr uint32_t kUntouchedBits = 0x7FC0BEEFu;

// The direct definition is O(n·N); unoptimised and instrumented it would
// take minutes on these lengths.
#define HX_TEST_HOT [[gnu::optimize("O2"), gnu::no_sanitize("address", "undefined")]]

using namespace test_series;

constexpr int32_t kBars = 12000;

// Whole numbers all over a wide range: the mean jumps across many values
// from one bar to the next.
Series RandomIntegers() {
  std::mt19937 g(15);
  Series s;
  s.x.resize(kBars);
  for (float& v : s.x) v = static_cast<float>(g() % 2000000) - 1000000.0f;
  return s;
}

// A price that gaps between two far levels every few hundred bars.
Series Gaps() {
  std::mt19937 g(16);
  Series s;
  s.x.resize(kBars);
  float level = 3000.0f;
  for (size_t j = 0; j < s.x.size(); ++j) {
    if (j % 300 == 0) level = level < 5000.0f ? 7000.0f : 3000.0f;
    s.x[j] = level + static_cast<float>(Step(g, 20)) * 0.5f;
  }
  return s;
}

// Magnitudes from 1e-30 up to 1e30 along the series: no one integer grid of
// any width holds them all.
Series Exponents() {
  std::mt19937 g(25);
  Series s;
  s.x.resize(kBars);
  for (size_t j = 0; j < s.x.size(); ++j)
    s.x[j] = static_cast<float>((0.5 + Unit(g)) * std::pow(10.0, -30.0 + 60.0 * static_cast<double>(j) / kBars));
  return s;
}

// Every few bars a huge value next to tiny ones: single windows span more
// than 126 bits.
Series TinyAndHuge() {
  std::mt19937 g(26);
  Series s;
  s.x.resize(kBars);
  for (size_t j = 0; j < s.x.size(); ++j)
    s.x[j] = static_cast<float>((0.5 + Unit(g)) * (j % 7 == 3 ? 1e25 : 1e-25));
  return s;
}

// NaN, infinities of both signs and NaN with payloads among futures prices.
Series NonFinite() {
  Series s = FuturesClose(1.0, 24, kBars);
  const std::pair<size_t, uint32_t> holes[] = {
      {700, 0x7FC00000u},  {3000, 0x7F800000u}, {3001, 0xFF800000u}, {5000, 0x7FC0ABCDu},
      {5004, 0xFFC00123u}, {5010, 0x7F800001u}, {7000, 0xFF800000u}, {kBars - 3, 0x7FC00000u}};
  for (auto [at, bits] : holes) s.x[at] = std::bit_cast<float>(bits);
  for (size_t j = 9000; j < 9400; ++j) s.x[j] = kNaN;  // windows of NaN only
  return s;
}

const SeriesCase kSeries[] = {
    {"FuturesTick02", [] { return FuturesClose(0.2, 1, kBars); }, true},
    {"FuturesTick1", [] { return FuturesClose(1.0, 2, kBars); }, true},
    {"FuturesBody", [] { return FuturesBody(kBars); }, true},
    {"Volume", [] { return Volumes(kBars); }, true},
    {"OpenInterest", [] { return OpenInterest(kBars); }, true},
    {"TwoDecimalPrice", [] { return TwoDecimalPrice(kBars); }, true},
    {"LateStart", [] { return LateStart(kBars); }, true},
    {"RandomIntegers", RandomIntegers, true},
    {"Gaps", Gaps, true},
    {"Constant", [] { return Constant(kBars); }, true},
    {"NonFinite", NonFinite, true},
    {"Spikes1e9", [] { return Spikes(1e9f, 31, kBars); }, false},
    {"Spikes1e20", [] { return Spikes(1e20f, 32, kBars); }, false},
    {"WideMagnitudes", [] { return WideMagnitudes(kBars); }, false},
    {"AlternatingSigns", [] { return AlternatingSigns(kBars); }, false},
    {"LongDrift", [] { return LongDrift(kBars); }, false},
    {"Exponents", Exponents, false},
    {"TinyAndHuge", TinyAndHuge, false},
};

std::string Describe(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g (0x%08" PRIx32 ")", static_cast<double>(v), std::bit_cast<uint32_t>(v));
  return buf;
}

HX_TEST_HOT int32_t Direct(const Series& s, int64_t N, float* out) {
  return fn::direct::Statistic(fn::Stat::kAvedev, s.x.data(), s.b, static_cast<int32_t>(s.x.size()), N, out);
}

HX_TEST_HOT bool Same(float got, float want, bool bitExact) {
  if (bitExact || want != want) return std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want);
  return got == want || got == std::nextafter(want, kInf) || got == std::nextafter(want, -kInf);
}

class Avedev : public testing::TestWithParam<SeriesCase> {};

TEST_P(Avedev, MatchesTheDirectDefinition) {
  const SeriesCase& c = GetParam();
  const Series s = c.make();
  const int32_t n = static_cast<int32_t>(s.x.size());
  for (int64_t N : {int64_t{1}, int64_t{2}, int64_t{5}, int64_t{30}, int64_t{250}, int64_t{n - s.b - 1},
                    int64_t{n - s.b}}) {
    std::vector<float> want(s.x.size()), got(s.x.size(), std::bit_cast<float>(kUntouchedBits));
    const int32_t first = Direct(s, N, want.data());
    ASSERT_EQ(fn::Avedev(s.x.data(), s.b, n, N, got.data()), first) << "N=" << N;
    ASSERT_EQ(first, s.b + N - 1);
    for (int32_t j = 0; j < first; ++j)
      ASSERT_EQ(std::bit_cast<uint32_t>(got[static_cast<size_t>(j)]), kUntouchedBits) << "N=" << N << " bar " << j;
    int64_t differ = 0;
    int32_t firstAt = -1;
    for (int32_t j = first; j < n; ++j) {
      const size_t a = static_cast<size_t>(j);
      if (!Same(got[a], want[a], c.bitExact) && differ++ == 0) firstAt = j;
    }
    if (differ > 0) {
      const size_t a = static_cast<size_t>(firstAt);
      ADD_FAILURE() << "N=" << N << ": " << differ << " of " << n - first << " bars differ"
                    << (c.bitExact ? "" : " by more than one ulp") << "; first at bar " << firstAt << ": got "
                    << Describe(got[a]) << ", want " << Describe(want[a]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Series, Avedev, testing::ValuesIn(kSeries),
                         [](const testing::TestParamInfo<SeriesCase>& i) { return std::string(i.param.name); });

TEST(AvedevWindows, OutsideTheSeriesGiveNothing) {
  const std::vector<float> x(10, 1.0f);
  std::vector<float> out(10);
  EXPECT_EQ(fn::Avedev(x.data(), 0, 10, 0, out.data()), fn::kNone);
  EXPECT_EQ(fn::Avedev(x.data(), 0, 10, 11, out.data()), fn::kNone);
  EXPECT_EQ(fn::Avedev(x.data(), 4, 10, 7, out.data()), fn::kNone);
  EXPECT_EQ(fn::Avedev(x.data(), 10, 10, 1, out.data()), fn::kNone);
  EXPECT_EQ(fn::Avedev(x.data(), 4, 10, 6, out.data()), 9);
}

// Equal values deviate by exactly nothing, whatever their magnitude and sign.
TEST(AvedevWindows, EqualValuesGivePositiveZero) {
  for (float v : {3456.2f, -0.1f, 1e30f, 1e-40f, 0.0f, -0.0f}) {
    std::vector<float> x(3000, v);
    x[0] = 7.0f;  // another value outside the later windows
    std::vector<float> out(x.size());
    for (int64_t N : {1, 2, 5, 30, 250, 2999}) {
      ASSERT_EQ(fn::Avedev(x.data(), 0, 3000, N, out.data()), N - 1);
      for (int32_t j = static_cast<int32_t>(N); j < 3000; ++j)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(j)]), 0u)
            << v << " N=" << N << " bar " << j << ": " << Describe(out[static_cast<size_t>(j)]);
    }
  }
}

// A window whose exact mean deviation lies halfway between two floats: the
// kernel's exact value would round to the even one, while the definition's
// own long double roundings (x - mean is inexact here) decide otherwise for
// some orders of the same values. The kernel must follow the definition,
// also with a NaN after the window (which changes the kernel's method).
TEST(AvedevWindows, HalfwayBetweenFloatsFollowsTheDefinition) {
  // Above the mean 1/6: 2^24 - 1 five times and 2^24 + 12; below:
  // -(2^24 - 1) five times and -(2^24 + 10). Σ|x - mean| = 12·(2^24 + 1),
  // halfway between 2^24 and 2^24 + 2.
  std::vector<float> values;
  for (int i = 0; i < 5; ++i) {
    values.push_back(16777215.0f);
    values.push_back(-16777215.0f);
  }
  values.push_back(16777228.0f);
  values.push_back(-16777226.0f);
  std::mt19937 g(5);
  int roundedOdd = 0;
  for (int order = 0; order < 300; ++order) {
    std::shuffle(values.begin(), values.end(), g);
    for (bool nanAfter : {false, true}) {
      std::vector<float> x = values;
      if (nanAfter) x.push_back(kNaN);
      const int32_t n = static_cast<int32_t>(x.size());
      std::vector<float> want(x.size()), got(x.size());
      ASSERT_EQ(fn::direct::Statistic(fn::Stat::kAvedev, x.data(), 0, n, 12, want.data()), 11);
      ASSERT_EQ(fn::Avedev(x.data(), 0, n, 12, got.data()), 11);
      ASSERT_EQ(std::bit_cast<uint32_t>(got[11]), std::bit_cast<uint32_t>(want[11]))
          << "order " << order << (nanAfter ? " with a NaN after" : "") << ": got " << Describe(got[11])
          << ", want " << Describe(want[11]);
      roundedOdd += want[11] != 16777216.0f;
    }
  }
  EXPECT_GT(roundedOdd, 0);
}

#undef HX_TEST_HOT

}  // namespace
}  // namespace hx
