#include "formula/formula_functions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "formula/window_common.h"

namespace hx::fn {

// ---- direct definitions -------------------------------------------------

namespace direct {

int32_t Sum(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || b >= n) return kNone;
  if (N == 0) {
    long double acc = 0;
    for (int32_t j = b; j < n; ++j) {
      acc += x[j];
      out[j] = static_cast<float>(acc);
    }
    return b;
  }
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double acc = 0;
    for (int32_t k = j - w + 1; k <= j; ++k) acc += x[k];
    out[j] = static_cast<float>(acc);
  }
  return b + w - 1;
}

int32_t Ma(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double acc = 0;
    for (int32_t k = j - w + 1; k <= j; ++k) acc += x[k];
    out[j] = static_cast<float>(acc / w);
  }
  return b + w - 1;
}

}  // namespace direct

// ---- sliding sums ---------------------------------------------------------

namespace {

// Inside the grid every partial sum is a multiple of 2^lo below 2^(hi+extra),
// so a sliding sum in a floating type with that many mantissa bits is exact:
// double up to 53 bits, extended precision (64) beyond.
template <typename Real, bool Mean>
void SlidingSum(const float* x, int32_t b, int32_t n, int32_t w, float* out) {
  const Real wr = static_cast<Real>(w);
  Real s = 0;
  for (int32_t k = b; k < b + w - 1; ++k) s += x[k];
  for (int32_t j = b + w - 1; j < n; ++j) {
    s += x[j];
    out[j] = static_cast<float>(Mean ? s / wr : s);
    s -= x[j - w + 1];
  }
}

template <bool Mean>
bool ExactSlidingSum(const float* x, int32_t b, int32_t n, int32_t w, float* out, const ExponentRange* known) {
  const int extra = BitsFor(w);
  const Grid g = FindGrid(x, b, n, 1, extra, known);
  if (!g.ok) return false;
  // A mean divides once; rounding the exact quotient to double and then to
  // float gives the same float as rounding it through extended precision.
  if (g.hi - g.lo + extra <= 53)
    SlidingSum<double, Mean>(x, b, n, w, out);
  else
    SlidingSum<long double, Mean>(x, b, n, w, out);
  return true;
}

}  // namespace

int32_t Sum(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known) {
  if (N == 0 || !WindowOk(b, n, N)) return direct::Sum(x, b, n, N, out);
  const int32_t w = static_cast<int32_t>(N);
  if (!ExactSlidingSum<false>(x, b, n, w, out, known)) return direct::Sum(x, b, n, N, out);
  return b + w - 1;
}

int32_t Ma(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  if (!ExactSlidingSum<true>(x, b, n, w, out, known)) return direct::Ma(x, b, n, N, out);
  return b + w - 1;
}

int32_t SumSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  const Grid g = FindGrid(x, b, n, 1, BitsFor(n), nullptr);
  if (g.ok) {
    std::vector<int64_t> prefix(static_cast<size_t>(n - b) + 1, 0);
    for (int32_t k = b; k < n; ++k)
      prefix[static_cast<size_t>(k - b + 1)] = prefix[static_cast<size_t>(k - b)] + Scaled(x[k], g);
    for (int32_t j = b; j < n; ++j) {
      const int32_t s = WindowStart(nser, b, j);
      const int64_t sum = prefix[static_cast<size_t>(j - b + 1)] - prefix[static_cast<size_t>(s - b)];
      out[j] = static_cast<float>(static_cast<long double>(sum) * g.fromInt);
    }
    return b;
  }
  for (int32_t j = b; j < n; ++j) {
    long double acc = 0;
    for (int32_t k = WindowStart(nser, b, j); k <= j; ++k) acc += x[k];
    out[j] = static_cast<float>(acc);
  }
  return b;
}

}  // namespace hx::fn
