#pragma once
// Shared by the window kernels: the exact grid a series lives on, the
// language's division rule inside functions, and the window tests.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "formula/formula_functions.h"

namespace hx::fn {

// The windowed sums are exact whenever every value of the input is an integer
// multiple of 2^lo below 2^hi in magnitude and a window's sum stays below
// 2^62 in those units: then they run as sliding int64 sums and agree bit for
// bit with the afresh extended-precision definition, which is exact in the
// same range. Outside it (very wide exponent ranges, NaN, infinities) the
// direct definition runs instead.
struct Grid {
  bool ok = false;
  int lo = 0;  // every value is a multiple of 2^lo
  int hi = 0;  // every |value| < 2^hi
  double toInt = 1.0;
  long double fromInt = 1.0L;
};

inline int BitsFor(int64_t n) {
  int bits = 0;
  while (bits < 62 && (int64_t{1} << bits) <= n) ++bits;
  return bits;
}

inline Grid MakeGrid(int lo, int hi) {
  Grid g;
  g.ok = true;
  g.lo = lo;
  g.hi = hi;
  g.toInt = std::ldexp(1.0, -lo);
  g.fromInt = std::ldexp(1.0L, lo);
  return g;
}

// power 1 for sums of values, 2 when their squares are summed as well;
// extraBits for the growth of a window's sum over single values.
inline Grid FindGrid(const float* x, int32_t from, int32_t to, int power, int extraBits, const ExponentRange* known) {
  // First from the exponents alone (a value with exponent e is a multiple of
  // 2^(e-150)): one branch-free pass that settles price series. A range known
  // for the whole series holds for any part of it.
  uint32_t emin = 255, emax = 0;
  if (known) {
    emin = known->emin;
    emax = known->emax;
  } else {
    for (int32_t k = from; k < to; ++k) {
      const uint32_t u = std::bit_cast<uint32_t>(x[k]) & 0x7FFFFFFFu;
      const uint32_t e = u >> 23;
      emax = std::max(emax, e);
      emin = std::min(emin, u == 0 ? 255u : std::max(e, 1u));
    }
  }
  if (emax == 255) return {};  // NaN or infinity
  if (emin == 255) return MakeGrid(0, 0);  // all zero
  emax = std::max(emax, 1u);
  const int hiE = static_cast<int>(emax) - 126;
  if (power * (hiE - (static_cast<int>(emin) - 150)) + extraBits <= 62) return MakeGrid(static_cast<int>(emin) - 150, hiE);
  // Then from the lowest set bit of every value (whole numbers such as
  // volumes have far coarser grids than their exponents suggest).
  int lo = INT_MAX, hi = INT_MIN;
  for (int32_t k = from; k < to; ++k) {
    const uint32_t u = std::bit_cast<uint32_t>(x[k]) & 0x7FFFFFFFu;
    if (u == 0) continue;
    const int e = static_cast<int>(u >> 23);
    const uint32_t m = e ? (u & 0x7FFFFFu) | 0x800000u : u;
    const int ee = e ? e : 1;
    lo = std::min(lo, ee - 150 + std::countr_zero(m));
    hi = std::max(hi, ee - 150 + static_cast<int>(std::bit_width(m)));
  }
  if (power * (hi - lo) + extraBits > 62) return {};
  return MakeGrid(lo, hi);
}

inline int64_t Scaled(float v, const Grid& g) { return static_cast<int64_t>(static_cast<double>(v) * g.toInt); }

// The language's own division rule for divisions inside a function.
inline long double SafeDiv(long double a, long double b) { return std::fabs(b) < 1.1754944e-38L ? 0.0L : a / b; }

inline bool WindowOk(int32_t b, int32_t n, int64_t N) { return b >= 0 && N > 0 && N <= static_cast<int64_t>(n) - b; }

// Window start of a series form: max(b, j - N[j] + 1); j + 1 for an empty window.
inline int32_t WindowStart(const float* nser, int32_t b, int32_t j) {
  const int64_t N = CountOf(nser[j]);
  if (N <= 0) return j + 1;
  return static_cast<int32_t>(std::max<int64_t>(b, static_cast<int64_t>(j) - N + 1));
}

}  // namespace hx::fn
