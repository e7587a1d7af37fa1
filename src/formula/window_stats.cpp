#include "formula/formula_functions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "formula/window_common.h"

namespace hx::fn {

namespace {

long double StatFromSums(Stat kind, long double s1, long double s2, long double N) {
  const long double d = N * s2 - s1 * s1;
  switch (kind) {
    case Stat::kStd: return std::sqrt(SafeDiv(std::fabs(d), N * (N - 1)));
    case Stat::kStdp: return std::sqrt(std::fabs(d) / (N * N));
    case Stat::kVar: return SafeDiv(d, N * (N - 1));
    case Stat::kVarp: return d / (N * N);
    // Σ(x - mean)² = (N·S2 - S1²) / N; in extended precision the two forms
    // agree far below a float's precision, and this one can slide.
    case Stat::kDevsq: return d / N;
    case Stat::kAvedev: break;
  }
  return 0.0L;
}

}  // namespace

// ---- direct definitions -------------------------------------------------

namespace direct {

int32_t Statistic(Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const long double wl = w;
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double s1 = 0, s2 = 0;
    for (int32_t k = j - w + 1; k <= j; ++k) {
      const long double v = x[k];
      s1 += v;
      s2 += v * v;
    }
    long double r;
    if (kind == Stat::kAvedev) {
      const long double mean = s1 / wl;
      long double acc = 0;
      for (int32_t k = j - w + 1; k <= j; ++k) acc += std::fabs(x[k] - mean);
      r = acc / wl;
    } else {
      r = StatFromSums(kind, s1, s2, wl);
    }
    out[j] = static_cast<float>(r);
  }
  return b + w - 1;
}

// Σ(x - mean)(k - m) is written as Σ x (k - m), equal because Σ(k - m) = 0;
// this form is exact in extended precision for realistic series.
int32_t Slope(const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const long double half = (w - 1) / 2.0L;
  const long double denom = (static_cast<long double>(w) * w * w - w) / 12.0L;
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double s1 = 0, sxk = 0;
    for (int32_t i = 0; i < w; ++i) {
      const long double v = x[j - w + 1 + i];
      s1 += v;
      sxk += v * (i - half);
    }
    const long double s = SafeDiv(sxk, denom);
    out[j] = static_cast<float>(forecast ? s1 / w + s * half : s);
  }
  return b + w - 1;
}

}  // namespace direct

int32_t Statistic(Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out,
                  const ExponentRange* known) {
  if (kind == Stat::kAvedev) return Avedev(x, b, n, N, out, known);
  if (!WindowOk(b, n, N)) return direct::Statistic(kind, x, b, n, N, out);
  const int32_t w = static_cast<int32_t>(N);
  const Grid g = FindGrid(x, b, n, 2, BitsFor(w), known);
  if (!g.ok) return direct::Statistic(kind, x, b, n, N, out);
  // Exact in extended precision inside the grid (squares have 48 bits).
  const long double wl = w;
  long double s1 = 0, s2 = 0;
  for (int32_t k = b; k < b + w - 1; ++k) {
    const long double v = x[k];
    s1 += v;
    s2 += v * v;
  }
  for (int32_t j = b + w - 1; j < n; ++j) {
    const long double v = x[j];
    s1 += v;
    s2 += v * v;
    out[j] = static_cast<float>(StatFromSums(kind, s1, s2, wl));
    const long double old = x[j - w + 1];
    s1 -= old;
    s2 -= old * old;
  }
  return b + w - 1;
}

int32_t Slope(const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out,
              const ExponentRange* known) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const Grid g = FindGrid(x, b, n, 1, 2 * BitsFor(w) + 2, known);
  if (!g.ok) return direct::Slope(x, b, n, N, forecast, out);
  const long double half = (w - 1) / 2.0L;
  const long double denom = (static_cast<long double>(w) * w * w - w) / 12.0L;
  const long double fromHalf = g.fromInt / 2;
  // s1 = Σ m, t = Σ m·i with i the position in the window (0 oldest).
  int64_t s1 = 0, t = 0;
  for (int32_t k = b; k < b + w - 1; ++k) {
    const int64_t m = Scaled(x[k], g);
    t += m * (k - b);
    s1 += m;
  }
  for (int32_t j = b + w - 1; j < n; ++j) {
    const int64_t m = Scaled(x[j], g);
    t += m * (w - 1);
    s1 += m;
    const int64_t q = 2 * t - static_cast<int64_t>(w - 1) * s1;  // 2 Σ m (i - half)
    const long double s = SafeDiv(static_cast<long double>(q) * fromHalf, denom);
    out[j] = static_cast<float>(forecast ? static_cast<long double>(s1) * g.fromInt / w + s * half : s);
    // Slide: drop the oldest (position 0), every other position moves down one.
    const int64_t old = Scaled(x[j - w + 1], g);
    s1 -= old;
    t -= s1;
  }
  return b + w - 1;
}

}  // namespace hx::fn
