#include "formula/formula_functions.h"

#include <algorithm>
#include <cmath>

namespace hx::fn {

// ---- averages -----------------------------------------------------------------

int32_t Ema(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || N <= 0 || b >= n - 1) return kNone;
  const double a = 2.0, c = static_cast<double>(N - 1), d = static_cast<double>(N + 1);
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = static_cast<float>((a * x[j] + c * y) / d);
    out[j] = y;
  }
  return b + 1;
}

int32_t Sma(const float* x, int32_t b, int32_t n, int64_t N, int64_t M, float* out) {
  if (b < 0 || b >= n || !(M > 0 && M < N)) return kNone;
  const double nn = static_cast<double>(N), mm = static_cast<double>(M), keep = nn - mm;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = static_cast<float>((keep * y + mm * x[j]) / nn);
    out[j] = y;
  }
  return b + 1 < n ? b + 1 : kNone;
}

int32_t Dma(const float* x, const float* a, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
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

int32_t DmaConstant(const float* x, float a, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = (1.0f - a) * y + a * x[j];
    out[j] = y;
  }
  return b;
}

int32_t EmaPair(const float* x, int32_t b, int32_t n, int64_t N1, int64_t N2, float* out1, float* out2) {
  const int32_t first = Ema(x, b, n, N1, out1);
  return Ema(x, b, n, N2, out2) == first ? first : kNone;
}

}  // namespace hx::fn
