#include "formula/formula_functions.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hx::fn {

// ---- linear recursions --------------------------------------------------------
//
// EMA and SMA are defined step by step in double:
//   y' = float(RN(RN(RN(c*y) + RN(a*x)) / d))
// with (a, c, d) = (2, N-1, N+1) for EMA and (M, N-M, N) for SMA. The division
// and the conversion back to float sit in the dependent chain, so each step
// instead forms
//   r = RN(y*k1 + RN(x*k2)),  k1 = RN(c/d), k2 = RN(a/d)
// (fused or not) and keeps float(r) when no float rounding boundary lies
// within r's error bound; otherwise it takes the step as defined.
//
// The bound. Let u = 2^-53, T = (a*x + c*y)/d exactly, A = (|a*x| + |c*y|)/d,
// so |T| <= A. No double here under- or overflows: nonzero float magnitudes lie
// in [2^-149, 2^128), the constants in [2^-64, 2^64]. The definition rounds
// the two products, the sum and the quotient:
//   q = ((c*y(1+d1) + a*x(1+d0))(1+d2)/d)(1+d3),  |q - T| <= A(3u + 3u^2 + u^3).
// The fast form rounds k1, k2, x*k2 and the sum (and y*k1 when not fused):
//   |r - T| <= |c*y/d|(2u+u^2)(1+u) + |a*x/d|(2u+u^2)(1+u) + |T|u <= A(3u + 3u^2 + u^3).
// So |r - q| < 6.01uA. B = RN(|y|*k1 + |x*k2|) * 2^-49 >= 16uA(1 - 4u), and
// RN(r -+ B) still lies beyond r -+ 6.01uA (the rounding moves it by at most
// u|r| <= 1.01uA). When float(RN(r - B)) and float(RN(r + B)) are the same
// float, rounding to float is monotonic and q lies between them, so
// float(q) == float(r). Comparing bits keeps the sign of a zero; a NaN
// (non-finite x or y, inf - inf) fails the check and takes the defined step.
// Overflow needs nothing more: if both ends round to infinity, so does q.
//
// Long inputs run as several chains in the lanes of one vector that must
// join (PlanSplit below); DMA does the same with its float steps.

namespace {

thread_local RecursionPath tPath = RecursionPath::kAuto;
thread_local int64_t tExactSteps = 0;

struct Linear {
  double a, c, d;    // the definition
  bool xFirst;       // the sum's operand order, which decides the NaN a NaN x and y give
  double k1, k2;     // c/d and a/d
  double k1s;        // k1 * 2^-49, for the bound
  static constexpr double kScale = 0x1p-49;

  Linear(double a_, double c_, double d_, bool xFirst_)
      : a(a_), c(c_), d(d_), xFirst(xFirst_), k1(c_ / d_), k2(a_ / d_), k1s(k1 * kScale) {}
};

// The step as defined; kept out of line so that no caller compiled for FMA
// can contract it.
__attribute__((noinline)) float ExactStep(const Linear& k, float x, float y) {
  if (k.xFirst) return static_cast<float>((k.a * x + k.c * y) / k.d);
  return static_cast<float>((k.c * y + k.a * x) / k.d);
}

inline bool SameFloat(float lo, float hi) {
  return std::bit_cast<uint32_t>(lo) == std::bit_cast<uint32_t>(hi) && lo == lo;
}

// One step without the division; false when the defined step must decide.
template <bool kFused>
inline bool FastStep(const Linear& k, double x, double y, float& out) {
  const double xk = x * k.k2;
  double r, bound;
  if constexpr (kFused) {
    r = __builtin_fma(y, k.k1, xk);
    bound = __builtin_fma(std::fabs(y), k.k1s, std::fabs(xk) * Linear::kScale);
  } else {
    r = y * k.k1 + xk;
    bound = std::fabs(y) * k.k1s + std::fabs(xk) * Linear::kScale;
  }
  out = static_cast<float>(r);
  return SameFloat(static_cast<float>(r - bound), static_cast<float>(r + bound));
}

// out[j] for j in (b, n) from out[b] = x[b]; returns the exact steps taken.
template <bool kFused>
inline int64_t RunOne(const Linear& k, const float* x, int32_t b, int32_t n, float* out) {
  int64_t exact = 0;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    float f;
    if (!FastStep<kFused>(k, x[j], y, f)) [[unlikely]] {
      f = ExactStep(k, x[j], y);
      ++exact;
    }
    out[j] = f;
    y = f;
  }
  return exact;
}

// Two independent chains over the same x, interleaved so that their latencies overlap.
template <bool kFused>
inline int64_t RunTwo(const Linear& k1, const Linear& k2, const float* x, int32_t b, int32_t n, float* out1,
                      float* out2) {
  int64_t exact = 0;
  float y1 = x[b], y2 = x[b];
  out1[b] = y1;
  out2[b] = y2;
  for (int32_t j = b + 1; j < n; ++j) {
    float f1, f2;
    const bool ok1 = FastStep<kFused>(k1, x[j], y1, f1);
    const bool ok2 = FastStep<kFused>(k2, x[j], y2, f2);
    if (!(ok1 & ok2)) [[unlikely]] {
      if (!ok1) f1 = ExactStep(k1, x[j], y1), ++exact;
      if (!ok2) f2 = ExactStep(k2, x[j], y2), ++exact;
    }
    out1[j] = y1 = f1;
    out2[j] = y2 = f2;
  }
  return exact;
}

// Steps on from out[from - 1] over [from, to) until a step gives what out
// already holds: from there on out is the continuation of a right value.
template <bool kFused>
inline int64_t RunUntilJoined(const Linear& k, const float* x, int32_t from, int32_t to, float* out) {
  int64_t exact = 0;
  float y = out[from - 1];
  for (int32_t j = from; j < to; ++j) {
    float f;
    if (!FastStep<kFused>(k, x[j], y, f)) f = ExactStep(k, x[j], y), ++exact;
    if (std::bit_cast<uint32_t>(f) == std::bit_cast<uint32_t>(out[j])) break;
    out[j] = y = f;
  }
  return exact;
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) int64_t RunUntilJoinedFused(const Linear& k, const float* x, int32_t from,
                                                                 int32_t to, float* out) {
  return RunUntilJoined<true>(k, x, from, to, out);
}

// The lane kernels: chain l runs len steps over xs[l][0, len) from y0[l] into
// outs[l]; the chains sit in the lanes of one vector, so their latencies
// overlap. Lanes store in order, so where two chains write one bar the
// higher lane's value is overwritten by a later iteration of the lower one.
template <int kLanes>
struct LaneJob {
  const float* x[kLanes];
  float* out[kLanes];
  float y0[kLanes];
};

// A lane whose fast step cannot decide takes the defined step.
template <int kLanes>
inline void FixLanes(const Linear& k, const LaneJob<kLanes>& job, int32_t t, int mask, const double* y, float* f,
                     int64_t& exact) {
  for (int l = 0; l < kLanes; ++l)
    if (!(mask >> l & 1)) f[l] = ExactStep(k, job.x[l][t], static_cast<float>(y[l])), ++exact;
}

// Steps [t0, t1) of each lane, from and back into y; returns the defined steps taken.
int64_t LanesBaseline(const Linear& k, const LaneJob<2>& job, int32_t t0, int32_t t1, float* ys) {
  const __m128d k1 = _mm_set1_pd(k.k1), k2 = _mm_set1_pd(k.k2), k1s = _mm_set1_pd(k.k1s);
  const __m128d scale = _mm_set1_pd(Linear::kScale);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const float *x0 = job.x[0], *x1 = job.x[1];
  float *o0 = job.out[0], *o1 = job.out[1];
  __m128d y = _mm_cvtps_pd(_mm_setr_ps(ys[0], ys[1], 0.0f, 0.0f));
  int64_t exact = 0;
  for (int32_t t = t0; t < t1; ++t) {
    const __m128d xk = _mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(x0[t], x1[t], 0.0f, 0.0f)), k2);
    const __m128d r = _mm_add_pd(_mm_mul_pd(y, k1), xk);
    const __m128d bound =
        _mm_add_pd(_mm_mul_pd(_mm_and_pd(y, magnitude), k1s), _mm_mul_pd(_mm_and_pd(xk, magnitude), scale));
    __m128 f = _mm_cvtpd_ps(r);
    const __m128 lo = _mm_cvtpd_ps(_mm_sub_pd(r, bound)), hi = _mm_cvtpd_ps(_mm_add_pd(r, bound));
    const __m128 same =
        _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(lo), _mm_castps_si128(hi))), _mm_cmpord_ps(lo, lo));
    const int mask = _mm_movemask_ps(same) & 3;
    if (mask != 3) [[unlikely]] {
      alignas(16) float fv[4];
      alignas(16) double yv[2];
      _mm_store_ps(fv, f);
      _mm_store_pd(yv, y);
      FixLanes<2>(k, job, t, mask, yv, fv, exact);
      f = _mm_load_ps(fv);
    }
    y = _mm_cvtps_pd(f);
    _mm_store_ss(o0 + t, f);
    _mm_store_ss(o1 + t, _mm_shuffle_ps(f, f, 1));
  }
  const __m128 last = _mm_cvtpd_ps(y);
  ys[0] = _mm_cvtss_f32(last);
  ys[1] = _mm_cvtss_f32(_mm_shuffle_ps(last, last, 1));
  return exact;
}

// The defined step itself in the lanes, for stretches where the fast one
// keeps failing (inputs that sit on midpoints again and again, such as
// SMA(X,6,1) of whole numbers): a division per step, no branch.
int64_t LanesExactBaseline(const Linear& k, const LaneJob<2>& job, int32_t t0, int32_t t1, float* ys) {
  const __m128d a = _mm_set1_pd(k.a), c = _mm_set1_pd(k.c), d = _mm_set1_pd(k.d);
  const float *x0 = job.x[0], *x1 = job.x[1];
  float *o0 = job.out[0], *o1 = job.out[1];
  __m128 f = _mm_setr_ps(ys[0], ys[1], 0.0f, 0.0f);
  for (int32_t t = t0; t < t1; ++t) {
    const __m128d ax = _mm_mul_pd(a, _mm_cvtps_pd(_mm_setr_ps(x0[t], x1[t], 0.0f, 0.0f)));
    const __m128d cy = _mm_mul_pd(c, _mm_cvtps_pd(f));
    f = _mm_cvtpd_ps(_mm_div_pd(k.xFirst ? _mm_add_pd(ax, cy) : _mm_add_pd(cy, ax), d));
    _mm_store_ss(o0 + t, f);
    _mm_store_ss(o1 + t, _mm_shuffle_ps(f, f, 1));
  }
  ys[0] = _mm_cvtss_f32(f);
  ys[1] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
  return static_cast<int64_t>(t1 - t0) * 2;
}

__attribute__((target("avx2,fma"))) int64_t LanesExactFused(const Linear& k, const LaneJob<4>& job, int32_t t0,
                                                             int32_t t1, float* ys) {
  const __m256d a = _mm256_set1_pd(k.a), c = _mm256_set1_pd(k.c), d = _mm256_set1_pd(k.d);
  const float *x0 = job.x[0], *x1 = job.x[1], *x2 = job.x[2], *x3 = job.x[3];
  float *o0 = job.out[0], *o1 = job.out[1], *o2 = job.out[2], *o3 = job.out[3];
  __m128 f = _mm_loadu_ps(ys);
  for (int32_t t = t0; t < t1; ++t) {
    const __m256d ax = _mm256_mul_pd(a, _mm256_cvtps_pd(_mm_setr_ps(x0[t], x1[t], x2[t], x3[t])));
    const __m256d cy = _mm256_mul_pd(c, _mm256_cvtps_pd(f));
    f = _mm256_cvtpd_ps(_mm256_div_pd(k.xFirst ? _mm256_add_pd(ax, cy) : _mm256_add_pd(cy, ax), d));
    _mm_store_ss(o0 + t, f);
    _mm_store_ss(o1 + t, _mm_shuffle_ps(f, f, 1));
    _mm_store_ss(o2 + t, _mm_shuffle_ps(f, f, 2));
    _mm_store_ss(o3 + t, _mm_shuffle_ps(f, f, 3));
  }
  _mm_storeu_ps(ys, f);
  return static_cast<int64_t>(t1 - t0) * 4;
}

__attribute__((target("avx2,fma"))) int64_t LanesFused(const Linear& k, const LaneJob<4>& job, int32_t t0,
                                                        int32_t t1, float* ys) {
  const __m256d k1 = _mm256_set1_pd(k.k1), k2 = _mm256_set1_pd(k.k2), k1s = _mm256_set1_pd(k.k1s);
  const __m256d scale = _mm256_set1_pd(Linear::kScale);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  const float *x0 = job.x[0], *x1 = job.x[1], *x2 = job.x[2], *x3 = job.x[3];
  float *o0 = job.out[0], *o1 = job.out[1], *o2 = job.out[2], *o3 = job.out[3];
  __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(ys));
  int64_t exact = 0;
  for (int32_t t = t0; t < t1; ++t) {
    const __m256d xk = _mm256_mul_pd(_mm256_cvtps_pd(_mm_setr_ps(x0[t], x1[t], x2[t], x3[t])), k2);
    const __m256d r = _mm256_fmadd_pd(y, k1, xk);
    const __m256d bound =
        _mm256_fmadd_pd(_mm256_and_pd(y, magnitude), k1s, _mm256_mul_pd(_mm256_and_pd(xk, magnitude), scale));
    __m128 f = _mm256_cvtpd_ps(r);
    const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(r, bound)), hi = _mm256_cvtpd_ps(_mm256_add_pd(r, bound));
    const __m128 same =
        _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(lo), _mm_castps_si128(hi))), _mm_cmpord_ps(lo, lo));
    const int mask = _mm_movemask_ps(same);
    if (mask != 15) [[unlikely]] {
      alignas(16) float fv[4];
      alignas(32) double yv[4];
      _mm_store_ps(fv, f);
      _mm256_store_pd(yv, y);
      FixLanes<4>(k, job, t, mask, yv, fv, exact);
      f = _mm_load_ps(fv);
    }
    y = _mm256_cvtps_pd(f);
    _mm_store_ss(o0 + t, f);
    _mm_store_ss(o1 + t, _mm_shuffle_ps(f, f, 1));
    _mm_store_ss(o2 + t, _mm_shuffle_ps(f, f, 2));
    _mm_store_ss(o3 + t, _mm_shuffle_ps(f, f, 3));
  }
  _mm_storeu_ps(ys, _mm256_cvtpd_ps(y));
  return exact;
}

// One recursion over out[b+1, n) as kLanes chains over overlapping stretches.
// Chain 0 starts from the right value; chain l > 0 starts at a[l] from the
// input before it and runs at least w bars alongside chain l-1 (which
// overwrites them) before its own stretch. The recursions contract (a
// difference shrinks by e in tau steps), so two chains soon give the same
// float, and from a common value on they agree for good. Where chain l has
// not joined by the end of chain l-1, the steps are taken again from the
// right value until they meet chain l's (RunSplit's callers do that from
// a[l-1] + len). False when the input is too short for the warm-up to pay,
// given what a lane step costs against a lone one (costRatio).
template <int kLanes>
bool PlanSplit(double tau, double costRatio, int32_t b, int32_t n, int64_t (&a)[kLanes], int64_t& len) {
  if (!(tau < 1e6)) return false;
  const int64_t w = static_cast<int64_t>(16.0 * tau) + 16;
  const int64_t total = static_cast<int64_t>(n) - b - 1;
  len = (total + (kLanes - 1) * w + kLanes - 1) / kLanes;
  if (len <= w + 64 || static_cast<double>(len) * costRatio > static_cast<double>(total)) return false;
  for (int l = 0; l < kLanes; ++l) a[l] = l < kLanes - 1 ? b + 1 + l * (len - w) : n - len;
  for (int l = 1; l < kLanes; ++l)
    if (a[l] <= a[l - 1] + 64) return false;
  return true;
}

template <int kLanes>
bool RunSplit(const Linear& k, const float* x, int32_t b, int32_t n, float* out, int64_t& exact) {
  if (!(k.k1 < 1.0)) return false;
  int64_t a[kLanes], len;
  // A lane step costs about 1.6 (four lanes) or 1.2 (two) times a lone step.
  if (!PlanSplit<kLanes>(1.0 / (1.0 - k.k1), kLanes == 4 ? 1.6 : 1.2, b, n, a, len)) return false;
  LaneJob<kLanes> job;
  for (int l = 0; l < kLanes; ++l) {
    job.x[l] = x + a[l];
    job.out[l] = out + a[l];
    job.y0[l] = x[a[l] - 1];
  }
  out[b] = x[b];
  // In blocks: after a block where the fast step failed often, a few blocks
  // of the defined step, then the fast one is tried again.
  constexpr int32_t kBlock = 512;
  alignas(16) float ys[4] = {};
  for (int l = 0; l < kLanes; ++l) ys[l] = job.y0[l];
  int definedBlocks = 0;
  for (int32_t t0 = 0; t0 < static_cast<int32_t>(len);) {
    const int32_t t1 = static_cast<int32_t>(std::min<int64_t>(len, t0 + kBlock));
    if (definedBlocks > 0) {
      --definedBlocks;
      if constexpr (kLanes == 4) {
        exact += LanesExactFused(k, job, t0, t1, ys);
      } else {
        exact += LanesExactBaseline(k, job, t0, t1, ys);
      }
    } else {
      int64_t fixed;
      if constexpr (kLanes == 4) {
        fixed = LanesFused(k, job, t0, t1, ys);
      } else {
        fixed = LanesBaseline(k, job, t0, t1, ys);
      }
      exact += fixed;
      if (fixed * 8 > t1 - t0) definedBlocks = 8;
    }
    t0 = t1;
  }
  for (int l = 1; l < kLanes; ++l) {
    const int32_t from = static_cast<int32_t>(a[l - 1] + len), to = static_cast<int32_t>(a[l] + len);
    exact += kLanes == 4 ? RunUntilJoinedFused(k, x, from, to, out) : RunUntilJoined<false>(k, x, from, to, out);
  }
  return true;
}

// DMA's weight of one bar: NaN counts as 0, the rest is clamped to [0, 1]
// (a -0 stays -0, as std::clamp leaves it).
inline float DmaWeight(float w) { return std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f); }

inline __m128 DmaWeights(__m128 v) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 toZero = _mm_or_ps(_mm_cmplt_ps(v, zero), _mm_cmpunord_ps(v, v));
  const __m128 toOne = _mm_cmplt_ps(one, v);
  const __m128 kept = _mm_andnot_ps(_mm_or_ps(toZero, toOne), v);
  return _mm_or_ps(kept, _mm_and_ps(toOne, one));
}

// DMA with a weight per bar, split like DmaConstantSplit below; the warm-up
// follows the mean weight of a sample of the bars. Where the weights are
// smaller than that in places the chains may not join, and the repair steps
// them again.
bool DmaSplit(const float* x, const float* weights, int32_t b, int32_t n, float* out) {
  const int32_t total = n - b - 1;
  if (total < 4096) return false;
  const int32_t stride = std::max(1, total / 1024);
  double sum = 0;
  int32_t count = 0;
  for (int32_t j = b + 1; j < n; j += stride, ++count) sum += DmaWeight(weights[j]);
  if (!(sum > 0)) return false;
  int64_t at[4], len;
  if (!PlanSplit<4>(count / sum, 1.2, b, n, at, len)) return false;
  const __m128 one = _mm_set1_ps(1.0f);
  const float *x0 = x + at[0], *x1 = x + at[1], *x2 = x + at[2], *x3 = x + at[3];
  const float *a0 = weights + at[0], *a1 = weights + at[1], *a2 = weights + at[2], *a3 = weights + at[3];
  float *o0 = out + at[0], *o1 = out + at[1], *o2 = out + at[2], *o3 = out + at[3];
  __m128 y = _mm_setr_ps(x[at[0] - 1], x[at[1] - 1], x[at[2] - 1], x[at[3] - 1]);
  out[b] = x[b];
  for (int32_t t = 0; t < static_cast<int32_t>(len); ++t) {
    const __m128 w = DmaWeights(_mm_setr_ps(a0[t], a1[t], a2[t], a3[t]));
    y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, w), y), _mm_mul_ps(w, _mm_setr_ps(x0[t], x1[t], x2[t], x3[t])));
    _mm_store_ss(o0 + t, y);
    _mm_store_ss(o1 + t, _mm_shuffle_ps(y, y, 1));
    _mm_store_ss(o2 + t, _mm_shuffle_ps(y, y, 2));
    _mm_store_ss(o3 + t, _mm_shuffle_ps(y, y, 3));
  }
  for (int l = 1; l < 4; ++l) {
    const int32_t from = static_cast<int32_t>(at[l - 1] + len), to = static_cast<int32_t>(at[l] + len);
    float yl = out[from - 1];
    for (int32_t j = from; j < to; ++j) {
      const float w = DmaWeight(weights[j]);
      const float f = (1.0f - w) * yl + w * x[j];
      if (std::bit_cast<uint32_t>(f) == std::bit_cast<uint32_t>(out[j])) break;
      out[j] = yl = f;
    }
  }
  return true;
}

// DMA with a constant weight, in float as defined, as four chains in the
// lanes of one SSE vector. The same float operations in the same order
// round the same way in a lane as alone.
bool DmaConstantSplit(const float* x, float a, int32_t b, int32_t n, float* out) {
  if (!(a > 0.0f)) return false;  // a = 0 never forgets its start
  int64_t at[4], len;
  if (!PlanSplit<4>(1.0 / static_cast<double>(a), 1.2, b, n, at, len)) return false;
  const float keep = 1.0f - a;
  const __m128 kv = _mm_set1_ps(keep), av = _mm_set1_ps(a);
  const float *x0 = x + at[0], *x1 = x + at[1], *x2 = x + at[2], *x3 = x + at[3];
  float *o0 = out + at[0], *o1 = out + at[1], *o2 = out + at[2], *o3 = out + at[3];
  __m128 y = _mm_setr_ps(x[at[0] - 1], x[at[1] - 1], x[at[2] - 1], x[at[3] - 1]);
  out[b] = x[b];
  for (int32_t t = 0; t < static_cast<int32_t>(len); ++t) {
    y = _mm_add_ps(_mm_mul_ps(kv, y), _mm_mul_ps(av, _mm_setr_ps(x0[t], x1[t], x2[t], x3[t])));
    _mm_store_ss(o0 + t, y);
    _mm_store_ss(o1 + t, _mm_shuffle_ps(y, y, 1));
    _mm_store_ss(o2 + t, _mm_shuffle_ps(y, y, 2));
    _mm_store_ss(o3 + t, _mm_shuffle_ps(y, y, 3));
  }
  for (int l = 1; l < 4; ++l) {
    const int32_t from = static_cast<int32_t>(at[l - 1] + len), to = static_cast<int32_t>(at[l] + len);
    float yl = out[from - 1];
    for (int32_t j = from; j < to; ++j) {
      const float f = keep * yl + a * x[j];
      if (std::bit_cast<uint32_t>(f) == std::bit_cast<uint32_t>(out[j])) break;
      out[j] = yl = f;
    }
  }
  return true;
}
#endif

int64_t OneBaseline(const Linear& k, const float* x, int32_t b, int32_t n, float* out) {
  return RunOne<false>(k, x, b, n, out);
}
int64_t TwoBaseline(const Linear& k1, const Linear& k2, const float* x, int32_t b, int32_t n, float* out1,
                    float* out2) {
  return RunTwo<false>(k1, k2, x, b, n, out1, out2);
}

#if defined(__x86_64__)
#define HX_FUSED_TARGET __attribute__((target("avx2,fma")))
HX_FUSED_TARGET int64_t OneFused(const Linear& k, const float* x, int32_t b, int32_t n, float* out) {
  return RunOne<true>(k, x, b, n, out);
}
HX_FUSED_TARGET int64_t TwoFused(const Linear& k1, const Linear& k2, const float* x, int32_t b, int32_t n,
                                 float* out1, float* out2) {
  return RunTwo<true>(k1, k2, x, b, n, out1, out2);
}
bool CpuHasFma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
#else
bool CpuHasFma() { return false; }
#endif

bool UseFused() {
  switch (tPath) {
    case RecursionPath::kBaseline: return false;
    case RecursionPath::kFused: return CpuHasFma();
    case RecursionPath::kAuto: break;
  }
  return CpuHasFma();
}

void RunLinear(const Linear& k, const float* x, int32_t b, int32_t n, float* out) {
#if defined(__x86_64__)
  if (UseFused()) {
    // Too short for four chains to pay may still suit two.
    if (!RunSplit<4>(k, x, b, n, out, tExactSteps) && !RunSplit<2>(k, x, b, n, out, tExactSteps))
      tExactSteps += OneFused(k, x, b, n, out);
    return;
  }
  if (RunSplit<2>(k, x, b, n, out, tExactSteps)) return;
#endif
  tExactSteps += OneBaseline(k, x, b, n, out);
}

void RunLinearPair(const Linear& k1, const Linear& k2, const float* x, int32_t b, int32_t n, float* out1,
                   float* out2) {
#if defined(__x86_64__)
  // Where the input is long enough, each recursion split over the lanes beats
  // the two chains side by side.
  if (UseFused()) {
    if (RunSplit<4>(k1, x, b, n, out1, tExactSteps)) {
      if (!RunSplit<4>(k2, x, b, n, out2, tExactSteps)) tExactSteps += OneFused(k2, x, b, n, out2);
    } else {
      tExactSteps += TwoFused(k1, k2, x, b, n, out1, out2);
    }
    return;
  }
  if (RunSplit<2>(k1, x, b, n, out1, tExactSteps)) {
    if (!RunSplit<2>(k2, x, b, n, out2, tExactSteps)) tExactSteps += OneBaseline(k2, x, b, n, out2);
    return;
  }
#endif
  tExactSteps += TwoBaseline(k1, k2, x, b, n, out1, out2);
}

Linear EmaLinear(int64_t N) { return Linear(2.0, static_cast<double>(N - 1), static_cast<double>(N + 1), true); }

}  // namespace

void SetRecursionPath(RecursionPath path) { tPath = path; }
bool RecursionPathAvailable(RecursionPath path) { return path != RecursionPath::kFused || CpuHasFma(); }
int64_t RecursionExactSteps() { return tExactSteps; }

// ---- averages -----------------------------------------------------------------

int32_t Ema(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || N <= 0 || b >= n - 1) return kNone;
  RunLinear(EmaLinear(N), x, b, n, out);
  return b + 1;
}

int32_t Sma(const float* x, int32_t b, int32_t n, int64_t N, int64_t M, float* out) {
  if (b < 0 || b >= n || !(M > 0 && M < N)) return kNone;
  const double nn = static_cast<double>(N), mm = static_cast<double>(M), keep = nn - mm;
  RunLinear(Linear(mm, keep, nn, false), x, b, n, out);
  return b + 1 < n ? b + 1 : kNone;
}

int32_t Dma(const float* x, const float* a, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
#if defined(__x86_64__)
  if (DmaSplit(x, a, b, n, out)) return b;
#endif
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
#if defined(__x86_64__)
  if (DmaConstantSplit(x, a, b, n, out)) return b;
#endif
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = (1.0f - a) * y + a * x[j];
    out[j] = y;
  }
  return b;
}

int32_t EmaPair(const float* x, int32_t b, int32_t n, int64_t N1, int64_t N2, float* out1, float* out2) {
  if (N1 <= 0 || N2 <= 0) {
    const int32_t first = Ema(x, b, n, N1, out1);
    return Ema(x, b, n, N2, out2) == first ? first : kNone;
  }
  if (b < 0 || b >= n - 1) return kNone;
  RunLinearPair(EmaLinear(N1), EmaLinear(N2), x, b, n, out1, out2);
  return b + 1;
}

}  // namespace hx::fn
